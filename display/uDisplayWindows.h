// Start-up of the windows a display shows over or instead of its pages: crawls, rendered
// text pages, camera streams, slide shows, web pages and the interruption schedule.
#pragma once

namespace kym {

// Installs their readers and display hooks; called once by the program's start-up.
void InstallDisplayWindows();

} // namespace kym
