/*
 * Adds the program's own behaviour to the base edit window: backups of page files, the record of
 * the last edited file, the sound button's picture and the dialogs for database and weather items.
 * Dialogs are reached through EditDialogHooks, and a command whose hook is unset does nothing.
 * Item edits started from the properties command run between BeginEdit and EndEdit, while
 * EditDatabaseRepeat takes its undo step from a copy of the page made before its dialog ran.
 */
#include "editor/fKymEditWindow.h"

#include "editor/fDatabase.h"
#include "editor/PicDlgs.h"

#include <sys/stat.h>

#include "display/fWarnings.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorImages.h"
#include "editor/uKymTextEditor.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/uBaseWindows.h"
#include "platform/ui/qtstrings.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

constexpr const char* kBackupFolder = ".\\Backup\\";

} // namespace

TKymEditWindow::TKymEditWindow(QWidget* frame, int32_t context, bool crawl)
    : TfrmEditWindow(frame, context, crawl), FCrawlEditor(crawl)
{
    setWindowTitle("Text Editor");
    // Kept as a replaceable function so the question can be answered without the warning box. The
    // default captures this window, so it must not be called after the window is gone.
    AskWarning = [this](const AnsiString& caption, const AnsiString& text) {
        return Warnings().ShowYesNo(this, caption, 0, text);
    };
    // The extension keeps crawl backups apart from page backups; SetCrawlMode switches it again
    // when a window becomes a crawl later.
    SetBackupExt(crawl ? ".bkc" : ".bkp");
    // Pages are saved into the configured pages folder unless the operator goes elsewhere.
    SetSaveDialogFolder(Config ? Config->DirectoryPages : AnsiString(".\\Pages\\"));
}

// Keeps just the file name of path and swaps its extension: a page News.txt gives News.bkp in the
// backup folder, or News.bkc for a crawl.
AnsiString TKymEditWindow::BackupPath(const AnsiString& path) const
{
    AnsiString folder = ExpandDataPath(kBackupFolder);
    // The slash is added only to a folder that has a name; added to an empty one it would make the
    // path start at the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + ChangeFileExt(ExtractFileName(path), BackupExt());
}

void TKymEditWindow::BackupFile(const AnsiString& path)
{
    // A page saved for the first time has no earlier file to keep.
    if (!FileExists(path))
        return;
    // The result of mkdir is ignored because it also fails when the folder already exists. It
    // makes one level, so the parent folder must be there.
    const AnsiString backup = BackupPath(path);
    ::mkdir(ExtractFilePath(backup).c_str(), 0755);
    KeepBackup(path, backup);
}

void TKymEditWindow::RecordLastFile()
{
    // An unnamed page, or a window that was given no value name through SetLastFileValue, leaves
    // the earlier record as it was.
    if (!FileName().empty() && !FLastFileValue.empty())
        WriteRegString(FLastFileValue, CompactDataPath(FileName()));
}

void TKymEditWindow::AfterSave()
{
    RecordLastFile();
}

void TKymEditWindow::PageLoaded()
{
    // The base step comes first, since the record and the button picture are read from the
    // window's state after loading.
    TfrmEditWindow::PageLoaded();
    RecordLastFile();
    UpdateSoundButton();
}

void TKymEditWindow::AttachSound()
{
    TfrmEditWindow::AttachSound();
    UpdateSoundButton();
}

void TKymEditWindow::UpdateActions()
{
    TfrmEditWindow::UpdateActions();
    UpdateSoundButton();
    if (auto* frame = dynamic_cast<TfrmTextEditor*>(Owner()))
        frame->SetActionAvailable("actForecast", !CrawlMode());
}

void TKymEditWindow::UpdateSoundButton()
{
    auto* frame = dynamic_cast<TfrmTextEditor*>(Owner());
    if (!frame || !Page())
        return;
    if (TCommandItem* item = frame->CommandItem("btnSound")) {
        const int image = Page()->Sound.empty() ? 0 : 1;
        // The command state is brought up to date on every window change: a button that
        // already shows this picture keeps it.
        const QVariant shown = item->property("SoundImage");
        // The property is invalid until the first call, so that call sets the picture. An image
        // index other than -1 or an empty glyph means the picture was changed elsewhere, and it is
        // set again.
        if (shown.isValid() && shown.toInt() == image && item->ImageIndex() == -1 && !item->Glyph().Empty())
            return;
        item->setProperty("SoundImage", image);
        item->SetImageIndex(-1);
        const TBitmap glyph = EditorGlyph(image ? eiSoundAttached : eiSound);
        item->SetGlyph(&glyph);
        item->setToolTip(image ? "Attach Sound (a sound is attached)" : "Attach Sound");
    }
}

AnsiString TKymEditWindow::GetSoundFilter() const
{
    return "Sound Files|*.wav;*.mid;*.mdi;*.mp3|Wave Files|*.wav|MIDI Files|*.mid;*.mdi|MPEG Audio "
           "Files|*.mp3|All Files|*.*";
}

bool TKymEditWindow::Warn(const AnsiString& caption, const AnsiString& text)
{
    return AskWarning(caption, text);
}

bool TKymEditWindow::ConfirmVideoWindow()
{
    // A configured interface answers true without a question; without a configuration the operator
    // is asked.
    if (Config && !Config->OverlayInterface.empty())
        return true;
    return Warn("Video-In-A-Window Not Setup",
                "Until you have selected a video-in-a-window interface in system configuration, this box will not "
                "appear correctly when you display the page.\r\n\r\nDo you want to insert the box anyways?");
}

bool TKymEditWindow::ConfirmWeather()
{
    if (Config && !Config->WeatherInterface.empty())
        return true;
    return Warn("Weather Not Setup",
                "Until you have selected and configured a weather interface in system configuration, these values "
                "will all display as \"N/A\".\r\n\r\nDo you want to insert the field anyways?");
}

void TKymEditWindow::SetCrawlMode()
{
    TfrmEditWindow::SetCrawlMode();
    // FCrawlEditor is left alone: it tells how the window was made, not its present mode.
    SetBackupExt(".bkc");
}

bool TKymEditWindow::HasProperties(TTextLine* line) const
{
    if (line && line->IsSpecial(skDatabaseRepeat))
        return true;
    return TfrmEditWindow::HasProperties(line);
}

void TKymEditWindow::EditItemProperties(TTextLine* line)
{
    if (!line)
        return;
    TEditDialogHooks& hooks = EditDialogHooks();
    if (line->IsSpecial(skDatabaseRepeat)) {
        // CheckWritable comes before the dialog here, while the forecast dialog below may open on
        // a read-only page and has its result dropped.
        if (!hooks.DatabaseRepeat || !CheckWritable())
            return;
        Editor().HidePanelsForView();
        BeginEdit();
        BeginItemChange(line);
        // The dialog may point its argument at another item, so it gets a copy and line stays the
        // one passed to EndItemChange.
        TTextLine* item = line;
        hooks.DatabaseRepeat(this, *Page(), item);
        EndItemChange(line);
        EndEdit();
        Editor().RestorePanelsAfterView();
        InvalidateArea(nullptr);
        return;
    }
    if (line->IsSpecial(skWeather) && line->Text == "<FORECAST>") {
        if (!hooks.WeatherForecast)
            return;
        AnsiString text = GetKeyValue(line->Options, "FORECAST");
        Editor().HidePanelsForView();
        const int32_t result = hooks.WeatherForecast(this, line->Param1, text);
        Editor().RestorePanelsAfterView();
        // -1 is the cancelled dialog; other results are stored as the item's Param1.
        if (result == -1 || ReadOnly())
            return;
        // The edit begins after the dialog has been accepted, so cancelling leaves the page
        // untouched.
        BeginEdit();
        BeginItemChange(line);
        line->Param1 = result;
        line->Options = SetKeyValue(line->Options, "FORECAST", "(" + text + ")");
        EndItemChange(line);
        EndEdit();
        return;
    }
    TfrmEditWindow::EditItemProperties(line);
}

void TKymEditWindow::Properties1Click()
{
    auto* frame = dynamic_cast<TKymTextEditor*>(Owner());
    const TTextLine* item = CurrentItem();
    const TTextPhrase* phrase = Caret().Phrase;
    // A condition can be an item of its own or a special phrase at the caret inside a line.
    const bool condition =
        (item && item->IsSpecial(skWeather) && item->Text == "<CONDITION>") ||
        (phrase && (phrase->Flags & pfSpecial) && phrase->SpecialKind() == skWeather && phrase->Text == "<CONDITION>");
    if (frame && condition) {
        frame->actConditionExecute();
        return;
    }
    TfrmEditWindow::Properties1Click();
}

void TKymEditWindow::DefineDatabases()
{
    auto& hook = EditDialogHooks().DefineDatabases;
    if (!hook)
        return;
    BeginEdit();
    hook(*this);
    EndEdit();
}

void TKymEditWindow::InsertDatabaseField(const AnsiString& database, const AnsiString& field)
{
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    kym::InsertDatabaseField(*this, database, field);
}

void TKymEditWindow::EditDatabaseRepeat()
{
    auto& hook = EditDialogHooks().DatabaseRepeat;
    if (!hook || !CheckWritable())
        return;
    // The dialog changes the block only on OK; the step is taken then, from the page as it was.
    std::unique_ptr<TTextPage> before = PageBeforeCommand();
    // The dialog may replace worked or clear it; current remembers the item from before, so the
    // two can be compared.
    TTextLine* current = CurrentItem();
    TTextLine* worked = current;
    if (!hook(this, *Page(), worked) || !before)
        return;
    TakeUndoStepFrom(std::move(before));
    if (current && current != worked)
        InvalidateArea(&current->Rect);
    // The block already has its new values here, so the pair encloses no change and just passes
    // the block through the item-change handling.
    if (worked) {
        BeginItemChange(worked);
        EndItemChange(worked);
    }
    EndEdit();
    InvalidateArea(nullptr);
}

} // namespace kym
