/*
 * Finds the program that opens a document or address, starts programs and waits for them, and
 * locates the user's folders by the XDG rules. DesktopOpenArgv leads the first path: a name
 * becomes a MIME type, the type a desktop entry, and its Exec line an argument vector, which
 * StartProgram or SpawnProgram can run. Lookups go from the user's files to the system's, and the
 * first usable hit wins. The environment and the files are read anew on each call, with nothing
 * cached. A pid from SpawnProgram must be waited for once, by WaitProgram or by the background
 * reaper that StartProgram uses.
 */
#include "platform/sys/shell.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

extern char** environ;

namespace kym {

namespace {

// An empty folder becomes "/", so callers can append a name directly to whatever comes back.
AnsiString WithSlash(AnsiString folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// Stops at one character, so the root "/" stays itself and does not become empty.
AnsiString WithoutSlash(AnsiString folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// An environment variable that the XDG rules accept: set, not empty and absolute.
AnsiString AbsoluteEnv(const char* name)
{
    // A relative value such as "conf" counts as unset. For a list variable this tests just the
    // first character of the whole list.
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    return value;
}

// Empty items are dropped: "a::b" gives "a" and "b", and an empty text gives no items.
std::vector<AnsiString> SplitList(const AnsiString& text, char delimiter)
{
    std::vector<AnsiString> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(delimiter, start);
        if (end == AnsiString::npos)
            end = text.size();
        if (end > start)
            items.push_back(text.substr(start, end - start));
        // After the last item end equals the size, so start passes it and the loop ends.
        start = end + 1;
    }
    return items;
}

std::vector<AnsiString> XdgConfigDirs()
{
    AnsiString dirs = AbsoluteEnv("XDG_CONFIG_DIRS");
    return SplitList(dirs.empty() ? AnsiString("/etc/xdg") : dirs, ':');
}

std::vector<AnsiString> XdgDataDirs()
{
    AnsiString dirs = AbsoluteEnv("XDG_DATA_DIRS");
    return SplitList(dirs.empty() ? AnsiString("/usr/local/share:/usr/share") : dirs, ':');
}

bool IsExecutableFile(const AnsiString& path)
{
    struct stat st {};
    // The regular-file test is needed because a directory with search permission also passes X_OK.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The lines of a key file's section as name/value pairs (desktop entries, mimeapps.list).
std::vector<std::pair<AnsiString, AnsiString>> ReadKeyFileSection(const AnsiString& fileName, const AnsiString& section)
{
    std::vector<std::pair<AnsiString, AnsiString>> entries;
    AnsiString text;
    // A file that cannot be read looks the same as one without the section, so callers can walk a
    // list of files that may not exist.
    if (!ReadFileToString(fileName, text))
        return entries;
    bool inSection = false;
    for (const AnsiString& rawLine : SplitList(text, '\n')) {
        const AnsiString line = Trim(rawLine);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // The header must match exactly, and a different header ends the section. Should the
            // section appear twice, the entries of both are returned in file order.
            inSection = line == "[" + section + "]";
            continue;
        }
        // Splits at the first "=", so "Exec=env A=1 view" gives the name "Exec" and the value "env
        // A=1 view".
        const size_t eq = line.find('=');
        if (inSection && eq != AnsiString::npos)
            entries.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return entries;
}

// A desktop entry's string value with its escapes (\s \n \t \r \\) undone.
AnsiString UnescapeDesktopString(const AnsiString& value)
{
    AnsiString out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        // Covers "\\", and drops the backslash before any character without a meaning of its own.
        default: out += value[i]; break;
        }
    }
    return out;
}

// The Exec line's arguments: blanks separate; inside double quotes a backslash keeps the
// next character.
std::vector<AnsiString> SplitExecLine(const AnsiString& exec)
{
    std::vector<AnsiString> args;
    AnsiString current;
    // Kept apart from current so that "" still counts as an argument although it adds no
    // characters.
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == ' ' || c == '\t') {
            // A run of blanks finds inArgument false after the first one, so it produces no empty
            // arguments.
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            // A quote may open in the middle of an argument: a"b c"d becomes the single argument
            // ab cd.
            if (c == '"')
                quoted = true;
            else
                current += c;
        }
    }
    // The last argument has no blank behind it; one whose quote was left open also ends here.
    if (inArgument)
        args.push_back(current);
    return args;
}

// One Exec argument with its field codes applied; false when the argument falls away.
bool ApplyFieldCodes(const AnsiString& arg, const AnsiString& document, AnsiString& out, bool& usedDocument)
{
    static const AnsiString kDocumentCodes = "fFuU";
    static const AnsiString kDroppedCodes = "dDnNvmick";
    // The argument falls away when the code is all of it, as in "%i". Inside a longer argument
    // just the code vanishes: "--x=%i" becomes "--x=".
    if (arg.size() == 2 && arg[0] == '%' && kDroppedCodes.find(arg[1]) != AnsiString::npos)
        return false;
    out.clear();
    for (size_t i = 0; i < arg.size(); ++i) {
        // A "%" at the end starts no code and is copied.
        if (arg[i] != '%' || i + 1 == arg.size()) {
            out += arg[i];
            continue;
        }
        const char code = arg[++i];
        if (code == '%') {
            out += '%';
        } else if (kDocumentCodes.find(code) != AnsiString::npos) {
            // usedDocument is shared by all arguments of one Exec line, so the document goes in at
            // the first code and not again at later ones.
            if (!usedDocument)
                out += document;
            usedDocument = true;
        }
    }
    return true;
}

AnsiString FindDesktopFile(const AnsiString& id)
{
    // The id is appended to a folder, so one with a slash is refused; it could otherwise lead out
    // of the applications folder.
    if (id.empty() || id.find('/') != AnsiString::npos)
        return {};
    // The user's folder comes first, so a private entry hides a system one with the same id.
    std::vector<AnsiString> folders{XdgDataHome()};
    for (const AnsiString& dir : XdgDataDirs())
        folders.push_back(WithSlash(dir));
    for (const AnsiString& folder : folders) {
        const AnsiString path = folder + "applications/" + id;
        if (FileExists(path))
            return path;
    }
    return {};
}

AnsiString MimeTypeOfExtension(const AnsiString& ext)
{
    const AnsiString wanted = LowerCase(ext);
    // The user's table is searched before the system's, so its first match decides.
    for (const AnsiString& table : {HomeFolder() + ".mime.types", AnsiString("/etc/mime.types")}) {
        AnsiString text;
        if (!ReadFileToString(table, text))
            continue;
        for (const AnsiString& line : SplitList(text, '\n')) {
            if (line.empty() || line[0] == '#')
                continue;
            // Type and extensions may be parted by blanks, tabs or a mix, so each blank-separated
            // word is split again at tabs.
            std::vector<AnsiString> words;
            for (const AnsiString& word : SplitList(line, ' '))
                for (const AnsiString& piece : SplitList(word, '\t'))
                    words.push_back(Trim(piece));
            // Word 0 is the type and the rest are extensions: in "text/html html htm", looking for
            // "htm" returns "text/html".
            for (size_t i = 1; i < words.size(); ++i)
                if (LowerCase(words[i]) == wanted)
                    return words[0];
        }
    }
    return {};
}

// Reaps programs that nobody waits for.
void ReapInBackground(int pid)
{
    // An ended child stays a zombie until someone waits for it. The thread blocks in waitpid and
    // holds nothing but its copy of the pid, so it can be detached. The same pid must not go to
    // WaitProgram as well, since just one waiter gets the status.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

AnsiString HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return WithSlash(home);
    // getpwuid returns storage that a later call may overwrite; WithSlash copies the folder out at
    // once.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return WithSlash(entry->pw_dir);
    return "/";
}

AnsiString XdgConfigHome()
{
    const AnsiString dir = AbsoluteEnv("XDG_CONFIG_HOME");
    // Both branches end in "/", which callers rely on when they append file names.
    return dir.empty() ? HomeFolder() + ".config/" : WithSlash(dir);
}

AnsiString XdgDataHome()
{
    const AnsiString dir = AbsoluteEnv("XDG_DATA_HOME");
    return dir.empty() ? HomeFolder() + ".local/share/" : WithSlash(dir);
}

AnsiString XdgUserDir(const AnsiString& name)
{
    // "documents" gives the key XDG_DOCUMENTS_DIR.
    const AnsiString key = "XDG_" + UpperCase(name) + "_DIR";
    AnsiString text;
    if (ReadFileToString(XdgConfigHome() + "user-dirs.dirs", text)) {
        for (const AnsiString& rawLine : SplitList(text, '\n')) {
            const AnsiString line = Trim(rawLine);
            // The "=" is part of the comparison, so the key must end exactly there, and the substr
            // below starts behind it.
            if (line.compare(0, key.size() + 1, key + "=") != 0)
                continue;
            AnsiString value = line.substr(key.size() + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // The slash is taken off the home folder because the rest brings its own: with a home
            // of /home/me, "$HOME/Texts" becomes "/home/me/Texts".
            if (value.compare(0, 5, "$HOME") == 0)
                value = WithoutSlash(HomeFolder()) + value.substr(5);
            // A value that is still not absolute is passed over, and the search goes on to later
            // lines and then to the default.
            if (!value.empty() && value[0] == '/')
                return WithoutSlash(value);
        }
    }
    AnsiString folder = LowerCase(name);
    // The test guards folder[0] for an empty name. The uint8_t cast matters because toupper is
    // undefined for negative values, which a plain char can hold. "DOCUMENTS" ends up as
    // "Documents".
    if (!folder.empty())
        folder[0] = char(std::toupper(uint8_t(folder[0])));
    return HomeFolder() + folder;
}

AnsiString UserFontsFolder()
{
    return XdgDataHome() + "fonts";
}

AnsiString SearchPath(const AnsiString& program)
{
    if (program.empty())
        return {};
    // A name with a slash is a path already, so PATH is not consulted and the name comes back
    // unchanged.
    if (program.find('/') != AnsiString::npos)
        return IsExecutableFile(program) ? program : AnsiString();
    const char* path = std::getenv("PATH");
    // SplitList drops empty entries, so an empty part of PATH does not stand for the current
    // folder as it does in a shell.
    for (const AnsiString& folder : SplitList(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        const AnsiString candidate = WithSlash(folder) + program;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

AnsiString ExpandEnvironmentStrings(const AnsiString& text)
{
    AnsiString out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('%', i);
        const size_t close = open == AnsiString::npos ? open : text.find('%', open + 1);
        // Without a second "%" there can be no more names, and the rest is copied as it is.
        if (close == AnsiString::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        const AnsiString name = text.substr(open + 1, close - open - 1);
        // An unset variable and an empty name are treated alike: their text stays in the result.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            i = close + 1;
        } else {
            // The closing "%" may open the next name.
            out += text.substr(open, close - open);
            // Going on from the closing "%" and not behind it lets "50%%HOME%" work: the empty
            // name between the first two signs leaves one "%", then %HOME% is found and replaced.
            i = close;
        }
    }
    return out;
}

// Unlike SplitExecLine, a backslash is an ordinary character here, so Windows-style paths pass
// unchanged.
std::vector<AnsiString> SplitCommandLine(const AnsiString& commandLine)
{
    std::vector<AnsiString> args;
    AnsiString current;
    bool inArgument = false;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            // Quotes toggle and are not copied, so "a b"c is the one argument a bc.
            quoted = !quoted;
            // Makes a pair of quotes with nothing between them an empty argument.
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        args.push_back(current);
    return args;
}

AnsiString JoinCommandLine(const std::vector<AnsiString>& argv)
{
    AnsiString line;
    for (const AnsiString& arg : argv) {
        // An empty argument is written as two quotes, so line is empty before the first argument
        // and not afterwards.
        if (!line.empty())
            line += ' ';
        // Quoting lets SplitCommandLine recover arguments that are empty or hold blanks: a, b c
        // and an empty one become a "b c" "".
        const bool quote = arg.empty() || arg.find_first_of(" \t") != AnsiString::npos;
        line += quote ? "\"" + arg + "\"" : arg;
    }
    return line;
}

int SpawnProgram(const std::vector<AnsiString>& argv, const AnsiString& folder)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    // Resolved before the spawn so that a missing program is reported as -1 here. The child still
    // sees argv[0] as the caller wrote it.
    const AnsiString program = SearchPath(argv[0]);
    if (program.empty())
        return -1;
    // These pointers refer into argv, which outlives the call; posix_spawn wants char* but does
    // not change the strings.
    std::vector<char*> args;
    for (const AnsiString& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    args.push_back(nullptr);

    // The child starts with default signal handling and no blocked signals, whatever this
    // process has set for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and default set stored above take effect just through these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Nor does it inherit this process's files and sockets beyond the standard three (a
    // viewer left running must not hold the program's listening socket).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The folder is changed in the child alone; this process keeps its current folder.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so rc is tested and not errno.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // From here the caller owns the pid and has to see that it is waited for.
    return rc == 0 ? int(pid) : -1;
}

bool WaitProgram(int pid, int timeoutMs, int& exitCode)
{
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the deadline right when the system time is changed. A negative timeout
    // means no limit, and the deadline is then not used.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int status = 0;
        // Without a limit the call blocks in the kernel; with one it returns 0 at once while the
        // program runs, and the loop polls.
        const pid_t done = ::waitpid(pid_t(pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == pid_t(pid)) {
            // A program ended by a signal gets 128 plus its number, as shells report it: signal 9
            // gives 137.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        // EINTR just means another try. Other errors, such as a pid that is no child or was
        // already reaped, end the wait with exitCode untouched.
        if (done < 0 && errno != EINTR)
            return false;
        // Tested after waitpid, so a timeout of 0 still notices a program that has ended. On a
        // timeout the program runs on and its pid still needs a waiter.
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            return false;
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool StartProgram(const std::vector<AnsiString>& argv, const AnsiString& folder)
{
    // True means that the program was started; its exit code goes to the reaper and is lost.
    const int pid = SpawnProgram(argv, folder);
    if (pid < 0)
        return false;
    ReapInBackground(pid);
    return true;
}

AnsiString MimeTypeOfName(const AnsiString& name)
{
    const size_t colon = name.find(':');
    // "C:\..." is a drive, not a scheme.
    if (colon != AnsiString::npos && colon > 1 && name.compare(colon, 3, "://") == 0)
        return "x-scheme-handler/" + LowerCase(name.substr(0, colon));
    // The size test below rules out both no extension and a lone dot; substr(1) then drops the
    // dot, as the type tables list "pdf" and not ".pdf".
    const AnsiString ext = ExtractFileExt(name);
    return ext.size() > 1 ? MimeTypeOfExtension(ext.substr(1)) : AnsiString();
}

AnsiString DefaultDesktopEntry(const AnsiString& mimeType)
{
    if (mimeType.empty())
        return {};
    // The order of this list is the precedence: user configuration, system configuration, user
    // data, system data.
    std::vector<AnsiString> lists{XdgConfigHome() + "mimeapps.list"};
    for (const AnsiString& dir : XdgConfigDirs())
        lists.push_back(WithSlash(dir) + "mimeapps.list");
    lists.push_back(XdgDataHome() + "applications/mimeapps.list");
    for (const AnsiString& dir : XdgDataDirs()) {
        lists.push_back(WithSlash(dir) + "applications/mimeapps.list");
        lists.push_back(WithSlash(dir) + "applications/defaults.list");
    }
    for (const AnsiString& list : lists)
        for (const auto& [type, ids] : ReadKeyFileSection(list, "Default Applications")) {
            if (!SameText(type, mimeType))
                continue;
            // The ids are alternatives in order of preference. One whose desktop file is not
            // installed is skipped for the next, and if none is found the search moves on to the
            // later lists.
            for (const AnsiString& id : SplitList(ids, ';'))
                if (AnsiString file = FindDesktopFile(Trim(id)); !file.empty())
                    return file;
        }
    return {};
}

std::vector<AnsiString> DesktopEntryArgv(const AnsiString& desktopFile, const AnsiString& document)
{
    AnsiString exec;
    // Reading just this section keeps the Exec lines of an entry's extra actions out. Escapes are
    // undone before the line is split, since they belong to the file format and the quoting to the
    // Exec value.
    for (const auto& [key, value] : ReadKeyFileSection(desktopFile, "Desktop Entry"))
        if (key == "Exec")
            exec = UnescapeDesktopString(value);
    std::vector<AnsiString> argv;
    bool usedDocument = false;
    for (const AnsiString& arg : SplitExecLine(exec)) {
        AnsiString applied;
        if (ApplyFieldCodes(arg, document, applied, usedDocument))
            argv.push_back(applied);
    }
    // An Exec line without a document code still has to receive the document, so "view --new"
    // becomes view, --new, document. An empty argv stays empty, which tells DesktopOpenArgv to
    // fall back.
    if (!argv.empty() && !usedDocument)
        argv.push_back(document);
    return argv;
}

std::vector<AnsiString> DesktopOpenArgv(const AnsiString& document)
{
    // A relative name that begins with "-" would read as an option.
    const AnsiString name = !document.empty() && document[0] == '-' ? "./" + document : document;
    const AnsiString entry = DefaultDesktopEntry(MimeTypeOfName(name));
    if (!entry.empty()) {
        std::vector<AnsiString> argv = DesktopEntryArgv(entry, name);
        if (!argv.empty())
            return argv;
    }
    // Reached when the type is unknown, no default is installed, or the entry has no usable Exec
    // line.
    return {"xdg-open", name};
}

} // namespace kym
