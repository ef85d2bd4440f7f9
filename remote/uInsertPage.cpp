// Insert Page: a page entry placed into a schedule file.
#include <random>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "remote/uBatch.h"
#include "remote/uRemotePaths.h"

namespace kym {

// Gives a position from 0 to count - 1, so count must be at least 1; the calls below pass 2 or
// more.
std::function<int(int count)> InsertPosition = [](int count) {
    static std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, count - 1)(gen);
};

namespace {
// Takes year, month, day in that order, as 2024/3/9. Empty text or an impossible date gives false.
bool ParseDay(const AnsiString& text, TDateTime& out)
{
    int y = 0, m = 0, d = 0;
    return sscanf(text.c_str(), "%d/%d/%d", &y, &m, &d) == 3 && TryEncodeDate(y, m, d, out);
}

void LinkAfter(TSched* after, TSched* entry)
{
    entry->Prev = after;
    entry->Next = after->Next;
    if (after->Next != nullptr)
        after->Next->Prev = entry;
    after->Next = entry;
}
} // namespace

bool InsertPageIntoSchedule(const TBatchData& job, const AnsiString& schedule, uint32_t options)
{
    // Without option bit 2 a job with a nonzero SCHED is turned down before any file is touched.
    if ((options & 2) == 0 && GetKeyInt(job.Parms, "SCHED", 0) != 0)
        return false;
    TSchedChain chain;
    if (FileExists(schedule)) {
        TFileStream in(schedule, fmOpenRead);
        chain = ReadSchedule(in, false, nullptr);
    }
    AnsiString source;
    if (!ResolvePeerFile(job.Source, source))
        return false;
    auto entry = std::make_unique<TSched>();
    entry->Mode = smFile;
    entry->Name = CompactDataPath(source);
    entry->Parm = GetKeyInt(job.Parms, "TIME", 10);
    if (GetKeyInt(job.Parms, "AUTH", 0) > 0)
        entry->Flags |= sfDisabled;
    TDateTime from = 0, to = 0;
    if (ParseDay(GetKeyValue(job.Parms, "START"), from)) {
        entry->Expiry.Flags |= efDateRange;
        entry->Expiry.FromDate = from;
        // Dates count in days, so adding 1 and taking off 1/86400 ends the range at 23:59:59 of
        // the END day. Without a readable END the range is the START day alone.
        entry->Expiry.ToDate = ParseDay(GetKeyValue(job.Parms, "END"), to) ? to + 1 - 1.0 / 86400 : from + 1 - 1.0 / 86400;
    }
    const AnsiString package = GetKeyValue(job.Parms, "PACKAGE");
    TSched* last = nullptr;
    for (TSched* e = chain.get(); e != nullptr; e = e->Next)
        last = e;
    if (!package.empty()) {
        TSched* owner = nullptr;
        for (TSched* e = chain.get(); e != nullptr && owner == nullptr; e = e->Next)
            if (e->Mode == smPackage && SameText(e->Name, package))
                owner = e;
        // A package not yet in the schedule is made at the end of the chain, or becomes its head
        // when the chain is empty.
        if (owner == nullptr) {
            auto made = std::make_unique<TSched>();
            made->Mode = smPackage;
            made->Name = package;
            owner = made.release();
            if (last == nullptr)
                chain.reset(owner);
            else
                LinkAfter(last, owner);
        }
        int pages = 0;
        for (TSched* child : owner->Contents)
            pages += child->Mode == smFile ? 1 : 0;
        // r is the number of pages to leave in front of the new one. With three pages it is 0 to
        // 2, so the entry never lands behind the last; with a single page it goes right after it.
        // Contents of other modes are stepped over without counting.
        const int r = pages < 2 ? pages : InsertPosition(pages);
        int index = 0, passed = 0;
        while (index < owner->Contents.Count() && passed < r) {
            if (owner->Contents[index]->Mode == smFile)
                ++passed;
            ++index;
        }
        entry->OwnerEntry = owner;
        owner->Contents.Insert(index, entry.release());
    } else {
        std::vector<TSched*> pages;
        for (TSched* e = chain.get(); e != nullptr; e = e->Next)
            if (e->Mode == smFile)
                pages.push_back(e);
        if (pages.size() < 2) {
            if (last == nullptr)
                chain.reset(entry.release());
            else
                LinkAfter(last, entry.release());
        } else {
            // The entry follows a page picked at random, so the head of the chain stays the same.
            LinkAfter(pages[size_t(InsertPosition(int(pages.size())))], entry.release());
        }
    }
    // The file is recreated only here, after each check that can return false, so a refused job
    // leaves the schedule as it was.
    TFileStream out(schedule, fmCreate);
    WriteSchedule(out, chain.get());
    return true;
}

} // namespace kym
