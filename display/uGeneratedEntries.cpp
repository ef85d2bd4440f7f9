/*
 * Turns slideshow, templated text and text page entries into further schedule entries, and draws
 * text pages. A maker entry first removes what it made before, then links the new entries behind
 * itself with OwnerEntry pointing back to it. Slideshows take their items from a file mask or a
 * playlist; templated text makes text page entries, which TextPageEntry either splits into
 * rendered items or shows through ShowTextPage. The made entries live in the runner's own linked
 * list, so removing them also has to repair the runner's positions and packages.
 */
#include "display/uGeneratedEntries.h"

#include <algorithm>

#include "display/uDisplay.h"
#include "display/uPageRenderer.h"
#include "effects/uWipe.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "foundation/uOEM.h"
#include "foundation/uSysHelpers.h"
#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "model/uSched.h"
#include "net/uInternetSession.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

// Top bit of FEntryState, set by ShowTextPage while the text has more to show than fitted on the
// page.
constexpr int32_t kStayOnEntry = int32_t(0x80000000u);
constexpr int32_t kAlignShift = 12;
constexpr uint32_t kNotShownWaitMs = 250;
// Fixed-column playlist lines: "SS" at column 1 or 2, the file in 5-20, seconds in 23-24 and
// the wipe number in 29-30 (counting from 1).
constexpr size_t kFixedFileStart = 4, kFixedFileLength = 16;
constexpr size_t kFixedSecondsStart = 22, kFixedWipeStart = 28;
constexpr size_t kMinTabPosition = 4; // a tab at position 5 or later
// Each ENTRYn group of a templated-text entry takes more than ten characters of its settings:
// a damaged COUNT visits no more groups than the text can hold.
constexpr size_t kMinGroupLength = 10;
// Video extensions when the media player registers none (the desktop plays these).
const char* const kDefaultVideoExtensions[] = {".AVI", ".MPG", ".MPEG", ".MP4", ".MOV", ".WMV", ".MKV", ".WEBM"};
constexpr TColor kNoColour = 0x1FFFFFFF;

// The first line that starts with '#' settles a playlist on Bar, the first usable tabbed line on
// Tab; from then on lines of other forms are not recognised.
enum class TPlaylistForm { Undetermined, Bar, Fixed, Tab };

// The results are views into the text, which must outlive them. CR, LF and CR LF each end one
// line: "a\r\n\r\nb" gives "a", "" and "b", and a line end at the very end adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
        if (end < text.size() && text[end] == '\r' && at < text.size() && text[at] == '\n')
            ++at;
    }
    return lines;
}

// Keeps empty fields, so column numbers hold: "A.GIF\t\t3" gives three fields. There is always at
// least one, which lets callers read the first unchecked.
std::vector<AnsiString> SplitTabs(std::string_view line)
{
    std::vector<AnsiString> fields;
    size_t at = 0;
    while (true) {
        const size_t tab = line.find('\t', at);
        fields.emplace_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos)
            return fields;
        at = tab + 1;
    }
}

bool IsDigitAt(std::string_view line, size_t index)
{
    // The bounds test comes first, so short lines can be probed at any column.
    return index < line.size() && line[index] >= '0' && line[index] <= '9';
}

// The entry is not linked to anything yet; the unique_ptr owns it until the caller releases it
// into InsertGeneratedEntry.
std::unique_ptr<TSched> MakeEntry(int32_t kind, int32_t flags, int32_t parm, const AnsiString& name,
                                  const AnsiString& config)
{
    auto entry = std::make_unique<TSched>();
    entry->Mode = kind;
    entry->Flags = flags;
    entry->Parm = parm;
    entry->Name = name;
    entry->Config = config;
    return entry;
}

// The comparison is in upper case, so the context's video extensions must be upper case and carry
// their dot. Whatever is not recognised counts as a page file.
int32_t KindByExtension(const AnsiString& file, const TPlaylistContext& context)
{
    const AnsiString ext = UpperCase(ExtractFileExt(file));
    if (ext == ".PPS")
        return smPowerpoint;
    if (ext == ".SWF")
        return 10;
    if (std::find(context.VideoExtensions.begin(), context.VideoExtensions.end(), ext) != context.VideoExtensions.end())
        return smMovie;
    return smFile;
}

// Reads "file|seconds|alignment", the last part being optional: "a.jpg | 7.6 |TL" gives a.jpg in
// the graphics folder, 8 seconds and alignment 0x2000. The alignment code is not trimmed.
void AddBarLine(std::string_view line, const TPlaylistContext& context, std::vector<std::unique_ptr<TSched>>& out)
{
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos)
        return;
    const AnsiString file = Trim(line.substr(0, bar));
    const std::string_view rest = line.substr(bar + 1);
    const size_t bar2 = rest.find('|');
    const AnsiString secondsText = Trim(rest.substr(0, bar2));
    const AnsiString alignText = bar2 == std::string_view::npos ? AnsiString() : AnsiString(rest.substr(bar2 + 1));
    double seconds = 0;
    // The range test keeps the rounded value within int32_t and also refuses NaN, since every
    // comparison with it is false. Such values count as 0.
    if (!TryStrToFloat(secondsText, seconds) || !(seconds > -2147483648.0 && seconds < 2147483647.0))
        seconds = 0;
    const int32_t parm = int32_t(Round(seconds));
    const int32_t kind = KindByExtension(file, context);
    // A page with no time is left out; presentations and movies are kept with 0.
    if (kind == smFile && parm == 0)
        return;
    // A name with either kind of slash is expanded as a path of its own; only a bare name is
    // looked for in the graphics folder.
    const bool hasFolder = file.find('\\') != AnsiString::npos || file.find('/') != AnsiString::npos;
    const AnsiString name = hasFolder ? (context.Expand ? context.Expand(file) : file) : context.GraphicsFolder + file;
    out.push_back(MakeEntry(kind, PlaylistAlignment(alignText, context.Alignment), parm, name, context.Config));
}

// A page (and the wipe before it) of the fixed or tab form.
void AddPageLine(const AnsiString& file, int32_t seconds, int32_t wipe, const TPlaylistContext& context,
                 std::vector<std::unique_ptr<TSched>>& out)
{
    // Unlike the bar form, names here are relative to the folder of the playlist itself.
    const AnsiString path = context.PlaylistFolder + file;
    // Tested before the wipe is added, so a missing page leaves no stray wipe behind.
    if (!context.Exists || !context.Exists(path))
        return;
    // Wipe 1 is WipeNames[0]; 0, negative numbers and numbers past the list add no wipe.
    if (wipe > 0 && size_t(wipe) <= context.WipeNames.size())
        out.push_back(MakeEntry(smWipe, 0, context.WipeSpeed, context.WipeNames[size_t(wipe - 1)], AnsiString()));
    out.push_back(MakeEntry(smFile, context.Alignment, seconds, path, context.Config));
}

// Indexes count from 0, so 22 and 28 are columns 23 and 29. A line that passes has at least 30
// characters, which keeps the caller's column cuts in range.
bool IsFixedLine(std::string_view line)
{
    const bool ss = line.substr(0, 2) == "SS" || (line.size() > 2 && line.substr(1, 2) == "SS");
    return ss && IsDigitAt(line, 22) && IsDigitAt(line, 23) && IsDigitAt(line, 28) && IsDigitAt(line, 29);
}

AnsiString MessageOf(const std::exception& e)
{
    // The library's own exceptions carry their text in Message(); all others give what().
    if (auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message();
    return e.what();
}

// Cuts the extensions out of a dialog filter: "Video|*.mp4;*.avi" gives ".MP4" and ".AVI". Repeats
// are dropped, and the built-in list is used only when the filter names none.
std::vector<AnsiString> VideoExtensions()
{
    std::vector<AnsiString> found;
    const AnsiString filter = MediaFileFilter({}, "video", {});
    for (size_t at = filter.find("*."); at != AnsiString::npos; at = filter.find("*.", at + 2)) {
        const size_t end = filter.find_first_of(";|", at);
        const AnsiString ext = UpperCase(filter.substr(at + 1, end == AnsiString::npos ? end : end - at - 1));
        if (std::find(found.begin(), found.end(), ext) == found.end())
            found.push_back(ext);
    }
    if (found.empty())
        found.assign(std::begin(kDefaultVideoExtensions), std::end(kDefaultVideoExtensions));
    return found;
}

// The normal files a name or mask matches (native path), in the order the folder lists them.
std::vector<AnsiString> MatchingFiles(const AnsiString& expanded)
{
    // Listed names come without their folder, so it is put back in front. A mask without a folder
    // searches "./" but returns bare names, and a path ending in a slash has no mask and matches
    // nothing.
    std::vector<AnsiString> files;
    const AnsiString folder = ExtractFilePath(expanded);
    const AnsiString mask = ExtractFileName(expanded);
    if (mask.empty())
        return files;
    for (const TSearchRec& rec : FindFiles(folder.empty() ? AnsiString("./") : folder, mask))
        files.push_back(folder + rec.Name);
    return files;
}

bool HasWildcard(const AnsiString& name) { return name.find_first_of("*?") != AnsiString::npos; }

// Follows the owners upwards: for a rendered item of a templated text, the first step finds the
// text page and the second finds the maker. The depth limit ends the walk even if the owners form
// a ring.
bool Generated(const TSched* entry, const TSched& maker)
{
    // Made from maker, or from an entry maker made (rendered items of generated text pages).
    for (int depth = 0; entry && depth < 8; ++depth, entry = entry->OwnerEntry)
        if (entry->OwnerEntry == &maker)
            return true;
    return false;
}

// --- Slideshows (kind 514) -------------------------------------------------------------------

TEntryResult SlideshowEntry(TSchedRunner& runner, TSched& entry)
{
    RemoveGeneratedEntries(runner, entry);
    const AnsiString name = ExpandDataPath(entry.Name);
    std::vector<std::unique_ptr<TSched>> made;
    // Only an existing file without wildcards is read as a playlist. A missing name goes the way
    // of a mask, finds nothing and leaves the slideshow empty.
    if (HasWildcard(name) || !FileExists(name)) {
        const int32_t flags = ReadKeyInt(entry.Config, "ALIGN", 0) << kAlignShift;
        for (const AnsiString& file : MatchingFiles(name))
            made.push_back(MakeEntry(entry.Parm2, flags, entry.Parm, file, entry.Config));
    } else {
        AnsiString text;
        if (ReadFileToString(name, text))
            made = ParsePlaylist(text, PlaylistContextFor(entry, name));
        else
            runner.FView->ShowErrorOnce("Cannot read the playlist " + name);
    }
    // Moves on with every insertion; putting each item directly behind the slideshow would reverse
    // their order.
    TSched* after = &entry;
    for (auto& item : made) {
        TSched* raw = item.release();
        InsertGeneratedEntry(*after, raw, entry);
        after = raw;
    }
    return TEntryResult::NextEnd;
}

// --- Templated text (kind 515) ---------------------------------------------------------------

AnsiString TemplateConfig(const TSched& entry)
{
    // The entry's own name is the template; the text files come from its settings.
    return "TEMPLATE=" + QuoteValue(entry.Name) + " TPLOPTIONS=(" + ReadKeyValue(entry.Config, "TPLOPTIONS", "") + ")";
}

// Every listed file becomes a text page entry with the maker's flags and time, sharing one
// configuration that names the template.
TEntryResult TemplatedTextEntry(TSchedRunner& runner, TSched& entry)
{
    RemoveGeneratedEntries(runner, entry);
    const AnsiString config = TemplateConfig(entry);
    TSched* after = &entry;
    std::vector<AnsiString> files = TemplatedTextFiles(entry.Config);
    for (const AnsiString& file : files) {
        TSched* made = MakeEntry(skTextPageKind, entry.Flags, entry.Parm, file, config).release();
        InsertGeneratedEntry(*after, made, entry);
        after = made;
    }
    return TEntryResult::Next;
}

// --- Text pages (kind 9) ---------------------------------------------------------------------

void RequeueLastWipes(uDisplay::TData& d)
{
    // Works only when no wipe is queued at all, so a wipe chosen for this page is not mixed with
    // an old one. Clones are queued, which leaves the last wipes in place for the pages after it.
    if (d.FWipeOut || d.FWipeIn)
        return;
    if (d.FLastWipeOut)
        d.FWipeOut = d.FLastWipeOut->Clone();
    if (d.FLastWipeIn)
        d.FWipeIn = d.FLastWipeIn->Clone();
}

TEntryResult TextPageEntry(TSchedRunner& runner, TSched& entry)
{
    // Nothing is touched until the previous page's time is over and the runner is free; the entry
    // is simply asked again.
    if (!runner.Due() || runner.Busy())
        return TEntryResult::Stay;
    uDisplay::TData& d = *runner.FData;
    TEntryResult result = TEntryResult::NextEnd;
    try {
        if (entry.OwnerEntry)
            RequeueLastWipes(d);
        // A page to be expanded shows nothing itself: it makes the rendered items behind it and
        // sets no waiting time.
        if (entry.Flags & tpExpand) {
            ExpandTemplate(runner, entry, entry.Name, entry.Config);
        } else {
            const uint32_t started = GetTickCount();
            if (ShowTextPage(*runner.FView, entry.Name, entry.Flags, entry.Config)) {
                d.FDuration = entry.Parm;
                Debug->LogLevel(1, RenderLog(),
                                Format("Displaying page for %d seconds, generation took %dms", entry.Parm,
                                       int(GetTickCount() - started)));
                runner.WaitSeconds(entry.Parm);
            } else {
                // A page without visible text, or with a file that could not be read, gives way
                // after 250 ms instead of holding the screen for its full time.
                d.FNextTime = GetTickCount64() + kNotShownWaitMs;
            }
        }
    } catch (const std::exception& e) {
        runner.FView->LogLine("Text page dropped: " + MessageOf(e));
        // An exception that reaches this point drops only this page; the schedule goes on with the
        // next entry.
        result = TEntryResult::Next;
    }
    d.FManualBack = false;
    return result;
}

// Spaces, control characters and 127 do not count, while every byte from 128 up does, so accented
// text is visible. The cast matters where char is signed and such bytes would be negative.
bool HasVisibleCharacter(const AnsiString& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = uint8_t(c);
        return (u >= 33 && u <= 126) || u >= 128;
    });
}

// The end-of-story picture: "placeholder.png" in a folder, when it loads as a picture.
std::unique_ptr<TPicture> LoadEndMarker(const AnsiString& folder)
{
    const AnsiString path = IncludeTrailingDelimiter(folder, '/') + "placeholder.png";
    if (!FileExists(path))
        return nullptr;
    auto picture = std::make_unique<TPicture>();
    try {
        // A damaged picture costs only the marker, not the page.
        LoadPictureEntry(*picture, path);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (picture->Width() <= 0 || picture->Height() <= 0)
        return nullptr;
    return picture;
}

void StyleCanvasFrom(TCanvas& canvas, const TTextPage& page)
{
    const TTextPhrase* phrase = page.DefaultPhrase.get();
    if (!phrase)
        return;
    // Both the flag and a real colour are needed for a filled background; otherwise the clear
    // brush lets the template's picture show through behind the text.
    if ((phrase->Flags & pfBackground) && phrase->BkColor != kNoColour) {
        canvas.Brush().SetColor(phrase->BkColor);
        canvas.Brush().SetStyle(bsSolid);
    } else {
        canvas.Brush().SetStyle(bsClear);
    }
    // Read before the font is replaced, so that a phrase without a colour can put the canvas's
    // colour back.
    const TColor colour = canvas.Font().Color();
    FontRecordToFont(phrase->Font, canvas.Font());
    canvas.Font().SetColor(phrase->Color != kNoColour ? phrase->Color : colour);
}

} // namespace

// Codes must match exactly, including case; an empty or unknown code gives the default. The values
// are ALIGN numbers already shifted: "TL" is 2 << 12.
int32_t PlaylistAlignment(const AnsiString& code, int32_t def)
{
    static const struct {
        const char* Code;
        int32_t Value;
    } codes[] = {{"D", 0x0000}, {"A", 0x1000}, {"TL", 0x2000}, {"BL", 0x3000}, {"TR", 0x4000}, {"BR", 0x5000}, {"F", 0x6000}};
    for (const auto& c : codes)
        if (code == c.Code)
            return c.Value;
    return def;
}

std::vector<std::unique_ptr<TSched>> ParsePlaylist(std::string_view text, const TPlaylistContext& context)
{
    std::vector<std::unique_ptr<TSched>> out;
    TPlaylistForm form = TPlaylistForm::Undetermined;
    for (std::string_view line : SplitLines(text)) {
        // Tested before each line; one line adds at most two entries, a wipe and its page.
        if (out.size() >= kMaxPlaylistEntries)
            break;
        if (form == TPlaylistForm::Undetermined && !line.empty() && line[0] == '#')
            form = TPlaylistForm::Bar;
        // In this form '#' lines are comments, including the one that settled it, and every other
        // line is tried as an entry.
        if (form == TPlaylistForm::Bar) {
            if (line.empty() || line[0] != '#')
                AddBarLine(line, context, out);
            continue;
        }
        if (form == TPlaylistForm::Undetermined && IsFixedLine(line)) {
            const AnsiString file = Trim(line.substr(kFixedFileStart, kFixedFileLength));
            const int32_t seconds = StrToIntDef(AnsiString(line.substr(kFixedSecondsStart, 2)), context.DefaultSeconds);
            const int32_t wipe = StrToIntDef(AnsiString(line.substr(kFixedWipeStart, 2)), 0);
            AddPageLine(file, seconds, wipe, context, out);
            continue;
        }
        const size_t tab = line.find('\t');
        // The tab's index counts from 0: "A.B\t5" has it at 3 and is refused, "A.GIF\t5" has it at
        // 5 and is taken.
        if (tab == std::string_view::npos || tab < kMinTabPosition ||
            (form != TPlaylistForm::Undetermined && form != TPlaylistForm::Tab))
            continue;
        const std::vector<AnsiString> fields = SplitTabs(line);
        // A heading such as "Name\tTime" has no dot in its first field, so it is skipped without
        // settling the form.
        if (fields[0].find('.') == AnsiString::npos)
            continue;
        form = TPlaylistForm::Tab;
        // A missing or unreadable time falls back to the slideshow's own, a missing wipe to none.
        const int32_t seconds = fields.size() > 1 ? StrToIntDef(Trim(fields[1]), context.DefaultSeconds) : context.DefaultSeconds;
        const int32_t wipe = fields.size() > 2 ? StrToIntDef(Trim(fields[2]), 0) : 0;
        AddPageLine(fields[0], seconds, wipe, context, out);
    }
    return out;
}

// Gathers all that ParsePlaylist needs from settings and disk, so the parser itself depends only
// on the text and this context.
TPlaylistContext PlaylistContextFor(const TSched& slideshow, const AnsiString& playlistFile)
{
    TPlaylistContext context;
    context.PlaylistFolder = ExtractFilePath(playlistFile);
    const AnsiString graphics = Config ? Config->DirectoryGraphics : AnsiString(".\\Graphics\\");
    context.GraphicsFolder = IncludeTrailingDelimiter(graphics, '\\');
    TStringList wipes;
    GetWipeNames(wipes);
    for (int i = 0; i < wipes.Count(); ++i)
        context.WipeNames.push_back(wipes[i]);
    context.WipeSpeed = ReadRegInteger("WipeSpeed", 4);
    context.VideoExtensions = VideoExtensions();
    context.DefaultSeconds = slideshow.Parm;
    // The same scale as PlaylistAlignment: ALIGN=4 gives 0x4000, the value of "TR".
    context.Alignment = ReadKeyInt(slideshow.Config, "ALIGN", 0) << kAlignShift;
    context.Config = slideshow.Config;
    context.Exists = [](const AnsiString& path) { return FileExists(path); };
    context.Expand = [](const AnsiString& name) { return ExpandDataPath(name); };
    return context;
}

// Returns the number of entries removed. The whole schedule behind the maker is searched, so made
// entries are found even when others stand between them.
int RemoveGeneratedEntries(TSchedRunner& runner, TSched& maker)
{
    // Collected first and deleted later: Generated follows owner pointers, and a rendered item's
    // owner may itself be one of the entries to go.
    std::vector<TSched*> doomed;
    for (TSched* entry = maker.Next; entry; entry = entry->Next)
        if (Generated(entry, maker))
            doomed.push_back(entry);
    if (doomed.empty())
        return 0;
    auto gone = [&](const TSched* entry) { return std::find(doomed.begin(), doomed.end(), entry) != doomed.end(); };
    // A runner standing on a removed entry goes back to the maker, which stays in the list.
    if (gone(runner.FCurrent))
        runner.FCurrent = &maker;
    if (gone(runner.FSavedPosition))
        runner.FSavedPosition = &maker;
    // A loop needs both ends, so losing one clears the two together.
    if (gone(runner.FLoopStart) || gone(runner.FLoopStop))
        runner.FLoopStart = runner.FLoopStop = nullptr;
    auto& packages = runner.FData->FPackages;
    // Only this runner's packages are dropped, and one pointer to a removed entry, as its entry or
    // as either end of its block, is enough.
    std::erase_if(packages, [&](const std::unique_ptr<TPackage>& p) {
        return p->Owner == &runner && (gone(p->Entry) || gone(p->BlockStart) || gone(p->BlockEnd));
    });
    for (TSched* entry : doomed) {
        if (entry->Prev)
            entry->Prev->Next = entry->Next;
        if (entry->Next)
            entry->Next->Prev = entry->Prev;
        // Unlinked on both sides before the delete, so neither neighbour keeps a pointer to it.
        entry->Next = entry->Prev = nullptr;
        delete entry;
    }
    return int(doomed.size());
}

// Hands the entry over to the list. Inserting X after A in A, B gives A, X, B; the new entry's own
// links are set first, because after.Next still names B at that point.
void InsertGeneratedEntry(TSched& after, TSched* entry, TSched& maker)
{
    entry->OwnerEntry = &maker;
    entry->Prev = &after;
    entry->Next = after.Next;
    if (after.Next)
        after.Next->Prev = entry;
    after.Next = entry;
}

AnsiString StripTemplateText(const AnsiString& text)
{
    AnsiString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The cast is needed where char is signed, as the byte would then never equal 0xF1.
        if (uint8_t(c) == 0xF1)
            continue;
        // Only the '<' directly before a line end is dropped and the line end stays: "One<\r\nTwo"
        // becomes "One\r\nTwo".
        if (c == '<' && i + 1 < text.size() && text[i + 1] == '\r')
            continue;
        out += c;
    }
    return Trim(out);
}

std::vector<AnsiString> TemplatedTextFiles(const AnsiString& config)
{
    const int64_t stated = GetKeyInt(config, "COUNT", 0);
    // With 200 characters of settings, a COUNT of 1000000 is cut to 21, and a negative one to 0.
    const int count = int(std::clamp<int64_t>(stated, 0, int64_t(config.size() / kMinGroupLength) + 1));
    std::vector<AnsiString> added;  // every file of every group, to skip repeats of masks
    std::vector<AnsiString> result; // the order behind the entry
    for (const AnsiString& group : ReadNumberedKeyValues(config, "ENTRY", count)) {
        const AnsiString name = ExpandDataPath(GetKeyValue(group, "NAME"));
        if (name.empty())
            continue;
        const bool mask = HasWildcard(name);
        std::vector<AnsiString> files;
        for (const AnsiString& file : MatchingFiles(name)) {
            // Only masks skip files already listed; a file given by its plain name is shown again
            // each time it is named.
            if (mask && std::find(added.begin(), added.end(), file) != added.end())
                continue;
            files.push_back(file);
            added.push_back(file);
        }
        // Each group goes in front of the earlier ones while its own files keep their order:
        // ENTRY1 with a and b and ENTRY2 with c give c, a, b.
        result.insert(result.begin(), files.begin(), files.end());
    }
    return result;
}

// Draws the text over a template page, or over a plain black page when there is no usable
// template. The result tells whether the text has visible characters, not whether a page was
// drawn: an empty text or an error message is put on screen too.
bool ShowTextPage(TfrmView& view, const AnsiString& fileName, int32_t flags, const AnsiString& config)
{
    uDisplay::TData& d = *view.FData;
    view.LogLine("Displaying text page: " + fileName);
    view.StopPageComponents();
    const AnsiString templateFile = ExpandDataPath(ReadKeyValue(config, "TEMPLATE", ""));
    std::unique_ptr<TBitmap> ownBitmap;
    TBitmap* canvasBitmap = nullptr;
    TTextPage* stylePage = nullptr; // the loaded template page, until AfterThreadLoad takes it
    if (!templateFile.empty() && FileExists(templateFile) && view.ThreadLoad(templateFile, -1)) {
        stylePage = view.FLoadedPage.load();
        // The text is drawn straight into the template's picture, so it has to be a bitmap; any
        // other kind leads to the plain page.
        canvasBitmap = view.FLoadedPicture ? dynamic_cast<TBitmap*>(view.FLoadedPicture->Graphic()) : nullptr;
    }
    TRect rect;
    if (canvasBitmap && stylePage) {
        // The text fills the whole picture unless the template names a non-empty import area; the
        // page's offset shifts either one.
        rect = TRect{0, 0, canvasBitmap->Width(), canvasBitmap->Height()};
        if (stylePage->AsciiImport && !IsEmptyRect(stylePage->AsciiImport->Area))
            rect = stylePage->AsciiImport->Area;
        rect = OffsetRect(rect, stylePage->OffsetX, stylePage->OffsetY);
        StyleCanvasFrom(canvasBitmap->Canvas(), *stylePage);
    } else {
        const TRect client = view.ClientRect();
        ownBitmap = std::make_unique<TBitmap>(client.Width(), client.Height(), pf32bit);
        canvasBitmap = ownBitmap.get();
        TCanvas& canvas = canvasBitmap->Canvas();
        canvas.Brush().SetColor(clBlack);
        canvas.FillRect(client);
        canvas.Font().SetName("Courier New");
        canvas.Font().SetSize(14);
        canvas.Font().SetColor(clWhite);
        // Set after the fill, which needs a solid brush; the text is then drawn without boxes
        // behind it.
        canvas.Brush().SetStyle(bsClear);
        rect = client;
        // Also reached when a template loaded without a bitmap. Clearing this makes the end of the
        // method take the plain page's way.
        stylePage = nullptr;
    }

    AnsiString text = ReadKeyValue(config, "TEXT", "");
    bool shown = false;
    std::unique_ptr<TPicture> marker;
    if (!text.empty()) {
        // Text given with the entry shows for its time, as text read from a file does.
        shown = HasVisibleCharacter(text);
    } else {
        marker = LoadEndMarker(ExtractFilePath(fileName));
        AnsiString contents;
        try {
            // Caught just below, so an unreadable file shows its error on the page and the method
            // returns false.
            if (!ReadFileToString(fileName, contents))
                throw Exception("cannot read the file");
            text = (flags & tpHTML) ? Trim(ExtractHTMLText(contents)) : StripTemplateText(contents);
            shown = HasVisibleCharacter(text);
        } catch (const std::exception& e) {
            text = "File: " + fileName + "\r\nException: " + MessageOf(e);
            shown = false;
        }
    }
    TCanvas& canvas = canvasBitmap->Canvas();
    {
        TCanvasLock lock(canvas);
        TPageRenderer renderer(&canvas);
        renderer.SetFileName(fileName);
        // The renderer gets a bare pointer; the marker is declared outside this block and so
        // outlives it.
        if (marker)
            renderer.SetEndMarker(marker->Graphic());
        renderer.SetOptions(ReadKeyValue(config, "TPLOPTIONS", ""));
        renderer.SetText(text, ReadKeyInt(config, "TYPE", dtAutomatic));
        renderer.SetPosition(d.FTextPosition);
        renderer.FStylePage = stylePage;
        renderer.FWordWrap = (flags & tpNoWrap) == 0;
        renderer.Render(rect);
        // A text longer than the page keeps its entry and stores where it stopped; the next call
        // begins there through SetPosition.
        if (renderer.FDone) {
            d.FEntryState &= ~kStayOnEntry;
        } else {
            d.FEntryState |= kStayOnEntry;
            d.FTextPosition = renderer.Position();
        }
    }
    // A template page goes on through the normal end of a page load. The plain bitmap belongs to
    // this method, so the next image is built from it before it is freed on return.
    if (stylePage) {
        view.AfterThreadLoad(fileName, 0);
    } else {
        view.BuildNextImage(canvasBitmap, 0, nullptr);
        view.BeginPageTransition();
    }
    return shown;
}

// Splits a text into pages without drawing them and adds one rendered text entry for each, with
// the page's text as its name. A missing file counts as empty text.
void ExpandTemplate(TSchedRunner& runner, TSched& entry, const AnsiString& fileName, const AnsiString& config)
{
    try {
        const AnsiString path = ExpandDataPath(fileName);
        AnsiString text;
        if (FileExists(path))
            ReadFileToString(path, text);
        // The old items go only after the file was read, so an exception up to there leaves them
        // in place.
        RemoveGeneratedEntries(runner, entry);
        // No canvas is given, because the renderer only divides the text here.
        TPageRenderer renderer(nullptr);
        renderer.SetOptions(ReadKeyValue(config, "TPLOPTIONS", ""));
        renderer.SetText(text, ReadKeyInt(config, "TYPE", dtAutomatic));
        const AnsiString itemConfig = "TEMPLATE=" + QuoteValue(ReadKeyValue(config, "TEMPLATE", "")) +
                                      " FILE=" + QuoteValue(fileName) + " TPLOPTIONS=(" + renderer.FOptions + ")";
        TSched* after = &entry;
        AnsiString page;
        int32_t pageFlags = 0;
        while (renderer.GetNextPage(page, pageFlags)) {
            auto item = MakeEntry(skRenderedTextKind, entry.Flags, entry.Parm, page, itemConfig);
            // The items take over the entry's remaining parameters, as MakeEntry sets only the
            // first one.
            item->Parm2 = entry.Parm2;
            item->Parm3 = entry.Parm3;
            TSched* raw = item.release();
            InsertGeneratedEntry(*after, raw, entry);
            after = raw;
        }
    } catch (const std::exception&) {
        // A text that cannot be split leaves what was made so far.
    }
}

void InstallGeneratedEntries()
{
    RegisterEntryAction(skSlideshowKind, SlideshowEntry);
    RegisterEntryAction(smTemplatedText, TemplatedTextEntry);
    RegisterEntryAction(skTextPageKind, TextPageEntry);
    // Entries of this kind have no action of their own and are passed at once.
    RegisterEntryAction(skQuoteKind, [](TSchedRunner&, TSched&) { return TEntryResult::NextEnd; });
}

} // namespace kym
