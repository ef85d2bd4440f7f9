// The class id of the page viewer control: answered and registered by the control's library,
// and written into the object tags of posted web pages ("clsid:" followed by the id without
// its braces).
#pragma once

#include <string_view>

namespace kym {

inline constexpr const char* kViewerClassId = "{5B1E0C7A-3D2F-4E61-9A8B-7C4D2E1F6A90}";

inline constexpr std::string_view ViewerClassIdWithoutBraces()
{
    const std::string_view id = kViewerClassId;
    return id.substr(1, id.size() - 2);
}

} // namespace kym
