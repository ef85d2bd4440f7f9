// Dialogs the window manager can title whole: one narrower than its title bar needs has its
// title cut ("Enter the default wi..."), so it opens wider.
#pragma once

#include <QString>

namespace kym {

// The width a window needs for the window manager to show its title whole: the title as the
// platform hands it on (the program's display name after it), in a bold font, and the title
// bar's buttons.
int TitleBarWidth(const QString& title);

// From now on every dialog of the application with a title bar opens at least as wide as its
// title needs, as far as its screen allows.
void FitDialogTitles();

} // namespace kym
