// The 25 built-in fill patterns of text backgrounds (numbered 0 to 24): 8 x 8 one-bit pictures
// given as eight row bytes, top to bottom, most significant bit leftmost.
#pragma once

#include <array>
#include <cstdint>

namespace kym {

constexpr int32_t kPatternCount = 25;

using TPatternRows = std::array<uint8_t, 8>;

// The rows of pattern n; n outside 0..24 is taken as 0.
TPatternRows PatternRows(int32_t n);

} // namespace kym
