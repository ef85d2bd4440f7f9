/*
 * Moves the text of a page's first line across the display, either sideways as one long segment
 * or, with cfRoll, upwards in segments that each rest for a while. CollectText joins the line's
 * phrases into FText, NextSegment cuts and measures the next stretch of it, and StepCrawl turns
 * elapsed time into a new FPosition. RenderFrame then draws into FFrame, which paintEvent copies
 * to the window; FLock guards the frame in both and in CopyImage. A page must be there, from
 * LoadCrawl or SetCrawlText, before StartCrawl does anything. From then on Pace sets the timer
 * again after each step until StopCrawl.
 */
#include "display/fHCrawl.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <fstream>

#include "display/uDisplay.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

std::atomic<int32_t> CrawlNumbers{0};

// Pieces of a segment are words with their trailing blanks, at most this long, so that a
// step draws only what shows and a long word is cut without measuring it whole again.
constexpr int32_t kMaxPieceLength = 64;

// Longer log texts are built only behind this test, and DrawVisible gives up its cached image
// while it is true.
bool Logging()
{
    return Debug->Enabled();
}

void LogCrawl(const AnsiString& text)
{
    Debug->LogTo(CrawlLog(), text);
}

// Passes through 32 unsigned bits first, so a value of -1 gives FFFFFFFF rather than sixteen
// digits.
AnsiString ColourText(TColor c)
{
    return IntToHex(uint64_t(uint32_t(c)), 8);
}

// "~" is what LoadTextFile puts between lines. A roll starts a new segment there; measuring and
// drawing turn it into a blank.
bool IsBreak(char c)
{
    return c == ' ' || c == '~';
}

} // namespace

TDebugInfo* CrawlLog()
{
    // Opened at the first call and then shared by all crawls, so Debug has to exist by that time.
    static TDebugInfo* log = Debug->OpenLog(".\\CRAWL.LOG");
    return log;
}

// The pacing timer is started on the crawl widget itself, so the receiver's type is enough to
// recognise its events. A null object gives false.
bool IsCrawlPaceTimer(const QObject* object)
{
    return dynamic_cast<const TfrmHCrawl*>(object) != nullptr;
}

// --- The window -------------------------------------------------------------------------------

TfrmHCrawl::TfrmHCrawl(QWidget* owner)
    : QWidget(owner, owner ? Qt::Widget : Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FNumber(++CrawlNumbers), FOwner(owner)
{
    LogCrawl("TfrmHCrawl.Create #" + IntToStr(FNumber));
    setObjectName("frmHCrawl");
    setWindowTitle("Horizontal-Crawl");
    setCursor(Qt::BlankCursor);
    // Keys and clicks belong to the display behind the crawl.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // paintEvent covers the window with a frame of the same size, so Qt need not erase it before
    // each step.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // A window of its own inside the display's: it stays over windows the display holds below
    // it (a web page's), which a crawl drawn in the display's own window would be under.
    if (owner) {
        // Has to be set before WA_NativeWindow, or making this widget native would make its
        // ancestors native as well.
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
    }
    // The widest a roll segment may become before NextSegment cuts it; sideways text is not cut.
    FMaxWidth = owner ? owner->width() : GetDisplayClientRect().Width();
    // One pixel is enough to have a canvas to measure on; the layout gives the frame its real
    // size.
    FFrame = std::make_unique<TBitmap>(1, 1, pf32bit);
    hide();
}

TfrmHCrawl::~TfrmHCrawl()
{
    // Done while page and lines still exist, because a running crawl calls FOnStop from here.
    StopCrawl();
    LogCrawl("TfrmHCrawl.Destroy #" + IntToStr(FNumber));
    FPage.reset();
    FPrevLine.reset();
    FCurLine.reset();
}

// Null both without a page and with a page that has no lines, so callers need only one test.
TTextLine* TfrmHCrawl::FirstLine() const
{
    return FPage ? FPage->FirstLine : nullptr;
}

// A running crawl is stopped even if the new file then proves unreadable. In that case the old
// page and file name stay in place.
void TfrmHCrawl::LoadCrawl(const AnsiString& fileName)
{
    StopCrawl();
    try {
        const AnsiString path = ExpandDataPath(fileName);
        std::unique_ptr<TTextPage> page = LoadPageFile(path);
        if (!page)
            return;
        FPage = std::move(page);
        FCrawlFile = path;
        // Loading resets the speed, so a caller wanting another one must set it after this call.
        FSpeed = 8;
        LayoutCrawl();
    } catch (const std::exception& e) {
        LogCrawl(AnsiString("Crawl file not loaded: ") + e.what());
    }
}

// Gives the reason as text, or an empty string when the crawl has something to show.
AnsiString TfrmHCrawl::NothingToShow() const
{
    if (!FPage)
        return "its file could not be read as a page";
    if (!FirstLine())
        return "its page has no lines";
    // FText is as CollectText last left it. A text file's name is enough even while the file is
    // empty, since FilesChanged can bring in its text later.
    if (FText.empty() && FTextFile.empty())
        return "the first line of its page, the line a crawl shows, holds no text";
    return {};
}

// Leaves the first line with exactly one phrase, the one that will carry the whole text. Needs a
// page. An only phrase keeps its font; when others had to be removed, the remaining one takes the
// default phrase's font if there is one.
void TfrmHCrawl::PrepareSinglePhrase(bool clear)
{
    if (!FPage->FirstLine) {
        TTextLine* line = LineClass().release();
        if (FPage->DefaultLine)
            line->AssignStyle(*FPage->DefaultLine);
        FPage->FirstLine = line;
    }
    TTextLine* line = FPage->FirstLine;
    if (!line->FirstPhrase) {
        FPage->AddPhrase(*line);
    } else if (line->FirstPhrase->Next) {
        TTextPhrase* rest = line->FirstPhrase->Next;
        // Cut off before the deletion, so the line does not point at freed phrases.
        line->FirstPhrase->Next = nullptr;
        while (rest) {
            // Read before the delete, which takes the link with it.
            TTextPhrase* next = rest->Next;
            delete rest;
            rest = next;
        }
        if (FPage->DefaultPhrase)
            line->FirstPhrase->Font = FPage->DefaultPhrase->Font;
    }
    if (clear)
        line->FirstPhrase->Text.clear();
}

// Joins the file's lines with "~" into one phrase, leaving out empty ones: "News", "" and "Sport"
// become "News~Sport". A file that can't be opened leaves the text empty. The page has to be
// loaded first, as it supplies the style.
void TfrmHCrawl::LoadTextFile(const AnsiString& fileName)
{
    if (!FPage)
        return;
    if (fileName.empty()) {
        // An empty name ends the watch on the text file; the phrase keeps the text it has.
        FTextFile.clear();
        FTextAge = -1;
        LayoutCrawl();
        return;
    }
    FTextFile = fileName;
    // Taken before reading, so a change made during the read shows up as a different age at the
    // next check.
    FTextAge = ScheduleFileAge(fileName);
    PrepareSinglePhrase(true);
    AnsiString text;
    std::ifstream in(fileName, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        // Binary mode keeps the carriage return of a CR LF line end, which would otherwise be
        // drawn and would make blank lines look filled.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (!text.empty())
            text += '~';
        text += line;
    }
    FPage->FirstLine->FirstPhrase->Text = text;
    LayoutCrawl();
}

// Only stores the text. NextSegment collects it when it next begins from the start, and the window
// keeps its size until a layout.
void TfrmHCrawl::SetCrawlText(const AnsiString& text)
{
    if (!FPage)
        FPage = PageClass();
    PrepareSinglePhrase(false);
    FPage->FirstLine->FirstPhrase->Text = text;
}

// Flattens the line into one string and notes which phrase each stretch came from: "Hi " and "all"
// give "Hi all" with spans 0+3 and 3+3. A span holds a bare pointer to its phrase, so it is good
// only while that phrase lives.
void TfrmHCrawl::CollectText()
{
    FText.clear();
    FSpans.clear();
    TTextLine* line = FirstLine();
    if (!line)
        return;
    // Both calls come before the copy, so whatever they change in the phrases is in the text that
    // gets measured and drawn.
    ResetWeatherForPage();
    FPage->UpdateSpecialLine(line);
    for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next) {
        FSpans.push_back(TPhraseSpan{phrase, int32_t(FText.size()), int32_t(phrase->Text.size())});
        FText += phrase->Text;
    }
}

// Sizes window and frame to the full width and the line's height, and puts the window at the
// bottom. PrepareRun moves it later if the flags ask for another place.
void TfrmHCrawl::LayoutCrawl()
{
    ForgetVisible();
    FText.clear();
    TTextLine* line = FirstLine();
    if (!line)
        return;
    FCrawlAge = ScheduleFileAge(FCrawlFile);
    CollectText();
    const int32_t height = LineHeight(*line);
    const int32_t width = FOwner ? FOwner->width() : DisplayWidth();
    // With an owner the coordinates are relative to it; without one they are the display's.
    const int32_t top = FOwner ? FOwner->height() - height : GetDisplayClientRect().Bottom - height;
    setGeometry(0, top, std::max(1, width), height);
    FFrame->SetSize(std::max(1, width), height);
}

// Scales fonts and bottom offset by height over page height: from a page of 480 to 720, a font
// height of 20 becomes 30. FPage->Height is not changed here, so a second call would scale the
// scaled values again.
void TfrmHCrawl::ScaleCrawl(int32_t width, int32_t height)
{
    (void)width;
    ForgetVisible();
    TTextLine* line = FirstLine();
    // The page height is the divisor below, so zero must not get past here.
    if (!line || FPage->Height <= 0)
        return;
    const int32_t pageHeight = FPage->Height;
    FBottomOffset = MulDiv(FBottomOffset, height, pageHeight);
    for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
        phrase->Font.Height = MulDiv(phrase->Font.Height, height, pageHeight);
    const int32_t h = LineHeight(*line);
    const int32_t w = FOwner ? FOwner->width() : DisplayWidth();
    setGeometry(0, (FOwner ? FOwner->height() : GetDisplayClientRect().Bottom) - h, std::max(1, w), h);
    FFrame->SetSize(std::max(1, w), h);
}

// Shortens the texts and changes the flags of the real line for the measurement, then puts
// everything back. Needs a page, and the phrase list must stay the same in between, as the texts
// are returned by position.
int32_t TfrmHCrawl::LineHeight(TTextLine& line)
{
    // The height needs only the fonts: the phrases are measured by their first characters, so
    // a huge text costs no more than a short one.
    std::vector<AnsiString> texts;
    for (TTextPhrase* phrase = line.FirstPhrase; phrase; phrase = phrase->Next) {
        texts.push_back(phrase->Text);
        if (phrase->Text.size() > size_t(kMaxPieceLength))
            phrase->Text.resize(size_t(kMaxPieceLength));
    }
    // Measured as its segments are drawn: as a line of text, not as the box it may be on its
    // page (a page's first line is often a box the size of the page).
    const TRect saved = line.Rect;
    const int32_t flags = line.Flags;
    line.Flags &= ~(lfBox | lfHidden);
    FPage->CalcLineRect(FFrame->Canvas(), line, nullptr);
    // At least one pixel, so that window and frame never get an empty height.
    const int32_t height = std::max(1, line.Rect.Height());
    line.Rect = saved;
    line.Flags = flags;
    size_t k = 0;
    for (TTextPhrase* phrase = line.FirstPhrase; phrase; phrase = phrase->Next)
        phrase->Text = std::move(texts[k++]);
    return height;
}

int32_t TfrmHCrawl::OwnerHeight() const
{
    return FOwner ? FOwner->height() : GetDisplayClientRect().Bottom;
}

// With no colour chosen in the flags, the lead takes the background of the first non-empty phrase
// that has one and the trail that of the last. Red, none, blue gives a red lead and a blue trail;
// no background at all gives black.
void TfrmHCrawl::ApplyFillColours()
{
    switch (FFlags & cfColourMask) {
    case 0: {
        bool found = false;
        FLeadColor = FTrailColor = clBlack;
        for (const TPhraseSpan& span : FSpans) {
            if (span.Phrase->Text.empty() || !(span.Phrase->Flags & pfBackground))
                continue;
            if (!found)
                FLeadColor = span.Phrase->BkColor;
            FTrailColor = span.Phrase->BkColor;
            found = true;
        }
        break;
    }
    case cfColourBlack: FLeadColor = FTrailColor = clBlack; break;
    case cfColourWhite: FLeadColor = FTrailColor = clWhite; break;
    default: break; // kept as they were
    }
}

// Puts place, colours, counters and position back to the beginning of a run. StartCrawl and
// ReloadFiles both use it, so reloaded files start again at pass 1.
void TfrmHCrawl::PrepareRun()
{
    // The pass count sits in the upper bits; the unsigned shift keeps a set top bit from filling
    // the result with ones. Zero means no limit.
    FRepeatCount = int32_t(uint32_t(FFlags) >> cfPassShift);
    FPass = 1;
    const int32_t h = height();
    // With an owner 1080 high and a crawl 60 high, 0 gives top 1020, and cfAboveBottom with an
    // offset of 100 gives 920. Other values mean the top edge.
    switch (FFlags & cfPositionMask) {
    case 0: move(x(), OwnerHeight() - h); break;
    case cfAboveBottom: move(x(), OwnerHeight() - h - FBottomOffset); break;
    default: move(x(), 0); break;
    }
    ApplyFillColours();
    // FPosition is the segment's top in a roll and its left edge otherwise. A roll starts just
    // below the window, sideways text at the right edge or directly behind the lead picture.
    if (FFlags & cfRoll)
        FPosition = h;
    else
        FPosition = FLeadGraphic ? FLeadGraphic->Width() : width();
    FTailEntered = false;
    FHoldSchedule = (FFlags & cfHoldSchedule) != 0;
    FRepeat = (FFlags & cfRepeat) != 0;
    // FSegEnd at 0 tells NextSegment to collect the text afresh.
    FSegStart = FSegEnd = 0;
    FPauseLeft = 0;
    FCarry = 0;
    // Emptied first, because NextSegment turns the current line into the previous one, and a new
    // run must have none above its first segment.
    FCurLine.reset();
    FCurWidth = -1;
    NextSegment();
}

// Cuts the characters from "from" up to but not including "to" into pieces and lays them end to
// end from X 0. If "Big~", "news " and "now" are 40, 50 and 35 wide, their X is 0, 40 and 90. It
// stops after the piece that crosses the limit; that piece stays in the list, since NextSegment
// needs it to find the cut.
void TfrmHCrawl::MeasurePieces(int32_t from, int32_t to, std::vector<TPiece>& pieces, int64_t limit)
{
    pieces.clear();
    TCanvas& canvas = FFrame->Canvas();
    int64_t x = 0;
    for (int32_t s = 0; s < int32_t(FSpans.size()) && x <= limit; ++s) {
        const TPhraseSpan& span = FSpans[size_t(s)];
        // The part of the span inside the range; a piece never crosses a phrase border, so one
        // font is enough to measure it.
        const int32_t a = std::max(from, span.Start);
        const int32_t b = std::min(to, span.Start + span.Length);
        if (a >= b)
            continue;
        FontRecordToFont(span.Phrase->Font, canvas.Font());
        for (int32_t i = a; i < b && x <= limit;) {
            int32_t j = i;
            while (j < b && j - i < kMaxPieceLength && !IsBreak(FText[size_t(j)]))
                ++j;
            while (j < b && j - i < kMaxPieceLength && IsBreak(FText[size_t(j)]))
                ++j;
            if (j == i)
                ++j;
            AnsiString piece = FText.substr(size_t(i), size_t(j - i));
            // Measured with the same blanks BuildLine draws, or the widths would not match the
            // picture.
            std::replace(piece.begin(), piece.end(), '~', ' ');
            const int64_t w = canvas.TextWidth(piece);
            pieces.push_back(TPiece{s, i, j - i, x, w});
            x += w;
            i = j;
        }
    }
}

int64_t TfrmHCrawl::MeasureRange(int32_t from, int32_t to)
{
    std::vector<TPiece> pieces;
    MeasurePieces(from, to, pieces, INT64_MAX);
    // The pieces lie end to end from 0, so the right edge of the last one is the whole width.
    return pieces.empty() ? 0 : pieces.back().X + pieces.back().Width;
}

// Makes a temporary line of the pieces from first up to but not including last, styled like the
// page's line and phrases. Neighbouring pieces of one span go into a single phrase.
std::unique_ptr<TTextLine> TfrmHCrawl::BuildLine(const std::vector<TPiece>& pieces, size_t first, size_t last)
{
    auto line = LineClass();
    if (TTextLine* source = FirstLine())
        line->AssignStyle(*source);
    // The source may be a box or hidden on its page; here it has to behave as a plain line of
    // text.
    line->Flags &= ~(lfBox | lfHidden);
    int32_t span = -1;
    TTextPhrase* phrase = nullptr;
    for (size_t k = first; k < last && k < pieces.size(); ++k) {
        const TPiece& piece = pieces[k];
        if (piece.Span != span || !phrase) {
            span = piece.Span;
            phrase = FPage->AddPhrase(*line);
            phrase->AssignStyle(FSpans[size_t(span)].Phrase);
            phrase->Flags &= ~pfHidden;
        }
        AnsiString text = FText.substr(size_t(piece.Start), size_t(piece.Length));
        std::replace(text.begin(), text.end(), '~', ' ');
        phrase->Text += text;
    }
    return line;
}

// Moves on to the next stretch of text and makes the old line the previous one. FSegStart and
// FSegEnd count from 1 and are both inclusive. A roll of "One~Two" gives 1 to 3, then 5 to 7, then
// false. On false there is no current line.
bool TfrmHCrawl::NextSegment()
{
    ForgetVisible();
    FPrevLine = std::move(FCurLine);
    FPrevWidth = FCurWidth;
    FCurWidth = -1;
    FCurPieces.clear();
    if (FSegEnd == 0)
        CollectText();
    const int32_t length = int32_t(FText.size());
    // Sideways the whole text is one segment, so the second call starts past the end and returns
    // false.
    FSegStart = FSegEnd + 1;
    FSegEnd = length;
    if (FFlags & cfRoll) {
        // Drops the "~" or blanks the last segment ended at, so no segment begins with a gap or is
        // empty between two "~".
        while (FSegStart <= length && IsBreak(FText[size_t(FSegStart - 1)]))
            ++FSegStart;
        const size_t tilde = FSegStart <= length ? FText.find('~', size_t(FSegStart - 1)) : AnsiString::npos;
        FSegEnd = tilde == AnsiString::npos ? length : int32_t(tilde);
        if (FSegStart <= FSegEnd) {
            // Measured only until the window is full: a segment never costs the rest of the text.
            MeasurePieces(FSegStart - 1, FSegEnd, FCurPieces, FMaxWidth);
            const int64_t total = FCurPieces.empty() ? 0 : FCurPieces.back().X + FCurPieces.back().Width;
            if (total > FMaxWidth && FSegEnd > FSegStart) {
                // The pieces that fit whole, then characters of the first one that does not.
                size_t fit = 0;
                while (fit < FCurPieces.size() && FCurPieces[fit].X + FCurPieces[fit].Width <= FMaxWidth)
                    ++fit;
                int32_t end = fit < FCurPieces.size() ? FCurPieces[fit].Start : FSegEnd;
                if (fit < FCurPieces.size()) {
                    const TPiece& over = FCurPieces[fit];
                    // Tries the longest part first, so the first that fits is the most that fits.
                    // The full length is left out because it is known to be too wide.
                    for (int32_t n = over.Length - 1; n > 0; --n)
                        if (FCurPieces[fit].X + MeasureRange(over.Start, over.Start + n) <= FMaxWidth) {
                            end = over.Start + n;
                            break;
                        }
                }
                // At least one character is kept, so even a very narrow window gets through the
                // text.
                FSegEnd = std::max(FSegStart, end); // 1-based inclusive end = 0-based exclusive end
                if (fit == 0 && !FReportedCut) {
                    Debug->Log("Crawl #" + IntToStr(FNumber) + ": a word wider than the window is cut to " +
                                   IntToStr(FSegEnd - FSegStart + 1) + " characters",
                               true);
                    FReportedCut = true;
                }
                // Break at the last blank or "~" inside, when there is one after the start.
                for (int32_t k = FSegEnd; k > FSegStart; --k)
                    if (IsBreak(FText[size_t(k - 1)])) {
                        FSegEnd = k - 1;
                        break;
                    }
                // Measured again, because the list still holds the pieces beyond the cut.
                MeasurePieces(FSegStart - 1, FSegEnd, FCurPieces, INT64_MAX);
            }
        }
    }
    if (FSegStart > length || FSegEnd < FSegStart)
        return false;
    if (!(FFlags & cfRoll))
        MeasurePieces(FSegStart - 1, FSegEnd, FCurPieces, INT64_MAX);
    // StepCrawl needs this width to know when the tail has left the window.
    FCurWidth = FCurPieces.empty() ? 0 : FCurPieces.back().X + FCurPieces.back().Width;
    FCurLine = BuildLine(FCurPieces, 0, FCurPieces.size());
    return true;
}

void TfrmHCrawl::StartCrawl()
{
    if (!FirstLine())
        return;
    // Zero counts as not set. Speed 8 moves (8 + 1) x 10 = 90 pixels a second.
    if (FSpeed == 0)
        FSpeed = 8;
    LogCrawl("Starting crawl, left: " + IntToStr(x()) + ", top: " + IntToStr(y()) + ", width: " + IntToStr(width()) +
             ", height: " + IntToStr(height()));
    if (FFrame->Width() != width() || FFrame->Height() != height())
        FFrame->SetSize(std::max(1, width()), std::max(1, height()));
    PrepareRun();
    // Set before the first frame, since RenderFrame does nothing for a stopped crawl. The frame is
    // drawn before show, so no old picture appears.
    FRunning = true;
    FLastFileCheck = GetTickCount();
    RenderFrame();
    show();
    raise();
    // The clock starts only now, so the time spent on preparing and showing is not owed as
    // movement.
    FLastTick = GetTickCount();
    Pace();
}

void TfrmHCrawl::StopCrawl()
{
    if (!FRunning)
        return;
    // Cleared first: a further call from inside FOnStop returns at once, and each run reports its
    // end once.
    FRunning = false;
    FPacer.stop();
    hide();
    FHoldSchedule = false;
    // The lead picture serves a single run and has to be set again for the next.
    FLeadGraphic.reset();
    // Called last, so the handler finds the crawl completely stopped.
    if (FOnStop)
        FOnStop(this);
}

// Leaves the stop to the event loop, after StepCrawl has returned. An FOnStop handler that deleted
// the crawl during the step would leave Pace working on a dead object. Qt drops the queued call if
// the crawl is destroyed first.
void TfrmHCrawl::PostStop()
{
    QMetaObject::invokeMethod(this, [this] { StopCrawl(); }, Qt::QueuedConnection);
}

bool TfrmHCrawl::FilesChanged()
{
    const uint32_t now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps round to zero.
    if (now - FLastFileCheck < kFileCheckMs)
        return false;
    FLastFileCheck = now;
    if (!FCrawlFile.empty() && ScheduleFileAge(FCrawlFile) != FCrawlAge)
        return true;
    return !FTextFile.empty() && ScheduleFileAge(FTextFile) != FTextAge;
}

void TfrmHCrawl::ReloadFiles()
{
    try {
        // If the page can't be loaded, the one in use stays.
        if (!FCrawlFile.empty())
            if (std::unique_ptr<TTextPage> page = LoadPageFile(FCrawlFile))
                FPage = std::move(page);
    } catch (const std::exception& e) {
        LogCrawl(AnsiString("Crawl not reloaded: ") + e.what());
    }
    // LoadTextFile does its own layout, so either branch lays out once.
    if (FTextFile.empty())
        LayoutCrawl();
    else
        LoadTextFile(FTextFile);
    // LayoutCrawl leaves the age alone when the page has no line; noting it here keeps the same
    // file from being reloaded at every check.
    FCrawlAge = ScheduleFileAge(FCrawlFile);
    PrepareRun();
}

// Works out when StepCrawl will have a whole pixel to move. At speed 8, 9 hundredths are owed per
// millisecond, so from a carry of 0 the wait is 12 ms. Zero means due now or nothing running.
uint32_t TfrmHCrawl::MsToNextStep() const
{
    if (!FRunning || !FCurLine)
        return 0;
    const uint32_t elapsed = GetTickCount() - FLastTick;
    if (FPauseLeft > 0)
        return FPauseLeft > int64_t(elapsed) ? uint32_t(FPauseLeft - int64_t(elapsed)) : 0;
    // The step moves once a whole pixel is owed (see StepCrawl).
    const int64_t perMs = FSpeed + 1;
    const int64_t owed = FCarry + int64_t(elapsed) * perMs;
    if (owed >= 100 || perMs <= 0)
        return 0;
    // Rounded up, because a timer that fires too early would find less than a pixel owed.
    return uint32_t((100 - owed + perMs - 1) / perMs);
}

void TfrmHCrawl::Pace()
{
    if (!FRunning || Application.Terminated()) {
        FPacer.stop();
        return;
    }
    // Looked at again within a second at most, so that edited files are seen while a roll
    // segment rests. A speed of -1 or less never comes due: it steps at the idle pace.
    const bool moves = FCurLine && (FPauseLeft > 0 || FSpeed + 1 > 0);
    FPacedFor = moves ? std::min(MsToNextStep(), kFileCheckMs) : kIdlePaceMs;
    // Starting a running timer replaces it, so there is one pending step however often this is
    // called.
    FPacer.start(int(FPacedFor), Qt::PreciseTimer, this);
}

void TfrmHCrawl::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != FPacer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // The timer would repeat by itself; it is used for one shot, and StepCrawl sets the next
    // interval through Pace.
    FPacer.stop();
    StepCrawl();
}

void TfrmHCrawl::StepCrawl()
{
    if (!FRunning || Application.Terminated())
        return;
    // Whoever steps (the pacing timer, the display's idle turn), the timer is then set for
    // the next movement.
    struct TPaceAfter {
        // The destructor runs at every return below, including those that move nothing, so the
        // timer cannot be forgotten.
        TfrmHCrawl* Crawl;
        ~TPaceAfter() { Crawl->Pace(); }
    } paceAfter{this};
    if (FilesChanged())
        ReloadFiles();
    // Without a current line there is nothing to move, but the file check above still runs.
    if (!FRunning || !FCurLine)
        return;

    const uint32_t now = GetTickCount();
    int64_t step = 0;
    if (FPauseLeft > 0) {
        FPauseLeft -= int32_t(now - FLastTick);
        FLastTick = now;
        if (FPauseLeft > 0)
            return;
        FPauseLeft = 0;
        // After a rest the text moves by a fixed step instead of by time, so the length of the
        // rest does not turn into a jump.
        step = FSpeed + 1;
        FCarry = 0;
    } else {
        // Time is owed in hundredths of a pixel, so the text keeps (speed + 1) x 10 px/s
        // exactly whatever the pace of the steps.
        FCarry += int64_t(now - FLastTick) * (FSpeed + 1);
        FLastTick = now;
        step = FCarry / 100;
        FCarry -= step * 100;
        // Limits the jump after a delay: at speed 8, 500 ms would owe 45 pixels, but 16 are moved
        // and the rest is dropped.
        if (step > 2 * FSpeed) {
            step = 2 * FSpeed;
            FCarry = 0;
        }
    }
    if (step == 0)
        return;

    int64_t next = FPosition - step;
    int64_t limit = 0;
    int64_t restart = 0;
    if (FFlags & cfRoll) {
        // Stops exactly at 0, as the rest begins only there and a larger step could pass it.
        if (FPosition > 0 && next < 0)
            next = 0;
        if (next == 0)
            FPauseLeft = kPauseBaseMs - FSpeed * kPausePerSpeedMs;
        // FSegEnd, counted from 1, is also the index of the character after the segment. Blanks
        // and "~" alone do not count as more text.
        const bool more = FSegEnd < int32_t(FText.size()) &&
                          FText.find_first_not_of(" ~", size_t(FSegEnd)) != AnsiString::npos;
        // If more follows, the next segment is taken as soon as this one rests; it stays in view
        // as the previous line and is pushed out by the new one. The last segment rolls out by
        // itself.
        limit = more ? 0 : -int64_t(height());
        next = std::max(next, limit);
        restart = height();
    } else {
        if (next <= 0)
            FLeadGraphic.reset();
        limit = -FCurWidth;
        // True once the end of the text is inside the window: 3000 pixels of text in a window of
        // 1920 get there below position -1080.
        if (next < width() - FCurWidth)
            FTailEntered = true;
        restart = width();
    }
    FMovedSteps++;
    if (step > FMaxStep)
        FMaxStep = int32_t(step);
    FPosition = next;
    RenderFrame();
    if (Logging()) {
        const QPoint topLeft = mapToGlobal(QPoint(0, 0));
        LogCrawl("Screen bounds: " + IntToStr(topLeft.y()) + "," + IntToStr(topLeft.x()) + "->" +
                 IntToStr(topLeft.y() + height()) + "," + IntToStr(topLeft.x() + width()));
    }

    if (limit >= FPosition) {
        if (!NextSegment()) {
            bool end = true;
            if (FRepeat) {
                // Zero makes NextSegment collect the text again, so each pass shows what the
                // phrases hold by then.
                FSegStart = FSegEnd = 0;
                ++FPass;
                // The order counts: the pass limit is tested before the record is changed, and the
                // record is set before NextSegment collects its text. With a count of 3 the crawl
                // ends when FPass becomes 4.
                end = (FRepeatCount != 0 && FPass > FRepeatCount) || !FPage->SetRecordIndex(FPass) || !NextSegment();
            }
            if (end)
                PostStop();
        }
        FPosition = restart;
    }
}

// Takes over the bitmap; null removes it. It must be set before StartCrawl, since PrepareRun takes
// the starting position from its width.
void TfrmHCrawl::SetLeadingGraphic(std::unique_ptr<TBitmap> bitmap)
{
    FLeadGraphic = std::move(bitmap);
}

void TfrmHCrawl::CopyImage(TBitmap& bitmap)
{
    // Keeps RenderFrame from changing the picture halfway through the copy.
    std::lock_guard<std::recursive_mutex> lock(FLock);
    bitmap.Assign(*FFrame);
}

// Places the crawl FBottomOffset above the bottom whatever the position flags say, and leaves it
// visible.
void TfrmHCrawl::Reposition()
{
    hide();
    setGeometry(x(), OwnerHeight() - height() - FBottomOffset, width(), height());
    show();
}

void TfrmHCrawl::RenderFrame()
{
    if (!FRunning)
        return;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The window may have been resized since the layout, and the frame has to cover all of it.
    if (FFrame->Width() != std::max(1, width()) || FFrame->Height() != std::max(1, height()))
        FFrame->SetSize(std::max(1, width()), std::max(1, height()));
    DrawImageInto(*FFrame, FPosition);
    update();
}

// Draws one line at the given place and returns the x where the drawing ended. With a measure, the
// size found the first time is used again, which saves CalcLineRect at each step.
int32_t TfrmHCrawl::DrawSegment(TCanvas& canvas, TTextLine& line, int32_t left, int32_t top, bool fillLead,
                                TVisibleMeasure* measure)
{
    // A line that is neither a box nor placed on the page measures the same wherever it stands.
    const bool movable = !(line.Flags & (lfBox | lfPlacementMask));
    if (measure && measure->Valid && movable) {
        line.Rect = TRect{left, top, left + measure->Width, top + measure->Height};
        line.Baseline = measure->Baseline;
    } else {
        line.Rect = TRect{left, top, left, top};
        FPage->CalcLineRect(canvas, line, nullptr);
        if (measure && movable) {
            measure->Valid = true;
            measure->Width = line.Rect.Width();
            measure->Height = line.Rect.Height();
            measure->Baseline = line.Baseline;
        }
    }
    const int32_t right = line.Rect.Right;
    TColor lead = FLeadColor, trail = FTrailColor;
    // A roll segment takes its colours from its own phrases, so each can have a different
    // background.
    if ((FFlags & cfColourMask) == 0 || (FFlags & cfRoll)) {
        bool found = false;
        for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next) {
            if (p->Text.empty() || !(p->Flags & pfBackground))
                continue;
            if (!found)
                lead = p->BkColor;
            trail = p->BkColor;
            found = true;
        }
    }
    if (fillLead && !FLeadGraphic && left > 0) {
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetColor(lead);
        canvas.FillRect(TRect{0, top, left, top + height()});
    }
    int32_t result = FPage->DrawLineWithEffect(&line, canvas, 0);
    // A negative result is taken as nothing drawn, so the trail colour then fills from the left
    // edge.
    if (result < 0)
        result = left;
    if (Logging()) {
        AnsiString text = "Drawing Line: ";
        TColor colour = TColor(-1);
        for (TTextPhrase* p = line.FirstPhrase; p; p = p->Next) {
            if (p->Color != colour)
                text += ":CLR=" + ColourText(p->Color) + ":";
            colour = p->Color;
            text += "\"" + p->Text + "\"";
        }
        LogCrawl(text + ", Result: " + IntToStr(result));
    }
    // Fills what the line's rectangle has left over behind the drawn text.
    if (result < right) {
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetColor(trail);
        canvas.FillRect(TRect{result, top, right, top + height()});
    }
    return result;
}

void TfrmHCrawl::DrawVisible(TCanvas& canvas, int64_t offset)
{
    // Only the pieces that reach into the window are drawn: a step costs the width of the
    // window, not the length of the text.
    const int64_t w = width();
    // The right edges rise from piece to piece, so the first one reaching into the window is found
    // by halving. At offset -100, pieces ending at 40, 90 and 125 give the third, whose X of 90
    // puts it at -10.
    auto firstIt = std::upper_bound(FCurPieces.begin(), FCurPieces.end(), -offset,
                                    [](int64_t value, const TPiece& p) { return value < p.X + p.Width; });
    const size_t first = size_t(firstIt - FCurPieces.begin());
    size_t last = first;
    while (last < FCurPieces.size() && offset + FCurPieces[last].X < w)
        ++last;
    int32_t end = int32_t(std::clamp<int64_t>(offset, 0, w));
    if (first < last) {
        const int64_t left = offset + FCurPieces[first].X;
        // Measure and image belong to one set of pieces and are no use for another.
        if (FVisible.First != first || FVisible.Last != last) {
            FVisible = TVisibleMeasure{false, first, last};
            FVisibleDrawn = false;
        }
        // Drawn once on the trail colour, as the frame is: where a lead fill shows beside the
        // text, only when it has that colour too (a lead picture is drawn each time). With the
        // log on, every step draws (and logs) its line.
        const int32_t margin = std::max(1, height());
        const int64_t span = FCurPieces[last - 1].X + FCurPieces[last - 1].Width - FCurPieces[first].X;
        const TColor lead = VisibleLeadColour(first, last);
        const bool plainLead = left <= 0 || (!FLeadGraphic && lead == FTrailColor);
        // The image may be no wider than four windows and margins, which bounds its memory: 7920
        // pixels for a window of 1920 and a height of 60.
        if (plainLead && span + 2 * margin <= 4 * (w + margin) && !Logging() && VisibleStaysTheSame()) {
            if (left > 0) {
                canvas.Brush().SetStyle(bsSolid);
                canvas.Brush().SetColor(lead);
                canvas.FillRect(TRect{0, 0, int32_t(left), height()});
            }
            if (!FVisibleDrawn) {
                const int32_t cacheWidth = int32_t(span + 2 * margin);
                if (!FVisibleImage)
                    FVisibleImage = std::make_unique<TBitmap>(cacheWidth, std::max(1, height()), pf32bit);
                else
                    FVisibleImage->SetSize(cacheWidth, std::max(1, height()));
                TCanvas& cache = FVisibleImage->Canvas();
                cache.Brush().SetStyle(bsSolid);
                cache.Brush().SetColor(FTrailColor);
                cache.FillRect(TRect{0, 0, FVisibleImage->Width(), FVisibleImage->Height()});
                std::unique_ptr<TTextLine> visible = BuildLine(FCurPieces, first, last);
                // Kept relative to the text's left edge, so it holds for every later position of
                // the image.
                FVisibleEnd = DrawSegment(cache, *visible, margin, 0, false, &FVisible) - margin;
                FVisibleDrawn = true;
            }
            canvas.Draw(int32_t(left) - margin, 0, *FVisibleImage);
            end = int32_t(left) + FVisibleEnd;
        } else {
            std::unique_ptr<TTextLine> visible = BuildLine(FCurPieces, first, last);
            end = DrawSegment(canvas, *visible, int32_t(left), 0, true, &FVisible);
        }
    }
    const int64_t segmentEnd = offset + FCurWidth;
    if (segmentEnd < w) {
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetColor(FTrailColor);
        // Starts behind whichever reaches further, the drawing or the measured width, so text
        // drawn past its measured end is not painted over.
        canvas.FillRect(TRect{int32_t(std::max<int64_t>(end, segmentEnd)), 0, int32_t(w), height()});
        if (Logging())
            LogCrawl("Terminal Offset: " + IntToStr(segmentEnd) + " (Fill Color " + ColourText(FTrailColor) + ")");
    } else if (Logging()) {
        LogCrawl("Partial Offset: " + IntToStr(end));
    }
}

// Needed whenever segment, page or fonts change: a new segment can have the same piece numbers, so
// DrawVisible would not notice by itself.
void TfrmHCrawl::ForgetVisible()
{
    FVisible = TVisibleMeasure{};
    FVisibleDrawn = false;
}

// Saves building the line just to learn its colour. A change to the colour rule in DrawSegment has
// to be made here too.
TColor TfrmHCrawl::VisibleLeadColour(size_t first, size_t last) const
{
    // As DrawSegment finds it on the line built of these pieces.
    if ((FFlags & cfColourMask) == 0 || (FFlags & cfRoll))
        for (size_t k = first; k < last && k < FCurPieces.size(); ++k) {
            const TTextPhrase* phrase = FSpans[size_t(FCurPieces[k].Span)].Phrase;
            if (FCurPieces[k].Length > 0 && (phrase->Flags & pfBackground))
                return phrase->BkColor;
        }
    return FLeadColor;
}

// Tells whether one drawing will do for all steps. A blinking phrase rules that out even while it
// is outside the window, because all spans are looked at.
bool TfrmHCrawl::VisibleStaysTheSame() const
{
    if (!FPage || FPage->ScaleX != 1.0 || FPage->ScaleY != 1.0)
        return false;
    if (const TTextLine* line = FirstLine(); !line || (line->Flags & (lfAnimated | lfAnimatedPicture)))
        return false;
    for (const TPhraseSpan& span : FSpans)
        if (span.Phrase->Flags & pfBlink)
            return false;
    return true;
}

// Draws the crawl at the given offset, which is the text's left edge sideways and the segment's
// top in a roll.
void TfrmHCrawl::DrawImageInto(TBitmap& bitmap, int64_t offset)
{
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    if (Logging())
        LogCrawl("DrawImageInto, Width=" + IntToStr(w) + ", Height=" + IntToStr(h) + ", Offset=" + IntToStr(offset) +
                 ", Fill=" + ColourText(FTrailColor));
    TCanvas& canvas = bitmap.Canvas();
    canvas.Brush().SetStyle(bsSolid);
    // The trail colour goes over everything first, so places no later step draws on hold no
    // remains of the last frame.
    canvas.Brush().SetColor(FTrailColor);
    canvas.FillRect(TRect{0, 0, w, h});
    if (!FPage)
        return;
    if (!(FFlags & cfRoll)) {
        if (offset > 0) {
            if (FLeadGraphic) {
                // The picture's right edge stays at the text's left edge: 200 wide at offset 150,
                // it is drawn at -50.
                canvas.Draw(int32_t(std::min<int64_t>(offset, w)) - FLeadGraphic->Width(), 0, *FLeadGraphic);
            } else {
                canvas.Brush().SetColor(FLeadColor);
                canvas.FillRect(TRect{0, 0, int32_t(std::min<int64_t>(offset, w)), h});
            }
        }
        if (FCurLine && offset < w)
            DrawVisible(canvas, offset);
        return;
    }
    auto aligned = [&](TTextLine& line, int64_t lineWidth) {
        switch ((line.Flags >> 9) & 3) {
        case 1: return int32_t(0);
        case 2: return int32_t(w - lineWidth);
        default: return int32_t((w - lineWidth) / 2);
        }
    };
    const int32_t top = int32_t(std::clamp<int64_t>(offset, -h, h));
    // The previous segment stands one window height above the current one: with a height of 60 and
    // top 20 they are at -40 and 20. Before the first segment the lead colour fills that space.
    if (FPrevLine) {
        DrawSegment(canvas, *FPrevLine, aligned(*FPrevLine, FPrevWidth), top - h, false);
    } else if (top > 0) {
        canvas.Brush().SetColor(FLeadColor);
        canvas.FillRect(TRect{0, 0, w, top});
    }
    if (FCurLine) {
        DrawSegment(canvas, *FCurLine, aligned(*FCurLine, FCurWidth), top, false);
    } else if (top < h) {
        canvas.Brush().SetColor(FTrailColor);
        canvas.FillRect(TRect{0, std::max(0, top), w, h});
    }
}

// Only copies the finished frame, so a repaint neither moves the crawl nor draws text. The lock is
// held until the copy is done.
void TfrmHCrawl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    std::lock_guard<std::recursive_mutex> lock(FLock);
    painter.drawImage(0, 0, FFrame->Image().ConstView());
}

} // namespace kym
