// What the desktop shell answered on the original platform: where programs and the user's
// special folders are, and how a document is opened. Programs are always started with an
// argument vector and never through a command interpreter, so that no document name can
// add commands of its own.
#pragma once

#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// The home folder ($HOME, else the password entry), with a trailing '/'.
AnsiString HomeFolder();
// $XDG_CONFIG_HOME or ~/.config/, with a trailing '/'.
AnsiString XdgConfigHome();
// $XDG_DATA_HOME or ~/.local/share/, with a trailing '/'.
AnsiString XdgDataHome();
// A folder of user-dirs.dirs by its name ("DESKTOP" for XDG_DESKTOP_DIR), without a trailing
// '/'; ~/Desktop style defaults ("DESKTOP" gives ~/Desktop) when the file does not name it.
AnsiString XdgUserDir(const AnsiString& name);
// The folder in which fontconfig looks for the user's own fonts, without a trailing '/'.
AnsiString UserFontsFolder();

// The full path of an executable file. A name holding '/' is checked as it is; any other is
// looked for in each folder of $PATH in turn. Empty when none is found.
AnsiString SearchPath(const AnsiString& program);

// "%NAME%" replaced by the environment variable's value; names that are not set stay as
// they are written.
AnsiString ExpandEnvironmentStrings(const AnsiString& text);

// Splits a command line into its arguments: blanks and tabs separate, double quotes group
// and are dropped.
std::vector<AnsiString> SplitCommandLine(const AnsiString& commandLine);
// Joins arguments into a command line for display, quoting those that hold blanks.
AnsiString JoinCommandLine(const std::vector<AnsiString>& argv);

// Starts argv[0] (looked for on $PATH when it holds no '/') with exactly the given
// arguments, in the given working folder when one is given. Gives the process id, or -1 when
// it could not be started (a folder it cannot enter included). The caller waits for it with
// WaitProgram.
int SpawnProgram(const std::vector<AnsiString>& argv, const AnsiString& folder = AnsiString());
// Waits up to timeoutMs (negative: without limit) for a started program to end. True with
// its exit code (128 + signal number when a signal ended it) when it ended in time.
bool WaitProgram(int pid, int timeoutMs, int& exitCode);
// Starts a program that the caller does not wait for; it is reaped when it ends.
bool StartProgram(const std::vector<AnsiString>& argv, const AnsiString& folder = AnsiString());

// The MIME type of a document or URL: "x-scheme-handler/<scheme>" for URLs, else the type
// of the file's extension in the mime.types tables. Empty when unknown.
AnsiString MimeTypeOfName(const AnsiString& name);
// The desktop entry file of the default application for a MIME type (mimeapps.list in the
// XDG configuration and data folders); empty when none is set or its file is missing.
AnsiString DefaultDesktopEntry(const AnsiString& mimeType);
// The arguments of a desktop entry's Exec line that open one document: the file and URL
// field codes become the document as one argument (appended when the line has none).
// Empty when the entry has no Exec line.
std::vector<AnsiString> DesktopEntryArgv(const AnsiString& desktopFile, const AnsiString& document);
// How the desktop opens a document: its default application's Exec line when one is set,
// else "xdg-open" with the document.
std::vector<AnsiString> DesktopOpenArgv(const AnsiString& document);

} // namespace kym
