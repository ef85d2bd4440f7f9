// The telephony layer of the remote link: a late binding of the line functions (so that the
// program runs where there are none), the line application (TTAPISession), an open line
// (TTAPILine), a call (TTAPICall) and the line devices with their configuration blocks
// (TLineDevice, TLineDeviceList). The device class used everywhere is "comm/datamodem".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/uBase.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/types.h"
#include "platform/sys/tapi.h"

class QObject;

namespace kym {

extern const char* const kDataModemClass; // "comm/datamodem"

class ETAPIError : public Exception {
public:
    explicit ETAPIError(int32_t code);
    int32_t Code() const { return FCode; }

private:
    int32_t FCode;
};
void RaiseIfTAPIError(int32_t result);
// A string of a variable-size structure: empty for no structure or size 0; one trailing zero
// byte is dropped.
AnsiString TAPIString(const void* structure, uint32_t size, uint32_t offset, uint32_t format);

// The bound line functions; a missing one stays null.
struct TTAPIFunctions {
    decltype(&kym::lineAccept) Accept = nullptr;
    decltype(&kym::lineAnswer) Answer = nullptr;
    decltype(&kym::lineClose) Close = nullptr;
    decltype(&kym::lineConfigDialogEdit) ConfigDialogEdit = nullptr;
    decltype(&kym::lineDeallocateCall) DeallocateCall = nullptr;
    decltype(&kym::lineDrop) Drop = nullptr;
    decltype(&kym::lineGetDevCaps) GetDevCaps = nullptr;
    decltype(&kym::lineGetDevConfig) GetDevConfig = nullptr;
    decltype(&kym::lineGetID) GetID = nullptr;
    decltype(&kym::lineGetNumRings) GetNumRings = nullptr;
    decltype(&kym::lineInitialize) Initialize = nullptr;
    decltype(&kym::lineMakeCall) MakeCall = nullptr;
    decltype(&kym::lineNegotiateAPIVersion) NegotiateAPIVersion = nullptr;
    decltype(&kym::lineOpen) Open = nullptr;
    decltype(&kym::lineSetDevConfig) SetDevConfig = nullptr;
    decltype(&kym::lineSetNumRings) SetNumRings = nullptr;
    decltype(&kym::lineSetStatusMessages) SetStatusMessages = nullptr;
    decltype(&kym::lineShutdown) Shutdown = nullptr;
    decltype(&kym::lineTranslateAddress) TranslateAddress = nullptr;
    decltype(&kym::lineUncompleteCall) UncompleteCall = nullptr;
    decltype(&kym::lineDispatchMessages) DispatchMessages = nullptr;
    decltype(&kym::lineSetMessageWake) SetMessageWake = nullptr;
};
// The table of the modem driver.
const TTAPIFunctions& ModemLineFunctions();
// Where the binding finds its functions (tests: none, or a partial table); null restores the
// modem driver. A loader returning null means "no telephony on this system".
// Empty by design: empty is the modem driver.
using TTAPILoader = const TTAPIFunctions* (*)();
void SetTAPILoader(TTAPILoader loader);
// Binds once; true when bound. The binding is dropped when the last application shuts down.
bool LoadTAPI();
bool TAPILoaded();

// Wrappers: the function's result when bound, -1 when it is missing.
namespace tapi {
int32_t lineAccept(HCALL call, const char* info, uint32_t size);
int32_t lineAnswer(HCALL call, const char* info, uint32_t size);
int32_t lineClose(HLINE line);
int32_t lineConfigDialogEdit(uint32_t deviceID, uintptr_t owner, const char* deviceClass, const void* configIn,
                             uint32_t sizeIn, VARSTRING* configOut);
int32_t lineDeallocateCall(HCALL call);
int32_t lineDrop(HCALL call, const char* info, uint32_t size);
int32_t lineGetDevCaps(HLINEAPP app, uint32_t deviceID, uint32_t apiVersion, uint32_t extVersion, LINEDEVCAPS* caps);
int32_t lineGetDevConfig(uint32_t deviceID, VARSTRING* config, const char* deviceClass);
int32_t lineGetID(HLINE line, uint32_t addressID, HCALL call, uint32_t select, VARSTRING* id, const char* deviceClass);
int32_t lineGetNumRings(HLINE line, uint32_t addressID, uint32_t* numRings);
int32_t lineInitialize(HLINEAPP* app, uintptr_t instance, LINECALLBACK callback, const char* appName,
                       uint32_t* numDevs);
int32_t lineMakeCall(HLINE line, HCALL* call, const char* dest, uint32_t country, const LINECALLPARAMS* params);
int32_t lineNegotiateAPIVersion(HLINEAPP app, uint32_t deviceID, uint32_t low, uint32_t high, uint32_t* version,
                                uint32_t* ext);
int32_t lineOpen(HLINEAPP app, uint32_t deviceID, HLINE* line, uint32_t apiVersion, uint32_t extVersion,
                 uintptr_t instance, uint32_t privileges, uint32_t mediaModes, const LINECALLPARAMS* params);
int32_t lineSetDevConfig(uint32_t deviceID, const void* config, uint32_t size, const char* deviceClass);
int32_t lineSetNumRings(HLINE line, uint32_t addressID, uint32_t numRings);
int32_t lineSetStatusMessages(HLINE line, uint32_t lineStates, uint32_t addressStates);
int32_t lineShutdown(HLINEAPP app);
int32_t lineTranslateAddress(HLINEAPP app, uint32_t deviceID, uint32_t apiVersion, const char* in, uint32_t card,
                             uint32_t options, LINETRANSLATEOUTPUT* out);
int32_t lineUncompleteCall(HLINE line, uint32_t requestID);
} // namespace tapi

class TTAPILine;
class TTAPICall;

class TLineDevice {
public:
    AnsiString Name;
    int32_t DeviceID = 0;
    uint32_t PermanentLineID = 0;
    std::vector<uint8_t> Caps; // the used part of its capabilities

    void LoadDevConfig(const AnsiString& deviceClass);
    // The provider's configuration dialog on the held block; true when it was edited (OK).
    bool EditDevConfig(uintptr_t owner, const AnsiString& deviceClass);
    // A copy of the held block (empty: none).
    std::vector<uint8_t> GetDevConfig() const { return FConfig; }
    bool HasDevConfig() const { return FHasConfig; }
    void SetDevConfig(const void* block, uint32_t size, const AnsiString& deviceClass);

private:
    std::vector<uint8_t> FConfig;
    bool FHasConfig = false;
};

class TLineDeviceList {
public:
    int Count() const { return int(FItems.size()); }
    TLineDevice* GetDevice(int index) const;
    TLineDevice* FindByPermanentID(uint32_t id) const;
    void Add(std::unique_ptr<TLineDevice> device) { FItems.push_back(std::move(device)); }

private:
    std::vector<std::unique_ptr<TLineDevice>> FItems;
};

class TTAPISession : public TObject {
public:
    explicit TTAPISession(bool debug = false);
    ~TTAPISession() override;

    bool Init();
    void DeInit();
    std::unique_ptr<TLineDeviceList> GetLineDevices(uint32_t bearerMask, uint32_t mediaMask);
    // The open line (owned by the session until freed), null when the version does not fit;
    // raises ETAPIError when the line cannot be opened.
    TTAPILine* OpenLine(uint32_t deviceID, uint32_t privileges, uint32_t mediaModes);
    // Delivers the line messages waiting for this application on the calling thread (the event
    // loop of the initialising thread does the same when it runs).
    int ProcessMessages();
    void Log(const AnsiString& text);

    int32_t InitCount() const { return FInitCount; }
    HLINEAPP AppHandle() const { return FApp; }
    int32_t NumDevices() const { return FNumDevices; }
    const std::vector<TTAPILine*>& Lines() const { return FLines; }
    bool Debug = false;
    // Every log text (tests).
    std::function<void(const AnsiString& text)> OnLog;

private:
    friend class TTAPILine;
    int32_t FInitCount = 0;
    HLINEAPP FApp = 0;
    int32_t FNumDevices = 0;
    std::vector<TTAPILine*> FLines;
    QObject* FReceiver = nullptr;
};

class TTAPILine : public TObject {
public:
    explicit TTAPILine(TTAPISession* session);
    ~TTAPILine() override;

    LINEDEVCAPS* GetDevCaps();
    TTAPICall* MakeCall(const AnsiString& number, uint32_t bearerMode, uint32_t mediaMode, uint32_t flags);
    AnsiString TranslateAddress(uint32_t options, const AnsiString& number);
    void SetAnswerRings(int32_t n);
    int32_t GetAnswerRings();
    void SetStatus(const AnsiString& text);
    const AnsiString& Status() const { return FStatus; }

    void HandleMessage(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2, uintptr_t p3);
    void AnswerCall(HCALL handle);
    void AcceptCall(HCALL handle);
    void AnswerAfterRings(uint32_t ringCount);
    void ConnectedCall(HCALL handle);
    void DisconnectCall(HCALL handle);
    TTAPICall* FindCall(HCALL handle, bool holdingOnly = false) const;

    std::function<void(TTAPICall* call)> OnCallConnected;
    std::function<void(TTAPICall* call)> OnCallDisconnected;
    std::function<void(TTAPILine* line, const AnsiString& text)> OnStatus;

    HLINE Handle = 0;
    uint32_t APIVersion = 0;
    uint32_t ExtVersion = 0;
    bool Open = false;
    uint32_t DeviceID = 0;
    uint32_t AddressID = 0;
    uint32_t LastRingCount = 0;
    TTAPISession* Session() const { return FSession; }
    const std::vector<TTAPICall*>& Calls() const { return FCalls; }

private:
    friend class TTAPICall;
    friend class TTAPISession;
    TTAPICall* CallFor(HCALL handle);
    void StartAnswer(TTAPICall* call);
    TTAPISession* FSession;
    std::vector<TTAPICall*> FCalls;
    int32_t FAnswerRings = 0;
    AnsiString FStatus = "Idle";
    std::vector<uint8_t> FCaps;
};

class TTAPICall : public TObject {
public:
    enum : int32_t { rqNone = 0, rqMakeCall = 1, rqDrop = 2, rqAnswer = 3, rqAccept = 4, rqPickup = 5 };
    explicit TTAPICall(TTAPILine* line);
    ~TTAPICall() override;

    void Disconnect();
    int GetCommHandle(const AnsiString& deviceClass);
    void CallStarted(bool success);
    void CallDropped();
    void CallAccepted();
    void Drop();
    bool IsIdle() const;
    bool IsDropping() const;

    HCALL Handle = 0;
    int32_t PendingKind = rqNone;
    int32_t PendingID = 0;
    bool HandleHeld = false;
    bool Incoming = false;
    bool AcceptedWaiting = false;
    bool Connected = false;
    bool Dropping = false;
    bool Dropped = false;
    TTAPILine* Line() const { return FLine; }

private:
    TTAPISession* FSession;
    TTAPILine* FLine;
};

// The process's session (made on first use through the foundation's factory).
TTAPISession* MainTAPISession();
// Installs the factory the foundation makes its TAPI session with.
void InstallTAPI();

} // namespace kym
