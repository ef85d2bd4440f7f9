// The switcher and VCR controller hosts: audio/video switcher plug-ins ("SWT_*.so", one per
// installation) and VCR or device controller plug-ins ("VCR_*.so", one per controller number
// 1..255, loaded on first use). GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"
#include "platform/sys/dynlib.h"
#include "platform/plugins/vcr_plugin.h"

namespace kym {

// "Play", "Pause", ... "Timed-Play" for codes 0..10; empty for others.
AnsiString VCRCommandName(int32_t code);

class TController {
public:
    TController(HMODULE library, int32_t number);
    // Sends a pending emulated stop first, then VCRDone (after VCRController) when
    // initialised, and frees the library.
    ~TController();
    TController(const TController&) = delete;
    TController& operator=(const TController&) = delete;

    // VCRController, then VCRInitEx (number, 0, 0) or VCRInit; on success the inquiry.
    bool Initialize();
    bool Command(int32_t unit, int32_t command, int32_t seconds, const char* text, int32_t length);
    bool Support(int32_t unit, int32_t command);
    bool Switch(int32_t preRoll, int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved);
    // Sends a due emulated stop and calls KymTimer; exceptions are swallowed.
    void Poll();

    bool Initialized() const { return FInitialized; }
    bool StopPending() const { return FStopPending; }
    void ClearStopPending() { FStopPending = false; }
    int32_t Number() const { return FNumber; }
    int32_t InquiryFlags() const { return FInquiryFlags; }
    const AnsiString& InquiryName() const { return FInquiryName; }

private:
    void Select();

    bool FInitialized = false;
    bool FStopPending = false;
    uint64_t FStopTick = 0;   // monotonic milliseconds
    int32_t FStopUnit = 0;
    HMODULE FLibrary;
    KymTimerProc FTimer = nullptr;
    int32_t FNumber;
    int32_t FInquiryFlags = 0;
    AnsiString FInquiryName;
    VCRInitProc FInit = nullptr;
    VCRInitExProc FInitEx = nullptr;
    VCRDoneProc FDone = nullptr;
    VCRInquireProc FInquire = nullptr;
    VCRCommandProc FCommand = nullptr;
    VCRSupportProc FSupport = nullptr;
    VCRCommandExProc FCommandEx = nullptr;
    VCRControllerProc FController = nullptr;
    VCRSwitcherProc FSwitcher = nullptr;
};

// The controller of that number, loading it on first use from the settings' interface value
// for the number; true when it is initialised. key must be non-empty.
bool LoadController(const AnsiString& key, int32_t number);
// Makes the controller of that number current (none when absent); true when found.
bool FindController(int32_t number);
TController* CurrentController();

// On the current controller: false, true, empty text and false without one.
bool ControllerCommand(int32_t unit, int32_t command, int32_t seconds, const char* text, int32_t length);
bool ControllerSwitch(int32_t preRoll, int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved);
bool ControllerSupport(int32_t unit, int32_t command);
AnsiString CurrentControllerName();

void PollControllers();
// Cancels every pending emulated stop; true when any was pending.
bool TakePendingStops();
void FreeControllers();

bool LoadSwitcher(const AnsiString& key);
int32_t RunSwitcher(int32_t output, int32_t audioInput, int32_t videoInput, int32_t reserved);
void CloseSwitcher();

} // namespace kym
