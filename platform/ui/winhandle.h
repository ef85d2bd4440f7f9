// Window handles: small integers that stand for widgets across the plug-in boundary. A host
// hands a plug-in the handle of a window; the plug-in finds the widget again by its handle at
// each call, so a window that has gone away is simply not found.
//
// The handle is kept on the widget itself (a dynamic property) and the next free number on
// the application object, so a plug-in that carries its own copy of this unit sees the same
// handles as the program that loaded it: Qt's shared libraries are the one common ground.
#pragma once

#include <cstdint>

class QWidget;

namespace kym {

using HWND = uintptr_t;

// The widget's handle, given on first request; never 32 or less. 0 for null.
HWND WindowHandle(QWidget* widget);
// The widget with that handle, or null (0, a handle nobody was given, a destroyed widget).
QWidget* FindWindowByHandle(HWND handle);

} // namespace kym
