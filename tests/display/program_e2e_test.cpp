// The whole program on a virtual X screen: kym starts with a master schedule of three pages
// and wipes, shows the pages in their order (as it logs them, and one screenshot of the root
// window taken with ImageMagick's import), reports a schedule file overwritten with garbage
// and ends cleanly when its channel asks it to close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
using program_test::LogText;
using program_test::Occurrences;
using program_test::TScopedEnv;
using program_test::TVirtualScreen;
using program_test::WaitForLog;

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

// The pages the program says it put on screen, in its order: the System log's debug lines
// "Display Picture <file>" of the three page files.
std::vector<int> PagesShown(const std::string& log, const AnsiString& pages)
{
    std::vector<int> shown;
    const std::string marker = "Display Picture " + pages + "Page";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const char digit = at + marker.size() < log.size() ? log[at + marker.size()] : 0;
        if (digit >= '1' && digit <= '3')
            shown.push_back(digit - '1');
    }
    return shown;
}

class EndToEndTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        ASSERT_FALSE(SearchPath("Xvfb").empty()) << "Xvfb (package xvfb) is needed";
        ASSERT_FALSE(SearchPath("import").empty()) << "ImageMagick's import (package imagemagick) is needed";
        Screen = std::make_unique<TVirtualScreen>(Children, kScreenWidth, kScreenHeight);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
    }

    // The page the screen shows at its bottom left corner, or -1 (in a wipe, or no picture).
    int PageOnScreen()
    {
        const QImage shot = Screen->Shot(Dir + "shot.png");
        return shot.isNull() ? -1 : PageOf(shot.pixel(20, kScreenHeight - 20));
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<TVirtualScreen> Screen;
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
    const AnsiString master = ExpandDataPath(".\\Schedule.scd");
    {
        TFileStream stream(master, fmCreate);
        WriteSchedule(stream, schedule.get());
    }

    TScopedEnv display("DISPLAY", Screen->Display);
    TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    const int kym = Children.Start({Program, "/NOCLIP", "/DEBUG"});
    ASSERT_GT(kym, 0);

    // The order as the program logs it, until the first page came back.
    std::vector<int> shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchSeconds);
    while (std::chrono::steady_clock::now() < deadline && shown.size() < 4) {
        shown = PagesShown(LogText(Root, "System"), pages);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    shown.resize(std::min<size_t>(shown.size(), 4));
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0}));

    // What the screen shows is one of the pages, whole (a wipe may be between two of them).
    int onScreen = -1;
    for (int i = 0; i < 20 && onScreen < 0; ++i)
        onScreen = PageOnScreen();
    EXPECT_GE(onScreen, 0) << "no page colour on the screen";

    // A schedule file overwritten with garbage (a cut-off or wrong upload): the display reloads
    // it, finds nothing to show and says why in the Status log, once.
    {
        std::mt19937 random(37);
        std::string garbage(5000, '\0');
        for (char& c : garbage)
            c = char(random());
        garbage.replace(0, 4, "\x01\x02\x03\x04");
        std::ofstream(master, std::ios::binary | std::ios::trunc) << garbage;
    }
    const std::string reason = "not a schedule's signature";
    EXPECT_TRUE(WaitForLog(Root, "Status", reason, 1, 60000)) << LogText(Root, "Status");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string status = LogText(Root, "Status");
    EXPECT_EQ(Occurrences(status, reason), 1) << status;
    EXPECT_NE(status.find("damaged"), std::string::npos) << status;
    EXPECT_NE(status.find(master), std::string::npos) << status;

    const AnsiString channel = ProgramChannelPath(0);
    ASSERT_EQ(AskUntil(channel, "CLOSE", "1", 60000), "1");
    int code = -1;
    ASSERT_TRUE(Children.Wait(kym, 60000, code)) << "kym did not end when asked";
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

    TScopedEnv display("DISPLAY", Screen->Display);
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
