// Paradox tables (.db): header, field list and the chain of data blocks. Memo, BLOB and
// graphic fields read empty (their .mb file is not read).
#pragma once

#include <string_view>

#include "platform/db/dataset.h"

namespace kym {

// Raises EDatabaseError for a damaged or truncated table; never reads past the bytes given.
TTableData ParseParadoxTable(std::string_view bytes);
TTableData ReadParadoxTable(const AnsiString& path);

} // namespace kym
