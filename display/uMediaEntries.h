// The schedule entries that show media or other windows: movies and Flash
// movies (kinds 2 and 10), sounds (3), schedules on further displays (5), slide shows (8),
// web pages (266), video streams (517) and the analog clock (262).
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

class TSched;
class TSchedRunner;
class TfrmView;
class TfrmWebBrowser;

}

class QObject;

namespace kym {

// Shows a movie file as a page of the window's size with one movie line (volume 0: the
// player's default). True when a page went on screen; with seconds 0 and a movie on the
// page, the window then plays until the movie ends (FMovieRunning).
bool ShowMovie(TfrmView& view, const AnsiString& fileName, int32_t flags, int32_t volume, int32_t seconds);

// The analog clock over the window: face and option bits.
void ShowClock(TfrmView& view, int32_t face, int32_t options);
void NewClockImage(TfrmView& view, QObject& clock);

// The web page's load has completed: its load time counts once, and the runner is free.
void WebPageDone(TSchedRunner& runner, TfrmWebBrowser& browser);
// The same with the load time given.
void WebPageLoaded(TSchedRunner& runner, uint32_t loadMs);
// The runner's turn while a web page is on screen: a page that has not finished loading by
// its deadline frees the runner (else it would hold it for ever).
void WebPageTick(TfrmView& view);
// How long past the end of its own time a web page may take to load. Its load time counts
// extra (the page stands its whole time once on screen), so a page that loads more slowly
// than its time is still shown; only one that has not loaded this long after is given up.
inline constexpr uint64_t kWebLoadGraceMs = 30000;
// The deadline of a web page whose time ends at `end` (a tick count).
inline uint64_t WebLoadDeadline(uint64_t end) { return end + kWebLoadGraceMs; }
// The web page can't be shown (its address did not load, its host ended): the status log says
// why, once; when it is the window's page, the schedule goes on at once.
void WebPageFailed(TfrmView& view, TfrmWebBrowser& browser);
// Frees the window's web page (at the next StopPageComponents), and a page made ready that no
// entry took. What the page showed stays on the screen until the next page's transition has
// drawn over it: it is where that transition starts.
void CloseWebPage(TfrmView& view);

// The window that slot n of a schedule on another display plays in (made when missing);
// nullptr when there is no such display. n = 0 is the main display window itself.
TfrmView* FurtherDisplayWindow(TfrmView& mainView, int32_t n);

// Registers the entry actions and fills the clock, web, movie and schedule hooks.
void InstallMediaEntries();

} // namespace kym
