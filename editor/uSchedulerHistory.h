// The Graphic Scheduler's list of opened schedules ("hlScheduler"): every open or save adds
// its file, and the right button on the Load command offers the list.
#pragma once

namespace kym {

// Fills the scheduler window's history hooks.
void InstallSchedulerHistory();

} // namespace kym
