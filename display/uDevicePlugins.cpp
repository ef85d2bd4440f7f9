/*
 * Reduces a stored settings value to a bare library name and loads it; only a name that the cut
 * and the checks leave unchanged reaches the plug-in search.
 */
#include "display/uDevicePlugins.h"

#include <cstdint>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

// A module handle of this size or less stands for "none", as the loader's error codes did.
constexpr uintptr_t kLargestNullHandle = 32;

} // namespace

AnsiString PluginFileOfValue(const AnsiString& value)
{
    AnsiString file = value;
    if (!file.empty() && file.back() == ')' && file.find('(') != AnsiString::npos) {
        file.pop_back();
        // Each pass drops everything through the first "(" left; "Name ()" ends empty, which
        // PlainPluginFile refuses.
        for (size_t open = file.find('('); open != AnsiString::npos; open = file.find('('))
            file.erase(0, open + 1);
    }
    return file;
}

AnsiString PlainPluginFile(const AnsiString& value)
{
    const AnsiString file = PluginFileOfValue(value);
    if (file.empty() || file == "." || file.find("..") != AnsiString::npos)
        return AnsiString();
    // Unsigned, so that bytes from 0x80 up do not compare as negative and count as control
    // characters.
    for (unsigned char c : file)
        if (c == '/' || c == '\\' || c < 0x20)
            return AnsiString();
    return file;
}

HMODULE LoadDevicePlugin(const AnsiString& folder, const AnsiString& file)
{
    const AnsiString plain = PlainPluginFile(file);
    // A value still in the "Name (FILE.so)" form is refused here, so callers cut it first.
    if (plain.empty() || plain != file)
        return nullptr;
    const AnsiString path = FindPluginFile(folder, plain);
    if (path.empty())
        return nullptr;
    HMODULE module = LoadLibrary(path);
    if (module && reinterpret_cast<uintptr_t>(module) <= kLargestNullHandle) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

} // namespace kym
