// Writes the data folders of the standing-page measurements of the real program: each holds a
// master schedule (.\Schedule.scd) that plays one situation for an hour.
//
//   kym_scenarios <folder>   makes <folder>/static, /blink, /clock and /crawl
//
// static: the representative page standing; blink: the same page with one blinking phrase
// (twice a second); clock: the analog clock entry; crawl: a crawl (speed 8, 40-pixel text)
// over the representative page. Start kym with KYM_DATA_ROOT=<folder>/<name> and read its
// CPU time from /proc/<pid>/stat.
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include <QApplication>

#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "tests/common/representative_page.h"

namespace kym {
namespace {

void SavePage(TTextPage& page, const AnsiString& path)
{
    TFileStream stream(path, fmCreate);
    const uint32_t signature = kPageSignature;
    stream.WriteBuffer(&signature, sizeof signature);
    page.SaveToStream(stream);
}

TSched* Entry(int32_t mode, const AnsiString& name, int32_t parm)
{
    auto* entry = new TSched();
    entry->Mode = mode;
    // Files are stored relative to the data root (set to the folder being written), as kym
    // finds them when it runs with that folder as its root.
    entry->SetFileName(name);
    entry->Parm = parm;
    return entry;
}

void Write(const AnsiString& folder, const char* kind)
{
    ForceDirectories(folder);
    SetDataRoot(folder);
    TSchedChain schedule;
    const AnsiString name(kind);
    if (name == "clock") {
        AppendSched(schedule, Entry(smAnalogClock, "", 3600));
    } else {
        std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
        if (name == "blink") {
            TTextLine* line = representative::AddTextLine(*page, 1, 120, 900);
            TTextPhrase* phrase =
                representative::AddPhrase(*page, *line, "Open now", "Liberation Sans", 48, 0, 0xFFFFFF);
            phrase->Flags |= pfBlink;
            phrase->BlinkRate = 2;
            phrase->BlinkColor = 0x0000FF;
        }
        SavePage(*page, folder + "page.mvq");
        if (name == "crawl") {
            TTextPage crawl;
            crawl.Width = 1920;
            crawl.Height = 1080;
            TTextLine* line = crawl.AddLine();
            TTextPhrase* phrase = crawl.AddPhrase(*line);
            for (int i = 0; i < 400; ++i)
                phrase->Text += "Headline " + IntToStr(i) + ": the council met on Monday and agreed the budget. ";
            phrase->Font.Set("Arial", 40);
            phrase->Color = clYellow;
            SavePage(crawl, folder + "crawl.mvq");
            AppendSched(schedule, Entry(smCrawl, folder + "crawl.mvq", 8));
        }
        AppendSched(schedule, Entry(smFile, folder + "page.mvq", 3600));
    }
    TFileStream stream(folder + "Schedule.scd", fmCreate);
    WriteSchedule(stream, schedule.get());
}

} // namespace
} // namespace kym

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kym_scenarios <folder>\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const kym::AnsiString root = kym::AnsiString(argv[1]) + "/";
    for (const char* kind : {"static", "blink", "clock", "crawl"})
        kym::Write(root + kind + "/", kind);
    return 0;
}
