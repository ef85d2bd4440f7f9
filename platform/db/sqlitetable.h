// Tables of an SQLite database, read through the SQLite C API: the database is opened
// read-only in defensive mode with untrusted schema code refused, and the one statement run
// is built here, the table name quoted as an identifier.
#pragma once

#include <vector>

#include "platform/db/dataset.h"

namespace kym {

// Every row of the table; raises EDatabaseError when the database or the table cannot be read.
TTableData ReadSqliteTable(const AnsiString& databasePath, const AnsiString& tableName);
// The names of the database's own tables (no system tables), in name order; raises
// EDatabaseError when the database cannot be read.
std::vector<AnsiString> ListSqliteTables(const AnsiString& databasePath);
// The table name as an SQL identifier: in double quotes, inner quotes doubled.
AnsiString QuoteSqlIdentifier(const AnsiString& name);
// True when the file starts with the SQLite header.
bool IsSqliteFile(const AnsiString& path);

} // namespace kym
