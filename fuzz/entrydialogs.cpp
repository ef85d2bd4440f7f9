// The schedule-entry dialogs' load and store functions on any entry: the first bytes give the
// kind and the three integers, the rest splits at the first NUL into the Config text and a
// duration text. Every kind's fields are unpacked and packed back; a second round must give
// the same entry (packing is a fixed point), durations read within the range whatever the
// text, and the key=value readers end on texts of any size or COUNT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/uRegionList.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uSched.h"
#include "scheduler/uEntryFields.h"

using namespace kym;

namespace {

int32_t LeWord(const uint8_t* d)
{
    uint32_t v;
    std::memcpy(&v, d, 4);
    return int32_t(v);
}

// The integers always; the Config text too when the value written reads back (a damaged text,
// such as an unclosed parenthesis, swallows what is appended to it).
void Same(const TSched& a, const TSched& b, const char* key, const AnsiString& written)
{
    if (a.Parm != b.Parm || a.Parm2 != b.Parm2 || a.Parm3 != b.Parm3)
        std::abort();
    if (key && ReadKeyValue(a.Config, key, "\x01") == written && a.Config != b.Config)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 14)
        return 0;
    TSched e;
    e.Mode = int32_t(data[0] | data[1] << 8);
    e.Parm = LeWord(data + 2);
    e.Parm2 = LeWord(data + 6);
    e.Parm3 = LeWord(data + 10);
    std::string rest(reinterpret_cast<const char*>(data + 14), size - 14);
    size_t nul = rest.find('\0');
    e.Config = rest.substr(0, nul);
    std::string duration = nul == std::string::npos ? rest : rest.substr(nul + 1);

    // Durations: within the range, and the text form reads back.
    int32_t s = HMSToSeconds(duration);
    if (s < 0 || s > kMaxDurationSeconds)
        std::abort();
    if (HMSToSeconds(SecondsToHMS(s)) != s)
        std::abort();
    (void)ParseHMS(duration);

    // Each kind's packing is a fixed point: the integers after one round, the Config text after
    // two (the key=value writer's trimming may first turn a leading control character's
    // neighbour into an item of its own, which the next round then replaces).
    auto rounds = [&](auto unpack, auto pack, const char* key) {
        TSched a, b, c;
        a.Parm = e.Parm;
        a.Parm2 = e.Parm2;
        a.Parm3 = e.Parm3;
        a.Config = e.Config;
        pack(unpack(a), a);
        b.Config = a.Config;
        pack(unpack(a), b);
        c.Config = b.Config;
        pack(unpack(b), c);
        Same(a, b, nullptr, "");
        Same(b, c, key, ReadKeyValue(a.Config, key, "\x02"));
    };
    rounds([](const TSched& x) { return UnpackCrawl(x); }, [](const TCrawlFields& f, TSched& x) { PackCrawl(f, x); },
           "DYNACRAWL");
    rounds([](const TSched& x) { return UnpackContact(x); },
           [](const TContactFields& f, TSched& x) { PackContact(f, x); }, "PORT");
    rounds([](const TSched& x) { return UnpackVCR(x); }, [](const TVCRFields& f, TSched& x) { PackVCR(f, x); }, "NAME");
    {
        int32_t p = PackTimeLoop(UnpackTimeLoop(e.Parm));
        if (PackTimeLoop(UnpackTimeLoop(p)) != p)
            std::abort();
        int32_t c = PackClock(UnpackClock(e.Parm2), e.Parm2);
        if (PackClock(UnpackClock(c), c) != c || ((c >> 8) & 0xFF) > 255)
            std::abort();
    }
    // Templated text: whatever COUNT says, at most one source per ENTRY item of the text, and
    // the rebuilt text reads back the same.
    {
        TTemplatedOptions o;
        std::vector<TTemplatedSource> sources;
        ReadTemplatedConfig(e.Config, o, sources);
        if (sources.size() > e.Config.size())
            std::abort();
        AnsiString text = WriteTemplatedConfig(o, sources);
        TTemplatedOptions o2;
        std::vector<TTemplatedSource> again;
        ReadTemplatedConfig(text, o2, again);
        if (again.size() != sources.size() || WriteTemplatedConfig(o2, again) != text)
            std::abort();
    }
    // Region synchronisation: toggling twice keeps the word state.
    {
        AnsiString item = RegionSyncItem(e.Config, 1 + (data[0] % 5));
        bool on = RegionSyncEnabled(item);
        if (RegionSyncEnabled(ToggleRegionSyncEnabled(ToggleRegionSyncEnabled(item))) != on)
            std::abort();
    }
    // Screen regions: a layout from the integers, one region removed with its descendants.
    {
        TRegionList list;
        list.Reset(Rect(0, 0, 1 + (e.Parm & 0xFFF), 1 + (e.Parm2 & 0xFFF)));
        for (size_t i = 0; i < 4 && 14 + i < size; ++i)
            list.Split(int32_t(data[14 + i] % (list.Count())), uint8_t(data[14 + i] >> 6), (e.Parm3 >> (i * 8)) & 0x3FFF);
        int32_t n = list.Count();
        int32_t parent = RemoveRegionTree(list, int32_t(data[1] % uint8_t(n)));
        if (list.Count() > n || parent >= list.Count())
            std::abort();
        for (int32_t i = 1; i < list.Count(); ++i)
            if (list.GetRegion(i)->FParent < 0 || list.GetRegion(i)->FParent >= i)
                std::abort();
    }
    return 0;
}
