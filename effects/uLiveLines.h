// The components of a shown page's weather and clock lines: a gauge or a forecast for a
// weather line, an analog clock for a clock line. InstallLiveLineComponents hands the
// factory to the program's page class.
#pragma once

namespace kym {

void InstallLiveLineComponents();

} // namespace kym
