/*
 * Runs the schedule entries for outside contacts and VCR controllers, whose settings are packed as
 * bit fields in Parm2 and Parm3. ContactEntry and VCREntry are called repeatedly: each keeps its
 * progress as bits in FEntryState and returns Stay while it waits, so one-time steps are not
 * repeated. InstallDeviceEntries has to run before such entries are played, as it registers both
 * actions and the port set-up hook.
 */
#include "display/uDeviceEntries.h"

#include "display/uContact.h"
#include "display/uControllers.h"
#include "display/uDisplay.h"
#include "foundation/dutils_serial.h"
#include "foundation/uBase.h"
#include "foundation/uOEM.h"
#include "model/uSched.h"
#include "platform/rtl/format.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

constexpr int32_t kContactModeMask = 0x03;
constexpr int32_t kContactWaitInput = 0;
constexpr int32_t kContactSetOutput = 1;
// The data registers of LPT1 to LPT3.
constexpr uint16_t kParallelPorts[3] = {0x378, 0x278, 0x3BC};
constexpr uint8_t kPortInitValue = 0xFF;

int32_t ContactMode(const TSched& entry) { return entry.Parm2 & kContactModeMask; }

bool TestOrSet(const TSched& entry)
{
    return ContactTestSet(uint32_t(entry.Parm2), uint32_t(entry.Parm3), entry.Config);
}

TEntryResult ContactEntry(TSchedRunner& runner, TSched& entry)
{
    if (runner.Busy())
        return TEntryResult::Stay;
    uDisplay::TData& d = *runner.FData;
    int32_t& state = d.FEntryState;
    // Nothing starts until the entry is due. Then the wait of Parm seconds begins, and
    // csWaitStarted keeps later calls from starting it again.
    if (state == 0) {
        if (!runner.Due())
            return TEntryResult::Stay;
        state |= csWaitStarted;
        runner.WaitSeconds(entry.Parm);
    }
    if (runner.Due())
        state |= csTimedOut;
    const int32_t mode = ContactMode(entry);
    // The output is set once, whatever the result, and Parm seconds are counted afresh from there;
    // csTimedOut is cleared so that the entry holds for that new wait.
    if (mode == kContactSetOutput && (state & csOutputSet) == 0) {
        TestOrSet(entry);
        state |= csOutputSet;
        state &= ~csTimedOut;
        runner.WaitSeconds(entry.Parm);
    }
    // Tested on each call until the contact is seen or the time runs out. A suspended contact host
    // gives false, so the entry then waits out its time.
    if (mode == kContactWaitInput && (state & (csContactSeen | csTimedOut)) == 0) {
        if (TestOrSet(entry)) {
            runner.FView->LogLine("Got Instant Contact");
            state |= csContactSeen;
            d.FNextTime = GetTickCount64();
        } else if ((state & csMissLogged) == 0) {
            runner.FView->LogLine("Did not get instant contact");
            state |= csMissLogged;
        }
    }
    if (state & (csContactSeen | csTimedOut))
        return TEntryResult::NextEnd;
    return TEntryResult::Stay;
}

// A Parm3 of 0x03020105 gives pre-roll 5, output 1, video 2 and audio 3. Masking after the shift
// also removes the sign bits of a negative Parm3.
int32_t PreRollSeconds(const TSched& entry) { return entry.Parm3 & 0xFF; }
int32_t SwitcherOutput(const TSched& entry) { return (entry.Parm3 >> 8) & 0xFF; }
int32_t VideoInput(const TSched& entry) { return (entry.Parm3 >> 16) & 0xFF; }
int32_t AudioInput(const TSched& entry) { return (entry.Parm3 >> 24) & 0xFF; }
bool AlsoSwitches(const TSched& entry) { return ((entry.Parm2 >> 14) & 0x03) != 0; }
bool WaitsAfterSwitch(const TSched& entry) { return ((entry.Parm2 >> 12) & 0x03) == 1; }

TEntryResult VCREntry(TSchedRunner& runner, TSched& entry)
{
    if (runner.Busy())
        return TEntryResult::Stay;
    uDisplay::TData& d = *runner.FData;
    int32_t& state = d.FEntryState;
    const uint64_t preRoll = uint64_t(PreRollSeconds(entry)) * 1000;
    const uint64_t now = GetTickCount64();
    // With pre-roll 5 and FNextTime 100000 the command goes out from 95000 on. Adding to now
    // avoids the unsigned wrap that subtracting from a small FNextTime would give.
    if ((state & vsCommandSent) == 0 && now + preRoll >= d.FNextTime) {
        state |= vsCommandSent;
        if (SendEntryVCRCommand(entry) & 2)
            state |= vsControllerSwitched;
    }
    if (!runner.Due())
        return TEntryResult::Stay;
    // The separate switcher is used only when the controller has not already switched the inputs
    // itself.
    if (AlsoSwitches(entry) && (state & vsControllerSwitched) == 0) {
        state |= vsSwitched;
        SendEntrySwitch(entry);
    }
    d.FNextTime = GetTickCount64();
    if (WaitsAfterSwitch(entry)) {
        runner.WaitSeconds(entry.Parm);
        return TEntryResult::NextEnd;
    }
    return TEntryResult::Next;
}

} // namespace

int32_t SendEntryVCRCommand(const TSched& entry)
{
    // A Parm2 of 0x00014A02 means controller 2 (stored less one), command 10, unit 2, and
    // switching as well.
    if (!LoadController(GetRegKey(), ((entry.Parm2 >> 16) & 0xFF) + 1))
        return 0;
    int32_t result = 0;
    if (AlsoSwitches(entry) &&
        ControllerSwitch(PreRollSeconds(entry), SwitcherOutput(entry), AudioInput(entry), VideoInput(entry), 0))
        result |= 2;
    if (ControllerCommand(entry.Parm2 & 0xFF, (entry.Parm2 >> 8) & 0x0F, entry.Parm, entry.Config.c_str(),
                          int32_t(entry.Config.size())))
        result |= 1;
    return result;
}

int32_t SendEntrySwitch(const TSched& entry)
{
    if (!LoadSwitcher(GetRegKey()))
        return 0;
    return RunSwitcher(SwitcherOutput(entry), AudioInput(entry), VideoInput(entry), 0);
}

void InitPorts(TSchedRunner& runner)
{
    uint32_t& done = runner.FData->FPortsSet;
    for (const TSched* entry = runner.FHead; entry; entry = entry->Next) {
        if (entry->Mode != smContactClosure || !entry->IsActive() || ContactMode(*entry) != kContactSetOutput)
            continue;
        const int32_t selector = (entry->Parm2 >> 4) & 0x0F;
        // Selectors above 2 have no entry in the table. The bit in FPortsSet keeps a port from
        // being written again when several entries, or a later call, name it.
        if (selector > 2 || (done & (1u << selector)))
            continue;
        done |= 1u << selector;
        const uint16_t port = kParallelPorts[selector];
        LogSystemLine(Format("Setting I/O Port %.4X to %.2X", unsigned(port), unsigned(kPortInitValue)));
        WritePortByte(port, kPortInitValue);
    }
}

void InstallDeviceEntries()
{
    RegisterEntryAction(smContactClosure, ContactEntry);
    RegisterEntryAction(smVCR, VCREntry);
    DisplayHooks.InitPorts = [](TSchedRunner& runner) { InitPorts(runner); };
}

} // namespace kym
