// The batch editor: one batch of remote jobs in a line-editor grid, one job a row, with its
// file loaded, saved (the previous version kept as a backup), printed, copied and pasted as
// text, undone one step and searched. The rules it applies live in the plain functions
// below so that tests reach them without the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"
#include "remote/uBatch.h"

class QAction;
class QCheckBox;
class QFrame;
class QLineEdit;
class QPrinter;
class QPushButton;

namespace kym {

class TLineEditorControl;

// Grid columns of the editor.
enum : int { bcolPhone = 0, bcolCommand = 1, bcolSource = 2, bcolDest = 3, bcolRecursive = 4, kBatchColumns = 5 };

// Whether a cell of a job may take the cursor. `rec` is the row's job (null: none), `first`
// the job of row 0 (null: none).
bool BatchCellValid(int row, int col, const TBatchData* rec, const TBatchData* first);
// The cells as the grid shows them: the site's name, the command's name, the paths expanded
// under the data folder, "YES"/"NO" for the commands that take dependants.
AnsiString BatchCellText(const TBatchData& rec, int col);
// Applies an edited cell to the job (see the grid's columns); false when nothing changed.
bool SetBatchCell(TBatchData& rec, int col, const AnsiString& value);

// The clipboard text of rows (null for an empty row): "Batch=(Items=n Item1=(..) ..)".
AnsiString BatchRowsToText(const std::vector<const TBatchData*>& rows);
// The jobs of a clipboard text, in item order, at most as many as the items it holds and as
// its Items count allows.
std::vector<TBatchData> BatchJobsFromText(const AnsiString& text);
inline constexpr int kMaxPastedJobs = 65536;

// The print-out: the title, an empty line and one line per job with a command.
std::vector<AnsiString> BatchPrintLines(const AnsiString& fileName, const std::vector<const TBatchData*>& rows);

// Writes the batch file of the jobs to the native path through a temporary file; once it is
// complete, an existing file is kept as "<backup folder><name>.bak" and then replaced.
// Raises EInOutError when it could not be written (the old file then stays).
void SaveBatchFileSafely(const AnsiString& path, const std::vector<const TBatchData*>& rows,
                         const AnsiString& backupFolder);

// The next cell of the search from (row, col) over rows 0..lastRow, wrapping at the ends.
void StepBatchCell(int& row, int& col, int lastRow, bool backwards);

class TfrmBatchEditor : public TModalForm {
public:
    explicit TfrmBatchEditor(QWidget* parent = nullptr);
    ~TfrmBatchEditor() override;

    // Loads the native file; false (said) when it is no batch file or could not be read whole,
    // the grid, name and state then stay as they were.
    bool LoadBatchFile(const AnsiString& path, bool remember);
    // Saves under the current name or one chosen; false when cancelled.
    bool SaveBatchFile();
    bool SaveQuery();
    void DeleteBatchFiles();
    void PrintBatch(QPrinter& printer);
    AnsiString ViewNumberText() const;

    AnsiString RowsToText(int first, int last) const;
    void CopyRows();
    void CutRows();
    void DeleteSelectedRows();
    void PasteRows();
    void PasteText(const AnsiString& text);
    void UndoLast();
    // Searches from the current cell; with Replace, replaces the first match or all of them.
    void FindNext(bool all);

    TBatchData* Job(int row) const;
    TBatchData* EnsureJob(int row);
    const AnsiString& FileName() const { return FFileName; }
    bool Modified() const { return FModified; }
    void SetModified(bool modified);
    AnsiString Caption() const;

    // The grid's events.
    bool lecIsValidColumn(int row, int col);
    AnsiString lecGetColumnData(int row, int col);
    void lecSetColumnData(int row, int col, const AnsiString& value);
    bool lecCanCreateNew(int row);
    bool lecMenu(int row, int col);

    // Seams: questions (mrYes, mrNo, mrCancel), messages, file and site choices (empty when
    // cancelled).
    std::function<int32_t(const AnsiString& question, bool withCancel)> Ask;
    std::function<void(const AnsiString& message)> Tell;
    std::function<AnsiString(const AnsiString& current)> ChooseLoad;
    std::function<AnsiString(const AnsiString& current)> ChooseSave;
    std::function<std::vector<AnsiString>()> ChooseDelete;
    // Source and destination: the open dialog with a preview of pages and pictures.
    std::function<AnsiString(const AnsiString& current, bool schedule)> ChooseFile;
    std::function<AnsiString()> ChooseSite;

    TLineEditorControl* lec;
    QAction* mnuUndo;
    QFrame* pnlFindReplace;
    QLineEdit* edtFind;
    QCheckBox* chkReplace;
    QLineEdit* edtReplace;
    QCheckBox* chkBackwards;
    QCheckBox* chkPrompt;
    QPushButton* btnFindNext;
    QPushButton* btnReplaceAll;
    QPushButton* btnClose;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Every way out asks first whether changes are to be saved.
    void done(int result) override;

private:
    AnsiString ChooseWithPreview(const AnsiString& current, bool schedule);
    void BuildMenu();
    void BuildFindPanel();
    void SaveUndo(const char* operation);
    void RepaintRow();
    AnsiString AllRowsText() const;
    std::vector<const TBatchData*> AllRows() const;
    bool WriteTo(const AnsiString& path);

    AnsiString FFileName; // data-folder relative; empty = unnamed
    bool FModified = false;
    AnsiString FUndoText;
};

// Fills the menu's "Batch Editor" and "Batch Schedule".
void InstallBatchEditorHooks();

} // namespace kym
