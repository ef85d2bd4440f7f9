// Rectangle arithmetic with the device context's rules: right and bottom edges exclusive, a
// rectangle without width or height is empty.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

inline bool IsEmptyRect(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

inline TRect OffsetRect(const TRect& r, int32_t dx, int32_t dy)
{
    return TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

// Grown by d on every side (shrunk for a negative d).
inline TRect InflateRect(const TRect& r, int32_t d)
{
    return TRect{r.Left - d, r.Top - d, r.Right + d, r.Bottom + d};
}

// The smallest rectangle holding both; an empty one adds nothing.
inline TRect UnionRects(const TRect& a, const TRect& b)
{
    if (IsEmptyRect(a))
        return IsEmptyRect(b) ? TRect{} : b;
    if (IsEmptyRect(b))
        return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

// The common part; an empty rectangle when they do not meet.
inline TRect IntersectRects(const TRect& a, const TRect& b)
{
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    return IsEmptyRect(r) ? TRect{} : r;
}

} // namespace kym
