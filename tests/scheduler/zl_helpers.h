// Scratch folders, whole-file reads and the python archive builder for the archive tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kymtest {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable string of
        // its own.
        std::string tmpl = (fs::temp_directory_path() / "zltestXXXXXX").string();
        Path = mkdtemp(tmpl.data());
    }
    ~ScratchDir()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
    fs::path Path;
};

inline std::string ReadAll(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, so that a byte such as 0xCB gives the indexes 12 and 11 ("cb") and not a negative
    // one.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs the python builder; spec is its JSON.
inline bool MakeArchive(const std::string& out, const std::string& spec)
{
    // Between single quotes the shell takes all but the quote itself literally, so a quote closes
    // the string, adds an escaped quote and opens it again.
    std::string quoted;
    for (char c : spec)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string cmd = std::string("python3 ") + KYM_TEST_FIXTURES + "/zl/make_zl.py '" + out + "' '" +
                      quoted + "'";
    return std::system(cmd.c_str()) == 0;
}

} // namespace kymtest
