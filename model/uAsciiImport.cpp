/*
 * Turns a plain text file into a numbered series of linked page files, and repeats that when the
 * text has changed. ImportAsciiToPages runs one TImporter: Run feeds bytes to Act, which gathers
 * text and moves a pen; Flush cuts the gathered text to the area's width and PlaceSegment adds
 * each piece to the current page as a line. WritePage saves a page to a temporary file and leaves
 * it open until the next page's name can be linked into it, so a run has to end with Finish.
 * RefreshPages removes the lines imported earlier and imports again with that page as the
 * template.
 */
#include "model/uAsciiImport.h"

#include <QGuiApplication>

#include <algorithm>

#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/uDebug.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

// A stored int32 when four bytes remain; otherwise the field keeps its value.
void ReadOptionalInt(TStream& stream, int32_t& value)
{
    if (stream.Remaining() >= 4)
        value = stream.ReadValue<int32_t>();
}

} // namespace

// The fields have no tags, so their order here must stay that of SaveToStream. A record that ends
// early is accepted: the missing fields keep the values they had, except PageNo, which is 0 unless
// the record belongs to a series page.
void TAsciiImport::LoadFromStream(TStream& stream)
{
    ReadOptionalInt(stream, Flags);
    ReadOptionalInt(stream, Area.Left);
    ReadOptionalInt(stream, Area.Top);
    ReadOptionalInt(stream, Area.Right);
    ReadOptionalInt(stream, Area.Bottom);
    if (stream.Remaining() >= 4)
        SourceFile = ReadStreamString(stream);
    if (stream.Remaining() >= 4)
        NamePattern = ReadStreamString(stream);
    if (Flags & aiAutoRefresh)
        ReadOptionalInt(stream, FileAge);
    PageNo = 0;
    if (Flags & aiSeriesPage)
        ReadOptionalInt(stream, PageNo);
}

// The payload is built in memory first because its size goes in front of it. FileAge and PageNo
// are written under the same flags that LoadFromStream tests; a change on one side alone would
// shift the fields after it.
void TAsciiImport::SaveToStream(TStream& stream) const
{
    TMemoryStream payload;
    payload.WriteValue(Flags);
    payload.WriteValue(Area);
    WriteStreamString(payload, SourceFile);
    WriteStreamString(payload, NamePattern);
    if (Flags & aiAutoRefresh)
        payload.WriteValue(FileAge);
    if (Flags & aiSeriesPage)
        payload.WriteValue(PageNo);
    // The stored size counts its own four bytes as well: a payload of 40 bytes is announced as 44.
    stream.WriteValue(int32_t(payload.Size() + 4));
    stream.WriteBuffer(payload.Memory(), payload.Size());
}


// --- The import

namespace {

constexpr int32_t kTabStop = 72;
constexpr size_t kReadBufferSize = 64 * 1024;
const char* const kPageExtension = ".mvq";

// Control bytes of the source text.
enum : int {
    kNul = 0,
    kBackspace = 8,
    kTab = 9,
    kLineFeed = 10,
    kFormFeed = 12,
    kReturn = 13,
    kEndOfText = 26,
    kTilde = '~',
    kEnd = -1,
};

// The source read byte by byte through a buffer.
class TByteSource {
public:
    explicit TByteSource(const AnsiString& path) : FStream(path, fmOpenRead | fmShareDenyNone) {}
    // The next byte, or kEnd.
    int Next()
    {
        // The buffer is refilled only when used up. At the end both counters stay 0, so a further
        // call reads again and gives kEnd again; Act relies on this when it reads past the last
        // byte.
        if (FPos == FCount) {
            FCount = size_t(std::max<int64_t>(FStream.Read(FBuffer, kReadBufferSize), 0));
            FPos = 0;
            if (FCount == 0)
                return kEnd;
        }
        // The cast keeps byte 255 apart from kEnd: as a signed char it would come out as -1 and
        // end the import early.
        return uint8_t(FBuffer[FPos++]);
    }

private:
    TFileStream FStream;
    char FBuffer[kReadBufferSize];
    size_t FPos = 0, FCount = 0;
};

// Moves a pen coordinate. The sum is made in 64 bits and then clamped, so a very long text stops
// at the limit instead of overflowing.
int32_t AddPen(int32_t value, int64_t delta)
{
    return int32_t(std::clamp<int64_t>(int64_t(value) + delta, -kMaxImportPen, kMaxImportPen));
}

// The stored name of page n of the series and its native path inside the data root.
AnsiString SeriesPageName(const AnsiString& pattern, int32_t n)
{
    // Pattern "Text" and page 3 give "Text3.mvq".
    return pattern + IntToStr(n) + kPageExtension;
}

// Throws for an empty name or one that does not expand to a place inside the data folders, so a
// caller that gets a path back may use it.
AnsiString ConfinedPath(const AnsiString& stored, const char* what)
{
    AnsiString path;
    if (stored.empty() || !ExpandConfinedDataPath(stored, path))
        throw EFOpenError(AnsiString("Import refused: the ") + what + " \"" + stored +
                          "\" is not inside the data folders");
    return path;
}

// As in the import record, the size includes its own field: a name of 9 bytes is stored with size
// 13. The name has no terminator.
void WriteNameChunk(TStream& stream, int32_t kind, const AnsiString& name)
{
    stream.WriteValue(kind);
    stream.WriteValue(int32_t(name.size() + 4));
    stream.WriteBuffer(name.data(), int64_t(name.size()));
}

class TWaitCursor {
public:
    // The cast gives null without a QGuiApplication, where no cursor can be set. FShown remembers
    // the outcome so that the destructor restores exactly what was set here.
    explicit TWaitCursor(bool show) : FShown(show && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    {
        if (FShown)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TWaitCursor()
    {
        if (FShown)
            QGuiApplication::restoreOverrideCursor();
    }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool FShown;
};

// The state of one import run.
class TImporter {
public:
    TImporter(TAsciiImport& settings, TTextPage& templatePage);
    ~TImporter();
    TImporter(const TImporter&) = delete;
    TImporter& operator=(const TImporter&) = delete;

    void Run();
    // FPageNo is the number of the next page to write, hence one more than the pages done.
    int32_t PagesWritten() const { return FPageNo - 1; }
    // Closes the page still open; a complete one is put in place, a cut one removed.
    void Finish();

private:
    // Acts on a byte; gives the byte to act on next (read on, or one read ahead).
    int Act(int c);
    int Read() { return FSource->Next(); }
    void Flush();
    void PlaceSegment(const AnsiString& segment);
    size_t SegmentLength(std::string_view rest) const;
    void WritePage();
    void StartPage();
    void DeleteLeftovers();
    int32_t Width(std::string_view text) { return FCanvas.TextWidth(AnsiString(text)); }

    TAsciiImport& FSettings;
    TTextPage& FTemplate;
    std::unique_ptr<TTextPage> FPage;
    // Only measured on, never shown. It must stay declared before FCanvas, which is a reference to
    // its canvas and is bound in the initializer list.
    TBitmap FScratch;
    TCanvas& FCanvas;
    std::unique_ptr<TByteSource> FSource;
    TRect FArea;
    int32_t FLineHeight = 1;
    int32_t FX = 0, FY = 0;
    int32_t FPageNo = 1;
    AnsiString FText;       // B
    // Length of FText just after a line end that was joined, 0 when none is pending. Any ordinary
    // character resets it, so a value above 0 tells Act that the line end has just been read.
    size_t FSoftBreak = 0;  // s
    bool FHasContent = false;
    bool FStop = false;
    bool FJoin, FFillBox, FNoWrap;
    // The page written last, still open for the link to the next one.
    std::unique_ptr<TFileStream> FOpen;
    AnsiString FOpenTemp, FOpenFinal;
    bool FOpenComplete = false;
    // Its size when it was complete: a link cut short is taken back to it.
    int64_t FOpenCompleteSize = 0;
};

TImporter::TImporter(TAsciiImport& settings, TTextPage& templatePage)
    : FSettings(settings), FTemplate(templatePage), FCanvas(FScratch.Canvas()), FJoin(settings.Flags & aiJoinLines),
      FFillBox(settings.Flags & aiFillBox), FNoWrap(settings.Flags & aiNoWrap)
{
    // An area without width or height stands for the whole template page.
    FArea = settings.Area;
    if (FArea.Right <= FArea.Left || FArea.Bottom <= FArea.Top)
        FArea = TRect{0, 0, templatePage.Width, templatePage.Height};
    // Must follow the choice of FArea, from which it sets the pen, and precede the font selection,
    // which needs FPage. The font is selected once for the run, as every page is a clone of the
    // same template.
    StartPage();
    FScratch.SetSize(16, 16);
    FPage->DefaultPhrase->SelectFont(FCanvas, false, false);
    const int32_t grid = std::max(templatePage.GridY, 1);
    const int32_t height = std::max(FCanvas.TextHeight("Mj"), 1);
    // Rounds the text height up to a multiple of the grid: height 17 on a grid of 5 gives 20.
    FLineHeight = (height + grid - 1) / grid * grid;
}

TImporter::~TImporter()
{
    Finish();
}

void TImporter::StartPage()
{
    FPage = ClonePage(FTemplate);
    FPage->AsciiImport.reset();   // each page carries the series' own record instead
    FHasContent = false;
    FX = FArea.Left;
    FY = FArea.Top;
}

void TImporter::Run()
{
    FSource = std::make_unique<TByteSource>(ConfinedPath(FSettings.SourceFile, "text file"));
    if (Trim(FSettings.NamePattern).empty())
        throw EFCreateError("Import refused: the pages have no name");
    // Called for its exception alone: a bad page name ends the run before any text is read or page
    // written.
    ConfinedPath(SeriesPageName(FSettings.NamePattern, 1), "page name");
    int c = Read();
    while (c != kEnd && !FStop)
        c = Act(c);
    // After an end-of-text byte these two find nothing left to do; after a plain end of file they
    // save the last page.
    Flush();
    WritePage();
    Finish();
    DeleteLeftovers();
}

// Each branch returns the byte to act on next, because some have to read one ahead to decide.
// FText collects characters until something moves the pen or ends the page, and is then flushed at
// the old pen position.
int TImporter::Act(int c)
{
    switch (c) {
    case kNul:
        Flush();
        return Read();
    case kBackspace: {
        size_t run = 0;
        int next = c;
        while (next == kBackspace) {
            ++run;
            next = Read();
        }
        const size_t k = std::min(run, FText.size());
        FX = std::max(AddPen(FX, -Width(std::string_view(FText).substr(FText.size() - k))), FArea.Left);
        return next;   // also the last byte of the file; at the end, reading stops
    }
    case kTab: {
        Flush();
        const int64_t offset = int64_t(FX) - FArea.Left;
        // Goes to the next stop counted from the area's left edge, also when standing on one:
        // offset 71 gives 72, offset 72 gives 144.
        FX = AddPen(FArea.Left, (offset + kTabStop) / kTabStop * kTabStop);
        return Read();
    }
    case kLineFeed:
        // A joined line end has just put a space into FText. The line feed is dropped and the text
        // runs on, unless the next line starts with a tab, a blank or another return, which marks
        // a new paragraph. So "a", return, line feed, "b" becomes "a b", while an empty line
        // between them keeps them apart.
        if (FJoin && FSoftBreak > 0) {
            const int next = Read();
            if (next == kTab || next == kReturn || next == ' ') {
                Flush();
                FY = AddPen(FY, FLineHeight);
                FX = FArea.Left;
            }
            FSoftBreak = 0;
            if (next != kEnd)
                return next;
            // At the end of the file the line feed ends the line as it does without joining.
        }
        Flush();
        FY = AddPen(FY, FLineHeight);
        return Read();
    case kFormFeed:
        Flush();
        WritePage();
        // WritePage leaves the pen alone when the page has no content, so it is reset here; line
        // feeds before a form feed then do not push the next text down.
        FX = FArea.Left;
        FY = FArea.Top;
        return Read();
    case kReturn:
        // With joining, a return ends the line only when no new text came since the last joined
        // line end or flush. Otherwise it becomes one space, not doubled after an existing blank.
        if (!FJoin || FText.size() == FSoftBreak) {
            Flush();
            FX = FArea.Left;
        } else {
            if (FText.empty() || (FText.back() != '\t' && FText.back() != ' '))
                FText += ' ';
            FSoftBreak = FText.size();
        }
        return Read();
    case kEndOfText:
        Flush();
        WritePage();
        FStop = true;
        return kEnd;
    // Two tildes act as a form feed. A single one is ordinary text without joining; with joining
    // it is not printed but forces a new line.
    case kTilde: {
        if (FJoin) {
            Flush();
            FX = FArea.Left;
            FSoftBreak = 0;
        }
        const int next = Read();
        if (next == kTilde)
            return Act(kFormFeed);
        if (FJoin) {
            // The line feed that follows this return moves the pen down; advancing here too would
            // leave an empty line.
            if (next == kReturn)
                return next;
            FY = AddPen(FY, FLineHeight);
            return next;
        }
        FText += '~';
        return next;
    }
    default:
        FSoftBreak = 0;
        FText += char(c);
        return Read();
    }
}

// Gives the number of bytes of rest that go on the current line. The text must not be empty, and
// the result is at least 1 even when no room is left, since the loop in Flush ends only if each
// pass consumes something.
size_t TImporter::SegmentLength(std::string_view rest) const
{
    if (FNoWrap)
        return rest.size();
    const int32_t room = FArea.Right - FX;
    auto* self = const_cast<TImporter*>(this);
    // The longest prefix that fits, at least one character (widths grow with the length).
    size_t low = 1, high = rest.size();
    if (self->Width(rest) <= room) {
        low = rest.size();
    } else {
        while (low < high) {
            // Rounded up, so that low grows when the middle fits; rounded down, the search would
            // never end with high one above low.
            const size_t mid = low + (high - low + 1) / 2;
            if (self->Width(rest.substr(0, mid)) <= room)
                low = mid;
            else
                high = mid - 1;
        }
    }
    size_t length = low;
    if (length < rest.size()) {
        // Prefers to cut at the last blank that fits. With "hello world again" and room for 13
        // characters the blank at 11 is taken; the loop below then adds it to this segment, and
        // the next line starts with "again". A word without a usable blank is cut where the room
        // ends.
        const size_t blank = rest.substr(0, length).rfind(' ');
        if (blank != std::string_view::npos && blank > 1)
            length = blank;
    }
    while (length < rest.size() && rest[length] == ' ')
        ++length;
    return length;
}

void TImporter::Flush()
{
    if (FText.empty())
        return;
    // A view into FText: nothing called in the loop may change FText before it is cleared at the
    // end.
    std::string_view rest(FText);
    bool first = true;
    while (!rest.empty()) {
        if (!first) {
            FY = AddPen(FY, FLineHeight);
            FX = FArea.Left;
        }
        first = false;
        const size_t length = SegmentLength(rest);
        const AnsiString segment(rest.substr(0, length));
        rest.remove_prefix(length);
        // The top line is placed even in an area lower than one line. StartPage is needed besides
        // WritePage for a page without content: nothing is written, but the pen must return to the
        // top.
        if (FY != FArea.Top && int64_t(FY) + FLineHeight > FArea.Bottom) {
            WritePage();
            StartPage();
        }
        PlaceSegment(segment);
    }
    FText.clear();
    FSoftBreak = 0;
}

void TImporter::PlaceSegment(const AnsiString& segment)
{
    TTextPage& page = *FPage;
    const TTextPhrase& style = *page.DefaultPhrase;
    if (!FHasContent) {
        FHasContent = true;
        if (FFillBox) {
            TTextLine* box = page.AddLine();
            // The phrase's background bits are copied into the line's flags as they are, so both
            // sets must keep the same values for them. lfImported lets RefreshPages remove the box
            // together with the text.
            box->Flags |= lfBox | lfImported | (style.Flags & (pfBackground | pfTwoTone));
            box->FillColor = style.BkColor;
            box->BkColor2 = style.BkColor2;
            box->BkPattern = style.BkPattern;
            box->BkPattern2 = style.BkPattern2;
            box->Rect = FArea;
        }
    }
    TTextLine* line = page.AddLine();
    line->Assign(*page.DefaultLine);
    line->Flags |= lfImported;
    TTextPhrase* phrase = page.AddPhrase(*line);
    phrase->Assign(style);
    // The box already paints the background for the whole area.
    if (FFillBox) {
        phrase->Flags &= ~(pfBackground | pfTwoTone);
        phrase->BkColor = phrase->BkColor2 = clNone;
        phrase->BkPattern = phrase->BkPattern2 = 0;
    }
    phrase->Text = segment;
    int32_t left = FX;
    const int32_t placement = line->Flags & lfPlacementMask;
    // Alignment is turned into a fixed position and its flags are cleared. Trailing blanks go
    // first, or they would count in the width. In an area from 100 to 500, a text 100 wide starts
    // at 250 when centred and at 400 when set to the right edge.
    if (!FNoWrap && placement != 0) {
        const size_t end = phrase->Text.find_last_not_of("\t ");
        phrase->Text.erase(end == AnsiString::npos ? 0 : end + 1);
        const int32_t width = Width(phrase->Text);
        if (placement == lfPlacementMask)
            left = FArea.Left + (FArea.Right - FArea.Left - width) / 2;
        else if (placement == 0x400)
            left = FArea.Right - width;
        line->Flags &= ~lfPlacementMask;
    }
    phrase->TextLength = int32_t(phrase->Text.size());
    FX = AddPen(left, Width(phrase->Text));
    line->Rect = TRect{left, FY, FX, AddPen(FY, FLineHeight)};
    page.CalcLineRect(FCanvas, *line, nullptr);
}

void TImporter::WritePage()
{
    // A page without text is neither saved nor numbered, so repeated form feeds make no empty
    // pages.
    if (!FHasContent)
        return;
    const AnsiString name = SeriesPageName(FSettings.NamePattern, FPageNo);
    const AnsiString path = ConfinedPath(name, "page name");
    if (FOpen) {
        // Link the previous page to this one, then put it in place.
        FOpenCompleteSize = FOpen->Size();
        FOpenComplete = false;
        // The page ends with the four-byte pcEnd; the link chunks are written over it and a new
        // pcEnd follows them.
        FOpen->Seek(-4, soEnd);
        WriteNameChunk(*FOpen, pcNextPage, name);
        WriteNameChunk(*FOpen, pcFile, name);
        FOpen->WriteValue<int32_t>(pcEnd);
        FOpenComplete = true;
        Finish();
    }
    CreateFolderPath(ExtractFilePath(path));
    // Written under a temporary name in the target folder, so the final name does not appear
    // before the page is complete.
    const AnsiString temp = CreateUniqueFile(ExtractFilePath(path), "~imp", ".tmp", true);
    if (temp.empty())
        throw EFCreateError("Cannot create a page file beside " + path);
    FOpenTemp = temp;
    FOpenFinal = path;
    FOpenComplete = false;
    FOpenCompleteSize = 0;
    FOpen = std::make_unique<TFileStream>(temp, fmOpenReadWrite | fmShareDenyWrite);
    FOpen->WriteValue<uint32_t>(kPageSignature);
    if (std::unique_ptr<TMemoryStream> preview = BuildPreviewChunk(*FPage))
        FOpen->WriteBuffer(preview->Memory(), preview->Size());
    // A copy, so that the caller's settings do not take on the series flag and page number meant
    // for this page.
    TAsciiImport record = FSettings;
    record.Flags |= aiSeriesPage;
    record.PageNo = FPageNo;
    FOpen->WriteValue<int32_t>(pcAsciiImport);
    record.SaveToStream(*FOpen);
    std::unique_ptr<TMemoryStream> chunks = FPage->SaveToMemoryStream();
    FOpen->WriteBuffer(chunks->Memory(), chunks->Size());
    FOpenComplete = true;
    StartPage();
    // Raised last: a page that fails on the way is not counted by PagesWritten.
    ++FPageNo;
}

void TImporter::Finish()
{
    if (!FOpen)
        return;
    if (!FOpenComplete && FOpenCompleteSize > 0) {
        try {
            FOpen->SetSize(FOpenCompleteSize);   // it ended with its end chunk there
            FOpenComplete = true;
        } catch (const std::exception&) {
            // The page stays cut; it is removed below.
        }
    }
    // The file must be closed before it is renamed or deleted, which Windows can refuse while it
    // is open.
    FOpen.reset();
    if (!FOpenComplete || !RenameFile(FOpenTemp, FOpenFinal)) {
        if (FOpenComplete)
            Debug->Log("Import could not write " + FOpenFinal);
        DeleteFile(FOpenTemp);
    }
    FOpenComplete = false;
    FOpenCompleteSize = 0;
}

// Removes pages left from a longer earlier import, up to the first number that has no file: if 3
// pages were written where 5 stood, 4 and 5 go. Run calls it last, so a failed import deletes
// none.
void TImporter::DeleteLeftovers()
{
    for (int32_t k = FPageNo;; ++k) {
        AnsiString path;
        if (!ExpandConfinedDataPath(SeriesPageName(FSettings.NamePattern, k), path) || !FileExists(path))
            break;
        DeleteFile(path);
    }
}

} // namespace

// Returns the number of pages written, also when an error cut the import short. Standard
// exceptions are logged and do not reach the caller; quiet suppresses the messages and the wait
// cursor, not the log.
int32_t ImportAsciiToPages(TAsciiImport& settings, TTextPage* templatePage, bool quiet)
{
    if (!templatePage)
        return 0;
    TWaitCursor cursor(!quiet);
    int32_t pages = 0;
    try {
        TImporter importer(settings, *templatePage);
        try {
            importer.Run();
        } catch (...) {
            pages = importer.PagesWritten();
            importer.Finish();
            throw;
        }
        pages = importer.PagesWritten();
        if (!quiet)
            DisplayShowMessage("Created a total of " + IntToStr(pages) + " page(s).");
    } catch (const std::exception& e) {
        Debug->Log("Import error: " + AnsiString(e.what()));
        if (!quiet)
            DisplayShowMessage("Import error: " + AnsiString(e.what()));
    }
    return pages;
}

// True means that a refresh was tried, even if it failed. In a series only page 1 does it, as one
// import rewrites all the pages.
bool TAsciiImport::RefreshPages(const AnsiString& pageFileName)
{
    if (!(Flags & aiAutoRefresh) || ((Flags & aiSeriesPage) && PageNo != 1))
        return false;
    // The source text's age decides: writing the pages changes the page file's own age.
    AnsiString source;
    // The namespace is spelled out because the member FileAge hides the function. An age of -1
    // never counts as unchanged.
    const int32_t age = ExpandConfinedDataPath(SourceFile, source) ? kym::FileAge(source) : -1;
    if (age == FileAge && age != -1)
        return false;
    // Set before the import, which copies this record into each page it writes; set later, the
    // pages would carry the old age and be imported again.
    FileAge = age;
    try {
        std::unique_ptr<TTextPage> page = LoadPageFileEx(pageFileName, lpQuiet);
        if (!page)
            return true;
        for (TTextLine* line = page->FirstLine; line;) {
            TTextLine* next = line->Next;
            if (line->Flags & lfImported)
                page->DeleteLine(line);
            line = next;
        }
        // The loaded page serves as template, and its old link would be cloned into every new
        // page; WritePage adds the links itself.
        page->NextPage.clear();
        ImportAsciiToPages(*this, page.get(), true);
    } catch (...) {
        Debug->Log("Import refresh failed for " + pageFileName);
    }
    return true;
}

} // namespace kym
