// Small pieces shared by the page timer and the animated-line drawing: rectangle arithmetic in
// the GDI sense (right and bottom exclusive, empty when either side is not positive), copying
// a page rectangle of a work image to a page's target, and the elapsed time of a shown page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"

namespace kym {

class TBitmap;
class TCanvas;
class TPageBitmap;
class TTextLine;
class TTextPage;

inline bool RectEmpty(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

inline TRect InflatedRect(const TRect& r, int32_t by)
{
    return TRect{r.Left - by, r.Top - by, r.Right + by, r.Bottom + by};
}

// The smallest rectangle holding both; an empty one adds nothing.
inline TRect UnionRects(const TRect& a, const TRect& b)
{
    if (RectEmpty(a))
        return RectEmpty(b) ? TRect{} : b;
    if (RectEmpty(b))
        return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

// The common part; an empty rectangle when they do not meet.
inline TRect IntersectRects(const TRect& a, const TRect& b)
{
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    return RectEmpty(r) ? TRect{} : r;
}

// Copies the page rectangle r of a page-size work image to where the page shows it on target,
// and tells the view. Nothing for an empty rectangle.
void CopyPageRectToTarget(TTextPage& page, TCanvas& target, TBitmap& work, const TRect& r);

// A page-size copy of what the target shows of the page, taken with the target locked.
std::unique_ptr<TPageBitmap> CopyPageFromTarget(TTextPage& page, TCanvas& target);

// Replaces the page's background (nullptr frees it); the work buffer made from the old one
// goes with it.
void SetPageBackground(TTextPage& page, std::unique_ptr<TPageBitmap> image);

// A copy of one of the page's lines for drawing. Writing a line out clears its display flags
// (prepared, animated, drawn by its picture); the page's own line keeps them, so that it is
// still animated at the next step.
std::unique_ptr<TTextLine> CloneUnchanged(TTextPage& page, TTextLine& line);

// Milliseconds since the page was started, by the monotonic clock. The unsigned difference
// survives the tick counter's wrap; a page shown longer than the signed range of the
// animation times stands at the end of that range.
int32_t PageElapsedMs(const TTextPage& page);

} // namespace kym
