#include "display/uAddressFetch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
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

namespace {

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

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

// One address fetched on a worker, which frees itself when done; what it got goes to the GUI
// thread by a queued call (never to the status log or a widget from here).
class TAddressFetchThread : public TSmartThread {
public:
    TAddressFetchThread(AnsiString address, uint64_t generation)
        : TSmartThread(false), FAddress(std::move(address)), FGeneration(generation)
    {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override
    {
        auto bytes = std::make_shared<std::string>();
        AnsiString refusal;
        try {
            TURLReadStream stream(FAddress, false);
            refusal = stream.Refusal();
            if (refusal.empty()) {
                bytes->resize(size_t(std::max<int64_t>(stream.Size(), 0)));
                stream.SetPosition(0);
                bytes->resize(size_t(std::max<int64_t>(stream.Read(bytes->data(), int64_t(bytes->size())), 0)));
            }
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        if (!refusal.empty())
            bytes->clear();
        const std::lock_guard<std::mutex> lock(PostLock);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || ApplicationEnding)
            return;
        QMetaObject::invokeMethod(
            app,
            [address = FAddress, generation = FGeneration, got = std::shared_ptr<const std::string>(bytes), refusal] {
                AddressFetches().Arrived(address, generation, got, refusal);
            },
            Qt::QueuedConnection);
    }

private:
    AnsiString FAddress;
    uint64_t FGeneration;
};

thread_local int NoFetchHere = 0;
TOpenPictureStreamFunc NextPictureStreamHook = nullptr;

std::unique_ptr<TStream> OpenFetchedOrNext(const AnsiString& name)
{
    if (IsAddressName(name) && OnGuiThread()) {
        TAddressFetches& fetches = AddressFetches();
        if (std::unique_ptr<TStream> fetched = fetches.Open(name))
            return fetched;
        if (NoFetchHere > 0) {
            fetches.Start(name);
            return std::make_unique<TMemoryStream>();
        }
    }
    return NextPictureStreamHook ? NextPictureStreamHook(name) : nullptr;
}

// The addresses of the pictures on the page, each once.
void AddPictureAddresses(const TTextPage& page, std::vector<AnsiString>& addresses)
{
    for (const TTextLine* line = page.FirstLine; line; line = line->Next) {
        if (!(line->Flags & lfPicture))
            continue;
        const AnsiString file = PictureEntryFile(line->Text);
        if (IsAddressName(file) && std::find(addresses.begin(), addresses.end(), file) == addresses.end())
            addresses.push_back(file);
    }
}

void DropAll(const std::vector<AnsiString>& addresses, const std::vector<AnsiString>& except)
{
    for (const AnsiString& address : addresses)
        if (std::find(except.begin(), except.end(), address) == except.end())
            AddressFetches().Drop(address);
}

} // namespace

// --- The fetches -----------------------------------------------------------------------------

TAddressFetches& AddressFetches()
{
    static TAddressFetches fetches;
    return fetches;
}

TFetchState TAddressFetches::State(const AnsiString& address) const
{
    auto found = FEntries.find(address);
    return found == FEntries.end() ? TFetchState::Absent : found->second.State;
}

bool TAddressFetches::Start(const AnsiString& address)
{
    if (FEntries.count(address))
        return true;
    Trim(AnsiString(), true);
    if (FEntries.size() >= kMaxEntries)
        return false;
    TEntry& entry = FEntries[address];
    entry.Generation = ++FGeneration;
    Debug->Log(MaskSecrets("Fetching " + address));
    try {
        WatchApplicationEnd();
        TSmartThread::Create<TAddressFetchThread>(address, entry.Generation);
    } catch (const std::exception& e) {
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
    auto stream = std::make_unique<TMemoryStream>();
    if (const std::string* bytes = found->second.Bytes.get(); bytes && !bytes->empty()) {
        stream->Write(bytes->data(), int64_t(bytes->size()));
        stream->SetPosition(0);
    }
    return stream;
}

void TAddressFetches::Drop(const AnsiString& address)
{
    auto found = FEntries.find(address);
    if (found != FEntries.end() && found->second.State != TFetchState::Fetching && found->second.Holds == 0)
        FEntries.erase(found);
}

void TAddressFetches::Hold(const AnsiString& address)
{
    auto found = FEntries.find(address);
    if (found != FEntries.end())
        ++found->second.Holds;
}

void TAddressFetches::LetGo(const AnsiString& address)
{
    auto found = FEntries.find(address);
    if (found != FEntries.end() && found->second.Holds > 0)
        --found->second.Holds;
}

int64_t TAddressFetches::Bytes() const
{
    int64_t total = 0;
    for (const auto& [address, entry] : FEntries)
        if (entry.Bytes)
            total += int64_t(entry.Bytes->size());
    return total;
}

void TAddressFetches::Arrived(const AnsiString& address, uint64_t generation, std::shared_ptr<const std::string> bytes,
                              const AnsiString& refusal)
{
    auto found = FEntries.find(address);
    if (found == FEntries.end() || found->second.Generation != generation ||
        found->second.State != TFetchState::Fetching)
        return;
    found->second.State = refusal.empty() ? TFetchState::Fetched : TFetchState::Refused;
    found->second.Bytes = refusal.empty() ? std::move(bytes) : nullptr;
    Debug->Log(MaskSecrets("Fetched " + address + (refusal.empty() ? AnsiString() : ": " + refusal)));
    TURLReadStream::TellOutcome(address, refusal);
    Trim(address, false);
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

void TAddressFetches::Trim(const AnsiString& keep, bool forNew)
{
    const int64_t maxBytes = 2 * TURLReadStream::MaxRemoteSize;
    for (;;) {
        const bool over = FEntries.size() >= kMaxEntries + (forNew ? 0 : 1) || Bytes() > maxBytes;
        if (!over)
            return;
        // The oldest (lowest generation) that is in, not in view, and not the one kept.
        auto oldest = FEntries.end();
        for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
            if (it->second.State != TFetchState::Fetching && it->second.Holds == 0 && it->first != keep &&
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
    if (x.FetchFile != fileName) {
        x.FetchFile = fileName;
        x.FetchSince = GetTickCount64();
        x.FetchNeeds.clear();
        x.FetchListed = false;
        if (IsAddressName(fileName)) {
            x.FetchNeeds.push_back(fileName);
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
    TAddressFetches& fetches = AddressFetches();
    for (;;) {
        bool ready = true;
        for (const AnsiString& address : x.FetchNeeds) {
            const TFetchState state = fetches.State(address);
            if (state == TFetchState::Absent)
                fetches.Start(address);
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

void AddressesUsed(TfrmView& view, const AnsiString& fileName, bool shown)
{
    TViewExtras& x = ViewExtras(view);
    if (x.FetchFile != fileName)
        return;
    std::vector<AnsiString> needs = std::move(x.FetchNeeds);
    x.FetchFile.clear();
    x.FetchNeeds.clear();
    x.FetchListed = false;
    TAddressFetches& fetches = AddressFetches();
    if (!shown) {
        DropAll(needs, x.ShownNeeds);
        return;
    }
    for (const AnsiString& address : needs)
        fetches.Hold(address);
    for (const AnsiString& address : x.ShownNeeds)
        fetches.LetGo(address);
    DropAll(x.ShownNeeds, needs);
    x.ShownNeeds = std::move(needs);
}

// --- The GUI thread's picture loads ----------------------------------------------------------

TNoAddressFetchHere::TNoAddressFetchHere() { ++NoFetchHere; }

TNoAddressFetchHere::~TNoAddressFetchHere() { --NoFetchHere; }

void InstallAddressFetches()
{
    if (OpenPictureStreamHook == &OpenFetchedOrNext)
        return;
    NextPictureStreamHook = OpenPictureStreamHook;
    OpenPictureStreamHook = &OpenFetchedOrNext;
}

} // namespace kym
