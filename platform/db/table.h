// Tables by name, as the database session finds them: a file of a known kind, or a table of
// an alias. Aliases are named in the [Aliases] section of kym.ini in the data root: a folder
// (its tables by name) or an SQLite database file.
#pragma once

#include "platform/db/dataset.h"

namespace kym {

enum TTableType { ttDefault, ttParadox, ttDBase, ttASCII };

class TDbSession {
public:
    virtual ~TDbSession() = default;
    // The native path an alias names (a folder ends in '/'); empty for an unknown alias.
    virtual AnsiString AliasPath(const AnsiString& alias) const;
    // The rows of a table file (type ttDefault: by the extension .db, .dbf or .txt).
    TTableData LoadFile(const AnsiString& path, TTableType type) const;
    // The rows of an alias's table: a file of the alias folder (a name without extension
    // tries .db, .dbf and .txt) or a table of its SQLite database. Raises EDatabaseError.
    TTableData LoadAliasTable(const AnsiString& alias, const AnsiString& table, TTableType type) const;
};

// The session used where a caller names none.
TDbSession& DefaultSession();

// A table that reads its rows when it is opened.
class TTable : public TDataSet {
public:
    explicit TTable(const TDbSession* session = nullptr) : FSession(session ? session : &DefaultSession()) {}

    AnsiString DatabaseName;   // an alias; empty when TableName is a file
    AnsiString TableName;
    TTableType TableType = ttDefault;

    bool Active() const { return FActive; }
    // Raises EDatabaseError when the table cannot be read; the table stays closed then.
    void Open();
    void Close();

private:
    const TDbSession* FSession;
    bool FActive = false;
};

} // namespace kym
