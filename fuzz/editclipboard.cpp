// Clipboard data from other programs pasted into a page edit window: the first byte chooses
// the form (0 the private block as given, 1 plain text, 2 a valid block of a small page with
// the remaining bytes laid over it), the rest is the data. Whatever is pasted is painted and
// undone; a refused paste must leave the page's bytes unchanged and an undone one restore them.
// One edit window serves every input, each on a fresh page (OpenPage drops the page, its undo
// steps and its selection): making a window makes its save dialog, a file dialog with its own
// file-system thread and the style's icons: five sixths of each input's time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "editor/fEditWindow.h"
#include "foundation/uDisplayArea.h"
#include "model/uPageFile.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

namespace {

class TFuzzFrame : public QMainWindow, public IEditFrame {
public:
    TFuzzFrame() { setCentralWidget(new QMdiArea(this)); }
    void SetCurrentEditWindow(TfrmEditWindow*) override {}
    void SetActionEnabled(const AnsiString&, bool) override {}
    void SetActionAvailable(const AnsiString&, bool) override {}
    void ShowFormat(const TTextLine*, const TTextPhrase*, int32_t, bool) override {}
    void ShowPageProtected() override {}
    void ShowPageUnprotected() override {}
};

std::string Bytes(TTextPage& page)
{
    auto s = page.SaveToMemoryStream();
    return std::string(reinterpret_cast<const char*>(s->Memory()), size_t(s->GetSize()));
}

std::unique_ptr<TTextPage> SamplePage()
{
    auto page = PageClass();
    page->Width = 320;
    page->Height = 200;
    page->EditLayer = 1;
    TTextLine* line = page->AddLine();
    line->Layer = 1;
    line->Rect = TRect{10, 10, 10, 10};
    TTextPhrase* p = page->AddPhrase(*line);
    p->Text = "sample";
    TTextLine* box = page->AddLine();
    box->Flags = lfBox | lfFilled | lfBorder;
    box->Layer = 0;
    box->Rect = TRect{50, 50, 120, 90};
    return page;
}

TFuzzFrame* Frame = nullptr;
TfrmEditWindow* Window = nullptr;

void Setup()
{
    if (Window)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's file dialogs keep their history under the configuration folder: the scratch one.
    setenv("XDG_CONFIG_HOME", kym::fuzz::ScratchFolder().c_str(), 1);
    static int argc = 1;
    static char name[] = "fuzz_editclipboard";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    ReportPageError = nullptr;
    SetDisplayArea(TRect{0, 0, 320, 200});
    Frame = new TFuzzFrame;
    Window = new TfrmEditWindow(Frame, 0, false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (Setup(), true);
    (void)ready;
    if (size < 1 || size > 1 << 16)
        return 0;
    const uint8_t mode = data[0] % 3;
    QByteArray payload(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    TfrmEditWindow* window = Window;
    window->OpenPage(SamplePage());
    const std::string original = Bytes(*window->Page());
    window->SetInsertPoint(TPoint{5, 5});
    window->TypeChar('x');   // a caret in text, so single-item pastes go into it
    const std::string before = Bytes(*window->Page());

    bool pasted = false;
    if (mode == 1) {
        pasted = window->PasteText(AnsiString(payload.constData(), size_t(payload.size())));
    } else {
        QByteArray block = payload;
        if (mode == 2) {
            auto items = SamplePage();
            block = TfrmEditWindow::BuildClipboardBlock(*items);
            for (qsizetype i = 0; i < payload.size() && i < block.size(); ++i)
                block[i] = char(block[i] ^ payload[i]);
        }
        pasted = window->PasteBlock(block);
    }
    // Checked before painting: painting lays lines out, which moves their stored edges.
    if (!pasted && Bytes(*window->Page()) != before)
        abort();   // a refused paste changed the page
    window->RenderPage(true);
    if (pasted) {
        while (window->UndoDepth() > 0)
            window->Undo();
        if (Bytes(*window->Page()) != original)
            abort();   // undo did not give the page back
        window->RenderPage(false);
    }
    return 0;
}
