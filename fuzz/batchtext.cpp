// Job and schedule text forms and batch files from outside (clipboard, registry, transfers);
// a job written as text reads back as itself.
#include <cstdlib>
#include <string>

#include "remote/uBatch.h"
#include "remote/uBatchSchedule.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TBatchData job;
    job.SetText(text);
    // A job's text reads back as the same job.
    TBatchData back;
    back.SetText(job.GetText());
    if (back.GetText() != job.GetText())
        std::abort();
    (void)job.GetDialNumber();
    (void)job.GetTCPAddress();
    (void)job.GetSiteFlags();
    TBatchSchedule schedule;
    schedule.SetText(text);
    (void)schedule.GetText();
    (void)schedule.Describe();
    (void)schedule.IsDue(46000.5);
    auto records = LoadBatchRecords(text);
    (void)SaveBatchRecords(records);
    return 0;
}
