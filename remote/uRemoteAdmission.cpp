#include "remote/uRemoteAdmission.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "platform/rtl/format.h"
#include "remote/uRemoteEngine.h"

namespace kym {

TAdmission& Admission()
{
    static TAdmission admission;
    return admission;
}

TLoginGuard& LoginGuard()
{
    return Admission().Guard;
}

// ---- the security log

namespace {
// The peer whose packet this thread is handling (for the lines of LogRefusal).
thread_local const THandledPeer* HandledPeer = nullptr;
} // namespace

const THandledPeer* SwapHandledPeer(const THandledPeer* peer)
{
    const THandledPeer* before = HandledPeer;
    HandledPeer = peer;
    return before;
}

const THandledPeer* HandledPeerNow()
{
    return HandledPeer;
}

bool TRateLimit::Take(int64_t now, int64_t& skipped)
{
    std::lock_guard<std::mutex> lock(FLock);
    const int64_t cap = int64_t(FBurst) * FEvery;
    if (FCredit < 0) {
        FCredit = cap;
        FRefilled = now;
    }
    FCredit = std::min(cap, FCredit + std::max<int64_t>(0, now - FRefilled));
    FRefilled = now;
    if (FCredit < FEvery) {
        ++FSkipped;
        return false;
    }
    FCredit -= FEvery;
    skipped = FSkipped;
    FSkipped = 0;
    return true;
}

void TRateLimit::Reset()
{
    std::lock_guard<std::mutex> lock(FLock);
    FCredit = -1;
    FRefilled = 0;
    FSkipped = 0;
}

namespace {
void LogRefusalWithin(TRateLimit& limit, const AnsiString& text)
{
    int64_t skipped = 0;
    if (!limit.Take(Admission().Now(), skipped))
        return;
    AnsiString line = text;
    const AnsiString* peer = HandledPeer != nullptr ? HandledPeer->Address : nullptr;
    if (peer != nullptr && !peer->empty() && text.find(*peer) == AnsiString::npos)
        line += " [peer " + *peer + "]";
    if (skipped > 0)
        line += Format(" (%lld similar lines left out before)", (long long)skipped);
    Debug->LogTo(SystemLogTarget(), line, true);
}
} // namespace

void LogRefusal(const AnsiString& text)
{
    const bool session = HandledPeer != nullptr && HandledPeer->Limit != nullptr && HandledPeer->LoggedIn &&
                         HandledPeer->LoggedIn();
    LogRefusalWithin(session ? *HandledPeer->Limit : Admission().RefusalLimit, text);
}

void LogCallerRefusal(const AnsiString& text)
{
    LogRefusalWithin(Admission().RefusalLimit, text);
}

void PostPeerStatus(const AnsiString& text)
{
    TAdmission& admission = Admission();
    int64_t skipped = 0;
    if (admission.PeerStatusLimit.Take(admission.Now(), skipped))
        PostStatus(text);
}

// ---- address groups

namespace {
// The first `bits` bits of the bytes, the rest cleared.
void KeepPrefix(uint8_t* bytes, size_t size, int bits)
{
    for (size_t i = 0; i < size; ++i) {
        const int left = bits - int(i) * 8;
        bytes[i] &= left >= 8 ? 0xff : left <= 0 ? 0 : uint8_t(0xff << (8 - left));
    }
}
} // namespace

AnsiString AddressGroup(const AnsiString& address)
{
    const TAdmissionSettings& settings = Admission().Settings;
    const int prefix4 = std::clamp(settings.Prefix4, 0, 32);
    const int prefix6 = std::clamp(settings.Prefix6, 0, 128);
    // A zone (fe80::1%eth0) names the interface, not the peer.
    const AnsiString text = address.substr(0, address.find('%'));
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) {
        if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
            return address;
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
            KeepPrefix(reinterpret_cast<uint8_t*>(&v6), 16, prefix6);
            char out[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &v6, out, sizeof out);
            return AnsiString(out) + Format("/%d", prefix6);
        }
        memcpy(&v4, reinterpret_cast<const uint8_t*>(&v6) + 12, 4);
    }
    KeepPrefix(reinterpret_cast<uint8_t*>(&v4), 4, prefix4);
    char out[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v4, out, sizeof out);
    return AnsiString(out) + Format("/%d", prefix4);
}

namespace {
// An address as one text whichever way it was written: IPv6 in its shortest form, an IPv4
// address mapped into IPv6 as that IPv4 address, without a zone; text that is no address as
// it is.
AnsiString CanonicalAddress(const AnsiString& address)
{
    const AnsiString text = address.substr(0, address.find('%'));
    in_addr v4{};
    in6_addr v6{};
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return address;
    if (!IN6_IS_ADDR_V4MAPPED(&v6))
        return inet_ntop(AF_INET6, &v6, out, sizeof out);
    memcpy(&v4, reinterpret_cast<const uint8_t*>(&v6) + 12, 4);
    return inet_ntop(AF_INET, &v4, out, sizeof out);
}

// Groups whose last turn is remembered.
constexpr size_t kRememberedGroups = 64;

// Forgets the entry of the map with the smallest value once the map holds more than `bound`.
void ForgetOldest(std::map<AnsiString, int64_t>& entries, size_t bound)
{
    while (entries.size() > bound) {
        auto oldest = std::min_element(entries.begin(), entries.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        entries.erase(oldest);
    }
}
} // namespace

uint64_t TGroupTurns::LastTurn(const AnsiString& group) const
{
    auto it = FLast.find(group);
    return it == FLast.end() ? 0 : it->second;
}

void TGroupTurns::Took(const AnsiString& group)
{
    FLast[group] = ++FCount;
    if (FLast.size() <= kRememberedGroups)
        return;
    auto oldest = FLast.begin();
    for (auto it = FLast.begin(); it != FLast.end(); ++it)
        if (it->second < oldest->second)
            oldest = it;
    FLast.erase(oldest);
}

void TGroupTurns::Clear()
{
    FLast.clear();
    FCount = 0;
}

// ---- password checks

int64_t TLoginGuard::Now() const
{
    return Ticks ? Ticks() : Admission().Now();
}

void TLoginGuard::Refill(int64_t now)
{
    const int64_t cap = kCheckBurst * kCheckEveryMs;
    if (FCredit < 0) {
        FCredit = cap;
        FRefilled = now;
    }
    FCredit = std::min(cap, FCredit + std::max<int64_t>(0, now - FRefilled));
    FRefilled = now;
}

uint64_t TLoginGuard::Join(const AnsiString& address)
{
    const AnsiString group = AddressGroup(address);
    std::lock_guard<std::mutex> lock(FLock);
    FLine.push_back({FNextTicket, address, group});
    return FNextTicket++;
}

bool TLoginGuard::Turn(uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(FLock);
    Refill(Now());
    if (FLine.empty() || FCredit < kCheckEveryMs)
        return false;
    // The line is in the order the passwords came: the first of the best ranked addresses
    // of the group whose last check is the oldest has the turn.
    auto order = [this](const TWaitingCheck& w) {
        return std::make_pair(Rank ? Rank(w.Address) : 0, FTurns.LastTurn(w.Group));
    };
    auto next = FLine.begin();
    auto nextOrder = order(*next);
    for (auto it = std::next(FLine.begin()); it != FLine.end(); ++it) {
        const auto itOrder = order(*it);
        if (itOrder < nextOrder) {
            next = it;
            nextOrder = itOrder;
        }
    }
    if (next->Ticket != ticket)
        return false;
    // The check is spent now; a right password gives it back.
    FCredit -= kCheckEveryMs;
    FTurns.Took(next->Group);
    FLine.erase(next);
    return true;
}

bool TLoginGuard::WaitTurn(uint64_t ticket, const std::function<bool()>& linkUp,
                           const std::function<void(int ms)>& idle)
{
    constexpr int kLookEveryMs = 20;
    bool turn = false;
    while (!(turn = Turn(ticket)) && linkUp())
        idle(kLookEveryMs);
    if (turn && !linkUp()) {
        // Closed as its turn came (it made room for another caller): the password goes
        // unchecked and its check is not spent.
        Refund();
        turn = false;
    }
    if (!turn)
        Leave(ticket);
    return turn;
}

void TLoginGuard::Leave(uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(FLock);
    std::erase_if(FLine, [ticket](const TWaitingCheck& w) { return w.Ticket == ticket; });
}

void TLoginGuard::Failed(const AnsiString& address, uint32_t unit)
{
    int waiting = 0;
    int64_t failed = 0;
    bool paced = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FFailed;
        failed = FFailed;
        waiting = int(FLine.size());
        Refill(Now());
        paced = FCredit < kCheckEveryMs;
    }
    LogRefusal(Format("Remote: password mismatch with unit #%u from %s (%lld wrong passwords since the start)", unit,
                      address.c_str(), (long long)failed));
    if (paced)
        LogRefusal(Format("Remote: passwords are checked one a second after failed ones, %d waiting", waiting));
}

void TLoginGuard::Succeeded()
{
    Refund();
}

void TLoginGuard::Refund()
{
    std::lock_guard<std::mutex> lock(FLock);
    // Before any check was spent the checks in hand are full, not one short of them.
    Refill(Now());
    FCredit = std::min(kCheckBurst * kCheckEveryMs, FCredit + kCheckEveryMs);
}

int TLoginGuard::Waiting()
{
    std::lock_guard<std::mutex> lock(FLock);
    return int(FLine.size());
}

int64_t TLoginGuard::FailedChecks()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FFailed;
}

void TLoginGuard::Clear()
{
    std::lock_guard<std::mutex> lock(FLock);
    FLine.clear();
    FTurns.Clear();
    FCredit = -1;
    FRefilled = 0;
    FFailed = 0;
}

// ---- places

bool GivesWay(int stage, int64_t ageMs, bool openUnit)
{
    return stage == lsNone || (stage == lsHello && ageMs >= (openUnit ? kOpenUnitGraceMs : kLoginGraceMs));
}

namespace {
// Of the places that may go, the lowest ranked, then the least advanced, then the longest held
// (or with `newest`, the one held the shortest: of passwords waiting, the furthest from its
// check).
int WorstOf(const std::vector<TPlace>& places, bool newest, const std::function<bool(const TPlace&)>& mayGo)
{
    int chosen = -1;
    for (size_t i = 0; i < places.size(); ++i) {
        const TPlace& p = places[i];
        if (p.Fixed || p.Stage == lsLoggedIn || !mayGo(p))
            continue;
        if (chosen < 0) {
            chosen = int(i);
            continue;
        }
        const TPlace& c = places[size_t(chosen)];
        const bool before = newest ? p.Started >= c.Started : p.Started < c.Started;
        if (p.Rank > c.Rank || (p.Rank == c.Rank && (p.Stage < c.Stage || (p.Stage == c.Stage && before))))
            chosen = int(i);
    }
    return chosen;
}
} // namespace

int ChooseLeaving(const std::vector<TPlace>& places, const AnsiString& group, TRoomBy& by, int rank)
{
    by = TRoomBy::None;
    std::map<AnsiString, int> held;
    for (const TPlace& p : places)
        ++held[p.Group];
    const int own = held[group];
    int chosen = WorstOf(places, true, [rank](const TPlace& p) { return p.Rank > rank; });
    if (chosen >= 0) {
        by = places[size_t(chosen)].Rank >= rkPenalised && rank < rkPenalised ? TRoomBy::Penalty : TRoomBy::Trust;
        return chosen;
    }
    // By stage from a better ranked network only once its session has been quiet for the grace:
    // a penalised network's reconnects must not push out a newcomer of a better network before
    // its hello is read.
    chosen = WorstOf(places, false, [&](const TPlace& p) {
        return p.ByStage && (p.Rank >= rank || p.Quiet) && (p.Group == group || held[p.Group] + kShareMargin > own);
    });
    if (chosen >= 0) {
        by = TRoomBy::Stage;
        return chosen;
    }
    for (size_t i = 0; i < places.size(); ++i) {
        const TPlace& p = places[i];
        const int count = held[p.Group];
        // Never the place of a caller ranked above the newcomer: an address that has logged in
        // keeps its place against callers of other networks however many places its network's
        // other addresses hold.
        if (p.Fixed || !p.Unchecked || p.Stage == lsLoggedIn || p.Group == group || own + kShareMargin > count ||
            p.Rank < rank)
            continue;
        const TPlace* c = chosen < 0 ? nullptr : &places[size_t(chosen)];
        const int chosenCount = c == nullptr ? 0 : held[c->Group];
        // Of places started on the same tick, the one come last is the newest.
        if (c == nullptr || count > chosenCount || (count == chosenCount && p.Started >= c->Started))
            chosen = int(i);
    }
    if (chosen >= 0)
        by = TRoomBy::Share;
    return chosen;
}

// ---- the owner

TAdmission::TAdmission()
{
    Reset();
}

void TAdmission::Reset(uint32_t seed)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        Settings = TAdmissionSettings{};
        FPenalties.clear();
        FTrusted.clear();
        FTrustedAddresses.clear();
        FRandom.seed(seed != 0 ? seed : std::random_device{}());
    }
    Ticks = nullptr;
    Guard.Clear();
    Guard.Ticks = nullptr;
    Guard.Rank = [this](const AnsiString& group) { return Rank(group); };
    RefusalLimit.Reset();
    PeerStatusLimit.Reset();
    CancelLimit.Reset();
}

int64_t TAdmission::Now() const
{
    return Ticks ? Ticks() : SteadyTicks();
}

bool TAdmission::PenalisedLocked(const AnsiString& group, int64_t now) const
{
    auto it = FPenalties.find(group);
    return it != FPenalties.end() && it->second.Until > now && FTrusted.count(group) == 0;
}

bool TAdmission::Penalised(const AnsiString& group)
{
    const int64_t now = Now();
    std::lock_guard<std::mutex> lock(FLock);
    return PenalisedLocked(group, now);
}

bool TAdmission::Trusted(const AnsiString& group)
{
    std::lock_guard<std::mutex> lock(FLock);
    return FTrusted.count(group) != 0;
}

int TAdmission::Rank(const AnsiString& address)
{
    const AnsiString group = AddressGroup(address);
    const AnsiString host = CanonicalAddress(address);
    const int64_t now = Now();
    std::lock_guard<std::mutex> lock(FLock);
    if (FTrustedAddresses.count(host) != 0)
        return rkAddress;
    if (FTrusted.count(group) != 0)
        return rkNetwork;
    return PenalisedLocked(group, now) ? rkPenalised : rkUnknown;
}

void TAdmission::Penalise(const AnsiString& address, int64_t ms, const char* why)
{
    const AnsiString group = AddressGroup(address);
    const int64_t now = Now();
    int64_t until = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // A network that has logged in is never penalised: its operator must not be locked out
        // by a flood from the same network.
        if (ms <= 0 || FTrusted.count(group) != 0)
            return;
        TPenalty& entry = FPenalties[group];
        if (entry.Until + Settings.MaxPenaltyMs <= now)
            entry.Offences = 0;
        ++entry.Offences;
        entry.Until = std::min(std::max(entry.Until, now) + ms * entry.Offences, now + Settings.MaxPenaltyMs);
        until = entry.Until;
        // Networks long free of penalties go first, then those whose penalty ends the soonest.
        const int64_t forget = now - Settings.MaxPenaltyMs;
        std::erase_if(FPenalties, [forget](const auto& e) { return e.second.Until <= forget; });
        while (FPenalties.size() > Settings.RememberedNetworks)
            FPenalties.erase(std::min_element(FPenalties.begin(), FPenalties.end(), [](const auto& a, const auto& b) {
                return a.second.Until < b.second.Until;
            }));
    }
    LogCallerRefusal(Format("Remote: network %s penalised for %lld s more (%s) [peer %s]", group.c_str(),
                      (long long)((until - now + 999) / 1000), why, address.c_str()));
}

void TAdmission::PasswordWrong(const AnsiString& address, uint32_t unit)
{
    Guard.Failed(address, unit);
    Penalise(address, Settings.WrongPasswordPenaltyMs, "a wrong password");
}

void TAdmission::PasswordRight(const AnsiString& address)
{
    Guard.Succeeded();
    const AnsiString group = AddressGroup(address);
    const int64_t now = Now();
    std::lock_guard<std::mutex> lock(FLock);
    FTrusted[group] = now;
    FTrustedAddresses[CanonicalAddress(address)] = now;
    FPenalties.erase(group);
    ForgetOldest(FTrusted, Settings.RememberedNetworks);
    ForgetOldest(FTrustedAddresses, Settings.RememberedNetworks);
}

void TAdmission::SessionEnded(const AnsiString& address, bool loggedIn, bool gavePassword)
{
    // A wrong password has had its penalty; a password waiting when the session went is no
    // fault of its network.
    if (!loggedIn && !gavePassword)
        Penalise(address, Settings.NoPasswordPenaltyMs, "a session ended without a password");
}

bool TAdmission::DropsAtRandom(int unchecked, int capacity, int start)
{
    if (unchecked < start)
        return false;
    if (unchecked >= capacity)
        return true;
    const int span = std::max(1, capacity - start);
    const int percent = Settings.DropPercent + (100 - Settings.DropPercent) * (unchecked - start) / span;
    std::lock_guard<std::mutex> lock(FLock);
    return int(FRandom() % 100) < percent;
}

TAdmit TAdmission::Admit(const AnsiString& address, const std::vector<TPlace>& places, int capacity)
{
    const AnsiString group = AddressGroup(address);
    const int rank = Rank(address);
    const int unchecked =
        int(std::count_if(places.begin(), places.end(), [](const TPlace& p) { return p.Stage != lsLoggedIn; }));
    TAdmit admit;
    // A free place a caller of a network from which nobody has logged in may not take at
    // once: the fuller the unit, the likelier it stays free for a newcomer of another network.
    // A penalised network's callers are dropped from DropStart places on; the others, once
    // most places are held by callers not logged in, when their network holds none yet (many
    // networks holding a place each, as a flood calling from a new network each time; a
    // network holding several is bounded by the share).
    const bool holdsNone =
        std::none_of(places.begin(), places.end(), [&group](const TPlace& p) { return p.Group == group; });
    const bool mayDrop = rank >= rkPenalised || (rank == rkUnknown && holdsNone);
    const int dropStart = rank >= rkPenalised ? Settings.DropStart : capacity / 2 + 1;
    if (mayDrop && int(places.size()) < capacity && DropsAtRandom(unchecked, capacity, dropStart)) {
        LogCallerRefusal(Format("Remote: a caller of %s dropped at random, %d of %d places held by callers not logged in "
                          "[peer %s]", rank >= rkPenalised ? "a penalised network" : "a network never logged in",
                          unchecked, capacity, address.c_str()));
        admit.Dropped = true;
        return admit;
    }
    if (int(places.size()) < capacity) {
        admit.Taken = true;
        return admit;
    }
    // Every place is held: the rules of the places decide.
    std::vector<TPlace> ranked = places;
    for (TPlace& p : ranked)
        p.Rank = Rank(p.Address.empty() ? p.Group : p.Address);
    admit.Leaving = ChooseLeaving(ranked, group, admit.By, rank);
    admit.Taken = admit.Leaving >= 0;
    return admit;
}

} // namespace kym
