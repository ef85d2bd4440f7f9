// The media control string interface for live video: a small command language in which a
// program opens a video device under an alias, gives it a window and drives it ("open
// overlay alias viw", "window viw handle 65537", "set viw video on", "close viw").
//
// Two device types are served:
// - "overlay" paints its frames into a window the caller gives by handle ("window <alias>
//   handle <h>"), inside the destination rectangle ("put <alias> destination x y w h",
//   default the whole window); "window <alias> state show|normal|hide" shows or hides that
//   window.
// - "digitalvideo" makes its own child window under the window given by "parent <h>" in
//   the open command ("style child" is accepted); "status <alias> window handle" answers
//   its handle, "window <alias> state normal|show|hide" shows or hides it, and the
//   destination lies inside it.
// Both take "freeze", "unfreeze", "set <alias> video on|off" and "close <alias>" (or "close
// all"). Frames come from a V4L2 camera through Qt Multimedia or from a moving test pattern,
// as the video source says. Everything runs on the GUI thread.
//
// A failure answers an error number of the MCIERR_ family (0 = success); mciGetErrorString
// gives its text. With KYM_MCI_TRACE naming a file, every command and its result is appended
// to that file, for diagnosing a device.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/winhandle.h"

namespace kym {

enum : uint32_t {
    MCIERR_BASE = 256,
    MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1,
    MCIERR_UNRECOGNIZED_KEYWORD = MCIERR_BASE + 3,
    MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5,
    MCIERR_HARDWARE = MCIERR_BASE + 6,
    MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7,
    MCIERR_BAD_INTEGER = MCIERR_BASE + 18,
    MCIERR_MISSING_PARAMETER = MCIERR_BASE + 21,
    MCIERR_MISSING_STRING_ARGUMENT = MCIERR_BASE + 23,
    MCIERR_DUPLICATE_ALIAS = MCIERR_BASE + 33,
    MCIERR_MISSING_DEVICE_NAME = MCIERR_BASE + 38,
    MCIERR_PARAM_OVERFLOW = MCIERR_BASE + 43,
    MCIERR_NO_WINDOW = MCIERR_BASE + 90,
};

// One command as the parser splits it: the verb, the alias (or device type for "open") and
// the words after it, all as given.
struct TMciCommand {
    AnsiString Verb;
    AnsiString Device;
    std::vector<AnsiString> Words;
};
// Splits a command text into verb, device and words (blanks separate; a double-quoted word
// may hold blanks). False with the error number for an empty or malformed text.
bool ParseMciCommand(std::string_view text, TMciCommand& command, uint32_t& error);

// Sends a command. reply (replySize bytes, may be null) receives a zero-terminated answer,
// cut to fit; an answer that does not fit is MCIERR_PARAM_OVERFLOW. callback is accepted for
// the original's form and not used.
uint32_t mciSendString(const char* command, char* reply, uint32_t replySize, HWND callback);
// The error's text into buffer (at most size - 1 characters and a zero); false for a number
// that is no error.
bool mciGetErrorString(uint32_t error, char* buffer, uint32_t size);

// Where frames come from: empty = the first camera when there is one, else the test
// pattern; "TestPattern" = the pattern; anything else names a camera by its device path
// ("/dev/video0", also "v4l2:/dev/video0") or description. A camera that is not there
// makes "set <alias> video on" fail with MCIERR_HARDWARE.
void MciSetVideoSource(const AnsiString& source);
AnsiString MciVideoSource();
// Closes every device (as "close all").
void MciCloseAll();

// The test pattern's picture of a frame: eight vertical colour bars over the upper two
// thirds (white, yellow, cyan, green, magenta, red, blue, black), a grey band below with a
// white block that moves 8 pixels a frame.
inline constexpr uint32_t kMciPatternBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                                0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
inline constexpr uint32_t kMciPatternBand = 0x404040;

} // namespace kym
