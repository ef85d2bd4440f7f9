// Admission of a unit's callers, in one place: the security log and its bounds, the address
// groups, which caller gets a place when every place is taken, the password checks of the
// whole unit and their turns, and the penalties of networks whose sessions fail or never log
// in. The listeners ask here before they take a caller in; the sessions only report what
// happened (a password wrong or right, a session ended without logging in). Its state has one
// owner, Admission(), which a test can reset and give a clock and shorter timings.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// ---- the security log

// Security events of the remote link (wrong passwords, paced checks, refused names, updates,
// requests and sessions, callers refused or dropped, penalties): written to the System log
// whatever the debug level, with the address of the peer whose packet is being handled. A
// flood cannot fill the disk: after kRefusalBurst lines at once, one line per kRefusalEveryMs
// is written and the next one says how many were left out since the last line written. Each
// session that has logged in has a budget of its own (THandledPeer's Limit), which neither
// callers that never log in nor other sessions can spend: what an operator did is not lost in
// a flood, nor in the refusals of another logged-in peer.
constexpr int kRefusalBurst = 50;
constexpr int64_t kRefusalEveryMs = 2000;
void LogRefusal(const AnsiString& text);
// A line about callers that have not logged in (the listeners' refusals, drops and penalties),
// whatever peer this thread handles: always from the budget of such callers.
void LogCallerRefusal(const AnsiString& text);
// Status lines of sessions that have not logged in (their coming and going) are bounded the
// same way, so that connections made by anyone do not grow the status log without end.
void PostPeerStatus(const AnsiString& text);

class TRateLimit;
// The peer whose packet a thread handles: its address (named by the lines of LogRefusal),
// whether it has logged in, and the session's own budget of lines, which its lines come from
// once it has (without one, from the budget of callers not logged in).
struct THandledPeer {
    const AnsiString* Address = nullptr;
    std::function<bool()> LoggedIn;
    TRateLimit* Limit = nullptr;
};
// The peer this thread handles from now on; gives the one before.
const THandledPeer* SwapHandledPeer(const THandledPeer* peer);
const THandledPeer* HandledPeerNow();
// Handles the peer for its own lifetime (the one before again after it), on this thread.
class THandling {
public:
    explicit THandling(const THandledPeer* peer) : FBefore(SwapHandledPeer(peer)) {}
    ~THandling() { SwapHandledPeer(FBefore); }
    THandling(const THandling&) = delete;
    THandling& operator=(const THandling&) = delete;

private:
    const THandledPeer* FBefore;
};

// Lets through a burst of events and then one per interval (tests give it a clock).
class TRateLimit {
public:
    TRateLimit(int burst, int64_t everyMs) : FBurst(burst), FEvery(everyMs) {}
    // True when the event may happen now; `skipped` gets the events refused since the last
    // one let through.
    bool Take(int64_t now, int64_t& skipped);
    void Reset();

private:
    std::mutex FLock;
    int FBurst;
    int64_t FEvery;
    int64_t FCredit = -1;
    int64_t FRefilled = 0;
    int64_t FSkipped = 0;
};

// ---- how far a session got

// 0 nothing yet (or a wrong password), 1 said hello (or is served by a unit without a
// password), 2 its password waits for its check, 3 logged in.
enum TLoginStage : int { lsNone, lsHello, lsChecking, lsLoggedIn };

// ---- the rules' settings

struct TAdmissionSettings {
    // The size of a network, for the address groups and the penalties: an IPv4 address by its
    // /24, an IPv6 address by its /48 (what one site is given: by /64 one site would hold
    // 65,536 networks).
    int Prefix4 = 24;
    int Prefix6 = 48;
    // Penalties of a network that has never logged in: a wrong password, and a session that
    // ended without giving a password. They add up, to at most MaxPenaltyMs, and weigh the
    // more the more offences the network has had (the n-th counts n times) until it has been
    // free of penalties for MaxPenaltyMs: a flood whose networks come back each time their
    // penalty ends finds them penalised for longer each time.
    int64_t WrongPasswordPenaltyMs = 30000;
    int64_t NoPasswordPenaltyMs = 10000;
    int64_t MaxPenaltyMs = 600000;
    // Random early drop: once this many places are held by sessions not logged in, a caller
    // of a penalised network is dropped with DropPercent per cent, rising to all of them when
    // every place is so held. A caller of a network from which nobody has logged in and that
    // holds no place is dropped the same way once most places (more than half) are so held,
    // so that callers of networks never seen before, one after the other, do not take every
    // place as soon as it is free.
    int DropStart = 4;
    int DropPercent = 30;
    // How long a caller may wait in the main-thread engine's line for the place.
    int64_t WaitingLimitMs = 10000;
    // Networks remembered (penalised, and logged in), and addresses that logged in: the
    // oldest is forgotten first.
    size_t RememberedNetworks = 4096;
};

// The address group of a peer's address, written as the engines write it (dotted IPv4, IPv6
// text), by the network sizes of Admission().Settings: where sessions come from, for sharing
// the places and the password checks of a unit fairly and for the penalties.
// IPv4 ("192.0.2.0/24"), loopback too, so 127.0.0.1 and 127.0.1.1 are two groups; an IPv4
// address mapped into IPv6 as that IPv4 address; any other IPv6 address by its prefix
// ("2001:db8:1::/48", ::1 in "::/48"). Text that is no address (empty for a serial or modem
// line) is a group of its own.
AnsiString AddressGroup(const AnsiString& address);

// Turns shared by address group: the group whose last turn is the oldest goes first (a group
// that never had one before all others), and inside a group the first come. Remembers the
// last turns of a bounded number of groups: the oldest is forgotten first, which only makes it
// the same as a group never seen.
class TGroupTurns {
public:
    // The order of the group's last turn (0: none remembered); smaller goes first.
    uint64_t LastTurn(const AnsiString& group) const;
    // The group had its turn now.
    void Took(const AnsiString& group);
    void Clear();

private:
    std::map<AnsiString, uint64_t> FLast;
    uint64_t FCount = 0;
};

// ---- password checks

// How a caller's address ranks, the better first: the address itself has logged in since the
// unit started, its network has (another address of it), neither, its network is penalised.
enum TRank : int { rkAddress, rkNetwork, rkUnknown, rkPenalised };

// Password checks of the whole unit, whatever the sessions and the peers' addresses: a wrong
// password spends one check, kCheckBurst checks are in hand and one more comes every
// kCheckEveryMs. The pace is the unit's; the turns go by rank (TRank: addresses that have
// logged in, the other addresses of their networks, then the others, penalised networks last),
// then by address group: the next check goes to the waiting password of the group that had a
// check least recently, and inside a group to the one that came first. A right password is
// never refused, it only waits its turn.
constexpr int kCheckBurst = 3;
constexpr int64_t kCheckEveryMs = 1000;

class TLoginGuard {
public:
    // A password to check from the peer's address: its ticket in the line.
    uint64_t Join(const AnsiString& address = AnsiString());
    // Whether the password of the ticket is checked now (its turn and a check in hand); then it
    // has left the line.
    bool Turn(uint64_t ticket);
    // Waits for the ticket's turn, idling between looks while the link is up; false (the ticket
    // has left the line, its check unspent) when the link went down first.
    bool WaitTurn(uint64_t ticket, const std::function<bool()>& linkUp, const std::function<void(int ms)>& idle);
    // The session of the ticket ended before its turn.
    void Leave(uint64_t ticket);
    // The outcome of a check; a wrong password is logged.
    void Failed(const AnsiString& address, uint32_t unit);
    void Succeeded();
    // A check given by Turn was not made (the session closed): it is not spent.
    void Refund();
    // Passwords waiting in line; wrong passwords so far.
    int Waiting();
    int64_t FailedChecks();
    void Clear();
    // The guard's clock (unset: the owner's, else the steady clock); tests replace it.
    std::function<int64_t()> Ticks;
    // The rank of an address's passwords (smaller goes first); unset: all alike.
    std::function<int(const AnsiString& address)> Rank;

private:
    int64_t Now() const;
    void Refill(int64_t now);
    std::mutex FLock;
    struct TWaitingCheck {
        uint64_t Ticket;
        AnsiString Address, Group;
    };
    std::deque<TWaitingCheck> FLine;
    TGroupTurns FTurns;
    uint64_t FNextTicket = 1;
    int64_t FCredit = -1;
    int64_t FRefilled = 0;
    int64_t FFailed = 0;
};
TLoginGuard& LoginGuard();

// ---- places

// When every place of a unit is taken, a session not logged in gives its place to a new
// caller: at once when it has not said hello (or gave a wrong password), kLoginGraceMs after
// its start when it said hello; never by its stage while its password waits for its check or
// once it is logged in. On a unit without a password (anyone is served at once) a session that
// is served keeps its place kOpenUnitGraceMs.
constexpr int kLoginGraceMs = 1000;
constexpr int kOpenUnitGraceMs = 5000;
bool GivesWay(int stage, int64_t ageMs, bool openUnit = false);

// A newcomer's group may take a place by share from a group holding at least kShareMargin
// places more than it; with a margin of 2 a place that changed hands never makes the
// newcomer's group the larger one, so places do not pass back and forth between two groups,
// and a group holding one place never loses it by the share.
constexpr int kShareMargin = 2;

// A place of a unit as the newcomer weighs it.
struct TPlace {
    AnsiString Group;
    int Stage = lsNone;
    int64_t Started = 0;    // tick its session started (or its caller came)
    bool ByStage = false;   // gives way by its stage now (GivesWay)
    bool Unchecked = false; // not logged in and its password not checked yet: may be dropped
    int Rank = rkUnknown;   // of its address (TAdmission::Rank)
    bool Fixed = false;     // weighed with the others, but given up elsewhere, never here
    bool Quiet = false;     // has said nothing for kLoginGraceMs: gives way by stage to any newcomer
    AnsiString Address = {}; // of its caller, for TAdmission::Admit to rank it (empty: by Group)
};
enum class TRoomBy { None, Stage, Share, Penalty, Trust };

// The place that goes to a newcomer of `group` and `rank` (-1: none) and why; logged-in
// sessions never give way. First the place of a session ranked below the newcomer: a
// penalised network's for a newcomer of a network that is not (Penalty); for a newcomer
// whose address or network has logged in, one of a network from which nobody has, and for a
// newcomer whose address has logged in, one of another address of its network too (Trust);
// the lowest ranked, the least advanced, the newest of those first (of passwords waiting,
// the furthest from its check). Then by stage: of the places that give way by stage, the least
// advanced, the longest held first, of a network ranked as the newcomer's or below unless the
// place is quiet (a penalised network's reconnects must not push out a better network's caller
// before its hello is read); a place of a group holding at least kShareMargin places
// fewer than the newcomer's is kept (the flooding group's reconnects must not push out the one
// session of another group before its hello is read). Then by share: of the group holding the
// most places, at least kShareMargin more than the newcomer's, its newest place whose password
// was not checked yet, never one ranked above the newcomer.
int ChooseLeaving(const std::vector<TPlace>& places, const AnsiString& group, TRoomBy& by, int rank = rkUnknown);

// What the listener does with a newcomer.
struct TAdmit {
    bool Taken = false;   // the newcomer gets a place
    bool Dropped = false; // refused at random for its network's rank (logged here)
    int Leaving = -1;     // the place that goes for it (-1: a free one)
    TRoomBy By = TRoomBy::None;
};

// ---- the owner of it all

class TAdmission {
public:
    TAdmission();
    TAdmissionSettings Settings;
    // The clock of the penalties and the log's bounds; unset: the steady clock. Tests replace it.
    std::function<int64_t()> Ticks;
    // Everything forgotten (penalties, networks that logged in, the log's bounds, the password
    // checks), the settings and clock back to their defaults, the random drop seeded with
    // `seed` (0: at random).
    void Reset(uint32_t seed = 0);

    // A newcomer from `address`, with `places` held of `capacity`: whether it gets a place and
    // whose. A drop is logged here, a refusal for want of a place by the listener.
    TAdmit Admit(const AnsiString& address, const std::vector<TPlace>& places, int capacity);

    // What the sessions report.
    void PasswordWrong(const AnsiString& address, uint32_t unit);
    void PasswordRight(const AnsiString& address);
    // A session of a unit ended; `gavePassword`: a password arrived (checked or not).
    void SessionEnded(const AnsiString& address, bool loggedIn, bool gavePassword);

    // The network of the address group is penalised now; has logged in since the start.
    bool Penalised(const AnsiString& group);
    bool Trusted(const AnsiString& group);
    // The rank of a caller's address (TRank); given a group, its network's.
    int Rank(const AnsiString& address);

    int64_t Now() const;
    TLoginGuard Guard;
    // The security log's budget of callers that have not logged in (each logged-in session has
    // its own: THandledPeer).
    TRateLimit RefusalLimit{kRefusalBurst, kRefusalEveryMs};
    TRateLimit PeerStatusLimit{20, 30000};
    // Status lines of transfers cancelled, which a peer may repeat.
    TRateLimit CancelLimit{20, 30000};

private:
    void Penalise(const AnsiString& address, int64_t ms, const char* why);
    bool PenalisedLocked(const AnsiString& group, int64_t now) const;
    bool DropsAtRandom(int unchecked, int capacity, int start);
    std::mutex FLock;
    struct TPenalty {
        int64_t Until = 0;
        int Offences = 0;
    };
    std::map<AnsiString, TPenalty> FPenalties;
    std::map<AnsiString, int64_t> FTrusted;          // network -> tick it last logged in
    std::map<AnsiString, int64_t> FTrustedAddresses; // address -> tick it last logged in
    std::mt19937 FRandom;
};
TAdmission& Admission();

} // namespace kym
