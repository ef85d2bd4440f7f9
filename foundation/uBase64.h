// Base64 in the system's own form, kept low so that the settings (remote profile passwords)
// and the internet clients share one copy.
#pragma once

#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

// Base64 in the system's own form: the standard alphabet and groups, and one "=" more than
// the standard padding after any input whose length is not 3k+1, so that every encoded text
// ends in "=" ("YQ==", "eHk==", "eHl6=", and "=" for nothing). The stored passwords are in
// this form.
AnsiString Base64Encode(std::string_view bytes);
// Reads up to the first "=" (so both the system's and the standard form decode); a character
// outside the alphabet before it gives an empty result.
AnsiString Base64Decode(std::string_view text);

} // namespace kym
