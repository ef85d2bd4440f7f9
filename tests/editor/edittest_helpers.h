// The test frame the edit windows live in, and small pages.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "editor/fEditWindow.h"
#include "foundation/uDisplayArea.h"
#include "platform/ui/forms.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/common/qt_app.h"

namespace kym::edittest {

// Gives the edit window tests their shared scaffolding: a frame that records what an edit window
// reports, a fixture that opens one window in it, builders for small pages, and canned answers for
// modal dialogs. A test builds a page with SmallPage, AddText and AddBox, moves it into
// TEditFixture, drives Window, then reads the frame's recorded state or the page itself.
// AnswerModal and AnswerNumber have to be called before the action that opens the dialog, because
// they only arm a timer. TFrameTest redirects the data root and registry through environment
// variables and fixes the display area for the length of one test.
class TTestFrame : public QMainWindow, public IEditFrame {
public:
    TTestFrame()
    {
        Area = new QMdiArea(this);
        setCentralWidget(Area);
        resize(1000, 800);
    }
    QMdiArea* Area;
    std::map<std::string, bool> Actions;
    int Formats = 0;
    bool RectSelect = false;
    TfrmEditWindow* Current = nullptr;
    TTextPhrase Quick[4];
    std::string Template;

    void SetCurrentEditWindow(TfrmEditWindow* w) override { Current = w; }
    void SetActionEnabled(const AnsiString& name, bool on) override { Actions[name] = on; }
    // The "avail:" prefix keeps availability apart from the enabled state in the same map. Looking
    // up a name that was not reported gives false through operator[], and also inserts it.
    void SetActionAvailable(const AnsiString& name, bool on) override { Actions["avail:" + name] = on; }
    void ShowFormat(const TTextLine*, const TTextPhrase*, int32_t, bool) override { ++Formats; }
    void ShowPageProtected() override {}
    void ShowPageUnprotected() override {}
    bool RectangleSelect() const override { return RectSelect; }
    // Slots count from 1: i = 1 gives Quick[0], i = 4 gives Quick[3], and 0 or 5 gives null.
    TTextPhrase* QuickFont(int32_t i) override { return i >= 1 && i <= 4 ? &Quick[i - 1] : nullptr; }
    AnsiString TemplatePagePath() const override { return Template; }
};

// A frame and one window in it, shown offscreen.
struct TEditFixture {
    std::unique_ptr<TTestFrame> Frame;
    TfrmEditWindow* Window = nullptr;

    explicit TEditFixture(std::unique_ptr<TTextPage> page = nullptr, bool crawl = false)
    {
        // Qt widgets need an application object, so this has to run before the frame is built.
        TestApplication();
        Frame = std::make_unique<TTestFrame>();
        Window = new TfrmEditWindow(Frame.get(), 0, crawl);
        // Confirmations are answered with true, so no dialog waits for a user in the middle of a
        // test.
        Window->Confirm = [](const AnsiString&) { return true; };
        // The save question on close or zap: "No" unless a test answers otherwise.
        Window->AskSave = [](const AnsiString&) { return int32_t(mrNo); };
        if (page)
            Window->OpenPage(std::move(page));
        Frame->show();
        Window->SubWindow()->resize(900, 700);
        Window->SubWindow()->show();
        // Delivers the pending show and resize events, so the test body starts with a window that
        // has its final size.
        QApplication::processEvents();
    }
    ~TEditFixture()
    {
        Frame.reset();
    }
};

// Page bytes as saved (the history's measure of "the same page").
inline std::string PageBytes(TTextPage& page)
{
    auto s = page.SaveToMemoryStream();
    // The length is passed explicitly because saved pages can contain zero bytes.
    return std::string(reinterpret_cast<const char*>(s->Memory()), size_t(s->GetSize()));
}

inline std::unique_ptr<TTextPage> SmallPage(int32_t width = 400, int32_t height = 300)
{
    auto page = PageClass();
    page->Width = width;
    page->Height = height;
    page->PixelsPerInch = 96;
    page->EditLayer = 1;
    page->DefaultPhrase->Font.Set("Liberation Sans", 20);
    page->DefaultPhrase->Color = 0xFFFFFF;
    return page;
}

inline TTextLine* AddText(TTextPage& page, int32_t layer, int32_t x, int32_t y, const char* text,
                          TColor colour = 0xFFFFFF)
{
    TTextLine* line = page.AddLine();
    line->Layer = layer;
    // The rectangle starts with no size: x = 20, y = 20 gives {20, 20, 20, 20}.
    line->Rect = TRect{x, y, x, y};
    TTextPhrase* p = page.AddPhrase(*line);
    p->Font.Set("Liberation Sans", 20);
    p->Color = colour;
    p->Text = text;
    // Text is assigned directly, so the separate length has to be set to match it by hand.
    p->TextLength = int32_t(p->Text.size());
    return line;
}

inline TTextLine* AddBox(TTextPage& page, int32_t layer, TRect r, TColor fill)
{
    TTextLine* line = page.AddLine();
    line->Flags = lfBox | lfFilled;
    line->Layer = layer;
    line->Rect = r;
    line->FillColor = fill;
    return line;
}

inline int CountLines(TTextPage& page)
{
    return page.LineCount();
}

// Answers the next modal window when it opens: the handler gets it (and closes it).
inline void AnswerModal(const std::function<void(QWidget*)>& answer)
{
    // The counter and the closure live on the heap because polling continues after this function
    // has returned.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [answer, tries, poll] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            answer(modal);
            return;
        }
        // Looks up to 500 times, 10 ms apart, so it gives up after about five seconds if no dialog
        // appears.
        if (++*tries < 500)
            QTimer::singleShot(10, *poll);
    };
    // The timer fires only from a running event loop, which may be the one the modal dialog starts
    // itself.
    QTimer::singleShot(0, *poll);
}

// An input box answered with a number (OK) or cancelled.
inline void AnswerNumber(int value, bool ok = true)
{
    AnswerModal([value, ok](QWidget* box) {
        if (auto* spin = box->findChild<QSpinBox*>())
            spin->setValue(value);
        // The label has to match exactly. The loop ends after the click, since the click may close
        // the box.
        for (QPushButton* b : box->findChildren<QPushButton*>())
            if (b->text() == (ok ? "OK" : "Cancel")) {
                b->click();
                return;
            }
    });
}

// A scratch data root and registry for the test's lifetime.
struct TScratchEnvironment {
    std::string Dir, Root;
    TScratchEnvironment()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-editor-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no scratch folder");
        Dir = pattern + "/";
        Root = Dir + "data/";
        std::filesystem::create_directories(Root);
        std::filesystem::create_directories(Dir + "registry");
        setenv("KYM_DATA_ROOT", Root.c_str(), 1);
        setenv("KYM_REGISTRY_DIR", (Dir + "registry").c_str(), 1);
    }
    ~TScratchEnvironment()
    {
        unsetenv("KYM_DATA_ROOT");
        unsetenv("KYM_REGISTRY_DIR");
        // With an error code remove_all reports failure instead of throwing, which matters inside
        // a destructor.
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
};

// The editor frames' tests: a scratch environment and an 800 x 600 display (new pages take
// the display's size), restored afterwards.
struct TFrameTest : ::testing::Test {
    TScratchEnvironment Env;
    // Both kept values are read when the fixture is constructed, before SetUp overwrites the
    // globals.
    TRect KeptArea = DisplayAreaRect;
    bool KeptSet = DisplayAreaSet;
    void SetUp() override
    {
        TestApplication();
        DisplayAreaRect = TRect{0, 0, 800, 600};
        DisplayAreaSet = true;
    }
    void TearDown() override
    {
        DisplayAreaRect = KeptArea;
        DisplayAreaSet = KeptSet;
    }
};

} // namespace kym::edittest
