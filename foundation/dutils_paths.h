// Data paths, command-line switches and the small file services around them.
//
// Stored data names files in Windows syntax relative to the data root (".\Pages\a.mvq").
// ExpandDataPath turns such a name into a native path that can be opened here, and
// CompactDataPath turns a native path back into the stored form. Every other routine in
// this unit takes and gives native paths (as ExpandDataPath returns them).
#pragma once

#include <string_view>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/sys/files.h" // TempFolder: the temporary-files folder, with a trailing '/'

namespace kym {

// The data root: the program's folder (or KYM_DATA_ROOT), native, with a trailing '/'.
AnsiString DataRootDir();

// The usable native path of a stored name. Relative names (".\x", "x\y", "./x") go below the
// root (the data root when root is empty; a given root is used as given and should end in a
// delimiter), "\" becoming "/" and existing components matched without regard to case.
// URLs and other names holding ":" after a non-drive prefix, and UNC names ("\\server\..."),
// come back unchanged; native absolute names only have their case resolved. A drive-letter
// name "X:\rest" becomes the folder standing for drive X (its [Drives] entry, else the data
// root's "_X_/") followed by the rest; when that file is missing the folders along it are
// created, so that a folder named in stored data exists on first use.
AnsiString ExpandDataPath(const AnsiString& name, const AnsiString& root = AnsiString());
// ExpandDataPath for a stored name that arrives with outside data (page files and
// definitions from other units): true, with the native path, only when the name stays inside
// the data root or the folder of its drive letter: no ".." component, no URL or UNC name, and
// no link along the existing part of the path that leads out.
bool ExpandConfinedDataPath(const AnsiString& name, AnsiString& path);
// Whether a picture or page name is an address on a web or FTP server ("http://...",
// "https://...", "ftp://...", any letter case) rather than a file: such a name is stored as it
// stands and fetched when it is shown.
bool IsAddressName(std::string_view name);
// The stored form of a native path: below the root ".\rest", below the root's "_X_/"
// "X:\rest" (both with "\" delimiters); anything else unchanged.
AnsiString CompactDataPath(const AnsiString& path, const AnsiString& root = AnsiString());

// The text with the delimiter appended unless it is empty or already ends in "/" or "\".
AnsiString IncludeTrailingDelimiter(const AnsiString& text, char delimiter);
// The path without one trailing "\" or "/", unless it is shorter than 2 characters or the
// delimiter follows ":" or another delimiter (drive roots, UNC starts and "//" stay).
AnsiString StripTrailingBackslash(const AnsiString& path);

// True for an existing folder and for an empty path. A drive root ("X:", "X:\", "X:/") is
// true when the folder standing for that drive exists.
bool FolderExists(const AnsiString& path);
// Creates every missing folder along a native path; errors are ignored.
void CreateFolderPath(const AnsiString& path);
// There are no 8.3 names here: the path itself.
AnsiString GetShortPath(const AnsiString& path);
// The folders that stood for the Windows and system folders, without a trailing delimiter:
// the data root (where the program keeps its system-wide files) and "/usr/lib".
AnsiString WindowsFolder();
AnsiString SystemFolder();

// Creates a new empty file named folder + prefix + [4 hex digits of the tick count] + 4 hex
// digits of a counter + extension, trying further counter values for up to 65536 tries or
// 5 seconds. Gives its full name, or empty when none could be made.
AnsiString CreateUniqueFile(const AnsiString& folder, const AnsiString& prefix, const AnsiString& extension,
                            bool withTicks);
// Copies the contents and gives the copy the source's access and modification times.
// False when the source does not exist; raises EFOpenError/EFCreateError when a file cannot
// be opened or created.
bool CopyFileKeepTimes(const AnsiString& source, const AnsiString& destination);

// Delayed replacement: the source replaces the target (or, with the target "NUL", is
// deleted) the next time the program starts. With a settings file (a stored path) the pair
// "target=source" is written into its [rename] section; without one it goes into the
// program's pending list, PendingRenameFile(), which ApplyPendingRenames performs.
// Raises EFCreateError/EWriteError when the rewritten file cannot be written.
void WriteRebootRename(const AnsiString& source, const AnsiString& target, const AnsiString& settingsFile);
// WriteRebootRename with both names made full native paths ("NUL" stays as it is).
void ReplaceFileOnReboot(const AnsiString& source, const AnsiString& target, const AnsiString& settingsFile);
// ReplaceFileOnReboot into the program's pending list for a target that waits for one file only
// (an update): an earlier entry renaming another file to the same target is replaced by this
// one. Gives the sources of the entries replaced (full native paths); raises as
// WriteRebootRename.
std::vector<AnsiString> ReplaceFileOnRebootOnly(const AnsiString& source, const AnsiString& target);
// The program's pending list: "PENDING.INI" in the data root.
AnsiString PendingRenameFile();
// Performs the pending list in order (called once at program start) and then removes it.
// Failures of single entries are skipped.
void ApplyPendingRenames();

// Appends the line and CR LF in one write, creating the file when missing (a log: readable by
// its owner only, OpenLogFile); every error is swallowed.
void AppendTextLine(const AnsiString& fileName, const AnsiString& line);
// Appends "yyyy/mm/dd hh:nn:ss[.zzz] text" (the locale's separators) stamped with the current
// local time plus offsetMs, through AppendTextLine.
void AppendTimestampedLine(const AnsiString& fileName, const AnsiString& text, bool withMilliseconds,
                           int64_t offsetMs);

// The version of the running module; here every module carries the version of the build.
bool GetAppVersion(Word& major, Word& minor, Word& release, Word& build);
AnsiString AppVersionText(); // "major.minor.release.build"
// Files carry no version resource here: "0.0.0.0", except the running program and the module
// holding this code, which give the build's version. With dateFlag, " yyyy/mm/dd hh:nn:ss"
// of the file's modification time follows when it can be read.
AnsiString FileVersionText(const AnsiString& fileName, bool dateFlag);

// The file of the module holding this code (a plug-in's shared library, else the program),
// and whether that module is a shared library loaded into another program.
AnsiString CurrentModuleFileName();
bool CodeRunsInLibrary();

// Command-line switches: "/NAME" alone, or "/NAME:value" / "/NAME=value"; names ignore case.
bool HasSwitch(const AnsiString& name);
// The first parameter "/NAME", "/NAME:..." or "/NAME=..." without its slash; empty when none.
AnsiString SwitchValue(const AnsiString& name);
// The text after the first ":" or "=" of SwitchValue; def when absent or without a value.
AnsiString SwitchArgument(const AnsiString& name, const AnsiString& def = AnsiString());

} // namespace kym
