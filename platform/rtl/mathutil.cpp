/*
 * Scales 32-bit integers through a 64-bit product and converts doubles to 64-bit integers.
 */
#include "platform/rtl/mathutil.h"

#include <cmath>
#include <limits>

namespace kym {

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator)
{
    if (denominator == 0)
        return -1;
    int64_t product = int64_t(number) * int64_t(numerator);
    int64_t absProduct = product < 0 ? -product : product;
    // Widened before negating, as the lowest int32_t has no 32-bit positive counterpart.
    int64_t absDen = denominator < 0 ? -int64_t(denominator) : int64_t(denominator);
    // Rounds magnitudes: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 gives -3.
    int64_t q = (absProduct + absDen / 2) / absDen;
    bool negative = (product < 0) != (denominator < 0);
    int64_t result = negative ? -q : q;
    if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min())
        return -1;
    return int32_t(result);
}

int64_t Round(double value)
{
    return int64_t(std::nearbyint(value)); // default rounding mode: to nearest, ties to even
}

int64_t Trunc(double value)
{
    return int64_t(std::trunc(value));
}

} // namespace kym
