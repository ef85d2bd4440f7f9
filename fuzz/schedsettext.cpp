// The schedule entry's text form over hostile text. Whatever it reads, its stored record must
// read back to the same entry, packages included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model/uSchedFile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

// Package markers given as kinds in a text are read back as package frames, not as entries.
bool HoldsMarkers(const TSched& entry)
{
    if (entry.Mode == smPackageStart || entry.Mode == smPackageEnd)
        return true;
    for (const TSched* inner : entry.Contents)
        if (HoldsMarkers(*inner))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OnScheduleReadError = [](const AnsiString&) { std::abort(); };
    const AnsiString text(reinterpret_cast<const char*>(data), size);
    TSched entry;
    try {
        entry.SetText(text);
    } catch (const EConvertError&) {
        return 0; // packages nested beyond the limit
    }
    entry.Clone();

    TMemoryStream stream;
    stream.WriteValue<uint32_t>(kScheduleSignature);
    stream.WriteValue<int32_t>(sckEntry);
    entry.WriteToStream(stream, false);
    stream.WriteValue<int32_t>(sckEnd);
    stream.SetPosition(0);
    TSchedChain back = ReadSchedule(stream, false, nullptr);
    if (HoldsMarkers(entry))
        return 0;
    if (!back || back->Next || back->GetText() != entry.GetText())
        std::abort();
    return 0;
}
