// The clean-up tool's work, apart from its windows: the walk that finds every file a schedule
// still uses (its sub-schedules, pages and what the pages refer to), the optional removal of
// expired entries and of entries whose files are missing, and the scan of chosen folders that
// moves to an archive folder or deletes the files nobody uses.
//
// It acts only inside the data root: the chosen folders, the move target and the schedules it
// rewrites lie inside it, files directly in the data root are never acted on, no symbolic
// link is followed or acted on (the scan walks open folder descriptors), and the plug-in
// folder, shared objects and executable files are left alone. A walk that meets a schedule or
// page it cannot read stops the run before anything is changed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

// Schedules nest schedules and folders nest folders; deeper levels are not followed.
inline constexpr int kMaxCleanupDepth = 32;
// Larger files are only counted as used, never read.
inline constexpr int64_t kMaxCleanupParseSize = 256 * 1024 * 1024;

// Protect mode acts only on the program's own kinds of files; Unprotect mode on any file but
// the system's (extensions with their dot, lower case).
bool IsProtectExtension(const AnsiString& extension);
bool IsSystemExtension(const AnsiString& extension);

// One of the two steps (move, delete).
struct TCleanupStep {
    bool Enabled = false;   // "Yes"
    bool Protect = true;    // "Protect" / "Unprotect"
    bool Dates = false;
    TDateTime From = 0;     // whole days; 0 = blank
    TDateTime To = 0;       // its whole day counts
};

struct TCleanupOptions {
    AnsiString Schedule;           // stored or native; empty: no files in use
    bool NoSchedules = false;      // never act on ".scd" and ".sch" files
    bool SubSchedules = false;
    bool MoveDelExpired = false;
    bool RemoveExpired = false;
    bool RemoveMissing = false;
    bool LimitDirectory = false;
    AnsiString Directories;        // ";"-separated, stored or native
    AnsiString Target;             // the move target folder
    TCleanupStep Move;
    TCleanupStep Delete;
};

class TCleanup {
public:
    using TLog = std::function<void(const AnsiString& line)>;
    // An action on one file: the descriptor of its folder, its name there and its full path.
    using TAction = std::function<void(int folder, const AnsiString& name, const AnsiString& path)>;

    TCleanup(const TCleanupOptions& options, TLog log);
    ~TCleanup();
    TCleanup(const TCleanup&) = delete;
    TCleanup& operator=(const TCleanup&) = delete;

    // The whole run. confirmNoFiles is asked when no file is in use; false ends the run. False
    // when the run stopped before changing anything.
    bool Run(const std::function<bool()>& confirmNoFiles);

    // The walk from the options' schedule (nothing for an empty one); false when it must stop
    // the run: the schedule is missing, or a schedule or page of the walk cannot be read.
    bool CollectUsedFiles();
    bool CollectUsedFiles(const AnsiString& file, int depth);
    // Writes back the schedules the walk shortened (each through a temporary file).
    void CommitRewrites();
    // Scans the chosen folders (the data root without the option) and runs the action on
    // every file the step selects.
    void ProcessFiles(const TCleanupStep& step, const TAction& action);
    // Makes the move target; false when it lies outside the data root or cannot be made.
    bool PrepareTarget();
    void MoveFile(int folder, const AnsiString& name, const AnsiString& path);
    void DeleteFile(int folder, const AnsiString& name, const AnsiString& path);

    // Upper-case full paths.
    const std::set<AnsiString>& UsedFiles() const { return FUsed; }
    // Every file the walk opened and read.
    const std::vector<AnsiString>& ReadFiles() const { return FRead; }
    int32_t MovedCount() const { return FMoved; }
    int32_t DeletedCount() const { return FDeleted; }

private:
    struct TRewrite {
        AnsiString Path;
        AnsiString Bytes;
    };
    bool CollectSchedule(const AnsiString& full, const AnsiString& bytes, int depth);
    bool CollectPage(const AnsiString& full, const AnsiString& bytes, int depth);
    void ScanFolder(int fd, const AnsiString& relative, int depth, const TCleanupStep& step, const TAction& action);
    bool SkipFolder(const AnsiString& relative) const;
    bool Selected(const AnsiString& name, const struct ::stat& info, const TCleanupStep& step) const;
    AnsiString DistinctTargetName(const AnsiString& name);
    void Log(const AnsiString& line) const;

    TCleanupOptions FOptions;
    TLog FLog;
    AnsiString FRoot;        // the data root, ends in '/'
    AnsiString FTargetFull;  // the move target, ends in '/'
    int FTargetFd = -1;
    std::set<AnsiString> FUsed;
    std::vector<AnsiString> FRead;
    std::vector<TRewrite> FRewrites;
    std::set<AnsiString> FMovedNames;
    int32_t FMoved = 0;
    int32_t FDeleted = 0;
};

// Opens a folder below the data root (relative path, "/"-separated) one component at a time
// without following symbolic links; -1 when any component is a link or missing.
int OpenBelowRoot(int rootFd, const AnsiString& relative);
// The part of a native path below the data root (without a leading '/'); false when the path
// does not lie inside it.
bool PathBelowRoot(const AnsiString& root, const AnsiString& path, AnsiString& relative);

} // namespace kym
