/*
 * Turns registry entries, PATH and desktop settings into answers a caller can use directly. The
 * longest path is opening a document: its file type is followed to a command template, an unquoted
 * program path gets quotes, and the name goes in either as display text or as an element of an
 * argument vector that is then started. The filter builders walk registered extensions and join
 * them into dialog filter text. The registry lookups open their own objects, except the integer
 * reader, which works on the caller's open key.
 */
#include "foundation/uSysHelpers.h"

#include <poll.h>

#include <algorithm>
#include <ctime>

#include "foundation/dutils_paths.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/shell.h"

namespace kym {

namespace {

// This key ends in a backslash because the file name is appended directly; the keys below have
// none, so MediaFileFilter adds the separator itself.
const char kAppPathsKey[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const char kMailProfilesKey[] = "\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles";
const char kPlayerExtensionsKey[] = "\\Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions";
const char kMovieExtensionsKey[] = "\\Software\\Microsoft\\Multimedia\\ActiveMovie\\File Extensions";
const char kColorsKey[] = "\\Control Panel\\Colors";
// Filter text alternates a label and its patterns, separated by "|", with ";" between the patterns
// of one label.
const char kFixedMovieFilter[] = "All Movies|*.avi;*.mpe;*.mpg;*.mpeg;*.mpv2;*.mov|AVI Files|*.avi|"
                                 "MPEG Movies|*.mpe;*.mpg;*.mpeg;*.mpv2|QuickTime Movies|*.mov";
// File types that name each other in a circle must not hold the lookup forever.
constexpr int kMaxClassSteps = 32;

bool SocketReady(TSocket socket, short events)
{
    if (socket == INVALID_SOCKET)
        return false;
    pollfd fd{socket, events, 0};
    // The field counts nanoseconds, so 50 * 1000 is 50 microseconds; ppoll is used because poll
    // cannot wait for less than a millisecond.
    const timespec timeout{0, 50 * 1000};
    // A hang-up or error on the socket is reported whatever events were asked for, so it counts as
    // ready too and the caller's next read or write meets it. A failed or interrupted wait counts
    // as not ready.
    return ::ppoll(&fd, 1, &timeout, nullptr) > 0;
}

bool Contains(const std::vector<int32_t>& list, int32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

AnsiString Joined(const std::vector<AnsiString>& items, const char* delimiter)
{
    AnsiString text;
    for (const AnsiString& item : items) {
        if (!text.empty())
            text += delimiter;
        text += item;
    }
    return text;
}

// The scheme before the first ":" in lower case ("" without one).
AnsiString SchemeOf(const AnsiString& name)
{
    const size_t colon = name.find(':');
    return colon == AnsiString::npos ? AnsiString() : LowerCase(name.substr(0, colon));
}

// The command template registered for the name's file type and the verb, following the
// type names from the extension; false when there is none.
bool FindOpenTemplate(const AnsiString& name, const AnsiString& verb, AnsiString& commandTemplate)
{
    const AnsiString scheme = SchemeOf(name);
    // Web and ftp addresses are looked up as .htm documents, so the ending of the address plays no
    // part for them.
    AnsiString cls = scheme == "http" || scheme == "ftp" ? AnsiString(".htm") : ExtractFileExt(name);
    TRegistry reg(HKEY_CLASSES_ROOT);
    std::vector<AnsiString> visited;
    while (!cls.empty()) {
        const bool seen = std::any_of(visited.begin(), visited.end(), [&](const AnsiString& v) { return SameText(v, cls); });
        // The visited list stops a circle as soon as a name comes back in any letter case; the
        // step limit also ends a long chain that never repeats.
        if (seen || int(visited.size()) >= kMaxClassSteps)
            return false;
        visited.push_back(cls);
        const AnsiString classKey = "\\" + cls;
        if (!reg.OpenKeyReadOnly(classKey))
            return false;
        if (!reg.KeyExists(classKey + "\\shell")) {
            // A type without a shell key names its successor in its default value: .txt may lead
            // to txtfile, whose shell key is then tried. An empty value ends the loop without a
            // template.
            cls = reg.ReadString("");
            continue;
        }
        reg.OpenKeyReadOnly(classKey + "\\shell");
        AnsiString chosen;
        // The caller's verb counts only when this type registers it; otherwise the default value
        // of the shell key, opened just above, names the verb, and "open" is the last resort.
        if (!verb.empty() && reg.KeyExists(classKey + "\\shell\\" + verb))
            chosen = verb;
        else
            chosen = reg.ReadString("");
        if (chosen.empty())
            chosen = "open";
        if (!reg.OpenKeyReadOnly(classKey + "\\shell\\" + chosen + "\\command"))
            return false;
        commandTemplate = reg.ReadString("");
        return !commandTemplate.empty();
    }
    return false;
}

// An unquoted program path that holds blanks ("C:\Program Files\x.exe /a %1") gets quotes,
// so that the template splits where the program path ends.
AnsiString QuoteProgramPath(const AnsiString& commandTemplate)
{
    if (!commandTemplate.empty() && commandTemplate[0] == '"')
        return commandTemplate;
    // Tells whether a dot has been seen since the last backslash. A dot in a folder name is
    // forgotten at the next backslash, so in C:\v1.2\My App\x.exe /a the blank in My App belongs
    // to the path and the one after .exe ends it.
    bool hasExtension = false;
    bool hasBlanks = false;
    size_t end = 0;
    for (; end < commandTemplate.size(); ++end) {
        const char c = commandTemplate[end];
        if (c == '.')
            hasExtension = true;
        else if (c == '\\')
            hasExtension = false;
        else if (c == '/')
            break;
        else if (c == ' ') {
            if (hasExtension)
                break;
            hasBlanks = true;
        }
    }
    if (!hasBlanks)
        return commandTemplate;
    // The rest keeps its leading blank, so C:\My App\x.exe /a becomes "C:\My App\x.exe" /a.
    return "\"" + commandTemplate.substr(0, end) + "\"" + commandTemplate.substr(end);
}

AnsiString ReadValueText(TRegistry& reg, const AnsiString& name)
{
    return reg.ValueExists(name) ? reg.ReadString(name) : AnsiString();
}

} // namespace

bool SocketReadable(TSocket socket)
{
    return SocketReady(socket, POLLIN);
}

bool SocketWritable(TSocket socket)
{
    return SocketReady(socket, POLLOUT);
}

AnsiString LookupAppPath(const AnsiString& fileName, const AnsiString& def)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    AnsiString result = def;
    if (reg.OpenKeyReadOnly(kAppPathsKey + fileName)) {
        const bool expand = reg.GetDataType("") == TRegDataType::rdExpandString;
        // Once the key exists its default value decides, even when missing: the result is then
        // empty, and neither PATH nor def is tried.
        result = ReadValueText(reg, "");
        if (expand)
            result = ExpandEnvironmentStrings(result);
    } else if (!fileName.empty() && fileName.find('/') == AnsiString::npos) {
        AnsiString found = SearchPath(fileName);
        // Programs on Linux usually carry no .exe, so notepad.exe is tried again as notepad; the 4
        // is the length of that ending.
        if (found.empty() && SameText(ExtractFileExt(fileName), ".exe"))
            found = SearchPath(fileName.substr(0, fileName.size() - 4));
        if (!found.empty())
            result = found;
    }
    // Quotes are stripped from whichever result was chosen, the caller's default included.
    result.erase(std::remove(result.begin(), result.end(), '"'), result.end());
    return result;
}

AnsiString DefaultMailProfile()
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(kMailProfilesKey))
        return {};
    TStringList names;
    reg.GetKeyNames(names);
    if (names.Count() == 0)
        return {};
    // A missing DefaultProfile gives an empty text, which matches no named profile, so the first
    // key is returned. A match returns the key's own spelling.
    const AnsiString wanted = ReadValueText(reg, "DefaultProfile");
    for (int i = 0; i < names.Count(); ++i)
        if (SameText(names[i], wanted))
            return names[i];
    return names[0];
}

AnsiString MediaFileFilter(const std::vector<int32_t>& descriptionIds, const AnsiString& perceivedType,
                           const std::vector<int32_t>& runtimes)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kPlayerExtensionsKey))
        return {};
    TStringList names;
    // The names are copied out before the loop, because the loop reopens the same registry object
    // on each extension's key.
    reg.GetKeyNames(names);

    struct TDescription {
        AnsiString Text;
        std::vector<AnsiString> Patterns;
    };
    std::vector<TDescription> descriptions;
    std::vector<AnsiString> all;
    for (int i = 0; i < names.Count(); ++i) {
        const AnsiString ext = names[i];
        if (ext.empty() || ext[0] != '.')
            continue;
        if (!reg.OpenKeyReadOnly(AnsiString(kPlayerExtensionsKey) + "\\" + ext))
            continue;
        AnsiString description = ReadValueText(reg, "MediaType.Description");
        const int32_t descriptionId = RegReadIntDef(reg, "MediaType.DescriptionID", -1);
        const AnsiString perceived = ReadValueText(reg, "PerceivedType");
        // A missing Runtime gives -1 while one that is present but unreadable gives 0, so asking
        // for runtime 0 does not take in extensions without the value. A missing description
        // number is -1 as well, so a -1 in either list matches entries that lack that value.
        const int32_t runtime = reg.ValueExists("Runtime") ? RegReadIntDef(reg, "Runtime", 0) : -1;
        const bool taken = Contains(descriptionIds, descriptionId) || Contains(runtimes, runtime) ||
                           (!perceivedType.empty() && SameText(perceived, perceivedType));
        if (!taken)
            continue;
        if (description.empty())
            description = ext + " Files";
        // Extensions whose descriptions differ only in letter case share one entry, which keeps
        // the first spelling and its place in the order.
        auto it = std::find_if(descriptions.begin(), descriptions.end(),
                               [&](const TDescription& d) { return SameText(d.Text, description); });
        if (it == descriptions.end())
            it = descriptions.insert(descriptions.end(), TDescription{description, {}});
        it->Patterns.push_back("*" + ext);
        all.push_back("*" + ext);
    }
    // Without this return an empty match would still produce an "All Files" entry with no
    // patterns.
    if (all.empty())
        return {};
    const AnsiString allText = Joined(all, ";");
    // With only .mp3 described as MP3 Audio the result is "All Files (*.mp3)|*.mp3|MP3 Audio
    // (*.mp3)|*.mp3".
    AnsiString filter = "All Files (" + allText + ")|" + allText;
    for (const TDescription& d : descriptions) {
        const AnsiString patterns = Joined(d.Patterns, ";");
        filter += "|" + d.Text + " (" + patterns + ")|" + patterns;
    }
    return filter;
}

AnsiString ActiveMovieFileFilter()
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    TStringList names;
    if (reg.OpenKeyReadOnly(kMovieExtensionsKey))
        reg.GetValueNames(names);
    // A key that could not be opened leaves the list empty and ends here as well.
    if (names.Count() <= 1)
        return kFixedMovieFilter;
    std::vector<AnsiString> all;
    AnsiString entries;
    for (int i = 0; i < names.Count(); ++i) {
        all.push_back("*" + names[i]);
        // Each entry brings its own leading "|", so the entries can follow the joined patterns
        // directly: .avi with the text Video adds "|Video (*.avi)|*.avi".
        entries += "|" + reg.ReadString(names[i]) + " (*" + names[i] + ")|*" + names[i];
    }
    return "All Active Movies|" + Joined(all, ";") + entries;
}

TColor ReadSystemColor(const AnsiString& name)
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(kColorsKey) || !reg.ValueExists(name))
        return clNone;
    const AnsiString text = reg.ReadString(name);
    int32_t parts[3];
    size_t pos = 0;
    for (int32_t& part : parts) {
        const size_t blank = text.find(' ', pos);
        const size_t end = blank == AnsiString::npos ? text.size() : blank;
        // The bounds keep substr in range once the text has run out: for "255" the second round
        // has pos 4 and end 3, which yields an empty part, and StrToInt raises on it.
        part = StrToInt(text.substr(std::min(pos, text.size()), end - std::min(pos, end)));
        pos = end + 1;
    }
    // Red goes into the lowest byte: "255 128 0" becomes 0x0080FF.
    return TColor(parts[0]) | TColor(parts[1]) << 8 | TColor(parts[2]) << 16;
}

AnsiString ShellOpenCommand(const AnsiString& name, const AnsiString& verb)
{
    AnsiString commandTemplate;
    if (!FindOpenTemplate(name, verb, commandTemplate)) {
        // The registry knows no program: the desktop's default application, when it has one.
        const AnsiString entry = DefaultDesktopEntry(MimeTypeOfName(name));
        const std::vector<AnsiString> argv = entry.empty() ? std::vector<AnsiString>() : DesktopEntryArgv(entry, name);
        return argv.empty() ? name : JoinCommandLine(argv);
    }
    // Quotes are added before the name goes in, so blanks in the name cannot be taken for part of
    // the program path.
    AnsiString command = QuoteProgramPath(commandTemplate);
    const bool quoteName = name.find(' ') != AnsiString::npos && name.find('"') == AnsiString::npos;
    const AnsiString document = quoteName ? "\"" + name + "\"" : name;
    const size_t placeholder = command.find("%1");
    if (placeholder == AnsiString::npos)
        command += " " + document;
    else
        command.replace(placeholder, 2, document);
    return command;
}

std::vector<AnsiString> ShellOpenArgv(const AnsiString& name, const AnsiString& verb)
{
    AnsiString commandTemplate;
    if (!FindOpenTemplate(name, verb, commandTemplate))
        return DesktopOpenArgv(name);
    // The template is split before the document goes in, so the name stays one argument.
    std::vector<AnsiString> argv = SplitCommandLine(QuoteProgramPath(commandTemplate));
    bool placed = false;
    for (AnsiString& arg : argv) {
        const size_t placeholder = arg.find("%1");
        if (placeholder != AnsiString::npos) {
            // The name replaces the mark inside its argument, so /p:%1 keeps its prefix. The loop
            // stops there, so a %1 within the name itself is not replaced again.
            arg.replace(placeholder, 2, name);
            placed = true;
            break;
        }
    }
    // A template without %1 gets the document as its last argument.
    if (!placed)
        argv.push_back(name);
    return argv;
}

bool ShellOpenDocument(const AnsiString& name, const AnsiString& verb)
{
    return StartProgram(ShellOpenArgv(name, verb));
}

int32_t RegReadIntDef(TRegistry& reg, const AnsiString& name, int32_t def)
{
    TRegDataInfo info;
    if (!reg.GetDataInfo(name, info))
        return def;
    switch (info.RegData) {
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString:
        return StrToIntDef(reg.ReadString(name), def);
    case TRegDataType::rdInteger:
        return reg.ReadInteger(name);
    case TRegDataType::rdBinary: {
        if (info.DataSize == 0)
            return def;
        // A block longer than the integer fails the read, which leaves 0.
        if (info.DataSize > 4)
            return 0;
        // Bytes that a short block does not fill stay 0, so there is no sign extension: 10 27
        // reads as 0x2710, which is 10000, and FF FF as 65535.
        uint8_t bytes[4] = {0, 0, 0, 0};
        reg.ReadBinaryData(name, bytes, 4);
        return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                       uint32_t(bytes[3]) << 24);
    }
    default:
        return def;
    }
}

AnsiString FontsRegistryKey()
{
    return "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
}

bool GetSpecialFolder(void* /*ownerWindow*/, int32_t folder, AnsiString& path)
{
    AnsiString found;
    // The create flag is masked off to find the folder number: 0x801A selects 0x001A, the
    // application data folder.
    switch (folder & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: found = XdgUserDir("DESKTOP"); break;
    case CSIDL_PROGRAMS_ROOT: found = "/opt"; break;
    case CSIDL_STARTUP:
    case CSIDL_COMMON_STARTUP: found = XdgConfigHome() + "autostart"; break;
    case CSIDL_STARTMENU:
    case CSIDL_COMMON_STARTMENU: found = XdgDataHome() + "applications"; break;
    case CSIDL_FONTS: found = UserFontsFolder(); break;
    case CSIDL_APPDATA: found = StripTrailingBackslash(XdgConfigHome()); break;
    default: return false;
    }
    if (!DirectoryExists(found) && (folder & CSIDL_FLAG_CREATE))
        CreateFolderPath(found);
    // Checking again covers both a folder that was never there and a creation that failed; path is
    // left untouched in either case.
    if (!DirectoryExists(found))
        return false;
    path = found;
    return true;
}

int CancelIo(int /*handle*/)
{
    return 0;
}

} // namespace kym
