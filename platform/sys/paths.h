// Native paths for stored Windows-syntax paths, and the data root.
#pragma once

#include <string_view>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// The running program file and its folder (with a trailing '/').
AnsiString ProgramFileName();
AnsiString ProgramDir();

// The folders installed with the program, found from where its file is: each one that exists,
// absolute with a trailing '/', without duplicates. The plug-ins sit in the build tree's
// "plugins" folder (beside the folder of the program) or in an installed tree's lib/kym/plugins
// (seen from its bin folder); the data files shipped with the program (the spelling
// dictionary) beside the program in the build tree or in an installed tree's share/kym.
std::vector<AnsiString> ProgramPluginFolders();
std::vector<AnsiString> ProgramDataFolders();
// The same for a program file given by path (native, absolute).
std::vector<AnsiString> PluginFoldersOfProgram(const AnsiString& programFile);
std::vector<AnsiString> DataFoldersOfProgram(const AnsiString& programFile);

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
