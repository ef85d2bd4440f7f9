#include "scheduler/uSchedulerPreviews.h"

#include "display/fHCrawl.h"
#include "display/uDisplay.h"
#include "display/uMediaEntries.h"
#include "display/uViewCrawl.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uBasicTextPage.h"
#include "model/uSched.h"
#include "platform/ui/forms.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryFields.h"

namespace kym {

namespace {

// The movie plays in a display window until it ends or a key or click stops the window.
void PreviewMovie(QWidget* owner, const AnsiString& file, int32_t flags)
{
    TfrmView view(owner);
    view.show();
    uDisplay::TData& d = *view.FData;
    // The movie has ended once the page's components run and every movie line is done.
    auto ended = [&d] {
        return !d.FWipeRunning && d.FPage && d.FComponentsRunning && d.FPage->MoviesDone >= d.FPage->MovieCount;
    };
    if (ShowMovie(view, file, flags, 0, 0))
        while (!ended() && !d.FStopped && !Application.Terminated() && !view.Destroying()) {
            // The change to the movie is a wipe, stepped here as the schedule runner steps it;
            // the movie starts when the wipe ends.
            view.StepTransition();
            view.Idle();
            view.WaitForEvents(10);
        }
    view.hide();
}

// The crawl runs over the page that follows it until a key or click stops the window.
int32_t PreviewCrawlOverPage(QWidget* owner, const TSched& crawl, const AnsiString& page, bool placing)
{
    TfrmView view(owner);
    TSched pageEntry;
    pageEntry.Mode = smFile;
    pageEntry.Name = page;
    const TCrawlFields fields = UnpackCrawl(crawl);
    const bool dynamic = fields.Dynamic && !fields.DynamicFile.empty();
    view.FPreviewOffset = crawl.Parm3;
    PreviewCrawl(view, page.empty() ? nullptr : &pageEntry, crawl.Name,
                 dynamic ? " DYNACRAWL=" + QuoteValue(fields.DynamicFile) : AnsiString(), dynamic ? cfDynamicText : 0,
                 placing, fields.Method, fields.Speed);
    return view.FPreviewOffset;
}

} // namespace

void InstallSchedulerPreviews()
{
    SchedulerHooks().ShowMovie = PreviewMovie;
    SchedulerHooks().PreviewCrawlEntry = PreviewCrawlOverPage;
}

} // namespace kym
