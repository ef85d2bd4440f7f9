/*
 * Turns schedule entries into text lines for a print-out. ScheduleLines writes a heading and a
 * blank line, then passes each entry in order to EntryLines, which appends to the same vector.
 * There the entry's mode selects the layout and decides how the bits of Parm, Parm2 and Parm3 are
 * unpacked, and the validity lines follow for any mode. Entries held in another entry's Contents
 * are not visited.
 */
#include "scheduler/uSchedPrint.h"

#include <cstdarg>
#include <cstdio>

#include <QLocale>

#include "foundation/dutils_paths.h"
#include "platform/rtl/datetime.h"

namespace kym {

// Text beyond 4095 characters is cut off by vsnprintf, which always terminates the buffer.
static AnsiString Fmt(const char* format, ...)
{
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

static const char* const kVcr[] = {"Play", "Pause", "Rewind", "Fast-Forward", "Stop", "Off",
                                   "Eject", "Record", "Previous-Track", "Next-Track", "Timed-Play"};

static void EntryLines(const TSched& e, std::vector<AnsiString>& out)
{
    const char* n = e.Name.c_str();
    auto abs = [&] { return ExpandDataPath(e.Name); };
    switch (e.Mode) {
    case smFile: out.push_back(Fmt("            File: %-50s Time: %d", n, e.Parm)); break;
    case smMovie: out.push_back("       Animation: " + abs()); break;
    case smSound: out.push_back("           Sound: " + abs()); break;
    case smSubSchedule: out.push_back("    Sub-Schedule: " + abs()); break;
    case smRunSchedule: out.push_back(Fmt("    Run Schedule: %-50s Adapter: %d", n, e.Parm)); break;
    case smCrawl: {
        out.push_back(Fmt("Horizontal Crawl: %-50s Speed: %d", n, e.Parm));
        AnsiString s(18, ' ');
        // The low four bits choose the motion and the next four the position, as a low byte above
        // 15 means one of bits 4 to 7 is set. Parm2 = 0x210 gives Scroll-Horizontal,
        // Fixed-Position and Repeat-Crawl.
        s += (e.Parm2 & 0xF) ? "Phrased-Vertical" : "Scroll-Horizontal";
        s += (e.Parm2 & 0xFF) > 15 ? " Fixed-Position" : " Bottom-of-View";
        if (e.Parm2 & 0x100)
            s += " Pause-Schedule";
        if (e.Parm2 & 0x200)
            s += " Repeat-Crawl";
        out.push_back(s);
        break;
    }
    case smWakeUpPage: out.push_back(Fmt("    Wake-Up Page: %-50s Time-Out: %d", n, e.Parm)); break;
    case smPowerpoint: out.push_back(Fmt("      Powerpoint: %-60s", n)); break;
    case smWipe: out.push_back(Fmt("            Wipe: %-50s Speed: %d", n, e.Parm)); break;
    case smTimeLoop: out.push_back("       Time-Loop:" + e.GetTimeText()); break;
    case smManual: out.push_back("     Manual Wipe: "); break;
    case smContactClosure: {
        AnsiString t = " Contact Closure:";
        if ((e.Parm2 & 0xF) == 0)
            t += " WaitFor";
        else if ((e.Parm2 & 0xF) == 1)
            t += " HoldValue";
        // Values 0 to 2 print as LPT1 to LPT3; from 3 up, bits 8 to 23 are printed as the port in
        // hex. Parm2 = 0x37830 gives port 3 and so "Port$0378".
        int port = (e.Parm2 >> 4) & 0xF;
        t += port >= 3 ? Fmt(" Port$%04X", (e.Parm2 >> 8) & 0xFFFF) : Fmt(" LPT%d", port + 1);
        t += Fmt(" Mask=%02X Value=%02X", e.Parm3 & 0xFF, (e.Parm3 >> 8) & 0xFF);
        out.push_back(Fmt("%-68s Time: %d", t.c_str(), e.Parm));
        break;
    }
    case smVCR: {
        int cmd = (e.Parm2 >> 8) & 0xF;
        // Four bits can hold up to 15 but kVcr ends at index 10, so higher commands print an empty
        // name.
        AnsiString t = Fmt("             VCR: Unit=%d Command=%s", e.Parm2 & 0xFF, cmd <= 10 ? kVcr[cmd] : "");
        t += (e.Parm2 >> 12) & 3 ? " Pause" : " Continue";
        t += Fmt(" Pre-Roll=%d", e.Parm3 & 0xFF);
        int32_t p = e.Parm;
        // Parm is in seconds here: 3725 prints as 1:02:05.
        out.push_back(Fmt("%-68s Time: %d:%0.2d:%0.2d", t.c_str(), p / 3600, p / 60 % 60, p % 60));
        // True when bit 14 or 15 is set, above the command and pause bits. Parm2 = 0x4100 prints
        // Pause as the command, then Continue, and adds this second line.
        if (((e.Parm2 >> 8) & 0xFF) >= 0x40)
            out.push_back(Fmt("    A/V Switcher: Output=%d Video=%d Audio=%d", (e.Parm3 >> 8) & 0xFF,
                              (e.Parm3 >> 16) & 0xFF, (e.Parm3 >> 24) & 0xFF));
        break;
    }
    case smAnalogClock: {
        AnsiString t = "    Analog Clock:";
        // Bit 1 depends on bit 0: it selects 24-hour for Arabic numerals but the IV form for Roman
        // ones.
        if (e.Parm2 & 1)
            t += AnsiString(" Arabic") + (e.Parm2 & 2 ? " 24-Hour" : " 12-Hour");
        else
            t += AnsiString(" Roman") + (e.Parm2 & 2 ? " IV" : " IIII");
        if (e.Parm2 & 4)
            t += " All-Hours";
        // Bits 3 and 4 work in reverse: the text appears when the bit is clear.
        if (!(e.Parm2 & 8))
            t += " Upper-OK";
        if (!(e.Parm2 & 16))
            t += " Lower-OK";
        int face = (e.Parm2 >> 8) & 0xFF;
        t += face ? Fmt(" Face=%d", face) : AnsiString(" Face=Random");
        out.push_back(Fmt("%-68s Time: %d", t.c_str(), e.Parm));
        break;
    }
    case smPassword: out.push_back("Password Protect: "); break;
    case smExecute: out.push_back(Fmt(" Execute Command: %-60s", n)); break;
    case smComment: out.push_back(Fmt("         Comment: %-60s", n)); break;
    case smWebPage: out.push_back(Fmt("Internet Display: %-60s", n)); break;
    case smTVListings: out.push_back(Fmt(" Pellorin-Display: %d", e.Parm2)); break;
    default: break;
    }
    // Placed after the switch so that a mode without a line of its own still gets its validity
    // lines.
    const TExpiry& x = e.Expiry;
    AnsiString pad(13, ' ');
    if (x.Flags & efDateRange)
        out.push_back(pad + "^^^     Expiry-Dates: " + FormatDateTime("yyyy/mm/dd hh:nn", x.FromDate) + " to " +
                      FormatDateTime("yyyy/mm/dd hh:nn", x.ToDate));
    if (x.Flags & efDailyWindow)
        out.push_back(pad + "^^^     Expiry-Times: " + FormatDateTime("hh:nn:ss", x.FromTime) + " to " +
                      FormatDateTime("hh:nn:ss", x.ToTime));
    if (x.Flags & efWeekdays) {
        AnsiString days;
        QLocale locale;
        for (int d = 0; d < 7; ++d)
            if (x.Week & (1 << d)) {
                if (!days.empty())
                    days += ",";
                // Week counts from Sunday at bit 0, while QLocale numbers Monday 1 to Sunday 7, so
                // only 0 needs mapping. Week = 3 gives Sunday and Monday, named in the default
                // locale's language.
                days += locale.dayName(d == 0 ? 7 : d, QLocale::ShortFormat).toStdString();
            }
        out.push_back(pad + "^^^  Expiry-Weekdays: " + (days.empty() ? AnsiString("None") : days));
    }
}

std::vector<AnsiString> ScheduleLines(const AnsiString& fileName, const std::vector<TSched*>& entries)
{
    std::vector<AnsiString> out;
    out.push_back("Schedule Print-Out for " + (fileName.empty() ? AnsiString("Untitled Schedule") : fileName));
    out.push_back("");
    for (TSched* e : entries)
        if (e)
            EntryLines(*e, out);
    return out;
}

} // namespace kym
