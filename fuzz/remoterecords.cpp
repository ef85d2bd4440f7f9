// Records from peers and files: file starts, directory and font entries, tracking and
// registry records, hello records, batch files and the references of pages. Every reader
// stays inside the bytes it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "remote/uBatch.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteRecords.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TFileStart start;
    ParseFileStart(bytes, start);
    std::vector<TDirectoryEntry> entries;
    ParseDirectoryEntries(bytes, entries);
    for (const auto& e : entries) {
        AnsiString line = FormatDirectoryLine(e);
        (void)DirectoryLineName(line);
        (void)IsDirectoryLine(line);
    }
    std::vector<TFontEntry> fonts;
    ParseFontEntries(bytes, fonts);
    TTrackingRecord tracking;
    ParseTracking(bytes, tracking);
    TRegistryRecord registry;
    ParseRegistryRecord(bytes, registry);
    THelloRecord hello;
    StoreHello(hello, bytes);
    auto jobs = LoadBatchRecords(bytes);
    for (auto& job : jobs) {
        (void)job.GetSiteName();
        (void)job.GetDialNumber();
        (void)job.GetTCPAddress();
        (void)job.GetSiteFlags();
        std::string written = job.WriteToStream();
        size_t pos = 0;
        TBatchData back;
        if (!back.ReadFromStream(written, pos) || pos != written.size())
            std::abort();
    }
    size_t names = 0;
    WalkReferences(bytes, [&](const AnsiString& name) {
        if (name.size() > size)
            std::abort();
        ++names;
    });
    return 0;
}
