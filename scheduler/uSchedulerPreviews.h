// The Graphic Scheduler's previews of movie and crawl entries, shown in a display window.
#pragma once

namespace kym {

// Fills SchedulerHooks().ShowMovie and PreviewCrawlEntry.
void InstallSchedulerPreviews();

} // namespace kym
