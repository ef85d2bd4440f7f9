// The spelling dictionary from outside bytes: two 16-bit little-endian lengths split the input
// into maindict.idx, maindict.dic and maindict.add (the rest). Every word is checked with the
// index on disk and in memory, and suggestions are made; a damaged dictionary must give -2
// and no suggestions, never a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/uSpell.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        return kym::fuzz::ScratchFolder() + "/";
    }();
    return folder;
}

void Write(const std::string& name, const uint8_t* data, size_t size)
{
    std::ofstream out(Folder() + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    size_t idx = size_t(data[0] | (data[1] << 8)), dic = size_t(data[2] | (data[3] << 8));
    data += 4;
    size -= 4;
    idx = std::min(idx, size);
    dic = std::min(dic, size - idx);
    Write("maindict.idx", data, idx);
    Write("maindict.dic", data + idx, dic);
    Write("maindict.add", data + idx + dic, size - idx - dic);
    SetDictionaryFolder(Folder());
    static const char* const words[] = {"THE", "APPLE", "ZZ", "HELLO WORLD", "TEH", "ANTIDISESTABLISHMENTARIANISMS",
                                        "AB", "QUIXOTIC"};
    int onDisk[8];
    for (int i = 0; i < 8; ++i)
        onDisk[i] = CheckSpelling(words[i]);
    LoadDictionaryIndex();
    for (int i = 0; i < 8; ++i) {
        const int inMemory = CheckSpelling(words[i]);
        if (inMemory == -2 && onDisk[i] != -2 && onDisk[i] != -1)
            abort(); // the index in memory may not find more damage than the words found known
        (void)inMemory;
    }
    int found = 0;
    SuggestWords("TEH", [&](const AnsiString& word, const AnsiString& candidate, int) {
        if (word.empty() || candidate.size() > 64)
            abort();
        return ++found > 200;
    }, [](const AnsiString&, const AnsiString&) { return false; });
    FreeDictionary();
    return 0;
}
