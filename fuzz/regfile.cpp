// The registry's .reg text as a peer's registry writes may leave it: whatever is read is kept
// when the file is written anew, as every change to the registry writes it (the hive written,
// read back and written again gives the same text and the same values).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/sys/regfile.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
    TRegHive first;
    first.Parse(text, kRoot);
    const AnsiString written = first.Serialize(kRoot);
    TRegHive again;
    again.Parse(written, kRoot);
    if (again.Serialize(kRoot) != written)
        __builtin_trap();
    // Every key read the first time is there again, with its values in their order (the keys
    // walked with a list of their own: a path may be thousands of keys deep).
    std::vector<AnsiString> paths{AnsiString()};
    while (!paths.empty()) {
        const AnsiString path = paths.back();
        paths.pop_back();
        TRegKeyNode* a = first.FindKey(path);
        TRegKeyNode* b = again.FindKey(path);
        if (a == nullptr || b == nullptr || a->Values.size() != b->Values.size())
            __builtin_trap();
        for (size_t i = 0; i < a->Values.size(); ++i)
            if (a->Values[i].Name != b->Values[i].Name || a->Values[i].Type != b->Values[i].Type ||
                a->Values[i].Data != b->Values[i].Data)
                __builtin_trap();
        for (const AnsiString& name : first.SubkeyNames(path))
            paths.push_back(path.empty() ? name : path + "\\" + name);
    }
    return 0;
}
