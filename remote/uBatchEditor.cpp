/*
 * Holds a batch of remote jobs in a grid, one heap-allocated TBatchData per filled row, and moves
 * it between screen, file, clipboard text and printer. Edited cells reach a job through
 * SetBatchCell, except that choices made in a dialog are stored directly by lecMenu. Loading
 * parses into a local vector before the grid is touched, and saving writes a complete new file
 * before the old one is replaced. Copy, paste and undo share one text form, written by
 * BatchRowsToText and read by BatchJobsFromText. Leaving or loading passes through SaveQuery while
 * FModified is set.
 */
#include "remote/uBatchEditor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "display/uMenuCommands.h"
#include "display/uProductInfo.h"
#include "editor/PicDlgs.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/ui/uBaseWindows.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uMVQ.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/ui/printing.h"
#include "platform/ui/qtstrings.h"
#include "remote/fBatchSchedule.h"
#include "remote/fPhonebook.h"
#include "remote/uLineEditor.h"
#include "remote/uTAPI.h"

namespace kym {

namespace {

// Tests a numeric range with three holes, so it depends on the order of the bc constants: a
// constant placed between bcSend and bcInsertPage gets a source cell unless it is excluded here.
bool SourceValid(uint32_t command)
{
    return command >= bcSend && command <= bcInsertPage && command != bcGetTime && command != bcUpdateTime
           && command != bcReboot;
}

// Accepts bcOldSendDeps although kNamedCommands lacks it, so a job that already carries that
// command still offers its destination but the command cannot be picked anew.
bool DestValid(uint32_t command)
{
    return command == bcSend || command == bcReceive || command == bcDirectory || command == bcOldSendDeps
           || command == bcInsertPage;
}

bool RecursiveValid(uint32_t command)
{
    return command == bcSend || command == bcReceive || command == bcErase;
}

// The eight commands the operator can choose, in menu order.
const uint32_t kNamedCommands[] = {bcSend, bcGetTime, bcUpdateTime, bcReboot, bcReceive, bcErase, bcDirectory,
                                   bcInsertPage};

// An unset path stays empty instead of going through ExpandDataPath, so a blank cell reads as
// blank.
AnsiString Expanded(const AnsiString& stored)
{
    return stored.empty() ? AnsiString() : ExpandDataPath(stored);
}

// The highest ItemN the text names (a bound on the items it can hold).
int HighestItemNamed(const AnsiString& text)
{
    // Stays 0 when no item is named, which makes BatchJobsFromText return no jobs.
    int highest = 0;
    // The test at + 4 < size keeps text[at + 4] readable and, being an addition, cannot wrap on
    // texts shorter than five characters. A match inside a value can only raise the bound, which
    // does no harm because it is only an upper limit.
    for (size_t at = 0; at + 4 < text.size(); ++at) {
        if (!SameText(text.substr(at, 4), "item") || !std::isdigit(uint8_t(text[at + 4])))
            continue;
        // Digits are gathered until n passes kMaxPastedJobs, so a long run of digits cannot
        // overflow. "Item12" gives 12; "Item99999999" stops at 99999 and is then cut to 65536.
        size_t end = at + 4;
        int64_t n = 0;
        while (end < text.size() && std::isdigit(uint8_t(text[end])) && n <= kMaxPastedJobs)
            n = n * 10 + (text[end++] - '0');
        highest = int(std::max<int64_t>(highest, std::min<int64_t>(n, kMaxPastedJobs)));
    }
    return highest;
}

} // namespace

// A row without a job offers only its command cell and perhaps its phone cell, because the other
// columns depend on the command.
bool BatchCellValid(int row, int col, const TBatchData* rec, const TBatchData* first)
{
    switch (col) {
    case bcolCommand: return true;
    case bcolPhone:
        // Row 0 can always take a number. With row 0's phone empty, row 3 opens its phone cell
        // only if its own job already has one; once row 0 has a number, every row's phone cell
        // opens.
        return row == 0 || (first != nullptr && !first->Phone.empty()) || (rec != nullptr && !rec->Phone.empty());
    case bcolSource: return rec != nullptr && SourceValid(rec->Command);
    case bcolDest: return rec != nullptr && DestValid(rec->Command);
    case bcolRecursive: return rec != nullptr && RecursiveValid(rec->Command);
    default: return false;
    }
}

AnsiString BatchCellText(const TBatchData& rec, int col)
{
    switch (col) {
    case bcolPhone: return rec.GetSiteName();
    case bcolCommand: return BatchCommandName(rec.Command);
    case bcolSource: return Expanded(rec.Source);
    case bcolDest: return Expanded(rec.Dest);
    case bcolRecursive:
        // Blank rather than "NO" for commands without this option, in step with BatchCellValid,
        // which closes the same cell.
        if (!RecursiveValid(rec.Command))
            return AnsiString();
        return (rec.Flags & 1) ? "YES" : "NO";
    default: return AnsiString();
    }
}

// Returns false only for an unknown column or a name that matches no entry of kNamedCommands.
// Storing a value equal to the old one still returns true, so the batch then counts as modified.
bool SetBatchCell(TBatchData& rec, int col, const AnsiString& value)
{
    switch (col) {
    case bcolPhone: rec.Phone = value; return true;
    case bcolCommand: {
        AnsiString name = value;
        // Only the first '&' is dropped before the names are compared, so "&X" matches a command
        // named "X". The comparison ignores case.
        const size_t amp = name.find('&');
        if (amp != AnsiString::npos)
            name.erase(amp, 1);
        for (uint32_t command : kNamedCommands)
            if (SameText(name, BatchCommandName(command))) {
                rec.Command = command;
                // Paths the new command cannot use are emptied, so no hidden value stays behind in
                // the job. Changing to bcErase empties Dest; changing to bcReboot empties both.
                // Flags is left as it was.
                if (!SourceValid(command))
                    rec.Source.clear();
                if (!DestValid(command))
                    rec.Dest.clear();
                return true;
            }
        return false;
    }
    case bcolSource: {
        // Paths are kept in the compact form of CompactDataPath; BatchCellText expands them again
        // for display.
        AnsiString source = value.empty() ? AnsiString() : CompactDataPath(value);
        // For these commands a bare name gets an explicit relative prefix: if "news.pg" comes back
        // from CompactDataPath without a backslash, it is stored as ".\news.pg". Other commands
        // keep the name as it was entered.
        const bool local = rec.Command <= bcDirectory || rec.Command == bcOldSendDeps || rec.Command == bcOldEraseDeps;
        if (!source.empty() && source.find('\\') == AnsiString::npos && rec.Command >= bcSend && local)
            source = ".\\" + source;
        rec.Source = source;
        // Setting the source also overwrites the destination when the command has one, so a caller
        // that wants them to differ must set the destination afterwards. lecMenu follows the same
        // rule.
        if (DestValid(rec.Command))
            rec.Dest = source;
        return true;
    }
    case bcolDest: rec.Dest = value.empty() ? AnsiString() : CompactDataPath(value); return true;
    case bcolRecursive: {
        // Only the first letter after trimming counts, in either case: " yes" and "Y" set the bit,
        // while "no", "1" and an empty text clear it.
        const AnsiString v = UpperCase(Trim(value));
        if (!v.empty() && v[0] == 'Y')
            rec.Flags |= 1;
        else
            rec.Flags &= ~1u;
        return true;
    }
    default: return false;
    }
}

// A null row is counted in Items and uses up its number but writes no entry. A job, an empty row
// and a job give "Batch=(Items=3 Item1=(..) Item3=(..))".
AnsiString BatchRowsToText(const std::vector<const TBatchData*>& rows)
{
    AnsiString text = "Batch=(Items=" + std::to_string(rows.size());
    for (size_t k = 0; k < rows.size(); ++k)
        if (rows[k] != nullptr)
            text += " Item" + std::to_string(k + 1) + "=(" + rows[k]->GetText() + ")";
    return text + ")";
}

// Reads what BatchRowsToText wrote. Text without a Batch key or without numbered items gives an
// empty result rather than an error, so foreign clipboard text pastes nothing.
std::vector<TBatchData> BatchJobsFromText(const AnsiString& text)
{
    // The smallest of three limits decides how many items are read. With Items=1000000 but nothing
    // above Item3 in the text, only 3 are asked for; a missing or negative Items yields none.
    const AnsiString batch = GetKeyValue(text, "Batch");
    // The count comes with the text: it may promise more items than are there.
    const int count = std::min({GetKeyInt(batch, "Items", 0), HighestItemNamed(batch), kMaxPastedJobs});
    std::vector<TBatchData> jobs;
    if (count <= 0)
        return jobs;
    for (const AnsiString& item : ReadNumberedKeyValues(batch, "Item", count)) {
        // Missing numbers are skipped, so gaps close up: Item1 and Item3 come back as two
        // neighbouring jobs, and empty rows do not survive a copy or an undo.
        if (item.empty())
            continue;
        TBatchData job;
        job.SetText(item);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Paths are printed as stored, not expanded as in the grid. Rows without a job or a command are
// left out.
std::vector<AnsiString> BatchPrintLines(const AnsiString& fileName, const std::vector<const TBatchData*>& rows)
{
    std::vector<AnsiString> lines{fileName.empty() ? AnsiString("Batch File") : "Batch File - " + fileName, ""};
    for (const TBatchData* job : rows) {
        if (job == nullptr || job->Command == 0)
            continue;
        const AnsiString command = BatchCommandName(job->Command) + ((job->Flags & 1) ? "/r" : "");
        // The widths add up to 109 characters with the spaces between them, and PrintBatch turns
        // the page to landscape. They are minimum widths: a longer path is printed whole and
        // pushes the rest of its line to the right.
        lines.push_back(Format("%-39s %-19s %-24s %-24s", job->GetSiteName().c_str(), command.c_str(),
                               job->Source.c_str(), job->Dest.c_str()));
    }
    return lines;
}

void SaveBatchFileSafely(const AnsiString& path, const std::vector<const TBatchData*>& rows,
                         const AnsiString& backupFolder)
{
    namespace fs = std::filesystem;
    // Rows without a job or with command 0 are not written, so the file can hold fewer rows than
    // the grid shows.
    std::vector<TBatchData> jobs;
    for (const TBatchData* job : rows)
        if (job != nullptr && job->Command != 0)
            jobs.push_back(*job);
    // The temporary file sits beside the target, so the final rename stays within one folder and
    // need not copy between drives.
    const AnsiString temporary = path + ".new";
    if (!WriteFileAtomic(temporary, SaveBatchRecords(jobs)))
        throw EInOutError("The batch file " + path + " could not be written; the old file is kept.");
    std::error_code error;
    if (fs::exists(fs::path(path), error)) {
        // The previous version goes to the backup only now that the new one is complete.
        AnsiString old;
        // The folder and the name are joined directly, so backupFolder must end with a separator.
        // "C:\b\" and "monday.xbt" give "C:\b\monday.xbt.bak". One backup is kept per file name,
        // and each save replaces it.
        const AnsiString backup = backupFolder + fs::path(path).filename().string() + ".bak";
        ForceDirectories(backupFolder);
        // The result of this removal is not examined, as there is often no earlier backup to
        // remove. The backup write just below decides whether the save goes on.
        fs::remove(fs::path(backup), error);
        // Without a backup the old file must not be replaced, so the temporary file is discarded
        // and the error raised while path is still untouched.
        if (!ReadFileToString(path, old) || !WriteFileAtomic(backup, old)) {
            fs::remove(fs::path(temporary), error);
            throw EInOutError("The batch file " + path + " could not be kept as " + backup + "; it was not replaced.");
        }
    }
    // std::filesystem::rename replaces an existing target, so the old file needs no deletion
    // first. If the rename fails, the temporary file is removed and the old one remains in place.
    fs::rename(fs::path(temporary), fs::path(path), error);
    if (error) {
        fs::remove(fs::path(temporary), error);
        throw EInOutError("The batch file " + path + " could not be replaced; the old file is kept.");
    }
}

// Walks the cells row by row. With lastRow 2, forwards goes from (0,4) to (1,0) and from (2,4) to
// (0,0); backwards goes from (0,0) to (2,4). Cells that are not valid are visited too, and
// FindNext passes over them.
void StepBatchCell(int& row, int& col, int lastRow, bool backwards)
{
    if (!backwards) {
        if (++col >= kBatchColumns) {
            col = 0;
            if (++row > lastRow)
                row = 0;
        }
    } else if (--col < 0) {
        col = kBatchColumns - 1;
        if (--row < 0)
            row = lastRow;
    }
}

// Builds the grid, menu and find panel, then assigns the replaceable dialog functions, and only
// then may load a batch, because loading needs both the grid and Tell.
TfrmBatchEditor::TfrmBatchEditor(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmBatchEditor");
    // The whole window, title bar and frame included, covers the display area.
    const TRect area = DisplayAreaRect;
    // An empty or inverted display area cannot be fitted, so the window then takes a fixed size.
    if (area.Right > area.Left && area.Bottom > area.Top)
        FitWindowFrameTo(this, area);
    else
        resize(900, 600);
    auto* layout = new QVBoxLayout(this);
    lec = Named(new TLineEditorControl(this), "lec");
    std::vector<AnsiString> commands;
    for (uint32_t command : {bcSend, bcReceive, bcErase, bcDirectory, bcGetTime, bcUpdateTime, bcReboot, bcInsertPage})
        commands.push_back(BatchCommandName(command));
    using M = TLineEditorColumnMode;
    // The order of these columns must match the bcol constants, because the handlers below receive
    // plain column numbers.
    lec->SetColumns({{M::lecmText, lecoOptional, "Phone Number", 150, {}},
                     {M::lecmMenu, 0, "Command", 150, commands},
                     {M::lecmFilename, lecoOptional, "Source", 200, {}},
                     {M::lecmFilename, lecoOptional, "Destination", 200, {}},
                     {M::lecmCheck, lecoOptional, "Recursive", 60, {}}});
    // Column 1 is bcolCommand, the cell that decides whether a row is a job to be saved.
    lec->DefaultColumn = 1;
    lec->RecordColumn = 1;
    lec->IsValidColumn = [this](int row, int col) { return lecIsValidColumn(row, col); };
    lec->GetColumnData = [this](int row, int col) { return lecGetColumnData(row, col); };
    lec->SetColumnData = [this](int row, int col, const AnsiString& value) { lecSetColumnData(row, col, value); };
    lec->CanCreateNew = [this](int row) { return lecCanCreateNew(row); };
    lec->OnMenu = [this](int row, int col) { return lecMenu(row, col); };
    // The grid's rows own their jobs.
    lec->OnDeleteEntry = [this](int row) { delete Job(row); };
    // The menu bar is attached to layout(), so the layout above has to exist before this call.
    BuildMenu();
    layout->addWidget(lec, 1);
    BuildFindPanel();
    layout->addWidget(pnlFindReplace);

    // Without withCancel only Yes and No are offered. DeleteBatchFiles treats every answer other
    // than mrYes as a refusal.
    Ask = [](const AnsiString& question, bool withCancel) {
        TMsgDlgButtons buttons = MsgDlgButton(mbYes) | MsgDlgButton(mbNo);
        if (withCancel)
            buttons |= MsgDlgButton(mbCancel);
        return DisplayMessageDlgCentred(question, mtConfirmation, buttons, 0);
    };
    Tell = [](const AnsiString& message) { DisplayMessageDlgCentred(message, mtError, MsgDlgButton(mbOK), 0); };
    // Shared by the load and save choices; an empty result stands for a cancelled dialog.
    auto dialogFile = [this](const char* caption, const char* filter, const AnsiString& current, bool saving,
                             const char* suffix) {
        QFileDialog dialog(this, caption, AnsiToQString(current), filter);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (suffix != nullptr)
            dialog.setDefaultSuffix(suffix);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? QStringToAnsi(dialog.selectedFiles().first())
                   : AnsiString();
    };
    // dialogFile is captured by value because it is local to the constructor, while ChooseLoad and
    // ChooseSave are called long after the constructor has returned.
    ChooseLoad = [dialogFile](const AnsiString& current) {
        return dialogFile("Load Batch", "Batch Files (*.xbt *.btc)", current, false, nullptr);
    };
    ChooseSave = [dialogFile](const AnsiString& current) {
        return dialogFile("Save Batch", "Batch Files (*.xbt)", current, true, "xbt");
    };
    ChooseFile = [this](const AnsiString& current, bool schedule) { return ChooseWithPreview(current, schedule); };
    ChooseDelete = [this] {
        QFileDialog dialog(this, "Delete Batch", AnsiToQString(ExpandDataPath(".\\")),
                           "Batch Files (*.xbt *.btc);;All Files (*)");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        std::vector<AnsiString> files;
        if (dialog.exec() == QDialog::Accepted)
            for (const QString& file : dialog.selectedFiles())
                files.push_back(QStringToAnsi(file));
        return files;
    };
    ChooseSite = [this] {
        TfrmPhonebook book(this);
        return book.SelectEntry();
    };

    // Page files are pictures of their own in the file choices while the editor is open.
    HookMVQ();
    // Reopens the last batch when the configuration asks for it. A file that has since gone is
    // passed over silently, and remember is false because LastBatch already holds this name.
    if (Config != nullptr && Config->ReloadPages) {
        const AnsiString last = ReadRegString("LastBatch", AnsiString());
        if (!last.empty() && FileExists(ExpandDataPath(last)))
            LoadBatchFile(ExpandDataPath(last), false);
    }
    setWindowTitle(AnsiToQString(Caption()));
}

// The rows are cleared while the form and the grid still exist, because the handler that deletes
// the jobs works through both. UnhookMVQ pairs with the HookMVQ call in the constructor.
TfrmBatchEditor::~TfrmBatchEditor()
{
    lec->ClearRows();
    UnhookMVQ();
}

void TfrmBatchEditor::BuildMenu()
{
    auto* bar = new QMenuBar(this);
    layout()->setMenuBar(bar);
    // Wraps a menu action so that an Exception ends in a message through Tell instead of leaving a
    // Qt slot, which Qt does not support. The action is copied into the returned function because
    // that function outlives BuildMenu.
    auto guarded = [this](auto action) {
        return [this, action] {
            try {
                action();
            } catch (const Exception& e) {
                Tell(e.Message());
            }
        };
    };
    QMenu* file = bar->addMenu("&File");
    connect(file->addAction("&Load Batch"), &QAction::triggered, this, guarded([this] {
                // Unsaved changes are settled before a file is chosen. Cancelling the question, or
                // the save it leads to, stops the load.
                if (!SaveQuery())
                    return;
                const AnsiString path = ChooseLoad(Expanded(FFileName));
                if (!path.empty())
                    LoadBatchFile(path, true);
            }));
    connect(file->addAction("&Save Batch"), &QAction::triggered, this, guarded([this] { SaveBatchFile(); }));
    connect(file->addAction("&Delete Batch"), &QAction::triggered, this, guarded([this] { DeleteBatchFiles(); }));
    connect(file->addAction("&Print Batch"), &QAction::triggered, this,
            guarded([this] { PrintBatch(Printer().Device()); }));
    // Leaves through done, so the question about unsaved changes is asked here as well.
    connect(file->addAction("&Master Menu"), &QAction::triggered, this, [this] { done(mrOk); });
    QMenu* edit = bar->addMenu("&Edit");
    mnuUndo = Named(edit->addAction("&Undo"), "mnuUndo");
    // Stays disabled until SaveUndo has stored a first snapshot; before that, an undo would
    // replace the batch with nothing.
    mnuUndo->setEnabled(false);
    connect(mnuUndo, &QAction::triggered, this, guarded([this] { UndoLast(); }));
    connect(edit->addAction("Cu&t"), &QAction::triggered, this, guarded([this] { CutRows(); }));
    connect(edit->addAction("&Copy"), &QAction::triggered, this, guarded([this] { CopyRows(); }));
    connect(edit->addAction("&Paste"), &QAction::triggered, this, guarded([this] { PasteRows(); }));
    connect(edit->addAction("&Delete"), &QAction::triggered, this, guarded([this] { DeleteSelectedRows(); }));
    connect(edit->addAction("&View"), &QAction::triggered, this, [this] {
        const AnsiString text = ViewNumberText();
        if (!text.empty())
            DisplayMessageDlgCentred(text, mtInformation, MsgDlgButton(mbOK), 0);
    });
    connect(edit->addAction("E&xchange String"), &QAction::triggered, this, [this] {
        pnlFindReplace->show();
        edtFind->setFocus();
    });
    connect(bar->addAction("&About"), &QAction::triggered, this, [this] {
        TfrmProductInfo info(this);
        info.ShowModal();
    });
}

void TfrmBatchEditor::BuildFindPanel()
{
    pnlFindReplace = Named(new QFrame(this), "pnlFindReplace");
    pnlFindReplace->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(pnlFindReplace);
    edtFind = Named(new QLineEdit(pnlFindReplace), "edtFind");
    chkReplace = Named(new QCheckBox("&Replace With", pnlFindReplace), "chkReplace");
    edtReplace = Named(new QLineEdit(pnlFindReplace), "edtReplace");
    chkBackwards = Named(new QCheckBox("Search &Backwards", pnlFindReplace), "chkBackwards");
    chkPrompt = Named(new QCheckBox("&Prompt on Replace", pnlFindReplace), "chkPrompt");
    btnFindNext = Named(new QPushButton("Find &Next", pnlFindReplace), "btnFindNext");
    btnReplaceAll = Named(new QPushButton("Replace &All", pnlFindReplace), "btnReplaceAll");
    btnClose = Named(new QPushButton("&Close", pnlFindReplace), "btnClose");
    // Set by hand to match the unchecked chkReplace, because toggled is signalled only when the
    // state changes.
    chkPrompt->setEnabled(false);
    btnReplaceAll->setEnabled(false);
    auto* findLabel = new QLabel("&Find What", pnlFindReplace);
    findLabel->setBuddy(edtFind);
    grid->addWidget(findLabel, 0, 0);
    grid->addWidget(edtFind, 0, 1);
    grid->addWidget(chkReplace, 1, 0);
    grid->addWidget(edtReplace, 1, 1);
    grid->addWidget(chkBackwards, 0, 2);
    grid->addWidget(chkPrompt, 1, 2);
    grid->addWidget(btnFindNext, 0, 3);
    grid->addWidget(btnReplaceAll, 1, 3);
    grid->addWidget(btnClose, 0, 4);
    connect(chkReplace, &QCheckBox::toggled, this, [this](bool on) {
        chkPrompt->setEnabled(on);
        btnReplaceAll->setEnabled(on);
    });
    // With chkReplace ticked this button also replaces, one match per click; FindNext reads the
    // box itself.
    connect(btnFindNext, &QPushButton::clicked, this, [this] { FindNext(false); });
    connect(btnReplaceAll, &QPushButton::clicked, this, [this] { FindNext(true); });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        pnlFindReplace->hide();
        lec->setFocus();
    });
    pnlFindReplace->hide();
}

// The cast is unchecked, so nothing but a TBatchData may ever be set as a row object. The grid
// keeps ownership; the result is null for a row without a job.
TBatchData* TfrmBatchEditor::Job(int row) const
{
    return static_cast<TBatchData*>(lec->GetRowObject(row));
}

// The new job belongs to the grid from SetRowObject on and is freed by the OnDeleteEntry handler,
// so callers must not delete it.
TBatchData* TfrmBatchEditor::EnsureJob(int row)
{
    if (TBatchData* job = Job(row))
        return job;
    auto* job = new TBatchData;
    lec->SetRowObject(row, job);
    return job;
}

AnsiString TfrmBatchEditor::Caption() const
{
    return "Batch Editor" + (FFileName.empty() ? AnsiString(" - unnamed") : " - [" + FFileName + "]")
           + (FModified ? " (modified)" : "");
}

void TfrmBatchEditor::SetModified(bool modified)
{
    FModified = modified;
    setWindowTitle(AnsiToQString(Caption()));
}

void TfrmBatchEditor::RepaintRow()
{
    lec->update();
}

// Job(0) is passed along because the phone cells of all rows depend on whether row 0 has a number.
bool TfrmBatchEditor::lecIsValidColumn(int row, int col)
{
    return BatchCellValid(row, col, Job(row), Job(0));
}

AnsiString TfrmBatchEditor::lecGetColumnData(int row, int col)
{
    const TBatchData* job = Job(row);
    return job ? BatchCellText(*job, col) : AnsiString();
}

// Creates the job if the row has none. A refused value leaves the modified state alone, but the
// grid is repainted either way so that the cell shows what is really stored.
void TfrmBatchEditor::lecSetColumnData(int row, int col, const AnsiString& value)
{
    if (SetBatchCell(*EnsureJob(row), col, value))
        SetModified(true);
    RepaintRow();
}

AnsiString TfrmBatchEditor::ChooseWithPreview(const AnsiString& current, bool schedule)
{
    // Pages and pictures show in the dialog's preview panel as they are selected.
    TOpenPictureDialog dialog(this);
    dialog.setWindowTitle("Open");
    QStringList filters;
    // The schedule choice shows schedule files only and adds "scd" to a name without a suffix; the
    // general choice sets no default suffix.
    if (schedule) {
        filters << "Schedules (*.scd *.sch)";
        dialog.setDefaultSuffix("scd");
    } else {
        filters << "All Files (*)" << "Pages (*.mvq *.pg)" << "Schedules (*.scd *.sch)"
                << FileDialogNameFilters(TPicture::GraphicFilter());
    }
    dialog.setNameFilters(filters);
    // Opens in the folder of the current file with that file selected.
    if (!current.empty()) {
        const QFileInfo file(AnsiToQString(current));
        dialog.setDirectory(file.absolutePath());
        dialog.selectFile(file.fileName());
    }
    if (!dialog.Execute() || dialog.selectedFiles().isEmpty())
        return AnsiString();
    return QStringToAnsi(dialog.selectedFiles().first());
}

// A row must have a command before another can follow it, which matches the rule that rows without
// a command are not saved.
bool TfrmBatchEditor::lecCanCreateNew(int row)
{
    const TBatchData* job = Job(row);
    return job != nullptr && job->Command != 0;
}

// Handles the columns that are filled from a dialog. A cancelled choice returns false before any
// field, the modified state or the cursor changes.
bool TfrmBatchEditor::lecMenu(int row, int col)
{
    TBatchData* job = EnsureJob(row);
    AnsiString chosen;
    switch (col) {
    case bcolPhone:
        chosen = ChooseSite();
        if (chosen.empty())
            return false;
        job->Phone = chosen;
        break;
    case bcolSource:
        chosen = ChooseFile(Expanded(job->Source), false);
        if (chosen.empty())
            return false;
        job->Source = CompactDataPath(chosen);
        if (DestValid(job->Command))
            job->Dest = job->Source;
        break;
    case bcolDest:
        // For bcInsertPage the destination is a schedule, so the dialog is limited to schedule
        // files.
        chosen = ChooseFile(Expanded(job->Dest), job->Command == bcInsertPage);
        if (chosen.empty())
            return false;
        job->Dest = CompactDataPath(chosen);
        break;
    default: return false;
    }
    SetModified(true);
    RepaintRow();
    lec->MoveToNextCell();
    return true;
}

// Entry k belongs to row k and is null for an empty row. The pointers are borrowed from the grid
// and must not be kept once rows are deleted or replaced.
std::vector<const TBatchData*> TfrmBatchEditor::AllRows() const
{
    std::vector<const TBatchData*> rows;
    for (int row = 0; row <= lec->LastRow(); ++row)
        rows.push_back(Job(row));
    return rows;
}

AnsiString TfrmBatchEditor::RowsToText(int first, int last) const
{
    std::vector<const TBatchData*> rows;
    for (int row = first; row <= last; ++row)
        rows.push_back(Job(row));
    return BatchRowsToText(rows);
}

AnsiString TfrmBatchEditor::AllRowsText() const
{
    return RowsToText(0, lec->LastRow());
}

bool TfrmBatchEditor::LoadBatchFile(const AnsiString& path, bool remember)
{
    AnsiString bytes;
    if (!ReadFileToString(path, bytes)) {
        Tell("The batch file " + path + " could not be read.");
        return false;
    }
    std::vector<TBatchData> jobs;
    // The jobs are parsed into a local vector, so a foreign or damaged file returns before the
    // grid, name or modified state has been touched.
    switch (ReadBatchFile(bytes, jobs)) {
    case TBatchFileState::Foreign: Tell("That is not a valid batch file"); return false;
    case TBatchFileState::Damaged:
        Tell("The batch file " + path + " is damaged and could not be read whole; the batch shown is kept.");
        return false;
    case TBatchFileState::Ok: break;
    }
    lec->BeginUpdate();
    lec->ClearRows();
    // Each job is moved into a heap object of its own, which the grid then owns. Job i of the file
    // lands in row i.
    for (size_t i = 0; i < jobs.size(); ++i)
        lec->SetRowObject(int(i), new TBatchData(std::move(jobs[i])));
    lec->SetRow(0);
    lec->EndUpdate();
    FFileName = CompactDataPath(path);
    SetModified(false);
    if (remember)
        WriteRegString("LastBatch", FFileName);
    return true;
}

// SaveBatchFileSafely raises on failure, so the name, the modified state and LastBatch change only
// once the file is in place. That is also why the result is simply true.
bool TfrmBatchEditor::WriteTo(const AnsiString& path)
{
    SaveBatchFileSafely(path, AllRows(), BackupFolder.empty() ? ExpandDataPath(".\\Backup\\") : BackupFolder);
    FFileName = CompactDataPath(path);
    SetModified(false);
    WriteRegString("LastBatch", FFileName);
    return true;
}

// The save dialog is shown every time, starting from the current name. Failures leave as
// exceptions, caught by the menu wrapper or by SaveQuery.
bool TfrmBatchEditor::SaveBatchFile()
{
    AnsiString path = ChooseSave(Expanded(FFileName));
    if (path.empty())
        return false;
    // Covers a ChooseSave that adds no suffix itself: "monday" becomes "monday.xbt", while a name
    // that has an extension keeps it.
    if (std::filesystem::path(path).extension().empty())
        path += ".xbt";
    return WriteTo(path);
}

// True means the caller may discard the batch: nothing was changed, the save succeeded, or the
// answer was No. Yes followed by a cancelled save dialog gives false.
bool TfrmBatchEditor::SaveQuery()
{
    if (!FModified)
        return true;
    switch (Ask("Do you want to save your changes?", true)) {
    case mrYes:
        // Caught here because done calls this outside the menu wrapper. A failed save then counts
        // as a refusal, and the editor stays open with its changes.
        try {
            return SaveBatchFile();
        } catch (const Exception& e) {
            Tell(e.Message());
            return false;
        }
    case mrNo: return true;
    default: return false;
    }
}

void TfrmBatchEditor::DeleteBatchFiles()
{
    const std::vector<AnsiString> files = ChooseDelete();
    if (files.empty())
        return;
    const AnsiString question = files.size() == 1 ? Format("Do you want to delete the file: %s", files[0].c_str())
                                                  : Format("Do you want to delete %d files?", int(files.size()));
    if (Ask(question, false) != mrYes)
        return;
    for (const AnsiString& file : files) {
        std::error_code error;
        // remove also returns false when the file no longer exists, so such a file is reported
        // like one that could not be deleted.
        if (std::filesystem::remove(std::filesystem::path(file), error) && !error)
            continue;
        const AnsiString message =
            Format("Could not delete the file %s.\r\nIt may be open elsewhere, or read-only.", file.c_str());
        // OK goes on with the next file and Cancel leaves the rest alone; files already deleted
        // stay deleted.
        if (DisplayMessageDlgCentred(message, mtError, MsgDlgButton(mbOK) | MsgDlgButton(mbCancel), 0) == mrCancel)
            return;
    }
}

void TfrmBatchEditor::PrintBatch(QPrinter& printer)
{
    // The printer belongs to the caller, so its orientation is put back both after printing and
    // when printing raises.
    const QPageLayout::Orientation before = printer.pageLayout().orientation();
    printer.setDocName("Batch File");
    printer.setPageOrientation(QPageLayout::Landscape);
    try {
        PrintTextLines(printer, BatchPrintLines(FFileName, AllRows()), "Courier New", 10);
    } catch (...) {
        printer.setPageOrientation(before);
        throw;
    }
    printer.setPageOrientation(before);
}

// Empty unless the cursor is on the phone cell of a job with a number, and the menu action then
// shows nothing. If telephony does not start, the stored number alone is returned.
AnsiString TfrmBatchEditor::ViewNumberText() const
{
    const TBatchData* job = Job(lec->Row());
    if (lec->Column() != bcolPhone || job == nullptr || job->Phone.empty())
        return AnsiString();
    AnsiString text = "Specified number is: " + job->GetSiteName();
    // The telephony layer's view of the number, when it starts: as shown and as dialled from
    // here (call waiting cancelled).
    TTAPISession session;
    if (!session.Init())
        return text;
    std::vector<uint8_t> block(1024);
    auto* out = reinterpret_cast<LINETRANSLATEOUTPUT*>(block.data());
    // TAPI requires the caller to state the buffer size in dwTotalSize before the call.
    out->dwTotalSize = uint32_t(block.size());
    const int32_t result = tapi::lineTranslateAddress(session.AppHandle(), 0, 0x00010004,
                                                      job->GetDialNumber().c_str(), 0, 2, out);
    if (result != 0) {
        // Eight hexadecimal digits and the terminator need 9 characters, so 16 are enough for any
        // 32-bit result.
        char code[16];
        std::snprintf(code, sizeof code, "%8x", uint32_t(result));
        return text + "\r\nTAPI Error #" + code;
    }
    // A string of the result, only within the block.
    auto field = [&](uint32_t size, uint32_t offset) {
        // The sum is formed in 64 bits because it could wrap in 32: offset 0xFFFFFFFF with size 2
        // would come out as 1 and pass the test.
        return uint64_t(offset) + size <= block.size() ? TAPIString(out, size, offset, STRINGFORMAT_ASCII)
                                                        : AnsiString();
    };
    return text + "\r\nDisplayed number is: " + field(out->dwDisplayableStringSize, out->dwDisplayableStringOffset) +
           "\r\nDialable number is: " + field(out->dwDialableStringSize, out->dwDialableStringOffset);
}

void TfrmBatchEditor::CopyRows()
{
    QApplication::clipboard()->setText(AnsiToQString(RowsToText(lec->SelectionFirst(), lec->SelectionLast())));
}

// Must run before the change it belongs to. There is a single snapshot, so each call replaces the
// one before; the operation's name appears in the menu entry.
void TfrmBatchEditor::SaveUndo(const char* operation)
{
    FUndoText = AllRowsText();
    mnuUndo->setEnabled(true);
    mnuUndo->setText(QString("&Undo ") + operation);
}

void TfrmBatchEditor::DeleteSelectedRows()
{
    // Both ends are read before the rows are deleted, since deletion and EndSelect may alter the
    // selection.
    const int first = lec->SelectionFirst(), last = lec->SelectionLast();
    lec->DeleteRows(first, last);
    lec->EndSelect();
    SetModified(true);
}

// The order matters: the snapshot and the clipboard text both need the rows that the last step
// removes.
void TfrmBatchEditor::CutRows()
{
    SaveUndo("Cut");
    CopyRows();
    DeleteSelectedRows();
}

void TfrmBatchEditor::PasteRows()
{
    SaveUndo("Paste");
    PasteText(QStringToAnsi(QApplication::clipboard()->text()));
}

// Also used by UndoLast to rebuild the grid. Text that holds no jobs leaves both the rows and the
// modified state as they were.
void TfrmBatchEditor::PasteText(const AnsiString& text)
{
    std::vector<TBatchData> jobs = BatchJobsFromText(text);
    lec->BeginUpdate();
    for (TBatchData& job : jobs) {
        // Each job is inserted at the current row, and the cursor then steps below it, which keeps
        // the order. From row 2, jobs A and B land in rows 2 and 3 and the cursor ends on row 4;
        // the former row 2 follows them.
        const int row = lec->Row();
        lec->InsertRows(row, 1);
        lec->SetRowObject(row, new TBatchData(std::move(job)));
        lec->SetRow(row + 1);
    }
    lec->EndUpdate();
    if (!jobs.empty())
        SetModified(true);
}

void TfrmBatchEditor::UndoLast()
{
    // Copied first because SaveUndo overwrites FUndoText with the present rows. The two states
    // thereby change places, so a second undo brings back what the first one took away.
    const AnsiString saved = FUndoText;
    SaveUndo("Undo");
    lec->BeginUpdate();
    lec->ClearRows();
    lec->SetRow(0);
    PasteText(saved);
    lec->SetRow(0);
    lec->EndUpdate();
    // Needed although PasteText sets the flag too, because it does not do so when the snapshot
    // held no jobs.
    SetModified(true);
}

// Steps through the cells from the current one and wraps at the ends. Without Replace it stops at
// the first match; with it, it stops after one replacement unless all is set.
void TfrmBatchEditor::FindNext(bool all)
{
    const AnsiString find = QStringToAnsi(edtFind->text());
    if (find.empty()) {
        edtFind->setFocus();
        return;
    }
    const AnsiString replacement = QStringToAnsi(edtReplace->text());
    const bool replace = chkReplace->isChecked();
    const int startRow = lec->Row(), startCol = lec->Column();
    int row = startRow, col = startCol;
    for (;;) {
        StepBatchCell(row, col, lec->LastRow(), chkBackwards->isChecked());
        if (row == startRow && col == startCol)
            return;
        // Closed cells are skipped, so a replacement can only reach cells that the operator could
        // edit as well.
        if (!lecIsValidColumn(row, col))
            continue;
        const AnsiString text = lecGetColumnData(row, col);
        // A command has to match as a whole, ignoring case; other cells match any part of the
        // shown text, with case respected. Paths are therefore searched in their expanded form.
        const size_t at = col == bcolCommand ? (SameText(text, find) ? 0 : AnsiString::npos) : text.find(find);
        if (at == AnsiString::npos)
            continue;
        // The cursor moves to the match before any question, so the operator can see which cell it
        // concerns.
        lec->SetRow(row);
        lec->SetColumn(col);
        if (!replace)
            return;
        if (chkPrompt->isChecked()) {
            const int32_t answer = Ask("Replace \"" + find + "\" with \"" + replacement + "\"", true);
            if (answer == mrCancel)
                return;
            // No passes over this match and searches on, even when a single replacement was asked
            // for.
            if (answer == mrNo)
                continue;
        }
        // Only the first occurrence in a cell changes: "a" to "b" turns "data" into "dbta". A
        // command is replaced whole, and SetBatchCell refuses a replacement that is not a
        // selectable command name.
        const AnsiString changed = col == bcolCommand ? replacement : AnsiString(text).replace(at, find.size(), replacement);
        lecSetColumnData(row, col, changed);
        if (!all)
            return;
    }
}

// Insert opens an empty row at the cursor and is not passed on; other keys keep the dialog's
// normal handling.
void TfrmBatchEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Insert) {
        lec->InsertRows(lec->Row(), 1);
        return;
    }
    TModalForm::keyPressEvent(event);
}

// When SaveQuery returns false the base method is not called, and that is what keeps the dialog
// open.
void TfrmBatchEditor::done(int result)
{
    if (SaveQuery())
        TModalForm::done(result);
}

// Each call of a hook builds a new window on the stack, which is destroyed when ShowModal returns.
// The batch editor therefore starts afresh every time, apart from the remembered LastBatch.
void InstallBatchEditorHooks()
{
    MenuHooks().BatchEditor = [](QWidget* owner) {
        TfrmBatchEditor editor(owner);
        editor.ShowModal();
    };
    MenuHooks().BatchSchedule = [](QWidget* owner) {
        TfrmBatchSchedule schedules(owner);
        schedules.ShowModal();
    };
}

} // namespace kym
