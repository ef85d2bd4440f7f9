// Text tables: a .TXT file of records described by the .SCH schema beside it.
//
//   [NAME]
//   Filetype=Fixed            (or Varying)
//   Delimiter="               (Varying: the quote around text values)
//   Separator=,               (Varying: between values)
//   Field1=Name,CHAR,20,00,00 (name, type, length, decimals, offset)
//
// Types: CHAR, FLOAT, NUMBER (16-bit), BOOL, LONGINT, DATE, TIME, TIMESTAMP. Lines starting
// with ";" are comments. Blank lines of the data file hold no record.
#pragma once

#include <string_view>

#include "platform/db/dataset.h"

namespace kym {

struct TTextSchema {
    bool Fixed = true;
    char Delimiter = '"';
    char Separator = ',';
    struct TField {
        TFieldDef Def;
        int32_t Offset = 0;
    };
    std::vector<TField> Fields;
};

// Raises EDatabaseError for a schema without fields or with a damaged field line.
TTextSchema ParseTextSchema(std::string_view text);
TTableData ParseTextTable(const TTextSchema& schema, std::string_view data);
// The table and the schema of the same name with the extension .SCH.
TTableData ReadTextTable(const AnsiString& path);

} // namespace kym
