// The editing rules of the Graphic Scheduler's entry grid, without a window: one entry per box
// in schedule order and an empty insertion box after the last; insert, delete, move, protect,
// clipboard text, undo and redo, validation, and the schedule's load and save. The window and
// the tests drive the same object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/uSched.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"
#include "scheduler/uBoxSchedule.h"

namespace kym {

class TStream;

// Entry flag bits the editor uses.
enum : int32_t {
    sfProtected = 0x80,
    sfAuthorize = 0x800,
    sfMovieTimeFixed = 0x20000,
};

// "There are one or more system protected entries..." and the other texts the editor shows.
extern const char* const kSystemProtectedMessage;
extern const char* const kReadOnlyMessage;
extern const char* const kSystemScheduleMessage;

// The length of a sound file in seconds (at least 1): the RIFF size over the average bytes per
// second of a WAVE file, else the model's media probe. A RIFF without rate or with a short
// header goes to the probe.
int32_t SoundLength(const AnsiString& path);
// The length of a movie file in seconds (at least 1), measured from its container.
int32_t VideoLength(const AnsiString& path);
// The RIFF rule alone on the first bytes of a file: the seconds, or nothing when it does not
// apply.
std::optional<int32_t> RiffSeconds(const uint8_t* data, size_t size);

// The file name of a path (either delimiter).
AnsiString BaseName(const AnsiString& path);

// What writing a schedule does with the files its entries name. A save leaves every file
// where it is (both methods 2, "leave"); a migration moves them and gives their new names.
struct TScheduleMigration {
    int32_t PageMethod = 2;
    int32_t GraphicMethod = 2;
    // The name to store for an entry's file (its stored name given), or empty to keep it.
    std::function<AnsiString(const AnsiString& name)> MigrateFile;
};

class TScheduleEdit {
public:
    // The schedule writer: signature, base folder, the options (none when null), one record
    // per entry of the chain, the referenced files and the end. With a migration, the
    // entries of file kinds take the names it gives (pictures and other files only when its
    // graphics method is not "leave"); the chain itself is not changed.
    static void WriteSchedule(TStream& out, TSched* head, const TStringList* options,
                              const TScheduleMigration& migration);

    explicit TScheduleEdit(TBoxGrid& grid);
    ~TScheduleEdit();
    TScheduleEdit(const TScheduleEdit&) = delete;
    TScheduleEdit& operator=(const TScheduleEdit&) = delete;

    // The window's answers: a warning shown, a Yes/No question, the title refreshed.
    std::function<void(const AnsiString&)> OnMessage;
    std::function<bool(const AnsiString&)> OnAskYesNo;
    std::function<void()> OnStateChange;
    // Thumbnails and media lengths; the window supplies them (null: none).
    std::function<int32_t(const AnsiString& path)> SoundLengthOf;
    std::function<int32_t(const AnsiString& path)> VideoLengthOf;

    TBoxGrid& Grid() { return FGrid; }
    int32_t Count() const { return FGrid.MaxRange(); }
    TSched* Entry(int32_t box) const;
    std::vector<TSched*> Entries() const;

    bool ReadOnly = false;
    bool Modified() const { return FModified; }
    void SetModified(bool on = true);
    AnsiString FileName;           // as stored: relative to the data root where it can be
    TStringList Options;           // the schedule's NAME=VALUE options
    int32_t FileTime = 5;          // display time of new pages

    bool CheckWritable();
    void BeginChange();
    std::vector<std::unique_ptr<TSched>> Snapshot() const;
    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    void Undo();
    void Redo();
    void ClearUndo();

    TSched* InsertEntry(int32_t kind, const AnsiString& name, int32_t parm2, int32_t parm);
    void InsertAtCurrent(TSched* entry);      // takes the entry
    void InsertAt(int32_t index, TSched* entry);
    void UpdateBox(int32_t box);
    // Every entry gone, the grid left with its one empty box.
    void ClearEntries();
    // Takes the entries (owned), replacing the grid's.
    void SetEntries(std::vector<std::unique_ptr<TSched>> entries);

    // Frees the entry of a box and removes the box (the range shrinks by one).
    void RemoveEntry(int32_t box);
    // Every entry replaced by copies of the chain, its package markers rebuilt into package
    // entries; entries of kind 0 (deleted by a tool) are left out. No undo step of its own.
    void ReplaceAllEntries(TSched* head);

    void Delete();
    // The marked entries as clipboard text; nothing (after the message) when a region is marked.
    std::optional<AnsiString> CopyText();
    void Cut(AnsiString* text);
    // Inserts the entries of clipboard text at the current box; false when it held none.
    bool Paste(const AnsiString& text);
    void Protect();
    void SelectAll() { FGrid.MarkAll(); }
    // Moves the dragged boxes, in their order, in front of the target.
    void MoveEntries(std::vector<int32_t> dragged, int32_t target);
    // The empty string when the schedule may be saved, else the reason.
    AnsiString ValidateSchedule() const;

    // The entries marked, or all when none is.
    std::vector<TSched*> MarkedOrAll() const;

    // Load: the grid is replaced only when the file was read whole; a missing file with
    // `interactive` starts an empty schedule under that name. The error text otherwise.
    AnsiString LoadSchedule(const AnsiString& path, bool interactive);
    // Save to the path: validated, written beside it and renamed over it; an existing file
    // becomes "<name>.bks" in the backup folder. The error text, or empty.
    AnsiString SaveSchedule(const AnsiString& path, const AnsiString& backupFolder);
    // The records of the marked (or all) entries with their files, as test play and posting
    // read them back.
    void WriteMarkedToStream(TStream& stream) const;
    // A linked chain of copies of the entries, for the model's writers.
    TSchedChain Chain(const std::vector<TSched*>& entries) const;

private:
    void DeleteBox(int32_t box);
    bool DeleteEntries(bool fallbackToCurrent);
    void Changed();
    TBoxGrid& FGrid;
    bool FModified = false;
    std::vector<std::vector<std::unique_ptr<TSched>>> FUndo, FRedo;
};

} // namespace kym
