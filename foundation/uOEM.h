// The branding lookup: every name, text and place that carries the product's identity, answered
// by the optional branding library (foundation/uOEMExports.h) when it lies beside the program,
// else by the built-in defaults. Also the single-value routines of the product registry key
// and the relocation of the ini files into a folder of their own.
//
// The pictures of the lookup (main icon, logos, named pictures) draw on the graphics layer and
// live in foundation/ui/uOEMPictures.h.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"
#include "platform/sys/registry.h"

namespace kym {

AnsiString GetProductName();       // "Vorta"
AnsiString GetCompanyName();       // "Halvane"
AnsiString GetOEMName();           // empty
// "kym.ini" made a full path by ResolveIniPath under the product key.
AnsiString GetINIFile();
AnsiString GetRegKey();            // "\Software\Halvane\Vorta"
AnsiString GetProgramCaption(int32_t number);
AnsiString GetCopyrightInformation();
AnsiString GetSupportInformation();
// Numbers answered as text; raise EConvertError when the library's answer is no number.
int32_t GetEditorCommandSet();     // 0
int32_t GetSplashOkay();           // 1: show the splash screen
AnsiString GetClockIniFile();      // "kymclock.ini"

TPoint GetMainButtonOffset(int32_t button, int32_t second); // (0, 0)
TPoint GetMainButtonDrop(int32_t button);                   // (7, 7)
TPoint GetMainButtonPos(int32_t button, int32_t second, TPoint position); // unchanged

// The branding library's file: "OEM.so" (any letter case) in the program's own folder. It is
// loaded at the first query unless the command line has "/NOOEM", and only when its file and
// folder belong to the program's user or root and nobody else may write them.
AnsiString OEMLibraryFileName();
// Another file for the library (tests); empty restores the program folder's. Unloads a
// library already loaded, so that the next query looks again.
void SetOEMLibraryFileName(const AnsiString& fileName);
// Whether a branding library answers the queries (loads it on first use).
bool OEMLibraryLoaded();
// Releases the library; the next query loads it again. Program end does this too.
void FreeOEMLibrary();

// Single values under the product key of HKEY_LOCAL_MACHINE (created when missing). Every
// registry error is swallowed: a failed read gives the default, a failed write nothing.
int32_t ReadRegInteger(const AnsiString& name, int32_t def);
void WriteRegInteger(const AnsiString& name, int32_t value);
AnsiString ReadRegString(const AnsiString& name, const AnsiString& def);
void WriteRegString(const AnsiString& name, const AnsiString& value);
// A registry object opened at the product key under HKEY_LOCAL_MACHINE (created when
// missing); without a current key when that failed.
std::unique_ptr<TRegistry> OpenProductKey();

// The full native path of an ini file: beside the program (the data root), or in the folder
// that "IniPath" under the key of HKEY_CURRENT_USER names. On the first run the program
// folder's ini files are copied into its "IniFiles" folder, which is then recorded there.
AnsiString ResolveIniPath(const AnsiString& fileName, const AnsiString& regKey);

} // namespace kym
