// The edit window's page files: loading, saving with a backup, and the close question.
#include "editor/fEditWindow.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/PicDlgs.h"
#include "editor/uColourFontDialogs.h"
#include "editor/uHistoryList.h"
#include "foundation/dutils_paths.h"
#include "foundation/ui/fPatterns.h"
#include "foundation/ui/fUtils.h"
#include "foundation/ui/uBaseWindows.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uExtGraphic.h"
#include "model/uMVQ.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

// Upper limit LoadPage sets for either side of a page: 8192 still loads, 8193 is refused.
constexpr int32_t kMaxPageSide = 8192;

// Loops because write may take fewer bytes than it was given: if 60 of 100 bytes go out, data
// moves on by 60 and 40 remain. A call interrupted by a signal is repeated. On false, error holds
// the system's text and part of the data may already be in the file. A size of zero succeeds
// without writing, and fd stays open for the caller to close.
bool WriteAll(int fd, const uint8_t* data, size_t size, AnsiString& error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies src to dst through a temporary file beside dst; false when anything failed.
bool CopyWhole(const AnsiString& src, const AnsiString& dst)
{
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const AnsiString tmp = dst + ".tmp";
    // O_TRUNC empties a .tmp left over from an earlier run, so its old tail cannot end up behind a
    // shorter copy.
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    AnsiString error;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file and leaves ok true; a negative count is a real read error
        // and makes the copy fail.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, size_t(n), error)) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // fsync and close stand before "&& ok" so that they run even after a failed copy. Otherwise
    // the short circuit would skip close and leak the descriptor. Both can also report write
    // errors that came late.
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), dst.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

} // namespace

// The result is dropped on purpose of the flow: a page saved for the first time has no old file to
// copy, and WritePageFile goes on either way.
void TfrmEditWindow::BackupFile(const AnsiString& path)
{
    KeepBackup(path, ChangeFileExt(path, FBackupExt));
}

// False when path does not exist or the copy fails. An earlier backup then stays as it was,
// because CopyWhole replaces its target only with a complete copy.
bool TfrmEditWindow::KeepBackup(const AnsiString& path, const AnsiString& backup)
{
    // A copy, not a rename: the page file itself stays until the new version replaces it.
    return FileExists(path) && CopyWhole(path, backup);
}

// The window is emptied before the file is tried, so a failed load leaves an empty page, not the
// previous one. With allowMissing, a file that is missing, unreadable or out of range still gives
// true: the page stays empty and takes path as its name. Without it, the operator sees the reason
// and false comes back.
bool TfrmEditWindow::LoadPage(const AnsiString& path, bool allowMissing, bool readOnly)
{
    EndTracking();
    // Reset: history, page, file name.
    ClearUndo(true);
    TakePage(PageClass());
    FFileName.clear();
    FModified = false;
    FUndoTaken = false;
    bool result = false;
    AnsiString error;
    std::unique_ptr<TTextPage> page;
    if (FileExists(path)) {
        page = LoadPageFileEx(path, lpQuiet);
        if (!page)
            error = "The file could not be read";
        // A crawl is stored without a page size (it runs across whatever it is shown on).
        else if (page->Width > kMaxPageSide || page->Height > kMaxPageSide ||
                 (!FCrawlMode && (page->Width < 1 || page->Height < 1))) {
            error = "The page size " + std::to_string(page->Width) + " x " + std::to_string(page->Height) +
                    " is outside 1.." + std::to_string(kMaxPageSide);
            // Dropping the page sends a wrong size down the same branches below as a file that
            // could not be read.
            page.reset();
        }
    } else {
        error = "The file does not exist";
    }
    if (page) {
        TakePage(std::move(page));
        // A file the process may not write is opened read-only even when the caller did not ask
        // for it.
        FReadOnly = readOnly || ::access(path.c_str(), W_OK) != 0;
        FFileName = ExpandPictureEntry(path);
        result = true;
    } else if (allowMissing) {
        // Writable, so that SavePage proposes this name; it proposes none for a read-only page.
        FReadOnly = false;
        FFileName = path;
        result = true;
    } else {
        const AnsiString message =
            "Error while loading page: " + path + "\nException is: " + error;
        ShowMessage(message);
    }
    // The page-ready step (which asks about missing pictures) is the caller's to run, once.
    UpdateCaption();
    StartPageDisplay();
    return result;
}

// Writes the signature, then the preview if there is one, then the page body. Both streams are
// built before the temporary file exists, so only the writing itself has to be cleaned up. On
// false, error says why. File name and modified flag are left for SavePage to set after a success.
bool TfrmEditWindow::WritePageFile(const AnsiString& path, AnsiString& error)
{
    TidyCurrentItem();
    // Stays null for a page without items; the body then follows the signature directly.
    std::unique_ptr<TMemoryStream> preview;
    if (FPage->FirstLine)
        preview = BuildPreviewChunk(*FPage);
    std::unique_ptr<TMemoryStream> body = FPage->SaveToMemoryStream();
    // The new version goes to a temporary file beside the page; only a complete, synced file
    // replaces it, so a failed write leaves the old file as it was.
    AnsiString tmp = path + ".XXXXXX";
    // mkstemp writes the name it picked over the six X characters, so it needs a writable buffer
    // that ends in a null byte. The real name is copied back into tmp afterwards.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    tmp = name.data();
    const uint8_t signature[4] = {0x30, 0x20, 0x1A, 0x41};
    bool ok = WriteAll(fd, signature, 4, error);
    if (ok && preview)
        ok = WriteAll(fd, preview->Memory(), size_t(preview->GetSize()), error);
    if (ok)
        ok = WriteAll(fd, body->Memory(), size_t(body->GetSize()), error);
    // The data has to reach the disk before the rename; otherwise a power cut could leave the
    // page's name on an incomplete file.
    if (ok && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    // close runs in every case, but its error is kept only when nothing failed before, so the
    // operator reads the first cause.
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    // mkstemp creates the file for its owner alone, hence the wider mode before it takes the
    // page's name. The backup has to come before the rename, while path still holds the old
    // version.
    if (ok) {
        ::chmod(tmp.c_str(), 0644);
        BackupFile(path);
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            error = std::strerror(errno);
            ok = false;
        }
    }
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

// Built on first use and then reused. Title and folder given earlier were only stored, so they are
// applied here. SavePage sets the filter and the default extension again before each use.
TExtSavePictureDialog* TfrmEditWindow::SaveDialog()
{
    if (FSaveDialog)
        return FSaveDialog;
    FSaveDialog = new TExtSavePictureDialog(this);
    FSaveDialog->Title = FSaveDialogTitle;
    FSaveDialog->Filter = "Text Pages|*.mvq";
    FSaveDialog->DefaultExt = "mvq";
    FSaveDialog->Options = ofOverwritePrompt | ofHideReadOnly | ofNoChangeDir | ofPathMustExist;
    // The label above a page's preview is the page's title.
    FSaveDialog->OnGetLabel = [](QObject*, const AnsiString& fileName, AnsiString& label) {
        const AnsiString title = ReadPageChunkString(fileName, pcComment);
        if (!title.empty())
            label = title;
    };
    // Hands the stored folder back to its own setter, which can pass it on now that the dialog
    // exists.
    SetSaveDialogFolder(FSaveDialogFolder);
    return FSaveDialog;
}

void TfrmEditWindow::SetSaveDialogTitle(const AnsiString& title)
{
    FSaveDialogTitle = title;
    if (FSaveDialog)
        FSaveDialog->Title = title;
}

void TfrmEditWindow::SetSaveDialogFolder(const AnsiString& folder)
{
    FSaveDialogFolder = folder;
    // An empty folder is stored but does not move a dialog that already exists.
    if (FSaveDialog && !folder.empty()) {
        SetDialogInitialDir(FSaveDialog, folder);
        // Read back from the dialog, so InitialDir holds the absolute form of the directory the
        // dialog really uses.
        FSaveDialog->InitialDir = QStringToAnsi(FSaveDialog->directory().absolutePath());
    }
}

// Puts the real dialogs behind the function members through which methods such as SavePage,
// ChooseFont and InsertDateTime ask the operator. It must run before them. Several of the
// functions capture this and so must not outlive the window.
void TfrmEditWindow::InstallDialogSeams()
{
    // name carries the proposal in and the choice out; after a cancel it is unchanged.
    ChooseSaveName = [this](AnsiString& name) {
        TExtSavePictureDialog* dialog = SaveDialog();
        dialog->FileName = name;
        if (!dialog->Execute())
            return false;
        name = dialog->FileName;
        return !name.empty();
    };
    ChooseColour = [this](TColor& colour) {
        // The dialog works on a copy, so a cancel leaves the page's custom colours alone.
        AnsiString custom = FPage->CustomColors;
        if (!ExecuteColourDialog(this, colour, custom))
            return false;
        // The custom colours travel with the page; they are part of the change being made.
        if (!FReadOnly)
            FPage->CustomColors = custom;
        return true;
    };
    PickFont = [this](TFont& font, TColor& colour) { return ExecuteFontDialog(this, font, colour); };
    ChoosePattern = [this](int32_t& pattern) { return TfrmPatterns(this).Execute(pattern); };
    // Only Yes counts as consent; any other way of leaving the box gives false.
    Confirm = [](const AnsiString& question) {
        return DisplayMessageDlgCentred(question, mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0) ==
               mrYes;
    };
    // Returns the button itself, not a bool, because ConfirmClose must tell No from Cancel.
    AskSave = [](const AnsiString& question) {
        return DisplayMessageDlgCentred(question, mtConfirmation,
                                        MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel), 27);
    };
    ShowMessage = [](const AnsiString& message) { DisplayShowMessage(message); };
    // FAskType is read when the question is shown, not when this function is installed.
    AskQuestion = [this](const AnsiString& question, int32_t buttons) {
        return DisplayMessageDlgCentred(question, TMsgDlgType(FAskType), TMsgDlgButtons(buttons), 0);
    };
    InputText = [](const AnsiString& caption, const AnsiString& prompt, AnsiString& value) {
        return InputTextQuery(caption, prompt, value);
    };
}

// Asks for a name even when the page already has one. False means the operator cancelled or the
// write failed; file name, modified flag and read-only state are then as before, which lets
// ConfirmClose keep the window open.
bool TfrmEditWindow::SavePage()
{
    AnsiString name;
    // A read-only page gets no proposal, so the operator has to name a file instead of being
    // offered the protected one.
    if (!FReadOnly && !FFileName.empty())
        name = ChangeFileExt(FFileName, "." + GetPageExtension());
    SaveDialog()->Filter = GetPageFilter();
    SaveDialog()->DefaultExt = GetPageExtension();
    {
        // Page files count as pictures while the dialog lists and previews them.
        HookMVQ();
        // The destructor takes the hook away both on the early return after a cancel and at the
        // end of the block, before the file is written.
        struct TUnhook {
            ~TUnhook() { UnhookMVQ(); }
        } unhook;
        if (!ChooseSaveName(name))
            return false;
    }
    name = ExpandPictureEntry(name);
    AnsiString error;
    if (!WritePageFile(name, error)) {
        ShowMessage("The page could not be saved as " + name + ": " + error);
        return false;
    }
    FFileName = name;
    FModified = false;
    // The page now belongs to a file that was just written, so one opened read-only can be edited
    // from here on.
    FReadOnly = false;
    AfterSave();
    UpdateCaption();
    const AnsiString history = Editor().GetHistoryKey();
    if (!history.empty())
        AddToHistory(history, FFileName, 10);
    return true;
}

// True means the window may close. Yes passes on the result of SavePage, so a cancelled file
// dialog or a failed write also keeps it open. No clears the modified flag, so a second call does
// not ask again.
bool TfrmEditWindow::ConfirmClose()
{
    CancelModes();
    if (!FModified)
        return true;
    const AnsiString question = "This file has been modified.\r\nDo you want to save it?";
    const int32_t answer = AskSave(question);
    if (answer == mrYes)
        return SavePage();
    if (answer == mrNo) {
        FModified = false;
        return true;
    }
    return false;
}

void TfrmEditWindow::LoadTemplateKeepingHistory()
{
    if (FNoTemplate)
        return;
    const AnsiString path = Editor().TemplatePagePath();
    if (path.empty() || !FileExists(ExpandDataPath(path)))
        return;
    if (Ask("Do you want to load the template page?", mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo)) !=
        mrYes)
        return;
    // Loading resets the history; the zap must stay undoable.
    auto undo = std::move(FUndoStack);
    auto redo = std::move(FRedoStack);
    // If the template cannot be read, LoadPage reports it and leaves an empty page; the history is
    // put back all the same.
    LoadPage(ExpandDataPath(path), false, false);
    FUndoStack = std::move(undo);
    FRedoStack = std::move(redo);
    // LoadPage cleared this flag; true says that this command's undo step is already on the
    // restored stack.
    FUndoTaken = true;
    SetFrameAction("actUndo", !FUndoStack.empty());
    SetFrameAction("actRedo", !FRedoStack.empty());
}

// Has to run before LoadPage opens a crawl, because a page stored without a size is accepted only
// in this mode. The mode also limits NewBoxItem and CloneHotSpot to a page that has no item yet,
// and FNoTemplate turns LoadTemplateKeepingHistory off.
void TfrmEditWindow::SetCrawlMode()
{
    FNoTemplate = true;
    FAutoWrap = false;
    for (const char* name : {"actPageProtect", "actTemplatePage", "actBackground", "actView", "actScreenSize",
                             "actEffect", "actLayers", "actAnalogClock", "actLiveVideo", "actGrid",
                             "actAdjustViewArea", "actInsertAnimation", "actImportText", "actHotspot",
                             "actCloneHotspot", "actAttachSound", "actTextAnimation", "actBlendedBackground",
                             "actDataRepeat"})
        Editor().SetActionAvailable(name, false);
    FCrawlMode = true;
}

} // namespace kym
