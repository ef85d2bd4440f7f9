/*
 * Telephony for a modem link: calls go through a table of line functions bound on first use, and
 * answers come back as messages. A session initialises the application and opens lines; a line
 * owns its calls and is itself the instance value the driver hands back, so LineCallback can route
 * each message to HandleMessage. Requests that finish later leave a kind and an ID on the call,
 * and the matching LINE_REPLY moves the call on. Teardown runs inwards out: calls before their
 * line, lines before the application shuts down. BindLock guards the binding, LivesLock the set of
 * living lines.
 */
#include "remote/uTAPI.h"

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "foundation/dutils_paths.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "remote/fModemConfig.h"

namespace kym {

const char* const kDataModemClass = "comm/datamodem";

namespace {

// First size offered for a driver's answer. LoadDevConfig grows beyond it when asked to; the
// capability queries make a single attempt with it.
constexpr uint32_t kBlock = 8192;
// Versions carry the major number in the high 16 bits and the minor in the low 16, so the range
// negotiated is 1.0 (0x10000) to 1.4 (0x10004).
constexpr uint32_t kLowVersion = 0x10000;
constexpr uint32_t kHighVersion = 0x10004;

// Guards the four variables below. It is not recursive and is held while a loader runs, so a
// loader must not call LoadTAPI, SetTAPILoader or any wrapper.
std::mutex BindLock;
TTAPILoader Loader = nullptr;
const TTAPIFunctions* Bound = nullptr;
// Tells "not looked yet" from "looked and found nothing", since Bound is null in both cases; a
// loader that returned null is not asked again until SetTAPILoader resets this.
bool Tried = false;
// Successful lineInitialize calls less successful lineShutdown calls.
int UsageCount = 0;

// Lines alive now: a message whose instance is none of them is ignored.
std::mutex LivesLock;
// Entries are only compared as addresses, so a stale instance value can be looked up without being
// dereferenced.
std::set<const TTAPILine*> LiveLines;

// The table to call through, binding it first if needed; null when there is no telephony.
const TTAPIFunctions* F()
{
    // Must come before the guard: LoadTAPI takes BindLock itself, and locking it twice on one
    // thread would deadlock.
    LoadTAPI();
    std::lock_guard g(BindLock);
    return Bound;
}

// Eight upper-case hex digits for the log: an error of -1, cast to unsigned, reads FFFFFFFF.
AnsiString Hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%.8X", v);
    return b;
}

// A variable-size structure of `size` bytes with its total size set.
template <typename T>
std::vector<uint8_t> Block(uint32_t size)
{
    // Never smaller than the fixed part of T, and zero-filled, so fields the driver leaves alone
    // read as 0. Block<LINETRANSLATEOUTPUT>(2048) tells the driver it has 2048 bytes, or sizeof(T)
    // if that were larger.
    std::vector<uint8_t> b(std::max<uint32_t>(size, sizeof(T)), 0);
    reinterpret_cast<T*>(b.data())->dwTotalSize = uint32_t(b.size());
    return b;
}

// Entry point for the driver's messages; instance is the TTAPILine pointer that OpenLine gave to
// lineOpen.
void LineCallback(uint32_t device, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t p2, uintptr_t p3)
{
    auto* line = reinterpret_cast<TTAPILine*>(instance);
    {
        // The lock covers the lookup only. HandleMessage runs event handlers, and one that opens
        // or frees a line takes LivesLock again in the line's constructor or destructor.
        std::lock_guard g(LivesLock);
        if (!LiveLines.count(line))
            return;
    }
    line->HandleMessage(device, message, p1, p2, p3);
}

} // namespace

// Returns from the enclosing wrapper, so nothing after it runs. No binding and a null table entry
// both give -1, which callers treat like any other negative driver error.
#define KYM_TAPI_CALL(member, ...)                              \
    do {                                                        \
        const TTAPIFunctions* f = F();                          \
        return f != nullptr && f->member != nullptr ? f->member(__VA_ARGS__) : -1; \
    } while (0)

const TTAPIFunctions& ModemLineFunctions()
{
    // Filled once on first use and kept for the life of the process, so Bound may hold its
    // address.
    static const TTAPIFunctions table = [] {
        TTAPIFunctions t;
        t.Accept = &kym::lineAccept;
        t.Answer = &kym::lineAnswer;
        t.Close = &kym::lineClose;
        t.ConfigDialogEdit = &kym::lineConfigDialogEdit;
        t.DeallocateCall = &kym::lineDeallocateCall;
        t.Drop = &kym::lineDrop;
        t.GetDevCaps = &kym::lineGetDevCaps;
        t.GetDevConfig = &kym::lineGetDevConfig;
        t.GetID = &kym::lineGetID;
        t.GetNumRings = &kym::lineGetNumRings;
        t.Initialize = &kym::lineInitialize;
        t.MakeCall = &kym::lineMakeCall;
        t.NegotiateAPIVersion = &kym::lineNegotiateAPIVersion;
        t.Open = &kym::lineOpen;
        t.SetDevConfig = &kym::lineSetDevConfig;
        t.SetNumRings = &kym::lineSetNumRings;
        t.SetStatusMessages = &kym::lineSetStatusMessages;
        t.Shutdown = &kym::lineShutdown;
        t.TranslateAddress = &kym::lineTranslateAddress;
        t.UncompleteCall = &kym::lineUncompleteCall;
        t.DispatchMessages = &kym::lineDispatchMessages;
        t.SetMessageWake = &kym::lineSetMessageWake;
        return t;
    }();
    return table;
}

// Forgets the current binding, and the next wrapper call asks the new loader. The usage count
// restarts at 0, so applications initialised earlier are no longer counted and their later calls
// go to the new table.
void SetTAPILoader(TTAPILoader loader)
{
    std::lock_guard g(BindLock);
    Loader = loader;
    Bound = nullptr;
    Tried = false;
    UsageCount = 0;
}

bool LoadTAPI()
{
    std::lock_guard g(BindLock);
    if (!Tried) {
        Tried = true;
        // A null result is kept as well, and each wrapper then answers -1.
        Bound = Loader != nullptr ? Loader() : &ModemLineFunctions();
    }
    return Bound != nullptr;
}

// Only reports the state; unlike LoadTAPI it never triggers a binding.
bool TAPILoaded()
{
    std::lock_guard g(BindLock);
    return Bound != nullptr;
}

namespace tapi {
int32_t lineAccept(HCALL c, const char* i, uint32_t s) { KYM_TAPI_CALL(Accept, c, i, s); }
int32_t lineAnswer(HCALL c, const char* i, uint32_t s) { KYM_TAPI_CALL(Answer, c, i, s); }
int32_t lineClose(HLINE l) { KYM_TAPI_CALL(Close, l); }
int32_t lineConfigDialogEdit(uint32_t d, uintptr_t o, const char* cls, const void* in, uint32_t n, VARSTRING* out)
{
    KYM_TAPI_CALL(ConfigDialogEdit, d, o, cls, in, n, out);
}
int32_t lineDeallocateCall(HCALL c) { KYM_TAPI_CALL(DeallocateCall, c); }
int32_t lineDrop(HCALL c, const char* i, uint32_t s) { KYM_TAPI_CALL(Drop, c, i, s); }
int32_t lineGetDevCaps(HLINEAPP a, uint32_t d, uint32_t v, uint32_t e, LINEDEVCAPS* caps)
{
    KYM_TAPI_CALL(GetDevCaps, a, d, v, e, caps);
}
int32_t lineGetDevConfig(uint32_t d, VARSTRING* c, const char* cls) { KYM_TAPI_CALL(GetDevConfig, d, c, cls); }
int32_t lineGetID(HLINE l, uint32_t a, HCALL c, uint32_t s, VARSTRING* id, const char* cls)
{
    KYM_TAPI_CALL(GetID, l, a, c, s, id, cls);
}
int32_t lineGetNumRings(HLINE l, uint32_t a, uint32_t* n) { KYM_TAPI_CALL(GetNumRings, l, a, n); }
// Written out rather than through the macro because a success has to be counted afterwards.
int32_t lineInitialize(HLINEAPP* app, uintptr_t inst, LINECALLBACK cb, const char* name, uint32_t* n)
{
    const TTAPIFunctions* f = F();
    if (f == nullptr || f->Initialize == nullptr)
        return -1;
    const int32_t r = f->Initialize(app, inst, cb, name, n);
    // Only a success counts, so a failed attempt needs no matching lineShutdown.
    if (r == 0) {
        std::lock_guard g(BindLock);
        ++UsageCount;
    }
    return r;
}
int32_t lineMakeCall(HLINE l, HCALL* c, const char* d, uint32_t cc, const LINECALLPARAMS* p)
{
    KYM_TAPI_CALL(MakeCall, l, c, d, cc, p);
}
int32_t lineNegotiateAPIVersion(HLINEAPP a, uint32_t d, uint32_t lo, uint32_t hi, uint32_t* v, uint32_t* e)
{
    KYM_TAPI_CALL(NegotiateAPIVersion, a, d, lo, hi, v, e);
}
int32_t lineOpen(HLINEAPP a, uint32_t d, HLINE* l, uint32_t v, uint32_t e, uintptr_t i, uint32_t p, uint32_t m,
                 const LINECALLPARAMS* cp)
{
    KYM_TAPI_CALL(Open, a, d, l, v, e, i, p, m, cp);
}
int32_t lineSetDevConfig(uint32_t d, const void* c, uint32_t n, const char* cls) { KYM_TAPI_CALL(SetDevConfig, d, c, n, cls); }
int32_t lineSetNumRings(HLINE l, uint32_t a, uint32_t n) { KYM_TAPI_CALL(SetNumRings, l, a, n); }
int32_t lineSetStatusMessages(HLINE l, uint32_t s, uint32_t a) { KYM_TAPI_CALL(SetStatusMessages, l, s, a); }
// Pairs with a successful lineInitialize. With two applications the first shutdown takes the count
// from 2 to 1 and keeps the binding; the second reaches 0 and drops it.
int32_t lineShutdown(HLINEAPP app)
{
    const TTAPIFunctions* f = F();
    if (f == nullptr || f->Shutdown == nullptr)
        return -1;
    // Called without BindLock, which is taken only to adjust the count once the driver has
    // returned.
    const int32_t r = f->Shutdown(app);
    if (r == 0) {
        std::lock_guard g(BindLock);
        if (--UsageCount <= 0) {
            // The last user is gone: the binding is dropped and made again on next use.
            UsageCount = 0;
            Bound = nullptr;
            Tried = false;
        }
    }
    return r;
}
int32_t lineTranslateAddress(HLINEAPP a, uint32_t d, uint32_t v, const char* in, uint32_t c, uint32_t o,
                             LINETRANSLATEOUTPUT* out)
{
    KYM_TAPI_CALL(TranslateAddress, a, d, v, in, c, o, out);
}
int32_t lineUncompleteCall(HLINE l, uint32_t r) { KYM_TAPI_CALL(UncompleteCall, l, r); }
} // namespace tapi

// ---- errors and strings

ETAPIError::ETAPIError(int32_t code) : Exception(Format("TAPI Error 0x%8x", uint32_t(code))), FCode(code) {}

// Raises for any nonzero result, positive ones included, so it suits functions that answer 0 or an
// error, not those that may return a request ID, such as lineMakeCall.
void RaiseIfTAPIError(int32_t result)
{
    if (result != 0)
        throw ETAPIError(result);
}

// The offset counts bytes from the start of the structure. Nothing here checks the bounds: the
// caller must first make sure that offset plus size lies within its buffer.
AnsiString TAPIString(const void* structure, uint32_t size, uint32_t offset, uint32_t format)
{
    if (structure == nullptr || size == 0)
        return {};
    const char* p = static_cast<const char*>(structure) + offset;
    AnsiString text;
    // Format 3 is decoded as pairs of bytes; any other value is copied byte for byte.
    if (format == 3) {
        // Wide text: two bytes a character, kept when it fits one byte.
        for (uint32_t i = 0; i + 1 < size; i += 2) {
            // Low byte first: 41 00 gives 0x0041, kept as "A", while AC 20 gives 0x20AC, which
            // does not fit one byte and becomes "?". An odd last byte is ignored.
            const uint16_t ch = uint16_t(uint8_t(p[i]) | (uint8_t(p[i + 1]) << 8));
            text += ch < 256 ? char(ch) : '?';
        }
    } else
        text.assign(p, size);
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// ---- line devices

void TLineDevice::LoadDevConfig(const AnsiString& deviceClass)
{
    // The old block goes first, so each failing exit below leaves the device without a
    // configuration rather than with a stale one.
    FConfig.clear();
    FHasConfig = false;
    uint32_t size = kBlock;
    // Grows to what the driver says it needs (bounded).
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> b = Block<VARSTRING>(size);
        auto* v = reinterpret_cast<VARSTRING*>(b.data());
        if (tapi::lineGetDevConfig(uint32_t(DeviceID), v, deviceClass.c_str()) != 0)
            return;
        // The driver had more to say than fitted. If 8192 bytes were offered and 10000 are needed,
        // the next round offers 10000; after four rounds without a fit the device stays
        // unconfigured.
        if (v->dwNeededSize > v->dwTotalSize) {
            // The limit is for the configuration itself, so the structure in front of it is
            // allowed on top.
            if (v->dwNeededSize > kMaxDevConfig + sizeof(VARSTRING))
                return;
            size = v->dwNeededSize;
            continue;
        }
        // Added in 64 bits: an offset of 0xFFFFFFF0 and a size of 0x20 would wrap to 0x10 in 32
        // bits and pass the check.
        if (uint64_t(v->dwStringOffset) + v->dwStringSize > b.size())
            return;
        FConfig.assign(b.begin() + v->dwStringOffset, b.begin() + v->dwStringOffset + v->dwStringSize);
        // Kept apart from FConfig because a driver may answer with zero bytes, which still counts
        // as having a configuration.
        FHasConfig = true;
        return;
    }
}

// Passes the held block in and receives the edited one in a separate buffer, so every false return
// after loading leaves the held block unchanged. The result is only held here; SetDevConfig is
// what hands a block to the driver.
bool TLineDevice::EditDevConfig(uintptr_t owner, const AnsiString& deviceClass)
{
    if (!FHasConfig)
        LoadDevConfig(deviceClass);
    if (!FHasConfig)
        return false;
    // Leaves room for the block to grow by 8192 bytes. A larger answer is refused, since asking
    // again would run the dialog a second time.
    std::vector<uint8_t> b = Block<VARSTRING>(kBlock + uint32_t(FConfig.size()));
    auto* v = reinterpret_cast<VARSTRING*>(b.data());
    if (tapi::lineConfigDialogEdit(uint32_t(DeviceID), owner, deviceClass.c_str(), FConfig.data(),
                                   uint32_t(FConfig.size()), v) != 0)
        return false;
    if (v->dwNeededSize > v->dwTotalSize || uint64_t(v->dwStringOffset) + v->dwStringSize > b.size())
        return false;
    FConfig.assign(b.begin() + v->dwStringOffset, b.begin() + v->dwStringOffset + v->dwStringSize);
    return true;
}

void TLineDevice::SetDevConfig(const void* block, uint32_t size, const AnsiString& deviceClass)
{
    FConfig.clear();
    FHasConfig = false;
    // Null or size 0 just clears the held block; the driver is not told.
    if (block == nullptr || size == 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(block);
    // Copied, so the caller keeps its own memory.
    FConfig.assign(bytes, bytes + size);
    FHasConfig = true;
    tapi::lineSetDevConfig(uint32_t(DeviceID), block, size, deviceClass.c_str());
}

// Null for an index out of range. The list keeps ownership, so the pointer lasts no longer than
// the list.
TLineDevice* TLineDeviceList::GetDevice(int index) const
{
    return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

// The first match wins, null if there is none. The permanent ID identifies a device across runs,
// whereas DeviceID is its position in the current enumeration.
TLineDevice* TLineDeviceList::FindByPermanentID(uint32_t id) const
{
    for (const auto& d : FItems)
        if (d->PermanentLineID == id)
            return d.get();
    return nullptr;
}

// ---- session

TTAPISession::TTAPISession(bool debug) : Debug(debug) {}

// Lines go while the application is still initialised, because their destructors close handles and
// log through this session.
TTAPISession::~TTAPISession()
{
    Log("TAPISession.Destroy");
    while (!FLines.empty())
        delete FLines.back(); // a line leaves the list as it goes
    if (FInitCount > 0)
        DeInit();
    // Qt discards events still posted to a deleted object, so a queued ProcessMessages cannot run
    // on the destroyed session.
    delete FReceiver;
    FReceiver = nullptr;
    Log("TAPISession.Destroyed");
}

// OnLog gets each text whatever Debug says; only the log file depends on Debug.
void TTAPISession::Log(const AnsiString& text)
{
    if (OnLog)
        OnLog(text);
    if (Debug)
        AppendTimestampedLine(ExpandDataPath(".\\tapi.log"), text, true, 0);
}

// Can be called repeatedly: once initialised it returns true at once, and after a failure the next
// call tries again. FInitCount is therefore only ever 0 or 1.
bool TTAPISession::Init()
{
    if (FInitCount > 0)
        return true;
    uint32_t devices = 0;
    // The instance is 0 here; each line supplies its own when it is opened.
    if (tapi::lineInitialize(&FApp, 0, &LineCallback, nullptr, &devices) != 0) {
        Log("TTAPISession.Init Failed");
        return false;
    }
    FNumDevices = int32_t(devices);
    FInitCount = 1;
    // Messages reach the lines through the event loop of the thread that initialised.
    if (QCoreApplication::instance() != nullptr && FReceiver == nullptr)
        FReceiver = new QObject;
    // Without a Qt application, or with a table lacking this entry, no wake is installed and
    // messages arrive only when someone calls ProcessMessages.
    if (const TTAPIFunctions* f = F(); f != nullptr && f->SetMessageWake != nullptr && FReceiver != nullptr) {
        QObject* receiver = FReceiver;
        // Queued delivery makes ProcessMessages run from the event loop of the receiver's thread,
        // whichever thread sends the wake, and not inside the wake call itself.
        f->SetMessageWake(FApp, [this, receiver] {
            QMetaObject::invokeMethod(receiver, [this] { ProcessMessages(); }, Qt::QueuedConnection);
        });
    }
    Log("TTAPISession.Init Succeeded");
    return true;
}

// Open lines are not touched, so they should be freed beforehand. The receiver stays for a later
// Init, and a ProcessMessages still queued finds the count at 0 and does nothing.
void TTAPISession::DeInit()
{
    tapi::lineShutdown(FApp);
    FInitCount = 0;
    Log("TTAPISession.DeInit");
}

// Gives back the dispatcher's own result, or 0 when the session is not initialised or there is no
// dispatcher.
int TTAPISession::ProcessMessages()
{
    if (FInitCount == 0)
        return 0;
    const TTAPIFunctions* f = F();
    return f != nullptr && f->DispatchMessages != nullptr ? f->DispatchMessages(FApp) : 0;
}

// Null only when Init fails; no matching device gives an empty list. Devices that fail a query or
// a mask are skipped, so an index in the list need not equal the DeviceID.
std::unique_ptr<TLineDeviceList> TTAPISession::GetLineDevices(uint32_t bearerMask, uint32_t mediaMask)
{
    if (!Init())
        return nullptr;
    auto list = std::make_unique<TLineDeviceList>();
    for (int32_t i = 0; i < FNumDevices; ++i) {
        uint32_t version = 0, ext = 0;
        if (tapi::lineNegotiateAPIVersion(FApp, uint32_t(i), kLowVersion, kHighVersion, &version, &ext) != 0)
            continue;
        std::vector<uint8_t> b = Block<LINEDEVCAPS>(kBlock);
        auto* caps = reinterpret_cast<LINEDEVCAPS*>(b.data());
        if (tapi::lineGetDevCaps(FApp, uint32_t(i), version, 0, caps) != 0)
            continue;
        // A mask of 0 accepts every device; otherwise one shared bit is enough, so a mask of 6
        // accepts modes of 2.
        if (bearerMask != 0 && (caps->dwBearerModes & bearerMask) == 0)
            continue;
        if (mediaMask != 0 && (caps->dwMediaModes & mediaMask) == 0)
            continue;
        auto d = std::make_unique<TLineDevice>();
        // A name reaching outside the buffer is left empty, and the device is still listed.
        d->Name = uint64_t(caps->dwLineNameOffset) + caps->dwLineNameSize <= b.size()
                      ? TAPIString(caps, caps->dwLineNameSize, caps->dwLineNameOffset, caps->dwStringFormat)
                      : AnsiString();
        d->DeviceID = i;
        d->PermanentLineID = caps->dwPermanentLineID;
        const uint32_t used = std::min<uint32_t>(caps->dwUsedSize, uint32_t(b.size()));
        d->Caps.assign(b.begin(), b.begin() + used);
        reinterpret_cast<LINEDEVCAPS*>(d->Caps.data())->dwTotalSize = used;
        list->Add(std::move(d));
    }
    return list;
}

TTAPILine* TTAPISession::OpenLine(uint32_t deviceID, uint32_t privileges, uint32_t mediaModes)
{
    if (!Init())
        return nullptr;
    Log("TAPISession.OpenLine");
    uint32_t version = 0, ext = 0;
    if (tapi::lineNegotiateAPIVersion(FApp, deviceID, kLowVersion, kHighVersion, &version, &ext) != 0)
        return nullptr;
    // Created before lineOpen because its address is the instance value. It is already among the
    // living lines, so a message sent during the open is not ignored.
    auto* line = new TTAPILine(this);
    HLINE handle = 0;
    const int32_t r = tapi::lineOpen(FApp, deviceID, &handle, version, 0, reinterpret_cast<uintptr_t>(line), privileges,
                                     mediaModes, nullptr);
    if (r != 0) {
        // Handle is still 0 and Open false, so the destructor closes nothing and merely takes the
        // line off the lists.
        delete line;
        throw ETAPIError(r);
    }
    line->Handle = handle;
    line->Open = true;
    line->APIVersion = version;
    line->DeviceID = deviceID;
    // Selects the device states the driver reports. Ringing is the vital one: AnswerAfterRings
    // runs only on those messages.
    tapi::lineSetStatusMessages(handle, LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED |
                                            LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_MAINTENANCE | LINEDEVSTATE_REINIT,
                                0);
    Log(Format("TAPISession.OpenLine Succeeded with version %d.%d", int(version >> 16), int(version & 0xFFFF)));
    return line;
}

// ---- line

TTAPILine::TTAPILine(TTAPISession* session) : FSession(session)
{
    // Joining this list makes the session the owner: its destructor frees the lines still in it.
    FSession->FLines.push_back(this);
    std::lock_guard g(LivesLock);
    LiveLines.insert(this);
}

TTAPILine::~TTAPILine()
{
    {
        // Done first, so a message dispatched during the rest of the teardown is dropped by
        // LineCallback.
        std::lock_guard g(LivesLock);
        LiveLines.erase(this);
    }
    FSession->Log("TAPILine.Destroy");
    SetStatus("Shutting Down");
    // Calls go before the line handle is closed, because their destructors still use Handle and
    // Open. Each removes itself from FCalls, which ends the loop.
    while (!FCalls.empty())
        delete FCalls.back();
    if (Open) {
        FSession->Log("TAPILine.lineClose");
        tapi::lineSetStatusMessages(Handle, 0, 0);
    }
    // A line the driver closed under us still gives its handle back.
    if (Handle != 0)
        tapi::lineClose(Handle);
    Open = false;
    OnCallConnected = nullptr;
    OnCallDisconnected = nullptr;
    auto& lines = FSession->FLines;
    // The loop in the session's destructor relies on this removal to finish.
    lines.erase(std::remove(lines.begin(), lines.end(), this), lines.end());
    FSession->Log("TAPILine.Destroyed");
}

// Asks the driver once and keeps the answer; a failure gives null and is not remembered, so the
// next call asks again. The pointer belongs to the line.
LINEDEVCAPS* TTAPILine::GetDevCaps()
{
    if (FCaps.empty()) {
        std::vector<uint8_t> b = Block<LINEDEVCAPS>(kBlock);
        auto* caps = reinterpret_cast<LINEDEVCAPS*>(b.data());
        if (tapi::lineGetDevCaps(FSession->AppHandle(), DeviceID, APIVersion, ExtVersion, caps) != 0)
            return nullptr;
        // The lower bound keeps the whole fixed structure readable even if the driver reports
        // less; the upper one stays within the buffer.
        const uint32_t used = std::clamp<uint32_t>(caps->dwUsedSize, sizeof(LINEDEVCAPS), uint32_t(b.size()));
        b.resize(used);
        reinterpret_cast<LINEDEVCAPS*>(b.data())->dwTotalSize = used;
        FCaps = std::move(b);
    }
    return reinterpret_cast<LINEDEVCAPS*>(FCaps.data());
}

void TTAPILine::SetStatus(const AnsiString& text)
{
    // Only changes are reported. A new line starts as "Idle", so an idle message arriving first
    // raises no event.
    if (text == FStatus)
        return;
    FStatus = text;
    if (OnStatus)
        OnStatus(this, text);
}

// With holdingOnly, a call whose handle has not been marked as held is passed over.
TTAPICall* TTAPILine::FindCall(HCALL handle, bool holdingOnly) const
{
    for (TTAPICall* c : FCalls)
        if (c->Handle == handle && (!holdingOnly || c->HandleHeld))
            return c;
    return nullptr;
}

// A handle no call knows gets a new call, which enters FCalls in its constructor.
TTAPICall* TTAPILine::CallFor(HCALL handle)
{
    if (TTAPICall* c = FindCall(handle))
        return c;
    auto* c = new TTAPICall(this);
    c->Handle = handle;
    return c;
}

// An unchanged value is not sent, so setting 0 on a new line never reaches the driver. A negative
// value is held as given but sent as 0.
void TTAPILine::SetAnswerRings(int32_t n)
{
    if (n == FAnswerRings)
        return;
    FAnswerRings = n;
    tapi::lineSetNumRings(Handle, 0, uint32_t(std::max(0, n)));
}

int32_t TTAPILine::GetAnswerRings()
{
    uint32_t n = 0;
    // The driver's figure has precedence; the held one serves when the query fails.
    return tapi::lineGetNumRings(Handle, 0, &n) == 0 ? int32_t(n) : FAnswerRings;
}

// Empty when the driver fails or its string lies outside the buffer. Format 1 makes TAPIString
// copy the bytes unchanged.
AnsiString TTAPILine::TranslateAddress(uint32_t options, const AnsiString& number)
{
    std::vector<uint8_t> b = Block<LINETRANSLATEOUTPUT>(2048);
    auto* out = reinterpret_cast<LINETRANSLATEOUTPUT*>(b.data());
    if (tapi::lineTranslateAddress(FSession->AppHandle(), DeviceID, APIVersion, number.c_str(), 0, options, out) != 0)
        return {};
    if (uint64_t(out->dwDialableStringOffset) + out->dwDialableStringSize > b.size())
        return {};
    return TAPIString(out, out->dwDialableStringSize, out->dwDialableStringOffset, 1);
}

// Null if the line is not open, ETAPIError if the driver refuses. The call returned belongs to the
// line and may still be waiting for its reply, in which case HandleHeld is false.
TTAPICall* TTAPILine::MakeCall(const AnsiString& number, uint32_t bearerMode, uint32_t mediaMode, uint32_t flags)
{
    if (!Open)
        return nullptr;
    SetStatus("Calling " + number);
    auto* call = new TTAPICall(this);
    call->PendingKind = TTAPICall::rqMakeCall;
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwBearerMode = bearerMode;
    params.dwMediaMode = mediaMode;
    params.dwCallParamFlags = flags;
    // A negative result is an error, 0 means done at once, and a positive one is a request ID that
    // a later LINE_REPLY repeats. Answering, accepting and dropping follow the same scheme.
    const int32_t r = tapi::lineMakeCall(Handle, &call->Handle, number.c_str(), 0, &params);
    if (r < 0) {
        delete call;
        throw ETAPIError(r);
    }
    if (r == 0)
        call->CallStarted(true);
    else
        call->PendingID = r;
    return call;
}

// Shared by the immediate and the ring-counted answer. On failure the call is deleted before the
// exception leaves, so a caller must not touch it afterwards.
void TTAPILine::StartAnswer(TTAPICall* call)
{
    call->Incoming = true;
    call->PendingKind = TTAPICall::rqAnswer;
    const int32_t r = tapi::lineAnswer(call->Handle, nullptr, 0);
    if (r < 0) {
        FSession->Log("lineAnswer Result is $" + Hex8(uint32_t(r)));
        delete call;
        throw ETAPIError(r);
    }
    if (r == 0)
        call->CallStarted(true);
    else
        call->PendingID = r;
}

void TTAPILine::AnswerCall(HCALL handle)
{
    // Zero or fewer rings turns automatic answering off, and the call is left alone.
    if (FAnswerRings <= 0)
        return;
    TTAPICall* call = CallFor(handle);
    // Set before the reply arrives, so ConnectedCall, which looks only at held handles, finds the
    // call even if the connected message comes first.
    call->HandleHeld = true;
    StartAnswer(call);
}

void TTAPILine::AcceptCall(HCALL handle)
{
    if (FAnswerRings <= 0)
        return;
    // At most one call waits for its rings, the newest accepted, so AnswerAfterRings cannot pick
    // an older one.
    for (TTAPICall* c : FCalls)
        c->AcceptedWaiting = false;
    TTAPICall* call = CallFor(handle);
    call->Incoming = true;
    call->PendingKind = TTAPICall::rqAccept;
    const int32_t r = tapi::lineAccept(handle, nullptr, 0);
    if (r < 0) {
        FSession->Log("lineAccept Result is $" + Hex8(uint32_t(r)));
        delete call;
        throw ETAPIError(r);
    }
    if (r == 0)
        call->CallAccepted();
    else
        call->PendingID = r;
}

void TTAPILine::AnswerAfterRings(uint32_t ringCount)
{
    uint32_t rings = 0;
    if (tapi::lineGetNumRings(Handle, 0, &rings) != 0)
        return;
    // With 3 rings wanted, counts 1 and 2 return here and count 3 goes on to answer.
    if (ringCount < rings || FAnswerRings == 0)
        return;
    for (TTAPICall* c : FCalls)
        if (c->AcceptedWaiting) {
            c->AcceptedWaiting = false;
            StartAnswer(c);
            // Leaving at once matters: StartAnswer runs code that may change FCalls, which would
            // invalidate this loop.
            return;
        }
}

// Marks the call as connected and clears earlier drop marks, so that it can be disconnected again
// later.
void TTAPILine::ConnectedCall(HCALL handle)
{
    FSession->Log("TAPILine.ConnectedCall");
    if (TTAPICall* c = FindCall(handle, true)) {
        c->Connected = true;
        c->Dropping = false;
        c->Dropped = false;
        if (OnCallConnected)
            OnCallConnected(c);
    }
}

// The call must not be used after Disconnect, whose event handler may free it.
void TTAPILine::DisconnectCall(HCALL handle)
{
    FSession->Log("TAPILine.DisconnectCall");
    if (TTAPICall* c = FindCall(handle)) {
        c->Connected = false;
        c->Disconnect();
    }
}

// The parameters change meaning with the message: for a call state, device is the call handle and
// p1 the state; for a device state, p1 is the state and p3 the ring count; for a reply, p1 is the
// request ID and p2 is 0 on success.
void TTAPILine::HandleMessage(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2, uintptr_t p3)
{
    FSession->Log(Format("Device=%x, Msg=%x, Param1=%x, Param2=%x, Param3=%x", device, message, uint32_t(p1),
                         uint32_t(p2), uint32_t(p3)));
    // ETAPIError from answering or accepting is caught here, so it does not travel back through
    // the driver's callback.
    try {
        switch (message) {
        case LINE_CALLSTATE:
            switch (p1) {
            case LINECALLSTATE_IDLE:
                FSession->Log("LINECALLSTATE_IDLE");
                SetStatus("Idle");
                break;
            case LINECALLSTATE_OFFERING: {
                FSession->Log("LINECALLSTATE_OFFERING");
                SetStatus("Incoming Call");
                uint32_t rings = 0;
                if (tapi::lineGetNumRings(Handle, 0, &rings) != 0)
                    break;
                FSession->Log(Format("RingCount=%d, AnswerRings=%d", int(LastRingCount), int(rings)));
                // A device whose capabilities cannot be read is answered at once.
                const LINEDEVCAPS* caps = GetDevCaps();
                // Accepting postpones the answer to the ring messages, so it needs a device that
                // reports ringing. With 3 rings wanted and ringing reported, the call is accepted
                // now and answered at the third ring; otherwise no count would come to trigger the
                // answer.
                if (rings != 1 && caps != nullptr && (caps->dwLineStates & LINEDEVSTATE_RINGING) != 0)
                    AcceptCall(device);
                else
                    AnswerCall(device);
                break;
            }
            case LINECALLSTATE_DIALTONE:
                FSession->Log("LINECALLSTATE_DIALTONE");
                SetStatus("Dialtone Detected");
                break;
            case LINECALLSTATE_DIALING:
                FSession->Log("LINECALLSTATE_DIALING");
                SetStatus("Dialing");
                break;
            case LINECALLSTATE_RINGBACK:
                FSession->Log("LINECALLSTATE_RINGBACK");
                SetStatus("Ringback Detected");
                break;
            case LINECALLSTATE_BUSY:
                FSession->Log("LINECALLSTATE_BUSY");
                SetStatus("Busy Signal");
                break;
            case LINECALLSTATE_CONNECTED:
                FSession->Log("LINECALLSTATE_CONNECTED");
                SetStatus("Connected");
                ConnectedCall(device);
                break;
            case LINECALLSTATE_PROCEEDING:
                FSession->Log("LINECALLSTATE_PROCEEDING");
                SetStatus("Proceeding");
                break;
            case LINECALLSTATE_DISCONNECTED:
                FSession->Log("LINECALLSTATE_DISCONNECTED");
                SetStatus("Disconnected");
                DisconnectCall(device);
                break;
            default:
                FSession->Log("LINECALLSTATE_???");
                break;
            }
            break;
        case LINE_CLOSE: {
            FSession->Log("LINE_CLOSE");
            // Cleared before the calls are handled, so a call freed below does not try to cancel
            // requests on the closed line. Handle stays set for the destructor to release.
            Open = false;
            // A disconnect handler may free any call and so alter FCalls. The loop walks a copy,
            // newest first, and checks that each address is still listed before using it.
            std::vector<TTAPICall*> calls = FCalls;
            for (auto it = calls.rbegin(); it != calls.rend(); ++it)
                if (std::find(FCalls.begin(), FCalls.end(), *it) != FCalls.end())
                    (*it)->Disconnect();
            SetStatus("Closed");
            break;
        }
        case LINE_LINEDEVSTATE:
            switch (p1) {
            case LINEDEVSTATE_RINGING:
                FSession->Log("LINEDEVSTATE_RINGING");
                SetStatus("Incoming Ring");
                LastRingCount = uint32_t(p3);
                FSession->Log(Format("RingCount=%d, AnswerRings=%d", int(LastRingCount), int(GetAnswerRings())));
                AnswerAfterRings(LastRingCount);
                break;
            case LINEDEVSTATE_CONNECTED: FSession->Log("LINEDEVSTATE_CONNECTED"); break;
            case LINEDEVSTATE_DISCONNECTED: FSession->Log("LINEDEVSTATE_DISCONNECTED"); break;
            case LINEDEVSTATE_OUTOFSERVICE: FSession->Log("LINEDEVSTATE_OUTOFSERVICE"); break;
            case LINEDEVSTATE_MAINTENANCE: FSession->Log("LINEDEVSTATE_MAINTENANCE"); break;
            default: FSession->Log("LINEDEVSTATE_???"); break;
            }
            break;
        case LINE_REPLY: {
            FSession->Log("LINE_REPLY");
            TTAPICall* call = nullptr;
            for (TTAPICall* c : FCalls)
                if (c->PendingID != 0 && uint32_t(c->PendingID) == uint32_t(p1))
                    call = c;
            if (call == nullptr)
                break;
            switch (call->PendingKind) {
            case TTAPICall::rqMakeCall:
                FSession->Log("Reply to lineMakeCall");
                call->CallStarted(p2 == 0);
                break;
            case TTAPICall::rqDrop:
                FSession->Log("Reply to lineDrop");
                call->CallDropped();
                break;
            case TTAPICall::rqAnswer:
                FSession->Log("Reply to lineAnswer");
                call->CallStarted(p2 == 0);
                break;
            case TTAPICall::rqAccept:
                FSession->Log("Reply to lineAccept");
                call->CallAccepted();
                break;
            case TTAPICall::rqPickup:
                FSession->Log("Reply to linePickup");
                call->CallStarted(p2 == 0);
                break;
            default:
                break;
            }
            break;
        }
        default:
            FSession->Log("LINE_???");
            break;
        }
    } catch (const std::exception& e) {
        FSession->Log(e.what()); // a failed answer or accept leaves the call to ring out
    }
}

// ---- call

TTAPICall::TTAPICall(TTAPILine* line) : FSession(line->FSession), FLine(line)
{
    // The line owns the call from here on and frees it if it is still listed when the line goes.
    FLine->FCalls.push_back(this);
}

TTAPICall::~TTAPICall()
{
    FSession->Log("TAPICall.Destroy");
    if (!IsDropping() && !IsIdle()) {
        // Not through Disconnect: its event would reach an owner freeing this very call.
        Drop();
    }
    // Only a positive ID stands for a request the driver has yet to answer.
    if (PendingKind != rqNone && PendingID > 0 && FLine->Open) {
        FSession->Log("Aborting Outstanding Request");
        tapi::lineUncompleteCall(FLine->Handle, uint32_t(PendingID));
    }
    auto& calls = FLine->FCalls;
    // After this no message can find the call by its handle or request ID.
    calls.erase(std::remove(calls.begin(), calls.end(), this), calls.end());
    if (HandleHeld || Handle != 0) {
        FSession->Log("De-Allocating Call Handle");
        tapi::lineDeallocateCall(Handle);
        FSession->Log("De-Allocated Call Handle");
    }
    FSession->Log("TAPICall.Destroyed");
}

// Nothing left to drop: no held handle, or one already dropped, and no request outstanding. A call
// still being dialled is not idle, so it can be disconnected.
bool TTAPICall::IsIdle() const
{
    return (!HandleHeld || Dropped) && PendingKind == rqNone;
}

// Dropping stays true after the drop has completed; only ConnectedCall clears it, so a second
// Disconnect does nothing.
bool TTAPICall::IsDropping() const
{
    return Dropping || PendingKind == rqDrop;
}

// Failure ends the request but does not free the call. An outgoing one then holds no handle and
// counts as idle.
void TTAPICall::CallStarted(bool success)
{
    PendingID = 0;
    PendingKind = rqNone;
    if (success) {
        FLine->SetStatus("Call Started");
        HandleHeld = true;
    }
}

void TTAPICall::CallDropped()
{
    Dropped = true;
    PendingID = 0;
    PendingKind = rqNone;
    FLine->SetStatus("Disconnected");
}

// Leaves the call waiting for AnswerAfterRings, which answers it once enough rings have been
// counted.
void TTAPICall::CallAccepted()
{
    AcceptedWaiting = true;
    HandleHeld = true;
    PendingID = 0;
    PendingKind = rqNone;
}

void TTAPICall::Drop()
{
    FSession->Log("Dropping call");
    Dropping = true;
    // Replaces whatever request was outstanding, so a later reply to that one no longer matches
    // this call.
    PendingKind = rqDrop;
    const int32_t r = tapi::lineDrop(Handle, nullptr, 0);
    PendingID = r;
    if (r == 0)
        CallDropped();
    else if (r < 0) {
        PendingID = 0;
        PendingKind = rqNone;
        // A refused drop brings no reply, so the call counts as dropped instead of waiting for
        // one.
        Dropped = true;
    }
}

// Drops the call and tells the owner. A call already dropping or idle returns early, so the
// disconnected message that follows our own drop does not raise the event twice.
void TTAPICall::Disconnect()
{
    try {
        FSession->Log("TAPICall.Disconnect");
        if (IsDropping() || IsIdle()) {
            FSession->Log("Failed to disconnect call");
            return;
        }
        FSession->Log("Disconnecting call");
        Drop();
        // Lets a queued message dispatch run, so the reply to lineDrop may be handled before the
        // owner is told.
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents();
        TTAPILine* line = FLine;
        if (line->OnCallDisconnected)
            line->OnCallDisconnected(this); // may free this call: nothing follows
    } catch (...) {
    }
}

// The descriptor of the port behind the call, or -1 on any failure.
int TTAPICall::GetCommHandle(const AnsiString& deviceClass)
{
    std::vector<uint8_t> b = Block<VARSTRING>(kBlock);
    auto* v = reinterpret_cast<VARSTRING*>(b.data());
    if (tapi::lineGetID(FLine->Handle, FLine->AddressID, Handle, LINECALLSELECT_CALL, v, deviceClass.c_str()) != 0)
        return -1;
    // Four bytes must be present and lie within the buffer; the sum is made in 64 bits so that it
    // cannot wrap.
    if (v->dwStringSize < 4 || uint64_t(v->dwStringOffset) + 4 > b.size())
        return -1;
    int32_t fd;
    // Copied bytewise because the offset need not be aligned for an int32_t.
    std::memcpy(&fd, b.data() + v->dwStringOffset, 4);
    return fd;
}

// ---- the process's session

TTAPISession* MainTAPISession()
{
    EnsureTAPISession();
    // The cast holds only for a session made by the factory InstallTAPI sets, so InstallTAPI must
    // have run before the first use.
    return static_cast<TTAPISession*>(TAPISession);
}

void InstallTAPI()
{
    // The configuration dialog runs only when a device's configuration is edited.
    InstallModemConfigDialog();
    // Registers the factory only; the driver is first touched when a session's Init runs.
    SetTAPISessionFactory([](bool debug) -> std::unique_ptr<TObject> { return std::make_unique<TTAPISession>(debug); });
}

} // namespace kym
