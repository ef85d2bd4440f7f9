// What the configuration dialog reaches of the remote subsystem besides the address book:
// the e-mail robot's run at once ("Run Now" of the e-mail scheduling).
#pragma once

namespace kym {

// Fills the dialog's hooks that nothing else has filled.
void InstallConfigDialogHooks();

} // namespace kym
