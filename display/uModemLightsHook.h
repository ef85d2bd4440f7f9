// The main window's modem lights: made as its child and redrawn from its timer.
#pragma once

namespace kym {

class TfrmModemLights;

// The one panel, or none before the main window made it.
TfrmModemLights* ModemLights();
// Fills the shell's CreateModemLights and UpdateModemLights.
void InstallModemLights();

} // namespace kym
