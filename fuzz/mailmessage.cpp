// Messages to the e-mail robot: headers, parts and command blocks, against a temporary data root.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "net/uInternet.h"
#include "platform/sys/paths.h"
#include "remote/uEmailSchedule.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 128 * 1024)
        return 0;
    // Set up once per process, on the first input that passes the size check: the data root and
    // the password are global, and later inputs reuse them.
    static const std::filesystem::path root = [] {
        const std::filesystem::path p = kym::fuzz::ScratchFolder();
        SetDataRoot(p.string() + "/");
        InternetSettings::MailPassword = "Secret";
        return p;
    }();
    TEmailRobot robot;
    robot.OnReply = [](const TEmailRobot&) {};
    robot.DebugDumps = false;
    robot.StartMessage();
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    bool headers = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // Moved on before the line is used, so BodyLine gets the offset just after the line's
        // newline: in "\nhi\n" the line "hi" is passed with 4.
        pos = end + 1;
        if (headers) {
            if (line.empty()) {
                headers = false;
                continue;
            }
            // A header line without a colon goes in whole, under an empty name.
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                robot.Header("", line);
            else
                robot.Header(line.substr(0, colon), line.substr(colon + 1));
        } else
            robot.BodyLine(int64_t(pos), line);
    }
    robot.ProcessMailMessage();
    // Both folders go, so that files from one message cannot affect the next; the error code keeps
    // a failed removal from throwing.
    std::error_code ec;
    std::filesystem::remove_all(root / "Pages", ec);
    std::filesystem::remove_all(root / "Graphics", ec);
    return 0;
}
