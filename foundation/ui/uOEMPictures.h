// The pictures of the branding lookup: the main icon, the logos and named pictures. They
// come from the program's own resources: pictures drawn by the program itself and kept in a
// table by name ("MAINICON", "MAINLOGO"; other units add theirs with RegisterResourcePicture).
#pragma once

#include <memory>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

namespace kym {

// Makes a new picture of a resource; it may draw on the graphics layer only.
using TResourcePictureMaker = std::unique_ptr<TGraphic> (*)();
// Adds or replaces a named picture resource (names compare without case); a null maker
// removes it.
void RegisterResourcePicture(const AnsiString& name, TResourcePictureMaker maker);
// A new picture of the named resource; null when there is none.
std::unique_ptr<TGraphic> LoadResourceGraphic(const AnsiString& name);

// The "MAINICON" picture (32 x 32, 32 bits with alpha).
std::unique_ptr<TBitmap> LoadMainIcon();
// The "MAINLOGO" bitmap.
std::unique_ptr<TBitmap> LoadMainLogo();
// The "BIGLOGO" picture, else the main logo.
std::unique_ptr<TPicture> LoadBigLogo();
// A named picture, or null. A bitmap asked for without stretching comes as it is; anything
// else is drawn into a new bitmap: of the display area's size with stretch, else of its
// own size.
std::unique_ptr<TPicture> LoadResourcePicture(const AnsiString& name, bool stretch);

} // namespace kym
