// Crawls in display windows: a window holds at most one horizontal crawl, queued
// by a crawl entry (kind 6) and started with the next page, started by each rendered text
// item (kind 516) so that a document flows by as a chain of crawls, or previewed over a page.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"

namespace kym {

class TBitmap;
class TSched;
class TfrmHCrawl;
class TfrmView;

// The window's crawl, or nullptr.
TfrmHCrawl* ViewCrawl(TfrmView& view);
// A crawl runs whose text has not fully entered the window yet.
bool CrawlTextEntering(TfrmView& view);

// Starts the queued crawl unless the running one already shows its file.
void StartPendingCrawl(TfrmView& view);
void StopViewCrawl(TfrmView& view);
// The crawl's stop handler.
void CrawlStopped(TfrmView& view);
// Runs a rendered text page as the window's crawl, continuing what is on screen.
void ShowRenderedCrawl(TfrmView& view, const AnsiString& text, int32_t speed, const AnsiString& config,
                       int32_t crawlFlags);
// The hand-over picture of a new crawl: the running crawl's frame, followed by the end-of-story
// picture (placeholder.png in the folder of the config's FILE) in the crawl's lead colour.
std::unique_ptr<TBitmap> CrawlLeadPicture(TfrmHCrawl& running, int32_t windowHeight, const AnsiString& config);

// Shows a page (or black) and runs a crawl over it until the window stops (Enter keeps the
// crawl's offset in the window's FPreviewOffset, in page units).
void PreviewCrawl(TfrmView& view, const TSched* pageEntry, const AnsiString& crawlFile, const AnsiString& config,
                  int32_t extraFlags, bool previewMode, int32_t method, int32_t speed);
void PreviewCrawlEntry(TfrmView& view, const TSched* pageEntry, const TSched& crawlEntry);

void InstallViewCrawl();

} // namespace kym
