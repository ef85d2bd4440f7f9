// What every device host (video overlay, contact closures, switcher, VCR controllers) does
// the same way with the plug-in named in the settings: cut the stored value to its library
// file, load that file from the plug-in folders only, and bind exports by name.
#pragma once

#include "platform/rtl/types.h"
#include "platform/sys/dynlib.h"

namespace kym {

// The library file a stored value names. "Name (FILE.so)" gives the text after the last "("
// without the final ")" ("Video (A (B).so)" gives "B).so"); a value without that form is
// used as it stands.
AnsiString PluginFileOfValue(const AnsiString& value);
// The same, but only when it is a plain file name: no "/", "\", "..", control characters,
// nothing empty. Empty otherwise: a settings value never names a file outside the plug-in
// folder.
AnsiString PlainPluginFile(const AnsiString& value);

// Loads a plug-in file (a plain file name) from the folder (native, ending in "/") or, when
// the folder lacks it, from the plug-ins installed with the program (FindPluginFile); the
// name is matched without regard to case. Null when the name is not plain, the file is
// missing or refused, or the handle would count as none (32 or less).
HMODULE LoadDevicePlugin(const AnsiString& folder, const AnsiString& file);

// The export by name as a function pointer, null when missing.
template <typename F> F BindExport(HMODULE module, const char* name)
{
    return module ? GetProc<F>(module, name) : nullptr;
}

} // namespace kym
