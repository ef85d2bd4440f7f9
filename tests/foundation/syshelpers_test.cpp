/*
 * Checks the helpers that turn documents, URLs and program names into command lines, start
 * programs, and read settings, folders, sockets and loadable files. The fixture points the
 * registry, home and XDG variables at a fresh temporary folder, so a test first writes keys and
 * files there and then compares what the helpers return. The process environment is shared state:
 * fixture tests change it through SetEnv, which lets TearDown undo the change. The tests without
 * the fixture tidy up after themselves.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "foundation/uSysHelpers.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/sys/shell.h"

namespace kym {
namespace {

// Each test gets its own registry files, home and XDG folders; the environment it changes is
// put back afterwards.
class SysHelpersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs this writable string and not
        // a literal.
        AnsiString pattern = TempFolder() + "kym-sys-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        SetEnv("KYM_REGISTRY_DIR", Dir + "registry");
        SetEnv("HOME", Dir + "home");
        SetEnv("XDG_CONFIG_HOME", Dir + "config");
        SetEnv("XDG_DATA_HOME", Dir + "data");
        SetEnv("XDG_CONFIG_DIRS", Dir + "etc-xdg");
        SetEnv("XDG_DATA_DIRS", Dir + "share");
        // Of the folders named above, just home is created here. The others stay absent until a
        // test writes into them, which the special folder test relies on when it expects a lookup
        // of the fonts folder to fail.
        ForceDirectories(Dir + "home");
        SetDataRoot(Dir);
    }
    void TearDown() override
    {
        // A variable that did not exist before is removed again instead of being set to an empty
        // string, since programs can tell the two apart.
        for (const auto& [name, value] : Saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Dir);
    }

    void SetEnv(const std::string& name, const std::string& value)
    {
        // Only the first call for a name records the old value. A second call would otherwise save
        // the test's own value, and TearDown would restore that one.
        if (!Saved.count(name)) {
            const char* old = getenv(name.c_str());
            // The text is copied into a std::string before setenv runs, because the pointer from
            // getenv may no longer be valid after the variable changes.
            Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

    static void Write(const AnsiString& path, const AnsiString& text)
    {
        // The folder has to exist before the file is written. A failed assertion here leaves just
        // this helper; the calling test carries on with the failure recorded.
        ForceDirectories(ExtractFolder(path));
        ASSERT_TRUE(WriteFileAtomic(path, text));
    }
    // Keeps the trailing slash: "/a/b.txt" gives "/a/". Without a slash rfind returns npos, npos +
    // 1 wraps to 0, and the result is empty.
    static AnsiString ExtractFolder(const AnsiString& path) { return path.substr(0, path.rfind('/') + 1); }

    // A file type: the extension names the class, the class holds its verbs.
    static void RegisterClass(const AnsiString& ext, const AnsiString& cls, const std::map<AnsiString, AnsiString>& verbs,
                              const AnsiString& defaultVerb = AnsiString())
    {
        // Builds the chain the lookup walks: the extension's unnamed value names the class, and
        // the class holds shell\<verb>\command, whose unnamed value is the command line.
        TRegistry reg(HKEY_CLASSES_ROOT);
        ASSERT_TRUE(reg.OpenKey("\\" + ext, true));
        reg.WriteString("", cls);
        ASSERT_TRUE(reg.OpenKey("\\" + cls + "\\shell", true));
        // The unnamed value of the shell key names the default verb. It is left out when empty, so
        // the lookup has to choose a verb by itself.
        if (!defaultVerb.empty())
            reg.WriteString("", defaultVerb);
        for (const auto& [verb, command] : verbs) {
            ASSERT_TRUE(reg.OpenKey("\\" + cls + "\\shell\\" + verb + "\\command", true));
            reg.WriteString("", command);
        }
    }

    // Ends in a slash once SetUp has run, so tests append relative names directly.
    AnsiString Dir;
    // Values from before the test by variable name; nullopt marks a variable that was not set.
    std::map<std::string, std::optional<std::string>> Saved;
};

TEST_F(SysHelpersTest, ShellOpenCommandFollowsTheRegisteredFileType)
{
    RegisterClass(".txt", "txtfile", {{"open", "C:\\Program Files\\Text Viewer\\view.exe %1"}, {"print", "print.exe /p"}});
    RegisterClass(".htm", "htmlfile", {{"open", "\"C:\\Web\\browse.exe\" -url \"%1\""}, {"edit", "edit.exe %1"}}, "edit");

    // An unquoted program path with blanks gets quotes; so does a document name with blanks.
    EXPECT_EQ(ShellOpenCommand("C:\\My Docs\\a.txt", ""), "\"C:\\Program Files\\Text Viewer\\view.exe\" \"C:\\My Docs\\a.txt\"");
    EXPECT_EQ(ShellOpenCommand("b.txt", "print"), "print.exe /p b.txt"); // no "%1": appended
    // A verb the class does not have falls back to the "open" command.
    EXPECT_EQ(ShellOpenCommand("b.txt", "missing"), "\"C:\\Program Files\\Text Viewer\\view.exe\" b.txt");
    // URLs of http and ftp take the class of ".htm"; the shell key's own default verb wins
    // over "open" when no verb is asked for.
    EXPECT_EQ(ShellOpenCommand("http://example.com/x", ""), "edit.exe http://example.com/x");
    // The scheme is matched without regard to case, but the URL keeps its spelling. Asking for
    // "open" by name passes over the default verb "edit", and the quotes already around %1 are not
    // doubled.
    EXPECT_EQ(ShellOpenCommand("FTP://example.com/x", "open"), "\"C:\\Web\\browse.exe\" -url \"FTP://example.com/x\"");
    EXPECT_EQ(ShellOpenCommand("c.unknownext", ""), "c.unknownext");
}

TEST_F(SysHelpersTest, ClassesThatNameEachOtherInACircleEndTheLookup)
{
    TRegistry reg(HKEY_CLASSES_ROOT);
    // The last link is spelled "FIRST", so the circle closes only where key names are matched
    // regardless of case.
    const std::pair<const char*, const char*> chain[] = {{"\\.cyc", "first"}, {"\\first", "second"}, {"\\second", "FIRST"}};
    for (const auto& [key, next] : chain) {
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString("", next);
    }
    EXPECT_EQ(ShellOpenCommand("loop.cyc", ""), "loop.cyc");
    // The two forms end differently when no class is found: the string form returns the bare name,
    // the argument form hands the document to xdg-open.
    EXPECT_EQ(ShellOpenArgv("loop.cyc", ""), (std::vector<AnsiString>{"xdg-open", "loop.cyc"}));
}

TEST_F(SysHelpersTest, HostileDocumentNameStaysOneArgument)
{
    // A real program is used so that its effect can be seen on disk: the file it creates shows
    // which argument it received.
    const AnsiString touch = SearchPath("touch");
    ASSERT_FALSE(touch.empty());
    RegisterClass(".kymt", "kymtfile", {{"open", touch + " \"%1\""}});
    // The names carry a command separator, both forms of command substitution, and a quote that
    // would close the one before %1 if the name were inserted before the command line was split.
    const AnsiString names[] = {Dir + "x; touch pwned.kymt", Dir + "$(touch y) `touch z`.kymt", Dir + "q\" && touch w \".kymt"};
    for (const AnsiString& name : names) {
        const std::vector<AnsiString> argv = ShellOpenArgv(name, "");
        ASSERT_EQ(argv, (std::vector<AnsiString>{touch, name}));
        const int pid = SpawnProgram(argv);
        ASSERT_GT(pid, 0);
        // Starts at -1 so that a value left unset cannot pass for a successful exit.
        int exitCode = -1;
        ASSERT_TRUE(WaitProgram(pid, 30000, exitCode));
        EXPECT_EQ(exitCode, 0);
        // touch creates a file under exactly the name it was given, so finding the full name
        // proves that it arrived in one piece.
        EXPECT_TRUE(FileExists(name)) << name;
    }
    // Nothing that a command interpreter would have run happened.
    for (const char* stray : {"x", "y", "z", "pwned.kymt", "w"})
        EXPECT_FALSE(FileExists(Dir + stray)) << stray;
    // A shell reading the first name without quotes would run "touch pwned.kymt" in the working
    // directory, not in Dir, so the relative path is looked up too.
    EXPECT_FALSE(FileExists("pwned.kymt"));
}

TEST_F(SysHelpersTest, StartedProgramsInheritNoOpenFiles)
{
    // Opened without O_CLOEXEC, so a plain fork and exec would pass the descriptor on. With that
    // flag the test would prove nothing.
    const int fd = ::open((Dir + "held").c_str(), O_CREAT | O_RDWR, 0600);
    // Descriptors 0 to 2 are the standard streams, and the second half of the test expects stream
    // 2 to stay open in the child.
    ASSERT_GE(fd, 3);
    // The path is resolved by the started program, so "self" means the child and the link exists
    // only if the child holds that descriptor.
    const AnsiString link = "/proc/self/fd/" + std::to_string(fd);
    int exitCode = -1;
    int pid = SpawnProgram({"test", "-e", link});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitProgram(pid, 30000, exitCode));
    // The test program exits with 1 for a false condition and with a higher number for an error,
    // so exactly 1 is required.
    EXPECT_EQ(exitCode, 1);
    // The counter-check: standard error is found the same way, so the 1 above came from a closed
    // descriptor and not from an unusable /proc.
    pid = SpawnProgram({"test", "-e", "/proc/self/fd/2"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitProgram(pid, 30000, exitCode));
    EXPECT_EQ(exitCode, 0);
    ::close(fd);
}

TEST_F(SysHelpersTest, DesktopDefaultApplicationOpensDocumentsWithoutAShell)
{
    Write(Dir + "home/.mime.types", "# test types\napplication/x-kym-test\t\tkymd kymx\n");
    // The default list must win over the added association, and missing.desktop has no file, so
    // the lookup has to move on to the second entry.
    Write(Dir + "config/mimeapps.list", "[Added Associations]\napplication/x-kym-test=other.desktop;\n"
                                        "[Default Applications]\napplication/x-kym-test=missing.desktop;kymview.desktop;\n"
                                        "x-scheme-handler/http=kymview.desktop\n");
    // Four backslashes in the file are one in the argument: the key file's escapes, then the
    // Exec line's quoting.
    Write(Dir + "share/applications/kymview.desktop",
          "[Desktop Entry]\nName=Viewer\nExec=kymview --open %f --title \"Two words\\\\\\\\\" %i %%\n"
          "[Desktop Action new]\nExec=kymview --new\n");

    EXPECT_EQ(MimeTypeOfName("report.KYMX"), "application/x-kym-test");
    EXPECT_EQ(MimeTypeOfName("HTTP://host/page"), "x-scheme-handler/http");
    // Neither the drive letter may count as a URL scheme, nor is there an extension to look up.
    EXPECT_EQ(MimeTypeOfName("C:\\no\\type"), "");
    EXPECT_EQ(DefaultDesktopEntry("application/x-kym-test"), Dir + "share/applications/kymview.desktop");

    const AnsiString hostile = "a; rm -rf b.kymd";
    // %f becomes one argument, blanks and semicolon included. %i yields nothing because the entry
    // has no Icon key, and %% becomes a single percent sign. The eight backslashes in the literal
    // are four in the file, two after the key file's escapes and one after the quoting. The Exec
    // line of the action group is not used.
    EXPECT_EQ(DesktopOpenArgv(hostile),
              (std::vector<AnsiString>{"kymview", "--open", hostile, "--title", "Two words\\", "%"}));
    EXPECT_EQ(DesktopOpenArgv("-rf.kymd")[2], "./-rf.kymd"); // never read as an option
    EXPECT_EQ(DesktopOpenArgv("page.none"), (std::vector<AnsiString>{"xdg-open", "page.none"}));
    // Without a registered class the registry lookup gives the desktop's answer.
    EXPECT_EQ(ShellOpenCommand("http://h/p", ""), "kymview --open http://h/p --title \"Two words\\\" %");
    // Index 2 follows the program and "--open". The name needs no quotes here because it is
    // already an argument of its own.
    EXPECT_EQ(ShellOpenArgv("my file.kymd", "")[2], "my file.kymd");
}

TEST_F(SysHelpersTest, AppPathsFromTheRegistryElsePathSearch)
{
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\player.exe", true));
        // The variable is set only after this write, so the value must be stored unexpanded and
        // resolved at lookup. The quotes are stripped from the result.
        reg.WriteExpandString("", "\"%KYM_TEST_PLAYERS%/player\"");
        ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\empty.exe", true));
    }
    SetEnv("KYM_TEST_PLAYERS", "/opt/players");
    EXPECT_EQ(LookupAppPath("player.exe", "def"), "/opt/players/player");
    // An existing key without a value gives an empty string, not the default, and the name matches
    // in another letter case.
    EXPECT_EQ(LookupAppPath("EMPTY.EXE", "def"), ""); // the key without a value

    Write(Dir + "bin/kymplay", "#!/bin/sh\n");
    chmod((Dir + "bin/kymplay").c_str(), 0755);
    Write(Dir + "bin/notexec", "data\n");
    // The first folder does not exist, so the search has to continue past it to bin.
    SetEnv("PATH", Dir + "nothing:" + Dir + "bin");
    EXPECT_EQ(LookupAppPath("kymplay.exe", "def"), Dir + "bin/kymplay");
    EXPECT_EQ(LookupAppPath("kymplay", "def"), Dir + "bin/kymplay");
    // The file is found by name but has no execute permission, so the default is returned.
    EXPECT_EQ(LookupAppPath("notexec", "def"), "def");
    // The default loses its surrounding quotes as well.
    EXPECT_EQ(LookupAppPath("absent.exe", "\"C:\\x.exe\""), "C:\\x.exe");
    EXPECT_EQ(SearchPath(Dir + "bin/kymplay"), Dir + "bin/kymplay");
    EXPECT_EQ(SearchPath("kymplay"), Dir + "bin/kymplay");
    // A program that cannot be found is reported by the start call itself, not later through an
    // exit code.
    EXPECT_EQ(SpawnProgram({"absent-program-name"}), -1);
}

TEST(SysHelpers, CommandLinesAndEnvironmentStrings)
{
    // Blanks split only outside quotes, and runs of them count as one. Text touching a closing
    // quote joins the same argument, and an empty pair of quotes still yields an empty argument.
    EXPECT_EQ(SplitCommandLine("  \"C:\\Program Files\\a.exe\" -x  \"two words\"end \"\" "),
              (std::vector<AnsiString>{"C:\\Program Files\\a.exe", "-x", "two wordsend", ""}));
    EXPECT_EQ(JoinCommandLine({"a b", "c", ""}), "\"a b\" c \"\"");
    setenv("KYM_TEST_VALUE", "v", 1);
    unsetenv("KYM_TEST_UNSET");
    EXPECT_EQ(ExpandEnvironmentStrings("%KYM_TEST_VALUE%/x"), "v/x");
    // An unset variable keeps its percent signs, and its closing sign must not be taken as the
    // start of the next name.
    EXPECT_EQ(ExpandEnvironmentStrings("%KYM_TEST_UNSET%%KYM_TEST_VALUE%"), "%KYM_TEST_UNSET%v");
    EXPECT_EQ(ExpandEnvironmentStrings("100% sure"), "100% sure");
    unsetenv("KYM_TEST_VALUE");
}

TEST_F(SysHelpersTest, RegReadIntDefReadsEveryStorageType)
{
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("\\Test", true));
    reg.WriteString("Text", "12");
    reg.WriteString("Word", "twelve");
    reg.WriteExpandString("Expand", "-3");
    reg.WriteInteger("Number", -7);
    // The low byte comes first: 0x34 + 0x12 * 256 = 0x1234.
    const uint8_t two[] = {0x34, 0x12};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    reg.WriteBinaryData("Two", two, 2);
    reg.WriteBinaryData("Eight", eight, 8);
    reg.WriteBinaryData("None", nullptr, 0);
    // The default 99 stands for text that is no number, empty binary data and a missing value.
    // Eight bytes do not fit the 32-bit result and give 0 instead of the default.
    const std::pair<const char*, int32_t> cases[] = {{"Text", 12}, {"Word", 99},  {"Expand", -3}, {"Number", -7},
                                                     {"Two", 0x1234}, {"Eight", 0}, {"None", 99},   {"Missing", 99}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(RegReadIntDef(reg, name, 99), expected) << name;
}

TEST_F(SysHelpersTest, SystemColorsAndMailProfiles)
{
    TRegistry reg(HKEY_CURRENT_USER);
    EXPECT_EQ(ReadSystemColor("Window"), clNone);
    ASSERT_TRUE(reg.OpenKey("\\Control Panel\\Colors", true));
    reg.WriteString("Window", "0 0 255");
    reg.WriteString("Broken", "0 x 255");
    // The text lists red, green and blue, while the number holds blue in its highest byte: 255 *
    // 65536 = 0xFF0000.
    EXPECT_EQ(ReadSystemColor("Window"), 0xFF0000u);
    EXPECT_EQ(ReadSystemColor("Missing"), clNone);
    // A missing value gives clNone, but a value that is present and malformed throws.
    EXPECT_THROW(ReadSystemColor("Broken"), EConvertError);

    EXPECT_EQ(DefaultMailProfile(), "");
    const AnsiString profiles = "\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles";
    ASSERT_TRUE(reg.OpenKey(profiles + "\\Outlook", true));
    ASSERT_TRUE(reg.OpenKey(profiles + "\\Office Mail", true));
    // With no default named, the result is not the alphabetically first profile: "Office Mail"
    // sorts before "Outlook".
    EXPECT_EQ(DefaultMailProfile(), "Outlook");
    ASSERT_TRUE(reg.OpenKey(profiles, false));
    reg.WriteString("DefaultProfile", "OFFICE MAIL");
    // The default is matched without regard to case and returned in the key's own spelling. A
    // default naming no existing profile, as below, counts as none.
    EXPECT_EQ(DefaultMailProfile(), "Office Mail");
    reg.WriteString("DefaultProfile", "Gone");
    EXPECT_EQ(DefaultMailProfile(), "Outlook");
}

TEST_F(SysHelpersTest, MediaFiltersFromThePlayersExtensions)
{
    const std::vector<int32_t> noIds;
    const std::vector<int32_t> videoRuntimes{7, 10};
    EXPECT_EQ(MediaFileFilter(noIds, "video", videoRuntimes), "");
    const AnsiString movies = "All Movies|*.avi;*.mpe;*.mpg;*.mpeg;*.mpv2;*.mov|AVI Files|*.avi|"
                              "MPEG Movies|*.mpe;*.mpg;*.mpeg;*.mpv2|QuickTime Movies|*.mov";
    EXPECT_EQ(ActiveMovieFileFilter(), movies);

    TRegistry reg(HKEY_LOCAL_MACHINE);
    const AnsiString extensions = "\\Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions\\";
    // One subkey per row. An empty text or a missing runtime means that the value is not written
    // at all, which differs from writing it empty.
    struct Ext {
        const char* name;
        const char* description;
        const char* perceived;
        std::optional<int32_t> runtime;
    } exts[] = {
        {".avi", "Video Clip", "", 7},     {".wmv", "video clip", "", 10}, {".mp4", "", "Video", std::nullopt},
        {".wma", "Audio", "audio", 7 + 1}, {"Types", "x", "video", 7},
    };
    for (const Ext& e : exts) {
        ASSERT_TRUE(reg.OpenKey(extensions + e.name, true));
        if (*e.description)
            reg.WriteString("MediaType.Description", e.description);
        if (*e.perceived)
            reg.WriteString("PerceivedType", e.perceived);
        if (e.runtime)
            reg.WriteInteger("Runtime", *e.runtime);
    }
    // .avi and .wmv qualify by runtimes 7 and 10, .mp4 by its perceived type. Descriptions
    // differing only in case share one group under the first spelling, and .mp4, having none, is
    // titled by its extension. .wma has runtime 8 and type audio, so it stays out; "Types" would
    // match but does not start with a dot.
    EXPECT_EQ(MediaFileFilter(noIds, "video", videoRuntimes),
              "All Files (*.avi;*.wmv;*.mp4)|*.avi;*.wmv;*.mp4|Video Clip (*.avi;*.wmv)|*.avi;*.wmv|"
              ".mp4 Files (*.mp4)|*.mp4");
    ASSERT_TRUE(reg.OpenKey(extensions + ".wma", false));
    reg.WriteInteger("MediaType.DescriptionID", 33);
    // With no type and no runtimes given, the description number alone selects .wma.
    EXPECT_EQ(MediaFileFilter({33}, "", {}), "All Files (*.wma)|*.wma|Audio (*.wma)|*.wma");

    ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Multimedia\\ActiveMovie\\File Extensions", true));
    reg.WriteString(".avi", "Video for Windows");
    EXPECT_EQ(ActiveMovieFileFilter(), movies); // one extension is not enough
    reg.WriteString(".mov", "QuickTime");
    // From two registered extensions on, the registry's list replaces the built-in one.
    EXPECT_EQ(ActiveMovieFileFilter(), "All Active Movies|*.avi;*.mov|Video for Windows (*.avi)|*.avi|QuickTime (*.mov)|*.mov");
}

TEST_F(SysHelpersTest, SpecialFoldersAreTheXdgFolders)
{
    AnsiString path = "unchanged";
    // The folder does not exist yet and creation was not requested, so the call fails and must
    // leave the output string alone.
    EXPECT_FALSE(GetSpecialFolder(nullptr, CSIDL_FONTS, path));
    EXPECT_EQ(path, "unchanged");
    ASSERT_TRUE(GetSpecialFolder(nullptr, CSIDL_FONTS | CSIDL_FLAG_CREATE, path));
    EXPECT_EQ(path, Dir + "data/fonts");
    EXPECT_TRUE(DirectoryExists(path));
    EXPECT_EQ(UserFontsFolder(), Dir + "data/fonts");

    Write(Dir + "config/user-dirs.dirs", "# from xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // The folder is made by hand because the lookup below passes no create flag. $HOME in the file
    // resolves to the home set in SetUp.
    ForceDirectories(Dir + "home/Schreibtisch");
    ASSERT_TRUE(GetSpecialFolder(nullptr, CSIDL_DESKTOP, path));
    EXPECT_EQ(path, Dir + "home/Schreibtisch");
    ASSERT_TRUE(GetSpecialFolder(nullptr, CSIDL_STARTUP | CSIDL_FLAG_CREATE, path));
    EXPECT_EQ(path, Dir + "config/autostart");
    EXPECT_FALSE(GetSpecialFolder(nullptr, 0x26, path));
    EXPECT_EQ(CancelIo(0), 0);
}

TEST(SysHelpers, SocketReadiness)
{
    int fds[2];
    // A connected local pair needs no network. With nothing sent yet, one end has nothing to read
    // but room to write.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_FALSE(SocketReadable(fds[0]));
    EXPECT_TRUE(SocketWritable(fds[0]));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(SocketReadable(fds[0]));
    EXPECT_FALSE(SocketReadable(INVALID_SOCKET));
    EXPECT_FALSE(SocketWritable(INVALID_SOCKET));
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SysHelpersTest, CodeLoadsOnlyFromFilesNobodyElseCanChange)
{
    const AnsiString folder = Dir + "plugins/";
    const AnsiString file = folder + "lib.so";
    Write(file, "not really a library");
    // Modes are set explicitly so that the result does not depend on the umask.
    chmod(folder.c_str(), 0755);
    chmod(file.c_str(), 0644);
    AnsiString reason;
    EXPECT_TRUE(IsTrustedModuleFile(file, &reason)) << reason;
    // A trusted file that is no library fails to load with the loader's reason.
    EXPECT_EQ(LoadLibrary(file), nullptr);
    EXPECT_FALSE(LastModuleError().empty());

    chmod(file.c_str(), 0664);
    EXPECT_FALSE(IsTrustedModuleFile(file, &reason));
    EXPECT_NE(reason.find("writable by others"), AnsiString::npos);
    EXPECT_EQ(LoadLibrary(file), nullptr);
    // The same reason text shows that loading applies the same check and reports its refusal.
    EXPECT_EQ(LastModuleError(), reason);

    // The file's mode is put back first, so that the folder is the sole cause of the next refusal.
    chmod(file.c_str(), 0644);
    chmod(folder.c_str(), 0777);
    EXPECT_FALSE(IsTrustedModuleFile(file, &reason));
    EXPECT_NE(reason.find("folder"), AnsiString::npos);
    chmod(folder.c_str(), 0755);

    // A link is judged by the file it leads to.
    ASSERT_EQ(symlink(file.c_str(), (Dir + "link.so").c_str()), 0);
    EXPECT_TRUE(IsTrustedModuleFile(Dir + "link.so"));
    EXPECT_FALSE(IsTrustedModuleFile(Dir + "missing.so"));
    EXPECT_FALSE(IsTrustedModuleFile(folder));
}

} // namespace
} // namespace kym
