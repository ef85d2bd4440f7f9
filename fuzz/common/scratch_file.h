// A file of the fuzz process's own, for the readers that only read from files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kym::fuzz {

// Where the scratch folder goes: TMPDIR when it is set, otherwise the memory-backed /dev/shm
// when there is one. On a disk's file system a file truncated and written again is flushed
// to the disk when it is closed (ext4 does so for files replaced that way), which on a busy
// machine took 10-100 ms each time the session targets' unit rewrote one of its files.
inline std::filesystem::path ScratchParent()
{
    const char* tmp = std::getenv("TMPDIR");
    if ((tmp == nullptr || *tmp == '\0') && access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// The process's scratch folder (see ScratchParent), made once and removed at exit, without a
// trailing '/'.
inline const std::string& ScratchFolder()
{
    static std::string folder;
    if (folder.empty()) {
        std::string pattern = (ScratchParent() / "kymfuzz-XXXXXX").string();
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
