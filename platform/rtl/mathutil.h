// Integer scaling and rounding with the rules stored data and layouts depend on.
#pragma once

#include <cstdint>

namespace kym {

// number * numerator / denominator with a 64-bit intermediate, rounded half away from zero;
// -1 when the denominator is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// Nearest integer, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int64_t Round(double value);

// Towards zero.
int64_t Trunc(double value);

} // namespace kym
