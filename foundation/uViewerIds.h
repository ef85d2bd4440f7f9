// The class id of the page viewer control, shared by the control itself and by the HTML that
// web posting writes (an object element's classid "clsid:" + this value).
#pragma once

namespace kym {

inline constexpr const char* kMVQViewClassId = "6E3B2C41-9A7D-4F25-B1C8-5D0E7A9F3C12";

} // namespace kym
