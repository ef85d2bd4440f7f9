// The schedule exchange's files from the server: the lock file, the file-time list and the
// chunks of received pages and schedules. Counts and sizes stay within the data.
#include <cstdlib>

#include "net/uInternetSession.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TLockFile lock;
    if (ParseLockFile(bytes, lock)) {
        if (6 + 11 * lock.Records.size() > size)
            std::abort();
        (void)WriteLockFile(lock);
    }
    TStringStream list(bytes);
    TFileTimeRecord record;
    int64_t records = 0;
    while (ReadFileTimeRecord(list, record)) {
        if (record.RecordSize < kFileTimeRecordSize || record.RemoteName.size() > 12 || ++records > int64_t(size))
            std::abort();
    }
    TStringStream page(bytes);
    std::vector<AnsiString> names;
    ReadNamedFiles(page, names);
    for (const auto& n : names)
        if (n.size() > size)
            std::abort();
    return 0;
}
