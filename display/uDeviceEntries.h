// The schedule entries that drive outside devices: contact closures (kind 260)
// and VCR and switcher commands (261), and the parallel-port set-up of a schedule's first
// step. The hosts that carry the operations out are uContact and uControllers.
#pragma once

#include <cstdint>

namespace kym {

class TSched;
class TSchedRunner;

// Entry-state flags of a contact-closure entry.
enum : int32_t {
    csWaitStarted = 0x01,
    csOutputSet = 0x02,
    csContactSeen = 0x04,
    csTimedOut = 0x08,
    csMissLogged = 0x10,
};
// Entry-state flags of a VCR entry.
enum : int32_t { vsCommandSent = 0x01, vsSwitched = 0x02, vsControllerSwitched = 0x04 };

// The controller command of a VCR entry: bit 0 the command was accepted, bit 1 the
// controller switched.
int32_t SendEntryVCRCommand(const TSched& entry);
// The switcher's answer for a VCR entry's inputs and output; 0 without a switcher.
int32_t SendEntrySwitch(const TSched& entry);
// The first step of a schedule: the parallel ports of its contact-closure output entries.
void InitPorts(TSchedRunner& runner);

void InstallDeviceEntries();

} // namespace kym
