/*
 * Logs what is displayed, either as a line per display or as counts per slot and file that are
 * written out when tracking ends. StartTracking comes first and writes any counts left by an
 * earlier run, TrackDisplay records each display, and EndTracking writes the closing lines and
 * closes the outputs. Text goes through WriteLocked, which picks the main file, a slot's own file
 * or the lines kept for the printer. All of it shares one state behind a mutex, and in summary
 * mode the counts are also saved to a state file from time to time, so a crash loses only the
 * latest ones.
 */
#include "display/uTracking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "display/uDisplay.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "model/uPageFile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/ui/printing.h"

#include <QPrinter>

namespace kym {

namespace {

constexpr int32_t kTrackTitles = 4;
constexpr int32_t kSubFiles = 15;
constexpr int32_t kTitleChunk = -2;

// The mutex is not recursive: functions ending in Locked expect it held, and while it is held none
// of the public functions that take it may be called.
struct TTrackingState {
    std::mutex Lock;
    int MainFd = -1;
    // Slots 1 to 15 index this directly; element 0 stays unused because lines for slot 0 go to the
    // main file.
    std::array<int, kSubFiles + 1> SubFds{}; // index = slot; -1 not open
    std::map<AnsiString, TTrackEntry> Entries; // by key
    bool Started = false;
    uint64_t LastSave = 0;
    bool Dirty = false;
    bool Printing = false;
    std::vector<AnsiString> PrinterLines; // printed as one job when the outputs close

    // Value-initialised elements would be 0, which is a valid descriptor, so they are set to -1
    // before anything tests them.
    TTrackingState() { SubFds.fill(-1); }
};

TTrackingState& State()
{
    static TTrackingState state;
    return state;
}

// Without a configuration the devices and method read as 0, which TrackingOn takes as tracking
// switched off.
int32_t Devices() { return Config ? Config->TrackingDevices : 0; }
int32_t Method() { return Config ? Config->TrackingMethod : 0; }
AnsiString Code() { return Config ? Config->TrackingCode : AnsiString(); }
bool TrackingOn() { return Method() != 0 && Devices() != 0; }

// The tracking code as part of a file name: it never leads out of the log folder.
AnsiString CleanCode(const AnsiString& code)
{
    // For example, "A/B:1" becomes "A_B_1".
    AnsiString part = code;
    for (char& c : part)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    return part;
}

// Gives a fixed-width stamp such as "2024/03/05 07:08:09"; milliseconds are dropped.
AnsiString Stamp(TDateTime t)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    return Format("%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", y, mo, d, h, mi, s);
}

// A writer killed in the middle of a long line can leave it cut short (the kernel stops a
// write between pages on a fatal signal): the cut line is closed off so the next line starts
// on a line of its own.
int OpenAppend(const AnsiString& name)
{
    // Opened for reading too, because the pread below has to look at the last byte.
    const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fd;
    struct stat info {};
    // Starts as a newline so that an empty file, or one that cannot be examined, gets no extra
    // line end.
    char last = '\n';
    if (fstat(fd, &info) == 0 && info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
        static const char kEnd[] = "\r\n";
        ssize_t done;
        do
            done = ::write(fd, kEnd, 2);
        while (done < 0 && errno == EINTR);
    }
    return fd;
}

// The whole line in one write: with O_APPEND, lines of several writers never interleave.
void WriteLine(int fd, const AnsiString& text)
{
    // A closed output is skipped quietly, so callers need not check which files are open.
    if (fd < 0)
        return;
    const AnsiString line = text + "\r\n";
    ssize_t done;
    do
        done = ::write(fd, line.data(), line.size());
    while (done < 0 && errno == EINTR);
    // A short write counts as a failure too: writing the rest separately could let another
    // writer's line in between.
    if (done != ssize_t(line.size()))
        throw EInOutError("Could not write a tracking line");
}

// With the state lock held.
void WriteLocked(TTrackingState& st, const AnsiString& text, int32_t slot)
{
    // While printing is on, every line is kept for the printer, whatever its slot.
    if (st.Printing)
        st.PrinterLines.push_back(text);
    // Slot 0 writes to the main file alone, a negative slot to the main file and every open slot
    // file, and 1 to 15 to that slot's file alone.
    if (slot <= 0)
        WriteLine(st.MainFd, text);
    if (slot < 0) {
        for (int32_t n = 1; n <= kSubFiles; ++n)
            WriteLine(st.SubFds[n], text);
    } else if (slot >= 1 && slot <= kSubFiles && (Devices() & tdDisk)) {
        // A slot's file is opened by its first line, so unused slots leave no file. If the open
        // fails the descriptor stays negative, the writes do nothing, and the slot's next line
        // tries again.
        if (st.SubFds[slot] < 0) {
            st.SubFds[slot] = OpenAppend(SubTrackingFileName(slot));
            WriteLine(st.SubFds[slot], Stamp(LogClockNow()) + " Sub-Tracking started");
        }
        WriteLine(st.SubFds[slot], text);
    }
}

void OpenLocked(TTrackingState& st)
{
    // Set before the disk check, so that printing also works when the disk is not among the
    // devices. Calling this again while the main file is open changes nothing.
    if (Devices() & tdPrinter)
        st.Printing = true;
    if (!(Devices() & tdDisk) || st.MainFd >= 0)
        return;
    const AnsiString name = TrackingFileName();
    st.MainFd = OpenAppend(name);
    if (st.MainFd < 0) {
        LogStatus("Could not open tracking file: " + name);
        st.MainFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
}

// The lines of the printer output as one job on the configured printer.
void PrintLines(std::vector<AnsiString> lines)
{
    if (lines.empty())
        return;
    try {
        Printer().Device().setDocName("Tracking");
        PrintTextLines(Printer().Device(), lines, "Courier New", 10);
    } catch (const std::exception& e) {
        // A printing failure is only logged, so CloseLocked still goes on to close the files.
        LogStatus(AnsiString("Could not print the tracking lines: ") + e.what());
    }
}

void CloseLocked(TTrackingState& st)
{
    if (st.Printing) {
        st.Printing = false;
        PrintLines(std::move(st.PrinterLines));
        // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next
        // job.
        st.PrinterLines.clear();
    }
    if (st.MainFd >= 0)
        ::close(st.MainFd);
    st.MainFd = -1;
    for (int& fd : st.SubFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

AnsiString CountLine(const AnsiString& key, const TTrackEntry& e)
{
    return Format("Count: %10d First: %s Last: %s %s", e.Count, Stamp(e.First).c_str(), Stamp(e.Last).c_str(),
                  key.c_str());
}

void WriteCountsLocked(TTrackingState& st, const std::map<AnsiString, TTrackEntry>& entries)
{
    // Each entry goes to the slot it was counted for, in key order, with its title on a line of
    // its own when titles are on.
    for (const auto& [key, e] : entries) {
        WriteLocked(st, CountLine(key, e), e.Slot);
        if (!e.Title.empty() && (Devices() & kTrackTitles))
            WriteLocked(st, "  ---  " + e.Title, e.Slot);
    }
}

// The counts so far, beside the tracking file: written whole to a new file, then renamed over
// the old one, so a crash leaves either state and never a torn one.
void SaveStateLocked(TTrackingState& st)
{
    const AnsiString name = TrackingStateFileName();
    const AnsiString temp = name + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Three lines per entry: the key, then count, slot, first and last time, then the title,
        // which may be empty. LoadState reads the same layout.
        for (const auto& [key, e] : st.Entries)
            out << key << '\n'
                << e.Count << ' ' << e.Slot << ' ' << double(e.First) << ' ' << double(e.Last) << '\n'
                << e.Title << '\n';
        if (!out.flush())
            return;
    }
    // LastSave moves only on success, so after a failure the next counted display tries again.
    if (std::rename(temp.c_str(), name.c_str()) == 0) {
        st.Dirty = false;
        st.LastSave = GetTickCount64();
    }
}

std::map<AnsiString, TTrackEntry> LoadState(const AnsiString& name)
{
    std::map<AnsiString, TTrackEntry> entries;
    std::ifstream in(name, std::ios::binary);
    std::string key, numbers, title;
    while (std::getline(in, key) && std::getline(in, numbers) && std::getline(in, title)) {
        std::istringstream fields(numbers);
        TTrackEntry e;
        double first = 0, last = 0;
        // Reading stops at the first damaged entry; those before it are kept. A missing file gives
        // an empty map.
        if (!(fields >> e.Count >> e.Slot >> first >> last))
            break;
        e.First = first;
        e.Last = last;
        e.Title = title;
        entries[key] = e;
    }
    return entries;
}

} // namespace

AnsiString TrackingFileName()
{
    return Code().empty() ? GetLogFileName("Tracking", true) : GetLogFileName("Tracking", false);
}

AnsiString SubTrackingFileName(int32_t slot)
{
    const AnsiString code = CleanCode(Code());
    // Unit 12 and slot 3 give "Tracking000012_3.Log"; with the code "A1" the name is
    // "A1-Tracking_3.Log".
    if (code.empty())
        return GetLogFileName(Format("Tracking%6.6d_%d.Log", UnitNumber, slot), false);
    // ".Log" given here: a dot in the code must not pass for the name's extension.
    return GetLogFileName(code + "-Tracking_" + IntToStr(slot) + ".Log", false);
}

namespace {

// The state file's name without the region process's part and extension.
AnsiString StateFileBase()
{
    const AnsiString code = CleanCode(Code());
    return Format("Tracking%6.6d", UnitNumber) + (code.empty() ? AnsiString() : "-" + code);
}

// Signal 0 only tests for existence. Any error but ESRCH, such as a lack of permission, means the
// process may still run; 0 and negative numbers would address process groups.
bool ProcessGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The state files of region processes that ended without writing their counts (killed, or
// their machine went down): each is claimed by a rename, so that of several processes
// starting at once only one writes it, then written as count lines and deleted.
void RecoverRegionCountsLocked(TTrackingState& st)
{
    const AnsiString base = StateFileBase() + "-";
    const AnsiString ext = ".counts";
    for (const TSearchRec& rec : FindFiles(LogFolder, base + "*" + ext)) {
        // What stands between base and extension is the process number:
        // "Tracking000012-345.counts" has 25 characters, less 15 and 7 leaves "345". Other text
        // there is skipped, and nine digits at most keep the number within an int.
        const AnsiString pidText = rec.Name.substr(base.size(), rec.Name.size() - base.size() - ext.size());
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != AnsiString::npos || pidText.size() > 9)
            continue;
        const int pid = std::atoi(pidText.c_str());
        if (pid == int(getpid()) || !ProcessGone(pid))
            continue;
        // The new ending no longer matches the search pattern, so other processes stop finding the
        // file. If the rename fails, the file is left alone.
        const AnsiString claimed = LogFolder + rec.Name + Format(".claimed-%d", int(getpid()));
        if (std::rename((LogFolder + rec.Name).c_str(), claimed.c_str()) != 0)
            continue;
        const std::map<AnsiString, TTrackEntry> left = LoadState(claimed);
        if (!left.empty()) {
            OpenLocked(st);
            WriteCountsLocked(st, left);
            CloseLocked(st);
        }
        std::remove(claimed.c_str());
    }
}

} // namespace

AnsiString TrackingStateFileName()
{
    // A region process adds its own number, so processes sharing the folder keep separate counts
    // and RecoverRegionCountsLocked can tell whose file it is.
    return LogFolder + StateFileBase() + (RegionProcess ? Format("-%d", int(getpid())) : AnsiString()) + ".counts";
}

void OpenTracking()
{
    TTrackingState& st = State();
    std::lock_guard guard(st.Lock);
    OpenLocked(st);
}

void CloseTracking()
{
    TTrackingState& st = State();
    std::lock_guard guard(st.Lock);
    CloseLocked(st);
}

void TrackWrite(const AnsiString& text, int32_t slot)
{
    TTrackingState& st = State();
    std::lock_guard guard(st.Lock);
    WriteLocked(st, text, slot);
}

void TrackWriteDetail(const AnsiString& text, int32_t slot)
{
    if (!(Devices() & kTrackTitles))
        return;
    TTrackingState& st = State();
    std::lock_guard guard(st.Lock);
    // A detail line never starts a slot's file by itself; it is dropped until an ordinary line has
    // opened it.
    if (slot >= 1 && slot <= kSubFiles && st.SubFds[slot] < 0)
        return;
    WriteLocked(st, text, slot);
}

void StartTracking()
{
    TTrackingState& st = State();
    std::lock_guard guard(st.Lock);
    st.Entries.clear();
    st.Dirty = false;
    // Counts the save interval from the start, not from zero, so the first display does not save
    // at once.
    st.LastSave = GetTickCount64();
    if (!TrackingOn())
        return;
    st.Started = true;
    if (Method() == tmEveryDisplay) {
        OpenLocked(st);
        WriteLocked(st, Stamp(LogClockNow()) + " Tracking started", 0);
    } else if (Method() == tmSummary) {
        // Counts a crash left behind are written now.
        const AnsiString name = TrackingStateFileName();
        std::map<AnsiString, TTrackEntry> left = LoadState(name);
        if (!left.empty()) {
            // In summary mode the outputs are open only while counts are being written. The state
            // file is removed afterwards, or the same counts would be written again at the next
            // start.
            OpenLocked(st);
            WriteCountsLocked(st, left);
            CloseLocked(st);
        }
        std::remove(name.c_str());
        RecoverRegionCountsLocked(st);
    }
}

void EndTracking()
{
    TTrackingState& st = State();
    std::lock_guard guard(st.Lock);
    // Makes a second call, or one without a start, do nothing.
    if (!st.Started)
        return;
    st.Started = false;
    if (Method() == tmSummary) {
        OpenLocked(st);
        WriteCountsLocked(st, st.Entries);
        st.Entries.clear();
        std::remove(TrackingStateFileName().c_str());
    }
    // Slot -1 reaches the main file and every slot file opened so far, so this must come before
    // the close.
    WriteLocked(st, Stamp(LogClockNow()) + " Tracking ended", -1);
    WriteLocked(st, "---", -1);
    CloseLocked(st);
}

void TrackDisplay(const AnsiString& fileName, int32_t slot, int32_t regionIndex)
{
    if (!TrackingOn())
        return;
    // The title is read before the lock is taken, so a slow file does not hold up other threads.
    // If reading fails the title stays empty and the display is still tracked.
    AnsiString title;
    if (SameText(ExtractFileExt(fileName), ".mvq")) {
        try {
            title = ReadPageChunkString(fileName, kTitleChunk);
        } catch (const std::exception&) {
        }
    }
    const TDateTime now = LogClockNow();
    TTrackingState& st = State();
    std::lock_guard guard(st.Lock);
    if (Method() == tmEveryDisplay) {
        // Region 3 gives "R3 "; a negative index means no region and gives an empty prefix.
        const AnsiString prefix = regionIndex >= 0 ? "R" + IntToStr(regionIndex) + " " : AnsiString();
        if (Code().empty()) {
            WriteLocked(st, Stamp(now) + " " + prefix + fileName, slot);
            if (!title.empty() && (Devices() & kTrackTitles))
                if (slot < 1 || st.SubFds[std::min(slot, kSubFiles)] >= 0)
                    WriteLocked(st, "  ---  " + title, slot);
        } else {
            // With a code the line is tab-separated: stamp, region, folder, file name. The
            // region's tab stays even when it is empty, so the columns keep their places.
            WriteLocked(st, Stamp(now) + "\t" + prefix + "\t" + ExtractFilePath(fileName) + "\t" +
                                ExtractFileName(fileName),
                        slot);
        }
    } else if (Method() == tmSummary) {
        // The slot is part of the key, so one file shown in two slots is counted twice over, while
        // names differing only in case share an entry.
        const AnsiString key = IntToStr(slot) + "\t" + AnsiLowerCase(CompactDataPath(fileName));
        auto [it, added] = st.Entries.try_emplace(key);
        TTrackEntry& e = it->second;
        // First time, title and slot are set once; later displays change only the count and last
        // time.
        if (added) {
            e.First = now;
            e.Title = title;
            e.Slot = slot;
        }
        ++e.Count;
        e.Last = now;
        st.Dirty = true;
        if (GetTickCount64() - st.LastSave >= kTrackStateSaveMs)
            SaveStateLocked(st);
    }
}

void InstallTracking()
{
    // Connects the display's hooks to the functions above; installing again just assigns the same
    // calls.
    DisplayHooks.StartTracking = [] { StartTracking(); };
    DisplayHooks.EndTracking = [] { EndTracking(); };
    DisplayHooks.TrackDisplay = [](const AnsiString& file, int32_t slot, int32_t region) {
        TrackDisplay(file, slot, region);
    };
}

} // namespace kym
