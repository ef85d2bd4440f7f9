// Native paths for stored Windows-syntax paths, and the data root.
#pragma once

#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

// The running program file and its folder (with a trailing '/').
AnsiString ProgramFileName();
AnsiString ProgramDir();

// The data root: KYM_DATA_ROOT when set, else the program's folder; always ends in '/'.
AnsiString DataRoot();
// Overrides the data root (tests, viewers); an empty folder restores the default.
void SetDataRoot(const AnsiString& folder);

// Turns "\" into "/" and nothing else.
AnsiString SlashPath(std::string_view windowsPath);

// Matches each component of a native path that exists, ignoring case, against the real
// names on disk (first exact, then case-insensitive); components that do not exist are kept
// as given. Directory listings are cached and refreshed when the folder changes.
AnsiString ResolvePathCase(const AnsiString& nativePath);
void InvalidatePathCache();

// The folder standing for drive letter X (with a trailing '/'): the [Drives] entry X of the
// ini file beside the program when present, else the data root's "_X_/".
AnsiString DriveFolder(char letter);

// Makes a name from outside input safe to use below the data root: relative only (no leading
// "/" or "\", no drive, no URL) and no ".." component. Gives the native path under the data
// root, or false.
bool ConfineToDataRoot(std::string_view name, AnsiString& nativePath);

} // namespace kym
