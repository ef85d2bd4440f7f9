// The class id of the page viewer control: written into the object tags of posted web pages
// and answered by the control's library.
#pragma once

namespace kym {

inline constexpr const char* kViewerClassId = "{5B1E0C7A-3D2F-4E61-9A8B-7C4D2E1F6A90}";

} // namespace kym
