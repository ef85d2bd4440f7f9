/*
 * Reads a table or view of an SQLite database into field definitions and rows, and lists the names
 * that can be read. Each reading call opens its own connection through OpenReadOnly and closes it
 * on return, so no state is shared between calls. Column types start from the declaration; where
 * that says nothing, ReadSqliteTable settles them from the first value that is not null, and
 * ValueOf converts later values with that type in mind. SQLite types each value rather than the
 * column, so a row may still hold a value of another kind than its field.
 */
#include "platform/db/sqlitetable.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <sqlite3.h>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

// The literal's closing zero is part of the header, which makes 16 bytes; sizeof counts it as
// well.
constexpr char kSqliteMagic[] = "SQLite format 3";

struct TCloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Must be called while the connection is still open, since the message is read from it. A null
// handle means that SQLite could not even allocate one.
[[noreturn]] void Fail(sqlite3* db, const AnsiString& what)
{
    throw EDatabaseError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// The field type from the declared column type (SQLite's own affinity rules), or, for a
// column without one, from the first stored value.
TFieldType DeclaredType(const char* declared)
{
    if (!declared)
        return ftUnknown;
    const AnsiString t = UpperCase(declared);
    // The order decides when a name matches twice: "FLOATING POINT" contains INT and becomes an
    // integer column.
    if (t.find("INT") != AnsiString::npos)
        return ftLargeint;
    if (t.find("BOOL") != AnsiString::npos)
        return ftBoolean;
    if (t.find("CHAR") != AnsiString::npos || t.find("CLOB") != AnsiString::npos || t.find("TEXT") != AnsiString::npos)
        return ftString;
    if (t.find("REAL") != AnsiString::npos || t.find("FLOA") != AnsiString::npos || t.find("DOUB") != AnsiString::npos)
        return ftFloat;
    if (t.find("BLOB") != AnsiString::npos)
        return ftBlob;
    if (t.find("NUM") != AnsiString::npos || t.find("DEC") != AnsiString::npos)
        return ftFloat;
    // Names such as "DATE" match nothing and are settled by the stored values.
    return ftUnknown;
}

TFieldType TypeOfValue(int storage)
{
    switch (storage) {
    case SQLITE_INTEGER:
        return ftLargeint;
    case SQLITE_FLOAT:
        return ftFloat;
    case SQLITE_BLOB:
        return ftBlob;
    default:
        return ftString;
    }
}

AnsiString TextOf(sqlite3_stmt* statement, int column)
{
    // The text is asked for first, because that call may convert the value and the byte count must
    // be that of the converted text. A null pointer gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    return Utf8ToAnsi(std::string_view(text ? text : "", size_t(std::max(length, 0))));
}

TDbValue ValueOf(sqlite3_stmt* statement, int column, TFieldType type)
{
    // The storage class is read before any conversion, as SQLite leaves it undefined afterwards.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return TDbValue();
    case SQLITE_INTEGER:
        if (type == ftBoolean)
            return TDbValue::OfBoolean(sqlite3_column_int64(statement, column) != 0);
        if (type == ftFloat)
            return TDbValue::OfFloat(double(sqlite3_column_int64(statement, column)));
        if (type == ftString)
            return TDbValue::OfText(TextOf(statement, column));
        return TDbValue::OfInteger(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        if (type == ftString)
            return TDbValue::OfText(TextOf(statement, column));
        // A fraction in an integer column stays floating point, so nothing is cut off.
        return TDbValue::OfFloat(sqlite3_column_double(statement, column));
    case SQLITE_BLOB:
        // Binary content is not carried over; the field reads as null.
        return TDbValue();
    default:
        return TDbValue::OfText(TextOf(statement, column));
    }
}

} // namespace

AnsiString QuoteSqlIdentifier(const AnsiString& name)
{
    AnsiString quoted = "\"";
    for (char c : name) {
        // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

bool IsSqliteFile(const AnsiString& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char magic[sizeof kSqliteMagic] = {};
    const size_t n = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    // A file shorter than the 16 bytes fails the count and is not compared.
    return n == sizeof magic && std::memcmp(magic, kSqliteMagic, sizeof magic) == 0;
}

namespace {

std::unique_ptr<sqlite3, TCloseDb> OpenReadOnly(const AnsiString& databasePath)
{
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(databasePath.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is taken over before the result is checked, because SQLite usually returns one
    // even when opening fails. It must be closed then too, and Fail reads its message from it.
    std::unique_ptr<sqlite3, TCloseDb> db(raw);
    if (opened != SQLITE_OK)
        Fail(db.get(), "Cannot open database " + databasePath);
    // These settings come before the first statement, since reading a view runs SQL that is stored
    // in the database itself.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    return db;
}

} // namespace

std::vector<AnsiString> ListSqliteTables(const AnsiString& databasePath)
{
    std::unique_ptr<sqlite3, TCloseDb> db = OpenReadOnly(databasePath);
    static constexpr char kSql[] =
        "SELECT name FROM sqlite_schema WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' ORDER BY name";
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), kSql, -1, &rawStatement, nullptr) != SQLITE_OK)
        Fail(db.get(), "Cannot list the tables of " + databasePath);
    // Declared after the connection, so it is destroyed first and the statement is finalized
    // before the database closes.
    std::unique_ptr<sqlite3_stmt, TFinalize> statement(rawStatement);
    std::vector<AnsiString> names;
    for (int step = sqlite3_step(statement.get()); step == SQLITE_ROW; step = sqlite3_step(statement.get()))
        names.push_back(TextOf(statement.get(), 0));
    return names;
}

TTableData ReadSqliteTable(const AnsiString& databasePath, const AnsiString& tableName)
{
    // SQLite stops reading a statement at a zero byte, so a name holding one would cut the SQL
    // short.
    if (tableName.empty() || tableName.find('\0') != AnsiString::npos)
        throw EDatabaseError("No table name given for " + databasePath);
    std::unique_ptr<sqlite3, TCloseDb> db = OpenReadOnly(databasePath);

    // The SQLite text of the name is UTF-8; stored names are Windows-1252.
    const AnsiString sql = "SELECT * FROM " + QuoteSqlIdentifier(AnsiToUtf8(tableName));
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), int(sql.size()), &rawStatement, nullptr) != SQLITE_OK)
        Fail(db.get(), "Cannot read table " + tableName);
    std::unique_ptr<sqlite3_stmt, TFinalize> statement(rawStatement);

    TTableData table;
    // Columns past the limit are dropped without an error; the rows below use the same count and
    // so match the field list.
    const int columns = std::min(sqlite3_column_count(statement.get()), kMaxTableFields);
    for (int c = 0; c < columns; ++c) {
        TFieldDef def;
        def.Name = Utf8ToAnsi(sqlite3_column_name(statement.get(), c));
        // The declared type is null for computed columns, as views often have, and DeclaredType
        // then answers ftUnknown.
        def.Type = DeclaredType(sqlite3_column_decltype(statement.get(), c));
        table.Fields.push_back(std::move(def));
    }
    for (;;) {
        const int step = sqlite3_step(statement.get());
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            Fail(db.get(), "Cannot read table " + tableName);
        // Tested before the row is added, so a table of exactly kMaxTableRecords rows still passes
        // and the next row raises the error.
        if (table.Rows.size() >= size_t(kMaxTableRecords))
            throw EDatabaseError("Table has too many records: " + tableName);
        std::vector<TDbValue> row;
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            TFieldDef& def = table.Fields[size_t(c)];
            // Runs at most once per column. The earlier rows held null there, so no value has been
            // converted under a different type.
            if (def.Type == ftUnknown && sqlite3_column_type(statement.get(), c) != SQLITE_NULL)
                def.Type = TypeOfValue(sqlite3_column_type(statement.get(), c));
            row.push_back(ValueOf(statement.get(), c, def.Type));
        }
        table.Rows.push_back(std::move(row));
    }
    // Columns still unknown had no value in any row, or the table is empty; they become text so
    // that no field is left without a type.
    for (TFieldDef& def : table.Fields)
        if (def.Type == ftUnknown)
            def.Type = ftString;
    return table;
}

} // namespace kym
