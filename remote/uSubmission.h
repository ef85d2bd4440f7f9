// "Batch Page" submissions: a described page or pages are built as text pages in the pages
// folder, queued for insertion through the auto-batch file, and answered with their outcome.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

class TEmailRobot;

struct TAddFileInfo {
    AnsiString FileName, AuthID, Package, Markets;
    TDateTime Start = 0;
    int32_t Days = 0;
    int32_t PageTime = 10;
    bool Scheduled = false;
};

// Pages of the last submission.
extern std::vector<TAddFileInfo> AddedFiles;

enum : int { srSuccess = 1, srWarnings = 2, srFailure = 3, srWaiting = 4, srAuthorized = 5 };

// Parses the submission's lines, builds and saves its pages and queues them; gives the result.
int ParseSubmission(const std::vector<AnsiString>& lines, std::vector<AnsiString>& reply, const AnsiString& replyTo);
// Appends one Insert Page job to ".\$AUTO.XBT" (replaced through a temporary file).
void QueueAutoBatch(const AnsiString& pagePath, int32_t pageTime, const AnsiString& group, const AnsiString& replyTo,
                    TDateTime endDate, TDateTime startDate);
// The robot's handling of a submission message: the reply lines, subject and recipients.
void HandleSubmission(TEmailRobot& robot);

} // namespace kym
