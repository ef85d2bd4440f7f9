// A file of the fuzz process's own, for the readers that only read from files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kym::fuzz {

// The process's scratch folder in the temporary folder (TMPDIR), made once and removed at
// exit, without a trailing '/'.
inline const std::string& ScratchFolder()
{
    static std::string folder;
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kymfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    return folder;
}

// Writes the bytes to the scratch file of that extension and gives its name.
inline std::string WriteScratchFile(const uint8_t* data, size_t size, const char* extension)
{
    const std::string path = ScratchFolder() + "/input" + extension;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

} // namespace kym::fuzz
