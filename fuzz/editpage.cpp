// Page files from elsewhere opened in the page editor: the bytes are saved in a scratch data
// root and loaded into an edit window of a small offscreen editor frame, then painted, typed
// into, undone and saved. Every dialog answers at once. A save that worked must give a file
// that loads again.
// The window is the one EditPage opened first, and every input is loaded into it as EditPage
// loads a page into its new window (LoadPage, which drops the page before, its undo steps and
// its file name, then PageLoaded). A new window for every input made its save dialog, a file
// dialog with its own file-system thread and the style's icons: half of each input's time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>

#include "editor/fEditWindow.h"
#include "editor/uTextEditor.h"
#include "foundation/uDisplayArea.h"
#include "model/uPageFile.h"
#include "platform/ui/forms.h"
#include "fuzz/common/no_fsync.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

namespace {

// The frame's windows answer their questions at once: No to saving, Yes elsewhere.
class TFuzzEditor : public TfrmTextEditor {
public:
    TFuzzEditor() : TfrmTextEditor(nullptr) {}
    TfrmEditWindow* CreateEditWindow() override
    {
        TfrmEditWindow* w = TfrmTextEditor::CreateEditWindow();
        w->ShowMessage = [](const AnsiString&) {};
        w->AskSave = [](const AnsiString&) { return int32_t(mrNo); };
        w->AskQuestion = [](const AnsiString&, int32_t) { return int32_t(mrNo); };
        w->Confirm = [](const AnsiString&) { return true; };
        w->InputText = [](const AnsiString&, const AnsiString&, AnsiString&) { return false; };
        w->ChooseColour = [](TColor&) { return false; };
        return w;
    }
};

TFuzzEditor* Editor = nullptr;
TfrmEditWindow* Window = nullptr;
std::string Root;

void Setup()
{
    if (Window)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Root = kym::fuzz::ScratchFolder() + "/";
    setenv("KYM_DATA_ROOT", Root.c_str(), 1);
    setenv("KYM_REGISTRY_DIR", Root.c_str(), 1);
    // Qt's file dialogs keep their history under the configuration folder: the scratch one.
    setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
    static int argc = 1;
    static char name[] = "fuzz_editpage";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    ReportPageError = nullptr;
    SetDisplayArea(TRect{0, 0, 320, 200});
    Editor = new TFuzzEditor;
    Editor->resize(400, 300);
    Editor->EditPage(Root + "first.mvq", true, false);
    Window = Editor->EditWindows().empty() ? nullptr : Editor->EditWindows().back();
    if (!Window)
        abort();   // EditPage always leaves its window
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
    if (size > 1 << 18)
        return 0;
    const std::string path = Root + "page.mvq";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    TfrmEditWindow* w = Window;
    if (w->LoadPage(path, false, false))
        w->PageLoaded();
    w->RenderPage(true);
    w->SetInsertPoint(TPoint{4, 4});
    for (char c : std::string("Ab c"))
        w->FormKeyPress(c);
    w->RenderPage(false);
    while (w->UndoDepth() > 0)
        w->Undo();
    w->RenderPage(false);
    const std::string saved = Root + "saved.mvq";
    std::remove(saved.c_str());
    w->ChooseSaveName = [saved](AnsiString& name) {
        name = saved;
        return true;
    };
    if (w->SavePage() && !LoadPageFileEx(saved, lpQuiet))
        abort();   // a saved page must load again
    return 0;
}
