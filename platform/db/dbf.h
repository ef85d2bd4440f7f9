// dBASE III/IV tables (.dbf): header, field descriptors and fixed-length records. Memo
// fields read empty (their .dbt file is not read); deleted records are passed over.
#pragma once

#include <string_view>

#include "platform/db/dataset.h"

namespace kym {

// Raises EDatabaseError for a damaged or truncated table; never reads past the bytes given.
TTableData ParseDbfTable(std::string_view bytes);
TTableData ReadDbfTable(const AnsiString& path);

} // namespace kym
