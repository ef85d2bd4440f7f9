/*
 * Turns the text of an e-mailed page description into saved page files and batch jobs that insert
 * them, and writes the answer to the sender. HandleSubmission picks and decodes the message's
 * text, ParseSubmission reads it line by line into a TParser, and the parser lays out each section
 * on the current page, saves the page and queues it through QueueAutoBatch. Picture attachments
 * are saved only when a page names one, through the callback handed to the parser. AddedFiles
 * carries the saved pages from the parser to AuthorizeFiles, so parsing has to come first.
 * ParseSubmission empties that list at its start, so it describes one submission at a time.
 */
#include "remote/uSubmission.h"

#include <cstdio>
#include <fstream>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uDate.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "net/uInternet.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "remote/uBatch.h"
#include "remote/uEmailSchedule.h"
#include "remote/uRemotePaths.h"
#include "remote/uBatchSchedule.h"
#include "foundation/uBase64.h"
#include "model/uExtGraphic.h"
#include "platform/rtl/format.h"
#include "platform/sys/clock.h"

#include <cstring>
#include <functional>
#include <random>

namespace kym {

using namespace InternetSettings;

// SavePage appends to this list and AuthorizeFiles later fills in AuthID and Scheduled on the same
// entries. Being global, it allows only one submission to be in progress.
std::vector<TAddFileInfo> AddedFiles;

namespace {

// Titles and file names of a submission become folder and file names: plain names only.
bool PlainName(const AnsiString& name)
{
    // An empty name is refused here, so callers for which empty means "not given" test for that
    // before calling.
    if (name.empty() || name.size() > 100 || name == "." || name == "..")
        return false;
    // The cast matters where char is signed: without it, bytes from 128 up would compare as
    // negative, fall below 32 and refuse every accented letter.
    for (char c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || uint8_t(c) < 32)
            return false;
    return true;
}

// Bounds of the numbers a submission gives: page positions and sizes, font sizes, colour
// components, days and seconds. Every sum the layout makes of them stays far inside an int.
constexpr long kMaxLayout = 32767;
constexpr long kMaxDays = 36600;
constexpr long kMaxPageSeconds = 86400;

// None is text that is no number and leaves the caller's default without a word; OutOfRange is a
// number beyond the bounds, which callers answer with a warning.
enum class TNumber { None, Valid, OutOfRange };

// The text as a whole decimal number (blanks around it allowed) within lo..hi.
TNumber ReadNumber(const AnsiString& text, long lo, long hi, int& value)
{
    // The value is written only for Valid, so a caller can preload its default and ignore the
    // result.
    const AnsiString t = Trim(text);
    try {
        size_t used = 0;
        const long v = std::stol(t, &used);
        // stol stops at the first character it can't use, so "12px" is read as 12 with 2 of 4
        // characters used and counts as no number.
        if (used != t.size())
            return TNumber::None;
        // The range is tested while the number is still a long, so the narrowing to int below
        // can't change it.
        if (v < lo || v > hi)
            return TNumber::OutOfRange;
        value = int(v);
        return TNumber::Valid;
    } catch (const std::out_of_range&) {
        // More digits than a long can hold are still a number, so they are reported like any other
        // value beyond the bounds. Empty text and text without leading digits raise
        // invalid_argument instead and end as None.
        return TNumber::OutOfRange;
    } catch (...) {
        return TNumber::None;
    }
}

// The state of one submission: the header's values, which hold for all its pages, the pending
// section (PageName, Kind, Format, Text) and the page under construction. Reply is a reference to
// the caller's list, which must outlive the parser.
struct TParser {
    TParser(std::vector<AnsiString>& reply, const AnsiString& replyTo) : Reply(reply), ReplyTo(replyTo) {}
    std::vector<AnsiString>& Reply;
    AnsiString ReplyTo;
    AnsiString Title, StartText, DaysText, TimeText, FileName, Background, Group, Markets;
    int Days = 0;
    // Warnings and Queued are only ever set, so one warning marks the whole submission and one
    // queued page is enough to keep it from failing.
    bool PasswordOK = false, Warnings = false, Queued = false;
    int ResW = 0, ResH = 0;
    AnsiString PageName;
    // The block being read: 1 and 2 are the formatting of heading and body, 101 and 102 their
    // text, 0 is none. Kind % 100 therefore tells heading from body whichever block came last, and
    // Kind < 100 tells formatting from text.
    int Kind = 0;
    std::vector<std::pair<AnsiString, AnsiString>> Format;
    std::vector<AnsiString> Text;
    std::unique_ptr<TTextPage> Page;
    // Saves the message's picture attachments; the first one's path (empty: none).
    std::function<AnsiString()> SaveAttachments;

    void Warn(const AnsiString& text)
    {
        Reply.push_back(text);
        Warnings = true;
    }

    // The number the text gives within lo..hi; the default when it gives none, and when it is
    // out of range also the warning.
    int Number(const AnsiString& text, long lo, long hi, int def, const AnsiString& warning)
    {
        int value = def;
        if (ReadNumber(text, lo, hi, value) == TNumber::OutOfRange)
            Warn(warning);
        return value;
    }

    // A number of the pending section's formatting; out of range it is refused as an invalid
    // formatting entry.
    int FormatNumber(const char* name, long lo, long hi, int def)
    {
        // A missing entry gives empty text, which is no number, so it takes the default without a
        // warning.
        const AnsiString value = FormatValue(name);
        return Number(value, lo, hi, def, AnsiString("Invalid section heading: ") + name + "=" + value);
    }

    // The first entry of a name wins and case is ignored. A missing entry and one with an empty
    // value look the same to the callers.
    AnsiString FormatValue(const char* name) const
    {
        for (const auto& [n, v] : Format)
            if (SameText(n, name))
                return v;
        return AnsiString();
    }

    // Closes the pending section: reports what is missing, hands the section to AddText and clears
    // it. PageName stays, because the body section that follows a heading belongs to the same
    // page.
    void BuildSection()
    {
        // A section title without a page name gives an empty PageName, and its contents are
        // dropped here.
        if (!PageName.empty()) {
            bool add = true;
            if (!Background.empty()) {
                if (Text.empty() && Format.empty())
                    Warn("Page contains only a background image");
            } else {
                // Without a background, a section needs text or a picture to be added. With one,
                // even an empty section is added, since it is what brings the page and its
                // background into being.
                if (Text.empty() && FormatValue("Graphic").empty()) {
                    Warn("No body contents for " + PageName);
                    add = false;
                }
                if (Format.empty())
                    Warn("No header for " + PageName);
            }
            // An unknown entry only warns; the section is still built from the entries that are
            // known.
            static const char* known[] = {"Graphic", "Font", "Size", "Color", "Align", "Horiz", "Vert", "Width", "Height"};
            for (const auto& [n, v] : Format) {
                bool ok = false;
                for (const char* k : known)
                    ok = ok || SameText(n, k);
                if (!ok)
                    Warn("Invalid section heading: " + n + "=" + v);
            }
            if (add)
                AddText();
        }
        Format.clear();
        Text.clear();
        Kind = 0;
    }

    // Adds the pending section to the page: its picture first, then its text wrapped into lines. A
    // heading takes the 128 units below Vert and a body starts under them, so both can give the
    // same Vert without overlapping.
    void AddText()
    {
        // The page is created by its first accepted section, so a null Page tells SavePage that
        // there is nothing to write. The background goes in here to be the page's first line,
        // ahead of everything the sections add.
        if (!Page) {
            Page = std::make_unique<TTextPage>();
            // The display's size where Resolution gave none.
            Page->Width = ResW > 0 ? ResW : DisplayWidth() > 0 ? DisplayWidth() : 800;
            Page->Height = ResH > 0 ? ResH : DisplayHeight() > 0 ? DisplayHeight() : 600;
            if (!Background.empty()) {
                const AnsiString path = ResolveGraphic(Background);
                if (!path.empty())
                    AddPicture(TRect{0, 0, Page->Width, Page->Height}, 8, path);
            }
        }
        const bool heading = Kind % 100 == 1;
        // For Width and Height, 0 stands for "not given" and lets the area run to the page's edge,
        // or near it for body text.
        const int x = FormatNumber("Horiz", -kMaxLayout, kMaxLayout, 0);
        const int y = FormatNumber("Vert", -kMaxLayout, kMaxLayout, 0);
        const int w = FormatNumber("Width", -kMaxLayout, kMaxLayout, 0);
        const int h = FormatNumber("Height", -kMaxLayout, kMaxLayout, 0);
        if (const AnsiString graphic = FormatValue("Graphic"); !graphic.empty()) {
            const AnsiString path = ResolveGraphic(graphic);
            if (!path.empty()) {
                // Width counts from Horiz: Horiz 40 and Width 300 give a right edge of 340. In the
                // body, Height counts from Vert and not from the area's top, so Vert 100 and
                // Height 400 give a picture from 228 to 500.
                const int right = w == 0 ? Page->Width : x + w;
                if (heading)
                    AddPicture(TRect{x, y, right, y + 128}, 8, path);
                else
                    AddPicture(TRect{x, y + 128, right, h == 0 ? Page->Height : y + h}, w != 0 && h != 0 ? 1 : 8, path);
            }
        }
        const AnsiString align = LowerCase(FormatValue("Align"));
        // Any other word, or none, gives 0 without a warning. Headings don't use this value: their
        // lines get 1536, the same as "center".
        const int alignFlags = align == "left" ? 512 : align == "right" ? 1024 : align == "center" ? 1536 : 0;
        AnsiString font = FormatValue("Font").empty() ? AnsiString("Arial") : FormatValue("Font").substr(0, 77);
        const int size = FormatNumber("Size", -kMaxLayout, kMaxLayout, 16);
        TColor color = 0xFFFFFF;
        if (!FormatValue("Color").empty()) {
            // Commas become blanks before the split, so "255,128,0" and "255 128 0" read alike.
            AnsiString rest = FormatValue("Color");
            for (char& c : rest)
                if (c == ',')
                    c = ' ';
            // Components that are missing, unreadable or out of range stay at 255, and words after
            // the third are ignored.
            int rgb[3] = {255, 255, 255};
            std::vector<AnsiString> words;
            size_t pos = 0;
            while (pos < rest.size()) {
                while (pos < rest.size() && rest[pos] == ' ')
                    ++pos;
                // After trailing blanks pos is at the end of the text and the search finds
                // nothing, so no empty word is stored.
                size_t end = rest.find(' ', pos);
                if (pos < rest.size())
                    words.push_back(rest.substr(pos, end == AnsiString::npos ? AnsiString::npos : end - pos));
                pos = end == AnsiString::npos ? rest.size() : end;
            }
            for (size_t i = 0; i < 3 && i < words.size(); ++i)
                rgb[i] = Number(words[i], 0, 255, 255, "Invalid section heading: Color=" + FormatValue("Color"));
            // Red is in the lowest byte: "255,128,0" gives 255 + 128 * 256 + 0 = 33023.
            color = TColor(rgb[0] + rgb[1] * 256 + rgb[2] * 65536);
        }
        // Nothing is drawn on this bitmap. It only lends a canvas for measuring, so it must carry
        // the same font and height as the lines added below or the wrapping would not match them.
        TBitmap measure;
        measure.SetSize(16, 16);
        measure.Canvas().Font().SetName(font);
        measure.Canvas().Font().SetHeight(size);
        int top = y;
        AnsiString text;
        // The lines are joined with single blanks, so line breaks in the message are lost and the
        // text is wrapped anew to the width of the area.
        for (const auto& l : Text) {
            if (!text.empty() && text.back() != ' ')
                text += ' ';
            text += l;
        }
        // Each pass removes at least one character, so the loop ends by itself; the guard caps a
        // section at 9999 lines.
        int guard = 0;
        while (!Trim(text).empty() && ++guard < 10000) {
            TRect r;
            // Only the top moves down from line to line; the bottom stays at the end of the area.
            // A heading at Vert 0 and Size 16 gets lines from 64 to 128, from 80 to 128 and so on.
            if (heading)
                r = TRect{x, top + 64, w == 0 ? Page->Width : x + w, y + 128};
            else
                r = TRect{x + 64, top + 128, w == 0 ? Page->Width - 32 : x + w, h == 0 ? Page->Height - 32 : y + h};
            AnsiString cut = text;
            if (measure.Canvas().TextWidth(cut) > r.Width()) {
                // The search starts at one character and never goes below it, so even an area
                // narrower than a single letter uses up text.
                size_t fit = 1;
                while (fit < text.size() && measure.Canvas().TextWidth(text.substr(0, fit + 1)) <= r.Width())
                    ++fit;
                // The search includes position fit itself, the character just after the last
                // fitting one, so a word that ends exactly at the edge is kept. For "hello world"
                // with fit 5 the blank at 5 is found and "hello" is cut. With no usable blank the
                // word is split at fit.
                const size_t blank = text.rfind(' ', fit);
                cut = text.substr(0, blank != AnsiString::npos && blank > 0 ? blank : fit);
            }
            TTextLine* line = Page->AddLine();
            line->Rect = r;
            line->Flags = heading ? 1536 : alignFlags;
            line->Font.Set(font, size);
            line->TextColor = color;
            TTextPhrase* phrase = Page->AddPhrase(*line);
            phrase->Font.Set(font, size);
            phrase->Color = color;
            phrase->Text = cut;
            // The trim removes the blank at the break, which would otherwise indent the next line.
            text = Trim(text.substr(cut.size()));
            // The font size doubles as the line spacing: body text with Size 20 starts its lines
            // at Vert + 128, + 148, + 168.
            top += size;
        }
    }

    // A picture line showing the file (its stored form).
    void AddPicture(const TRect& rect, int placement, const AnsiString& path)
    {
        TTextLine* line = Page->AddLine();
        line->Rect = rect;
        line->Param1 = placement;
        line->Text = CompactDataPath(path);
        line->Flags = 0x2001;
    }

    // The picture a submission names: an attachment ("attach..."), else a file of the data
    // root, of the graphics folder or of the program folder; empty (with a warning) when none.
    AnsiString ResolveGraphic(const AnsiString& name)
    {
        if (name.size() >= 6 && SameText(name.substr(0, 6), "attach")) {
            const AnsiString path = SaveAttachments ? SaveAttachments() : AnsiString();
            if (path.empty())
                Warn("Could not locate attachment");
            else
                Reply.push_back("Attached graphic: " + path);
            return path;
        }
        // Absolute names and names with ".\" are cut down to their last part, so
        // "C:\pics\logo.bmp" is looked up as "logo.bmp", while "pics\logo.bmp" keeps its folder. A
        // name ending in the separator leaves nothing and matches no file.
        AnsiString filePart = name;
        if (name.find(':') != AnsiString::npos || name.find(".\\") != AnsiString::npos || name[0] == '/' ||
            name[0] == '\\') {
            const size_t slash = name.find_last_of("\\/:");
            filePart = name.substr(slash + 1);
        }
        AnsiString graphics = Config != nullptr ? Config->DirectoryGraphics : AnsiString(".\\Graphics\\");
        if (!graphics.empty() && graphics.back() != '\\')
            graphics += '\\';
        // Only files under the data root are looked at.
        for (const AnsiString& candidate : {name, graphics + filePart, AnsiString(".\\") + filePart}) {
            AnsiString native;
            if (!filePart.empty() && ResolvePeerFile(candidate, native) && FileExists(native))
                return native;
        }
        Warn("Could not locate graphic file: " + name);
        return AnsiString();
    }

    // Writes the finished page under a free name, records it in AddedFiles and queues it when the
    // header gave a start and a number of days. BuildSection has to run first, or the last section
    // would be missing from the file. Page is released on each way out, so the next section begins
    // a new page.
    void SavePage()
    {
        if (!Page) {
            Kind = 0;
            return;
        }
        AnsiString folder = Config != nullptr ? Config->DirectoryPages : AnsiString(".\\Pages\\");
        if (!folder.empty() && folder.back() != '\\')
            folder += '\\';
        if (!Title.empty())
            folder += Title + "\\";
        // The page's name in the message plays no part here, so all pages of a submission ask for
        // the same file name and the search below tells them apart: BatchPage.mvq,
        // BatchPage_0.mvq, BatchPage_1.mvq.
        AnsiString name = FileName.empty() ? AnsiString("BatchPage") : FileName;
        AnsiString native;
        if (!ResolvePeerFile(folder + name + ".mvq", native)) {
            Warn("Refused page name: " + folder + name);
            Page.reset();
            return;
        }
        CreateFolderPath(ExtractFilePath(native));
        // A submission never replaces a file: the first free name.
        for (int n = 0; FileExists(native); ++n) {
            ResolvePeerFile(folder + name + "_" + std::to_string(n) + ".mvq", native);
            if (!FileExists(native)) {
                name += "_" + std::to_string(n);
                break;
            }
        }
        TAddFileInfo info;
        info.FileName = native;
        info.Markets = Markets;
        Reply.push_back("Saved text page: " + native);
        {
            // The stream has a block of its own so that the file is closed before a job naming it
            // is queued. The signature comes before the page's own data.
            TFileStream out(native, fmCreate);
            const uint32_t signature = kPageSignature;
            out.Write(&signature, 4);
            Page->SaveToStream(out);
        }
        Page.reset();
        Kind = 0;
        // Days is 0 both when the header gave none and when its value was refused, and either way
        // the page is saved but not queued.
        if (!StartText.empty() && Days > 0) {
            TDateTime start = 0;
            try {
                start = StrToDateTimeFmt("mmmm d yyyy", StartText);
            } catch (const std::exception&) {
                Warn("Invalid start date: " + StartText);
                // The page is already on disk, so it is still listed, with Start and Days left at
                // 0 as the sign that it has no schedule.
                AddedFiles.push_back(info);
                return;
            }
            info.Start = start;
            info.Days = Days;
            // TimeText is empty when Display Time was missing or out of range, and the preset 10
            // then stays. The header pass has already warned, so the result is not looked at
            // again.
            ReadNumber(TimeText, 0, kMaxPageSeconds, info.PageTime);
            if (info.PageTime <= 0)
                info.PageTime = 10;
            info.Package = Group;
            // The end date is the last day shown, so the start day counts: 1 day ends on the start
            // date, 7 days end six days after it.
            QueueAutoBatch(native, info.PageTime, Group, ReplyTo, start + Days - 1, start);
            Queued = true;
            Reply.push_back("Added from: " + FormatDateTime("yyyy/mm/dd", start) + " for " + std::to_string(Days) +
                            " day(s)");
        } else
            Warn("No start date/Number of days parameter");
        AddedFiles.push_back(info);
    }
};

} // namespace

// Reads the lines in three passes that share one index: up to the title line, through the header
// entries to the first blank line, then through the sections. Without a title line the index
// reaches the end at once, no page is built and the result is srFailure.
int ParseSubmission(const std::vector<AnsiString>& lines, std::vector<AnsiString>& reply, const AnsiString& replyTo,
                    const std::function<AnsiString()>& saveAttachments)
{
    TParser p(reply, replyTo);
    p.SaveAttachments = saveAttachments;
    AddedFiles.clear();
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        const size_t at = lines[i].find("Submission - ");
        if (at != AnsiString::npos) {
            // 13 is the length of "Submission - "; the marker may stand anywhere in the line, and
            // what follows it is the title.
            p.Title = Trim(lines[i].substr(at + 13));
            ++i;
            break;
        }
    }
    // The title names a folder below the pages folder. A refused one is cleared, so its pages go
    // straight into the pages folder.
    if (!p.Title.empty() && !PlainName(p.Title)) {
        p.Warn("Invalid submission name: " + p.Title);
        p.Title.clear();
    }
    // The first blank line ends the header, so the entries must follow the title line directly.
    for (; i < lines.size(); ++i) {
        const AnsiString line = Trim(lines[i]);
        if (line.empty())
            break;
        // Only the first colon separates, so a value may contain colons of its own.
        const size_t colon = line.find(':');
        if (colon == AnsiString::npos) {
            p.Warn("Invalid Header Entry: " + line);
            continue;
        }
        const AnsiString name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
        // Names are compared without case. Repeated Market and Schedule entries add up to one
        // comma-separated list, while for the plain text entries the last one counts. A password
        // can only match when one is configured.
        if (SameText(name, "Week to run") || SameText(name, "Start Date"))
            p.StartText = value;
        else if (SameText(name, "Number of Days"))
            p.Days = p.Number(value, 0, kMaxDays, 0, "Invalid Header Entry: " + line);
        else if (SameText(name, "Display Time")) {
            int seconds = 0;
            // The number is only checked here. The text is kept and read again by SavePage for
            // each page.
            if (ReadNumber(value, 0, kMaxPageSeconds, seconds) == TNumber::OutOfRange)
                p.Warn("Invalid Header Entry: " + line);
            else
                p.TimeText = value;
        }
        else if (SameText(name, "Filename")) {
            if (value.empty() || PlainName(value))
                p.FileName = value;
            else
                p.Warn("Invalid Filename: " + value);
        } else if (SameText(name, "Background"))
            p.Background = value;
        else if (SameText(name, "Group"))
            p.Group = value;
        else if (SameText(name, "Market") || SameText(name, "Schedule"))
            p.Markets += (p.Markets.empty() ? "" : ",") + value;
        else if (SameText(name, "Password"))
            p.PasswordOK = !Trim(MailPassword).empty() && SameText(value, Trim(MailPassword));
        else if (SameText(name, "Resolution")) {
            // Upper case lets "1024x768" and "1024X768" split alike into 1024 and 768. A value
            // without an x is ignored and the page takes the display's size.
            const AnsiString upper = UpperCase(value);
            const size_t x = upper.find('X');
            if (x != AnsiString::npos) {
                p.ResW = p.Number(upper.substr(0, x), 1, kMaxLayout, 800, "Invalid Header Entry: " + line);
                p.ResH = p.Number(upper.substr(x + 1), 1, kMaxLayout, 600, "Invalid Header Entry: " + line);
            }
        } else
            p.Warn("Unknown Header Entry: " + line);
    }
    bool afterEmpty = true;
    for (; i < lines.size(); ++i) {
        const AnsiString line = Trim(lines[i]);
        if (line.empty()) {
            afterEmpty = true;
            continue;
        }
        // A section title is a line after a blank one and followed by a line of nothing but
        // dashes; one dash is enough. That next line is not trimmed, so it must arrive without its
        // carriage return, which HandleSubmission strips.
        const bool dashes = i + 1 < lines.size() && !lines[i + 1].empty() &&
                            lines[i + 1].find_first_not_of('-') == AnsiString::npos;
        if (afterEmpty && dashes) {
            afterEmpty = false;
            // Steps over the line of dashes, which would otherwise be read as the section's first
            // line.
            ++i;
            // The order matters because the keys are searched as parts of the line: "Heading" is
            // also found in "Heading Formatting" and would take it for text. "Weather Body
            // Formatting" gives kind 2 and the page name "Weather".
            struct {
                const char* key;
                int kind;
            } keys[] = {{"Heading Formatting", 1}, {"Heading", 101}, {"Body Formatting", 2}, {"Body", 102}};
            int kind = 0;
            AnsiString name;
            for (const auto& k : keys) {
                const size_t at = line.find(k.key);
                if (at != AnsiString::npos) {
                    kind = k.kind;
                    name = Trim(line.substr(0, at));
                    break;
                }
            }
            if (kind == 0) {
                p.Warn("Unknown header section: " + line);
                continue;
            }
            // A new name ends the page before. Both calls come before PageName changes, because
            // BuildSection still needs the old name, and the section must be on the page before it
            // is saved.
            if (name != p.PageName && !p.PageName.empty()) {
                p.BuildSection();
                p.SavePage();
            }
            p.PageName = name;
            // A change between heading and body on the same page closes the pending section.
            // Formatting and text of one part have the same remainder (2 and 102 both give 2), so
            // they stay together. After a page change Kind is already 0 and nothing is closed
            // twice.
            if (p.Kind != 0 && p.Kind % 100 != kind % 100)
                p.BuildSection();
            // A repeated block of the same kind replaces the earlier one instead of adding to it.
            if (kind < 100)
                p.Format.clear();
            else
                p.Text.clear();
            p.Kind = kind;
            continue;
        }
        afterEmpty = false;
        // Lines ahead of the first section belong to nothing and are dropped.
        if (p.Kind == 0)
            continue;
        if (p.Kind < 100) {
            const size_t colon = line.find(':');
            if (colon != AnsiString::npos)
                p.Format.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        } else
            p.Text.push_back(line);
    }
    // No title line follows the last section, so it and its page are closed here.
    p.BuildSection();
    p.SavePage();
    // Pages that were saved but not queued still count as a failure. After that the password
    // outranks warnings, so an authorized submission reports srAuthorized even when something was
    // warned about.
    if (!p.Queued)
        return srFailure;
    if (p.PasswordOK)
        return srAuthorized;
    return p.Warnings ? srWarnings : srSuccess;
}

void QueueAutoBatch(const AnsiString& pagePath, int32_t pageTime, const AnsiString& group, const AnsiString& replyTo,
                    TDateTime endDate, TDateTime startDate)
{
    AnsiString path;
    if (!ResolvePeerPath(".\\$AUTO.XBT", path))
        return;
    std::string bytes;
    {
        // The whole file is read, extended by one job and written back; if it can't be opened, the
        // bytes are simply empty.
        std::ifstream in(path, std::ios::binary);
        bytes.assign((std::istreambuf_iterator<char>(in)), {});
    }
    std::vector<TBatchData> jobs = LoadBatchRecords(bytes);
    TBatchData job;
    job.Command = bcInsertPage;
    job.Phone = BatchSystem;
    job.Source = CompactDataPath(pagePath);
    job.Dest = BatchSchedule;
    // Dates and numbers are written as they are, while the reply address and the group are free
    // text and go through QuoteValue.
    job.Parms = "START=" + FormatDateTime("yyyy/mm/dd", startDate) + " END=" + FormatDateTime("yyyy/mm/dd", endDate) +
                " TIME=" + std::to_string(pageTime) + " SCHED=0";
    if (!replyTo.empty())
        job.Parms += " REPLYTO=" + QuoteValue(replyTo);
    if (!group.empty())
        job.Parms += " PACKAGE=" + QuoteValue(group);
    if (!BatchAuth.empty())
        job.Parms += " AUTH=1";
    jobs.push_back(job);
    const std::string out = SaveBatchRecords(jobs);
    // Written beside and renamed over, so the batch runner never reads half a file.
    const AnsiString temporary = path + ".tmp";
    {
        std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
        f << out;
        if (!f)
            throw std::runtime_error("Cannot write " + temporary);
    }
    // The temporary file was closed by the end of its block, before the rename. Either exception
    // here leaves ParseSubmission as well and reaches HandleSubmission, which answers with a
    // failure; the page then exists on disk but is not in AddedFiles.
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("Cannot replace " + path);
}

uint32_t AuthorizationCounter = 0;

namespace {
bool PictureExtension(const AnsiString& name)
{
    // The fixed list is tried first; other extensions count when a graphic class is found for
    // them.
    const AnsiString ext = LowerCase(ExtractFileExt(name));
    for (const char* known : {".bmp", ".jpg", ".png", ".wmf", ".emf"})
        if (ext == known)
            return true;
    return !ext.empty() && FindGraphicClassByExtension(ext) != nullptr;
}

// A header item's value ("filename=" or "name="), unquoted.
AnsiString HeaderItem(const AnsiString& value, const char* key)
{
    // Walks the items between semicolons. For attachment; filename="logo.png" and the key
    // "filename=", the first item doesn't match and the second gives logo.png. An item with
    // nothing after the key is passed over.
    size_t start = 0;
    for (;;) {
        const size_t semi = value.find(';', start);
        const AnsiString item = Trim(value.substr(start, semi == AnsiString::npos ? AnsiString::npos : semi - start));
        if (item.size() > strlen(key) && SameText(item.substr(0, strlen(key)), key)) {
            AnsiString f = item.substr(strlen(key));
            if (!f.empty() && f[0] == '"')
                f.erase(0, 1);
            if (const size_t q = f.find('"'); q != AnsiString::npos)
                f.erase(q);
            return f;
        }
        if (semi == AnsiString::npos)
            return {};
        start = semi + 1;
    }
}
} // namespace

AnsiString SaveSubmissionAttachments(TEmailRobot& robot)
{
    AnsiString first;
    const auto& parts = robot.Parts();
    // Part 0 is the message's own text, which HandleSubmission reads, so attachments start at 1.
    for (size_t p = 1; p < parts.size(); ++p) {
        const std::string& part = parts[p];
        // The first empty line divides a part's header from its body; a part without one is
        // skipped.
        const size_t blank = part.find("\r\n\r\n");
        if (blank == std::string::npos)
            continue;
        AnsiString fileName;
        bool base64 = false;
        size_t pos = 0;
        AnsiString lastName;
        while (pos < blank) {
            size_t end = part.find("\r\n", pos);
            if (end == std::string::npos || end > blank)
                end = blank;
            const AnsiString line = part.substr(pos, end - pos);
            pos = end + 2;
            const size_t colon = line.find(':');
            // A header line that starts with a blank or tab continues the one before, so its text
            // is treated under that line's name. This finds a name= placed on the line below
            // Content-Type.
            const bool continued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
            const AnsiString name = continued || colon == AnsiString::npos ? lastName : Trim(line.substr(0, colon));
            const AnsiString value = Trim(continued || colon == AnsiString::npos ? line : line.substr(colon + 1));
            lastName = name;
            // The name from Content-Disposition wins in whichever order the two headers come: it
            // overwrites, while Content-Type only fills an empty name.
            if (SameText(name, "Content-Transfer-Encoding"))
                base64 = SameText(value, "base64");
            else if (SameText(name, "Content-Disposition") && !HeaderItem(value, "filename=").empty())
                fileName = HeaderItem(value, "filename=");
            else if (SameText(name, "Content-Type") && fileName.empty())
                fileName = HeaderItem(value, "name=");
        }
        // Parts that are not pictures, the text part among them, are skipped without a reply line;
        // refused pictures get one.
        if (fileName.empty() || !PictureExtension(fileName))
            continue;
        // Attachments give bare names only.
        if (fileName.find_first_of("\\/:") != AnsiString::npos || fileName == "." || fileName == "..") {
            robot.Reply.push_back("Refused attachment name: " + fileName);
            continue;
        }
        AnsiString folder = Config != nullptr ? (TEmailRobot::IsPageFileExt(fileName) ? Config->DirectoryPages
                                                                                       : Config->DirectoryGraphics)
                                              : AnsiString(".\\Graphics\\");
        if (!folder.empty() && folder.back() != '\\')
            folder += '\\';
        // A submission never replaces a file: its pictures take a free name as its pages do.
        const AnsiString stem = ChangeFileExt(fileName, ""), ext = ExtractFileExt(fileName);
        AnsiString native;
        if (!ResolvePeerFile(folder + fileName, native)) {
            robot.Reply.push_back("Refused attachment name: " + fileName);
            continue;
        }
        // When logo.png exists, logo_0.png is tried, then logo_1.png, with the extension kept at
        // the end so the file is still recognised as a picture.
        for (int n = 0; FileExists(native) && n < 100000; ++n)
            ResolvePeerFile(folder + stem + "_" + std::to_string(n) + ext, native);
        CreateFolderPath(ExtractFilePath(native));
        std::string bytes;
        const std::string body = part.substr(blank + 4);
        // Each line is decoded by itself, which relies on lines holding whole groups of four
        // characters. A usual line of 76 characters has 19 groups and gives 57 bytes. The trim
        // removes the carriage return.
        if (base64) {
            size_t at = 0;
            while (at < body.size()) {
                size_t end = body.find('\n', at);
                if (end == std::string::npos)
                    end = body.size();
                bytes += Base64Decode(Trim(body.substr(at, end - at)));
                at = end + 1;
            }
        } else
            bytes = body;
        std::ofstream out(native, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) {
            robot.Reply.push_back("Could not save attachment " + native + ": cannot create the file");
            continue;
        }
        robot.Reply.push_back("Saving attachment as " + native);
        robot.Reply.push_back("  Attachment size is " + std::to_string(bytes.size()) + " bytes");
        // All pictures are saved, but only the first one saved successfully is given back for the
        // page.
        if (first.empty())
            first = native;
    }
    return first;
}

void AuthorizeFiles(TEmailRobot& robot, bool authorized)
{
    auto& reply = robot.Reply;
    reply.push_back("");
    reply.push_back("Auth-Start");
    reply.push_back("Source: " + robot.HeaderValue("From"));
    // The lowest bit is forced on so that the seed can't be 0, which would mean "not seeded yet"
    // and draw a new one on the next call.
    if (AuthorizationCounter == 0)
        AuthorizationCounter = uint32_t(std::random_device{}()) | 1;
    for (TAddFileInfo& info : AddedFiles) {
        reply.push_back("File: " + info.FileName);
        // Start is 0 for pages saved without a usable date, and these get no schedule lines.
        if (info.Start != 0 && info.Days > 0) {
            reply.push_back("Start: " + FormatDateTime("yyyy/mm/dd hh:nn", info.Start));
            reply.push_back("Days: " + std::to_string(info.Days));
        }
        if (info.PageTime != 0)
            reply.push_back("PageTime: " + std::to_string(info.PageTime));
        if (!info.Package.empty())
            reply.push_back("Package: " + info.Package);
        if (!info.Markets.empty())
            reply.push_back("Markets: " + info.Markets);
        // The tick count and the counter are written as 8 hex digits each, so a counter of 255
        // ends the ID with 000000FF. The counter grows by one per page, which keeps pages handled
        // within the same tick apart.
        info.AuthID = IntToHex(int64_t(GetTickCount()), 8) + IntToHex(int64_t(AuthorizationCounter), 8);
        // This job runs at once instead of waiting in the auto-batch file, and unlike the queued
        // one it carries SCHED=1 and the markets.
        if ((MailFlags & 2) != 0) {
            TBatchData job;
            job.Command = bcInsertPage;
            job.Source = CompactDataPath(info.FileName);
            job.Dest = BatchSchedule;
            job.Parms = "START=" + FormatDateTime("yyyy/mm/dd", info.Start) + " END=" +
                        FormatDateTime("yyyy/mm/dd", info.Start + info.Days - 1) + " TIME=" +
                        std::to_string(info.PageTime) + " SCHED=1";
            if (!info.Markets.empty())
                job.Parms += " SCHEDLIST=" + QuoteValue(info.Markets);
            if (!info.Package.empty())
                job.Parms += " PACKAGE=" + QuoteValue(info.Package);
            // The mark is left out for a submission that gave the right password, even when an
            // authorizing address is configured.
            if (!BatchAuth.empty() && !authorized)
                job.Parms += " AUTH=1";
            bool ok = false;
            // An exception counts as an error for this page alone, so the remaining pages are
            // still handled and the block gets its Auth-End line.
            try {
                ok = RunBatchJob(job, broLocalOnly, nullptr);
            } catch (const std::exception&) {
                ok = false;
            }
            info.Scheduled = ok;
            reply.push_back(ok ? "Scheduled: True" : "Scheduled: Error");
        } else
            reply.push_back("Scheduled: False");
        reply.push_back("Authorization-ID: " + info.AuthID);
        ++AuthorizationCounter;
    }
    reply.push_back("Auth-End");
}

void HandleSubmission(TEmailRobot& robot)
{
    auto& reply = robot.Reply;
    reply.push_back("Batch Page Processing");
    reply.push_back("");
    // The text: the message's own when it is text, else the first text part (or the last part).
    std::string text;
    bool quoted = false;
    bool found = false;
    // Searching backwards from position 0 can only match at the start, so this tests for a type
    // that begins with "text/".
    if (LowerCase(robot.HeaderValue("Content-Type")).rfind("text/", 0) == 0) {
        text = robot.Parts()[0];
        quoted = SameText(robot.HeaderValue("Content-Transfer-Encoding"), "quoted-printable");
        found = true;
    } else {
        for (size_t p = 1; p < robot.Parts().size(); ++p) {
            const std::string& part = robot.Parts()[p];
            const size_t blank = part.find("\r\n\r\n");
            const std::string head = part.substr(0, blank == std::string::npos ? part.size() : blank);
            const std::string body = blank == std::string::npos ? std::string() : part.substr(blank + 4);
            const AnsiString lower = LowerCase(head);
            const bool isText = lower.find("content-type: text/") != AnsiString::npos || lower.rfind("content-type:text/", 0) == 0;
            // Text and encoding are overwritten by each part until a text part stops the loop,
            // which is how the last part remains when none is text.
            text = body;
            quoted = lower.find("quoted-printable") != AnsiString::npos;
            found = true;
            if (isText)
                break;
        }
    }
    std::vector<AnsiString> lines;
    // Failure is the starting value, so a message without usable text still gets a complete reply.
    int result = srFailure;
    if (found) {
        if (quoted) {
            // Soft line breaks join lines; =XX gives the byte.
            std::string decoded;
            for (size_t i = 0; i < text.size(); ++i) {
                // A soft break is three characters, "=" and the line end: two are skipped here and
                // the third by the loop. An "=" that starts neither a break nor two hex digits is
                // kept as it stands.
                if (text[i] == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n')
                    i += 2;
                else if (text[i] == '=' && i + 2 < text.size() && isxdigit(uint8_t(text[i + 1])) && isxdigit(uint8_t(text[i + 2]))) {
                    // "=41" gives the byte 65, the letter A.
                    decoded += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else
                    decoded += text[i];
            }
            text = decoded;
        }
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            AnsiString line = text.substr(pos, end - pos);
            // Both CR LF and plain LF endings give the same lines.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            pos = end + 1;
        }
        try {
            result = ParseSubmission(lines, reply, BatchReplyTo, [&robot] { return SaveSubmissionAttachments(robot); });
        } catch (const std::exception& e) {
            reply.push_back(AnsiString("Exception: ") + e.what());
            result = srFailure;
        }
    }
    // With an authorizing address set, a clean result becomes srWaiting before the switch. The
    // srSuccess case below is therefore reached only without such an address, and AuthorizeFiles
    // runs at most once per message.
    if (result == srSuccess && !BatchAuth.empty()) {
        robot.ReplyBcc.push_back(BatchAuth);
        AuthorizeFiles(robot, false);
        result = srWaiting;
    }
    switch (result) {
    case srSuccess:
        robot.ReplySubject = "Batch Page: Success";
        if ((MailFlags & 2) != 0)
            AuthorizeFiles(robot, false);
        break;
    case srWarnings:
        if (!BatchAuth.empty()) {
            robot.ReplySubject = "Batch Page: Warnings, Waiting for Authorization";
            robot.ReplyBcc.push_back(BatchAuth);
            AuthorizeFiles(robot, false);
        } else
            robot.ReplySubject = "Batch Page: Warnings";
        break;
    case srWaiting: robot.ReplySubject = "Batch Page: Waiting for Authorization"; break;
    case srAuthorized:
        robot.ReplySubject = "Batch Page: Authorized";
        // No copy goes to the authorizing address here, since the password has already stood in
        // for its approval.
        if ((MailFlags & 2) != 0)
            AuthorizeFiles(robot, true);
        break;
    default: robot.ReplySubject = "Batch Page: Failure"; break;
    }
    // Results that may need someone's attention, waiting ones included, quote the request as it
    // was read. Nine characters are the length of "Password:", and a line starting with it is
    // masked because the reply can go to other people too.
    if (result != srSuccess && result != srAuthorized) {
        reply.push_back("");
        reply.push_back("Original Request");
        reply.push_back("----------------");
        for (const auto& l : lines)
            reply.push_back(SameText(Trim(l).substr(0, 9), "Password:") ? AnsiString("Password: ****") : l);
        reply.push_back("----------------");
    }
    if (!BatchReplyTo.empty())
        robot.ReplyExtraTo.push_back(BatchReplyTo);
    reply.push_back("");
    reply.push_back("Finished");
}

} // namespace kym
