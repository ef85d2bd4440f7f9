/*
 * Sends media control commands for the video-overlay plug-ins and turns a failure into one log
 * line, while the error number still goes back to the caller. Two helpers copy a display name into
 * a caller's buffer and pass the configured video source on. Both plug-ins apply the source before
 * they open their device.
 */
#include "plugins/overlay/common/overlay_common.h"

#include <cstring>

#include "foundation/dutils_paths.h"
#include "foundation/uOEM.h"
#include "platform/media/mci.h"
#include "platform/sys/inifile.h"

namespace kym::overlay {

namespace {

constexpr uint32_t kErrorTextSize = 256;

} // namespace

uint32_t SendMci(const AnsiString& command, TMciLog log, char* reply, uint32_t replySize)
{
    const uint32_t error = mciSendString(command.c_str(), reply, replySize, 0);
    if (error == 0 || log == TMciLog::None)
        return error;
    char text[kErrorTextSize] = {};
    mciGetErrorString(error, text, kErrorTextSize);
    // Building or writing the line may throw; the error number must still reach the caller, so the
    // exception ends here.
    try {
        if (log == TMciLog::Mci)
            AppendTimestampedLine(ExpandDataPath(".\\status.log"),
                                  "VIDWIN_MCI ERROR: Command=\"" + command + "\" #" + std::to_string(error) + "=" + text,
                                  false, 0);
        else
            AppendTimestampedLine("status.log", "VIDWIN_DV ERROR: #" + std::to_string(error) + "=" + text, false, 0);
    } catch (...) {
        // A log that cannot be written is left alone.
    }
    return error;
}

void CopyInquiryName(const char* name, char* buffer, int32_t size)
{
    if (!buffer || size < 1)
        return;
    // Leaves one byte for the zero: size 4 with "MCI-Standard" copies "MCI".
    const size_t n = std::min(std::strlen(name), size_t(size - 1));
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
}

void ApplyVideoSource()
{
    try {
        TIniFile ini(GetINIFile());
        MciSetVideoSource(ini.ReadString("Overlay", "Source", ""));
    } catch (...) {
        MciSetVideoSource("");
    }
}

} // namespace kym::overlay
