// Base64, kept low so that the settings (remote profile passwords) and the internet clients
// share one copy.
#pragma once

#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

// Standard base64 (RFC 4648 alphabet and padding, no line breaks): "YQ==", "eHk=", "eHl6".
AnsiString Base64Encode(std::string_view bytes);
// Reads up to the first "=", so passwords stored by older units with an extra "=" after the
// padding decode too; a character outside the alphabet before it gives an empty result.
AnsiString Base64Decode(std::string_view text);

} // namespace kym
