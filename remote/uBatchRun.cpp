// One batch job on the threaded engine's open connection.
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/datetime.h"
#include "remote/uBatch.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteEngine.h"
#include "remote/uThreadComm.h"
#include "foundation/dutils_paths.h"
#include "platform/sys/files.h"
#include "platform/rtl/strings.h"

namespace kym {

// Carries out a single batch job on an engine whose connection is already open, and writes the
// Remote log. ProcessBatchJob picks the engine calls by the job's Command, announces each with
// PostStatus and keeps two answers apart: its return value tells whether the command is known, the
// outcome whether the work succeeded. Messages pass through TrackRemoteLog, which always writes
// the system log and adds the Remote log file when TrackRemote is on. TThreadComm::ProcessBatch is
// the threaded engine's way in.
void AppendRemoteLog(const AnsiString& text)
{
    if (Config != nullptr && Config->TrackRemote)
        AppendTimestampedLine(GetLogFileName("Remote", false), text, false, 0);
}

void TrackRemoteLog(const AnsiString& text)
{
    LogSystemLine("Remote:" + text);
    AppendRemoteLog(text);
}

bool ProcessBatchJob(TPacketEngine& engine, const TBatchData& job, TJobOutcome* outcome)
{
    auto log = [](const AnsiString& text) { TrackRemoteLog(text); };
    // Stands in when the caller passes no outcome, so the cases below can set result without
    // testing the pointer.
    TJobOutcome ignored = TJobOutcome::Done;
    TJobOutcome& result = outcome != nullptr ? *outcome : ignored;
    result = TJobOutcome::Done;
    // It can set Failed but never puts Done back, so in the page loop below one failed send is not
    // covered up by a later good one.
    auto failedIf = [&result](bool failed) {
        if (failed)
            result = TJobOutcome::Failed;
    };
    switch (job.Command) {
    case bcSend:
    case bcOldSendDeps:
        PostStatus("Transmit: " + job.Source);
        // Bit 0 of Flags asks for the dependants too; the command bcOldSendDeps means the same
        // without the bit.
        if ((job.Flags & 1) != 0 || job.Command == bcOldSendDeps)
            failedIf(!engine.SendFileWithDependants(job.Source, job.Dest));
        else {
            engine.ResetSentList();
            failedIf(!engine.SendFile(job.Source, job.Dest));
        }
        return true;
    case bcReceive:
        PostStatus("Receive: " + job.Source);
        if (!engine.RequestFiles(job.Source, job.Dest, (job.Flags & 1) != 0)) {
            log("Receive File(s) failed: " + job.Source);
            result = TJobOutcome::Failed;
        }
        return true;
    case bcErase:
    case bcOldEraseDeps: {
        PostStatus("Delete: " + job.Source);
        const int32_t state = engine.DeleteFiles(job.Source, (job.Flags & 1) != 0 || job.Command == bcOldEraseDeps);
        // A skipped delete counts as success, just as an acknowledged one does; any other state
        // marks the job failed.
        failedIf(state != rsACK && state != rsSKIP);
        return true;
    }
    case bcDirectory:
        PostStatus("Dir: " + job.Source);
        log("Requesting Directory " + job.Source);
        if (!engine.RequestDirectory(job.Source, nullptr)) {
            log("Directory request failed");
            result = TJobOutcome::Failed;
        }
        return true;
    case bcGetTime:
        PostStatus("Status");
        if (engine.RequestHello()) {
            log("Last display time " + DateTimeToStr(UnixToDateTimeLocal(engine.PeerHello().LastShown)));
            log("Time at remote is " + DateTimeToStr(UnixToDateTimeLocal(engine.PeerHello().Now)));
            log("Local time is " + DateTimeToStr(Now()));
        } else
            result = TJobOutcome::Failed;
        return true;
    case bcUpdateTime: {
        PostStatus("Sync");
        const bool set = engine.SetRemoteClock();
        log(set ? "Remote time was updated" : "Remote time was not updated");
        failedIf(!set);
        return true;
    }
    case bcReboot:
        PostStatus("Reboot");
        engine.SendReboot();
        return true;
    case bcInsertPage: {
        PostStatus("Insert Page");
        std::vector<AnsiString> schedules;
        // The schedules come from SCHEDLIST if it is given, else from Dest, else the master
        // schedule. With the folder C:\Sched, the list "A,,B" gives C:\Sched\A.scd and
        // C:\Sched\B.scd, as empty names are dropped.
        const AnsiString list = GetKeyValue(job.Parms, "SCHEDLIST");
        if (!list.empty()) {
            AnsiString folder = Config != nullptr ? Config->DirectorySched : AnsiString(".\\Pages\\");
            if (!folder.empty() && folder.back() != '\\')
                folder += '\\';
            size_t start = 0;
            // The equal sign admits a list that ends in a comma: for "A," the second pass starts
            // at 2, the size of the list, takes an empty name and leaves by the break.
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                AnsiString name = list.substr(start, comma == AnsiString::npos ? AnsiString::npos : comma - start);
                if (!name.empty())
                    schedules.push_back(folder + name + ".scd");
                if (comma == AnsiString::npos)
                    break;
                start = comma + 1;
            }
        } else if (!job.Dest.empty())
            schedules.push_back(job.Dest);
        else if (Config != nullptr)
            schedules.push_back(Config->MasterSchedule);
        for (const auto& schedule : schedules) {
            try {
                AnsiString path;
                if (!ResolvePeerFile(schedule, path))
                    continue;
                CreateFolderPath(ExtractFilePath(path));
                // The local schedule file is changed first, then the page goes out with its
                // dependants, and the schedule that names it goes last.
                InsertPageIntoSchedule(job, path, 0);
                failedIf(!engine.SendFileWithDependants(job.Source, AnsiString()));
                engine.ResetSentList();
                failedIf(!engine.SendFile(path, AnsiString()));
                engine.EndTransfer();
                log("Inserted page: " + job.Source + " into Schedule: " + schedule);
            } catch (const std::exception& e) {
                // An exception gives up the schedules still to come; those handled before it keep
                // their page.
                log(AnsiString("Exception during page insertion: ") + e.what());
                result = TJobOutcome::Failed;
                break;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace kym

namespace kym {
// Hands itself over as the engine and takes no outcome, so true means that the command was known,
// not that the job succeeded.
bool TThreadComm::ProcessBatch(const TBatchData& job)
{
    return ProcessBatchJob(*this, job);
}
} // namespace kym
