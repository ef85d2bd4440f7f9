// The horizontal crawl window: a line of text that moves across the bottom (or top) of a
// display while pages change behind it, either scrolling right to left or rolling segments
// (separated by "~") up from the bottom of the strip. Its text is the first line of a crawl
// file (a page file), the lines of a text file, or text handed in by the display.
//
// A precise one-shot timer on the GUI thread paces it: after every step it is set for the moment
// the next pixel is owed, so each wake-up moves the text and nothing wakes in between. The
// display loop does not wake for these steps (IsCrawlPaceTimer); the window's state is touched
// on the GUI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QBasicTimer>
#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

namespace kym {

class TDebugInfo;
class TTextLine;
class TTextPage;
class TTextPhrase;
class TfrmHCrawl;

// Crawl flags (FFlags).
enum : int32_t {
    cfMethodMask = 0x0F,
    cfRoll = 0x01,
    cfPositionMask = 0x30,
    cfAboveBottom = 0x10,
    cfColourMask = 0xC0,
    cfColourBlack = 0x40,
    cfColourWhite = 0x80,
    cfColourKeep = 0xC0,
    cfHoldSchedule = 0x100,
    cfRepeat = 0x200,
    cfDynamicText = 0x400,
    cfPassShift = 16,
};

// ".\CRAWL.LOG".
TDebugInfo* CrawlLog();

// Whether a timer event for this object is a crawl's pacing (a step of the crawl's own, which
// changes nothing the display loop waits for).
bool IsCrawlPaceTimer(const QObject* object);

class TfrmHCrawl : public QWidget {
public:
    // Seconds a roll segment rests at the top: 5000 - speed x 250 ms.
    static constexpr int32_t kPauseBaseMs = 5000;
    static constexpr int32_t kPausePerSpeedMs = 250;
    // How often the crawl and text files are looked at for changes.
    static constexpr uint32_t kFileCheckMs = 1000;
    // The pace while there is nothing to move (the files are still looked at).
    static constexpr uint32_t kIdlePaceMs = 100;

    explicit TfrmHCrawl(QWidget* owner = nullptr);
    ~TfrmHCrawl() override;
    TfrmHCrawl(const TfrmHCrawl&) = delete;
    TfrmHCrawl& operator=(const TfrmHCrawl&) = delete;

    int32_t FNumber;
    std::unique_ptr<TTextPage> FPage;
    AnsiString FCrawlFile;
    int64_t FCrawlAge = -1;
    AnsiString FTextFile;
    int64_t FTextAge = -1;
    int32_t FSpeed = 8;
    int32_t FFlags = 0;
    int32_t FBottomOffset = 0;
    std::function<void(TfrmHCrawl*)> FOnStop;
    bool FRunning = false;
    AnsiString FText;
    int64_t FPosition = 0;
    int32_t FSegStart = 0, FSegEnd = 0; // 1-based, inclusive
    std::unique_ptr<TTextLine> FPrevLine, FCurLine;
    int64_t FPrevWidth = -1, FCurWidth = -1;
    int32_t FMaxWidth = 0;
    int32_t FPauseLeft = 0;
    uint32_t FLastTick = 0;
    std::unique_ptr<TBitmap> FLeadGraphic;
    TColor FLeadColor = clBlack, FTrailColor = clBlack;
    bool FRepeat = false;
    int32_t FRepeatCount = 0;
    int32_t FPass = 1;
    bool FHoldSchedule = false;
    bool FTailEntered = false;
    std::recursive_mutex FLock;

    // Figures of the steps: steps that moved the text and the largest movement.
    std::atomic<int64_t> FMovedSteps{0};
    std::atomic<int32_t> FMaxStep{0};

    void LoadCrawl(const AnsiString& fileName);
    // Why the crawl has nothing to show, or empty when it has: a crawl shows the text of its
    // page's first line (or of its text file, which may come later).
    AnsiString NothingToShow() const;
    void LoadTextFile(const AnsiString& fileName);
    void SetCrawlText(const AnsiString& text);
    void LayoutCrawl();
    void ScaleCrawl(int32_t width, int32_t height);
    void StartCrawl();
    void StopCrawl();
    void StepCrawl();
    void StepNow() { StepCrawl(); }
    // Milliseconds until StepNow would move the text (0: now).
    uint32_t MsToNextStep() const;
    // The wait the pacing timer was last set for, in milliseconds (-1: it is not set).
    int32_t PaceMs() const { return FPacer.isActive() ? int32_t(FPacedFor) : -1; }
    // Takes the picture over (the window owns it).
    void SetLeadingGraphic(std::unique_ptr<TBitmap> bitmap);
    void CopyImage(TBitmap& bitmap);
    void Reposition();
    // The frame last rendered.
    const TBitmap& Frame() const { return *FFrame; }
    // Draws the crawl at an offset into a bitmap of the window's size (the frame's drawing).
    void DrawImageInto(TBitmap& bitmap, int64_t offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // One phrase's part of FText.
    struct TPhraseSpan {
        TTextPhrase* Phrase;
        int32_t Start; // 0-based in FText
        int32_t Length;
    };
    // A measured piece of a segment: characters of one phrase and where they start.
    struct TPiece {
        int32_t Span;
        int32_t Start; // 0-based in FText
        int32_t Length;
        int64_t X;
        int64_t Width;
    };

    TTextLine* FirstLine() const;
    void PrepareSinglePhrase(bool clear);
    void CollectText();
    void PrepareRun();
    bool NextSegment();
    // Stops after the first piece that ends beyond limit.
    void MeasurePieces(int32_t from, int32_t to, std::vector<TPiece>& pieces, int64_t limit);
    int64_t MeasureRange(int32_t from, int32_t to);
    std::unique_ptr<TTextLine> BuildLine(const std::vector<TPiece>& pieces, size_t first, size_t last);
    void RenderFrame();
    // The size of the visible part of the segment, kept while the same pieces show: a step
    // that only moves them need not measure their text again.
    struct TVisibleMeasure {
        bool Valid = false;
        size_t First = 0, Last = 0;
        int32_t Width = 0, Height = 0, Baseline = 0;
    };

    int32_t DrawSegment(TCanvas& canvas, TTextLine& line, int32_t left, int32_t top, bool fillLead,
                        TVisibleMeasure* measure = nullptr);
    void DrawVisible(TCanvas& canvas, int64_t offset);
    // Whether the text in view may be drawn once and moved as a picture: nothing on it changes
    // by itself (a blink, an animation) and the page draws at its own scale.
    bool VisibleStaysTheSame() const;
    // Other words come into view, or the text is laid out anew: measured and drawn again.
    void ForgetVisible();
    // The colour DrawSegment fills before these pieces with.
    TColor VisibleLeadColour(size_t first, size_t last) const;
    void ApplyFillColours();
    bool FilesChanged();
    void ReloadFiles();
    int32_t OwnerHeight() const;
    int32_t LineHeight(TTextLine& line);
    void PostStop();
    // Sets the pacing timer for the next movement (stops it when the crawl does not run).
    void Pace();

    std::vector<TPhraseSpan> FSpans;
    std::vector<TPiece> FCurPieces;
    TVisibleMeasure FVisible;
    // The pieces in view drawn once on the trail colour, with a margin for what a glyph draws
    // beyond its piece: while they only move (and any lead fill beside them has the trail
    // colour), a step copies this picture instead of drawing the text again. Valid with
    // FVisible while FVisibleDrawn.
    std::unique_ptr<TBitmap> FVisibleImage;
    int32_t FVisibleEnd = 0; // where the drawing ended, from the segment's left edge
    bool FVisibleDrawn = false;
    std::unique_ptr<TBitmap> FFrame;
    uint32_t FLastFileCheck = 0;
    int64_t FCarry = 0; // movement owed, in 1/100 pixel
    bool FReportedCut = false;
    QWidget* FOwner;
    QBasicTimer FPacer;
    uint32_t FPacedFor = 0;
};

} // namespace kym
