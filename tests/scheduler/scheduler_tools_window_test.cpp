// The schedule tools run from the Graphic Scheduler window's commands, their dialogs answered
// from timers as an operator would.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMediaPlayer>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "display/fWarnings.h"
#include "display/uDisplay.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/ui/CommandBar.h"
#include "model/uSched.h"
#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"
#include "platform/ui/forms.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uFindReplace.h"
#include "scheduler/uFixSchedule.h"
#include "scheduler/uMigrate.h"
#include "scheduler/uMultiVGA.h"
#include "scheduler/uSchedInfo.h"
#include "scheduler/uSchedMaint.h"
#include "scheduler/uThumbFiles.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "model/uSchedFile.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

// A window over a scratch data root.
struct ToolWindow {
    fs::path root = fs::temp_directory_path() / ("kym_schedtools_" + std::to_string(::getpid()) + "_" +
                                                 std::to_string(std::rand()));
    std::unique_ptr<TfrmScheduler> form;
    ToolWindow()
    {
        TestApplication();
        fs::create_directories(root);
        SetDataRoot(root.string() + "/");
        form = std::make_unique<TfrmScheduler>(nullptr);
        form->resize(1024, 768);
        form->show();
        QApplication::processEvents();
    }
    ~ToolWindow()
    {
        form->Edit().SetModified(false);
        form.reset();
        SetDataRoot("");
        fs::remove_all(root);
    }
    TSched* Add(int32_t mode, const AnsiString& name)
    {
        return form->Edit().InsertEntry(mode, name, 0, 5);
    }
};

void Picture(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    ASSERT_TRUE(img.save(QString::fromStdString(p.string())));
}

// Runs `act` on the first visible window of type T that satisfies `ready`, once there is one.
template <typename T>
void WhenShown(std::function<void(T*)> act, std::function<bool(T*)> ready = {})
{
    kymtest::WhenReady(
        [act, ready] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* t = dynamic_cast<T*>(w); t && t->isVisible() && (!ready || ready(t))) {
                    act(t);
                    return true;
                }
            return false;
        },
        std::string("a window of the kind ") + typeid(T).name());
}

// Clicks the button of a message box (or any dialog) whose text, without "&", is `text`.
void ClickWhenShown(const QString& text, QStringList* seen = nullptr)
{
    WhenShown<QDialog>(
        [text, seen](QDialog* d) {
            if (seen)
                if (auto* label = d->findChild<QLabel*>("qt_msgbox_label"))
                    seen->push_back(label->text());
            for (auto* b : d->findChildren<QAbstractButton*>())
                if (b->text().remove('&') == text) {
                    b->click();
                    return;
                }
        },
        [text](QDialog* d) {
            for (auto* b : d->findChildren<QAbstractButton*>())
                if (b->text().remove('&') == text)
                    return true;
            return false;
        });
}

// A WAVE file of silence: 8 kHz, 8 bits, mono.
void Wave(const fs::path& p, int milliseconds)
{
    uint32_t data = uint32_t(8 * milliseconds);
    std::string b = "RIFF";
    auto le = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b += char((v >> (8 * i)) & 0xFF);
    };
    le(36 + data, 4);
    b += "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
    b += "data";
    le(data, 4);
    b += std::string(data, char(0x80));
    std::ofstream(p, std::ios::binary) << b;
}

// The titles of the windows shown while it lives.
struct ShownTitles : QObject {
    QStringList Titles;
    ShownTitles() { qApp->installEventFilter(this); }
    ~ShownTitles() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow())
                Titles << w->windowTitle();
        return false;
    }
};

} // namespace

TEST(SchedulerWindowTest, FindReplaceAndInfoRunFromTheCommands)
{
    ToolWindow w;
    w.Add(smFile, "old\\a.png");
    w.Add(smWipe, "Fade");
    w.Add(smFile, "keep\\b.png");
    w.Add(smFile, "old\\c.png");
    w.form->Edit().ClearUndo();

    // Alt+F shows the one find-and-replace window, owned by the scheduler window.
    QTest::keyClick(w.form.get(), Qt::Key_F, Qt::AltModifier);
    TfrmFindReplace* find = w.form->FindReplaceWindow();
    ASSERT_TRUE(find);
    EXPECT_TRUE(find->isVisible());
    EXPECT_EQ(find->parentWidget(), w.form.get());
    find->edtFind->setText("OLD");
    find->chkReplace->setChecked(true);
    find->edtReplace->setText("new");
    find->chkStartTop->setChecked(true);
    QStringList messages;
    ClickWhenShown("OK", &messages);
    find->btnReplaceAll->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), "Replaced a total of 2 entrie(s).");
    EXPECT_EQ(w.form->Edit().Entry(0)->GetFileName(), w.root.string() + "/new/a.png");
    EXPECT_EQ(w.form->Edit().Entry(2)->GetFileName(), w.root.string() + "/keep/b.png");
    EXPECT_EQ(w.form->Edit().Entry(3)->GetFileName(), w.root.string() + "/new/c.png");
    EXPECT_TRUE(w.form->Edit().Modified());
    EXPECT_TRUE(w.form->Action("actUndo")->isEnabled());
    w.form->Action("actFindReplace")->trigger();
    EXPECT_EQ(w.form->FindReplaceWindow(), find);
    find->btnClose->click();
    EXPECT_FALSE(find->isVisible());

    // Info counts the marked entries, else all.
    QString pages, wipes;
    WhenShown<TfrmSchedInfo>([&](TfrmSchedInfo* f) {
        pages = f->ThisPages->text();
        wipes = f->ThisWipes->text();
        f->done(mrOk);
    });
    w.form->Action("actInfo")->trigger();
    EXPECT_EQ(pages, "3");
    EXPECT_EQ(wipes, "1");
    w.form->scdData->Item(1).SetMarked(true);
    w.form->scdData->Item(2).SetMarked(true);
    WhenShown<TfrmSchedInfo>([&](TfrmSchedInfo* f) {
        pages = f->ThisPages->text();
        f->done(mrOk);
    });
    w.form->Action("actInfo")->trigger();
    EXPECT_EQ(pages, "1");
}

// One answer serves the three entries that name the missing file; the schedule is replaced
// by the fixed copy with one undo step.
TEST(SchedulerWindowTest, FixRepointsMissingFilesThroughTheFixEntryDialog)
{
    ToolWindow w;
    Picture(w.root / "found" / "pic.png");
    for (int i = 0; i < 3; ++i)
        w.Add(smFile, "gone\\pic.png");
    w.Add(smManual, "Manual");
    w.form->Edit().ClearUndo();
    w.form->Edit().SetModified(false);

    int asked = 0;
    bool closed = false;
    WhenShown<TfrmFixEntry>(
        [&](TfrmFixEntry* f) {
            ++asked;
            QRect row = f->lv->visualItemRect(f->lv->topLevelItem(0));
            QTest::mouseClick(f->lv->viewport(), Qt::LeftButton, {}, row.center());
            f->btnOK->click();
            WhenShown<TfrmFixSchedule>(
                [&](TfrmFixSchedule* s) {
                    closed = true;
                    s->btnCancel->click();
                },
                [](TfrmFixSchedule* s) { return s->btnCancel->text() == "Close"; });
        },
        [](TfrmFixEntry* f) { return f->lv->topLevelItemCount() > 0; });
    w.form->Action("actFix")->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(closed);
    ASSERT_EQ(w.form->Edit().Count(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ExpandDataPath(w.form->Edit().Entry(i)->Name), (w.root / "found" / "pic.png").string()) << i;
    EXPECT_EQ(w.form->Edit().Entry(3)->Mode, smManual);
    EXPECT_TRUE(w.form->Edit().Modified());
    w.form->Action("actUndo")->trigger();
    EXPECT_EQ(w.form->Edit().Entry(0)->Name, "gone\\pic.png");
}

TEST(SchedulerWindowTest, FixCancelledLeavesTheScheduleAlone)
{
    ToolWindow w;
    w.Add(smFile, "gone\\pic.png");
    w.form->Edit().ClearUndo();
    w.form->Edit().SetModified(false);
    WhenShown<TfrmFixEntry>([&](TfrmFixEntry* f) {
        f->btnCancel->click();
        WhenShown<TfrmFixSchedule>([](TfrmFixSchedule* s) { s->btnCancel->click(); },
                                   [](TfrmFixSchedule* s) { return s->btnCancel->text() == "Close"; });
    });
    w.form->Action("actFix")->trigger();
    EXPECT_EQ(w.form->Edit().Entry(0)->Name, "gone\\pic.png");
    EXPECT_FALSE(w.form->Edit().Modified());
    EXPECT_FALSE(w.form->Edit().CanUndo());
}

// The check after a load lists the entry waiting for authorization; authorizing it changes
// the loaded schedule, which is then modified. A schedule without problems opens quietly.
TEST(SchedulerWindowTest, MaintenanceRunsAfterALoad)
{
    ToolWindow w;
    Picture(w.root / "a.png");
    w.Add(smFile, "a.png")->Flags |= sfAuthorize;
    w.Add(smFile, "a.png");
    fs::path file = w.root / "auth.scd";
    w.form->ChooseSaveFile = [&](const AnsiString&) { return AnsiString(file.string()); };
    ASSERT_TRUE(w.form->SaveSchedule());
    w.form->NewSchedule();

    QStringList items;
    bool shown = false;
    WhenShown<TfrmSchedMaint>([&](TfrmSchedMaint* m) {
        shown = true;
        for (int i = 0; i < m->lbEntries->count(); ++i)
            items << m->lbEntries->item(i)->text();
        m->btnAuthorize->click();
        m->btnClose->click();
    });
    ASSERT_TRUE(w.form->LoadSchedule(file.string(), false));
    EXPECT_FALSE(w.form->Edit().Modified());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.form->Edit().Modified(); }, 5000));
    EXPECT_TRUE(shown);
    EXPECT_EQ(items, QStringList{"Un-Authorized a.png"});
    EXPECT_FALSE(w.form->Edit().Entry(0)->Flags & sfAuthorize);
    EXPECT_FALSE(w.form->Edit().Entry(0)->Flags & kMaintChanged);
    EXPECT_TRUE(w.form->Edit().Modified());
    EXPECT_EQ(w.form->Edit().Count(), 2);

    // Saved without problems, it opens without the dialog.
    ASSERT_TRUE(w.form->SaveSchedule());
    EXPECT_FALSE(w.form->MaintenanceCheck());
}

// An ordinary schedule becomes a Multi-VGA schedule whose master runs it, in a new untitled
// schedule.
TEST(SchedulerWindowTest, MultiVGAReplacesAnOrdinarySchedule)
{
    ToolWindow w;
    Picture(w.root / "a.png");
    w.Add(smFile, "a.png");
    fs::path file = w.root / "show.scd";
    w.form->ChooseSaveFile = [&](const AnsiString&) { return AnsiString(file.string()); };
    ASSERT_TRUE(w.form->SaveSchedule());
    bool masterOn = false;
    WhenShown<TfrmMultiVGA>([&](TfrmMultiVGA* f) {
        masterOn = f->Records[0].On;
        f->done(mrOk);
    });
    w.form->Action("actMultiVGA")->trigger();
    EXPECT_TRUE(masterOn);
    ASSERT_EQ(w.form->Edit().Count(), 1);
    EXPECT_EQ(w.form->Edit().Entry(0)->Mode, smRunSchedule);
    EXPECT_EQ(w.form->Edit().Entry(0)->Parm, 0);
    EXPECT_EQ(ExpandDataPath(w.form->Edit().Entry(0)->Name), file.string());
    EXPECT_EQ(w.form->Title(), "Scheduler - Untitled (modified)");
}

// Migrate copies the loaded schedule and its picture into another folder.
TEST(SchedulerWindowTest, MigrateCopiesTheLoadedSchedule)
{
    ToolWindow w;
    Picture(w.root / "src" / "a.png");
    w.Add(smFile, "src\\a.png");
    fs::path file = w.root / "src" / "show.scd";
    w.form->ChooseSaveFile = [&](const AnsiString&) { return AnsiString(file.string()); };
    ASSERT_TRUE(w.form->SaveSchedule());
    fs::path dest = w.root / "dest";
    std::vector<int> asked;
    WhenShown<TfrmMigrate>([&](TfrmMigrate* f) {
        f->BrowseHook = [&](int kind, const AnsiString&) {
            asked.push_back(kind);
            return kind == TfrmMigrate::mbArchive ? AnsiString("/x/y.zl") : AnsiString(dest.string());
        };
        // Archive mode browses for the archive file, the other modes for a folder.
        f->SetPageMethod(2);
        f->btnBrowsePageFolder->click();
        EXPECT_EQ(f->edtPageFolder->text().toStdString(), "/x/y.zl");
        f->SetPageMethod(0);
        EXPECT_EQ(f->edtPageFolder->text(), "");
        f->btnBrowsePageFolder->click();
        f->rgGraphicsOther->setChecked(false);
        f->btnBrowseGraphicFolder->click();
        EXPECT_TRUE(f->rgGraphicsOther->isChecked());
        f->rgGraphicsSame->setChecked(true);
        f->btnOK->click();
    });
    // A progress window shows while the files move.
    ShownTitles shown;
    w.form->Action("actMigrate")->trigger();
    EXPECT_TRUE(shown.Titles.contains("Migrating Schedule"));
    EXPECT_EQ(asked, (std::vector<int>{TfrmMigrate::mbArchive, TfrmMigrate::mbFolder, TfrmMigrate::mbFolder}));

    ASSERT_TRUE(fs::exists(dest / "show.scd"));
    EXPECT_TRUE(fs::exists(dest / "a.png"));
    EXPECT_TRUE(fs::exists(w.root / "src" / "a.png"));
    TFileStream in((dest / "show.scd").string(), fmOpenRead);
    TSchedChain chain = ReadSchedule(in, false, nullptr);
    ASSERT_TRUE(chain);
    EXPECT_EQ(ExpandDataPath(chain->Name), (dest / "a.png").string());

    // The migrated schedule plays its migrated picture.
    std::vector<std::string> played;
    TDisplayHooks saved = DisplayHooks;
    DisplayHooks.TrackDisplay = [&](const AnsiString& file, int32_t, int32_t) { played.push_back(file); };
    DisplayHooks.DeviceTick = [&](TfrmView& v) {
        if (!played.empty())
            v.Abort();
    };
    {
        TfrmView view(nullptr);
        view.SetSchedule(chain.release());
        view.show();
        view.PlayUntilDone();
    }
    DisplayHooks = saved;
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(fs::path(played.front()).lexically_normal(), (dest / "a.png").lexically_normal());
}

// The view chosen is kept per user and comes back with the next window.
TEST(SchedulerWindowTest, TheMenuViewIsRemembered)
{
    {
        ToolWindow w;
        w.form->ApplyMenuView(false);
    }
    {
        ToolWindow w;
        EXPECT_FALSE(w.form->AdvancedView());
        EXPECT_FALSE(w.form->Action("actProtect")->isVisible());
        w.form->ApplyMenuView(true);
    }
    ToolWindow w;
    EXPECT_TRUE(w.form->AdvancedView());
    // The button order is kept for the top-level window only.
    EXPECT_EQ(w.form->CommandBar->RegistryKey(), "\\Software\\Halvane\\Menus");
    EXPECT_EQ(w.form->CommandBar->RegistryItem(), "Scheduler");
    TfrmScheduler nested(w.form.get(), true);
    EXPECT_EQ(nested.CommandBar->RegistryKey(), "");
    EXPECT_TRUE(w.form->findChild<QWidget*>("btnSave")->isVisible());
    EXPECT_FALSE(w.form->findChild<QWidget*>("btnSelectAll"));
    // Menu items of insert commands carry their glyph at 16 x 16.
    bool sawIcon = false;
    for (QAction* top : w.form->MainMenu->actions())
        if (top->menu() && top->text() == "Entries")
            for (QAction* item : top->menu()->actions())
                if (item->text() == "Insert Page")
                    sawIcon = !item->icon().isNull() && item->icon().availableSizes().contains(QSize(16, 16));
    EXPECT_TRUE(sawIcon);
}

// Double clicks: a sound plays on a hidden player until it ends; a region that shows a
// schedule opens it in a region editor, one that shows scrolling text does nothing.
// A sound the player cannot play: its error is told in a message once the player's signal has
// returned. The player is let go of in that signal, and the message's own event loop, run
// inside the signal, freed the player under it.
TEST(SchedulerWindowTest, ASoundThatCannotPlayIsToldAfterThePlayersSignal)
{
    ToolWindow w;
    std::ofstream(w.root / "broken.wav") << "RIFF but no sound";
    w.Add(smSound, "broken.wav");
    w.form->EntryDoubleClick(0);
    QPointer<QMediaPlayer> player = w.form->findChild<QMediaPlayer*>();
    ASSERT_FALSE(player.isNull()) << "no player was started";
    // Connected after the window's own handler: it runs once that handler has returned.
    bool signalled = false;
    QObject::connect(player, &QMediaPlayer::errorOccurred, [&signalled] { signalled = true; });
    bool told = false, afterSignal = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible()) {
                told = true;
                afterSignal = signalled;
                box->button(QMessageBox::Ok)->click();
            }
    });
    answer.start(20);
    EXPECT_TRUE(kymtest::WaitFor([&] { return told && player.isNull(); })) << "told " << told;
    EXPECT_TRUE(afterSignal) << "the message was shown inside the player's error signal";
}

TEST(SchedulerWindowTest, SoundAndRegionDoubleClicks)
{
    ToolWindow w;
    Wave(w.root / "beep.wav", 300);
    w.Add(smSound, "beep.wav");
    EXPECT_EQ(w.form->Edit().Entry(0)->Parm, 1);
    w.form->EntryDoubleClick(0);
    EXPECT_TRUE(w.form->SoundPlaying());
    {
        // Without a sound device the player reports an error instead, shown as a message.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible())
                    box->button(QMessageBox::Ok)->click();
        });
        answer.start(20);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.form->SoundPlaying(); }, 5000));
        QTest::qWait(0); // a message queued behind the player's end is answered here
    }

    w.Add(smRegion, "Scrolling text")->Config = "TYPE=1";
    w.Add(smRegion, "region.scd");
    bool opened = false, regionMode = false;
    WhenShown<TfrmScheduler>(
        [&](TfrmScheduler* f) {
            opened = true;
            regionMode = f->RegionMode();
            f->done(mrCancel);
        },
        [&](TfrmScheduler* f) { return f != w.form.get(); });
    w.form->EntryDoubleClick(1);
    EXPECT_FALSE(opened);
    w.form->EntryDoubleClick(2);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(regionMode);
}

// Without a VCR controller the VCR command warns first; Cancel inserts nothing. A movie gets
// its length from the file.
TEST(SchedulerWindowTest, VcrWarningAndVideoLength)
{
    ToolWindow w;
    QString caption;
    WhenShown<TfrmWarning>([&](TfrmWarning* f) {
        caption = f->windowTitle();
        f->done(mrCancel);
    });
    w.form->Action("actVCR")->trigger();
    EXPECT_EQ(caption, "VCR Not Setup");
    EXPECT_EQ(w.form->Edit().Count(), 0);

    fs::path clip = w.root / "clip.mp4";
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=3:size=64x48:rate=10 " + clip.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    w.Add(smMovie, "clip.mp4");
    EXPECT_EQ(w.form->Edit().Entry(0)->Parm, 3);
    TSched* fixed = w.Add(smMovie, "clip.mp4");
    fixed->Flags |= sfMovieTimeFixed;
    fixed->Parm = 9;
    w.form->Edit().UpdateBox(1);
    EXPECT_EQ(fixed->Parm, 9);
}

// The writer asks the migration for new names: with graphics left, only the kinds whose name
// is a file (pages, sub-schedules, crawls, wake-up pages) are migrated; a save touches none.
TEST(ScheduleWriterTest, MigrationCallbackRenamesByKind)
{
    TSchedChain chain;
    for (auto [mode, name] : {std::pair{smFile, "a.png"}, std::pair{smSound, "s.wav"},
                              std::pair{smSubSchedule, "sub.scd"}, std::pair{smManual, "Manual"}}) {
        auto* e = new TSched;
        e->Mode = mode;
        e->Name = name;
        AppendSched(chain, e);
    }
    std::vector<std::string> asked;
    TScheduleMigration migration;
    migration.PageMethod = 0;
    migration.GraphicMethod = 2;
    migration.MigrateFile = [&](const AnsiString& name) {
        asked.push_back(name);
        return AnsiString("new_" + name);
    };
    TMemoryStream out;
    TScheduleEdit::WriteSchedule(out, chain.get(), nullptr, migration);
    EXPECT_EQ(asked, (std::vector<std::string>{"a.png", "sub.scd"}));
    out.SetPosition(0);
    TSchedChain back = ReadSchedule(out, true, nullptr);
    std::vector<std::string> names;
    for (TSched* e = back.get(); e; e = e->Next)
        names.push_back(e->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"new_a.png", "s.wav", "new_sub.scd", "Manual"}));
    EXPECT_EQ(chain->Name, "a.png");

    // Both methods "leave": the same bytes as the model's writer, nothing asked.
    asked.clear();
    TMemoryStream saved, plain;
    TScheduleEdit::WriteSchedule(saved, chain.get(), nullptr, TScheduleMigration());
    TStringList none;
    WriteScheduleWithOptions(plain, chain.get(), none);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(saved.Size(), plain.Size());
    EXPECT_EQ(0, std::memcmp(saved.Memory(), plain.Memory(), size_t(saved.Size())));
}

namespace {

// A page file with a background sound and a play length, and a sidecar thumbnail.
void Page(const fs::path& p, const AnsiString& sound, int32_t playSeconds)
{
    TTextPage page;
    page.AddLine()->Text = "x";
    page.Sound = sound;
    TMemoryStream out;
    out.WriteValue<uint32_t>(kPageSignature);
    std::unique_ptr<TMemoryStream> chunks = page.SaveToMemoryStream();
    out.WriteBuffer(chunks->Memory(), chunks->Size());
    if (playSeconds > 0) {
        // The play-length chunk goes in front of the end word.
        out.SetSize(out.Size() - 4);
        out.WriteValue<int32_t>(pcPlayLength);
        out.WriteValue<int32_t>(12);
        out.WriteValue<int32_t>(playSeconds);
        out.WriteValue<int32_t>(pcEnd);
    }
    out.SaveToFile(p.string());
    QImage look(80, 60, QImage::Format_RGB32);
    look.fill(Qt::darkGreen);
    WriteThumbnailFile(p.string(), ThumbnailOf(look));
}

} // namespace

// A page's background sound or play length lengthens its display time; its box carries the
// sound marker at the top left of the thumbnail, a page without sound does not.
TEST(ScheduleEditTest, PageSoundMarkerAndDisplayTime)
{
    ToolWindow w;
    Wave(w.root / "long.wav", 9000);
    Page(w.root / "sound.mvq", "long.wav", 0);
    Page(w.root / "quiet.mvq", "", 0);
    Page(w.root / "timed.mvq", "", 12);
    ASSERT_EQ(ReadPageChunkString((w.root / "sound.mvq").string(), pcSound), "long.wav");
    EXPECT_EQ(PageDisplayTime((w.root / "sound.mvq").string(), 5), 9);
    EXPECT_EQ(PageDisplayTime((w.root / "quiet.mvq").string(), 5), 5);
    EXPECT_EQ(PageDisplayTime((w.root / "timed.mvq").string(), 5), 12);
    EXPECT_EQ(PageDisplayTime((w.root / "timed.mvq").string(), 20), 20);

    w.form->InsertFile((w.root / "sound.mvq").string());
    w.form->InsertFile((w.root / "quiet.mvq").string());
    EXPECT_EQ(w.form->Edit().Entry(0)->Parm, 9);
    ASSERT_TRUE(LoadPageThumbnail((w.root / "sound.mvq").string()));
    w.form->scdData->grab();
    ASSERT_TRUE(w.form->scdData->Item(0).HasPicture());
    ASSERT_TRUE(w.form->scdData->Item(1).HasPicture());
    QImage withSound = w.form->scdData->Item(0).Picture()->convertToFormat(QImage::Format_RGB32);
    QImage quiet = w.form->scdData->Item(1).Picture()->convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(withSound.size(), quiet.size());
    QImage marker = SoundMarker();
    bool markerDiffers = false, restSame = true;
    for (int y = 0; y < withSound.height(); ++y)
        for (int x = 0; x < withSound.width(); ++x) {
            bool inMarker = x < marker.width() && y < marker.height();
            bool same = withSound.pixel(x, y) == quiet.pixel(x, y);
            if (inMarker)
                markerDiffers |= !same;
            else
                restSame &= same;
        }
    EXPECT_TRUE(markerDiffers);
    EXPECT_TRUE(restSame);
}

// "Make Thumbnails" writes the missing sidecars under its prompt window.
TEST(FilesPanelTest, MakeThumbnailsForAllFiles)
{
    ToolWindow w;
    Picture(w.root / "files" / "a.png");
    Picture(w.root / "files" / "b.png");
    w.form->FilesFolder = (w.root / "files").string() + "/";
    w.form->FillFilesGrid();
    ASSERT_EQ(w.form->scdFiles->MaxRange(), 2);
    ShownTitles shown;
    w.form->MakeAllThumbnails();
    EXPECT_TRUE(shown.Titles.contains("Creating Thumbnails"));
    EXPECT_TRUE(fs::exists(w.root / "files" / "a.thn"));
    EXPECT_TRUE(fs::exists(w.root / "files" / "b.thn"));
}

// The panel holding the focus shows its title strip in the active colours; clicking a title
// strip focuses its panel.
TEST(SchedulerWindowTest, TitleStripsFollowTheFocus)
{
    ToolWindow w;
    QApplication::setActiveWindow(w.form.get());
    w.form->scdFiles->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(w.form->ActiveTitle(w.form->pnlFilesTitle));
    EXPECT_FALSE(w.form->ActiveTitle(w.form->pnlDataTitle));
    QTest::mouseClick(w.form->pnlDataTitle, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(w.form->scdData->hasFocus());
    EXPECT_TRUE(w.form->ActiveTitle(w.form->pnlDataTitle));
    EXPECT_FALSE(w.form->ActiveTitle(w.form->pnlFilesTitle));
}

// Box sizes for the display area: three quarters of the widths when narrow, of the heights
// when low; from 650 high the wipes strip goes above the files with wider boxes.
TEST(SchedulerWindowTest, BoxSizesFollowTheDisplayArea)
{
    struct Case {
        int w, h;
        int dataW, dataH, fileW, wipeW;
        bool above;
    } cases[] = {
        {800, 600, 63, 63, 63, 32, false},
        {1024, 600, 84, 63, 84, 42, false},
        {800, 768, 63, 84, 79, 48, true},
        {1280, 1024, 84, 84, 105, 63, true},
    };
    for (const Case& c : cases) {
        TBoxSizes s = BoxSizesFor(c.w, c.h);
        EXPECT_EQ(s.DataWidth, c.dataW) << c.w << "x" << c.h;
        EXPECT_EQ(s.DataHeight, c.dataH) << c.w << "x" << c.h;
        EXPECT_EQ(s.FileWidth, c.fileW) << c.w << "x" << c.h;
        EXPECT_EQ(s.WipeWidth, c.wipeW) << c.w << "x" << c.h;
        EXPECT_EQ(s.WipesAbove, c.above) << c.w << "x" << c.h;
    }
    EXPECT_EQ(BoxSizesFor(1024, 768).WipesPanelHeight, 63 + 20 + 18 + 4);
}

// With "ReloadPages" on, a new top-level window reopens the schedule saved last; with it off,
// or nested, it starts untitled.
TEST(SchedulerWindowTest, ReloadPagesReopensTheLastSchedule)
{
    TConfig settings;
    TConfig* saved = Config;
    Config = &settings;
    {
        ToolWindow w;
        w.Add(smManual, "Manual");
        fs::path file = w.root / "last.scd";
        w.form->ChooseSaveFile = [&](const AnsiString&) { return AnsiString(file.string()); };
        ASSERT_TRUE(w.form->SaveSchedule());
        const AnsiString stored = w.form->Edit().FileName;

        settings.ReloadPages = true;
        TfrmScheduler reopened(nullptr);
        EXPECT_EQ(reopened.Edit().FileName, stored);
        EXPECT_EQ(reopened.Edit().Count(), 1);
        TfrmScheduler nested(w.form.get(), true);
        EXPECT_EQ(nested.Edit().FileName, "");

        settings.ReloadPages = false;
        TfrmScheduler fresh(nullptr);
        EXPECT_EQ(fresh.Edit().FileName, "");
    }
    Config = saved;
}
