// Case-insensitive comparison of file names as the original file system did it.
#pragma once

#include <string>
#include <string_view>

namespace kym {

// The name as code points with Windows-1252 letters folded to upper case. Names on disk
// are UTF-8; a name that is not valid UTF-8 is read as Windows-1252 bytes, so that an
// unconverted stored name still finds its converted file.
std::u32string FoldFileName(std::string_view name);

} // namespace kym
