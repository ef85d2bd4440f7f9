// The program's start-up fills every join: after InstallProgram() no hook of any hook table, no
// hook variable and no hook set through a setter is left empty, except the ones whose
// declaration says they are empty by design. The test reads the headers, so a hook added later
// without a filler (or without a line here) fails it. The plug-ins and the separate programs
// are not started by InstallProgram(): their hooks must hold their real implementation from
// their definition on. An event member of a class ("On..." of a function type) is given a
// handler somewhere in the program's sources, or its declaration says why it stays empty.
#include "app/uProgram.h"

#include "display/fConfig.h"
#include "display/fInterfaces.h"
#include "display/uDisplay.h"
#include "display/uExternalModules.h"
#include "display/uMain.h"
#include "display/uMenuCommands.h"
#include "display/uShellHooks.h"
#include "display/uToolHooks.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorCommands.h"
#include "effects/uClock.h"
#include "effects/uWeather.h"
#include "effects/uWeatherStyle.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/uAddCtrls.h"
#include "foundation/ui/fModemLights.h"
#include "model/uBasicTextPage.h"
#include "model/uDisplayComponent.h"
#include "model/uExtGraphic.h"
#include "model/uKymTextPage.h"
#include "model/uPageFile.h"
#include "model/uSchedFile.h"
#include "platform/sys/tapi.h"
#include "remote/uBatch.h"
#include "remote/uBatchSchedule.h"
#include "remote/uEmailSchedule.h"
#include "remote/uMainLink.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"

#include "tests/common/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kym {
namespace {

// The tests read the source tree itself at run time, so it must still be at this compiled-in place
// when they run. Header and folder names elsewhere in these tests are relative to it.
const std::filesystem::path kSource = KYM_SOURCE_DIR;
// Searched for as plain text, so capitals and the colon count. A declaration that spells the
// marker in another way is taken as a hook that must be filled.
constexpr const char* kEmptyByDesign = "Empty by design:";

// One hook as the running program holds it, set against what the headers declare. The tests join
// the two by Table and Name, so both must be spelled as in the header.
struct TSlot {
    std::string Table;   // the struct, or "" for a variable of its own
    std::string Name;
    // Taken when HookSlots() builds the list; it does not follow a hook that changes later.
    bool Filled;
};

// The cast is explicit because std::function converts to bool only on request; it serves plain
// pointers as well. Type is only turned into text and not checked against the table, so a wrong
// name puts the slot under another struct and the comparison of slots with the headers fails.
#define KYM_SLOT(Type, table, member) TSlot{#Type, #member, static_cast<bool>(table.member)}
// The text is kept as written, qualification included: TSchedRunner::FindTimeLoopHook stays whole
// here and is cut to its last part by UnqualifiedName() before it is looked up among the headers'
// names.
#define KYM_VARIABLE(variable) TSlot{"", #variable, static_cast<bool>(variable)}
// Passing the setter's address lets SetterFilled() deduce the hook's type from the function's
// signature.
#define KYM_SETTER(setter) TSlot{"", #setter, SetterFilled(&setter)}

// A hook set through its setter, which returns the hook it replaces; put back at once.
template <typename THook>
bool SetterFilled(THook (*set)(THook))
{
    // The old hook can only be seen by replacing it, so the hook is empty from here until it is
    // set back. Nothing may need it in between.
    THook was = set(nullptr);
    // Read before the hook is moved back: a std::function that has been moved from no longer tells
    // whether it held anything.
    const bool filled = static_cast<bool>(was);
    set(std::move(was));
    // The answer is about the hook as it was found, not about the null put in its place for a
    // moment.
    return filled;
}

// Every hook of every hook table, as the program holds them now.
std::vector<TSlot> HookSlots()
{
    // Bound by reference, so the slots below look at the live tables rather than at copies of
    // them.
    auto& editor = EditorCommandHooks();
    auto& edit = EditDialogHooks();
    auto& tools = ToolHooks();
    auto& shell = ShellHooks();
    auto& menu = MenuHooks();
    auto& interfaces = InterfacesHooks();
    auto& config = ConfigHooks();
    auto& scheduler = SchedulerHooks();
    auto& entry = EntryDialogHooks();
    auto& link = MainLinkSeams();
    // Each call builds the list afresh and runs the setters at its end again, so calling this
    // twice in a test takes each of those hooks out and puts it back twice.
    return {
        KYM_SLOT(TEditorCommandHooks, editor, CorrectWord),
        KYM_SLOT(TEditorCommandHooks, editor, Inform),

        KYM_SLOT(TEditDialogHooks, edit, InsideText),
        KYM_SLOT(TEditDialogHooks, edit, FontProperties),
        KYM_SLOT(TEditDialogHooks, edit, FrameWidth),
        KYM_SLOT(TEditDialogHooks, edit, ImageNotFound),
        KYM_SLOT(TEditDialogHooks, edit, CustomSize),
        KYM_SLOT(TEditDialogHooks, edit, AsciiImport),
        KYM_SLOT(TEditDialogHooks, edit, OpenPicture),
        KYM_SLOT(TEditDialogHooks, edit, OpenFile),
        KYM_SLOT(TEditDialogHooks, edit, Gauge),
        KYM_SLOT(TEditDialogHooks, edit, WeatherForecast),
        KYM_SLOT(TEditDialogHooks, edit, Condition),
        KYM_SLOT(TEditDialogHooks, edit, EditExpiry),
        KYM_SLOT(TEditDialogHooks, edit, AnalogClock),
        KYM_SLOT(TEditDialogHooks, edit, DatabaseRepeat),
        KYM_SLOT(TEditDialogHooks, edit, DefineDatabases),
        KYM_SLOT(TEditDialogHooks, edit, PreviewPage),
        KYM_SLOT(TEditDialogHooks, edit, EditEffect),
        KYM_SLOT(TEditDialogHooks, edit, EditLayers),
        KYM_SLOT(TEditDialogHooks, edit, EditGrid),
        KYM_SLOT(TEditDialogHooks, edit, Rectangle),
        KYM_SLOT(TEditDialogHooks, edit, TextAnimation),
        KYM_SLOT(TEditDialogHooks, edit, HotSpot),
        KYM_SLOT(TEditDialogHooks, edit, Bullets),
        KYM_SLOT(TEditDialogHooks, edit, PrinterSelection),
        KYM_SLOT(TEditDialogHooks, edit, CreateFontSettings),
        KYM_SLOT(TEditDialogHooks, edit, AttachFontSettings),
        KYM_SLOT(TEditDialogHooks, edit, ShowFontSettings),

        KYM_SLOT(TWeatherHooks, WeatherHooks, ResetWeatherForPage),
        KYM_SLOT(TWeatherHooks, WeatherHooks, FormatWeatherToken),
        KYM_SLOT(TLineMeasureHooks, LineMeasureHooks, MeasureLineChars),
        KYM_SLOT(TLineMeasureHooks, LineMeasureHooks, LineCharIndexAt),

        KYM_SLOT(TToolHooks, tools, LoadWeatherPlugin),
        KYM_SLOT(TToolHooks, tools, UnloadWeatherPlugin),
        KYM_SLOT(TToolHooks, tools, WeatherPluginName),
        KYM_SLOT(TToolHooks, tools, WeatherPluginFileName),
        KYM_SLOT(TToolHooks, tools, CallWeatherMaxUnit),
        KYM_SLOT(TToolHooks, tools, GetWeatherUnitName),
        KYM_SLOT(TToolHooks, tools, CallWeatherUnitMaxForecast),
        KYM_SLOT(TToolHooks, tools, GetWeatherForecast),
        KYM_SLOT(TToolHooks, tools, ResetWeatherForPage),
        KYM_SLOT(TToolHooks, tools, FormatWeatherToken),
        KYM_SLOT(TToolHooks, tools, WeatherChannels),
        KYM_SLOT(TToolHooks, tools, LoadController),
        KYM_SLOT(TToolHooks, tools, CurrentControllerName),
        KYM_SLOT(TToolHooks, tools, ControllerSupport),
        KYM_SLOT(TToolHooks, tools, ControllerCommand),
        KYM_SLOT(TToolHooks, tools, FreeControllers),
        KYM_SLOT(TToolHooks, tools, TakePendingStops),
        KYM_SLOT(TToolHooks, tools, SelectContact),
        KYM_SLOT(TToolHooks, tools, ContactTestRecord),

        KYM_SLOT(TDisplayHooks, DisplayHooks, AcquireMediaSupport),
        KYM_SLOT(TDisplayHooks, DisplayHooks, ReleaseMediaSupport),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StartTracking),
        KYM_SLOT(TDisplayHooks, DisplayHooks, EndTracking),
        KYM_SLOT(TDisplayHooks, DisplayHooks, TrackDisplay),
        KYM_SLOT(TDisplayHooks, DisplayHooks, PrepareSounds),
        KYM_SLOT(TDisplayHooks, DisplayHooks, PlaySounds),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StopSounds),
        KYM_SLOT(TDisplayHooks, DisplayHooks, DuckAudio),
        KYM_SLOT(TDisplayHooks, DisplayHooks, RestoreAudio),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StartClock),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StopClock),
        KYM_SLOT(TDisplayHooks, DisplayHooks, TickClock),
        KYM_SLOT(TDisplayHooks, DisplayHooks, CloseWebPage),
        KYM_SLOT(TDisplayHooks, DisplayHooks, WebPageTick),
        KYM_SLOT(TDisplayHooks, DisplayHooks, EndWebHosts),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StartWebHosts),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StartPendingCrawl),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StopViewCrawl),
        KYM_SLOT(TDisplayHooks, DisplayHooks, CrawlIdle),
        KYM_SLOT(TDisplayHooks, DisplayHooks, CrawlPreviewKey),
        KYM_SLOT(TDisplayHooks, DisplayHooks, CrawlAllowsAdvance),
        KYM_SLOT(TDisplayHooks, DisplayHooks, PageClick),
        KYM_SLOT(TDisplayHooks, DisplayHooks, LoadInterruptions),
        KYM_SLOT(TDisplayHooks, DisplayHooks, StepInterruptions),
        KYM_SLOT(TDisplayHooks, DisplayHooks, ForegroundMovie),
        KYM_SLOT(TDisplayHooks, DisplayHooks, DeviceTick),
        KYM_SLOT(TDisplayHooks, DisplayHooks, InitPorts),
        KYM_SLOT(TDisplayHooks, DisplayHooks, FreeDevices),
        KYM_SLOT(TDisplayHooks, DisplayHooks, LoadWeatherPlugin),
        KYM_SLOT(TDisplayHooks, DisplayHooks, UnloadWeatherPlugin),
        KYM_SLOT(TDisplayHooks, DisplayHooks, AnimationStatusText),
        KYM_SLOT(TDisplayHooks, DisplayHooks, CheckPassword),
        KYM_SLOT(TDisplayHooks, DisplayHooks, RefreshImportedPage),

        KYM_SLOT(TShellHooks, shell, LoadSettings),
        KYM_SLOT(TShellHooks, shell, LoadExternalModules),
        KYM_SLOT(TShellHooks, shell, ConnectCommEvents),
        KYM_SLOT(TShellHooks, shell, OpenLink),
        KYM_SLOT(TShellHooks, shell, CloseLink),
        KYM_SLOT(TShellHooks, shell, InstallWndHook),
        KYM_SLOT(TShellHooks, shell, RemoveWndHook),
        KYM_SLOT(TShellHooks, shell, CreateInternetWindow),
        KYM_SLOT(TShellHooks, shell, CreateModemLights),
        KYM_SLOT(TShellHooks, shell, LoadCustomButtonCaptions),
        KYM_SLOT(TShellHooks, shell, MenuCommand),
        KYM_SLOT(TShellHooks, shell, MenuKey),
        KYM_SLOT(TShellHooks, shell, RecreateComm),
        KYM_SLOT(TShellHooks, shell, WeatherTimerTick),
        KYM_SLOT(TShellHooks, shell, PollComm),
        KYM_SLOT(TShellHooks, shell, RunningBatchCount),
        KYM_SLOT(TShellHooks, shell, CheckAutoBatch),
        KYM_SLOT(TShellHooks, shell, RunDueBatches),
        KYM_SLOT(TShellHooks, shell, PollInternet),
        KYM_SLOT(TShellHooks, shell, InternetSessionsInUse),
        KYM_SLOT(TShellHooks, shell, UpdateModemLights),
        KYM_SLOT(TShellHooks, shell, RestartPending),
        KYM_SLOT(TShellHooks, shell, ClosedOnPurpose),
        KYM_SLOT(TShellHooks, shell, CloseRemoteSession),
        KYM_SLOT(TShellHooks, shell, OpenRemoteSession),
        KYM_SLOT(TShellHooks, shell, SetRemoteStatus),
        KYM_SLOT(TShellHooks, shell, EmailRobotBusy),
        KYM_SLOT(TShellHooks, shell, EmailRobotLastRun),
        KYM_SLOT(TShellHooks, shell, EmailIntervalMinutes),
        KYM_SLOT(TShellHooks, shell, PollMailbox),

        KYM_SLOT(TMenuHooks, menu, TextEditor),
        KYM_SLOT(TMenuHooks, menu, Scheduler),
        KYM_SLOT(TMenuHooks, menu, ConfigDialog),
        KYM_SLOT(TMenuHooks, menu, CommEngineExists),
        KYM_SLOT(TMenuHooks, menu, AddressBook),
        KYM_SLOT(TMenuHooks, menu, BatchEditor),
        KYM_SLOT(TMenuHooks, menu, BatchSchedule),
        KYM_SLOT(TMenuHooks, menu, ChooseProfile),
        KYM_SLOT(TMenuHooks, menu, ChangeBatchCount),
        KYM_SLOT(TMenuHooks, menu, StopRunningBatches),

        KYM_SLOT(TInterfacesHooks, interfaces, WeatherInquire),
        KYM_SLOT(TInterfacesHooks, interfaces, WeatherConfigure),
        KYM_SLOT(TInterfacesHooks, interfaces, ReadRainfallTotal),
        KYM_SLOT(TInterfacesHooks, interfaces, WriteRainfallTotal),
        KYM_SLOT(TInterfacesHooks, interfaces, DataLines),
        KYM_SLOT(TInterfacesHooks, interfaces, ConfigureLine),
        KYM_SLOT(TInterfacesHooks, interfaces, EditDatabases),

        KYM_SLOT(TConfigHooks, config, SelectPhoneEntry),
        KYM_SLOT(TConfigHooks, config, EmailShowAndPoll),
        KYM_SLOT(TConfigHooks, config, EditRectangle),
        KYM_SLOT(TConfigHooks, config, ConfigurableModules),
        KYM_SLOT(TConfigHooks, config, ConfigureModule),

        KYM_SLOT(TSchedulerHooks, scheduler, EditEntry),
        KYM_SLOT(TSchedulerHooks, scheduler, EditExpiry),
        KYM_SLOT(TSchedulerHooks, scheduler, EditRegions),
        KYM_SLOT(TSchedulerHooks, scheduler, BlockDetail),
        KYM_SLOT(TSchedulerHooks, scheduler, EditPage),
        KYM_SLOT(TSchedulerHooks, scheduler, AddHistory),
        KYM_SLOT(TSchedulerHooks, scheduler, HistoryPopup),
        KYM_SLOT(TSchedulerHooks, scheduler, PreviewFile),
        KYM_SLOT(TSchedulerHooks, scheduler, PreviewClock),
        KYM_SLOT(TSchedulerHooks, scheduler, ShowMovie),
        KYM_SLOT(TSchedulerHooks, scheduler, PreviewCrawlEntry),
        KYM_SLOT(TSchedulerHooks, scheduler, OpenPicture),
        KYM_SLOT(TSchedulerHooks, scheduler, TextEditor),
        KYM_SLOT(TSchedulerHooks, scheduler, InternetPostEdit),
        KYM_SLOT(TSchedulerHooks, scheduler, PostSchedule),

        KYM_SLOT(TEntryDialogHooks, entry, OpenFile),
        KYM_SLOT(TEntryDialogHooks, entry, BrowseFolder),
        KYM_SLOT(TEntryDialogHooks, entry, EditPage),
        KYM_SLOT(TEntryDialogHooks, entry, ShowWebPage),
        KYM_SLOT(TEntryDialogHooks, entry, PlayMedia),
        KYM_SLOT(TEntryDialogHooks, entry, AskYesNo),
        KYM_SLOT(TEntryDialogHooks, entry, ShowMessage),

        KYM_SLOT(TMainLinkSeams, link, SelectPhoneNumber),
        KYM_SLOT(TMainLinkSeams, link, SelectTCPAddress),
        KYM_SLOT(TMainLinkSeams, link, ExecuteSession),
        KYM_SLOT(TMainLinkSeams, link, AskPassword),
        KYM_SLOT(TMainLinkSeams, link, ShowMessage),
        KYM_SLOT(TMainLinkSeams, link, WithPrompt),
        KYM_SLOT(TMainLinkSeams, link, PopupProfileMenu),
        KYM_SLOT(TMainLinkSeams, link, ModemLights),

        KYM_VARIABLE(OnScheduleReadError),
        KYM_VARIABLE(OpenPictureStreamHook),
        KYM_VARIABLE(ReportPageError),
        KYM_VARIABLE(CreateMovieComponentHook),
        KYM_VARIABLE(CreateOverlayComponentHook),
        KYM_VARIABLE(PageCanvasChangedHook),
        KYM_VARIABLE(CreateLiveLineComponentHook),
        KYM_VARIABLE(ClockTime),
        KYM_VARIABLE(CreateWeatherUnitFrameHook),
        KYM_VARIABLE(WeatherClock),
        KYM_VARIABLE(RegisterAnimationDLLHook),
        KYM_VARIABLE(ControlKeyHeld),
        KYM_VARIABLE(InsertPosition),
        KYM_VARIABLE(BatchNow),
        KYM_VARIABLE(MsSinceStart),
        KYM_VARIABLE(TextPageMaker),
        KYM_VARIABLE(StretchSmoothHook),
        KYM_VARIABLE(DisabledGlyphFilter),
        KYM_VARIABLE(TSchedRunner::FindTimeLoopHook),
        KYM_VARIABLE(TSchedRunner::InTimeLoopWindowHook),
        KYM_VARIABLE(PageClass),
        KYM_VARIABLE(LineClass),
        KYM_VARIABLE(PhraseClass),
        KYM_VARIABLE(AnimationClass),

        KYM_SETTER(SetSelectPrinterHook),
        KYM_SETTER(SetInternetSettingsReportHook),
        KYM_SETTER(SetTAPISessionFactory),
        KYM_SETTER(SetLoadInterruptionScheduleHook),
        KYM_SETTER(SetMediaPlayerTextHook),
        KYM_SETTER(SetModemConfigDialog),
        KYM_SETTER(SetFillGradientHook),
    };
}

// Where each hook table is declared.
const std::map<std::string, std::string> kTableHeaders = {
    {"TEditorCommandHooks", "editor/uEditorCommands.h"},
    {"TEditDialogHooks", "editor/uEditDialogs.h"},
    {"TWeatherHooks", "model/uBasicTextPage.h"},
    {"TLineMeasureHooks", "model/uBasicTextPage.h"},
    {"TToolHooks", "display/uToolHooks.h"},
    {"TDisplayHooks", "display/uDisplay.h"},
    {"TShellHooks", "display/uShellHooks.h"},
    {"TMenuHooks", "display/uMenuCommands.h"},
    {"TInterfacesHooks", "display/fInterfaces.h"},
    {"TConfigHooks", "display/fConfig.h"},
    {"TSchedulerHooks", "scheduler/fScheduler.h"},
    {"TEntryDialogHooks", "scheduler/uEntryDialogs.h"},
    {"TMainLinkSeams", "remote/uMainLink.h"},
};

std::string ReadSource(const std::filesystem::path& relative)
{
    // A file that cannot be opened gives an empty string and no error. For a hook table that shows
    // up later as a struct with no slots, which the slot comparison reports by header name.
    std::ifstream in(kSource / relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A declared slot: its name and whether its comments say it is empty by design.
struct TDeclared {
    std::string Name;
    bool EmptyByDesign = false;
};

// Names of the function types declared across the sources ("using TAsk = std::function<...>",
// "using THook = void (*)(...)"), so that a slot of such a type counts as a hook.
const std::set<std::string>& FunctionAliases()
{
    // The tree is scanned on the first call only; the set then lives as long as the process, so
    // the returned reference stays valid. Names are kept without their namespace, and callers must
    // strip any qualification before they look one up.
    static const std::set<std::string> aliases = [] {
        std::set<std::string> names;
        // The first form is a std::function, the second a function pointer: "using THook = void
        // (*)(int);" yields THook. Excluding ';' keeps the search for "(*)" from running on into
        // the next declaration.
        const std::regex alias(R"(using\s+(\w+)\s*=\s*(std::function\s*<|[^;]*\(\s*\*\s*\)))");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource)) {
            const auto path = entry.path().string();
            // Only headers count, so an alias declared inside a .cpp file is not known to the
            // scans that ask for function types.
            if (entry.path().extension() != ".h" || path.find("/build") != std::string::npos ||
                path.find("/tests/") != std::string::npos || path.find("/.git/") != std::string::npos)
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            // The matches point into this string, so it has to be a named object that outlives the
            // loop; iterating over text.str() directly would leave them dangling.
            const std::string s = text.str();
            for (std::sregex_iterator m(s.begin(), s.end(), alias), end; m != end; ++m)
                names.insert((*m)[1]);
        }
        return names;
    }();
    return aliases;
}

// Splits a struct's body into its member declarations, each with the comment lines above it
// and the comment at its end.
std::vector<std::pair<std::string, std::string>> MemberDeclarations(const std::string& body)
{
    std::vector<std::pair<std::string, std::string>> members;
    // Both gather text over several lines until a ';' ends the member; they are then stored
    // together and emptied together.
    std::string code, comments;
    // Braces and parentheses share one counter. In "std::function<void()> Tick = [] { Run(); };"
    // the ';' after Run() is met at depth 1 and passed over, and the last one, at depth 0, ends
    // the member.
    int depth = 0;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        // The line is split at its first "//", so that brackets and semicolons inside a comment
        // neither change the depth nor end a member.
        const auto slash = line.find("//");
        const std::string comment = slash == std::string::npos ? "" : line.substr(slash);
        const std::string text = slash == std::string::npos ? line : line.substr(0, slash);
        // Added before the characters are scanned, so a comment after the ';' on the same line
        // still goes with the member that ends there and not with the next one.
        comments += comment + "\n";
        for (char c : text) {
            code += c;
            if (c == '{' || c == '(')
                ++depth;
            else if (c == '}' || c == ')')
                --depth;
            else if (c == ';' && depth == 0) {
                // The ';' is part of the stored text; the pattern for alias-typed members relies
                // on finding it, or an initializer, after the name.
                members.emplace_back(code, comments);
                code.clear();
                comments.clear();
            }
        }
        // True on a blank line, on a comment line and right after a member has ended. A comment
        // line keeps what was gathered, so a block of several lines adds up; a line without a
        // comment drops it, so a comment set off by a blank line does not count for the member
        // below.
        if (code.find_first_not_of(" \t\n") == std::string::npos) {
            code.clear();
            if (comment.empty())
                comments.clear();
        }
        // getline() removes the line break. Putting one back keeps the last word of a line apart
        // from the first word of the next when a declaration is spread over several lines.
        code += "\n";
    }
    // Text after the last ';' at the outer level belongs to no member and is left out.
    return members;
}

// The hook slots of one struct as its header declares them.
std::vector<TDeclared> DeclaredSlots(const std::string& header, const std::string& type)
{
    const std::string text = ReadSource(header);
    // The struct must be written exactly as "struct Name {", with single spaces and no base class.
    // Otherwise the result is empty, which the slot comparison reports as "no slots read".
    const auto start = text.find("struct " + type + " {");
    if (start == std::string::npos)
        return {};
    // The body ends at the first "};" that starts a line, so the indented end of a nested struct
    // or of a lambda does not cut it short.
    const auto end = text.find("\n};", start);
    const std::string body = text.substr(text.find('{', start) + 1, end - text.find('{', start) - 1);
    std::vector<TDeclared> declared;
    const std::regex functionMember(R"(^\s*std::function\s*<)");
    // The pattern wants one type name, one member name and then '=', '{' or ';'. A method such as
    // "void Clear();" fails at its parenthesis, while "bool Flag = false;" gets through and is
    // turned down later because bool is not among FunctionAliases().
    const std::regex aliasMember(R"(^\s*([\w:]+)\s+\w+\s*(=|\{|;))");
    // In a function pointer member the name stands inside the type, as in "void (*Tick)(int)", so
    // it is taken from the parentheses and not from the end of the declaration.
    const std::regex pointerMember(R"(\(\s*\*\s*(\w+)\s*\)\s*\()");
    const std::regex nameBeforeInit(R"((\w+)\s*(=[\s\S]*|\{[\s\S]*\}\s*)?;$)");
    for (const auto& [declaration, comments] : MemberDeclarations(body)) {
        std::string decl = declaration;
        decl.erase(0, decl.find_first_not_of(" \t\n"));
        std::smatch m;
        std::string name;
        if (std::regex_search(decl, m, pointerMember)) {
            name = m[1];
        } else if (std::regex_search(decl, functionMember)) {
            // The name follows the type's closing '>' at the outermost level.
            int angle = 0;
            // Counting is needed because template arguments nest: for
            // "std::function<void(std::vector<int>)> Tick;" the level goes 1, 2, 1, 0, the loop
            // stops at the last '>', and the rest, " Tick;", gives Tick.
            size_t i = decl.find('<');
            for (; i < decl.size(); ++i) {
                if (decl[i] == '<')
                    ++angle;
                else if (decl[i] == '>' && --angle == 0)
                    break;
            }
            std::smatch n;
            const std::string rest = decl.substr(i + 1);
            if (std::regex_search(rest, n, std::regex(R"(^\s*(\w+))")))
                name = n[1];
        } else if (std::regex_search(decl, m, aliasMember) && FunctionAliases().count(m[1].str().substr(m[1].str().rfind(':') + 1))) {
            // Reached only when the last part of the type is a known alias. For a type without
            // "::" rfind() gives npos, and npos + 1 wraps to 0, so the whole name is looked up.
            std::smatch n;
            if (std::regex_search(decl, n, std::regex(R"(^\s*[\w:]+\s+(\w+))")))
                name = n[1];
        }
        // Plain data members and methods match none of the three forms, leave the name empty and
        // are not slots.
        if (!name.empty())
            declared.push_back({name, comments.find(kEmptyByDesign) != std::string::npos});
    }
    return declared;
}

// Folders of programs and plug-ins that InstallProgram() does not start.
const std::set<std::string> kOutsideTheProgram = {"plugins", "viewers", "tools"};

// What a header says of a hook that belongs to no table; the hook's unqualified name is the key of
// the map that holds it.
struct TGlobalHook {
    bool EmptyByDesign = false;
    // Matters for a hook that is empty by design: a setter is then excused from HookSlots(),
    // whereas a variable must be listed all the same.
    bool Setter = false;
    std::filesystem::path Header; // relative to the source root
};

bool OutsideTheProgram(const TGlobalHook& hook)
{
    // The first part of the path decides: "plugins/a/b.h" gives "plugins". That works only while
    // Header is relative to the source root, since an absolute path would begin with the root
    // folder.
    return kOutsideTheProgram.count(hook.Header.begin()->string()) != 0;
}

// Whether the comment lines right above `at` (or, with `paragraph`, anywhere in the paragraph
// that holds it) say that the hook is empty by design.
bool SaysEmptyByDesign(const std::string& text, size_t at, bool paragraph)
{
    if (paragraph) {
        // The paragraph starts at the last blank line before the position, or at the top of the
        // file when there is none. Text after the position is not searched.
        const size_t blank = text.rfind("\n\n", at);
        const size_t from = blank == std::string::npos ? 0 : blank;
        return text.substr(from, at - from).find(kEmptyByDesign) != std::string::npos;
    }
    // Finds the line break that ends the line above the declaration. Unlike a table's members, a
    // hook looked up this way gets no credit for a comment at the end of its own line.
    size_t lineStart = text.rfind('\n', at);
    // Goes up one line per turn. The check for 0 keeps lineStart - 1 from wrapping round when the
    // file begins with a line break.
    while (lineStart != std::string::npos && lineStart > 0) {
        const size_t previous = text.rfind('\n', lineStart - 1);
        const size_t from = previous == std::string::npos ? 0 : previous + 1;
        const std::string line = text.substr(from, lineStart - from);
        const auto first = line.find_first_not_of(" \t");
        // A blank line or a line of code ends the search, so the marker has to stand in the
        // unbroken block of comment lines that touches the declaration.
        if (first == std::string::npos || line.compare(first, 2, "//") != 0)
            return false;
        if (line.find(kEmptyByDesign) != std::string::npos)
            return true;
        // At the first line of the file this is npos, which ends the loop after that line has been
        // looked at.
        lineStart = previous;
    }
    return false;
}

// The hooks that are variables of their own (a global std::function or function pointer
// that a higher library fills) and the hooks set through a setter of their own ("THook
// SetSomeHook(THook hook);" at namespace level), as the headers declare them. A setter's
// comment is its paragraph, which holds the hook's type too.
std::map<std::string, TGlobalHook> GlobalHookDeclarations()
{
    // The match inside the angle brackets runs to the last '>' before the name, so nested template
    // arguments are covered: "extern std::function<void(std::vector<int>)> Ask;" gives Ask.
    // Excluding ';' holds it to one declaration.
    const std::regex externFunction(R"(\bextern\s+std::function\s*<[^;]*>\s+(\w+)\s*;)");
    // Fits any extern variable with a one-word type, "extern int Count;" too. Only the later
    // look-up in FunctionAliases() makes it a hook.
    const std::regex externAlias(R"(\bextern\s+(\w+)\s+(\w+)\s*;)");
    const std::regex externPointer(R"(\bextern\s+[\w:<>]+\s*\(\s*\*\s*(\w+)\s*\)\s*\()");
    const std::regex staticMember(R"(\bstatic\s+inline\s+std::function\s*<[^;]*>\s+(\w+)\s*;)");
    // A declaration must begin in the first column, which leaves out indented member functions,
    // and take exactly one parameter, whose type is the third group. The match stops at the ';',
    // so the line break after it is still there to start a match for a setter on the next line.
    const std::regex setter(R"((^|\n)[\w:<>]+\s+(Set\w+)\s*\(\s*(?:const\s+)?(\w+)\s*&?\s*\w*\s*\)\s*;)");
    const std::set<std::string> skippedFolders = {"tests", "fuzz", "bench", ".git"};
    std::map<std::string, TGlobalHook> found;
    // The iterator is written out because skipping a folder has to be asked of the iterator
    // itself, which a range-based for does not expose.
    for (auto it = std::filesystem::recursive_directory_iterator(kSource); it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string folder = it->path().filename().string();
        // rfind() with position 0 tests a prefix: "build-debug" gives 0 and is skipped, "rebuild"
        // gives npos and is searched.
        if (it->is_directory() && (skippedFolders.count(folder) || folder.rfind("build", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().extension() != ".h")
            continue;
        // Kept relative so that OutsideTheProgram() can read the top folder from it.
        const auto header = std::filesystem::relative(it->path(), kSource);
        const std::string text = ReadSource(header);
        // Entries are keyed by the bare name, so a further declaration of the same name replaces
        // the one noted before. The last argument also chooses how the marker is searched: by
        // paragraph for a setter, by the comment lines directly above for a variable.
        const auto note = [&](size_t at, const std::string& name, bool isSetter) {
            found[name] = {SaysEmptyByDesign(text, at, isSetter), isSetter, header};
        };
        // These three patterns carry the name in their first group and need no further check of
        // the type. The other two name a type that must first be found among the aliases, hence
        // their own loops.
        for (const auto* pattern : {&externFunction, &externPointer, &staticMember})
            for (std::sregex_iterator m(text.begin(), text.end(), *pattern), end; m != end; ++m)
                note(size_t(m->position(0)), (*m)[1], false);
        for (std::sregex_iterator m(text.begin(), text.end(), externAlias), end; m != end; ++m)
            if (FunctionAliases().count((*m)[1]))
                note(size_t(m->position(0)), (*m)[2], false);
        // The position of group 2, the setter's name, is used because the whole match can begin
        // with the line break before the declaration.
        for (std::sregex_iterator m(text.begin(), text.end(), setter), end; m != end; ++m)
            if (FunctionAliases().count((*m)[3]))
                note(size_t(m->position(2)), (*m)[2], true);
    }
    return found;
}

// Whether a hook of a plug-in or separate program is defined with an implementation in its
// folder ("THook Name = Implementation;").
bool DefinedWithItsImplementation(const std::string& name, const std::filesystem::path& folder)
{
    // "THook Ask = &RealAsk;" matches, while "THook Ask = nullptr;" and "THook Ask{};" do not. The
    // spaces after '=' cannot be given back to get past the nullptr check, because the character
    // that must follow is '&', '[' or a word character. The name goes in unescaped, which is fine
    // for a plain identifier.
    const std::regex definition(R"(\b\w[\w:<>]*\s+)" + name + R"(\s*(=\s*(?!nullptr\b)[&\w\[]|\{\s*[&\w\[]))");
    // The caller passes the top folder, such as "plugins", so a definition in any .cpp file below
    // it is accepted.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / folder)) {
        if (entry.path().extension() != ".cpp")
            continue;
        const std::string text = ReadSource(std::filesystem::relative(entry.path(), kSource));
        if (std::regex_search(text, definition))
            return true;
    }
    return false;
}

std::string UnqualifiedName(const std::string& name)
{
    // "TSchedRunner::InTimeLoopWindowHook" becomes "InTimeLoopWindowHook". The header patterns
    // capture bare names, so qualified names from HookSlots() must be cut down before the two can
    // be compared.
    const auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The program's own sources (every folder but the tests, fuzzing and benchmarks), read once.
const std::vector<std::pair<std::filesystem::path, std::string>>& ProgramSources()
{
    // Built on the first call and then shared by the scan for event members and the scan for their
    // handlers, so both judge the same text.
    static const auto sources = [] {
        std::vector<std::pair<std::filesystem::path, std::string>> files;
        // Plug-ins, viewers and tools are not skipped, so their event members need a handler or
        // the marker like those of the program.
        const std::set<std::string> skippedFolders = {"tests", "fuzz", "bench", ".git"};
        for (auto it = std::filesystem::recursive_directory_iterator(kSource); it != std::filesystem::recursive_directory_iterator(); ++it) {
            const std::string folder = it->path().filename().string();
            if (it->is_directory() && (skippedFolders.count(folder) || folder.rfind("build", 0) == 0)) {
                it.disable_recursion_pending();
                continue;
            }
            const auto extension = it->path().extension();
            if (extension != ".h" && extension != ".cpp")
                continue;
            // Relative paths let a member be found by a name such as "net/uSimpleWeb.h" and keep
            // the failure messages short.
            const auto relative = std::filesystem::relative(it->path(), kSource);
            files.emplace_back(relative, ReadSource(relative));
        }
        return files;
    }();
    return sources;
}

// An event member of a class: "On..." of a function type ("std::function<...> OnQuit;",
// "TNotifyEvent OnClick;", names in a list too), where it is declared.
struct TEventMember {
    // Holds one name; a declaration that lists several events yields one entry for each.
    std::string Name;
    std::filesystem::path File;
    bool EmptyByDesign = false;
};

std::vector<TEventMember> EventMembers()
{
    // A first, cheap look at a single line. The required indentation leaves out namespace-level
    // variables written in the first column, which GlobalHookDeclarations() covers.
    const std::regex start(R"(^[ \t]+(std::function\s*<.*>|[\w:]+)\s+On\w+)");
    // The full check on the whole statement. "void OnPaint();" passes the first pattern but fails
    // here, since after the names only an initializer or the ';' may follow.
    const std::regex declaration(
        R"(^[ \t]+(std::function\s*<[^;]*>|[\w:]+)\s+(On\w+(?:\s*,\s*On\w+)*)\s*(?:=[^;]*|\{[^;]*\})?;)");
    std::vector<TEventMember> members;
    for (const auto& [file, text] : ProgramSources()) {
        // Lines are walked by their offset in the text rather than through a stream, because both
        // the search for the ';' and the look at the comments above need the position in the whole
        // file.
        for (size_t from = 0; from < text.size();) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(from, end - from);
            std::smatch m;
            if (line.find("On") != std::string::npos && std::regex_search(line, m, start)) {
                // The declaration runs to its ';', over a few lines at most.
                const size_t semicolon = text.find(';', from);
                // Without a ';' in the rest of the file the length is 0, and the empty statement
                // matches nothing.
                const std::string statement = text.substr(from, semicolon == std::string::npos ? 0 : semicolon + 1 - from);
                std::smatch d;
                // A statement of 600 characters or more is passed over and adds no event.
                if (statement.size() < 600 && std::regex_search(statement, d, declaration)) {
                    const std::string type = d[1];
                    // The name alone is not enough: "bool OnTop = false;" fits the pattern and is
                    // dropped here because bool is not a function type.
                    if (type.rfind("std::function", 0) == 0 || FunctionAliases().count(UnqualifiedName(type))) {
                        // Looked up once per statement, so a marker above a list of events holds
                        // for all the names in it.
                        const bool byDesign = SaysEmptyByDesign(text, from, false);
                        // A named copy, since the iterator below points into it. "OnEnter,
                        // OnLeave" gives two matches and so two members.
                        const std::string names = d[2];
                        const std::regex name(R"(On\w+)");
                        for (std::sregex_iterator n(names.begin(), names.end(), name), last; n != last; ++n)
                            members.push_back({n->str(), file, byDesign});
                    }
                }
            }
            from = end + 1;
        }
    }
    return members;
}

// The event names the program's sources give a handler ("x.OnClick = ...", "p->OnQuit = ...",
// "OnPaint = ..." in the class's own code); clearing one ("= nullptr", "= {}") is no handler.
std::set<std::string> AssignedEventNames()
{
    // The check after '=' keeps a comparison with "==" from counting. The value is what follows on
    // the same line up to a ';', and it is empty when the handler starts on the next line.
    const std::regex assignment(R"((On\w+)\s*=(?!=)\s*([^;]*))");
    std::set<std::string> names;
    for (const auto& [file, text] : ProgramSources()) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("On") == std::string::npos)
                continue;
            for (std::sregex_iterator m(line.begin(), line.end(), assignment), end; m != end; ++m) {
                // The pattern can start in the middle of a longer identifier: in "IsOnTop = true"
                // it finds "OnTop", and the 's' before it shows that this is no event name.
                const size_t at = size_t(m->position(1));
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_'))
                    continue;
                std::string before = line.substr(0, at);
                // Trailing blanks go, so that only what touches the name is judged. When nothing
                // but indentation stands before it, find_last_not_of() gives npos, npos + 1 is 0,
                // and the whole string is erased.
                before.erase(before.find_last_not_of(" \t") + 1);
                // Empty means the class's own code sets its member. In "TNotifyEvent OnClick =
                // Run;" the type is left over, so a declaration with an initializer is not taken
                // for an assignment.
                const bool onAnObject = before.empty() || before.ends_with(".") || before.ends_with("->");
                const std::string value = (*m)[2];
                // The whole value must be nullptr or an empty pair of braces to count as clearing.
                // An empty value, from a handler that begins on the next line, does not match and
                // therefore counts as a handler.
                const bool clears = std::regex_match(value, std::regex(R"(\s*(nullptr|\{\s*\})\s*)"));
                if (onAnObject && !clears)
                    names.insert((*m)[1]);
            }
        }
    }
    // Only names are kept, without class or file, so an assignment to OnClick on one object
    // answers for each member called OnClick.
    return names;
}

// The installation runs once for the suite, and its tests share the resulting hooks. A test that
// changed a hook without putting it back would change what the others see.
class ProgramInstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestApplication();
        InstallProgram();
    }
};

// Compares two views of the same hooks: whether each is filled now, from HookSlots(), and whether
// its declaration excuses it, from the text of the headers. An empty hook passes only with the
// marker.
TEST_F(ProgramInstallTest, EveryHookIsFilledUnlessEmptyByDesign)
{
    // Maps struct, then member, to whether the marker was found, so that equal member names in
    // different tables, such as OpenFile, stay apart.
    std::map<std::string, std::map<std::string, bool>> emptyByDesign;
    for (const auto& [type, header] : kTableHeaders)
        for (const auto& slot : DeclaredSlots(header, type))
            emptyByDesign[type][slot.Name] = slot.EmptyByDesign;

    for (const auto& slot : HookSlots()) {
        if (slot.Table.empty())
            continue;
        // A slot the header scan did not find is created here as false, so it gets no excuse and
        // has to be filled.
        const bool byDesign = emptyByDesign[slot.Table][slot.Name];
        EXPECT_TRUE(slot.Filled || byDesign) << slot.Table << "::" << slot.Name
            << " is empty after InstallProgram(): fill it in its library's Install function, or "
               "say why it stays empty with \"" << kEmptyByDesign << "\" above its declaration";
    }
    // Hooks outside the tables have their own scan, since they are declared in headers that no
    // list names in advance.
    const auto globals = GlobalHookDeclarations();
    for (const auto& slot : HookSlots()) {
        if (!slot.Table.empty())
            continue;
        const auto declared = globals.find(UnqualifiedName(slot.Name));
        // The order matters: the iterator may be read only once it is known not to be the end. A
        // variable the scan does not recognise gets no excuse and must be filled.
        const bool byDesign = declared != globals.end() && declared->second.EmptyByDesign;
        EXPECT_TRUE(slot.Filled || byDesign) << slot.Name << " is empty after InstallProgram(): fill it, or say "
            "why it stays empty with \"" << kEmptyByDesign << "\" above its declaration";
    }
}

// Every slot a hook table declares is checked above: a slot added to a table without a line in
// HookSlots() fails here, and so does a line for a slot that is gone.
TEST_F(ProgramInstallTest, TheCheckedSlotsAreEverySlotTheTablesDeclare)
{
    std::map<std::string, std::set<std::string>> checked;
    // Only the names matter in this test; whether a slot is filled is left to the test above.
    for (const auto& slot : HookSlots())
        if (!slot.Table.empty())
            checked[slot.Table].insert(slot.Name);
    for (const auto& [type, header] : kTableHeaders) {
        std::set<std::string> declared;
        for (const auto& slot : DeclaredSlots(header, type))
            declared.insert(slot.Name);
        // Tells a header that could not be read, or a struct written in another form, from a real
        // difference in slots. It ends the test there, so the tables after it are not compared in
        // that run.
        ASSERT_FALSE(declared.empty()) << "no slots read for " << type << " in " << header;
        // Equality works both ways. For TEditorCommandHooks the list holds CorrectWord and Inform,
        // so a third hook in the header fails, and so does removing one of the two there.
        EXPECT_EQ(declared, checked[type]) << "the slots of " << type << " (" << header << ")";
    }
}

// Every hook that is a variable of its own, and every setter of a hook that is not empty by
// design, is in HookSlots() too. A hook of a plug-in or of a separate program holds its
// implementation from its definition on.
TEST_F(ProgramInstallTest, EveryGlobalHookIsChecked)
{
    std::set<std::string> checked;
    for (const auto& slot : HookSlots())
        if (slot.Table.empty())
            checked.insert(UnqualifiedName(slot.Name));
    // Goes from the headers to the list only: a listed variable that no header pattern recognises
    // is not reported here.
    for (const auto& [name, hook] : GlobalHookDeclarations()) {
        // Taken first, because these hooks are judged by the text of their definition and need no
        // line in HookSlots().
        if (OutsideTheProgram(hook)) {
            EXPECT_TRUE(hook.EmptyByDesign || DefinedWithItsImplementation(name, *hook.Header.begin()))
                << "the hook " << name << " (" << hook.Header.string() << ") is not started by InstallProgram(): "
                   "define it with its implementation";
            continue;
        }
        if (hook.Setter && hook.EmptyByDesign)
            continue;
        EXPECT_TRUE(checked.count(name)) << "the hook " << name << " (" << hook.Header.string()
                                         << ") is not checked after InstallProgram()";
    }
}

// Every event member of a class in the program's sources is given a handler somewhere in
// them, or its declaration says why it stays empty (a control's event the program does not
// handle): an event added and never assigned fails here.
TEST_F(ProgramInstallTest, EveryEventMemberIsAssignedUnlessEmptyByDesign)
{
    // Declarations and assignments are gathered separately and meet only by event name in the loop
    // at the end.
    const auto members = EventMembers();
    const auto assigned = AssignedEventNames();
    // The scan sees events it must see: one given a handler, one empty by design.
    const auto find = [&](const std::string& name, const std::string& file) {
        // Name and file are both compared, as the same event name may be declared in several
        // headers.
        return std::find_if(members.begin(), members.end(), [&](const TEventMember& member) {
            return member.Name == name && member.File == file;
        });
    };
    // If a changed pattern or path made the scan return nothing, the loop below would have nothing
    // to check and would pass. These known events make such a scan fail instead, so they must be
    // replaced here if they are renamed or moved.
    ASSERT_NE(find("OnHeader", "net/uSimpleWeb.h"), members.end());
    ASSERT_TRUE(assigned.count("OnHeader"));
    const auto quit = find("OnQuit", "display/uPresentation.h");
    // Has to stop the test on failure, since the next line reads through the iterator.
    ASSERT_NE(quit, members.end());
    ASSERT_TRUE(quit->EmptyByDesign);
    for (const auto& member : members)
        EXPECT_TRUE(member.EmptyByDesign || assigned.count(member.Name))
            << "the event " << member.Name << " (" << member.File.string() << ") is assigned nowhere in the program: "
               "give it its handler where the program makes the object, say why it stays empty with \""
            << kEmptyByDesign << "\" above its declaration, or remove it";
}

} // namespace
} // namespace kym
