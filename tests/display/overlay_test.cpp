// The video-overlay host with recording plug-ins and the real ones, and the two overlay
// plug-ins on their own: command texts, log lines and the picture they put on screen.
#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "display/uDevicePlugins.h"
#include "display/uOverlay.h"
#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "platform/media/mci.h"
#include "platform/plugins/overlay_plugin.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/registry.h"
#include "tests/display/device_helpers.h"

namespace kym::displaytest {
namespace {

// Drives the overlay plug-ins at two levels and compares the calls or MCI commands they receive
// with exact lists. The host tests write a plug-in value to the registry key below, make display
// components and start and stop them; a recording plug-in notes the calls that arrive. The plug-in
// tests load a real library and call its entry points directly, reading the commands back from a
// trace file. In both, pixels grabbed from a real window show where the picture lands. Library,
// viewer mode, environment and working directory belong to the whole process, so the fixtures set
// and restore such state around each test.
constexpr const char* kKey = "\\Software\\OverlayTest";

// A file that does not exist gives an empty list, since the stream fails to open and the first
// getline ends the loop. A plug-in that sent or logged nothing therefore reads as no lines, not as
// an error.
std::vector<std::string> ReadLines(const AnsiString& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class OverlayHost : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // A failed initialisation is reported once per run, so without this reset a failure in an
        // earlier test would keep the message from the next one.
        ResetOverlayErrorReport();
        Form = std::make_unique<QWidget>();
        Form->resize(640, 480);
        Form->show();
    }
    void TearDown() override
    {
        Form.reset();
        // Some tests end with a component still started, so the library is closed here rather than
        // left loaded for the next test. The viewer mode is cleared for the same reason: the test
        // that turns it on does not turn it off.
        CloseOverlayLibrary();
        SetOverlayViewerMode(false);
        DeviceTest::TearDown();
    }
    // Each call replaces the value, and a component made earlier picks up the new one at its next
    // StartDisplay. The tests use this to try several values on one component.
    void Configure(const AnsiString& value)
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteString("Overlay Interface", value);
    }
    // Without a page the component goes on the fixture's own Page. Messages from the overlay host
    // are collected in Errors through a handler that holds this fixture, so a component must not
    // outlive it.
    std::unique_ptr<TOverlayWindow> Component(TTextPage* page = nullptr)
    {
        TOverlaySettings settings;
        settings.RegKey = kKey;
        settings.PluginFolder = Plugins;
        settings.MessageHandler = [this](const AnsiString& text) { Errors.push_back(text); };
        std::unique_ptr<TDisplayComponent> made = CreateOverlayComponent(page ? *page : Page, Form.get(), settings);
        // The factory returns the base type. The cast is unchecked and holds as long as the
        // factory makes a TOverlayWindow; release() and the new unique_ptr pass the ownership on
        // without a moment of two owners.
        auto* window = static_cast<TOverlayWindow*>(made.release());
        window->setGeometry(10, 20, 320, 240);
        return std::unique_ptr<TOverlayWindow>(window);
    }

    std::unique_ptr<QWidget> Form;
    TTextPage Page;
    std::vector<AnsiString> Errors;
};

TEST_F(OverlayHost, CutsTheValueToItsFileAsTheSettingsStoreIt)
{
    struct Case {
        const char* Value;
        const char* File;
    };
    // The file is what stands between the last "(" and the last ")". In "Video (A (B).so)" the
    // last "(" is the one before B, and the text runs to the final ")", giving "B).so"; stopping
    // at the first ")" would give just "B". A value without a closed pair, such as "Name (x.so",
    // is taken whole.
    const Case cases[] = {
        {"Video (A (B).so)", "B).so"},
        {"MCI-Standard (vidwin_mci.so)", "vidwin_mci.so"},
        {"vidwin_mci.so", "vidwin_mci.so"},
        {"Name (x.so", "Name (x.so"},
        {"(a)(b)", "b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluginFileOfValue(c.Value), c.File) << c.Value;
}

TEST_F(OverlayHost, DrivesTheExtendedEntryPointsWhenThePluginHasThem)
{
    AddRecorder("B).so");
    Configure("Video (A (B).so)");
    auto c = Component();
    const HWND own = WindowHandle(c.get());
    const HWND form = WindowHandle(Form.get());
    c->StartDisplay();
    EXPECT_TRUE(c->isVisible());
    c->PauseDisplay();
    c->ResumeDisplay();
    c->StopDisplay();
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(OverlayLibraryLoaded());
    // The number after each name past the first is the instance the calls are made for. The
    // rectangle starts at 0 0, not at the component's 10 20, because it is relative to the
    // component's own window. Starting ends with an unfreeze, and stopping undoes the steps in
    // reverse before the library is unloaded.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "OverlayInitEx " + std::to_string(own) + " " + std::to_string(form) + " 0",
                           "OverlayShowEx 5150 0 0 320 240", "OverlayVideoOnEx 5150", "OverlayUnFreezeItEx 5150",
                           "OverlayFreezeItEx 5150", "OverlayUnFreezeItEx 5150", "OverlayVideoOffEx 5150",
                           "OverlayHideEx 5150", "OverlayDoneEx 5150"}));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(OverlayHost, PlainEntryPointsAndTheViewersMode)
{
    AddRecorder("vidwin_rec.so", "plain");
    Configure("Recorder (vidwin_rec.so)");
    auto c = Component();
    c->StartDisplay();
    c->StopDisplay();
    const std::string own = std::to_string(WindowHandle(c.get()));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OverlayInit " + own, "OverlayShow 0 0 320 240", "OverlayVideoOn",
                                                 "OverlayUnFreezeIt", "OverlayVideoOff", "OverlayHide", "OverlayDone"}));

    // The viewers bind only the plain set, even from a library that has both.
    AddRecorder("vidwin_both.so");
    // StopDisplay has released the first library, so the same component can load another one at
    // its next start.
    Configure("Recorder (vidwin_both.so)");
    SetOverlayViewerMode(true);
    c->StartDisplay();
    c->StopDisplay();
    // With the extended set bound, the first call would be OverlayInitEx with two handles. Reading
    // the calls also empties the record, so front() is the first call of this second run.
    EXPECT_EQ(Calls().front(), "OverlayInit " + own);
}

TEST_F(OverlayHost, TwoComponentsShareOneInstanceBoundToTheFirst)
{
    AddRecorder("vidwin_rec.so", "plain");
    Configure("Recorder (vidwin_rec.so)");
    auto first = Component();
    auto second = Component();
    // A size unlike the first component's 320 by 240 makes the second one's OverlayShow
    // recognisable among the calls.
    second->setGeometry(0, 300, 200, 100);
    first->StartDisplay();
    second->StartDisplay();
    const auto calls = Calls();
    // The prefix test would count OverlayInitEx as well, so a second initialisation of either kind
    // fails here.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("OverlayInit", 0) == 0; }), 1);
    EXPECT_EQ(calls.front(), "OverlayInit " + std::to_string(WindowHandle(first.get())));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OverlayShow 0 0 200 100"), calls.end());
}

TEST_F(OverlayHost, MigrationKeepsTheVideoRunningWithoutANewInitialisation)
{
    AddRecorder("vidwin_rec.so", "plain");
    Configure("Recorder (vidwin_rec.so)");
    auto* page1 = new TTextPage;
    auto* page2 = new TTextPage;
    auto running = Component(page1);
    running->StartDisplay();
    // The unique_ptr gives up the component in the next step, so a plain pointer is kept to
    // recognise it after the migration.
    TOverlayWindow* moved = running.get();
    page1->AddComponent(running.release());
    auto partner = Component(page2);
    page2->AddComponent(partner.release());
    // Reading empties the record: the calls of the first start are dropped, and whatever is found
    // later was caused by the migration or the second start.
    Calls();

    // Both pages hold a component with the same content. The running one takes the partner's place
    // on the second page and the partner is freed, so the video need not stop and start again.
    page1->MigrateComponents(page2);
    ASSERT_EQ(page2->Components.size(), 1u);
    EXPECT_EQ(page2->Components.front(), moved);
    EXPECT_TRUE(page1->Components.empty());
    moved->StartDisplay();
    EXPECT_TRUE(Calls().empty()) << "the partner's free and the moved start leave the plug-in alone";
    EXPECT_TRUE(OverlayLibraryLoaded());

    moved->StopDisplay();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"OverlayVideoOff", "OverlayHide", "OverlayDone"}));
    delete page1;
    delete page2;

    // Another display area is other content.
    TOverlayWindow a(nullptr, Form.get()), b(nullptr, Form.get());
    EXPECT_TRUE(a.SameContent(b));
    b.DisplayArea.Right += 1;
    EXPECT_FALSE(a.SameContent(b));
}

TEST_F(OverlayHost, AFailingInitialisationIsReportedOncePerRun)
{
    AddRecorder("vidwin_rec.so", "plain");
    Configure("Recorder (vidwin_rec.so)");
    setenv("KYM_REC_INIT_FAIL", "1", 1);
    // Three components in turn fail in the same way, yet one message is expected, because the
    // report is remembered across components and not in each of them.
    for (int page = 0; page < 3; ++page) {
        auto c = Component();
        c->StartDisplay();
        c->StopDisplay();
    }
    EXPECT_EQ(Errors, (std::vector<AnsiString>{"Error initializing Overlay: vidwin_rec.so"}));
    const auto calls = Calls();
    // An instance that never initialised must not be closed: OverlayDone is left out, but the
    // library is still unloaded.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OverlayDone"), 0);
    EXPECT_FALSE(OverlayLibraryLoaded());
}

TEST_F(OverlayHost, NothingHappensOrIsReportedWithoutAUsableConfiguration)
{
    AddRecorder("vidwin_rec.so", "plain");
    auto c = Component();
    c->StartDisplay(); // no key value
    // In turn: an empty value, a file that is not in the plug-in folder, and two files named
    // through a path. A path is refused where a bare file name is expected, and each case stays
    // silent.
    for (const char* value : {"", "Missing (vidwin_gone.so)", "X (../plugins/vidwin_rec.so)", "X (/tmp/vidwin_rec.so)"}) {
        Configure(value);
        c->StartDisplay();
        c->StopDisplay();
    }
    c->RegistryKey.clear();
    c->StartDisplay();
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(OverlayHost, TheRealPluginPaintsIntoTheComponentAndStopsWithIt)
{
    setenv("KYM_DATA_ROOT", Root.c_str(), 1);
    // The ini must be in place before the plug-in starts, since it selects the test pattern as the
    // picture's source instead of a camera.
    std::ofstream(Root + "kym.ini") << "[Overlay]\nSource=TestPattern\n";
    AddFile(std::string(KYM_OVERLAY_PLUGIN_DIR) + "/vidwin_mci.so", "vidwin_mci.so");
    Configure("MCI-Standard (vidwin_mci.so)");
    auto c = Component();
    c->StartDisplay();
    ASSERT_TRUE(OverlayLibraryLoaded());
    EXPECT_TRUE(c->isVisible());
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage image = Form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(12, 22) & 0xFFFFFF, kMciPatternBars[0]);
    // The eight bars share 320 pixels, 40 each. Bar 4 starts at 10 + 160 = 170, and 4 more pixels
    // land inside it at x = 174, clear of the edge. The mask drops the alpha byte of the pixel.
    EXPECT_EQ(image.pixel(10 + 320 * 4 / 8 + 4, 60) & 0xFFFFFF, kMciPatternBars[4]);
    c->StopDisplay();
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(OverlayLibraryLoaded());
    EXPECT_TRUE(Errors.empty());
    unsetenv("KYM_DATA_ROOT");
}

// --- the plug-ins themselves

class OverlayPlugins : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        setenv("KYM_DATA_ROOT", Root.c_str(), 1);
        Trace = Root + "mci.trace";
        setenv("KYM_MCI_TRACE", Trace.c_str(), 1);
        WriteIni("TestPattern");
        char cwd[4096];
        // The working directory is changed because a plug-in may write its log there; the old one
        // is kept for TearDown, with "/" standing in if it cannot be read.
        SavedCwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        (void)!::chdir(Root.c_str());
        Host = std::make_unique<QWidget>();
        Host->setGeometry(0, 0, 640, 480);
        Host->show();
    }
    void TearDown() override
    {
        if (Module) {
            // The plug-in closes its device while its code is still loaded and the host window
            // still exists; only then is the library freed and the window deleted. Calling
            // OverlayDone again after a test has already done so sends nothing.
            if (auto done = GetProc<OverlayDoneProc>(Module, "OverlayDone"))
                done();
            FreeLibrary(Module);
        }
        Host.reset();
        (void)!::chdir(SavedCwd.c_str());
        unsetenv("KYM_MCI_TRACE");
        unsetenv("KYM_DATA_ROOT");
        DeviceTest::TearDown();
    }
    // Opening the stream truncates the file, so a later call replaces the source. Tests that want
    // another source call this before they load the plug-in.
    void WriteIni(const char* source)
    {
        std::ofstream ini(Root + "kym.ini");
        ini << "[Overlay]\nSource=" << source << "\n";
    }
    void Load(const char* plugin)
    {
        AddFile(std::string(KYM_OVERLAY_PLUGIN_DIR) + "/" + plugin + ".so", std::string(plugin) + ".so");
        Module = LoadLibrary(Plugins + plugin + ".so");
        ASSERT_NE(Module, nullptr) << LastModuleError();
    }
    template <typename F> F Proc(const char* name)
    {
        F f = GetProc<F>(Module, name);
        // A fatal assertion cannot be used in a function that returns a value, so a missing entry
        // point is recorded as a failure here and the null pointer is still returned.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // The commands sent so far, each "<command>\t<result>", and forgets them.
    std::vector<std::string> Sent()
    {
        auto lines = ReadLines(Trace);
        // Removing a file that is not there is no error, so this also works when no command was
        // sent.
        std::filesystem::remove(Trace);
        return lines;
    }
    void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    QImage Grab() { return Host->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Null while no library is loaded. A test that frees the library itself must set this back to
    // null, or TearDown would use and free it a second time.
    HMODULE Module = nullptr;
    AnsiString Trace;
    std::string SavedCwd;
    std::unique_ptr<QWidget> Host;
};

TEST_F(OverlayPlugins, NothingIsSentBeforeInitAndTheInquiryKeepsToItsBuffer)
{
    struct Case {
        const char* Plugin;
        const char* Cut;
    };
    for (const Case& c : {Case{"vidwin_mci", "MCI-"}, Case{"vidwin_dv", "Digi"}}) {
        Load(c.Plugin);
        Proc<OverlayShowProc>("OverlayShow")(1, 2, 3, 4);
        for (const char* name : {"OverlayHide", "OverlayFreezeIt", "OverlayUnFreezeIt", "OverlayVideoOn", "OverlayVideoOff",
                                 "OverlayDone"})
            Proc<OverlayActionProc>(name)();
        Proc<OverlayConfigureProc>("OverlayConfigure")(WindowHandle(Host.get()));
        EXPECT_TRUE(Sent().empty()) << c.Plugin;

        char buffer[8];
        // The filler shows which bytes the plug-in touched: the terminator must be at index 4 and
        // the filler still at index 5.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(Proc<OverlayInquireProc>("OverlayInquire")(buffer, 5), 0);
        EXPECT_EQ(std::string(buffer, 4), c.Cut);
        EXPECT_EQ(buffer[4], '\0') << "size 5 holds four characters and the zero";
        EXPECT_EQ(buffer[5], 'x') << "nothing past the buffer";
        char full[256] = {};
        Proc<OverlayInquireProc>("OverlayInquire")(full, 256);
        // One side is made a std::string so that the names are compared by their text and not by
        // pointer.
        EXPECT_STREQ(full, c.Plugin == std::string("vidwin_mci") ? "MCI-Standard" : "Digital Video using MCI");
        EXPECT_EQ(Proc<OverlayInquireProc>("OverlayInquire")(nullptr, 0), 0);
        FreeLibrary(Module);
        Module = nullptr;
    }
}

TEST_F(OverlayPlugins, MciCommandTextsAndItsPictureInsideTheHostWindow)
{
    Load("vidwin_mci");
    const HWND host = WindowHandle(Host.get());
    // Taken before OverlayInit, which hides the window, so that the geometry can be compared once
    // it is shown again.
    const QRect placed = Host->geometry();
    ASSERT_TRUE(Proc<OverlayInitProc>("OverlayInit")(host));
    EXPECT_FALSE(Host->isVisible()) << "the window stays hidden until shown";
    Proc<OverlayShowProc>("OverlayShow")(10, 20, 320, 240);
    Proc<OverlayActionProc>("OverlayVideoOn")();
    Proc<OverlayActionProc>("OverlayUnFreezeIt")();
    EXPECT_TRUE(Host->isVisible());
    EXPECT_EQ(Host->geometry(), placed) << "the host window is not moved";
    Settle();
    const QImage image = Grab();
    EXPECT_EQ(image.pixel(12, 22) & 0xFFFFFF, kMciPatternBars[0]);
    EXPECT_EQ(image.pixel(10 + 320 * 5 / 8 + 4, 60) & 0xFFFFFF, kMciPatternBars[5]);
    EXPECT_EQ(image.pixel(10 + 320 - 2, 60) & 0xFFFFFF, kMciPatternBars[7]);
    // The rectangle's last pixel is 329, 259, in the band below the bars. The two checks after it
    // look just outside the rectangle, left of it at 5, 5 and right of it at x = 340.
    EXPECT_EQ(image.pixel(10 + 319, 20 + 239) & 0xFFFFFF, kMciPatternBand);
    EXPECT_NE(image.pixel(5, 5) & 0xFFFFFF, kMciPatternBars[0]);
    EXPECT_NE(image.pixel(10 + 330, 22) & 0xFFFFFF, kMciPatternBars[7]);

    Proc<OverlayActionProc>("OverlayFreezeIt")();
    Proc<OverlayActionProc>("OverlayVideoOff")();
    Proc<OverlayActionProc>("OverlayHide")();
    EXPECT_FALSE(Host->isVisible());
    Proc<OverlayDoneProc>("OverlayDone")();
    const std::string h = std::to_string(host);
    // Each entry is a command and its result, 0 for success. OverlayInit sends the first two and
    // OverlayShow the destination. OverlayHide adds nothing between video off and close, since
    // this plug-in hides the host window without a command.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"open overlay alias viw\t0", "window viw handle " + h + "\t0",
                                                "put viw destination 10 20 320 240\t0", "set viw video on\t0",
                                                "unfreeze viw\t0", "freeze viw\t0", "set viw video off\t0", "close viw\t0"}));
}

TEST_F(OverlayPlugins, DigitalVideoCommandTextsAndItsChildWindow)
{
    Load("vidwin_dv");
    const HWND host = WindowHandle(Host.get());
    ASSERT_TRUE(Proc<OverlayInitProc>("OverlayInit")(host));
    Proc<OverlayShowProc>("OverlayShow")(10, 20, 320, 240);
    Proc<OverlayActionProc>("OverlayVideoOn")();
    Settle();
    // This plug-in plays in a child window of its own. The child sits at 10 20 in the host, so the
    // destination in the command list starts at 0 0, in the child's coordinates.
    const auto children = Host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 1);
    QWidget* video = children.front();
    EXPECT_EQ(video->geometry(), QRect(10, 20, 320, 240));
    EXPECT_TRUE(video->isVisible());
    const QImage image = Grab();
    EXPECT_EQ(image.pixel(12, 22) & 0xFFFFFF, kMciPatternBars[0]);
    EXPECT_EQ(image.pixel(10 + 320 * 6 / 8 + 4, 60) & 0xFFFFFF, kMciPatternBars[6]);
    EXPECT_EQ(image.pixel(10 + 319, 20 + 239) & 0xFFFFFF, kMciPatternBand);

    Proc<OverlayActionProc>("OverlayHide")();
    EXPECT_FALSE(video->isVisible());
    // The QPointer turns null when the widget is deleted, whereas the plain pointer would be left
    // dangling and could not be asked.
    QPointer<QWidget> watch = video;
    Proc<OverlayDoneProc>("OverlayDone")();
    EXPECT_TRUE(watch.isNull()) << "closing the device takes its window away";
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "open digitalvideo alias viw style child parent " + std::to_string(host) + "\t0",
                          "set viw video off\t0", "status viw window handle\t0", "put viw destination 0 0 320 240\t0",
                          "window viw state normal\t0", "set viw video on\t0", "window viw state hide\t0", "close viw\t0"}));
}

TEST_F(OverlayPlugins, FailuresGoToEachPluginsStatusLog)
{
    WriteIni("/dev/kym-no-such-camera");
    // The working directory now differs from the data root, which shows where each log goes:
    // vidwin_dv writes to the working directory, vidwin_mci to the data root.
    std::filesystem::create_directories(Root + "elsewhere");
    (void)!::chdir((Root + "elsewhere").c_str());
    Load("vidwin_dv");
    // Opening succeeds even though the source does not exist; the fault appears when the video is
    // turned on.
    ASSERT_TRUE(Proc<OverlayInitProc>("OverlayInit")(WindowHandle(Host.get())));
    Proc<OverlayActionProc>("OverlayVideoOn")();
    const auto dv = ReadLines(Root + "elsewhere/status.log");
    ASSERT_EQ(dv.size(), 1u);
    EXPECT_NE(dv[0].find(" VIDWIN_DV ERROR: #262=There is a problem with your media device."), std::string::npos) << dv[0];
    // The date takes 10 characters and a space, so the time starts at index 11 and its 8
    // characters end at 18. The next space must then be at 19.
    EXPECT_EQ(dv[0].find(' ', 11), 19u) << "stamped yyyy/mm/dd hh:nn:ss";
    Proc<OverlayDoneProc>("OverlayDone")();
    FreeLibrary(Module);
    Module = nullptr;

    Load("vidwin_mci");
    ASSERT_TRUE(Proc<OverlayInitProc>("OverlayInit")(WindowHandle(Host.get())));
    Proc<OverlayActionProc>("OverlayVideoOn")();
    EXPECT_FALSE(std::filesystem::exists(Root + "status.log")) << "video on fails silently in vidwin_mci";
    // A width of -1 makes the put command fail, and this failure is logged with its command text,
    // unlike the one from video on.
    Proc<OverlayShowProc>("OverlayShow")(0, 0, -1, 5);
    const auto mci = ReadLines(Root + "status.log");
    ASSERT_EQ(mci.size(), 1u);
    EXPECT_NE(mci[0].find(" VIDWIN_MCI ERROR: Command=\"put viw destination 0 0 -1 5\" #274=The specified integer is invalid"),
              std::string::npos)
        << mci[0];

    // A window that is gone: the device does not open on it.
    Proc<OverlayDoneProc>("OverlayDone")();
    EXPECT_FALSE(Proc<OverlayInitProc>("OverlayInit")(0x7FFFFFFF));
}

TEST_F(OverlayPlugins, CameraThroughVideoForLinux)
{
    bool found = false;
    // If /dev cannot be opened, found stays false and the test is skipped, as on a machine without
    // a camera.
    if (DIR* dev = ::opendir("/dev")) {
        while (dirent* e = ::readdir(dev))
            found = found || std::string(e->d_name).rfind("video", 0) == 0;
        ::closedir(dev);
    }
    if (!found)
        GTEST_SKIP() << "no V4L2 device (/dev/video*) on this machine";
    WriteIni("");
    Load("vidwin_mci");
    ASSERT_TRUE(Proc<OverlayInitProc>("OverlayInit")(WindowHandle(Host.get())));
    Proc<OverlayShowProc>("OverlayShow")(0, 0, 320, 240);
    Proc<OverlayActionProc>("OverlayVideoOn")();
    const auto sent = Sent();
    // What a camera sees is unknown, so the test asks for no pixels, just that turning the video
    // on was sent and gave 0.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "set viw video on\t0"), sent.end());
}

} // namespace
} // namespace kym::displaytest
