// The schedule runner: plays a schedule in one display window, one Step at a time. Waiting
// never blocks: an entry that is not due ends the step and is tried again at the next one.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QPointer>

#include "display/uAddressFetch.h"
#include "display/uChangeLock.h"
#include "display/uDisplay.h"
#include "display/uViewExtras.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "model/uHotSpots.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "net/uSimpleSock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

constexpr int32_t kStayOnEntry = int32_t(0x80000000u);
// Pass counter values of the entry loop: 0 ends the step, 3 ends the play.
constexpr int kPassEndStep = 0;
constexpr int kPassEndPlay = 3;

// Holds FInStep for the whole of a Step, whichever way it is left.
class TStepGuard {
public:
    explicit TStepGuard(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TStepGuard() { FFlag = false; }
    TStepGuard(const TStepGuard&) = delete;
    TStepGuard& operator=(const TStepGuard&) = delete;

private:
    bool& FFlag;
};

// What a step lets go of with deleteLater (a web page's browser, whose web host and engine end
// with it; a crawl window) is deleted when the step is over. A deferred deletion waits for the
// event loop that was running when it was asked for to return, and the play loop, which pumps
// messages with processEvents, never returns while the schedule plays: without this, every web
// page left its browser and web host running, and the memory of each with them. Only the
// view's own children are delivered to, and only deletions asked for at this step's depth or
// deeper, whose callers have all returned by now.
class TLetGoGuard {
public:
    explicit TLetGoGuard(QObject& view) : FView(view) {}
    ~TLetGoGuard()
    {
        std::vector<QPointer<QObject>> children;
        for (QObject* child : FView.children())
            children.emplace_back(child);
        for (const QPointer<QObject>& child : children)
            if (child)
                QCoreApplication::sendPostedEvents(child, QEvent::DeferredDelete);
    }
    TLetGoGuard(const TLetGoGuard&) = delete;
    TLetGoGuard& operator=(const TLetGoGuard&) = delete;

private:
    QObject& FView;
};

// A pass over the schedule begins again at its start: an empty pass before it (a page not
// shown, nothing else shown, played or waited for) makes the first entry wait.
void BeginPass(TSchedRunner& runner)
{
    uDisplay::TData& d = *runner.FData;
    TViewExtras& pass = ViewExtras(*runner.FView);
    const bool waited = d.FNextTime != pass.PassStartNextTime;
    if (pass.PassMissed && !pass.PassShowed && !waited) {
        // Without this wait a schedule of missing pages looks for its files a thousand
        // times a second.
        d.FNextTime = std::max(d.FNextTime, GetTickCount64() + pass.EmptyPassWait);
        pass.EmptyPassWait = std::min(pass.EmptyPassWait * 2, kEmptyPassWaitCapMs);
    } else {
        pass.EmptyPassWait = kEmptyPassWaitMs;
    }
    pass.PassMissed = pass.PassShowed = false;
    pass.PassStartNextTime = d.FNextTime;
}

void FreeHistory(TfrmView& view)
{
    THotSpotPath* node = view.FHotSpotHistory;
    while (node) {
        THotSpotPath* below = node->Previous;
        delete node;
        node = below;
    }
    view.FHotSpotHistory = nullptr;
}

} // namespace

int64_t ScheduleFileAge(const AnsiString& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

namespace {

// A file read whole when opened and then served from memory: the schedule parser reads
// field by field, which on the file itself is a system call for every field. It stays a file
// stream so that a read error names the file.
class TWholeFileStream : public TFileStream {
public:
    explicit TWholeFileStream(const AnsiString& path) : TFileStream(path, fmOpenRead | fmShareDenyWrite)
    {
        const int64_t size = TFileStream::Seek(0, soEnd);
        TFileStream::Seek(0, soBeginning);
        FData.resize(size_t(std::max<int64_t>(0, size)));
        int64_t done = 0;
        while (done < int64_t(FData.size())) {
            const int64_t got = TFileStream::Read(FData.data() + done, int64_t(FData.size()) - done);
            if (got <= 0)
                break;
            done += got;
        }
        FData.resize(size_t(done));
    }

    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::clamp<int64_t>(int64_t(FData.size()) - FPosition, 0, std::max<int64_t>(0, count));
        if (n > 0)
            std::memcpy(buffer, FData.data() + FPosition, size_t(n));
        FPosition += n;
        return n;
    }

    int64_t Write(const void*, int64_t) override { throw EWriteError("The schedule file is open for reading"); }

    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : int64_t(FData.size());
        FPosition = std::max<int64_t>(0, base + offset);
        return FPosition;
    }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

} // namespace

TSchedChain ReadScheduleFile(const AnsiString& path)
{
    TWholeFileStream stream(path);
    return ReadSchedule(stream, true, nullptr);
}

TSchedRunner::TSchedRunner(TfrmView* view) : FView(view), FData(view->FData.get())
{
    FView->LogLine("TSchedRunner.Create");
}

TSchedRunner::~TSchedRunner()
{
    FView->LogLine("TSchedRunner.Destroy");
    if (!FIsSubRunner) {
        StopRunnerDisplay();
        CallHook(DisplayHooks.StopViewCrawl, *FView);
    }
    FreeSchedule();
    FreeTempSchedule();
    FSubRunner.reset();
}

namespace {

// Blocks refer to entries of their runner's chain; they go when the chain goes.
void DropPackagesOf(uDisplay::TData& data, const TSchedRunner* runner)
{
    std::erase_if(data.FPackages, [&](const std::unique_ptr<TPackage>& p) { return p->Owner == runner; });
}

} // namespace

void TSchedRunner::ReloadSchedule()
{
    FView->LogLine("ReloadSchedule");
    ClearRegions();
    try {
        TWholeFileStream stream(FSchedulePath);
        FScheduleAge = ScheduleFileAge(FSchedulePath);
        FCurrent = nullptr;
        FLoopStart = FLoopStop = nullptr;
        FSavedPosition = nullptr;
        DropPackagesOf(*FData, this);
        TSched::FreeChain(FHead);
        FHead = nullptr;
        if (SameText(FSchedulePath, FCrawlSchedulePath) && FScheduleAge != FCrawlScheduleAge)
            CallHook(DisplayHooks.StopViewCrawl, *FView);
        FHead = ReadSchedule(stream, true, nullptr).release();
    } catch (const std::exception& e) {
        FView->ShowErrorOnce(e.what());
    }
    bool webPages = false;
    for (const TSched* entry = FHead; entry != nullptr && !webPages; entry = entry->Next)
        webPages = entry->Mode == smWebPage;
    if (webPages)
        CallHook(DisplayHooks.StartWebHosts);
    else if (!FIsSubRunner)
        CallHook(DisplayHooks.EndWebHosts);
    FAgeChecked = false;
    FindTimeLoop();
}

void TSchedRunner::FreeSchedule()
{
    FView->LogLine("FreeSchedule");
    ClearRegions();
    DropPackagesOf(*FData, this);
    TSched::FreeChain(FHead);
    FHead = nullptr;
    FLoopStart = FLoopStop = nullptr;
    if (!FIsSubRunner)
        FView->ResetDisplay();
    FCurrent = nullptr;
}

void TSchedRunner::FreeTempSchedule()
{
    if (!FTempSchedule)
        return;
    FView->LogLine("FreeTempSchedule");
    TSched::FreeChain(FTempSchedule);
    FTempSchedule = nullptr;
    FCurrent = FSavedPosition;
    FSavedPosition = nullptr;
}

void TSchedRunner::StopRunnerDisplay()
{
    FView->StopWipe();
    FData->FWipeOut.reset();
    FData->FWipeIn.reset();
    FView->StopPageComponents();
}

bool TSchedRunner::CrawlAllowsAdvance()
{
    return DisplayHooks.CrawlAllowsAdvance ? DisplayHooks.CrawlAllowsAdvance(*FView) : true;
}

void TSchedRunner::FindTimeLoop()
{
    if (FindTimeLoopHook)
        FindTimeLoopHook(*this);
    else
        FLoopStart = FLoopStop = nullptr;
}

bool TSchedRunner::InTimeLoopWindow() { return InTimeLoopWindowHook ? InTimeLoopWindowHook(*this) : true; }

bool TSchedRunner::Due() const { return GetTickCount64() >= FData->FNextTime; }

bool TSchedRunner::Busy() const { return FView->IsBusy(); }

void TSchedRunner::WaitSeconds(int32_t seconds)
{
    FData->FNextTime = GetTickCount64() + uint64_t(std::max(0, seconds)) * 1000;
}

bool TSchedRunner::AcquireLock() { return AcquirePageChange(FView); }

void TSchedRunner::ReleaseLock() { ReleasePageChange(FView); }

void TSchedRunner::CheckScheduleFile()
{
    if (FSchedulePath.empty())
        return;
    // The file's age is a system call; once a second is soon enough to notice a new schedule.
    const uint32_t now = GetTickCount();
    if (FAgeChecked && now - FLastAgeCheck < kScheduleCheckMs)
        return;
    FAgeChecked = true;
    FLastAgeCheck = now;
    const int64_t age = ScheduleFileAge(FSchedulePath);
    if (age != -1 && age != FScheduleAge)
        ReloadSchedule();
}

// --- Entry actions ---------------------------------------------------------------------------

TEntryResult TSchedRunner::ShowPageEntry(TSched& entry)
{
    uDisplay::TData& d = *FData;
    const AnsiString file = entry.GetFileName();
    if (!Due() || Busy()) {
        // While the page before stands, what this page needs from servers is fetched.
        AddressesReady(*FView, file);
        return TEntryResult::Stay;
    }
    if (!AddressesReady(*FView, file)) {
        // The wait runs from the page's time, or from when its fetch began when that was later
        // (the first page of all, a page after one passed over). A page that can't be held is
        // passed over at once.
        if (!AddressFetches().Unheld(file) &&
            GetTickCount64() < std::max(d.FNextTime, ViewExtras(*FView).FetchSince) + kAddressFetchGraceMs)
            return TEntryResult::Stay;
        // Its server is too slow, or the page too large: it is passed over, as one that can't be
        // shown, and the fetches it still waits for give their places up.
        FView->ShowErrorOnce("Not displaying " + MaskSecrets(file) + ": " + AddressesPassOver(*FView, file));
        ViewExtras(*FView).PassMissed = true;
        return TEntryResult::NextEnd;
    }
    FreeHistory(*FView);
    if (d.FInteractive) {
        // The clicked-through pages have had their time: the program starts again.
        d.FInteractive = false;
        FCurrent = FLoopStart ? FLoopStart : FHead;
        FAdvance = false;
        return TEntryResult::Next;
    }
    if (!AcquireLock())
        return TEntryResult::Stay;
    d.FDisplaying = true;
    try {
        if (entry.OwnerEntry) {
            if (d.FLastWipeOut)
                d.FWipeOut = d.FLastWipeOut->Clone();
            if (d.FLastWipeIn)
                d.FWipeIn = d.FLastWipeIn->Clone();
        }
        if (FView->ShowPageFile(file, entry.Flags, -1)) {
            ViewExtras(*FView).PassShowed = true;
            ApplyRegionSync(entry);
            d.FDuration = entry.Parm;
            WaitSeconds(entry.Parm);
        } else {
            ViewExtras(*FView).PassMissed = true;
        }
    } catch (const std::exception& e) {
        FView->LogLine(AnsiString("Exception while showing a page: ") + e.what());
    }
    ReleaseLock();
    d.FDisplaying = false;
    d.FManualBack = false;
    return TEntryResult::NextEnd;
}

TEntryResult TSchedRunner::StartSubSchedule(TSched& entry)
{
    FSubRunner.reset();
    FData->FWipeOut.reset();
    FData->FWipeIn.reset();
    try {
        auto runner = std::make_unique<TSchedRunner>(FView);
        runner->FIsSubRunner = true;
        runner->FSchedulePath = ExpandDataPath(entry.Name);
        runner->ReloadSchedule();
        FSubRunner = std::move(runner);
    } catch (const std::exception& e) {
        FView->ShowErrorOnce(e.what());
    }
    return TEntryResult::NextEnd;
}

TEntryResult TSchedRunner::Dispatch(TSched& entry)
{
    if (const TEntryAction* action = FindEntryAction(entry.Mode))
        return (*action)(*this, entry);
    switch (entry.Mode) {
    case smFile: return ShowPageEntry(entry);
    case smSubSchedule: return StartSubSchedule(entry);
    case smWipe:
        if (Busy())
            return TEntryResult::Stay;
        FView->QueueWipe(entry);
        return TEntryResult::Next;
    case smPassword: FData->FPassword = AnsiUpperCase(entry.Name); return TEntryResult::Next;
    case smRegion:
        if (dynamic_cast<TfrmRegion*>(FView))
            return TEntryResult::Next;
        return RegionEntry(entry);
    default: return TEntryResult::Next;
    }
}

bool TSchedRunner::ShowFollowOnPage()
{
    uDisplay::TData& d = *FData;
    if (!Due() || Busy() || !AcquireLock())
        return false;
    int32_t flags = d.FEntryFlags;
    if ((flags & 0xF000) == 0)
        flags |= d.FDefaultAlign;
    const AnsiString file = ExpandDataPath(d.FNextPage);
    try {
        if (FView->ShowPageFile(file, flags, d.FNextRecord)) {
            ViewExtras(*FView).PassShowed = true;
            WaitSeconds(d.FDuration);
        } else {
            // A follow-on page that cannot be shown is given up, or the schedule would wait
            // for it for ever.
            d.FNextPage.clear();
        }
    } catch (const std::exception& e) {
        d.FNextPage.clear();
        FView->LogLine(AnsiString("Exception while showing a page: ") + e.what());
    }
    ReleaseLock();
    return true;
}

void TSchedRunner::CloseDoneBlocks()
{
    auto& packages = FData->FPackages;
    for (size_t i = packages.size(); i-- > 0;) {
        if (i >= packages.size() || packages[i]->Owner != this || !packages[i]->IsBlockDone(*this))
            continue;
        TSched* end = packages[i]->BlockEnd;
        FCurrent = end ? end->Next : nullptr;
        FView->ResetWaits();
        packages.erase(packages.begin() + std::ptrdiff_t(i), packages.end());
    }
}

// --- The step --------------------------------------------------------------------------------

bool TSchedRunner::Step()
{
    if (FInStep || FView->FPaused)
        return true;
    // Held from here on: a dialog further down (an interruption's question, a password) runs
    // a nested message loop whose timers must not start another step of this runner.
    TStepGuard guard(FInStep);
    TLetGoGuard letGo(*FView);
    uDisplay::TData& d = *FData;

    if (FView->CheckTermination()) {
        LogRegion("Got event trigger, terminating");
        d.FStopped = true;
        if (RegionProcess)
            FView->close();
    }
    if (!dynamic_cast<TfrmRegion*>(FView) && DisplayHooks.StepInterruptions) {
        const int verdict = DisplayHooks.StepInterruptions(*this);
        if (verdict >= 0)
            return verdict != 0;
    }
    if (FView->FMovieRunning)
        CallHook(DisplayHooks.ForegroundMovie, *this);

    if (d.FStopped) {
        if (FView->HasSlotEvent()) {
            LogRegion("setting close event trigger");
            FView->SignalSlotEvent();
        }
        return false;
    }
    CallHook(DisplayHooks.DeviceTick, *FView);
    CallHook(DisplayHooks.WebPageTick, *FView);
    CheckPellorin();
    if (Application.Terminated() || FView->Destroying()) {
        FView->StopPageComponents();
        return false;
    }
    if (FFirstStep) {
        Debug->LogTo(TrackGdiLog(), "FirstTimeInit");
        FView->SetupForm();
        FFirstStep = false;
        CallHook(DisplayHooks.InitPorts, *this);
    }
    if (FSubRunner) {
        bool more = false;
        if (InTimeLoopWindow())
            more = FSubRunner->Step();
        else
            StopRunnerDisplay();
        if (more)
            return true;
        FSubRunner.reset();
    }
    if (!InTimeLoopWindow())
        FindTimeLoop();
    if (d.FWipeRunning) {
        FView->StepTransition();
    } else {
        CheckScheduleFile();
        if (d.FLiveRedisplay && GetTickCount() - d.FShownTick > kLiveRedisplayMs)
            FView->RedisplayCurrentImage();
    }
    if (!std::exchange(FRested, false))
        Sleep(1);
    return RunEntries();
}

bool TSchedRunner::RunEntries()
{
    uDisplay::TData& d = *FData;
    int pass = 1;
    do {
        FView->Idle();
        if (FView->FMovieRunning)
            ViewExtras(*FView).PassShowed = true;
        if (!CrawlAllowsAdvance() || d.FStopped || FView->FMovieRunning)
            return true;
        CloseDoneBlocks();
        if (!FCurrent) {
            BeginPass(*this);
            // A block whose end marker is missing ends with the pass, or every pass would
            // leave one more open.
            std::erase_if(d.FPackages, [this](const std::unique_ptr<TPackage>& p) { return p->Owner == this && !p->BlockEnd; });
            FCurrent = FLoopStart ? FLoopStart : FHead;
            d.FEntryState = 0;
            ++pass;
        }
        FAdvance = true;
        if (!d.FNextPage.empty()) {
            if (!ShowFollowOnPage())
                return true;
            pass = kPassEndStep;
            continue;
        }
        if (FCurrent) {
            TSched& entry = *FCurrent;
            if (entry.IsActive() || entry.Mode == smPackage || entry.Mode == smRepeat) {
                TEntryResult result = TEntryResult::Next;
                try {
                    result = Dispatch(entry);
                } catch (const std::exception& e) {
                    d.FDisplaying = false;
                    FView->LogLine(AnsiString("Exception in schedule entry: ") + e.what());
                }
                if (result == TEntryResult::Stay)
                    return true;
                if (result == TEntryResult::NextEnd)
                    pass = kPassEndStep;
            }
            if ((d.FEntryState & kStayOnEntry) == 0) {
                d.FTextPosition = 0;
                if (FAdvance && FCurrent)
                    FCurrent = FCurrent->Next;
            }
            if (!FCurrent && FTempSchedule)
                FreeTempSchedule();
        }
        if (FCurrent == FLoopStop) {
            if (FRegions) {
                if (!RegionsEndOfPass())
                    return false;
                WaitSeconds(1);
            }
            FCurrent = nullptr;
            if (FIsSubRunner)
                pass = kPassEndPlay;
        }
        d.FEntryState = 0;
    } while (pass != kPassEndStep && pass != kPassEndPlay);
    return pass != kPassEndPlay;
}

// --- Waiting between steps -------------------------------------------------------------------

namespace {

// Kinds made at run time that have no name in the entry kinds.
constexpr int32_t kTextPageKind = 9;
constexpr int32_t kFlashKind = 10;

// Whether a step that reaches this entry before its time leaves it alone until then. Entries
// of other kinds act whatever the time (they poll a device, a stream, a crawl), or are passed
// over at once.
bool WaitsOnlyForItsTime(const TSched& entry)
{
    switch (entry.Mode) {
    case smPackage:
    case smRepeat: return true;
    case smFile:
    case smMovie:
    case smPowerpoint:
    case kTextPageKind:
    case kFlashKind:
    case smAnalogClock:
    case smExecute:
    case smWebPage: return entry.IsActive();
    default: return false;
    }
}

} // namespace

uint32_t TSchedRunner::IdleWaitMs() const
{
    const uDisplay::TData& d = *FData;
    if (FInStep || FFirstStep || FView->FPaused || FView->FMovieRunning || FView->Destroying() ||
        Application.Terminated())
        return 0;
    if (d.FStopped || d.FWebShown || d.FDisplaying || MovieGuard.load() > 0)
        return 0;
    if (FRegions || FRegionsStarted || !FRegionViews.empty() || !FSavedRegionViews.empty())
        return 0;
    // What moves on screen: the next step of a transition, of the page. A crawl paces itself
    // while the loop sleeps.
    uint64_t wait = kIdleWaitCapMs;
    if (d.FWipeRunning)
        wait = std::min<uint64_t>(wait, kWipeStepMs);
    if (d.FComponentsRunning)
        wait = std::min<uint64_t>(wait, FView->MsToNextPageChange());
    if (wait == 0)
        return 0;
    if (FSubRunner)
        return uint32_t(std::min<uint64_t>(wait, FSubRunner->IdleWaitMs()));
    if (d.FNextPage.empty()) {
        const TSched* entry = FCurrent ? FCurrent : FLoopStart ? FLoopStart : FHead;
        // A transition entry waits for the running transition's end, whose steps are paced.
        const bool waitsForWipe = entry && entry->Mode == smWipe && d.FWipeRunning;
        if (!entry || !(WaitsOnlyForItsTime(*entry) || waitsForWipe))
            return 0;
    }
    const uint64_t now = GetTickCount64();
    if (now >= d.FNextTime)
        return 0;
    wait = std::min<uint64_t>(wait, d.FNextTime - now);
    if (d.FLiveRedisplay) {
        const uint32_t shown = GetTickCount() - d.FShownTick;
        if (shown > kLiveRedisplayMs)
            return 0;
        wait = std::min<uint64_t>(wait, kLiveRedisplayMs - shown + 1);
    }
    return uint32_t(wait);
}

} // namespace kym
