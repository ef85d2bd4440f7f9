// The batch editor's clipboard text from other processes: the jobs read, and read again after
// they were written back as clipboard text.
#include <cstdlib>
#include <string>

#include "remote/uBatchEditor.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<TBatchData> jobs = BatchJobsFromText(text);
    std::vector<const TBatchData*> rows;
    for (const TBatchData& job : jobs)
        rows.push_back(&job);
    const std::vector<TBatchData> again = BatchJobsFromText(BatchRowsToText(rows));
    if (again.size() != jobs.size())
        std::abort();
    for (size_t i = 0; i < jobs.size(); ++i)
        if (again[i].GetText() != jobs[i].GetText())
            std::abort();
    (void)BatchPrintLines("", rows);
    return 0;
}
