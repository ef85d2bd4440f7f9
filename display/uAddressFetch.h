// Pages and pictures the display names by an address (IsAddressName) are fetched on worker
// threads, never on the display's GUI thread: a server that is slow, silent or trickling holds
// no display (its keys, its timers, the page that stands). The play loop starts the fetches of
// the next entry while the entry before stands, and shows the entry once its bytes are in.
// The bytes are kept in memory only, a bounded few, until the page that needed them has gone.
// The page editor and the scheduler's preview use the same fetches: they draw a picture on a
// server when its bytes have come, and wait on no server either.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

class TfrmView;

// The play loop waits this long past a page's time for what it needs fetched, the page before
// standing; then the page is passed over (its fetch goes on, for its next showing).
inline constexpr uint64_t kAddressFetchGraceMs = 30000;

enum class TFetchState { Absent, Fetching, Fetched, Refused };

// The process's fetches of addresses. Used on the GUI thread only: the workers hand their
// results to it by queued calls.
class TAddressFetches {
public:
    // At most this many addresses are kept or being fetched at once; the bytes kept are bounded
    // by twice the largest remote file kept (TURLReadStream::MaxRemoteSize), the addresses of
    // the pages standing aside (they are in view).
    static constexpr size_t kMaxEntries = 32;

    TFetchState State(const AnsiString& address) const;
    // Starts fetching the address on a worker unless it is being fetched or is in; false when
    // there is no room (every entry kept is being fetched or is in view).
    bool Start(const AnsiString& address);
    // A stream over the bytes fetched (empty for an address refused); nullptr while the address
    // is being fetched or was not asked for.
    std::unique_ptr<TStream> Open(const AnsiString& address) const;
    // Forgets what was fetched for the address (not a fetch still running, nor one in view).
    void Drop(const AnsiString& address);
    // An address in view is kept while it is (Hold), whatever is fetched after it.
    void Hold(const AnsiString& address);
    void LetGo(const AnsiString& address);

    // Calls arrived with the address on the GUI thread whenever a fetch is over, while the
    // receiver lives (a window that shows what was fetched draws it again).
    void Listen(QObject* receiver, std::function<void(const AnsiString& address)> arrived);

    size_t Count() const { return FEntries.size(); }
    int64_t Bytes() const;
    // A result from a worker (through a queued call).
    void Arrived(const AnsiString& address, uint64_t generation, std::shared_ptr<const std::string> bytes,
                 const AnsiString& refusal);

private:
    struct TEntry {
        TFetchState State = TFetchState::Fetching;
        std::shared_ptr<const std::string> Bytes;
        uint64_t Generation = 0;
        int32_t Holds = 0;
    };
    // Drops the oldest entries that are in and not in view, other than `keep`, until the count
    // is below kMaxEntries (for a new one) and the bytes within bounds.
    void Trim(const AnsiString& keep, bool forNew);

    std::map<AnsiString, TEntry> FEntries;
    uint64_t FGeneration = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void(const AnsiString&)>>> FListeners;
};

TAddressFetches& AddressFetches();

// Starts fetching what the page or picture file needs (the file itself when it is an address,
// and the addresses of the pictures on the page); true when all of it is in (fetched or
// refused), false while some is being fetched. Call it again until it is true.
bool AddressesReady(TfrmView& view, const AnsiString& fileName);
// The file was shown or passed over. Shown: what it needed is kept while it stands (a redraw
// reads it), and what the page before needed is dropped. Passed over: what it needed is dropped
// (the next showing fetches it afresh).
void AddressesUsed(TfrmView& view, const AnsiString& fileName, bool shown);

// While one stands, the GUI thread fetches no address: a picture loader asking for one not in
// is given an empty stream and its fetch is started on a worker.
class TNoAddressFetchHere {
public:
    TNoAddressFetchHere();
    ~TNoAddressFetchHere();
    TNoAddressFetchHere(const TNoAddressFetchHere&) = delete;
    TNoAddressFetchHere& operator=(const TNoAddressFetchHere&) = delete;
};

// Puts the fetched addresses in front of the picture stream hook (OpenPictureStreamHook): the
// GUI thread reads what was fetched for an address, and under TNoAddressFetchHere never waits.
void InstallAddressFetches();

} // namespace kym
