// The pictures of the main menu and the splash, drawn by the program itself and offered
// through the branding lookup's picture resources: "BUTTONSUP" and "BUTTONSDOWN" (the whole
// menu panel at the design size with every button face raised or pressed), "BIGLOGO" (the
// mark on the menu's header colour) and "SPLASH" (drawn at the display area's size).
#pragma once

#include <memory>

namespace kym {

class TBitmap;

// Adds the four pictures to the resource table; start-up calls it once.
void RegisterMenuPictures();

std::unique_ptr<TBitmap> DrawMenuPanel(bool down);
std::unique_ptr<TBitmap> DrawBigLogo();
std::unique_ptr<TBitmap> DrawSplash(int width, int height);

} // namespace kym
