// What the configuration dialog reaches of the remote subsystem besides the address book:
// the e-mail robot's run at once ("Run Now" of the e-mail scheduling, in the robot's own
// window) and the modem lines of the port lists with their configuration dialog.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"

class QWidget;

namespace kym {

struct TDataLine;

// The line devices whose bearer modes meet bearerMask and whose media modes meet mediaMask,
// by line name and permanent identifier; none when the telephony layer does not start.
std::vector<TDataLine> ModemDataLines(uint32_t bearerMask, uint32_t mediaMask);
// The line's configuration dialog: a block made for this line is handed to the line first,
// otherwise the line's current configuration is edited. True and the edited block on OK.
bool ConfigureModemLine(QWidget* owner, int32_t lineId, std::vector<uint8_t>& block);

// Fills the dialog's remote hooks.
void InstallConfigDialogHooks();

} // namespace kym
