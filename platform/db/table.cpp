/*
 * Turns a table name into rows held in memory. TTable::Open hands its names to the session:
 * without an alias the name goes to LoadFile as a path, with one it goes through AliasPath, whose
 * trailing slash tells LoadAliasTable whether it got a folder or a single file. TDbSession has no
 * fields, so each alias table is looked up in kym.ini afresh.
 */
#include "platform/db/table.h"

#include "platform/db/asciitable.h"
#include "platform/db/dbf.h"
#include "platform/db/paradox.h"
#include "platform/db/sqlitetable.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

TTableType TypeByExtension(const AnsiString& path)
{
    const AnsiString ext = ExtractFileExt(path);
    if (SameText(ext, ".db"))
        return ttParadox;
    if (SameText(ext, ".dbf"))
        return ttDBase;
    if (SameText(ext, ".txt"))
        return ttASCII;
    throw EDatabaseError("Unknown table type: " + path);
}

// A table name of an alias folder: one plain file name.
bool IsPlainName(const AnsiString& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == AnsiString::npos &&
           name.find('\0') == AnsiString::npos;
}

} // namespace

AnsiString TDbSession::AliasPath(const AnsiString& alias) const
{
    if (alias.empty())
        return AnsiString();
    const AnsiString root = DataRoot();
    TIniFile ini(ResolvePathCase(root + "kym.ini"));
    AnsiString target = Trim(ini.ReadString("Aliases", alias, ""));
    if (target.empty())
        return AnsiString();
    target = SlashPath(target);
    // A relative target counts from the data root: with root "/srv/k/", the value "data" becomes
    // "/srv/k/data".
    if (target[0] != '/')
        target = root + target;
    target = ResolvePathCase(target);
    // The slash is added only to a folder that exists. A missing folder written without one is
    // later taken for a database file and refused there.
    if (DirectoryExists(target) && target.back() != '/')
        target += '/';
    return target;
}

TTableData TDbSession::LoadFile(const AnsiString& path, TTableType type) const
{
    if (type == ttDefault)
        type = TypeByExtension(path);
    switch (type) {
    case ttParadox:
        return ReadParadoxTable(path);
    case ttDBase:
        return ReadDbfTable(path);
    // ttDefault was replaced above, so what arrives here is ttASCII.
    default:
        return ReadTextTable(path);
    }
}

TTableData TDbSession::LoadAliasTable(const AnsiString& alias, const AnsiString& table, TTableType type) const
{
    const AnsiString target = AliasPath(alias);
    if (target.empty())
        throw EDatabaseError("Unknown database alias: " + alias);
    if (target.back() != '/') {
        if (!IsSqliteFile(target))
            throw EDatabaseError("Alias " + alias + " names neither a folder nor an SQLite database");
        return ReadSqliteTable(target, table);
    }
    if (!IsPlainName(table))
        throw EDatabaseError("Invalid table name: " + table);
    AnsiString path = ResolvePathCase(target + table);
    // The first hit wins: with both x.db and x.dbf present, "x" means x.db. With no hit, path
    // keeps the bare name, for which TypeByExtension raises if the type is ttDefault.
    if (ExtractFileExt(table).empty())
        for (const char* ext : {".db", ".dbf", ".txt"}) {
            const AnsiString candidate = ResolvePathCase(target + table + ext);
            if (FileExists(candidate)) {
                path = candidate;
                break;
            }
        }
    return LoadFile(path, type);
}

TDbSession& DefaultSession()
{
    static TDbSession session;
    return session;
}

void TTable::Open()
{
    // Closing first, and setting FActive only after the load, leaves the table closed and without
    // rows when the load raises.
    Close();
    SetData(DatabaseName.empty() ? FSession->LoadFile(TableName, TableType)
                                 : FSession->LoadAliasTable(DatabaseName, TableName, TableType));
    FActive = true;
    // An open table stands on its first record (the first the filter passes): a field read
    // before any First or Next has that record's value.
    First();
}

void TTable::Close()
{
    ClearData();
    FActive = false;
}

} // namespace kym
