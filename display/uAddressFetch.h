// Pages and pictures the display names by an address (IsAddressName) are fetched on worker
// threads, never on the GUI thread: a server that is slow, silent or trickling holds no window
// (the display's keys and timers, the page that stands, the editor, the scheduler). The play
// loop starts the fetches of the next entry while the entry before stands, and shows the entry
// once its bytes are in. The page editor and the previews draw what has come, and a picture is
// drawn again when its bytes come. The bytes are kept in memory only, a bounded few, until the
// page that needed them has gone.
#pragma once

#include <QPointer>

#include <atomic>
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
// standing; then the page is passed over and the fetches it still waits for are given up.
inline constexpr uint64_t kAddressFetchGraceMs = 30000;
// A page found to need more from servers than can be held at once is passed over, and not
// fetched again for this long.
inline constexpr uint64_t kUnheldPageRetryMs = 60ull * 60 * 1000;

enum class TFetchState { Absent, Fetching, Fetched, Refused };

// Bytes fetched for an address, shared by the table and the streams reading them.
struct TKeptBytes;

// The process's fetches of addresses. Used on the GUI thread only: the workers hand their
// results to it by queued calls.
class TAddressFetches {
public:
    // At most this many addresses are kept or being fetched at once (and at most this many
    // fetches run, those given up included until they have ended); an address refused keeps
    // nothing and takes no place.
    static constexpr size_t kMaxEntries = 32;
    // The bytes kept and being received, all fetches together, stay within twice the largest
    // remote file kept (TURLReadStream::MaxRemoteSize): a fetch that would pass it ends.
    static int64_t MaxBytes();

    TFetchState State(const AnsiString& address) const;
    // Refused because the bytes would have passed their bound (not by its server).
    bool NoRoom(const AnsiString& address) const;
    // Starts fetching the address on a worker unless it is being fetched or is in; false when
    // there is no place (every place is taken by a fetch or by bytes a page holds).
    bool Start(const AnsiString& address);
    // A stream over the bytes fetched (empty for an address refused), read where they are
    // kept; nullptr while the address is being fetched or was not asked for.
    std::unique_ptr<TStream> Open(const AnsiString& address) const;
    // Forgets the address unless a page holds it: a fetch of it still running is given up (its
    // connection closed, its place free for another).
    void Drop(const AnsiString& address);
    // An address a page is prepared with or shows is kept while it is held, whatever is
    // fetched after it. Holds count, and last whether or not the address is in.
    void Hold(const AnsiString& address);
    void LetGo(const AnsiString& address);
    bool Held(const AnsiString& address) const { return FHolds.count(address) != 0; }

    // A page (by its file name) that needs more from servers than can be held: passed over
    // without a fetch until kUnheldPageRetryMs after it was found so.
    void MarkUnheld(const AnsiString& fileName);
    bool Unheld(const AnsiString& fileName);

    // Calls arrived with the address on the GUI thread whenever a fetch is over, while the
    // receiver lives (a window that shows what was fetched draws it again).
    void Listen(QObject* receiver, std::function<void(const AnsiString& address)> arrived);

    size_t Count() const { return FEntries.size(); }
    static size_t Running();
    // The bytes kept and being received, against MaxBytes.
    static int64_t Bytes();
    // A result from a worker (through a queued call).
    void Arrived(const AnsiString& address, uint64_t generation, std::shared_ptr<const TKeptBytes> bytes,
                 const AnsiString& refusal, bool noRoom);

private:
    struct TEntry {
        TFetchState State = TFetchState::Fetching;
        std::shared_ptr<const TKeptBytes> Bytes;
        uint64_t Generation = 0;
        // Set to give the running fetch up.
        std::shared_ptr<std::atomic<bool>> GivenUp;
        bool NoRoom = false;
    };
    // The entries that take a place: being fetched, or fetched and kept.
    size_t Places() const;
    // Drops the oldest entries that are in and held by no page until there is a place for a
    // new fetch and room in the bound for one more file of the largest size kept.
    void Trim();

    std::map<AnsiString, TEntry> FEntries;
    std::map<AnsiString, int32_t> FHolds;
    std::map<AnsiString, uint64_t> FUnheld;
    uint64_t FGeneration = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void(const AnsiString&)>>> FListeners;
};

TAddressFetches& AddressFetches();

// Starts fetching what the page or picture file needs (the file itself when it is an address,
// and the addresses of the pictures on the page); true when all of it is in (fetched or
// refused by its server), false while some is being fetched or waits for a place, and for a
// page that can't be held (AddressFetches().Unheld). Call it again until it is true.
bool AddressesReady(TfrmView& view, const AnsiString& fileName);
// The file is passed over before it was ready: the fetches it waits for that no other page
// holds are given up. Returns why, for the log line.
AnsiString AddressesPassOver(TfrmView& view, const AnsiString& fileName);
// The file was shown or passed over. Shown: what it needed is kept while it stands (a redraw
// reads it), and what the page before needed is dropped. Passed over: what it needed is dropped
// (the next showing fetches it afresh).
void AddressesUsed(TfrmView& view, const AnsiString& fileName, bool shown);
// The window goes: what its pages held is let go.
void AddressesLetGo(std::vector<AnsiString>& held);

// Puts the fetched addresses in front of the picture stream hook (OpenPictureStreamHook): on
// the GUI thread an address is read from what was fetched, and one not in yet is an empty
// stream while a worker fetches it; the GUI thread never waits on a server.
void InstallAddressFetches();

} // namespace kym
