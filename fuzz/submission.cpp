// "Batch Page" submission texts, against a temporary data root.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/sys/paths.h"
#include "remote/uSubmission.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

// Splits the input into lines and hands them to ParseSubmission; a std::exception counts as a
// refusal, and the reply is not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static const std::filesystem::path root = [] {
        const std::filesystem::path p = kym::fuzz::ScratchFolder();
        SetDataRoot(p.string() + "/");
        return p;
    }();
    std::vector<AnsiString> lines;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    // With <=, the text after the last newline counts even when empty: "a\n" gives "a" and "", and
    // empty input gives one empty line.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<AnsiString> reply;
    try {
        ParseSubmission(lines, reply, "");
    } catch (const std::exception&) {
    }
    // The root outlives each input, so leftovers would reach the next one; the error code keeps a
    // failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(root / "Pages", ec);
    std::filesystem::remove(root / "$AUTO.XBT", ec);
    return 0;
}
