// Text import into pages: a plain text file poured, line by line and word-wrapped, into an
// area of a template page and written as a numbered series of linked page files. The
// settings travel with the pages (page chunk 13), so that the display imports the text again
// when it changes.
#pragma once

#include <cstdint>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;
class TTextPage;

// Bits of TAsciiImport::Flags.
enum : int32_t {
    aiJoinLines = 0x1,
    aiFillBox = 0x2,
    aiNoWrap = 0x4,
    aiAutoRefresh = 0x8,
    aiSeriesPage = 0x10,
};

// The flag of lines an import placed (TTextLine::Flags).
constexpr int32_t lfImported = 0x1000000;
// The pen never goes beyond this many pixels, however long a run of tabs or line feeds.
constexpr int32_t kMaxImportPen = 1 << 24;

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

    // With automatic refresh, for the first page of a series (or a page of no series): when
    // the source text's age differs from the remembered one, loads the page file (a native
    // path) as the template without its imported lines and next-page link, and imports
    // again. True when it imported (also when that failed): the caller reads the page again.
    bool RefreshPages(const AnsiString& pageFileName);
};

// Writes the page series NamePattern1.mvq, NamePattern2.mvq, ... from the source text laid
// out in the template's area and default phrase, each page linked to the next, and deletes
// the numbered pages of an earlier, longer series. Both names must stay inside the data root
// (or a [Drives] folder). Without quiet, the user sees "Created a total of n page(s)." or
// "Import error: ..."; errors never leave the function. Returns the number of pages written.
int32_t ImportAsciiToPages(TAsciiImport& settings, TTextPage* templatePage, bool quiet);

} // namespace kym
