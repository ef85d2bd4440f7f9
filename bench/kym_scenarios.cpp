// Writes the data folders of the standing-page measurements of the real program: each holds a
// master schedule (.\Schedule.scd) that plays one situation for an hour.
//
//   kym_scenarios <folder>             makes <folder>/static, /blink, /clock and /crawl
//   kym_scenarios --webcycle <folder>  makes <folder> a data root that cycles a picture, a web
//                                      page, a picture, a movie and a picture
//
// static: the representative page standing; blink: the same page with one blinking phrase
// (twice a second); clock: the analog clock entry; crawl: a crawl (speed 8, 40-pixel text)
// over the representative page. Start kym with KYM_DATA_ROOT=<folder>/<name> and read its
// CPU time from /proc/<pid>/stat.
//
//   kym_scenarios --webtiming <folder> makes <folder> a data root that cycles a green picture
//                                      (5 s), a magenta web page (10 s) and a blue picture (5 s)
//
// webcycle (for Memory/WebPageAndMovie): before.bmp 6 s, web.html (a local page) 10 s,
// afterweb.bmp 8 s, movie.mp4 (5 s of H.264 made by ffmpeg, played to its end), aftermovie.bmp
// 8 s, and again. Every display is tracked in the data root's Log folder (the registry of
// KYM_REGISTRY_DIR when set, as kym reads it), so that a watcher knows what stands.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QProcess>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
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

bool Picture(const AnsiString& path, Qt::GlobalColor colour)
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(QString::fromStdString(path));
}

// The times of the web timing cycle's entries, in seconds.
constexpr int32_t kWebTimingBeforeSeconds = 5;
constexpr int32_t kWebTimingWebSeconds = 10;
constexpr int32_t kWebTimingAfterSeconds = 5;

bool WriteWebCycle(const AnsiString& folder)
{
    ForceDirectories(folder);
    SetDataRoot(folder);
    if (!Picture(folder + "before.bmp", Qt::darkGreen) || !Picture(folder + "afterweb.bmp", Qt::darkBlue) ||
        !Picture(folder + "aftermovie.bmp", Qt::darkRed))
        return false;
    {
        TFileStream html(folder + "web.html", fmCreate);
        const AnsiString text = "<html><body style=\"background:#246\"><h1 style=\"color:white\">A web page</h1>"
                                "<p style=\"color:white\">Standing between two pictures.</p></body></html>";
        html.WriteBuffer(text.data(), int32_t(text.size()));
    }
    const QStringList make{"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "5",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", QString::fromStdString(folder + "movie.mp4")};
    if (QProcess::execute("ffmpeg", make) != 0) {
        std::fprintf(stderr, "kym_scenarios: ffmpeg could not make the movie\n");
        return false;
    }
    TSchedChain schedule;
    AppendSched(schedule, Entry(smFile, folder + "before.bmp", 6));
    auto* web = new TSched();
    web->Mode = smWebPage;
    web->Name = "file://" + folder + "web.html";
    web->Parm = 10;
    AppendSched(schedule, web);
    AppendSched(schedule, Entry(smFile, folder + "afterweb.bmp", 8));
    AppendSched(schedule, Entry(smMovie, folder + "movie.mp4", 0));
    AppendSched(schedule, Entry(smFile, folder + "aftermovie.bmp", 8));
    {
        TFileStream stream(folder + "Schedule.scd", fmCreate);
        WriteSchedule(stream, schedule.get());
    }
    TRegistry settings(HKEY_LOCAL_MACHINE);
    if (!settings.OpenKey(GetRegKey(), true))
        return false;
    settings.WriteInteger("TrackingDevices", tdDisk);
    settings.WriteInteger("TrackingMethod", tmEveryDisplay);
    return true;
}

// A picture, a web page and a picture in colours a watcher of the screen tells apart: the
// page before is green, the web page magenta, the page after blue.
bool WriteWebTiming(const AnsiString& folder)
{
    ForceDirectories(folder);
    SetDataRoot(folder);
    if (!Picture(folder + "before.bmp", Qt::green) || !Picture(folder + "after.bmp", Qt::blue))
        return false;
    {
        TFileStream html(folder + "web.html", fmCreate);
        const AnsiString text = "<html><body style=\"margin:0;background:#ff00ff\"></body></html>";
        html.WriteBuffer(text.data(), int32_t(text.size()));
    }
    TSchedChain schedule;
    AppendSched(schedule, Entry(smFile, folder + "before.bmp", kWebTimingBeforeSeconds));
    auto* web = new TSched();
    web->Mode = smWebPage;
    web->Name = "file://" + folder + "web.html";
    web->Parm = kWebTimingWebSeconds;
    AppendSched(schedule, web);
    AppendSched(schedule, Entry(smFile, folder + "after.bmp", kWebTimingAfterSeconds));
    TFileStream stream(folder + "Schedule.scd", fmCreate);
    WriteSchedule(stream, schedule.get());
    return true;
}

} // namespace
} // namespace kym

int main(int argc, char** argv)
{
    const bool webCycle = argc == 3 && std::string(argv[1]) == "--webcycle";
    const bool webTiming = argc == 3 && std::string(argv[1]) == "--webtiming";
    if (argc != 2 && !webCycle && !webTiming) {
        std::fprintf(stderr, "usage: kym_scenarios <folder> | --webcycle <folder> | --webtiming <folder>\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (webCycle)
        return kym::WriteWebCycle(kym::AnsiString(argv[2]) + "/") ? 0 : 1;
    if (webTiming)
        return kym::WriteWebTiming(kym::AnsiString(argv[2]) + "/") ? 0 : 1;
    const kym::AnsiString root = kym::AnsiString(argv[1]) + "/";
    for (const char* kind : {"static", "blink", "clock", "crawl"})
        kym::Write(root + kind + "/", kind);
    return 0;
}
