// The registry: one file per root in the .reg text format, shared between processes.
// Keys and value names compare without case; values keep their stored order.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"

namespace kym {

enum class THKey { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };
using enum THKey;

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = TRegDataType::rdUnknown;
    int DataSize = 0;
};

// Where the root files live: KYM_REGISTRY_DIR when set; else HKLM in the data root and
// HKCU/HKCR under $XDG_CONFIG_HOME/kym. Files are created readable by their owner only.
AnsiString RegistryFileName(THKey root);

// The registry object the code uses: a root, a current key, reads and writes. Writes go to
// the file at once (temporary file and rename, under flock); reads see other processes'
// writes because the file is reloaded when it changed.
class TRegistry {
public:
    explicit TRegistry(THKey root = HKEY_CURRENT_USER);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    THKey RootKey() const { return FRoot; }
    void SetRootKey(THKey root);
    // Key paths: "\Software\X" is absolute, "Sub" relative to the current key.
    bool OpenKey(const AnsiString& key, bool canCreate);
    bool OpenKeyReadOnly(const AnsiString& key);
    void CloseKey();
    const AnsiString& CurrentPath() const { return FCurrentPath; } // without a leading "\"
    bool HasCurrentKey() const { return FOpen; }

    bool KeyExists(const AnsiString& key);
    bool DeleteKey(const AnsiString& key);        // with its subkeys
    bool ValueExists(const AnsiString& name);
    bool DeleteValue(const AnsiString& name);
    bool GetDataInfo(const AnsiString& name, TRegDataInfo& info);
    TRegDataType GetDataType(const AnsiString& name);
    int GetDataSize(const AnsiString& name);      // -1 when absent
    void GetValueNames(TStringList& names);       // in stored order
    void GetKeyNames(TStringList& names);         // in stored order

    // Readers raise ERegistryException when the value is of another type ("Invalid data type
    // for 'Name'"); a missing value raises for numbers ("Failed to get data for 'Name'") and
    // reads as "" or 0 bytes for ReadString and ReadBinaryData. "" names the default value.
    AnsiString ReadString(const AnsiString& name);
    int32_t ReadInteger(const AnsiString& name);
    bool ReadBool(const AnsiString& name);
    double ReadFloat(const AnsiString& name);     // 8-byte binary
    int ReadBinaryData(const AnsiString& name, void* buffer, int bufSize);
    void WriteString(const AnsiString& name, const AnsiString& value);
    void WriteExpandString(const AnsiString& name, const AnsiString& value);
    void WriteInteger(const AnsiString& name, int32_t value);
    void WriteBool(const AnsiString& name, bool value);
    void WriteFloat(const AnsiString& name, double value);
    void WriteBinaryData(const AnsiString& name, const void* buffer, int size);

private:
    THKey FRoot;
    AnsiString FCurrentPath;
    bool FOpen = false;
    bool FReadOnly = false;
};

// One update of a root made of many writes: while it lives, this thread's writes to the root
// change the keys in memory only, under the root's lock file (other writers wait); Commit
// writes them with one rename. Without Commit (an exception on the way), nothing reaches the
// file and the keys are read from the file again. An update begun while this thread already
// updates the root is part of that one: its Commit leaves the writing to the outer update.
class TRegistryUpdate {
public:
    explicit TRegistryUpdate(THKey root);
    ~TRegistryUpdate();
    TRegistryUpdate(const TRegistryUpdate&) = delete;
    TRegistryUpdate& operator=(const TRegistryUpdate&) = delete;
    // False when the file could not be written (the keys are then read from it again).
    bool Commit();

private:
    THKey FRoot;
    int FLockFd = -1;
    bool FDone = false;
    bool FNested = false;
};

} // namespace kym
