// The whole program on a virtual X screen: kym starts with a master schedule of three pages
// and wipes, shows the pages in their order (screenshots of the root window taken with
// ImageMagick's import) and ends cleanly when its channel asks it to close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <QImage>

#include "foundation/dutils_paths.h"
#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/channel.h"
#include "platform/sys/files.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

using program_test::AskUntil;
using program_test::KymProgram;
using program_test::TScopedEnv;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
constexpr int kPageSeconds = 2;
// Generous for a loaded machine: start-up alone shows the splash for three seconds.
constexpr int kWatchSeconds = 120;

struct TPageColour {
    int R, G, B;
};
const TPageColour kPages[] = {{200, 30, 30}, {30, 160, 60}, {40, 60, 200}};

void WritePage(const AnsiString& file, const TPageColour& colour, const char* title)
{
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = kScreenWidth;
    page->Height = kScreenHeight;
    TTextLine* fill = page->AddLine();
    fill->Flags = lfBox | lfFilled;
    fill->Rect = TRect{0, 0, kScreenWidth, kScreenHeight};
    fill->FillColor = TColor(colour.R) | (TColor(colour.G) << 8) | (TColor(colour.B) << 16);
    TTextLine* line = page->AddLine();
    line->Flags = 0x600;
    line->Layer = 1;
    line->Rect = TRect{0, 40, 0, 40};
    TTextPhrase* phrase = page->AddPhrase(*line);
    phrase->Flags = pfShadow;
    phrase->Text = title;
    phrase->Font.Set("Arial", 60, fsBold, 0);
    phrase->Color = 0xFFFFFF;
    phrase->ShadowDir = 4;
    phrase->ShadowDepth = 4;
    TFileStream stream(file, fmCreate);
    const uint32_t signature = kPageSignature;
    stream.WriteBuffer(&signature, 4);
    page->SaveToStream(stream);
}

TSched* Entry(int32_t mode, const AnsiString& name, int32_t parm)
{
    auto* entry = new TSched();
    entry->Mode = mode;
    if (mode == smFile)
        entry->SetFileName(name);
    else
        entry->Name = name;
    entry->Parm = parm;
    return entry;
}

// Which page the colour is, or -1.
int PageOf(QRgb pixel)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(qRed(pixel) - kPages[i].R) < 12 && std::abs(qGreen(pixel) - kPages[i].G) < 12 &&
            std::abs(qBlue(pixel) - kPages[i].B) < 12)
            return i;
    return -1;
}

class EndToEndTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = KymProgram();
        if (Program.empty())
            GTEST_SKIP() << "the kym program is not built";
        if (SearchPath("Xvfb").empty() || SearchPath("import").empty())
            GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
        StartScreen();
    }

    // A virtual screen on a display number nobody uses.
    void StartScreen()
    {
        for (int n = 90 + int(getpid() % 50); n < 200; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const std::string display = ":" + std::to_string(n);
            const int pid = Children.Start({"Xvfb", display, "-screen", "0",
                                            std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                            "-nolisten", "tcp"});
            ASSERT_GT(pid, 0);
            for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Two tests may pick the same number at once: the Xvfb that lost ends at once, and
            // its test goes on looking instead of sharing the other's screen.
            int code = 0;
            if (std::filesystem::exists(socket) && !WaitProgram(pid, 500, code)) {
                Display = display;
                return;
            }
        }
        FAIL() << "no virtual screen could be started";
    }

    // The root window's pixel at (x, y) now; 0 when no picture could be taken.
    QRgb ScreenPixel(int x, int y)
    {
        const std::string shot = Dir + "shot.png";
        const int pid = SpawnProgram({"import", "-display", Display, "-window", "root", shot});
        int code = -1;
        if (pid <= 0 || !WaitProgram(pid, 30000, code) || code != 0)
            return 0;
        QImage image(QString::fromStdString(shot));
        return image.isNull() ? 0 : image.pixel(x, y);
    }

    std::string Program;
    std::string Display;
    program_test::TChildren Children;
};

TEST_F(EndToEndTest, TheMasterSchedulePlaysItsPagesInOrderAndTheProgramEndsWhenAsked)
{
    const AnsiString pages = ExpandDataPath(".\\Pages\\");
    CreateFolderPath(pages);
    const char* wipes[] = {"Wipe Left", "Blind Down", "Wipe Up"};
    TSchedChain schedule;
    for (int i = 0; i < 3; ++i) {
        const AnsiString file = pages + "Page" + std::to_string(i + 1) + ".mvq";
        WritePage(file, kPages[i], ("Page " + std::to_string(i + 1)).c_str());
        AppendSched(schedule, Entry(smWipe, wipes[i], 12));
        AppendSched(schedule, Entry(smFile, file, kPageSeconds));
    }
    {
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }

    TScopedEnv display("DISPLAY", Display);
    TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    const int kym = Children.Start({Program, "/NOCLIP"});
    ASSERT_GT(kym, 0);

    // The pages as the screen shows them, each change once, until the first page came back.
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchSeconds);
    while (std::chrono::steady_clock::now() < deadline && seen.size() < 4) {
        const int page = PageOf(ScreenPixel(20, kScreenHeight - 20));
        if (page >= 0 && (seen.empty() || seen.back() != page))
            seen.push_back(page);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));

    const AnsiString channel = ProgramChannelPath(0);
    ASSERT_EQ(AskUntil(channel, "CLOSE", "1", 60000), "1");
    int code = -1;
    ASSERT_TRUE(WaitProgram(kym, 60000, code)) << "kym did not end when asked";
    EXPECT_EQ(code, 0);
}

// A page series made from a text file imports again when the program shows its first page
// after the text changed: the program's start-up installed the refresh.
TEST_F(EndToEndTest, AShownImportedPageFollowsItsChangedText)
{
    CreateFolderPath(ExpandDataPath(".\\Pages\\"));
    const AnsiString source = ExpandDataPath(".\\news.txt");
    {
        TFileStream text(source, fmCreate);
        text.WriteBuffer("old text", 8);
    }
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = kScreenWidth;
    page->Height = kScreenHeight;
    TAsciiImport settings;
    settings.Flags = aiAutoRefresh;
    settings.SourceFile = ".\\news.txt";
    settings.NamePattern = ".\\Pages\\News";
    ASSERT_EQ(ImportAsciiToPages(settings, page.get(), true), 1);
    {
        TFileStream text(source, fmCreate);
        text.WriteBuffer("new text", 8);
    }
    const AnsiString first = ExpandDataPath(".\\Pages\\News1.mvq");
    TSchedChain schedule;
    AppendSched(schedule, Entry(smFile, first, kPageSeconds));
    {
        TFileStream stream(ExpandDataPath(".\\Schedule.scd"), fmCreate);
        WriteSchedule(stream, schedule.get());
    }

    TScopedEnv display("DISPLAY", Display);
    TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    const int kym = Children.Start({Program, "/NOCLIP"});
    ASSERT_GT(kym, 0);
    AnsiString shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchSeconds);
    while (std::chrono::steady_clock::now() < deadline && shown != "new text") {
        if (std::unique_ptr<TTextPage> now = LoadPageFileEx(first, lpQuiet | lpDropIncomplete))
            for (TTextLine* line = now->FirstLine; line; line = line->Next)
                if ((line->Flags & lfImported) && line->FirstPhrase)
                    shown = line->FirstPhrase->Text;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(shown, "new text");
    std::unique_ptr<TTextPage> now = LoadPageFile(first);
    ASSERT_TRUE(now && now->AsciiImport);
    EXPECT_EQ(now->AsciiImport->FileAge, FileAge(source)) << "the page remembers the text's age";

    ASSERT_EQ(AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
    int code = -1;
    ASSERT_TRUE(WaitProgram(kym, 60000, code)) << "kym did not end when asked";
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace kym
