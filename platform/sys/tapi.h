// Telephony line devices over Hayes AT modems: the line functions the modem layer calls, with
// their messages, structures and results, worked over termios ports.
//
// Line devices are the entries of the [Modems] section of the ini file beside the program, one
// a line, in order (the device ID is the entry's index):
//     <permanent line ID>=<port>,<name>,<init string>,<dial|direct>
// <port> is "COMn" (mapped as serial ports are) or a device path. A "dial" device places and
// answers calls with AT commands (ATD, ATA after the rings, escape and ATH); a "direct" device is
// a cable: a call on it connects at once without modem commands.
//
// A device's configuration block is text, one "Name=value" a line: "Settings" (the line
// settings, "baud=19200 parity=N stop=1 data=8 flow=none" by default), "Init" (the modem's
// initialisation command) and "Guard" (the escape guard time in ms); other lines are kept.
//
// Messages are queued for the line application and delivered to its callback on the thread
// that calls lineDispatchMessages; the wake function given to lineSetMessageWake is called
// (from any thread) whenever one is queued, so that the initialising thread can be woken.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/types.h"

namespace kym {

using HLINEAPP = uint32_t;
using HLINE = uint32_t;
using HCALL = uint32_t;

using LINECALLBACK = void (*)(uint32_t device, uint32_t message, uintptr_t instance, uintptr_t param1,
                              uintptr_t param2, uintptr_t param3);

// Messages.
enum : uint32_t { LINE_CALLSTATE = 2, LINE_CLOSE = 3, LINE_LINEDEVSTATE = 8, LINE_REPLY = 12 };
// Call states (LINE_CALLSTATE parameter 1).
enum : uint32_t {
    LINECALLSTATE_IDLE = 0x1,
    LINECALLSTATE_OFFERING = 0x2,
    LINECALLSTATE_ACCEPTED = 0x4,
    LINECALLSTATE_DIALTONE = 0x8,
    LINECALLSTATE_DIALING = 0x10,
    LINECALLSTATE_RINGBACK = 0x20,
    LINECALLSTATE_BUSY = 0x40,
    LINECALLSTATE_CONNECTED = 0x100,
    LINECALLSTATE_PROCEEDING = 0x200,
    LINECALLSTATE_DISCONNECTED = 0x4000,
};
// Line device states (LINE_LINEDEVSTATE parameter 1, lineSetStatusMessages mask).
enum : uint32_t {
    LINEDEVSTATE_RINGING = 0x2,
    LINEDEVSTATE_CONNECTED = 0x4,
    LINEDEVSTATE_DISCONNECTED = 0x8,
    LINEDEVSTATE_OUTOFSERVICE = 0x80,
    LINEDEVSTATE_MAINTENANCE = 0x100,
    LINEDEVSTATE_REINIT = 0x40000,
};
enum : uint32_t { LINEBEARERMODE_VOICE = 0x1, LINEBEARERMODE_DATA = 0x8 };
enum : uint32_t { LINEMEDIAMODE_DATAMODEM = 0x10 };
enum : uint32_t { LINECALLPRIVILEGE_NONE = 0x1, LINECALLPRIVILEGE_MONITOR = 0x2, LINECALLPRIVILEGE_OWNER = 0x4 };
enum : uint32_t { LINECALLPARAMFLAGS_SECURE = 0x1 };
enum : uint32_t { LINECALLSELECT_LINE = 0x1, LINECALLSELECT_ADDRESS = 0x2, LINECALLSELECT_CALL = 0x4 };
enum : uint32_t { STRINGFORMAT_ASCII = 1, STRINGFORMAT_BINARY = 4 };
enum : uint32_t { LINETRANSLATEOPTION_CANCELCALLWAITING = 0x2 };

// Results (negative as int32_t).
enum : uint32_t {
    LINEERR_BADDEVICEID = 0x80000002,
    LINEERR_INCOMPATIBLEAPIVERSION = 0x8000000C,
    LINEERR_INVALADDRESS = 0x80000010,
    LINEERR_INVALAPPHANDLE = 0x80000014,
    LINEERR_INVALCALLHANDLE = 0x80000018,
    LINEERR_INVALCALLSTATE = 0x8000001C,
    LINEERR_INVALLINEHANDLE = 0x8000002B,
    LINEERR_INVALPARAM = 0x80000032,
    LINEERR_INVALPOINTER = 0x80000035,
    LINEERR_NODEVICE = 0x80000044,
    LINEERR_OPERATIONFAILED = 0x80000048,
    LINEERR_OPERATIONUNAVAIL = 0x80000049,
    LINEERR_RESOURCEUNAVAIL = 0x80000051,
    LINEERR_STRUCTURETOOSMALL = 0x8000004D,
    LINEERR_ALLOCATED = 0x80000001,
};

// Variable-size structures: a fixed part, then the strings their offsets (from the start of
// the structure) point at. TotalSize is the room the caller gave, NeededSize what the whole
// answer takes, UsedSize what was filled.
struct VARSTRING {
    uint32_t dwTotalSize;
    uint32_t dwNeededSize;
    uint32_t dwUsedSize;
    uint32_t dwStringFormat;
    uint32_t dwStringSize;
    uint32_t dwStringOffset;
};

struct LINEDEVCAPS {
    uint32_t dwTotalSize;
    uint32_t dwNeededSize;
    uint32_t dwUsedSize;
    uint32_t dwProviderInfoSize;
    uint32_t dwProviderInfoOffset;
    uint32_t dwPermanentLineID;
    uint32_t dwLineNameSize;
    uint32_t dwLineNameOffset;
    uint32_t dwStringFormat;
    uint32_t dwBearerModes;
    uint32_t dwMediaModes;
    uint32_t dwLineStates;
    uint32_t dwNumAddresses;
    uint32_t dwMaxRate;
};

// The call parameters of lineMakeCall: 176 bytes, all zero but these.
struct LINECALLPARAMS {
    uint32_t dwTotalSize;
    uint32_t dwBearerMode;
    uint32_t dwMinRate;
    uint32_t dwMaxRate;
    uint32_t dwMediaMode;
    uint32_t dwCallParamFlags;
    uint32_t dwReserved[38];
};
static_assert(sizeof(LINECALLPARAMS) == 176, "call parameters are 176 bytes");

struct LINETRANSLATEOUTPUT {
    uint32_t dwTotalSize;
    uint32_t dwNeededSize;
    uint32_t dwUsedSize;
    uint32_t dwDialableStringSize;
    uint32_t dwDialableStringOffset;
    uint32_t dwDisplayableStringSize;
    uint32_t dwDisplayableStringOffset;
};

// Configuration blocks and modem response lines are bounded.
constexpr uint32_t kMaxDevConfig = 65536;
constexpr size_t kMaxModemLine = 256;

int32_t lineInitialize(HLINEAPP* app, uintptr_t instance, LINECALLBACK callback, const char* appName,
                       uint32_t* numDevs);
int32_t lineShutdown(HLINEAPP app);
int32_t lineNegotiateAPIVersion(HLINEAPP app, uint32_t deviceID, uint32_t lowVersion, uint32_t highVersion,
                                uint32_t* apiVersion, uint32_t* extensionID);
int32_t lineGetDevCaps(HLINEAPP app, uint32_t deviceID, uint32_t apiVersion, uint32_t extVersion, LINEDEVCAPS* caps);
int32_t lineOpen(HLINEAPP app, uint32_t deviceID, HLINE* line, uint32_t apiVersion, uint32_t extVersion,
                 uintptr_t callbackInstance, uint32_t privileges, uint32_t mediaModes, const LINECALLPARAMS* params);
int32_t lineClose(HLINE line);
int32_t lineSetStatusMessages(HLINE line, uint32_t lineStates, uint32_t addressStates);
int32_t lineGetNumRings(HLINE line, uint32_t addressID, uint32_t* numRings);
int32_t lineSetNumRings(HLINE line, uint32_t addressID, uint32_t numRings);
// Asynchronous requests answer with a positive request ID (LINE_REPLY follows) or an error.
int32_t lineMakeCall(HLINE line, HCALL* call, const char* destAddress, uint32_t countryCode,
                     const LINECALLPARAMS* params);
int32_t lineAnswer(HCALL call, const char* userUserInfo, uint32_t size);
int32_t lineAccept(HCALL call, const char* userUserInfo, uint32_t size);
int32_t lineDrop(HCALL call, const char* userUserInfo, uint32_t size);
int32_t lineDeallocateCall(HCALL call);
int32_t lineUncompleteCall(HLINE line, uint32_t completionID);
// The call's port as a new descriptor (the four bytes of the string part), for "comm/datamodem".
int32_t lineGetID(HLINE line, uint32_t addressID, HCALL call, uint32_t select, VARSTRING* deviceID,
                  const char* deviceClass);
int32_t lineTranslateAddress(HLINEAPP app, uint32_t deviceID, uint32_t apiVersion, const char* addressIn,
                             uint32_t card, uint32_t translateOptions, LINETRANSLATEOUTPUT* output);
int32_t lineGetDevConfig(uint32_t deviceID, VARSTRING* deviceConfig, const char* deviceClass);
int32_t lineSetDevConfig(uint32_t deviceID, const void* deviceConfig, uint32_t size, const char* deviceClass);
// The provider's dialog edits a copy of the block; a cancelled one fails
// (LINEERR_OPERATIONFAILED). Without a dialog the block is given back unchanged.
int32_t lineConfigDialogEdit(uint32_t deviceID, uintptr_t owner, const char* deviceClass, const void* configIn,
                             uint32_t sizeIn, VARSTRING* configOut);

// The provider's configuration dialog (device name, the block to edit in place; false when
// cancelled). The program's user interface installs it; null: none. Returns the one it replaces.
using TModemConfigDialog = std::function<bool(uintptr_t owner, const AnsiString& deviceName, std::string& block)>;
TModemConfigDialog SetModemConfigDialog(TModemConfigDialog dialog);

// Delivers the application's queued messages to its callback on the calling thread; the count.
int lineDispatchMessages(HLINEAPP app);
void lineSetMessageWake(HLINEAPP app, std::function<void()> wake);

// The modem response lines the driver reacts to, by kind (exposed for fuzzing and tests).
enum class TModemResponse { None, OK, Ring, Connect, Busy, NoCarrier, NoDialtone, NoAnswer, Error, Echo };
TModemResponse ClassifyModemResponse(const AnsiString& line);
// Splits received bytes into response lines (CR or LF ends one; a line longer than
// kMaxModemLine is cut there and its rest dropped up to its end).
class TModemLineReader {
public:
    template <typename F>
    void Feed(const char* bytes, size_t count, F&& onLine)
    {
        for (size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == '\r' || c == '\n') {
                if (!FLine.empty())
                    onLine(FLine);
                FLine.clear();
                FSkipping = false;
            } else if (!FSkipping) {
                if (FLine.size() >= kMaxModemLine) {
                    onLine(FLine);
                    FLine.clear();
                    FSkipping = true;
                } else
                    FLine += c;
            }
        }
    }
    void Reset()
    {
        FLine.clear();
        FSkipping = false;
    }

private:
    AnsiString FLine;
    bool FSkipping = false;
};

} // namespace kym
