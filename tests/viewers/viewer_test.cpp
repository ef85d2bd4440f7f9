// Page viewers: the control (page address, property bag through its shared object, the size
// cap, thumbnail and preview, the list of dependant files, failure codes) and the stand-alone
// program as a real process on an X server, against the page model's own rendering.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPointer>
#include <QMouseEvent>
#include <QWidget>

#include "foundation/uViewerClassId.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "tests/common/qt_app.h"
#include "viewers/mvqview_api.h"
#include "viewers/uMVQViewer.h"
#include "viewers/uViewerStartup.h"
#include "tests/common/free_port.h"
#include "tests/common/wait_for.h"

// POSIX leaves it to the program to declare this variable. StartProgram copies the child's
// environment from it.
extern char** environ;

using namespace kym;

namespace {

// A temporary data root with a small page: a red box over a blue background, and a picture
// line naming a file.
class ViewerEnvironment : public ::testing::Test {
protected:
    // Each test gets its own folder, which serves as data root and holds the registry and a fresh
    // page.mvq.
    void SetUp() override
    {
        TestApplication();
        InitViewerModules();
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-viewer-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The slash at the end matters: the tests build paths by plain joining, as in Root +
        // "page.mvq".
        Root = pattern + "/";
        SetDataRoot(Root);
        // Set in the real environment, which StartProgram copies, so a viewer process and the test
        // that checks it are given the same registry folder.
        setenv("KYM_REGISTRY_DIR", (Root + "registry/").c_str(), 1);
        WritePage(Root + "page.mvq");
    }
    void TearDown() override
    {
        // The variable and the data root are process-wide and would otherwise point the next test
        // at a deleted folder.
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot("");
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }

    // Writes the 4-byte signature, then the preview chunk if one is wanted, then the page itself.
    // The lines are added back to front: the full-size background first, the red box over it.
    static void WritePage(const std::string& path, bool withPreview = false)
    {
        std::unique_ptr<TTextPage> page = PageClass();
        page->Width = 320;
        page->Height = 240;
        TTextLine* back = page->AddLine();
        back->Flags = lfBox | lfFilled;
        back->FillColor = 0xFF0000; // blue
        back->Rect = TRect{0, 0, 320, 240};
        TTextLine* box = page->AddLine();
        box->Flags = lfBox | lfFilled;
        box->FillColor = 0x0000FF; // red
        // Covers the middle of the page: the point (160, 120) lies within 100 to 220 and 80 to
        // 160. Tests recognise a shown page by a red pixel there, so moving or recolouring the box
        // breaks them.
        box->Rect = TRect{100, 80, 220, 160};
        TTextLine* picture = page->AddLine();
        picture->Flags = lfBox | lfPicture;
        picture->Text = ".\\Graphics\\Logo.bmp";
        // Sits in the top left corner, where the tests send their mouse events at (5, 5).
        picture->Rect = TRect{0, 0, 10, 10};
        TFileStream stream(path, fmCreate);
        const uint32_t signature = kPageSignature;
        stream.WriteBuffer(&signature, 4);
        if (withPreview) {
            TPageBitmap picture;
            // Differs from the page in both size and colour. The thumbnail test expects a graphic
            // 96 wide from it, which cannot be mistaken for the 320 of the page.
            picture.SetSize(192, 144);
            picture.Image().Fill(0xFF00FF00u);
            std::unique_ptr<TMemoryStream> preview = MakePreviewChunk(picture);
            stream.WriteBuffer(preview->Memory(), preview->Size());
        }
        page->SaveToStream(stream);
    }

    std::string Root;
};

// --- The control

class ViewerControlTest : public ViewerEnvironment {};

TEST_F(ViewerControlTest, PageAddressesJoinBaseAndName)
{
    // An empty base leaves the name alone. Otherwise one separator stands between the two: a slash
    // is added where the base has none, and a slash or backslash already at its end is kept.
    struct TCase {
        const char* Base;
        const char* Expected;
    } cases[] = {
        {"", "a.mvq"},
        {"http://127.0.0.1/pages", "http://127.0.0.1/pages/a.mvq"},
        {"http://127.0.0.1/pages/", "http://127.0.0.1/pages/a.mvq"},
        {"C:\\pages\\", "C:\\pages\\a.mvq"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ViewerPageAddress(c.Base, "a.mvq"), c.Expected) << c.Base;
}

TEST_F(ViewerControlTest, APageSourceIsCappedBeforeItIsCopied)
{
    // One size at the limit and one a byte above it: 1000 bytes are still copied, 1001 throw.
    for (int64_t size : {int64_t(1000), int64_t(1001)}) {
        TMemoryStream source;
        source.SetSize(size);
        source.SetPosition(0);
        TMemoryStream copy;
        if (size <= 1000) {
            CopyPageSource(source, copy, 1000);
            EXPECT_EQ(copy.Size(), size);
        } else {
            EXPECT_THROW(CopyPageSource(source, copy, 1000), Exception);
        }
    }
    EXPECT_EQ(kMaxViewerPageSize, 64ll * 1024 * 1024);
}

TEST_F(ViewerControlTest, ThePageShowsAndItsFilesAreReRootedAndListed)
{
    TActiveMVQViewer viewer;
    viewer.DisplayArea = TRect{0, 0, 320, 240};
    viewer.SetBase(Root);
    viewer.SetFileName("page.mvq");
    ASSERT_NE(viewer.Page(), nullptr);
    EXPECT_TRUE(viewer.Displaying());
    EXPECT_EQ(viewer.Image1->Picture().Bitmap().Width(), 320);
    const std::vector<AnsiString> files = PageDependants(*viewer.Page());
    ASSERT_EQ(files.size(), 1u);
    // The leading ".\" is dropped and the rest goes behind the base with its backslash kept.
    EXPECT_EQ(files[0], Root + "Graphics\\Logo.bmp") << "relative names move under the base";

    // A right-button release over the picture lists them.
    QString title;
    QStringList items;
    // Reads the dialog's title and rows, then has it closed, so the test does not wait for a user.
    viewer.BeforeModal = [&](QDialog& dialog) {
        title = dialog.windowTitle();
        if (auto* list = dynamic_cast<TfrmSimpleList*>(&dialog))
            for (int i = 0; i < list->lb->count(); ++i)
                items << list->lb->item(i)->text();
        // Queued, so that the rejection is delivered by an event loop after this callback has
        // returned, and not from inside it.
        QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection);
    };
    // On a release the button is no longer held, hence NoButton as the state next to RightButton
    // as the cause.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewer.Image1, &release);
    EXPECT_EQ(title, "Dependant files for page.mvq");
    EXPECT_EQ(items, QStringList{QString::fromStdString(Root + "Graphics\\Logo.bmp")});

    viewer.UnloadPage();
    // Emptied first, because the title left from the earlier list would otherwise look like a
    // second dialog.
    title.clear();
    QApplication::sendEvent(viewer.Image1, &release);
    EXPECT_TRUE(title.isEmpty()) << "no list without a page";
}

// In thumbnail mode the page is loaded but not displayed. The picture comes from the preview
// stored in the file, so a page without one leaves the control blank, and a left click still opens
// the full preview.
TEST_F(ViewerControlTest, ThumbnailModeShowsOnlyTheStoredPreviewAndClicksOpenThePreview)
{
    TActiveMVQViewer viewer;
    viewer.SetThumbnail(true);
    viewer.SetFileName(Root + "page.mvq");
    ASSERT_NE(viewer.Page(), nullptr);
    EXPECT_FALSE(viewer.Displaying());
    EXPECT_EQ(viewer.Image1->Picture().Graphic(), nullptr) << "the page stores no preview: nothing shows";
    bool previewed = false;
    viewer.BeforeModal = [&](QDialog& dialog) {
        previewed = dialog.objectName() == "frmPreview";
        QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection);
    };
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewer.Image1, &press);
    EXPECT_TRUE(previewed);

    // A page file that stores its preview shows it, and only it.
    WritePage(Root + "thumb.mvq", true);
    // Loads the second file into the same control, which must replace the blank state left by the
    // first.
    viewer.SetFileName(Root + "thumb.mvq");
    ASSERT_NE(viewer.Image1->Picture().Graphic(), nullptr);
    EXPECT_EQ(viewer.Image1->Picture().Graphic()->Width(), 96) << "the stored preview, not the page";
    EXPECT_FALSE(viewer.Displaying());
}

TEST_F(ViewerControlTest, ThePreviewPlaysThePagesSoundUntilItEnds)
{
    const std::string tone = Root + "tone.wav";
    // Five seconds are far longer than the preview, which is rejected as soon as it runs. The stop
    // seen later therefore comes from closing the dialog and not from the sound running out.
    const std::string make = "ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=5 '" + tone + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg (package ffmpeg) is needed";
    TActiveMVQViewer viewer;
    viewer.DisplayArea = TRect{0, 0, 320, 240};
    viewer.SetFileName(Root + "page.mvq");
    ASSERT_NE(viewer.Page(), nullptr);

    // What one preview showed. Source stays empty and States has no element when the dialog holds
    // no player.
    struct Seen {
        int Previews = 0;
        QUrl Source;
        bool Playing = false;
        std::vector<QMediaPlayer::PlaybackState> States;
    };
    // Gives the page a sound, opens the preview and reports what the hook saw. The hook and the
    // state handler write to the local seen, so they rely on PreviewPage returning only after the
    // dialog has ended. Each call installs a fresh hook in place of the last.
    auto preview = [&](const AnsiString& sound) {
        Seen seen;
        viewer.Page()->Sound = sound;
        viewer.BeforeModal = [&](QDialog& dialog) {
            ++seen.Previews;
            if (auto* player = dialog.findChild<QMediaPlayer*>("PreviewSound")) {
                seen.Source = player->source();
                seen.Playing = player->playbackState() == QMediaPlayer::PlayingState;
                // The dialog is the context object, so the connection goes when the dialog does.
                // Changes are noted from here on, after the starting state has been read above.
                QObject::connect(player, &QMediaPlayer::playbackStateChanged, &dialog,
                                 [&seen](QMediaPlayer::PlaybackState state) { seen.States.push_back(state); });
            }
            QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection);
        };
        viewer.PreviewPage();
        return seen;
    };

    // A name beside the page, in the page's own (backslash) form too.
    for (const AnsiString& name : {AnsiString("tone.wav"), AnsiString(".\\tone.wav"), AnsiString(tone)}) {
        const Seen seen = preview(name);
        EXPECT_EQ(seen.Previews, 1) << name;
        // All three spellings must lead to the same local file.
        EXPECT_EQ(seen.Source, QUrl::fromLocalFile(QString::fromStdString(tone))) << name;
        EXPECT_TRUE(seen.Playing) << name;
        ASSERT_FALSE(seen.States.empty()) << name << ": the sound is stopped when the preview ends";
        EXPECT_EQ(seen.States.back(), QMediaPlayer::StoppedState) << name;
    }

    // A missing sound previews silently: no player, nothing else shown.
    const Seen silent = preview("missing.wav");
    EXPECT_EQ(silent.Previews, 1);
    EXPECT_TRUE(silent.Source.isEmpty());
}

TEST_F(ViewerControlTest, ADamagedOrMissingPageLeavesTheControlEmpty)
{
    // The length counts 4 leading bytes and the 7 letters of "garbage". The last escape ends
    // before the 'g', which is no hex digit.
    std::ofstream(Root + "bad.mvq", std::ios::binary) << std::string("\x30\x20\x1A\x41garbage", 11);
    for (const std::string name : {"bad.mvq", "missing.mvq"}) {
        TActiveMVQViewer viewer;
        viewer.SetBase(Root);
        // A page that cannot be loaded must not raise an exception out of the setter; the control
        // just stays without page and picture.
        ASSERT_NO_THROW(viewer.SetFileName(name));
        EXPECT_EQ(viewer.Page(), nullptr) << name;
        EXPECT_EQ(viewer.Image1->Picture().Graphic(), nullptr) << name;
    }
}

// --- The control's shared object

struct TLibrary {
    // RTLD_NOW makes a missing symbol fail here and not at some later call, and RTLD_LOCAL keeps
    // the library's symbols out of the program's own lookups. A failed load leaves Handle null.
    void* Handle = dlopen(KYM_MVQVIEW, RTLD_NOW | RTLD_LOCAL);
    ~TLibrary()
    {
        if (Handle)
            dlclose(Handle);
    }
    // Check Handle first: on Linux a null handle makes dlsym search the program itself. The result
    // is null for a name the library does not export, and F must match the function's real type,
    // since nothing checks the cast.
    template <class F> F Get(const char* name) { return reinterpret_cast<F>(dlsym(Handle, name)); }
};

// Callback for MVQViewSave. The context is the test's vector, and name and value are copied into
// it, so they need not outlive the call.
void Collect(void* context, const char* name, const char* value)
{
    (*static_cast<std::vector<std::pair<std::string, std::string>>*>(context)).emplace_back(name, value);
}

// Drives the control purely through its exported functions, as a foreign host would: refused calls
// first, then create, load, save and free.
TEST_F(ViewerControlTest, TheSharedObjectsBagAppliesTheFileNameLastAndSavesWhatItLoaded)
{
    TLibrary library;
    ASSERT_NE(library.Handle, nullptr) << dlerror();
    auto create = library.Get<decltype(&DllGetClassObject)>("DllGetClassObject");
    auto load = library.Get<decltype(&MVQViewLoad)>("MVQViewLoad");
    auto save = library.Get<decltype(&MVQViewSave)>("MVQViewSave");
    auto classId = library.Get<decltype(&MVQViewGetClassID)>("MVQViewGetClassID");
    auto initNew = library.Get<decltype(&MVQViewInitNew)>("MVQViewInitNew");
    auto release = library.Get<decltype(&MVQViewFree)>("MVQViewFree");
    auto canUnload = library.Get<decltype(&DllCanUnloadNow)>("DllCanUnloadNow");
    ASSERT_TRUE(create && load && save && classId && initNew && release && canUnload);

    // Starts as a non-null dummy, so the check below proves that a failed create resets it to
    // null.
    KymViewControl control = reinterpret_cast<KymViewControl>(1);
    EXPECT_EQ(create("{00000000-0000-0000-0000-000000000000}", 0, &control), KYM_VIEW_E_NOCLASS);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(create(kViewerClassId, 0, nullptr), KYM_VIEW_E_POINTER);
    EXPECT_EQ(load(nullptr, nullptr, 0), KYM_VIEW_E_POINTER);

    QWidget host;
    host.resize(320, 240);
    host.show();
    ASSERT_EQ(create(kViewerClassId, KymHWND(host.winId()), &control), KYM_VIEW_OK);
    // The library may not be unloaded while a control exists; after the release at the end the
    // same call returns KYM_VIEW_OK.
    EXPECT_EQ(canUnload(), KYM_VIEW_FALSE);
    EXPECT_EQ(initNew(control), KYM_VIEW_OK);
    // The file name comes first here; it is still joined to the base given after it.
    const std::string root = Root;
    const KymViewProperty bag[] = {{"filename", "page.mvq"}, {"base", root.c_str()}, {"stretch", "1"}, {"thn", "0"}};
    ASSERT_EQ(load(control, bag, 4), KYM_VIEW_OK);
    auto* image = host.findChild<QWidget*>("Image1");
    ASSERT_NE(image, nullptr) << "the control is a child of the host's window";
    QApplication::processEvents();
    const QImage shot = host.grab().toImage();
    // The host is as large as the page, so its middle (160, 120) falls inside the red box.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(255, 0, 0)) << "the page's red box";

    std::vector<std::pair<std::string, std::string>> saved;
    ASSERT_EQ(save(control, &Collect, &saved), KYM_VIEW_OK);
    // The order is part of the check: the file name is saved last although it was loaded first,
    // and debug appears although the bag never set it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"debug", "0"}, {"base", Root}, {"stretch", "1"}, {"thn", "0"}, {"filename", "page.mvq"}};
    EXPECT_EQ(saved, expected);
    char id[64];
    // Eight bytes cannot hold the class id with its braces; the call must fail and not cut the
    // text short.
    EXPECT_EQ(classId(control, id, 8), KYM_VIEW_E_FAIL) << "too small";
    ASSERT_EQ(classId(control, id, sizeof id), KYM_VIEW_OK);
    EXPECT_STREQ(id, kViewerClassId);
    EXPECT_EQ(release(control), KYM_VIEW_OK);
    EXPECT_EQ(canUnload(), KYM_VIEW_OK);
}

TEST_F(ViewerControlTest, RegistrationWritesTheClassUnderClassesRoot)
{
    TLibrary library;
    ASSERT_NE(library.Handle, nullptr) << dlerror();
    ASSERT_EQ(library.Get<decltype(&DllRegisterServer)>("DllRegisterServer")(), KYM_VIEW_OK);
    TRegistry registry(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKeyReadOnly(AnsiString("\\CLSID\\") + kViewerClassId + "\\InprocServer32"));
    // Both sides are made canonical, so a symbolic link or a relative part in either path makes no
    // difference.
    EXPECT_EQ(std::filesystem::canonical(registry.ReadString("")), std::filesystem::canonical(KYM_MVQVIEW));
    registry.CloseKey();
    ASSERT_EQ(library.Get<decltype(&DllUnregisterServer)>("DllUnregisterServer")(), KYM_VIEW_OK);
    EXPECT_FALSE(registry.KeyExists(AnsiString("\\CLSID\\") + kViewerClassId));
}

// --- The stand-alone viewer as a process

class PageViewerTest : public ViewerEnvironment {
protected:
    // Starts the viewer with the arguments and environment additions; its process id.
    pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
    {
        // The program's own path goes first, as argv[0], and StartProgram also takes the file to
        // run from there.
        std::vector<std::string> all{KYM_MVQVIEWER};
        all.insert(all.end(), args.begin(), args.end());
        return StartProgram(all, env);
    }
    // Spawns all[0] with the rest as arguments. There is no search along PATH, so it must be a
    // full path. The list is taken by value because argv points into its strings, which must stay
    // in place until the spawn.
    pid_t StartProgram(std::vector<std::string> all, const std::map<std::string, std::string>& env = {})
    {
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child gets this process's environment without QT_QPA_PLATFORM, so the test's own
        // choice of Qt platform is not forced on it. After that come the additions in env and the
        // data root.
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // The child reads the first of two equal names: the test's own values replace these.
            if (name != "QT_QPA_PLATFORM" && env.find(name) == env.end())
                environment.push_back(entry);
        }
        for (const auto& [name, value] : env)
            environment.push_back(name + "=" + value);
        environment.push_back("KYM_DATA_ROOT=" + Root);
        // Pointers are collected only once the list is complete, since another push_back could
        // move the strings.
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
        return pid;
    }
    // Gives the exit code, -1 when a signal ended the process, or -2 when it was still running at
    // the end of the wait and had to be killed.
    static int Wait(pid_t pid)
    {
        int status = 0;
        if (kymtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        kill(pid, SIGKILL);
        // Blocks until the killed child is collected, so that no zombie process is left behind.
        waitpid(pid, &status, 0);
        return -2;
    }
    static bool WaitForPort(int port)
    {
        return kymtest::WaitFor([port] {
            // Each attempt uses a new socket, because one whose connect failed cannot be relied on
            // for another try.
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(uint16_t(port));
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            return up;
        });
    }
    // Waits until the process has a window on the screen (false when it ends first or never shows one).
    static bool WaitForWindow(pid_t pid)
    {
        const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " >/dev/null 2>&1";
        // The wait also stops when the process ends, hence the second look at Alive: a viewer that
        // died early must not count as one with a window.
        return kymtest::WaitFor([&] { return !Alive(pid) || std::system(command.c_str()) == 0; }) && Alive(pid);
    }
    // waitpid gives 0 while the child runs. Once it has ended, this call collects it and later
    // calls give -1, so the answer stays false. The exit code is then gone, so call Wait instead
    // where the code matters.
    static bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
    static void Stop(pid_t pid)
    {
        // Asks politely first; Wait falls back to SIGKILL if the process does not end in time.
        kill(pid, SIGTERM);
        Wait(pid);
    }
    // The X screen, as the user sees it.
    QImage Screenshot()
    {
        const std::string file = Root + "shot.png";
        const std::string command = "import -window root " + file;
        EXPECT_EQ(std::system(command.c_str()), 0);
        return QImage(QString::fromStdString(file));
    }
    static bool HasX()
    {
        // An empty DISPLAY counts as none, just like an unset one.
        const char* display = std::getenv("DISPLAY");
        return display && *display;
    }
};

TEST_F(PageViewerTest, RegisterAndUnregisterEndAtOnceAndRespectOtherPrograms)
{
    // Sends the desktop entry and the list of associations below Root, away from the files of the
    // user running the tests.
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", Root + "data"},
                                                     {"XDG_CONFIG_HOME", Root + "config"}};
    EXPECT_EQ(Wait(Start({"/register"}, env)), 0);
    TRegistry registry(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\.mvq"));
    EXPECT_EQ(registry.ReadString(""), "Kym.MVQFile");
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Kym.MVQFile\\shell\\open\\command"));
    // Path and placeholder are quoted separately, so a page name with spaces arrives as one
    // argument.
    EXPECT_EQ(registry.ReadString(""), AnsiString("\"") + KYM_MVQVIEWER + "\" \"%1\"");
    registry.CloseKey();
    EXPECT_TRUE(std::filesystem::exists(Root + "data/applications/kym-mvqviewer.desktop"));
    std::ifstream apps(Root + "config/mimeapps.list");
    const std::string list((std::istreambuf_iterator<char>(apps)), std::istreambuf_iterator<char>());
    EXPECT_NE(list.find("application/x-kym-mvq=kym-mvqviewer.desktop"), std::string::npos);

    // Another program took the association over: it stays.
    ASSERT_TRUE(registry.OpenKey("\\Kym.MVQFile\\shell\\open\\command", false));
    // Unregistering compares more than the key's presence: with a foreign command here the
    // extension key has to survive, and the run still exits with 0.
    registry.WriteString("", "\"/opt/other\" \"%1\"");
    registry.CloseKey();
    EXPECT_EQ(Wait(Start({"/UNREGISTER"}, env)), 0);
    EXPECT_TRUE(registry.KeyExists("\\.mvq"));
    ASSERT_TRUE(registry.OpenKey("\\Kym.MVQFile\\shell\\open\\command", false));
    // With the viewer's own command back in place, the same switch now removes both keys and the
    // desktop entry.
    registry.WriteString("", AnsiString("\"") + KYM_MVQVIEWER + "\" \"%1\"");
    registry.CloseKey();
    EXPECT_EQ(Wait(Start({"/UNREGISTER"}, env)), 0);
    EXPECT_FALSE(registry.KeyExists("\\.mvq"));
    EXPECT_FALSE(registry.KeyExists("\\Kym.MVQFile"));
    EXPECT_FALSE(std::filesystem::exists(Root + "data/applications/kym-mvqviewer.desktop"));
}

// Shows the same page twice, from a path and from a local web server, and compares the real screen
// with a picture the page model renders in this process.
TEST_F(PageViewerTest, APageFromAPathOrAnAddressLooksAsThePageModelDrawsIt)
{
    if (!HasX())
        GTEST_SKIP() << "runs on an X server (its ctest entry starts one)";
    // The page model's own picture of the page at the screen's size.
    std::unique_ptr<TTextPage> page = LoadPageFile(Root + "page.mvq");
    ASSERT_TRUE(page);
    // Taken before any viewer runs. It gives the screen size for the reference and serves as the
    // empty screen that must not match.
    const QImage first = Screenshot();
    const TRect screen{0, 0, first.width(), first.height()};
    std::unique_ptr<TPageBitmap> reference = BuildPageBitmap(page.get(), true, &screen, 0);
    ASSERT_TRUE(reference);

    // python3's web server on the loopback interface serves the data root.
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const pid_t server = StartProgram({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                                       "127.0.0.1", "--directory", Root});
    // The server needs a moment to start listening; the viewer must not ask for the page before
    // that.
    ASSERT_TRUE(WaitForPort(port));

    // Sampled pixels of the screen that differ from the model's picture (-1: another size).
    auto differing = [&](const QImage& shot) {
        if (shot.width() != reference->Width())
            return -1;
        int count = 0;
        // Every eighth pixel in both directions is enough, about one in 64, and keeps the repeated
        // comparison quick.
        for (int y = 0; y < shot.height(); y += 8)
            for (int x = 0; x < shot.width(); x += 8) {
                const QColor s = shot.pixelColor(x, y);
                const uint32_t r = reference->Image().GetArgb(x, y);
                // Adds 1 when the three channel differences together exceed 24. A pixel off by 8
                // in each channel still passes; one more step in any of them counts.
                count += std::abs(s.red() - int((r >> 16) & 0xFF)) + std::abs(s.green() - int((r >> 8) & 0xFF)) +
                                 std::abs(s.blue() - int(r & 0xFF)) >
                         24;
            }
        return count;
    };
    // Without this a viewer that draws nothing could pass. It also fails on -1, when the reference
    // has another size than the screen.
    ASSERT_GT(differing(first), 0) << "the page does not look as the empty screen does";
    for (const std::string& name : {Root + "page.mvq", "http://127.0.0.1:" + std::to_string(port) + "/page.mvq"}) {
        const pid_t pid = Start({name});
        ASSERT_TRUE(WaitForWindow(pid)) << name;
        // The screen shows the page once the viewer has loaded and drawn it, however long that takes.
        QImage shot;
        int last = -1;
        // Repeats until no sampled pixel differs. A viewer that ends early breaks the loop, and
        // the check of Alive below then reports it.
        kymtest::WaitFor([&] {
            shot = Screenshot();
            last = differing(shot);
            return last == 0 || !Alive(pid);
        });
        // Has to come before Stop, which ends the process in any case.
        EXPECT_TRUE(Alive(pid)) << name;
        Stop(pid);
        EXPECT_EQ(last, 0) << name;
        shot.save(QString::fromStdString("/tmp/kym-viewer-" + std::to_string(name.size()) + ".png"));
    }
    Stop(server);
}

TEST_F(PageViewerTest, ABlinkingPageKeepsChangingOnTheScreen)
{
    if (!HasX())
        GTEST_SKIP() << "runs on an X server (its ctest entry starts one)";
    {
        // Built in a block of its own, so the stream is closed and the file complete before the
        // viewer opens it.
        std::unique_ptr<TTextPage> page = PageClass();
        page->Width = 320;
        page->Height = 240;
        TTextLine* line = page->AddLine();
        line->Rect = TRect{20, 60, 300, 180};
        TTextPhrase* phrase = page->AddPhrase(*line);
        phrase->Text = "BLINK";
        phrase->Font.Set("Liberation Sans", -60, 1, 0);
        phrase->Color = 0xFFFFFF;
        // Pure green against the white of the normal colour: white has red and blue at full, so
        // greenText does not count it.
        phrase->BlinkColor = 0x00FF00;
        phrase->Flags = pfBlink;
        phrase->BlinkRate = 4; // four changes a second
        TFileStream stream(Root + "blink.mvq", fmCreate);
        const uint32_t signature = kPageSignature;
        stream.WriteBuffer(&signature, 4);
        page->SaveToStream(stream);
    }
    const pid_t pid = Start({Root + "blink.mvq"});
    ASSERT_TRUE(WaitForWindow(pid));
    // The text in its blink colour comes on the screen, and goes again while the page runs.
    auto greenText = [this] {
        // One screenshot, sampled at every second pixel each way. More than 20 clearly green
        // samples are needed, so a few stray ones do not pass for text.
        const QImage shot = Screenshot();
        int green = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
            }
        return green > 20;
    };
    // Alive is part of both the condition and the result: a dead viewer ends the wait at once but
    // fails the check.
    EXPECT_TRUE(kymtest::WaitFor([&] { return greenText() || !Alive(pid); }) && Alive(pid)) << "the blink colour shows";
    // Starts from a screen that has just shown green, so its disappearance proves a change and not
    // merely a page that was never drawn.
    EXPECT_TRUE(kymtest::WaitFor([&] { return !greenText() || !Alive(pid); }) && Alive(pid))
        << "the screen changes while the page runs";
    Stop(pid);
}

TEST_F(PageViewerTest, WithoutAPageOrWithADamagedOneTheWindowStaysOpenAndEmpty)
{
    if (!HasX())
        GTEST_SKIP() << "runs on an X server (its ctest entry starts one)";
    std::ofstream(Root + "bad.mvq", std::ios::binary) << std::string("\x30\x20\x1A\x41garbage", 11);
    // Two runs: no argument at all, and a file that is no readable page. The argument count, 0 or
    // 1, tells them apart in a failure message.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{Root + "bad.mvq"}}) {
        const pid_t pid = Start(args);
        EXPECT_TRUE(WaitForWindow(pid)) << args.size();
        const QImage shot = Screenshot();
        EXPECT_TRUE(Alive(pid)) << args.size();
        Stop(pid);
        // Red in the middle is what the good page shows there, so any other colour means that no
        // such page was drawn.
        EXPECT_NE(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(255, 0, 0)) << args.size();
    }
}

} // namespace
