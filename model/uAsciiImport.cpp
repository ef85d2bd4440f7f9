#include "model/uAsciiImport.h"

#include "foundation/dutils_routines.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace kym {

namespace {

// A stored int32 when four bytes remain; otherwise the field keeps its value.
void ReadOptionalInt(TStream& stream, int32_t& value)
{
    if (stream.Remaining() >= 4)
        value = stream.ReadValue<int32_t>();
}

} // namespace

void TAsciiImport::LoadFromStream(TStream& stream)
{
    ReadOptionalInt(stream, Flags);
    ReadOptionalInt(stream, Area.Left);
    ReadOptionalInt(stream, Area.Top);
    ReadOptionalInt(stream, Area.Right);
    ReadOptionalInt(stream, Area.Bottom);
    if (stream.Remaining() >= 4)
        SourceFile = ReadStreamString(stream);
    if (stream.Remaining() >= 4)
        NamePattern = ReadStreamString(stream);
    if (Flags & aiAutoRefresh)
        ReadOptionalInt(stream, FileAge);
    PageNo = 0;
    if (Flags & aiSeriesPage)
        ReadOptionalInt(stream, PageNo);
}

void TAsciiImport::SaveToStream(TStream& stream) const
{
    TMemoryStream payload;
    payload.WriteValue(Flags);
    payload.WriteValue(Area);
    WriteStreamString(payload, SourceFile);
    WriteStreamString(payload, NamePattern);
    if (Flags & aiAutoRefresh)
        payload.WriteValue(FileAge);
    if (Flags & aiSeriesPage)
        payload.WriteValue(PageNo);
    stream.WriteValue(int32_t(payload.Size() + 4));
    stream.WriteBuffer(payload.Memory(), payload.Size());
}

} // namespace kym
