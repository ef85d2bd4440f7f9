// One batch job on the threaded engine's open connection.
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/datetime.h"
#include "remote/uBatch.h"
#include "remote/uThreadComm.h"

namespace kym {

bool TThreadComm::ProcessBatch(const TBatchData& job)
{
    auto log = [](const AnsiString& text) { LogSystemLine("Remote:" + text); };
    switch (job.Command) {
    case bcSend:
    case bcOldSendDeps:
        LogStatus("Transmit: " + job.Source);
        if ((job.Flags & 1) != 0 || job.Command == bcOldSendDeps)
            SendFileWithDependants(job.Source, job.Dest);
        else {
            ResetSentList();
            SendFile(job.Source, job.Dest);
        }
        return true;
    case bcReceive:
        LogStatus("Receive: " + job.Source);
        RequestFiles(job.Source, job.Dest, (job.Flags & 1) != 0);
        return true;
    case bcErase:
    case bcOldEraseDeps:
        LogStatus("Delete: " + job.Source);
        DeleteFiles(job.Source, (job.Flags & 1) != 0 || job.Command == bcOldEraseDeps);
        return true;
    case bcDirectory:
        LogStatus("Dir: " + job.Source);
        log("Requesting Directory " + job.Source);
        if (!RequestDirectory(job.Source, nullptr))
            log("Directory request failed");
        return true;
    case bcGetTime:
        LogStatus("Status");
        if (RequestHello()) {
            log("Last display time " + DateTimeToStr(UnixToDateTimeLocal(PeerHello().LastShown)));
            log("Time at remote is " + DateTimeToStr(UnixToDateTimeLocal(PeerHello().Now)));
            log("Local time is " + DateTimeToStr(Now()));
        }
        return true;
    case bcUpdateTime:
        LogStatus("Sync");
        log(SetRemoteClock() ? "Remote time was updated" : "Remote time was not updated");
        return true;
    case bcReboot:
        LogStatus("Reboot");
        SendReboot();
        return true;
    case bcInsertPage: {
        LogStatus("Insert Page");
        // The schedule named by the job (or the master schedule) goes with the page as it
        // stands on this side.
        AnsiString schedule = job.Dest;
        if (schedule.empty() && Config != nullptr)
            schedule = Config->MasterSchedule;
        SendFileWithDependants(job.Source, job.Source);
        if (!schedule.empty()) {
            ResetSentList();
            SendFile(schedule, schedule);
        }
        log("Inserted page: " + job.Source + " into Schedule: " + schedule);
        return true;
    }
    default:
        return false;
    }
}

} // namespace kym
