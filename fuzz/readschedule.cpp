// The schedule reader over hostile bytes, both ways of reading packages. What it reads must
// write and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model/uSchedFile.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

// The chain's entries without file chunks: WriteSchedule would look at the disk for the
// wildcards the input names.
AnsiString Serialize(TSched* head)
{
    TMemoryStream stream;
    stream.WriteValue<uint32_t>(kScheduleSignature);
    for (TSched* entry = head; entry; entry = entry->Next) {
        stream.WriteValue<int32_t>(sckEntry);
        entry->WriteToStream(stream, false);
    }
    stream.WriteValue<int32_t>(sckEnd);
    return AnsiString(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

TSchedChain ReadBytes(const AnsiString& bytes, bool flat, TStringList* options)
{
    TStringStream stream(bytes);
    return ReadSchedule(stream, flat, options);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OnScheduleReadError = [](const AnsiString&) {};
    const AnsiString input(reinterpret_cast<const char*>(data), size);

    TStringList options;
    TSchedChain flat = ReadBytes(input, true, &options);
    for (TSched* entry = flat.get(); entry; entry = entry->Next)
        entry->GetText();

    TSchedChain rebuilt = ReadBytes(input, false, nullptr);
    if (!rebuilt)
        return 0;
    const AnsiString once = Serialize(rebuilt.get());
    TSchedChain again = ReadBytes(once, false, nullptr);
    if (Serialize(again.get()) != once)
        std::abort();
    return 0;
}
