#include "display/uAddressFetch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "display/uDisplay.h"
#include "display/uViewExtras.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_threads.h"
#include "foundation/uDebug.h"
#include "model/uExtGraphic.h"
#include "model/uPageFile.h"
#include "net/uSimpleSock.h"
#include "net/uURLStream.h"
#include "platform/sys/clock.h"

namespace kym {

// The bytes of one fetched file and the part of the bound they take, given back when the last
// holder (the table, a stream reading them) lets them go.
struct TKeptBytes {
    std::unique_ptr<TMemoryStream> Stream;
    int64_t Size = 0;
    int64_t Taken = 0;
    ~TKeptBytes();
};

namespace {

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The bytes kept for addresses and being received, against their bound: a worker takes what it
// is about to add first (and ends its fetch when there is no room), and bytes given up or freed
// are given back. Any thread.
class TByteBudget {
public:
    bool Take(int64_t bytes)
    {
        int64_t used = FUsed.load();
        do {
            if (used + bytes > TAddressFetches::MaxBytes())
                return false;
        } while (!FUsed.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void Give(int64_t bytes) { FUsed -= bytes; }
    int64_t Used() const { return FUsed.load(); }

private:
    std::atomic<int64_t> FUsed{0};
};

TByteBudget& Budget()
{
    static TByteBudget budget;
    return budget;
}

// Fetches running on workers, those given up included until they have ended.
std::atomic<size_t> RunningFetches{0};

// Workers still fetching when the program ends hand nothing on: the application they would post
// to is going. The flag is set, under the lock the workers post under, as the event loop ends.
std::mutex PostLock;
bool ApplicationEnding = false;

void WatchApplicationEnd()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            const std::lock_guard<std::mutex> lock(PostLock);
            ApplicationEnding = true;
        });
    });
}

AnsiString NoRoomText()
{
    return "no room: what is kept from servers would pass " + std::to_string(TAddressFetches::MaxBytes()) + " bytes";
}

// One address fetched on a worker, which frees itself when done; what it got goes to the GUI
// thread by a queued call (never to the status log or a widget from here). The bytes it
// receives are taken from the bound as they come; it ends when it is given up.
class TAddressFetchThread : public TSmartThread {
public:
    TAddressFetchThread(AnsiString address, uint64_t generation, std::shared_ptr<std::atomic<bool>> givenUp)
        : TSmartThread(false), FAddress(std::move(address)), FGeneration(generation), FGivenUp(std::move(givenUp))
    {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override
    {
        int64_t taken = 0;
        bool noRoom = false;
        const auto take = [&taken](int64_t size) {
            if (size <= taken)
                return true;
            if (!Budget().Take(size - taken))
                return false;
            taken = size;
            return true;
        };
        std::shared_ptr<TKeptBytes> kept;
        AnsiString refusal;
        try {
            TURLReadStream stream(FAddress, false, [&](int64_t size) {
                if (FGivenUp->load())
                    throw EFetchStopped("given up");
                if (!take(size)) {
                    noRoom = true;
                    throw EFetchStopped(NoRoomText());
                }
            });
            refusal = stream.Refusal();
            if (refusal.empty()) {
                kept = std::make_shared<TKeptBytes>();
                kept->Stream = stream.TakeMemory();
                kept->Size = kept->Stream ? kept->Stream->Size() : 0;
                if (take(kept->Size)) {
                    // The bytes kept take their size of the bound (a stream cut short took more).
                    kept->Taken = kept->Size;
                    taken -= kept->Size;
                } else {
                    noRoom = true;
                    refusal = NoRoomText();
                }
            }
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        if (!refusal.empty())
            kept.reset();
        Budget().Give(taken);
        // The fetch has ended once its result is on its way (or the program ends).
        const std::lock_guard<std::mutex> lock(PostLock);
        QCoreApplication* app = QCoreApplication::instance();
        if (app && !ApplicationEnding)
            QMetaObject::invokeMethod(
                app,
                [address = FAddress, generation = FGeneration, got = std::shared_ptr<const TKeptBytes>(std::move(kept)),
                 refusal, noRoom] { AddressFetches().Arrived(address, generation, got, refusal, noRoom); },
                Qt::QueuedConnection);
        --RunningFetches;
    }

private:
    AnsiString FAddress;
    uint64_t FGeneration;
    std::shared_ptr<std::atomic<bool>> FGivenUp;
};

// A read-only stream over kept bytes, read where they are (no copy); they live while it does.
class TKeptBytesStream : public TStream {
public:
    explicit TKeptBytesStream(std::shared_ptr<const TKeptBytes> bytes) : FBytes(std::move(bytes)) {}

    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::clamp<int64_t>(Size() - FPosition, 0, std::max<int64_t>(count, 0));
        if (n > 0)
            std::memcpy(buffer, FBytes->Stream->Memory() + FPosition, size_t(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
        FPosition = std::clamp<int64_t>(base + offset, 0, Size());
        return FPosition;
    }
    int64_t GetSize() override { return FBytes && FBytes->Stream ? FBytes->Size : 0; }

private:
    std::shared_ptr<const TKeptBytes> FBytes;
    int64_t FPosition = 0;
};

TOpenPictureStreamFunc NextPictureStreamHook = nullptr;

std::unique_ptr<TStream> OpenFetchedOrNext(const AnsiString& name)
{
    // The GUI thread never waits on a server: what is in is read, and an address not in yet is
    // empty this time while a worker fetches it (its window draws it again once it has come).
    if (IsAddressName(name) && OnGuiThread()) {
        TAddressFetches& fetches = AddressFetches();
        if (std::unique_ptr<TStream> fetched = fetches.Open(name))
            return fetched;
        fetches.Start(name);
        return std::make_unique<TMemoryStream>();
    }
    return NextPictureStreamHook ? NextPictureStreamHook(name) : nullptr;
}

// The addresses of the pictures on the page, each once; each new one held for the page.
void AddPictureAddresses(const TTextPage& page, std::vector<AnsiString>& addresses)
{
    for (const TTextLine* line = page.FirstLine; line; line = line->Next) {
        if (!(line->Flags & lfPicture))
            continue;
        const AnsiString file = PictureEntryFile(line->Text);
        if (IsAddressName(file) && std::find(addresses.begin(), addresses.end(), file) == addresses.end()) {
            addresses.push_back(file);
            AddressFetches().Hold(file);
        }
    }
}

void DropAll(const std::vector<AnsiString>& addresses, const std::vector<AnsiString>& except)
{
    for (const AnsiString& address : addresses)
        if (std::find(except.begin(), except.end(), address) == except.end())
            AddressFetches().Drop(address);
}

// Ends the window's fetch of a file before it was shown: what the file needed is let go and,
// unless the page shown needs it too, dropped (a fetch still running is given up).
void EndFetch(TViewExtras& x)
{
    std::vector<AnsiString> needs = std::move(x.FetchNeeds);
    x.FetchFile.clear();
    x.FetchNeeds.clear();
    x.FetchListed = false;
    for (const AnsiString& address : needs)
        AddressFetches().LetGo(address);
    DropAll(needs, x.ShownNeeds);
}

} // namespace

TKeptBytes::~TKeptBytes() { Budget().Give(Taken); }

// --- The fetches -----------------------------------------------------------------------------

TAddressFetches& AddressFetches()
{
    static TAddressFetches fetches;
    return fetches;
}

int64_t TAddressFetches::MaxBytes() { return 2 * TURLReadStream::MaxRemoteSize; }

size_t TAddressFetches::Running() { return RunningFetches.load(); }

int64_t TAddressFetches::Bytes() { return Budget().Used(); }

TFetchState TAddressFetches::State(const AnsiString& address) const
{
    auto found = FEntries.find(address);
    return found == FEntries.end() ? TFetchState::Absent : found->second.State;
}

bool TAddressFetches::NoRoom(const AnsiString& address) const
{
    auto found = FEntries.find(address);
    return found != FEntries.end() && found->second.NoRoom;
}

bool TAddressFetches::Start(const AnsiString& address)
{
    if (FEntries.count(address))
        return true;
    Trim();
    if (Places() >= kMaxEntries || RunningFetches.load() >= kMaxEntries)
        return false;
    TEntry& entry = FEntries[address];
    entry.Generation = ++FGeneration;
    entry.GivenUp = std::make_shared<std::atomic<bool>>(false);
    Debug->Log(MaskSecrets("Fetching " + address));
    ++RunningFetches;
    try {
        WatchApplicationEnd();
        TSmartThread::Create<TAddressFetchThread>(address, entry.Generation, entry.GivenUp);
    } catch (const std::exception& e) {
        --RunningFetches;
        entry.State = TFetchState::Refused;
        TURLReadStream::TellOutcome(address, e.what());
    }
    return true;
}

std::unique_ptr<TStream> TAddressFetches::Open(const AnsiString& address) const
{
    auto found = FEntries.find(address);
    if (found == FEntries.end() || found->second.State == TFetchState::Fetching)
        return nullptr;
    if (!found->second.Bytes || !found->second.Bytes->Stream)
        return std::make_unique<TMemoryStream>();
    return std::make_unique<TKeptBytesStream>(found->second.Bytes);
}

void TAddressFetches::Drop(const AnsiString& address)
{
    auto found = FEntries.find(address);
    if (found == FEntries.end() || Held(address))
        return;
    if (found->second.State == TFetchState::Fetching) {
        found->second.GivenUp->store(true);
        Debug->Log(MaskSecrets("Fetch of " + address + " given up"));
    }
    FEntries.erase(found);
}

void TAddressFetches::Hold(const AnsiString& address) { ++FHolds[address]; }

void TAddressFetches::LetGo(const AnsiString& address)
{
    auto found = FHolds.find(address);
    if (found != FHolds.end() && --found->second <= 0)
        FHolds.erase(found);
}

void TAddressFetches::MarkUnheld(const AnsiString& fileName) { FUnheld[fileName] = GetTickCount64(); }

bool TAddressFetches::Unheld(const AnsiString& fileName)
{
    auto found = FUnheld.find(fileName);
    if (found == FUnheld.end())
        return false;
    if (GetTickCount64() - found->second <= kUnheldPageRetryMs)
        return true;
    FUnheld.erase(found);
    return false;
}

void TAddressFetches::Arrived(const AnsiString& address, uint64_t generation, std::shared_ptr<const TKeptBytes> bytes,
                              const AnsiString& refusal, bool noRoom)
{
    // A fetch given up (or begun again since) hands in nothing: its bytes go with the call.
    auto found = FEntries.find(address);
    if (found == FEntries.end() || found->second.Generation != generation ||
        found->second.State != TFetchState::Fetching)
        return;
    TEntry& entry = found->second;
    entry.State = refusal.empty() ? TFetchState::Fetched : TFetchState::Refused;
    entry.Bytes = refusal.empty() ? std::move(bytes) : nullptr;
    entry.NoRoom = noRoom;
    entry.GivenUp.reset();
    Debug->Log(MaskSecrets("Fetched " + address + (refusal.empty() ? AnsiString() : ": " + refusal)));
    // The bound is this unit's own: the page that could not be held says so when it is passed
    // over; the server refused nothing.
    if (!noRoom)
        TURLReadStream::TellOutcome(address, refusal);
    // A listener may add or drop listeners: the calls go to those listening now.
    std::erase_if(FListeners, [](const auto& listener) { return listener.first.isNull(); });
    const auto listeners = FListeners;
    for (const auto& [receiver, arrived] : listeners)
        if (!receiver.isNull())
            arrived(address);
}

void TAddressFetches::Listen(QObject* receiver, std::function<void(const AnsiString& address)> arrived)
{
    std::erase_if(FListeners, [](const auto& listener) { return listener.first.isNull(); });
    FListeners.emplace_back(receiver, std::move(arrived));
}

size_t TAddressFetches::Places() const
{
    return size_t(std::count_if(FEntries.begin(), FEntries.end(),
                                [](const auto& entry) { return entry.second.State != TFetchState::Refused; }));
}

void TAddressFetches::Trim()
{
    for (;;) {
        const bool over = FEntries.size() >= kMaxEntries || Bytes() > MaxBytes() - TURLReadStream::MaxRemoteSize;
        if (!over)
            return;
        // The oldest (lowest generation) that is in and held by no page.
        auto oldest = FEntries.end();
        for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
            if (it->second.State != TFetchState::Fetching && !Held(it->first) &&
                (oldest == FEntries.end() || it->second.Generation < oldest->second.Generation))
                oldest = it;
        if (oldest == FEntries.end())
            return;
        FEntries.erase(oldest);
    }
}

// --- A window's page and its addresses -----------------------------------------------------

bool AddressesReady(TfrmView& view, const AnsiString& fileName)
{
    TViewExtras& x = ViewExtras(view);
    TAddressFetches& fetches = AddressFetches();
    if (x.FetchFile != fileName) {
        // What an earlier file asked for and never used is let go.
        EndFetch(x);
        x.FetchFile = fileName;
        x.FetchSince = GetTickCount64();
        if (fetches.Unheld(fileName)) {
            x.FetchListed = true;
        } else if (IsAddressName(fileName)) {
            x.FetchNeeds.push_back(fileName);
            fetches.Hold(fileName);
        } else {
            // A page of this unit: the addresses of its pictures.
            x.FetchListed = true;
            try {
                if (IsPageFile(fileName))
                    if (std::unique_ptr<TTextPage> page = LoadPageFileEx(fileName, lpDropIncomplete | lpQuiet))
                        AddPictureAddresses(*page, x.FetchNeeds);
            } catch (const std::exception& e) {
                Debug->Log("Reading " + fileName + " for its addresses: " + e.what());
            }
        }
    }
    if (fetches.Unheld(fileName))
        return false;
    for (;;) {
        bool ready = true;
        for (const AnsiString& address : x.FetchNeeds) {
            TFetchState state = fetches.State(address);
            if (state == TFetchState::Absent && fetches.Start(address))
                state = fetches.State(address);
            if (state == TFetchState::Refused && fetches.NoRoom(address)) {
                // More than can be held: the page is passed over, and not fetched again soon.
                fetches.MarkUnheld(fileName);
                return false;
            }
            if (state == TFetchState::Absent || state == TFetchState::Fetching)
                ready = false;
        }
        if (!ready || x.FetchListed)
            return ready;
        // The page named by its address is in: the addresses of its pictures are fetched too.
        x.FetchListed = true;
        const size_t before = x.FetchNeeds.size();
        try {
            if (std::unique_ptr<TStream> fetched = fetches.Open(fileName); fetched && IsPageStream(*fetched))
                if (std::unique_ptr<TTextPage> page = LoadPageFromStream(*fetched, ExtractFileExt(fileName), true))
                    AddPictureAddresses(*page, x.FetchNeeds);
        } catch (const std::exception& e) {
            Debug->Log(MaskSecrets("Reading " + fileName + " for its addresses: " + e.what()));
        }
        if (x.FetchNeeds.size() == before)
            return true;
    }
}

AnsiString AddressesPassOver(TfrmView& view, const AnsiString& fileName)
{
    TViewExtras& x = ViewExtras(view);
    TAddressFetches& fetches = AddressFetches();
    AnsiString reason;
    if (fetches.Unheld(fileName)) {
        reason = "what it needs from servers is more than the " + std::to_string(TAddressFetches::MaxBytes()) +
                 " bytes that can be held";
    } else if (x.FetchFile == fileName) {
        bool fetching = false, waiting = false;
        for (const AnsiString& address : x.FetchNeeds) {
            const TFetchState state = fetches.State(address);
            fetching = fetching || state == TFetchState::Fetching;
            waiting = waiting || state == TFetchState::Absent;
        }
        if (fetching)
            reason = "still fetching it; the fetch is given up";
        else if (waiting)
            reason = "no place to fetch it (" + std::to_string(TAddressFetches::kMaxEntries) +
                     " addresses kept or being fetched)";
    }
    if (reason.empty())
        reason = "it was not fetched";
    AddressesUsed(view, fileName, false);
    return reason;
}

void AddressesUsed(TfrmView& view, const AnsiString& fileName, bool shown)
{
    TViewExtras& x = ViewExtras(view);
    if (x.FetchFile != fileName)
        return;
    if (!shown) {
        EndFetch(x);
        return;
    }
    // The holds of what the page needed pass on to it as it stands.
    std::vector<AnsiString> needs = std::move(x.FetchNeeds);
    x.FetchFile.clear();
    x.FetchNeeds.clear();
    x.FetchListed = false;
    std::vector<AnsiString> before = std::move(x.ShownNeeds);
    x.ShownNeeds = std::move(needs);
    for (const AnsiString& address : before)
        AddressFetches().LetGo(address);
    DropAll(before, x.ShownNeeds);
}

void AddressesLetGo(std::vector<AnsiString>& held)
{
    for (const AnsiString& address : held) {
        AddressFetches().LetGo(address);
        AddressFetches().Drop(address);
    }
    held.clear();
}

// --- The GUI thread's picture loads ----------------------------------------------------------

void InstallAddressFetches()
{
    if (OpenPictureStreamHook == &OpenFetchedOrNext)
        return;
    NextPictureStreamHook = OpenPictureStreamHook;
    OpenPictureStreamHook = &OpenFetchedOrNext;
}

} // namespace kym
