// A page with an analog-clock line and a text animation, played by the started program's
// display window: a clock line that is special but not a box shows its dial as a clock box
// does, a clock line of no size shows nothing (it is not stretched over the display), and while
// the text animation runs the rest of the page stays as it was: nothing turns white.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "display/uDisplay.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "tests/app/started_program.h"

namespace kym::program_clock_line {
namespace {

using started_program::StartedProgram;

constexpr int32_t kWidth = 400;
constexpr int32_t kHeight = 300;
constexpr TColor kBackground = 0x804020;   // 0x00BBGGRR
constexpr uint32_t kBackgroundRgb = 0x204080;
const TRect kClock{20, 20, 180, 180};
const TRect kAnimated{20, 230, 380, 290};
// The animation runs from 1 s to 3 s of the page; watched until it rests.
constexpr qint64 kWatchMs = 4000;

void WritePage(const AnsiString& path, int32_t clockFlags, const TRect& clockRect)
{
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = kWidth;
    page->Height = kHeight;
    TTextLine* box = page->AddLine();
    box->Flags = lfBox | lfFilled;
    box->FillColor = kBackground;
    box->Rect = TRect{0, 0, kWidth, kHeight};

    TTextLine* clock = page->AddLine();
    clock->Layer = 1;
    clock->Flags = clockFlags;
    clock->Special = skAnalogClock;
    clock->Rect = clockRect;
    clock->Text = "<CLOCK>";

    TTextLine* line = page->AddLine();
    line->Layer = 1;
    line->Rect = TRect{kAnimated.Left, kAnimated.Top, kAnimated.Left, kAnimated.Top};
    TTextPhrase* phrase = page->AddPhrase(*line);
    phrase->Flags = 0;
    phrase->Font.Set("Liberation Sans", 30, 0, 0);
    phrase->Color = 0x00FFFF;
    phrase->Text = "Arriving";
    TTextAnimation& entry = *line->EntryAnimation;
    entry.Flags = afEnabled;
    entry.SetName("Travel");
    entry.StartTime = 1;
    entry.EndTime = 3;

    TFileStream out(path, fmCreate);
    const uint32_t signature = kPageSignature;
    out.WriteBuffer(&signature, sizeof(signature));
    page->SaveToStream(out);
}

struct TSeen {
    int Frames = 0;
    int ClockFrames = 0;        // frames with the dial's dark pixels inside the clock line
    int WorstForeign = 0;       // the most background pixels of another colour in one frame
};

bool Dark(uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 40 && ((rgb >> 8) & 0xFF) < 40 && (rgb & 0xFF) < 40; }

// Plays the page for its seconds in a display window and looks at what the window shows.
TSeen Play(const AnsiString& page, const AnsiString& schedulePath)
{
    {
        TSched* head = nullptr;
        auto* entry = new TSched();
        entry->Mode = smFile;
        entry->SetFileName(page);
        entry->Parm = 60;
        AppendSched(head, entry);
        TFileStream stream(schedulePath, fmCreate);
        WriteSchedule(stream, head);
        TSched::FreeChain(head);
    }
    TSeen seen;
    auto* view = new TfrmView(nullptr, TRect{0, 0, kWidth, kHeight});
    QPointer<TfrmView> watched(view);
    QTimer sample;
    sample.setInterval(50);
    QElapsedTimer shownFor;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        if (!watched || !watched->FData->FPage || watched->FData->FWipeRunning)
            return;
        if (!shownFor.isValid())
            shownFor.start();
        // The page stands for longer: the window is stopped once the animation has run.
        if (shownFor.elapsed() > kWatchMs) {
            watched->Abort();
            return;
        }
        TBitmap& shown = watched->BackBuffer();
        if (shown.Width() < kWidth || shown.Height() < kHeight)
            return;
        ++seen.Frames;
        int dark = 0, foreign = 0;
        for (int32_t y = 0; y < kHeight; y += 2)
            for (int32_t x = 0; x < kWidth; x += 2) {
                const uint32_t rgb = shown.Image().GetArgb(x, y) & 0xFFFFFF;
                const bool inClock = x >= kClock.Left && x < kClock.Right && y >= kClock.Top && y < kClock.Bottom;
                const bool inLine = y >= kAnimated.Top - 30;   // where the animation travels
                if (inClock)
                    dark += Dark(rgb);
                else if (!inLine && rgb != kBackgroundRgb)
                    ++foreign;
            }
        seen.ClockFrames += dark > 100;
        seen.WorstForeign = std::max(seen.WorstForeign, foreign);
    });
    sample.start();
    view->RunSchedule(schedulePath);
    return seen;
}

class ProgramClockLine : public StartedProgram {};

TEST_F(ProgramClockLine, AClockLineShowsAndATextAnimationLeavesThePageAsItWas)
{
    const struct {
        const char* Kind;
        int32_t Flags;
        TRect Rect;
        bool Shown;
    } clocks[] = {
        {"a clock box", lfSpecial | lfBox, kClock, true},
        {"a clock line without the box flag", lfSpecial, kClock, true},
        // Nothing to show it in: not stretched over the whole display either.
        {"a clock box of no size", lfSpecial | lfBox, TRect{20, 20, 20, 20}, false},
    };
    for (const auto& clock : clocks) {
        SCOPED_TRACE(clock.Kind);
        WritePage(Root + "clock.mvq", clock.Flags, clock.Rect);
        const TSeen seen = Play(Root + "clock.mvq", Root + "clock.scd");
        ASSERT_GT(seen.Frames, 10);
        if (clock.Shown)
            EXPECT_GT(seen.ClockFrames, seen.Frames / 2) << "frames showing the clock's dial, of " << seen.Frames;
        EXPECT_EQ(seen.WorstForeign, 0) << "pixels of the page's background that changed";
    }
}

} // namespace
} // namespace kym::program_clock_line
