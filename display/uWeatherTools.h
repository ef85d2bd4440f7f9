// The operator's tools reach the weather host through their seams: the Weather Data window
// (readings, units, forecasts) and the Interfaces page (the station plug-in's inquiry block,
// its own settings dialog, the rainfall totals).
#pragma once

namespace kym {

void InstallWeatherTools();

} // namespace kym
