// The text-import settings a page carries (page chunk 13): which text file is poured into a
// page series and how. Only the settings and their stored record live here so far; the
// import itself comes with the text import.
#pragma once

#include <cstdint>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;

// Bits of TAsciiImport::Flags.
enum : int32_t {
    aiJoinLines = 0x1,
    aiFillBox = 0x2,
    aiNoWrap = 0x4,
    aiAutoRefresh = 0x8,
    aiSeriesPage = 0x10,
};

class TAsciiImport : public TObject {
public:
    int32_t Flags = 0;
    TRect Area;               // empty: the whole page
    AnsiString SourceFile;    // data path of the text file
    AnsiString NamePattern;   // data path of the page files, without number and extension
    int32_t FileAge = 0;      // stored only with aiAutoRefresh
    int32_t PageNo = 0;       // stored only with aiSeriesPage

    // The payload of chunk 13, from just after its size word. Texts longer than what remains
    // raise EReadError before anything is allocated; fields past a short payload stay as they
    // are, except PageNo, which is 0 without aiSeriesPage.
    void LoadFromStream(TStream& stream);
    // The size word (the payload's length + 4) and the payload.
    void SaveToStream(TStream& stream) const;
};

} // namespace kym
