// The screen-region layout over hostile schedules. The input is read twice: as a schedule
// file, and as the text form of entries (one entry per line). Either chain's region entries
// are read into a layout, which is replayed for other rectangles and mapped into a target.
// Whatever the entries say, every region stays inside the layout rectangle, nothing overflows
// and the layout survives its own stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/uRegionList.h"
#include "model/uSchedFile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

void CheckInside(const TRegionList& list)
{
    const TRect& outer = list.FRect;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const TRect& r = list.GetRegion(i)->FRect;
        if (!IsRegionRectEmpty(r) &&
            (r.Left < outer.Left || r.Top < outer.Top || r.Right > outer.Right || r.Bottom > outer.Bottom))
            std::abort();
    }
}

void Exercise(const TSched* chain)
{
    TRegionList list;
    ReadRegionEntries(list, chain);
    if (list.Count() == 0)
        return;
    CheckInside(list);

    const TRect target{0, 0, 800, 600};
    for (int32_t i = 0; i < list.Count(); ++i) {
        const TSubRegion& region = *list.GetRegion(i);
        MapRegionRect(region, target);
        MapLayoutRect(region, target, region.FOwnRect);
    }

    // The stored form reads back to the same layout.
    TSchedChain stored = WriteRegionEntries(list);
    TRegionList back;
    ReadRegionEntries(back, stored.get());
    if (back.Count() != list.Count())
        std::abort();
    for (int32_t i = 0; i < list.Count(); ++i)
        if (!(back.GetRegion(i)->FRect == list.GetRegion(i)->FRect))
            std::abort();

    for (const TRect& outer : {TRect{0, 0, 1920, 1080}, TRect{0, 0, 1, 1}, TRect{-5, -5, 3, 2}, TRect{0, 0, 0, 0}}) {
        list.Resize(outer);
        CheckInside(list);
    }
    list.Rebuild();
    CheckInside(list);
}

TSchedChain FromText(const AnsiString& input)
{
    TSchedChain chain;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == AnsiString::npos)
            end = input.size();
        auto entry = std::make_unique<TSched>();
        try {
            entry->SetText(input.substr(start, end - start));
            AppendSched(chain, entry.release());
        } catch (const EConvertError&) {
            // Packages nested beyond the limit: the line is left out.
        }
        start = end + 1;
    }
    return chain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OnScheduleReadError = [](const AnsiString&) {};
    const AnsiString input(reinterpret_cast<const char*>(data), size);

    TStringStream file(input);
    TSchedChain read = ReadSchedule(file, false, nullptr);
    Exercise(read.get());

    TSchedChain text = FromText(input);
    Exercise(text.get());
    return 0;
}
