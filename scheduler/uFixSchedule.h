// "Fix": walks a schedule for entries whose files are missing, searches the disks for files
// of the same name, and applies the operator's answer (a found file, delete, ignore, stop).
// TfrmFixSchedule runs the walk with counters; TfrmFixEntry searches for one file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <QIcon>
#include <QString>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QTreeWidget;

namespace kym {

class TSched;

// One file found by the search.
struct TFoundFile {
    AnsiString Path;
    int64_t Size = 0;
    int64_t Modified = 0;  // seconds since 1970
};

// The "Size" column: bytes, K, MB or GB, each rounded down.
AnsiString FormatFoundSize(int64_t size);

// Searches for files by name: the start folder with everything below it, then every folder a
// drive letter maps to (skipping the start folder), never "/". Excluded folders (the
// temporary and cache folders) are not entered; links to folders are not followed.
class TFileSearch {
public:
    TFileSearch();
    // Adds a folder the search never enters.
    void Exclude(const AnsiString& folder);
    // Called for each folder entered, and for each match; returning false from OnFound, or
    // setting Stop, ends the search.
    std::function<void(const AnsiString& folder)> OnScanning;
    std::function<bool(const TFoundFile& file)> OnFound;
    bool Stop = false;

    void Run(const AnsiString& startFolder, const AnsiString& fileName);
    // The drive folders searched after the start folder.
    static std::vector<AnsiString> DriveFolders();

private:
    void Search(const AnsiString& folder, const AnsiString& upperName, const AnsiString& skip);
    std::set<AnsiString> FExcluded;
    std::set<AnsiString> FVisited;
};

// The operator's answer for one missing file.
enum class TFixAnswer { Chosen, Cancel, Ignore, Delete };

// Walks entries (and their contents) and applies answers. Ask is called once per distinct
// missing file (upper-cased expanded name) with the target's file name; for Chosen it sets
// the chosen file's path.
class TFixScheduleWalk {
public:
    using TAsk = std::function<TFixAnswer(const AnsiString& missingName, AnsiString& chosen)>;
    explicit TFixScheduleWalk(TAsk ask) : FAsk(std::move(ask)) {}

    // Walks the chain from head; returns 0 when cancelled, else corrected + deleted.
    int Run(TSched* head);
    // Called with the current entry's text ("Password" for password entries) before each.
    std::function<void(const AnsiString& current)> OnProgress;

    int Examined = 0;
    int Invalid = 0;
    int Corrected = 0;
    int Deleted = 0;
    bool Cancelled = false;

private:
    void Examine(TSched* entry);
    TAsk FAsk;
    std::map<AnsiString, AnsiString> FAnswers;
};

// The dialog that searches for one missing file and offers what it finds.
class TfrmFixEntry : public TModalForm {
public:
    explicit TfrmFixEntry(QWidget* owner = nullptr);
    // The missing file (only its file-name part is compared).
    AnsiString Target;
    // The full path of the chosen row after OK.
    AnsiString ChosenFile;
    // Searches from startFolder once shown; mrOk, mrCancel, mrIgnore or mrNo (delete).
    int32_t Execute(const AnsiString& startFolder);

    QTextEdit* Memo;
    QLabel* lblTarget;
    QTreeWidget* lv;
    QLabel* imgPreview;
    QStatusBar* StatusBar;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnIgnore;
    QPushButton* btnDelete;

private:
    void RunSearch();
    void RowClicked();
    QIcon FileIcon(const AnsiString& path);
    std::map<QString, QIcon> FIcons;
    AnsiString FStartFolder;
    TFileSearch FSearch;
};

// Fix Entry's search for a missing file: the Fix Entry dialog over the data root.
TFixAnswer FindMissingFile(QWidget* owner, const AnsiString& missing, AnsiString& chosen);

// The "Fix Schedule" dialog: walks the entries, asking Fix Entry for each missing file.
class TfrmFixSchedule : public TModalForm {
public:
    explicit TfrmFixSchedule(QWidget* owner = nullptr);
    // 0 when cancelled, else corrected + deleted.
    int Execute(TSched* head);
    // The question for each missing file: FindMissingFile unless a test puts another in its
    // place.
    TFixScheduleWalk::TAsk AskHook;

    QLabel* lblCurrent;
    QLabel* lblExamined;
    QLabel* lblInvalid;
    QLabel* lblCorrected;
    QLabel* lblDeleted;
    QPushButton* btnCancel;

private:
    void Walk();
    void ShowCounters();
    TSched* FHead = nullptr;
    std::unique_ptr<TFixScheduleWalk> FWalk;
    bool FCancelRequested = false;
};

} // namespace kym
