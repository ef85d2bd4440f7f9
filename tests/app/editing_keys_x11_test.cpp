// The editing keys in the editors the main menu opens, as the operator presses them. On an X
// server (under a window manager, keys sent with xdotool) Delete and the keypad's Delete come
// with the text "\x7f": they delete and type nothing. Backspace deletes, and characters made
// with a key of their own or composed (an accented letter, the euro sign that AltGr gives on
// many keyboards) are typed in the stored code page. Without an X server the same keys are
// sent as the events Qt makes of them there. The Schedule Data strip's button opens the entry
// commands in the running scheduler.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QTimer>
#include <QToolButton>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display/fMain.h"
#include "display/uShellHooks.h"
#include "editor/fEditWindow.h"
#include "editor/uKymTextEditor.h"
#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uSched.h"
#include "platform/ui/forms.h"
#include "remote/uBatchEditor.h"
#include "remote/uLineEditor.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uRedRange.h"
#include "scheduler/uBoxSchedule.h"
#include "scheduler/uSchedEdit.h"
#include "tests/app/started_program.h"

namespace kym::editing_keys {
namespace {

namespace fs = std::filesystem;
using started_program::StartedProgram;

bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

// One key: the keysym xdotool presses on an X server, and the event Qt makes of it there: a
// key event, or for the key that ends a dead-key composition the input method's committed text.
struct TKey {
    const char* Keysym;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    QString Text;
    bool Committed = false;
};

TKey Letter(char c) { return {nullptr, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c))}; }
const TKey kDelete{"Delete", Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f")};
const TKey kKeypadDelete{"KP_Delete", Qt::Key_Delete, Qt::KeypadModifier, QStringLiteral("\x7f")};
const TKey kBackspace{"BackSpace", Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")};
const TKey kTab{"Tab", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")};
const TKey kReturn{"Return", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")};
const TKey kHome{"Home", Qt::Key_Home, Qt::NoModifier, QString()};
const TKey kEnd{"End", Qt::Key_End, Qt::NoModifier, QString()};
const TKey kSpace{"space", Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")};
// A letter with a key of its own on the layout (German).
const TKey kUmlaut{"adiaeresis", Qt::Key_Adiaeresis, Qt::NoModifier, QString(QChar(0xE4))};
const TKey kDeadAcute{"dead_acute", Qt::Key_Dead_Acute, Qt::NoModifier, QString()};
const TKey kComposedE{"e", Qt::Key_E, Qt::NoModifier, QString(QChar(0xE9)), true};
// AltGr+E, as a keyboard that has the euro sign there reports it (AltGr is Ctrl+Alt).
const TKey kEuro{"EuroSign", Qt::Key_E, Qt::ControlModifier | Qt::AltModifier, QString(QChar(0x20AC))};

// Counts the key releases the X server delivers, so that a test knows its keys have arrived.
class TKeyReleases : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        constexpr uint8_t kXcbKeyRelease = 3;
        if (type == "xcb_generic_event_t" && (static_cast<const uint8_t*>(message)[0] & 0x7F) == kXcbKeyRelease)
            ++Count;
        return false;
    }
    int Count = 0;
};

bool WindowManagerRunning()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id");
}

class EditingKeys : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        SetDisplayArea(TRect{0, 0, 1024, 768});
        if (!OnX11())
            return;
        FWindowManager.start("openbox", {});
        ASSERT_TRUE(FWindowManager.waitForStarted()) << "openbox could not be started";
        ASSERT_TRUE(kymtest::WaitFor([] { return WindowManagerRunning(); })) << "no window manager came up";
        // A layout with AltGr: the euro sign is AltGr+E, as on many European keyboards.
        ASSERT_EQ(QProcess::execute("setxkbmap", {"-layout", "de"}), 0);
        QCoreApplication::instance()->installNativeEventFilter(&FReleases);
    }
    void TearDown() override
    {
        if (OnX11()) {
            QCoreApplication::instance()->removeNativeEventFilter(&FReleases);
            FWindowManager.terminate();
            FWindowManager.waitForFinished(5000);
        }
        StartedProgram::TearDown();
    }

    // The window active and the widget holding the keyboard focus, as after a click on it.
    static bool Focus(QWidget* widget)
    {
        QWidget* window = widget->window();
        int asks = 0;
        return kymtest::WaitFor([&] {
            if (QApplication::activeWindow() != window) {
                // A window mapped while the window manager was still starting is not given the
                // focus: ask for it, as the window's own activation does.
                if (++asks % 25 == 1)
                    window->activateWindow();
                return false;
            }
            if (QApplication::focusWidget() == widget)
                return true;
            widget->setFocus(Qt::MouseFocusReason);
            // What the widget does on taking the focus (an edit box selects its text) is
            // done before the keys come.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            return false;
        });
    }

    // The keys pressed and released, one after another, on the focused widget: on an X server
    // through xdotool, waiting until the server has delivered every release; else as events.
    void Press(QWidget* target, const std::vector<TKey>& keys)
    {
        ASSERT_TRUE(Focus(target)) << "the widget does not take the keyboard focus";
        if (!OnX11()) {
            for (const TKey& k : keys) {
                if (k.Committed) {
                    QInputMethodEvent commit;
                    commit.setCommitString(k.Text);
                    QApplication::sendEvent(target, &commit);
                    continue;
                }
                QKeyEvent press(QEvent::KeyPress, k.Key, k.Modifiers, k.Text);
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, k.Key, k.Modifiers, k.Text);
                QApplication::sendEvent(target, &release);
            }
            return;
        }
        QStringList args{"key", "--delay", "20"};
        for (const TKey& k : keys)
            args << (k.Keysym != nullptr ? QString::fromLatin1(k.Keysym) : k.Text);
        const int before = FReleases.Count;
        ASSERT_EQ(QProcess::execute("xdotool", args), 0);
        ASSERT_TRUE(kymtest::WaitFor([&] { return FReleases.Count >= before + int(keys.size()); }))
            << "the X server did not deliver the keys";
        QCoreApplication::processEvents();
    }
    void Type(QWidget* target, const char* letters)
    {
        std::vector<TKey> keys;
        for (const char* c = letters; *c; ++c)
            keys.push_back(Letter(*c));
        Press(target, keys);
    }

    // Opens a main-menu command in a main window, as a click on its button does.
    static void MenuCommand(const char* button)
    {
        TfrmMain main;
        QObject sender;
        sender.setObjectName(button);
        ShellHooks().MenuCommand(main, &sender);
    }

    TKeyReleases FReleases;

private:
    QProcess FWindowManager;
};

// The bytes of a text item, phrase after phrase.
AnsiString LineText(const TfrmEditWindow& w)
{
    AnsiString text;
    if (w.Page()->FirstLine != nullptr)
        for (const TTextPhrase* p = w.Page()->FirstLine->FirstPhrase; p; p = p->Next)
            text += p->Text;
    return text;
}

std::string Hex(const AnsiString& text)
{
    std::string out;
    char byte[4];
    for (unsigned char c : text) {
        snprintf(byte, sizeof byte, "%02x ", c);
        out += byte;
    }
    return out;
}

TEST_F(EditingKeys, PageEditorDeletesWithDeleteAndTypesComposedCharacters)
{
    AnsiString afterDelete, afterBackspace, afterKeypadDelete, afterAccent, afterDeadKey, afterEuro;
    kymtest::WhenModalOf<TKymTextEditor>([&](TKymTextEditor* frame) {
        frame->btnNewClick();
        ASSERT_FALSE(frame->EditWindows().empty());
        TfrmEditWindow* w = frame->EditWindows().at(0);
        QWidget* surface = w->Surface();
        // New Page, type hello, Home, Delete.
        Type(surface, "hello");
        Press(surface, {kHome, kDelete});
        afterDelete = LineText(*w);
        Press(surface, {kEnd, kBackspace});
        afterBackspace = LineText(*w);
        Press(surface, {kHome, kKeypadDelete});
        afterKeypadDelete = LineText(*w);
        Press(surface, {kEnd, kUmlaut});
        afterAccent = LineText(*w);
        Press(surface, {kDeadAcute, kComposedE});
        afterDeadKey = LineText(*w);
        Press(surface, {kEuro});
        if (OnX11()) // its modifiers' releases may come after the key's own
            kymtest::WaitFor([&] { return LineText(*w).size() > afterDeadKey.size(); });
        afterEuro = LineText(*w);
        w->AskSave = [](const AnsiString&) { return int32_t(mrNo); };
        static_cast<QDialog*>(frame)->done(mrCancel);
    }, "the page editor");
    MenuCommand("btnTextEditor");

    EXPECT_EQ(Hex(afterDelete), Hex("ello")) << "Delete deletes the character at the caret and types nothing";
    EXPECT_EQ(Hex(afterBackspace), Hex("ell"));
    EXPECT_EQ(Hex(afterKeypadDelete), Hex("ll")) << "the keypad's Delete deletes too";
    EXPECT_EQ(Hex(afterAccent), Hex("ll\xe4")) << "an accented letter is typed in the stored code page";
    EXPECT_EQ(Hex(afterDeadKey), Hex("ll\xe4\xe9")) << "a dead key and a letter type the composed letter";
    EXPECT_EQ(Hex(afterEuro), Hex("ll\xe4\xe9\x80")) << "AltGr's euro sign is typed";
}

TEST_F(EditingKeys, BatchGridCellsIgnoreDeleteAndTakeTypedText)
{
    AnsiString phone, source, dest, destAfterDelete, recursive, recursiveAfterDelete, recursiveAfterKeypadDelete,
        recursiveAfterSpace;
    int column = -1;
    kymtest::WhenModalOf<TfrmBatchEditor>([&](TfrmBatchEditor* editor) {
        TLineEditorControl* grid = editor->lec;
        // The cursor starts on the first row's Phone Number, a text cell; Tab goes on to the
        // Command, where S picks Send File(s). The source typed and entered is copied to the
        // destination, where the cursor goes next.
        Press(grid, {kDelete, kTab});
        phone = editor->lecGetColumnData(0, bcolPhone);
        Type(grid, "sa");
        Press(grid, {kUmlaut});
        // Apart: Qt hands an input method's text on at once and key events a little later.
        Press(grid, {kDeadAcute, kComposedE, kReturn});
        source = editor->lecGetColumnData(0, bcolSource);
        dest = editor->lecGetColumnData(0, bcolDest);
        column = grid->Column();
        Press(grid, {kDelete, kReturn});
        destAfterDelete = editor->lecGetColumnData(0, bcolDest);
        recursive = editor->lecGetColumnData(0, bcolRecursive);
        ASSERT_EQ(grid->Column(), int(bcolRecursive)) << "Return goes on to the Recursive cell";
        Press(grid, {kDelete});
        recursiveAfterDelete = editor->lecGetColumnData(0, bcolRecursive);
        Press(grid, {kKeypadDelete});
        recursiveAfterKeypadDelete = editor->lecGetColumnData(0, bcolRecursive);
        Press(grid, {kSpace});
        recursiveAfterSpace = editor->lecGetColumnData(0, bcolRecursive);
        editor->Ask = [](const AnsiString&, bool) { return int32_t(mrNo); };
        editor->close();
    }, "the batch editor");
    MenuCommand("btnBatchEditor");

    EXPECT_EQ(Hex(phone), "") << "Delete on a text cell leaves it empty";
    EXPECT_EQ(column, int(bcolDest));
    ASSERT_GE(source.size(), 3u);
    EXPECT_EQ(Hex(source.substr(source.size() - 3)), Hex("a\xe4\xe9"))
        << "the typed source, the accented letter and the composed one included";
    EXPECT_EQ(dest, source);
    EXPECT_EQ(Hex(destAfterDelete), Hex(dest)) << "Delete on a file-name cell leaves it as it was";
    EXPECT_EQ(recursive, "NO");
    EXPECT_EQ(recursiveAfterDelete, "NO") << "Delete does not turn the Recursive cell over";
    EXPECT_EQ(recursiveAfterKeypadDelete, "NO");
    EXPECT_EQ(recursiveAfterSpace, "YES") << "a typed character does";
}

class SchedulerKeys : public EditingKeys {
protected:
    void SetUp() override
    {
        EditingKeys::SetUp();
        const fs::path picture = fs::path(Root) / "shown.bmp";
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
        Picture = picture.string();
    }
    // The running scheduler with one entry, opened from the main menu; act runs in it and
    // the scheduler is left through its Main Menu command.
    void InScheduler(const std::function<void(TfrmScheduler&)>& act)
    {
        kymtest::WhenModalOf<TfrmScheduler>([&](TfrmScheduler* form) {
            form->Edit().InsertEntry(smFile, Picture, 0, 1);
            act(*form);
            form->Edit().SetModified(false);
            form->Action("actMainMenu")->trigger();
        }, "the Graphic Scheduler");
        MenuCommand("btnScheduler");
    }
    // The items of a title strip's menu; choose names the one to run.
    static QStringList OpenStripMenu(TfrmScheduler& form, const char* button, const QString& choose)
    {
        QStringList items;
        auto* menuButton = form.findChild<QToolButton*>(button);
        if (menuButton == nullptr || !menuButton->isVisible())
            return items;
        QTimer::singleShot(0, [&] {
            kymtest::WaitFor([] { return QApplication::activePopupWidget() != nullptr; });
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || !action->isVisible())
                    continue;
                items << action->text().remove('&');
                if (items.back() == choose)
                    chosen = action;
            }
            menu->close();
            if (chosen != nullptr)
                chosen->trigger();
        });
        menuButton->click();
        return items;
    }
    std::string Picture;
};

TEST_F(SchedulerKeys, MaskedSpinEditDeletesWithDelete)
{
    std::string afterBackspace, afterDelete, afterKeypadDelete, afterLetter;
    int beepsForDeletes = -1, beepsForLetter = -1;
    InScheduler([&](TfrmScheduler& form) {
        form.Action("actSelectAll")->trigger();
        kymtest::WhenModalOf<TfrmRedRange>([&](TfrmRedRange* dialog) {
            TMaskedSpinEdit* edit = dialog->spnPageTime;
            const int beeps = TMaskedSpinEdit::BeepCount;
            Press(edit, {kEnd, kBackspace});
            afterBackspace = edit->text().toStdString();
            Press(edit, {kHome, kDelete});
            afterDelete = edit->text().toStdString();
            Press(edit, {kKeypadDelete});
            afterKeypadDelete = edit->text().toStdString();
            beepsForDeletes = TMaskedSpinEdit::BeepCount - beeps;
            Type(edit, "x");
            Press(edit, {kDeadAcute, kComposedE});
            afterLetter = edit->text().toStdString();
            beepsForLetter = TMaskedSpinEdit::BeepCount - beeps - beepsForDeletes;
            dialog->reject();
        }, "Block Details");
        form.Action("actBlockDetail")->trigger();
    });

    EXPECT_EQ(afterBackspace, "0:00:0");
    EXPECT_EQ(afterDelete, ":00:0") << "Delete deletes the character after the caret";
    EXPECT_EQ(afterKeypadDelete, "00:0");
    EXPECT_EQ(beepsForDeletes, 0) << "no Delete is refused";
    EXPECT_EQ(afterLetter, "00:0") << "a letter, typed or composed, is still refused";
    EXPECT_EQ(beepsForLetter, 2);
}

TEST_F(SchedulerKeys, TheScheduleDataStripsButtonOpensTheEntryCommands)
{
    QStringList items;
    int32_t marked = -1, entriesLeft = -1;
    InScheduler([&](TfrmScheduler& form) {
        items = OpenStripMenu(form, "btnDataMenu", "Select All");
        marked = int32_t(form.scdData->MarkedBoxes().size());
        OpenStripMenu(form, "btnDataMenu", "Delete");
        entriesLeft = form.Edit().Count();
    });

    EXPECT_EQ(items.join("|").toStdString(), "Undo|Redo|Cut|Copy|Paste|Select All|Delete");
    EXPECT_GE(marked, 1) << "Select All from the strip marks the entries";
    EXPECT_EQ(entriesLeft, 0) << "Delete from the strip deletes them";
}

} // namespace
} // namespace kym::editing_keys
