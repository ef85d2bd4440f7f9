// Small pieces shared by the page timer and the animated-line drawing: copying a page
// rectangle of a work image to a page's target, and the elapsed time of a shown page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"
#include "platform/rtl/rects.h"

namespace kym {

class TBitmap;
class TCanvas;
class TPageBitmap;
class TTextLine;
class TTextPage;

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
