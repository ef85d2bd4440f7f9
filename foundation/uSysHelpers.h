// Small questions to the system: socket readiness, where a program or a special folder is,
// which media types the player takes, a colour of the desktop scheme, how a document is
// opened, and an integer from a registry value of any storage type.
//
// The registry is asked first, as the callers' stored settings expect; where its keys are
// absent the Linux desktop answers (PATH, the XDG folders, the default applications of
// mimeapps.list, xdg-open).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/net/net.h"
#include "platform/sys/registry.h"

namespace kym {

// TSocket and INVALID_SOCKET come from platform/net/net.h.

// Whether a read (write) would not block, looked at for at most 50 microseconds. False for
// INVALID_SOCKET.
bool SocketReadable(TSocket socket);
bool SocketWritable(TSocket socket);

// The program's path from "App Paths\<file name>" under HKEY_LOCAL_MACHINE (environment
// variables expanded for an expandable string, double quotes removed); without that key the
// program found on PATH under the file name, or under it without ".exe"; else the default.
AnsiString LookupAppPath(const AnsiString& fileName, const AnsiString& def);
// The mail profile named by "DefaultProfile", else the first one; empty without profiles.
AnsiString DefaultMailProfile();
// A file-dialog filter of the media player's registered extensions that match one of the
// description numbers, the perceived type (when not empty) or one of the runtime numbers;
// empty when none matches.
AnsiString MediaFileFilter(const std::vector<int32_t>& descriptionIds, const AnsiString& perceivedType,
                           const std::vector<int32_t>& runtimes);
// A filter of the registered movie extensions, or the fixed movie filter with one or none.
AnsiString ActiveMovieFileFilter();
// The colour of a screen element of the desktop scheme ("Window"), clNone when not set.
// Raises EConvertError when the stored text is not three numbers.
TColor ReadSystemColor(const AnsiString& name);

// The command line that opens a document or URL with its registered program (HKEY_CLASSES_ROOT
// file types); without one, the desktop's default application for its type; else the name
// unchanged. The text is for showing and storing: start documents with ShellOpenArgv.
AnsiString ShellOpenCommand(const AnsiString& name, const AnsiString& verb);
// The same lookup as an argument vector in which the document is one argument that nothing
// in its name can split or extend; without a registered program, the desktop's way of
// opening it (its default application, else xdg-open).
std::vector<AnsiString> ShellOpenArgv(const AnsiString& name, const AnsiString& verb);
// Opens the document or URL with ShellOpenArgv; false when no program could be started.
bool ShellOpenDocument(const AnsiString& name, const AnsiString& verb);

// An integer from a value of any storage type of the registry object's open key: a number
// text, a 32-bit integer, or up to 4 little-endian bytes (0 for a longer block); the default
// for a missing value, an empty block, a text that is no number and other types.
int32_t RegReadIntDef(TRegistry& reg, const AnsiString& name, int32_t def);

// The fonts key of the registry.
AnsiString FontsRegistryKey();

// Shell folder numbers and the create flag.
enum : int32_t {
    CSIDL_DESKTOP = 0x0000,
    CSIDL_PROGRAMS_ROOT = 0x0002, // stands for the program files folder here
    CSIDL_STARTUP = 0x0007,
    CSIDL_STARTMENU = 0x000B,
    CSIDL_FONTS = 0x0014,
    CSIDL_COMMON_STARTMENU = 0x0016,
    CSIDL_COMMON_STARTUP = 0x0018,
    CSIDL_DESKTOPDIRECTORY = 0x0019,
    CSIDL_APPDATA = 0x001A,
    CSIDL_FLAG_CREATE = 0x8000,
};
// The folder of a special-folder number, when it exists (created first, with every missing
// folder along it, when CSIDL_FLAG_CREATE is given). The fonts folder is fontconfig's user
// font folder; the others are the XDG folders that stand for them. False for other numbers.
bool GetSpecialFolder(void* ownerWindow, int32_t folder, AnsiString& path);

// The system has no call that cancels another thread's pending I/O: always 0.
int CancelIo(int handle);

} // namespace kym
