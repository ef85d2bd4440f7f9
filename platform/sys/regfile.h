// The .reg export text that holds one registry root: keys in file order, each with its
// values in stored order. Names compare without case.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// Value types as the .reg format numbers them.
enum : uint32_t { kRegNone = 0, kRegString = 1, kRegExpandString = 2, kRegBinary = 3, kRegDword = 4 };

struct TRegValue {
    AnsiString Name; // "" is the key's default value
    uint32_t Type = kRegNone;
    // Strings hold their Windows-1252 text, a DWORD its 4 bytes little-endian, every other
    // type its raw bytes.
    std::string Data;
};

struct TRegKeyNode {
    AnsiString Path; // below the root, components joined by '\'; "" is the root itself
    std::vector<TRegValue> Values;
};

// Empty components ("A\\B", a trailing "\") dropped.
AnsiString NormalizeKeyPath(std::string_view path);
// Line breaks and zeros cannot be stored in key or value names.
bool IsStorableName(std::string_view name);

TRegValue* FindValue(TRegKeyNode& key, const AnsiString& name);
// Replaces the data of a value of that name in its place, or adds the value at the end.
void SetValue(TRegKeyNode& key, TRegValue value);

class TRegHive {
public:
    TRegHive() { Clear(); }

    void Clear(); // the root key alone
    TRegKeyNode* FindKey(const AnsiString& path);
    // With missing parents; a new key goes after its parent's last descendant, so that
    // enumeration keeps the order in which subkeys were made.
    TRegKeyNode& CreateKey(const AnsiString& path);
    bool EraseKey(const AnsiString& path); // with its subkeys; never the root
    std::vector<AnsiString> SubkeyNames(const AnsiString& path);

    // Replaces the content with the sections of `rootName` in the text; lines that cannot
    // be read are skipped.
    void Parse(std::string_view text, std::string_view rootName);
    AnsiString Serialize(std::string_view rootName) const;

private:
    TRegKeyNode& AppendKey(const AnsiString& path);
    void RebuildIndex();

    std::vector<TRegKeyNode> FKeys;                // FKeys[0] is the root
    std::unordered_map<AnsiString, size_t> FIndex; // upper-case path -> position in FKeys
};

} // namespace kym
