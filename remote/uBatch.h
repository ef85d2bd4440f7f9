// Batch jobs: the job record, its site text, the batch file forms (current and old).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

constexpr uint32_t kBatchMagic = 0x421A5060;
constexpr uint32_t kBatchRecordTag = 512;

enum : uint32_t {
    bcSend = 1,
    bcReceive = 2,
    bcErase = 3,
    bcDirectory = 4,
    bcGetTime = 5,
    bcUpdateTime = 6,
    bcOldSendDeps = 7,
    bcOldEraseDeps = 8,
    bcReboot = 9,
    bcInsertPage = 10,
};

struct TBatchData {
    uint32_t Command = 0;
    uint32_t Flags = 0; // bit 0 with dependants, bit 1 Parms present
    AnsiString Phone, Source, Dest, Parms;

    // Commands 7 and 8 become 1 and 3 with dependants.
    void NormalizeCommand();
    AnsiString GetSiteName() const;
    AnsiString GetDialNumber() const;
    AnsiString GetTCPAddress() const;
    uint32_t GetSiteFlags() const;
    // The record with its size field; normalises afterwards.
    std::string WriteToStream();
    // "Phone=.. Command=n Flags=n Source=.. Dest=.. Parms=(..)": one record as text.
    AnsiString GetText() const;
    void SetText(const AnsiString& text);
    // Reads one record at pos (moving it on); false when it overruns the bytes.
    bool ReadFromStream(std::string_view bytes, size_t& pos);
};

// The name of a command ("Send File(s)" ...), empty for 7, 8 and unknown numbers.
AnsiString BatchCommandName(uint32_t command);
// The records of a batch file's bytes (current or old form); none for anything else.
std::vector<TBatchData> LoadBatchRecords(std::string_view bytes);
// How a batch file read: whole, not a batch file at all, or cut short or damaged part way
// (the records before the damage are in out).
enum class TBatchFileState { Ok, Foreign, Damaged };
TBatchFileState ReadBatchFile(std::string_view bytes, std::vector<TBatchData>& out);
// A batch file of the records.
std::string SaveBatchRecords(std::vector<TBatchData>& records);

} // namespace kym

namespace kym {
// Insert Page into one schedule file (native path): unless `SCHED` in the job's parameters
// asks not to (options bit 1 overrides), a page entry for the job's source is placed among
// the schedule's pages or in its `PACKAGE` and the file written back (created when
// missing). False when the schedule was left as it was. Raises on file errors.
bool InsertPageIntoSchedule(const TBatchData& job, const AnsiString& schedule, uint32_t options);
// The random position chooser of page insertion (0 .. count-1); tests replace it.
extern std::function<int(int count)> InsertPosition;
} // namespace kym

namespace kym {
class TPacketEngine;
// How a job carried out went: done, or failed (a transfer the unit did not take, files to
// receive it refused or never sent, a clock not set, ...). A failed job is told in the logs and
// the batch goes on with the next.
enum class TJobOutcome { Done, Failed };
// Carries out one job on the engine's open connection; false for an unknown command. With
// `outcome` given, says how the job went.
bool ProcessBatchJob(TPacketEngine& engine, const TBatchData& job, TJobOutcome* outcome = nullptr);
} // namespace kym

namespace kym {
// With "Track Remote" on, the time-stamped line goes to the Remote log of the period.
void TrackRemoteLog(const AnsiString& text);
// The same for a line the System log has already (the session window's): only the Remote log.
void AppendRemoteLog(const AnsiString& text);
} // namespace kym
