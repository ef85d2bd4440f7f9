/*
 * Shows a document on a canvas block by block, or hands the blocks out as text. SetText flattens
 * news and wire input into FText, where kPageEnd closes a page and kPageEnd plus kStoryEnd closes
 * a story; a dtHTML document stays a tree in FParser. Options and file name must be set first,
 * since conversion reads them. Render then draws one block of FText, or walks the whole HTML tree
 * in one call, and GetNextPage returns a block. Both advance the same FPosition and FDone, so a
 * block taken by one is gone for the other.
 */
#include "display/uPageRenderer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "foundation/uXMLParser.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

constexpr const char* kCRLF = "\r\n";
// The longest name "&name;" counts as an entity.
constexpr size_t kMaxEntityName = 10;
constexpr int32_t kAlignRight = 0x400;
// Centre shares the 0x400 bit with right, so the masked value has to be compared as a whole;
// testing that bit alone would take centred text for right-aligned.
constexpr int32_t kAlignCentre = 0x600;
constexpr int32_t kAlignMask = 0x600;

void Log(const AnsiString& text)
{
    Debug->LogLevel(1, RenderLog(), text);
}

// Bytes are read as Latin-1: the capitals beyond ASCII run from 0xC0 to 0xDE, except 0xD7, the
// multiplication sign.
bool IsCapital(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

// 0xDF, the sharp s, counts as small; 0xF7 is the division sign and does not.
bool IsSmall(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c != 0xF7);
}

// One small letter rules a line out, while digits and punctuation count neither way. A capital and
// a space are both needed, so "STOCKS UP 5%" is a heading but "SPORT" and "12 30" are not.
bool IsHeading(std::string_view line)
{
    bool capital = false, blank = false;
    for (unsigned char c : line) {
        if (IsSmall(c))
            return false;
        capital = capital || IsCapital(c);
        blank = blank || c == ' ';
    }
    return capital && blank;
}

void AppendRepeated(AnsiString& out, const char* piece, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out += piece;
}

// The node's own text and that of every descendant, in document order, entities decoded.
AnsiString StoryText(const TXMLSymbol& node)
{
    AnsiString out;
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack.
    // Children are pushed in reverse because the last one pushed is the first taken off.
    std::vector<const TXMLSymbol*> work{&node};
    while (!work.empty()) {
        const TXMLSymbol* next = work.back();
        work.pop_back();
        out += DecodeStoryEntities(next->Text);
        const auto& children = next->Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            work.push_back(*it);
    }
    return out;
}

// The document's first top-level element (several top-level nodes hang below one implicit
// node); text runs and comments do not count.
TXMLSymbol* FirstTopElement(TXMLParser& parser)
{
    if (parser.GetCount() == 0)
        return nullptr;
    TXMLSymbol* top = parser.GetSymbol(0);
    if (!(top->Kind & skImplicitTop))
        return top;
    for (TXMLSymbol* child : top->Children())
        if (!(child->Kind & (skText | skComment)) && !child->Tag.empty())
            return child;
    return nullptr;
}

TXMLSymbol* FirstNamed(TXMLParser& parser, TXMLSymbol* start, std::string_view name)
{
    return start ? parser.FindSymbol(start, name, "", -1) : nullptr;
}

// Start of the block at start (characters below 33 skipped) and its end: the first form feed
// at its second character or later, else the end of the text.
void FindBlock(const AnsiString& text, int32_t start, int32_t& from, int32_t& to)
{
    const int32_t length = int32_t(text.size());
    // For "\f AB\fCD" and start 0, from becomes 2 and to becomes 4.
    from = std::max(0, start);
    while (from < length && uint8_t(text[size_t(from)]) < 33)
        ++from;
    to = from + 1;
    while (to < length && text[size_t(to)] != kPageEnd)
        ++to;
    // With nothing left, from equals length and to would lie one beyond it; the clamp turns that
    // into an empty block at the end of the text.
    to = std::min(to, length);
}

bool EndsStory(const AnsiString& text, int32_t at)
{
    return at + 1 < int32_t(text.size()) && text[size_t(at)] == kPageEnd && text[size_t(at) + 1] == kStoryEnd;
}

} // namespace

// Mode 0 takes headlines only, 1 the item's own story, 2 a linked story if one loads. In Flags, 2
// turns on Cutoff (a number of paragraphs), 4 gives each item its own page and 8 puts the headline
// above the story. The two spaces count extra line breaks.
struct TPageRenderer::TNewsOptions {
    int32_t Mode = 1;
    int32_t Flags = 0;
    int32_t ParaSpace = 0;
    int32_t StorySpace = 0;
    int32_t Cutoff = 0;
};

TDebugInfo* RenderLog()
{
    // Opened by the first call and kept for the rest of the run, so Debug must be usable before
    // anything here logs.
    static TDebugInfo* log = Debug->OpenLog(".\\render.log", dfMilliseconds);
    return log;
}

// Works in one pass and does not look at its output again, so "&amp;lt;" becomes "&lt;" and not
// "<". An ampersand that starts no complete entity is copied as it stands.
AnsiString DecodeStoryEntities(const AnsiString& text)
{
    if (text.find('&') == AnsiString::npos)
        return text;
    AnsiString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        size_t j = i + 1;
        if (j < text.size() && text[j] == '#')
            ++j;
        // The count includes a leading '#' and stops after ten characters, so "&abcdefghijkl;"
        // fails the ';' test below and stays ordinary text.
        while (j < text.size() && j - i <= kMaxEntityName && std::isalnum(uint8_t(text[j])))
            ++j;
        if (j >= text.size() || text[j] != ';' || j == i + 1) {
            out += '&';
            continue;
        }
        const std::string_view name = std::string_view(text).substr(i + 1, j - i - 1);
        // Four names are translated; any other well-formed entity, such as "&nbsp;" or "&#39;", is
        // removed with nothing in its place.
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        i = j;
    }
    return out;
}

// A line ending in " ..." runs on into the next; any other line becomes a page of its own. "RATES
// ...\nrise\n" gives "RATES rise", then kPageEnd and kStoryEnd.
AnsiString ReflowWireText(const AnsiString& text)
{
    AnsiString out;
    out.reserve(text.size() + 16);
    // Starting as true keeps a story end from being written ahead of a heading on the first line.
    // In a run of heading lines, only the first one opens a new story.
    bool heading = true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == AnsiString::npos)
            end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        const bool nowHeading = IsHeading(line);
        if (nowHeading && !heading)
            out += kStoryEnd;
        heading = nowHeading;
        // Only the three dots are dropped; the space before them stays and separates the joined
        // lines.
        if (line.size() >= 4 && line.substr(line.size() - 4) == " ...") {
            out.append(line.substr(0, line.size() - 3));
        } else {
            out.append(line);
            out += kPageEnd;
        }
        if (end >= text.size())
            break;
        // CR LF counts as a single break, otherwise it would add an empty line and so an extra
        // page.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        if (start >= text.size())
            break; // a final line break ends the last line; no empty line follows it
    }
    out += kStoryEnd;
    return out;
}

TPageRenderer::TPageRenderer(TCanvas* canvas) : FCanvas(canvas) {}

TPageRenderer::~TPageRenderer() = default;

void TPageRenderer::SetFileName(const AnsiString& name)
{
    FFileName = name;
    // A base folder already set is kept, so later names do not move the place from which links are
    // resolved.
    if (FBaseFolder.empty())
        FBaseFolder = ExtractFilePath(name);
}

// With root "/data/", base "/data/news/" and name "\pics\a.gif", ConfineToDataRoot receives
// "news/pics/a.gif". Callers use path only when the result is true.
bool TPageRenderer::ResolveLinkedFile(const AnsiString& name, AnsiString& path) const
{
    AnsiString relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    while (!relative.empty() && relative[0] == '/')
        relative.erase(0, 1);
    // Names are taken relative to the document's folder, which must lie in the data root.
    AnsiString root = DataRootDir();
    // The closing slash makes the prefix test below match whole folder names; without it, root
    // "/data" would also match "/database/".
    if (!root.empty() && root.back() != '/')
        root += '/';
    AnsiString base = ExpandDataPath(FBaseFolder.empty() ? ExtractFilePath(FFileName) : FBaseFolder);
    if (!base.empty() && base.back() != '/')
        base += '/';
    // The prefix test must come first: substr throws when base is shorter than root, and the ||
    // stops before reaching it.
    if (base.compare(0, root.size(), root) != 0 || !ConfineToDataRoot(base.substr(root.size()) + relative, path)) {
        Log("Link outside the data root refused: " + name);
        Debug->Log("Page renderer: link outside the data root refused: " + name, true);
        return false;
    }
    return true;
}

// The returned node belongs to the parser in holder, so the caller must keep holder alive while it
// uses the story. If several links yield a CPStory, the last one wins; null means that none did.
TXMLSymbol* TPageRenderer::LinkedStory(TXMLSymbol& item, std::unique_ptr<TXMLParser>& holder)
{
    TXMLSymbol* story = nullptr;
    TXMLParser scratch;
    for (TXMLSymbol* link = scratch.FindSymbol(&item, "CPLink", "", -1); link;
         link = scratch.FindNext(&item, link, "CPLink", "", true)) {
        const AnsiString source = link->GetAttribute("SourceFilePath");
        AnsiString path;
        if (source.empty() || !ResolveLinkedFile(source, path) || !FileExists(path))
            continue;
        try {
            auto parser = std::make_unique<TXMLParser>();
            parser->LoadFromFile(path);
            TXMLSymbol* found = nullptr;
            for (int i = 0; i < parser->GetCount() && !found; ++i)
                found = parser->FindSymbol(parser->GetSymbol(i), "CPStory", "", -1);
            // Both change together, because moving the new parser in frees the one from an earlier
            // link, along with the story found there.
            if (found) {
                story = found;
                holder = std::move(parser);
            }
        } catch (const std::exception& e) {
            // A file that fails to load costs only its own link; the loop goes on to the next one.
            Log(AnsiString("Linked story skipped: ") + e.what());
        }
    }
    return story;
}

AnsiString TPageRenderer::ConvertNews(TXMLSymbol& component, const TNewsOptions& options)
{
    AnsiString out;
    TXMLParser scratch;
    const bool ownPages = (options.Flags & 4) != 0;
    for (TXMLSymbol* item : component.Children()) {
        if (!SameText(item->Tag, "ContentItem"))
            continue;
        if (TXMLSymbol* head = scratch.FindSymbol(item, "CPIndexStoryHead", "", -1);
            head && (options.Mode == 0 || (options.Flags & 8))) {
            out += StoryText(*head);
            if (options.Mode > 0)
                out += kCRLF;
        }
        if (options.Mode > 0) {
            TXMLSymbol* story = scratch.FindSymbol(item, "CPStory", "", -1);
            // Declared outside the paragraph loop because it owns the nodes of a linked story,
            // which must last until the loop ends. Links are tried only for an item that has a
            // CPStory itself.
            std::unique_ptr<TXMLParser> linked;
            if (story && options.Mode == 2)
                if (TXMLSymbol* other = LinkedStory(*item, linked))
                    story = other;
            if (story) {
                // Counts paragraphs: a Cutoff of 2 lets two through and stops at the third, when
                // budget has reached 0. With flag 2 set, a Cutoff of 0 or less lets none through.
                int32_t budget = (options.Flags & 2) ? options.Cutoff : INT32_MAX;
                bool first = true;
                for (TXMLSymbol* para : story->Children()) {
                    if (!SameText(para->Tag, "CPStoryPara"))
                        continue;
                    if (budget-- <= 0)
                        break;
                    // The extra lines go between paragraphs, and before the first one only under
                    // flag 8, when a headline may stand above it.
                    if (!first || (options.Flags & 8))
                        AppendRepeated(out, kCRLF, options.ParaSpace);
                    first = false;
                    out += StoryText(*para);
                    out += kCRLF;
                }
            }
        }
        // With flag 4 an item closes with kPageEnd and then kStoryEnd, the order EndsStory tests
        // for, and StorySpace has no effect.
        if (ownPages) {
            out += kPageEnd;
        } else {
            if (options.Mode == 0)
                out += kCRLF;
            AppendRepeated(out, kCRLF, options.StorySpace);
        }
        if (ownPages) {
            if (out.empty() || out.back() != kPageEnd)
                out += kPageEnd;
            out += kStoryEnd;
        }
    }
    // Removes the breaks and end marks after the last item, so no blank page follows it; the last
    // story therefore carries no closing pair.
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == kPageEnd || out.back() == kStoryEnd))
        out.pop_back();
    return out;
}

void TPageRenderer::SetText(const AnsiString& text, int32_t type)
{
    Log("SetText:Start");
    const uint64_t started = GetTickCount64();
    // The old tree must go first, because a null FParser further down also means that the news
    // step kept no tree.
    FParser.reset();
    TNewsOptions options;
    options.Mode = ReadKeyInt(FOptions, "MODE", 1);
    options.Flags = ReadKeyInt(FOptions, "FLAGS", 0);
    // Both spacings are repeated for paragraphs or items, so they are held between 0 and 100 to
    // bound the size of the result.
    options.ParaSpace = std::clamp(ReadKeyInt(FOptions, "PARASPACE", 0), 0, 100);
    options.StorySpace = std::clamp(ReadKeyInt(FOptions, "STORYSPACE", 0), 0, 100);
    options.Cutoff = ReadKeyInt(FOptions, "CUTOFF", 0);
    FText = text;
    FMode = type;
    FPosition = 0;
    FDone = false;

    if (type == dtAutomatic || type == dtNews) {
        auto parser = std::make_unique<TXMLParser>();
        parser->Parse(text);
        TXMLSymbol* first = FirstTopElement(*parser);
        if (type == dtNews || (first && SameText(first->Tag, "?xml"))) {
            FMode = dtNews;
            TXMLSymbol* component = nullptr;
            for (int i = 0; i < parser->GetCount() && !component; ++i)
                component = FirstNamed(*parser, parser->GetSymbol(i), "NewsComponent");
            // A NewsComponent is turned into plain text and its tree is dropped. For dtNews
            // without one, the tree is kept and FMode stays dtNews, for which Render draws
            // nothing.
            if (component) {
                FText = ConvertNews(*component, options);
                FMode = dtPlain;
            } else {
                FParser = std::move(parser);
            }
        }
    }
    if ((type == dtAutomatic || type == dtHTML) && !FParser) {
        auto parser = std::make_unique<THTMLParser>();
        parser->Parse(FText);
        TXMLSymbol* first = FirstTopElement(*parser);
        if (type == dtHTML || (first && SameText(first->Tag, "HTML"))) {
            parser->Normalize();
            FParser = std::move(parser);
            FMode = dtHTML;
        }
    }
    if (type == dtAutomatic || type == dtWire) {
        // The wire type is reflowed unconditionally. Automatic input is reflowed only if it holds
        // " ..." and no page end, so text already divided into pages keeps its division.
        if (type == dtWire || (FText.find(kPageEnd) == AnsiString::npos && FText.find(" ...") != AnsiString::npos))
            FText = ReflowWireText(FText);
        FMode = dtPlain;
    }
    Log("SetText:End in " + IntToStr(int32_t(GetTickCount64() - started)) + "ms");
}

bool TPageRenderer::GetNextPage(AnsiString& text, int32_t& flags)
{
    flags = 0;
    text.clear();
    if (FDone)
        return false;
    int32_t from = 0, to = 0;
    FindBlock(FText, FPosition, from, to);
    const int32_t length = int32_t(FText.size());
    if (from >= length) {
        FPosition = length;
        FDone = true;
        return false;
    }
    text = FText.substr(size_t(from), size_t(to - from));
    // The value 1 in flags tells the caller that a story ends with this page.
    const bool storyEnd = EndsStory(FText, to);
    if (storyEnd)
        flags |= 1;
    // The page end left at this position is skipped by the next FindBlock, being a character below
    // 33. "A\fB" gives "A", then "B", and FDone is set with the second.
    FPosition = storyEnd ? to + 1 : to;
    FDone = FPosition >= length;
    return !text.empty() || !FDone;
}

void TPageRenderer::Render(const TRect& rect)
{
    Log("Render:Start");
    const uint64_t started = GetTickCount64();
    // Holds unless the plain text branch finds more to show, so HTML, unconverted news and a null
    // canvas count as finished after one call.
    FDone = true;
    if (FMode == dtHTML) {
        Log("HTML Render");
        if (FParser && FCanvas)
            for (int i = 0; i < FParser->GetCount(); ++i) {
                int32_t w = 0, h = 0;
                // False, for instance from a picture that cannot be loaded, ends the drawing of
                // the whole document.
                if (!RenderElement(*FParser->GetSymbol(i), rect, 0, 0, w, h, 0))
                    break;
            }
    } else if (FMode != dtNews && FCanvas) {
        Log("Ascii Render of " + IntToStr(int32_t(FText.size())) + " bytes, starting at " + IntToStr(FPosition));
        FPosition = DrawTextBlock(rect, FPosition);
        // Looks ahead without moving FPosition, so trailing blanks and line breaks alone do not
        // ask for another showing.
        int32_t rest = FPosition;
        while (rest < int32_t(FText.size()) && uint8_t(FText[size_t(rest)]) < 33)
            ++rest;
        FDone = rest >= int32_t(FText.size());
    }
    Log("Render:End in " + IntToStr(int32_t(GetTickCount64() - started)) + "ms");
}

// Draws as much of the block at start as fits and returns the position after it. Whenever text is
// left, that position is beyond start, so repeated calls reach the end.
int32_t TPageRenderer::DrawTextBlock(const TRect& rect, int32_t start)
{
    TCanvas& canvas = *FCanvas;
    const uint32_t format = DT_NOPREFIX | DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0);
    int32_t from = 0, to = 0;
    FindBlock(FText, start, from, to);
    if (from >= int32_t(FText.size()))
        return from;
    AnsiString block = FText.substr(size_t(from), size_t(to - from));
    const bool storyEnd = EndsStory(FText, to);
    TRect area = rect;
    const bool marker = storyEnd && FEndMarker && !FEndMarker->Empty();
    // Reserves a column for the marker: in a rect from 0 to 640 with a marker 32 wide, the text
    // gets 0 to 608.
    if (marker)
        area.Right -= FEndMarker->Width();

    int32_t count = TextFitLength(canvas, block, area, format);
    bool drawMarker = marker;
    if (count < int32_t(block.size())) {
        // The story goes on at the next showing: no end marker, and the whole width again.
        drawMarker = false;
        area = rect;
        count = TextFitLength(canvas, block, area, format);
        if (count <= 0) {
            // Not even one line fits: one word is drawn (clipped) so the document moves on.
            count = 1;
            // For "Hello world" the count stops at 5, so "Hello" is drawn and the next call starts
            // at the space.
            while (count < int32_t(block.size()) && uint8_t(block[size_t(count)]) > 32)
                ++count;
        }
        block.resize(size_t(count));
        // Only the drawn text is trimmed; count still includes the blanks, so the returned
        // position lies beyond them.
        while (!block.empty() && uint8_t(block.back()) < 33)
            block.pop_back();
    }

    uint32_t align = DT_LEFT;
    if (FStylePage && FStylePage->DefaultLine) {
        const int32_t bits = FStylePage->DefaultLine->Flags & kAlignMask;
        align = bits == kAlignRight ? DT_RIGHT : bits == kAlignCentre ? DT_CENTER : DT_LEFT;
    }
    // An opaque background would let each outline copy below paint over the ones before it.
    canvas.SetBkMode(TRANSPARENT);
    const TTextPhrase* phrase = FStylePage ? FStylePage->DefaultPhrase.get() : nullptr;
    if (phrase && (phrase->Flags & (pfShadow | pfOutline))) {
        if (canvas.Brush().Style() != bsClear)
            canvas.FillRect(rect);
        canvas.Brush().SetStyle(bsClear);
        if (phrase->Flags & pfOutline) {
            canvas.SetTextColor(phrase->OutlineColor);
            // Eight copies, each shifted by at most one unit, form the outline. The text itself
            // must be drawn after them to lie on top.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    TRect shifted{area.Left + dx, area.Top + dy, area.Right + dx, area.Bottom + dy};
                    DrawText(canvas, block, shifted, format | align);
                }
        }
    }
    canvas.SetTextColor(canvas.Font().Color());
    TRect target = area;
    DrawText(canvas, block, target, format | align);
    if (drawMarker)
        canvas.Draw(area.Right, rect.Bottom - FEndMarker->Height(), *FEndMarker);
    return from + count;
}

// x and y are offsets from the corner of rect, and width and height return the space taken.
// Children stand side by side, so widths add up and the tallest sets the height. False stops the
// siblings too and is passed up to Render.
bool TPageRenderer::RenderElement(TXMLSymbol& element, const TRect& rect, int32_t x, int32_t y, int32_t& width,
                                  int32_t& height, int depth)
{
    width = height = 0;
    // The document decides how deep it nests, and each nested call adds one, so this bounds the
    // recursion. Returning true lets the siblings still be drawn.
    if (depth > kMaxHtmlDepth) {
        Log("HTML nested too deeply, inner elements left out");
        return true;
    }
    TCanvas& canvas = *FCanvas;
    for (TXMLSymbol* child : element.Children()) {
        int32_t w = 0, h = 0;
        bool ok = true;
        const AnsiString& tag = child->Tag;
        if (SameText(tag, "TABLE")) {
            ok = RenderTable(*child, rect, x + width, y, w, h, depth + 1);
        } else if (SameText(tag, "HEAD")) {
            continue;
        } else if (SameText(tag, "BODY")) {
            // The colours apply to this BODY only. They are put back before ok is tested, so the
            // canvas gets them back even when drawing stops early.
            const TColor savedFont = canvas.Font().Color();
            const TColor savedBrush = canvas.Brush().Color();
            const TBrushStyle savedStyle = canvas.Brush().Style();
            if (FUseColors) {
                const AnsiString back = child->GetAttribute("BGCOLOR");
                if (!back.empty()) {
                    canvas.Brush().SetColor(HTMLColorToColor(back));
                    canvas.Brush().SetStyle(bsSolid);
                    canvas.FillRect(rect);
                }
                const AnsiString fore = child->GetAttribute("TEXT");
                if (!fore.empty())
                    canvas.Font().SetColor(HTMLColorToColor(fore));
            }
            ok = RenderElement(*child, rect, x + width, y, w, h, depth + 1);
            canvas.Font().SetColor(savedFont);
            canvas.Brush().SetColor(savedBrush);
            canvas.Brush().SetStyle(savedStyle);
        } else if (SameText(tag, "IMG") || SameText(tag, "IMAGE")) {
            ok = RenderPicture(*child, rect.Left + x + width, rect.Top + y, w, h);
        } else {
            ok = RenderElement(*child, rect, x + width, y, w, h, depth + 1);
        }
        width += w;
        height = std::max(height, h);
        if (!ok)
            return false;
    }
    const AnsiString own = DecodeStoryEntities(element.Text);
    if (!Trim(own).empty()) {
        const uint32_t format = DT_NOPREFIX | DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0);
        TRect measure{rect.Left + x, rect.Top + y, rect.Right, rect.Bottom};
        // DT_CALCRECT writes the needed size into the rect and draws nothing, so measuring has its
        // own rect and target keeps the full area.
        DrawText(canvas, own, measure, format | DT_CALCRECT);
        TRect target{rect.Left + x, rect.Top + y, rect.Right, rect.Bottom};
        canvas.SetBkMode(TRANSPARENT);
        canvas.SetTextColor(canvas.Font().Color());
        DrawText(canvas, own, target, format);
        width += measure.Right - measure.Left;
        height = std::max(height, measure.Bottom - measure.Top);
    }
    return true;
}

// Stacks rows downwards: rows of 100 by 20 and 80 by 30 give a table of 100 by 50, with the second
// row starting 20 below the first.
bool TPageRenderer::RenderTable(TXMLSymbol& table, const TRect& rect, int32_t x, int32_t y, int32_t& width,
                                int32_t& height, int depth)
{
    width = height = 0;
    if (depth > kMaxHtmlDepth) {
        Log("HTML nested too deeply, inner elements left out");
        return true;
    }
    for (TXMLSymbol* child : table.Children()) {
        int32_t w = 0, h = 0;
        // A child other than TR, such as TBODY, is walked as a table itself, so the rows inside it
        // are still found.
        const bool ok = SameText(child->Tag, "TR") ? RenderRow(*child, rect, x, y + height, w, h, depth + 1)
                                                   : RenderTable(*child, rect, x, y + height, w, h, depth + 1);
        width = std::max(width, w);
        height += h;
        if (!ok)
            return false;
    }
    return true;
}

// Places cells from left to right, each starting where the one before ended; widths come from this
// row alone. A child other than TD is searched for cells as if it were a row.
bool TPageRenderer::RenderRow(TXMLSymbol& row, const TRect& rect, int32_t x, int32_t y, int32_t& width,
                              int32_t& height, int depth)
{
    width = height = 0;
    if (depth > kMaxHtmlDepth) {
        Log("HTML nested too deeply, inner elements left out");
        return true;
    }
    for (TXMLSymbol* child : row.Children()) {
        int32_t w = 0, h = 0;
        const bool ok = SameText(child->Tag, "TD") ? RenderElement(*child, rect, x + width, y, w, h, depth + 1)
                                                   : RenderRow(*child, rect, x + width, y, w, h, depth + 1);
        width += w;
        height = std::max(height, h);
        if (!ok)
            return false;
    }
    return true;
}

bool TPageRenderer::RenderPicture(TXMLSymbol& image, int32_t x, int32_t y, int32_t& width, int32_t& height)
{
    width = height = 0;
    const AnsiString source = image.GetAttribute("SRC");
    AnsiString path;
    // A colon marks a URL scheme or a drive letter, and such names are turned down before any path
    // is built.
    if (source.empty() || source.find(':') != AnsiString::npos || !ResolveLinkedFile(source, path) ||
        !FileExists(path)) {
        Log("Picture not found: " + source);
        return false;
    }
    try {
        TPicture picture;
        TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
        if (!LoadPictureFromStream(picture, stream) || !picture.Graphic() || picture.Graphic()->Empty())
            return false;
        FCanvas->Draw(x, y, *picture.Graphic());
        // Set only after loading and drawing have succeeded, so a picture that fails takes up no
        // space.
        width = picture.Width();
        height = picture.Height();
        return true;
    } catch (const std::exception& e) {
        // A damaged or unreadable file ends as a false result here, not as an exception passing
        // through the nested render calls.
        Log(AnsiString("Picture not read: ") + e.what());
        return false;
    }
}

} // namespace kym
