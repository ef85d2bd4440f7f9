// "Batch Page" submissions: a described page or pages are built as text pages in the pages
// folder, queued for insertion through the auto-batch file, and answered with their outcome.
#pragma once

#include <cstdint>
#include <functional>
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
// `saveAttachments` saves the message's picture attachments for an "attach..." picture and
// gives the first one's path.
int ParseSubmission(const std::vector<AnsiString>& lines, std::vector<AnsiString>& reply, const AnsiString& replyTo,
                    const std::function<AnsiString()>& saveAttachments = {});
// Saves the message's picture attachments (bare names, each under a free name in the graphics
// or pages folder); the first one's path, empty when there was none.
AnsiString SaveSubmissionAttachments(TEmailRobot& robot);
// The authorization block of the reply for the pages of the last submission; with "schedule
// new entries immediately" set, each page's insert job runs at once on this unit.
void AuthorizeFiles(TEmailRobot& robot, bool authorized);
// The authorization counter (seeded at random when 0).
extern uint32_t AuthorizationCounter;
// Appends one Insert Page job to ".\$AUTO.XBT" (replaced through a temporary file).
void QueueAutoBatch(const AnsiString& pagePath, int32_t pageTime, const AnsiString& group, const AnsiString& replyTo,
                    TDateTime endDate, TDateTime startDate);
// The robot's handling of a submission message: the reply lines, subject and recipients.
void HandleSubmission(TEmailRobot& robot);

} // namespace kym
