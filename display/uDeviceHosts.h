// Start-up and program end of the device hosts: the overlay component factory, the
// controllers' poll on every runner step, freeing the controllers and the switcher when a
// display view closes, and closing every device at program end.
#pragma once

namespace kym {

void InstallDeviceHosts();
void CloseDeviceHosts();

} // namespace kym
