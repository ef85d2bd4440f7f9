// What both video-overlay plug-ins share: sending a media control command and logging its
// failure, copying the display name for the inquiry, and the video source setting.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym::overlay {

// How a failed command is logged.
enum class TMciLog { None, Mci, DigitalVideo };

// Sends the command; the error number (0 = success). On failure, unless log is None, one
// stamped line goes to the plug-in's status log: vidwin_mci's ".\status.log" under the data
// root ("VIDWIN_MCI ERROR: Command="<command>" #<n>=<text>"), vidwin_dv's "status.log" in the
// current folder ("VIDWIN_DV ERROR: #<n>=<text>").
uint32_t SendMci(const AnsiString& command, TMciLog log, char* reply = nullptr, uint32_t replySize = 0);

// Copies name into the caller's buffer: at most size - 1 characters and a zero; nothing for
// a null buffer or a size below 1.
void CopyInquiryName(const char* name, char* buffer, int32_t size);

// Hands the "[Overlay] Source" value of the program's ini file to the media control layer.
void ApplyVideoSource();

} // namespace kym::overlay
