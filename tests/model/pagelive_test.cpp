// The live page: components and their start, tick, pause, resume and stop protocol, the page
// timer's flags, hand-over between pages, blinking redraws, the kept work buffer of the
// animation steps, animated lines at their state boundaries and animated pictures. Time comes
// from a fake monotonic clock; the steps are driven by calling TimerTick and UpdateAnimation.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "model/uAnimatedItem.h"
#include "model/uBasicTextPage.h"
#include "model/uDisplayComponent.h"
#include "model/uGif.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "tests/model/pictest_helpers.h"
#include "tests/common/qt_app.h"

using namespace kym;

namespace {

// Qt needs a QApplication before the first QWidget exists, and the display components here are
// widgets, so SetUp calls this before it builds anything.
QApplication& App()
{
    return TestApplication();
}

// The page and the target bitmap share this size, so page coordinates are also pixel positions on
// the target. Tests of scaling pass half or double of it.
constexpr int32_t kPageW = 64;
constexpr int32_t kPageH = 48;

using TLog = std::vector<std::string>;

// A windowed component that writes every protocol call to a shared log.
class TFakeComponent : public TDisplayComponent {
public:
    // Taking the page pointer does not list the component on that page; AddComponent has to
    // follow. The log is held by reference and must outlive the component, so the fixture keeps it
    // as a member rather than in a test body.
    TFakeComponent(TTextPage* page, TLog& log, std::string name) : TDisplayComponent(page, nullptr), FLog(log), FName(std::move(name)) {}

    AnsiString Content;      // what SameContent compares
    // Migrate hands this back to the page: 1 lets the hand-over go through, 0 refuses it.
    int32_t MigrateAnswer = 1;
    bool Migratable = true;
    bool ThrowOnTick = false;
    bool ThrowOnParent = false;

    void PrepareDisplay() override { Note("Prepare"); }
    void StartDisplay() override { Note("Start"); }
    void StopDisplay() override { Note("Stop"); }
    void PauseDisplay() override { Note("Pause"); }
    void ResumeDisplay() override { Note("Resume"); }
    void Tick(bool forced) override
    {
        // The exclamation mark records a forced tick. The note is written before the throw, so a
        // failing component still shows in the log that it was reached.
        Note(forced ? "Tick!" : "Tick");
        if (ThrowOnTick)
            throw std::runtime_error("tick failed");
    }
    void SetParentControl(QWidget* parent) override
    {
        // Throwing ahead of the base call leaves the widget's parent as it was, which lets a test
        // see that the move did not happen.
        if (ThrowOnParent)
            throw std::runtime_error("cannot move");
        TDisplayComponent::SetParentControl(parent);
    }
    bool CanMigrateTo() override { return Migratable; }
    bool SameContent(TDisplayComponent& other) override
    {
        // A pointer cast gives null for a component of another kind, so unlike kinds compare as
        // different instead of raising. SameText ignores case: "clip.avi" equals "CLIP.AVI".
        auto* o = dynamic_cast<TFakeComponent*>(&other);
        return o && SameText(o->Content, Content);
    }
    int32_t Migrate(TDisplayComponent&) override
    {
        Note("Migrate");
        return MigrateAnswer;
    }

private:
    void Note(const std::string& what) { FLog.push_back(FName + ":" + what); }
    TLog& FLog;
    std::string FName;
};

// A window-less component that paints a square of its colour where it lies.
class TFakeGraphic : public TGraphicComponent {
public:
    TFakeGraphic(TTextPage* page, TLog& log) : TGraphicComponent(page, nullptr), FLog(log) {}
    TColor Color = clRed;
    void Ready() override { FLog.push_back("Ready"); }
    void PaintControl(TCanvas& canvas, int32_t x, int32_t y) override
    {
        // The position is logged as received and also painted, so a test can check both the
        // arguments and the pixels. At 8,6 the square starts at column 8 and row 6, which puts
        // pixel 9,7 inside it.
        FLog.push_back("Paint " + std::to_string(x) + "," + std::to_string(y));
        canvas.Brush().SetColor(Color);
        canvas.FillRect(TRect{x, y, x + 4, y + 4});
    }

private:
    TLog& FLog;
};

void Fill(TBitmap& bitmap, TColor color)
{
    bitmap.Canvas().Brush().SetColor(color);
    bitmap.Canvas().FillRect(TRect{0, 0, bitmap.Width(), bitmap.Height()});
}

// A pattern in which any pixel copied from the wrong place shows.
void Pattern(TBitmap& bitmap)
{
    // Red comes from x * 37 + y * 11, green from x ^ y, and blue is fixed at 0x40. At 30,40 the
    // sum is 1550, whose low byte is 0x0E, and 30 ^ 40 is 0x36, giving 0x40360E with red in the
    // lowest byte.
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            bitmap.Canvas().SetPixel(x, y, TColor((x * 37 + y * 11) & 0xFF) | TColor((x ^ y) & 0xFF) << 8 | 0x400000);
}

class PageLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // The fake clock goes in before the page is built, so whatever time the page reads from
        // then on is under the test's control.
        SetClock(&Clock);
        Page = std::make_unique<TTextPage>();
        Page->Width = kPageW;
        Page->Height = kPageH;
        Target = std::make_unique<TBitmap>(kPageW, kPageH, pf32bit);
        Fill(*Target, clBlack);
    }
    void TearDown() override
    {
        // The page is freed while the fake clock is still installed and the target bitmap still
        // exists. Only then is the clock pointer cleared, because the clock dies with the fixture.
        Page.reset();
        SetClock(nullptr);
    }

    // Creates the component and lists it on the given page, in call order. The page argument lets
    // hand-over tests fill a second page while all components still write to one log, so the order
    // of calls across pages is visible.
    TFakeComponent* AddFake(TTextPage& page, const std::string& name)
    {
        auto* c = new TFakeComponent(&page, Log, name);
        page.AddComponent(c);
        return c;
    }
    // Works on whatever Page holds at the time of the call, so a test that replaces the page must
    // do so first. The rectangle and the prepared flag are set by hand, which keeps the line's
    // place independent of text measuring.
    TTextLine* AddBlinkingLine(TColor on, TColor off, TRect rect)
    {
        TTextLine* line = Page->AddLine();
        line->Rect = rect;
        line->Flags |= lfPrepared;
        TTextPhrase* phrase = Page->AddPhrase(*line);
        phrase->Text = "Blink";
        phrase->Flags |= pfBlink;
        phrase->BlinkRate = 2; // a toggle every 500 ms
        phrase->Color = on;
        phrase->BlinkColor = off;
        return line;
    }

    // Starting far above zero keeps a stored tick of 0, such as LastStep before the first step,
    // distinct from a real clock reading.
    TFakeClock Clock{100000};
    TLog Log;
    std::unique_ptr<TTextPage> Page;
    std::unique_ptr<TBitmap> Target;
};

// --- the start protocol and its flags

TEST_F(PageLive, TimerIsMadeOnlyWhenSomethingMovesOrTheCallerAsks)
{
    struct Case {
        bool blinking;
        int32_t flags;
        bool timer;
    };
    // Flag 1 asks for a timer even when nothing moves, and flag 8 suppresses it, winning over both
    // flag 1 and a blinking line. So 9 (8 + 1) gives none, while 3 (2 + 1) still gives one because
    // flag 2 has no say here.
    for (const Case& c : {Case{false, 0, false}, Case{false, 1, true}, Case{false, 9, false}, Case{true, 0, true},
                          Case{true, 8, false}, Case{false, 3, true}}) {
        SCOPED_TRACE(std::to_string(c.blinking) + " flags " + std::to_string(c.flags));
        // Each case gets a fresh page, so no line or timer of the previous case can decide the
        // result.
        Page = std::make_unique<TTextPage>();
        Page->Width = kPageW;
        Page->Height = kPageH;
        if (c.blinking)
            AddBlinkingLine(clWhite, clRed, TRect{2, 2, 20, 12});
        Page->StartDisplay(&Target->Canvas(), c.flags);
        EXPECT_EQ(Page->TimerWindow != nullptr, c.timer);
        // Loading is 0 while the page is started and goes back to 1 when it stops, whether or not
        // a timer was made.
        EXPECT_EQ(Page->Loading, 0);
        Page->StopDisplay();
        EXPECT_EQ(Page->TimerWindow, nullptr);
        EXPECT_EQ(Page->Loading, 1);
    }
}

TEST_F(PageLive, BackgroundCopyFollowsFlagTwo)
{
    AddBlinkingLine(clWhite, clRed, TRect{2, 2, 20, 12});
    Pattern(*Target);
    Page->StartDisplay(&Target->Canvas(), 0);
    ASSERT_NE(Page->BackgroundImage, nullptr);
    EXPECT_EQ(Page->BackgroundImage->Width(), kPageW);
    // The compared pixel lies outside the blinking line's rectangle, and no step has run yet, so
    // both bitmaps must still show the pattern there.
    EXPECT_EQ(Page->BackgroundImage->Canvas().Pixel(30, 40), Target->Canvas().Pixel(30, 40));

    // The page is not stopped in between: a start with flag 2 must also drop the copy that the
    // earlier start made.
    Page->StartDisplay(&Target->Canvas(), 2);
    EXPECT_EQ(Page->BackgroundImage, nullptr);
}

TEST_F(PageLive, StartingAStartedPageStopsItsComponentsFirst)
{
    AddFake(*Page, "A");
    Page->StartDisplay(&Target->Canvas(), 0);
    EXPECT_EQ(Page->StartTick, GetTickCount());
    Log.clear();
    // Without this advance the second start would fall on the same tick as the first, and the
    // StartTick check could not tell a renewed value from a stale one.
    Clock.Advance(50);
    Page->StartDisplay(&Target->Canvas(), 0);
    EXPECT_EQ(Log, (TLog{"A:Stop", "A:Start"}));
    EXPECT_EQ(Page->StartTick, GetTickCount());

    Log.clear();
    // The stop still arrives, because the component is running from the previous start; flag 4
    // only leaves out the new start.
    Page->StartDisplay(&Target->Canvas(), 4); // components are not started
    EXPECT_EQ(Log, (TLog{"A:Stop"}));
}

TEST_F(PageLive, PausedPageSkipsStepsAndResumesOnTheSameTimer)
{
    AddFake(*Page, "A");
    Page->StartDisplay(&Target->Canvas(), 1);
    // Kept to show that pausing neither frees nor replaces the timer object.
    QObject* timer = Page->TimerWindow;
    Log.clear();

    // The step is called directly and no event loop runs, so the Qt timer cannot add ticks of its
    // own to the log.
    Page->TimerTick();
    EXPECT_EQ(Log, (TLog{"A:Tick"}));

    Log.clear();
    Page->PauseDisplay();
    Page->TimerTick();
    EXPECT_EQ(Log, (TLog{"A:Pause"}));

    Log.clear();
    Page->ResumeDisplay();
    Page->TimerTick();
    EXPECT_EQ(Log, (TLog{"A:Resume", "A:Tick"}));
    EXPECT_EQ(Page->TimerWindow, timer);
    // Steps that come through TimerTick leave this at 0. A direct UpdateAnimation would set it to
    // 1 and the timer would then stop stepping the page.
    EXPECT_EQ(Page->ManualAnimation, 0);
}

TEST_F(PageLive, OneDirectStepTakesTheStepsAwayFromTheTimer)
{
    AddFake(*Page, "A");
    Page->StartDisplay(&Target->Canvas(), 1);
    Log.clear();
    // The true argument reaches the components as a forced tick. The call also sets
    // ManualAnimation, and it is this that makes the later TimerTick do nothing.
    Page->UpdateAnimation(true);
    EXPECT_EQ(Page->ManualAnimation, 1);
    EXPECT_EQ(Log, (TLog{"A:Tick!"}));
    Log.clear();
    Page->TimerTick();
    EXPECT_TRUE(Log.empty());
}

TEST_F(PageLive, AFailingTickEndsThatStepsTicking)
{
    // A is listed first, so its exception comes before B's turn: B gets no tick in this step, and
    // the exception does not leave TimerTick.
    AddFake(*Page, "A")->ThrowOnTick = true;
    AddFake(*Page, "B");
    Page->StartDisplay(&Target->Canvas(), 1);
    Log.clear();
    Page->TimerTick();
    EXPECT_EQ(Log, (TLog{"A:Tick"}));
    // The marker has to return to 0 even when the step ends through an exception, or the page
    // would go on looking as if it were inside a step.
    EXPECT_EQ(Page->InTimer, 0);
}

TEST_F(PageLive, ComponentListOperations)
{
    TFakeComponent* a = AddFake(*Page, "A");
    TFakeComponent* b = AddFake(*Page, "B");
    // Duplicates are accepted: the list is now a, b, a, with valid indexes 0 to 2. The checks
    // below therefore probe one place before the start and one past the end, and removing a has to
    // take out two entries.
    Page->AddComponent(a);
    EXPECT_EQ(Page->GetComponent(0), a);
    EXPECT_EQ(Page->GetComponent(-1), nullptr);
    EXPECT_EQ(Page->GetComponent(3), nullptr);

    Page->RemoveComponent(a); // every occurrence, the others keep their order
    ASSERT_EQ(Page->Components.size(), 1u);
    EXPECT_EQ(Page->GetComponent(0), b);

    delete b; // a dying component leaves its page
    EXPECT_TRUE(Page->Components.empty());
    // This one was taken off the page above, so the test frees it itself.
    delete a;
}

TEST_F(PageLive, ParentingSwallowsOneComponentsFailure)
{
    QWidget view;
    TFakeComponent* a = AddFake(*Page, "A");
    a->ThrowOnParent = true;
    TFakeComponent* b = AddFake(*Page, "B");
    // The page's list holds plain QObject pointers, so an ordinary widget that knows nothing of
    // the display protocol can be listed and moved as well.
    auto* plain = new QWidget;
    Page->AddComponent(plain);

    Page->SetComponentsParent(&view);
    EXPECT_EQ(a->parentWidget(), nullptr);
    EXPECT_EQ(b->parentWidget(), &view);
    EXPECT_EQ(plain->parentWidget(), &view);
    // Qt hides a widget when its parent changes, so the move has to show it again. Without that
    // step, every component would vanish when its page gets a view.
    EXPECT_FALSE(b->isHidden()); // a control keeps its visibility on its new parent

    // The opposite case: a component hidden on purpose must stay hidden through a detach and a new
    // attach, so the move may not simply show everything.
    b->HideDisplay();
    Page->SetComponentsParent(nullptr);
    Page->SetComponentsParent(&view);
    EXPECT_TRUE(b->isHidden());

    // A view that goes first takes its components with it; they leave the page as they go.
    Page->RemoveComponent(plain);
    // Taken off the list and freed by hand first, so the rest of the test concerns the display
    // components alone.
    delete plain;
    // With the throw still on, this component would never become a child of the short-lived view
    // and would outlive it, leaving the list with one entry.
    a->ThrowOnParent = false;
    auto* shortLived = new QWidget;
    Page->SetComponentsParent(shortLived);
    // A Qt widget deletes its children in its destructor, so both components die here, and each
    // takes itself off the page.
    delete shortLived;
    EXPECT_TRUE(Page->Components.empty());
}

TEST_F(PageLive, ComponentsArePaintedAtTheirPlaceAfterReady)
{
    auto* g = new TFakeGraphic(Page.get(), Log);
    g->SetBoundsRect(TRect{8, 6, 20, 18});
    Page->AddComponent(g);
    Page->PaintComponents(Target->Canvas());
    // Ready has to come before the paint, and the paint receives the left and top of the bounds
    // rectangle.
    EXPECT_EQ(Log, (TLog{"Ready", "Paint 8,6"}));
    EXPECT_EQ(Target->Canvas().Pixel(9, 7), clRed);
    // Locks taken on the canvas while painting must be balanced; one left over would show here as
    // a count above 0.
    EXPECT_EQ(Target->Canvas().LockCount(), 0);
}

TEST_F(PageLive, DisplayAndScreenAreasReachTheComponents)
{
    TFakeComponent* a = AddFake(*Page, "A");
    a->PageRect = TRect{10, 10, 30, 20};
    a->SetBoundsRect(TRect{10, 10, 30, 20});
    // The area is half the page in both directions, so the component's page rectangle 10,10,30,20
    // is placed at 5,5,15,10.
    Page->SetDisplayArea(&Target->Canvas(), 7, false, TRect{0, 0, kPageW / 2, kPageH / 2});
    EXPECT_EQ(a->PlacementCanvas, &Target->Canvas());
    EXPECT_EQ(a->PlacementMode, 7);
    EXPECT_EQ(a->PlacementRect, (TRect{5, 5, 15, 10}));

    // The screen rectangle is worked out from PageRect again, not from the placement set just
    // before. Doubling 10,10,30,20 gives 20,20,60,40, whereas doubling the placement would give
    // only 10,10,30,20.
    Page->SetScreenArea(nullptr, 3, TRect{0, 0, kPageW * 2, kPageH * 2});
    EXPECT_EQ(a->ScreenValue, 3);
    EXPECT_EQ(a->ScreenRect, (TRect{20, 20, 60, 40}));
}

// --- hand-over

TEST_F(PageLive, HandOverMovesTheFirstMatchingPairOnly)
{
    // Both pairs match, a1 with n1 (the names differ only in case) and a2 with n2, yet a single
    // call moves just the first. The second pair shows that the search ends there.
    TTextPage next;
    TFakeComponent* a1 = AddFake(*Page, "A1");
    a1->Content = "clip.avi";
    TFakeComponent* a2 = AddFake(*Page, "A2");
    a2->Content = "other.avi";
    // A QPointer turns null when its object is deleted, which is how the test can see that the
    // twin was freed; a raw pointer would only dangle.
    QPointer<TFakeComponent> n1 = AddFake(next, "N1");
    n1->Content = "CLIP.AVI";
    TFakeComponent* n2 = AddFake(next, "N2");
    n2->Content = "other.avi";

    Page->MigrateComponents(&next);
    EXPECT_TRUE(n1.isNull()); // the incoming twin is freed
    EXPECT_EQ(a1->Page, &next);
    EXPECT_EQ(Page->Components, (std::vector<QObject*>{a2}));
    // The moved component is appended and does not take its twin's slot, so n2 now comes first.
    EXPECT_EQ(next.Components, (std::vector<QObject*>{n2, a1}));

    // Freeing the outgoing page leaves the moved component running on the next one.
    Page.reset();
    EXPECT_EQ(next.GetComponent(1), a1);
}

TEST_F(PageLive, HandOverThatIsRefusedEndsTheCall)
{
    TTextPage next;
    TFakeComponent* a = AddFake(*Page, "A");
    a->Content = "x";
    // A matches N but refuses. B and M match too, so the single Migrate in the log shows that a
    // refusal ends the whole call, not only that pair, and both lists stay as they were.
    a->MigrateAnswer = 0;
    TFakeComponent* b = AddFake(*Page, "B");
    b->Content = "y";
    TFakeComponent* n = AddFake(next, "N");
    n->Content = "x";
    TFakeComponent* m = AddFake(next, "M");
    m->Content = "y";

    Page->MigrateComponents(&next);
    EXPECT_EQ(Log, (TLog{"A:Migrate"}));
    EXPECT_EQ(Page->Components.size(), 2u);
    EXPECT_EQ(next.Components.size(), 2u);

    // A null target is accepted and moves nothing.
    Page->MigrateComponents(nullptr);
    EXPECT_EQ(Page->Components.size(), 2u);
}

// A movie player standing in for the real one: it keeps what the page handed it and hands
// over to a twin with the same file at the same place.
class TFakeMovie : public TDisplayComponent {
public:
    // The settings are copied, OnDone callback included, so the player depends neither on the
    // caller's structure nor on the line it came from.
    TFakeMovie(TTextPage& page, const TMovieLineSettings& settings) : TDisplayComponent(&page, nullptr), Settings(settings) {}
    TMovieLineSettings Settings;
    bool CanMigrateTo() override { return true; }
    bool SameContent(TDisplayComponent& other) override
    {
        auto* o = dynamic_cast<TFakeMovie*>(&other);
        return o && SameText(o->Settings.FileName, Settings.FileName) && o->Settings.DisplayRect == Settings.DisplayRect;
    }
    int32_t Migrate(TDisplayComponent&) override { return 1; }
    // The callback was set up by the page that created the player. Passing the component itself
    // lets it find the page that owns the player now, which may be a different one after a
    // hand-over.
    void Finish() { Settings.OnDone(*this); }
};

class MovieLines : public PageLive {
protected:
    void SetUp() override
    {
        PageLive::SetUp();
        // The hook is global and lets the page build players without knowing their class. The
        // returned unique_ptr hands ownership to the page's code.
        CreateMovieComponentHook = [](TTextPage& page, const TMovieLineSettings& s) -> std::unique_ptr<TDisplayComponent> {
            return std::make_unique<TFakeMovie>(page, s);
        };
    }
    void TearDown() override
    {
        // Cleared before the base teardown, so tests outside this fixture do not get fake players.
        CreateMovieComponentHook = nullptr;
        PageLive::TearDown();
    }
    // Builds a line that meets the conditions for becoming a component: special, of the movie kind
    // and prepared. The rectangle is the same for every line, so two movies differ only by file
    // name.
    static TTextLine* MovieLine(TTextPage& page, const AnsiString& file)
    {
        TTextLine* line = page.AddLine();
        line->Flags |= lfSpecial | lfPrepared;
        line->Special = skMovie;
        line->Rect = TRect{4, 4, 36, 28};
        line->Text = file;
        return line;
    }
};

TEST_F(MovieLines, AMovieLineBecomesAComponentWithTheLinesSettings)
{
    TTextLine* line = MovieLine(*Page, "clip.avi");
    line->Param1 = 0x80;
    line->Options = "VOLUME=40";
    // False means the line has become a component and is not to be drawn as a line. The passed
    // rectangle is one pixel off the line's own, so the checks below can tell them apart:
    // DisplayRect and PageRect come from the line, DrawRect and the bounds from the argument.
    EXPECT_FALSE(Page->CreateLineComponent(Target->Canvas(), TRect{5, 5, 37, 29}, 0, *line));
    ASSERT_EQ(Page->Components.size(), 1u);
    auto* movie = dynamic_cast<TFakeMovie*>(Page->GetComponent(0));
    ASSERT_NE(movie, nullptr);
    EXPECT_TRUE(movie->Settings.Mute);
    EXPECT_TRUE(movie->Settings.Stretch);
    EXPECT_EQ(movie->Settings.Volume, 40);
    EXPECT_EQ(movie->Settings.FileName, "clip.avi");
    EXPECT_EQ(movie->Settings.DisplayRect, line->Rect);
    EXPECT_EQ(movie->PageRect, line->Rect);
    EXPECT_EQ(movie->DrawRect, (TRect{5, 5, 37, 29}));
    EXPECT_EQ(movie->BoundsRect(), (TRect{5, 5, 37, 29}));
    EXPECT_EQ(Page->MovieCount, 1);
}

TEST_F(MovieLines, LinesThatStayLines)
{
    TTextLine* movie = MovieLine(*Page, "clip.avi");
    // Each check in this test has one reason of its own for the line to stay a line: the 0x20
    // flag, no prepared flag, another special kind, and no hook to make a player.
    EXPECT_TRUE(Page->CreateLineComponent(Target->Canvas(), movie->Rect, 0x20, *movie)); // drawn in place
    movie->Flags &= ~lfPrepared;                                                         // the editor's page
    EXPECT_TRUE(Page->CreateLineComponent(Target->Canvas(), movie->Rect, 0, *movie));
    TTextLine* hotSpot = MovieLine(*Page, "x");
    hotSpot->Special = skHotSpot;
    EXPECT_TRUE(Page->CreateLineComponent(Target->Canvas(), hotSpot->Rect, 0, *hotSpot));
    CreateMovieComponentHook = nullptr;
    // Prepared again, so that the cleared hook is the only thing left that can keep the line from
    // becoming a component.
    movie->Flags |= lfPrepared;
    EXPECT_TRUE(Page->CreateLineComponent(Target->Canvas(), movie->Rect, 0, *movie));
    EXPECT_TRUE(Page->Components.empty());
    EXPECT_EQ(Page->MovieCount, 0);
}

TEST_F(MovieLines, HandedOverMovieReportsToThePageThatNowOwnsIt)
{
    auto next = std::make_unique<TTextPage>();
    TTextLine* line = MovieLine(*Page, "Clip.avi");
    Page->CreateLineComponent(Target->Canvas(), line->Rect, 0, *line);
    TTextLine* twinLine = MovieLine(*next, "CLIP.AVI");
    next->CreateLineComponent(Target->Canvas(), twinLine->Rect, 0, *twinLine);
    auto* running = dynamic_cast<TFakeMovie*>(Page->GetComponent(0));
    QPointer<QObject> twin = next->GetComponent(0);

    Page->MigrateComponents(next.get());
    EXPECT_TRUE(twin.isNull());
    ASSERT_EQ(next->GetComponent(0), running);
    // The creating page is gone before the movie ends. A callback bound to that page would now use
    // a freed object; it has to reach the next page through the component.
    Page.reset();

    running->Finish();
    EXPECT_EQ(next->MoviesDone, 1);
}

TEST_F(MovieLines, DifferentFilesKeepTheirOwnPlayers)
{
    TTextPage next;
    // Both lines have the same rectangle, so the file name alone makes SameContent fail and each
    // page keeps its player.
    TTextLine* line = MovieLine(*Page, "a.avi");
    Page->CreateLineComponent(Target->Canvas(), line->Rect, 0, *line);
    TTextLine* other = MovieLine(next, "b.avi");
    next.CreateLineComponent(Target->Canvas(), other->Rect, 0, *other);
    Page->MigrateComponents(&next);
    EXPECT_EQ(Page->Components.size(), 1u);
    EXPECT_EQ(next.Components.size(), 1u);
}

// --- blinking

// A line that paints its rectangle in its first phrase's colour of the moment.
class TSquareLine : public TTextLine {
public:
    int32_t Draws = 0;
    // Reads the first phrase without a check, so a line of this kind needs a phrase before it is
    // drawn. The offsets shift the rectangle for canvases whose origin is not the page's, and the
    // right edge is returned as the end of the drawing.
    int32_t Draw(TCanvas& canvas, TTextPage&, int32_t, int32_t dx, int32_t dy) override
    {
        ++Draws;
        TTextPhrase* p = FirstPhrase;
        canvas.Brush().SetColor(p->BlinkOn ? p->BlinkColor : p->Color);
        canvas.FillRect(TRect{Rect.Left + dx, Rect.Top + dy, Rect.Right + dx, Rect.Bottom + dy});
        return Rect.Right;
    }
};

TEST_F(PageLive, BlinkingPhraseIsRedrawnAtItsRate)
{
    // Built and linked by hand because AddLine would not make a line of this class.
    auto* line = new TSquareLine;
    line->Rect = TRect{10, 10, 30, 20};
    line->Flags = lfPrepared;
    auto* phrase = new TTextPhrase;
    phrase->Text = "Blink";
    phrase->Flags = pfBlink;
    phrase->BlinkRate = 2;
    phrase->Color = clWhite;
    phrase->BlinkColor = clRed;
    line->AddPhrase(phrase);
    Page->FirstLine = line;
    Pattern(*Target);
    Page->StartDisplay(&Target->Canvas(), 0);

    // Static because the hook's lambda captures nothing and can reach only static variables.
    // Clearing it keeps a repeated run in the same process from seeing old entries.
    static std::vector<TRect> told;
    told.clear();
    PageCanvasChangedHook = [](TTextPage&, const TRect& r) { told.push_back(r); };
    Page->TimerTick(); // the first step toggles: the phrase never blinked
    PageCanvasChangedHook = nullptr;
    // The reported area is the line's rectangle 10,10,30,20 grown by two pixels on each side.
    EXPECT_EQ(told, (std::vector<TRect>{TRect{8, 8, 32, 22}})); // the view repaints the line
    EXPECT_EQ(Target->Canvas().Pixel(15, 15), clRed);
    // The toggled line is drawn into the background copy too, so restoring from that copy later
    // brings back the current colour and not the old one.
    EXPECT_EQ(Page->BackgroundImage->Canvas().Pixel(15, 15), clRed);
    // One millisecond short of the 500 ms period, so nothing may change; the next single
    // millisecond brings the toggle.
    Clock.Advance(499);
    Page->TimerTick();
    EXPECT_EQ(Target->Canvas().Pixel(15, 15), clRed);
    Clock.Advance(1);
    Page->TimerTick();
    EXPECT_EQ(Target->Canvas().Pixel(15, 15), clWhite);
    EXPECT_EQ(line->Draws, 4); // twice per toggle: work buffer and background
    // A pixel outside the line must be the same in both bitmaps, showing that the blink redraw
    // left the rest of the page alone.
    EXPECT_EQ(Target->Canvas().Pixel(40, 30), Page->BackgroundImage->Canvas().Pixel(40, 30));

    // An animated line is left to the animation step.
    line->Flags |= lfAnimated;
    // A full period has passed, so a toggle would be due. The unchanged draw count is therefore
    // down to the animated flag.
    Clock.Advance(500);
    Page->TimerTick();
    EXPECT_EQ(line->Draws, 4);
}

// --- the kept work buffer

// A page whose animated lines are squares moving right by one pixel every 10 ms.
class TMovingPage : public TTextPage {
public:
    std::vector<int32_t> Times;
    // Counts draws from 1, across all lines. The default is larger than any count a test reaches,
    // so by default no draw fails.
    size_t FailAt = size_t(-1); // the draw that smears the work buffer and raises
    void DrawAnimatedLine(TTextLine&, TCanvas& canvas, TRect& previous, TTextLine& pageLine, int32_t t) override
    {
        // Recorded before the failure check, so the failing draw is counted as well.
        Times.push_back(t);
        if (Times.size() == FailAt) {
            canvas.Brush().SetColor(clFuchsia);
            // Dirties a large part of the buffer and throws before DrawnRect is updated. The page
            // is thus left with smeared pixels that no line's rectangle accounts for.
            canvas.FillRect(TRect{0, 0, 40, 40});
            throw EConvertError("broken line");
        }
        // The old rectangle must be handed out before DrawnRect is overwritten below; it is the
        // area the page has to restore from the background.
        previous = pageLine.DrawnRect;
        // At 70 ms a line starting at column 2 stands at column 9. The remainder keeps the shift
        // at 39 or less, so the right edge never goes beyond 47 on a page 64 wide, and the square
        // jumps back to its start after 400 ms.
        const int32_t x = pageLine.Rect.Left + (t / 10) % 40;
        const TRect r{x, pageLine.Rect.Top, x + 6, pageLine.Rect.Top + 5};
        canvas.Brush().SetColor(pageLine.FillColor);
        canvas.FillRect(r);
        pageLine.DrawnRect = r;
    }
};

TEST_F(PageLive, StepsOnTheKeptWorkBufferShowWhatAFreshCopyWould)
{
    auto page = std::make_unique<TMovingPage>();
    page->Width = kPageW;
    page->Height = kPageH;
    // The lines sit near the top and the bottom, so their changed areas never touch and each must
    // be restored and copied on its own.
    for (auto [top, color] : {std::pair{2, clRed}, std::pair{38, clLime}}) {
        TTextLine* line = page->AddLine();
        line->Rect = TRect{2, top, 8, top + 5};
        line->Flags |= lfAnimated | lfPrepared;
        line->FillColor = color;
    }
    Pattern(*Target);
    // Copied before the start, so the expected picture does not rely on the page's own background
    // copy.
    TBitmap background(*Target);
    page->StartDisplay(&Target->Canvas(), 0);
    ASSERT_NE(page->TimerWindow, nullptr);

    const TPageBitmap* work = nullptr;
    int liveBitmaps = 0;
    // Steps 0 to 19 make 40 draws, two each, so draw 41 is the first of step 20.
    page->FailAt = 41; // the first line's draw in step 20: that step shows nothing new
    for (int step = 0; step < 60; ++step) {
        // The squares are 6 pixels wide. A 70 ms step moves them 7, so old and new places do not
        // overlap, while a 10 ms step moves them 1 and they do; both ways of restoring are
        // covered.
        Clock.Advance(step % 3 == 0 ? 70 : 10); // some steps jump further than their own width
        page->TimerTick();
        if (step == 20)
            continue;
        if (step == 0) {
            // The buffer exists once the first step has run. Its address and the number of live
            // bitmaps are then held fixed, so a step that allocates a new buffer or leaks one
            // fails. Comparison resumes at step 21, where the smear must not show.
            work = page->WorkImage.get();
            liveBitmaps = TPageBitmap::LiveCount();
        }
        ASSERT_EQ(page->WorkImage.get(), work);
        ASSERT_EQ(TPageBitmap::LiveCount(), liveBitmaps);

        // Expected: the background with each square at its place of this step.
        TBitmap expected(background);
        for (TTextLine* line = page->FirstLine; line; line = line->Next) {
            expected.Canvas().Brush().SetColor(line->FillColor);
            expected.Canvas().FillRect(line->DrawnRect);
        }
        for (int32_t y = 0; y < kPageH; ++y)
            for (int32_t x = 0; x < kPageW; ++x)
                ASSERT_EQ(Target->Canvas().Pixel(x, y), expected.Canvas().Pixel(x, y))
                    << "step " << step << " at " << x << "," << y;
    }
    // Sixty steps of two draws make 120. Step 20 lost only its second draw, since the failing one
    // was recorded before it threw.
    EXPECT_EQ(page->Times.size(), 119u); // both lines at every step but the failing one
    page->StopDisplay();
    EXPECT_EQ(page->WorkImage, nullptr);
}

TEST_F(PageLive, ElapsedTimeIsMonotonicAndWrapSafe)
{
    // The clock starts 1000 ms before the 32-bit limit. After 5000 ms more, a 32-bit reading is
    // only 3999, lower than at the start, yet the elapsed time must still come out as 5000.
    TFakeClock nearWrap(0xFFFFFFFFull - 1000);
    SetClock(&nearWrap);
    auto page = std::make_unique<TMovingPage>();
    page->Width = kPageW;
    page->Height = kPageH;
    TTextLine* line = page->AddLine();
    line->Rect = TRect{2, 2, 8, 7};
    line->Flags |= lfAnimated | lfPrepared;
    page->StartDisplay(&Target->Canvas(), 0);

    nearWrap.Advance(5000); // across the 32-bit tick counter's wrap
    page->TimerTick();
    // Thirty days are 2,592,000,000 ms, more than a signed 32-bit value can hold, so the time
    // given to the lines must stop at INT32_MAX and not turn negative. The ull suffix keeps the
    // product itself from overflowing.
    nearWrap.Advance(30ull * 24 * 3600 * 1000); // a month: past the signed range
    page->TimerTick();
    EXPECT_EQ(page->Times, (std::vector<int32_t>{5000, INT32_MAX}));
    // The page goes first, while its clock is still valid. The fixture's clock must then be put
    // back before the local one leaves scope, since the global pointer would otherwise outlive it.
    page.reset();
    SetClock(&Clock);
}

// --- animated lines

// A text animation that reports what it was asked and covers a chosen rectangle.
class TProbeAnimate : public TTextAnimate {
public:
    // The page makes the animator itself from the registered class, so the test has no object to
    // ask; static members carry the settings in and the observations out.
    static inline int Calls = 0;
    static inline int32_t LastElapsed = -1;
    static inline bool ClippedWhileDrawing = false;
    static inline TRect Covers{20, 20, 40, 30};
    static inline TTextAnimate* Last = nullptr;
    void Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation*, TTextLine*, TTextLine*,
                 TTextPage*) override
    {
        ++Calls;
        LastElapsed = elapsedMs;
        ClippedWhileDrawing = canvas.HasClipRegion();
        Last = this;
        // Nothing is painted; the probe only claims an area, which is enough to follow how the
        // page records and limits it.
        drawnRect = Covers;
    }
    static bool CanEnter() { return true; }
    static bool CanExit() { return true; }
};

class AnimatedLines : public PageLive {
protected:
    void SetUp() override
    {
        PageLive::SetUp();
        // The registry outlasts a single test, so the name is registered only by the first test
        // that needs it.
        if (!FindTextAnimationClass("Live Probe"))
            RegisterTextAnimation(TextAnimateClassOf<TProbeAnimate>(), "Live Probe");
        // Static members keep their values from one test to the next, so what the tests rely on is
        // set afresh.
        TProbeAnimate::Calls = 0;
        TProbeAnimate::Covers = TRect{20, 20, 40, 30};
        Line = Page->AddLine();
        Line->Rect = TRect{4, 4, 24, 14};
        Line->Flags |= lfAnimated | lfPrepared;
    }
    // The times are whole seconds, while DrawAt takes milliseconds: 2 here corresponds to 2000
    // there. Flags are overwritten, so a further flag such as afBounded must be added after this
    // call.
    static void Set(TTextAnimation& a, int32_t from, int32_t to, const char* name = "Live Probe")
    {
        a.Flags = afEnabled;
        a.StartTime = from;
        a.EndTime = to;
        a.SetName(name);
    }
    // One draw of the line at t: whether it was hidden, what was reported as before.
    struct Result {
        bool hidden;
        TRect previous;
        int calls;
    };
    // The page draws from a clone but keeps its state on the original. The hidden flag is
    // therefore read from the clone, while DrawnRect and the animation's Kind are checked on Line.
    Result DrawAt(int32_t t)
    {
        std::unique_ptr<TTextLine> clone = Page->CloneLine(Line);
        TBitmap work(kPageW, kPageH, pf32bit);
        // A value no draw reports, so an output left untouched can be told from one deliberately
        // set to the empty rectangle.
        TRect previous{-1, -1, -1, -1};
        const int before = TProbeAnimate::Calls;
        Page->DrawAnimatedLine(*clone, work.Canvas(), previous, *Line, t);
        // Clipping set up for a bounded animation must be removed again before the call returns,
        // or it would cut off whatever is drawn next.
        EXPECT_FALSE(work.Canvas().HasClipRegion());
        return Result{(clone->Flags & lfHidden) != 0, previous, TProbeAnimate::Calls - before};
    }
    TTextLine* Line = nullptr;
};

TEST_F(AnimatedLines, EntryFromTwoToFourSeconds)
{
    Set(*Line->EntryAnimation, 2, 4);
    // A made-up earlier rectangle. While hidden, the draw reports an empty one and leaves this
    // alone, which is why it still comes back as the previous area at 2000.
    Line->DrawnRect = TRect{1, 1, 5, 5};

    Result r = DrawAt(1999);
    EXPECT_TRUE(r.hidden);
    EXPECT_EQ(r.previous, TRect{});
    EXPECT_EQ(r.calls, 0);

    r = DrawAt(2000);
    EXPECT_FALSE(r.hidden);
    EXPECT_EQ(r.previous, (TRect{1, 1, 5, 5}));
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(TProbeAnimate::LastElapsed, 0);
    EXPECT_EQ(Line->EntryAnimation->Kind, akEntry);
    EXPECT_EQ(Line->DrawnRect, TProbeAnimate::Covers);
    EXPECT_FALSE(TProbeAnimate::ClippedWhileDrawing);

    // The last millisecond of the entry: 3999 - 2000 gives 1999. The end itself is excluded, so at
    // 4000 the animator is no longer called.
    r = DrawAt(3999);
    EXPECT_EQ(TProbeAnimate::LastElapsed, 1999);

    r = DrawAt(4000); // resting: drawn as a plain line
    EXPECT_FALSE(r.hidden);
    EXPECT_EQ(r.calls, 0);
}

TEST_F(AnimatedLines, ExitFromTenToTwelveSeconds)
{
    Set(*Line->ExitAnimation, 10, 12);
    EXPECT_EQ(DrawAt(0).calls, 0); // without an entry the line rests from the start
    EXPECT_EQ(DrawAt(9999).calls, 0);
    Result r = DrawAt(10000);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(Line->ExitAnimation->Kind, akExit);
    // Unlike the entry, the exit includes its end: at 12000 the animator still runs, with 12000 -
    // 10000 = 2000 elapsed, and the line is hidden only from 12001 on.
    r = DrawAt(12000);
    EXPECT_FALSE(r.hidden);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(TProbeAnimate::LastElapsed, 2000);
    r = DrawAt(12001);
    EXPECT_TRUE(r.hidden);
    EXPECT_EQ(r.previous, TRect{});
    EXPECT_EQ(r.calls, 0);
}

TEST_F(AnimatedLines, BoundedAnimationStaysInsideItsBounds)
{
    Set(*Line->EntryAnimation, 0, 5);
    Line->EntryAnimation->Flags |= afBounded;
    Line->EntryAnimation->Bounds = TRect{22, 22, 30, 26};
    // The probe claims far more than the bounds allow, so the recorded rectangle must be cut down
    // to exactly the bounds.
    TProbeAnimate::Covers = TRect{0, 0, 60, 40};
    DrawAt(1000);
    EXPECT_TRUE(TProbeAnimate::ClippedWhileDrawing);
    EXPECT_EQ(Line->DrawnRect, (TRect{22, 22, 30, 26}));
}

TEST_F(AnimatedLines, TheAnimatorIsMadeOnceAndSeesTheView)
{
    QWidget view;
    Page->View = &view;
    Set(*Line->EntryAnimation, 0, 5);
    DrawAt(100);
    DrawAt(200);
    ASSERT_NE(Line->EntryAnimation->Animator, nullptr);
    // Last is the object that served the second draw. Its being the stored animator shows that the
    // instance is kept between draws, so an animation may hold state from one step to the next.
    EXPECT_EQ(Line->EntryAnimation->Animator.get(), TProbeAnimate::Last);
    EXPECT_EQ(Line->EntryAnimation->Animator->View, &view);
}

TEST_F(AnimatedLines, AnUnknownAnimationDrawsTheLineStatically)
{
    // A name that is not registered yields no animator. The line then falls back to plain drawing
    // and is not hidden, even within its entry time.
    Set(*Line->EntryAnimation, 0, 5, "No Such Animation");
    Result r = DrawAt(1000);
    EXPECT_FALSE(r.hidden);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(Line->EntryAnimation->Animator, nullptr);
}

TEST_F(AnimatedLines, TransitionDrawMakesABackgroundThatTheStartKeeps)
{
    Set(*Line->EntryAnimation, 0, 5);
    Pattern(*Target);
    const TColor under = Target->Canvas().Pixel(25, 25);
    // Called before any start, so the page has no background copy yet and must take one from the
    // canvas as it stands before drawing. The pixel at 25,25 lies in the area the probe claims,
    // and must be in the copy unchanged.
    Page->DrawAnimatedLines(Target->Canvas(), false);
    ASSERT_NE(Page->BackgroundImage, nullptr);
    EXPECT_EQ(Page->BackgroundKept, 1);
    EXPECT_EQ(Line->PrevDrawnRect, Line->DrawnRect);
    EXPECT_EQ(Page->BackgroundImage->Canvas().Pixel(25, 25), under);
    EXPECT_EQ(Target->Canvas().LockCount(), 0);

    const TPageBitmap* kept = Page->BackgroundImage.get();
    Page->StartDisplay(&Target->Canvas(), 0);
    EXPECT_EQ(Page->BackgroundImage.get(), kept);
    Page->TimerTick();
    // The mark lasts for one start: that start reuses the same bitmap, and the first timer step
    // clears it.
    EXPECT_EQ(Page->BackgroundKept, 0);
}

// --- animated pictures

class AnimatedPictures : public PageLive {
protected:
    void SetUp() override
    {
        PageLive::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so without the tool the tests
        // fail with this message and never get as far as using a picture.
        if (!pictest::HaveTool("convert"))
            FAIL() << "convert (imagemagick) is needed (scripts/install-deps.sh installs it)";
    }
    // Appends the output path to the arguments and loads the file the tool wrote. Null means the
    // tool failed, so callers check before use. A second call in the same test overwrites the
    // file.
    std::unique_ptr<TGif> Gif(const std::vector<std::string>& args)
    {
        std::vector<std::string> command{"convert"};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back(Dir / "anim.gif");
        if (pictest::RunTool(command) != 0)
            return nullptr;
        auto gif = std::make_unique<TGif>();
        pictest::LoadInto(*gif, pictest::ReadWholeFile(Dir / "anim.gif"));
        return gif;
    }
    pictest::TempFolder Dir;
};

TEST_F(AnimatedPictures, FramesStepAtTheirDelayAndRewind)
{
    std::unique_ptr<TGif> gif = Gif({"-delay", "10", "-size", "8x8", "xc:red", "xc:lime", "xc:blue", "-loop", "0"});
    ASSERT_NE(gif, nullptr);
    TAnimatedItem item(*gif);
    item.Rect = TRect{10, 10, 18, 18};
    // GIF delays are in hundredths of a second, so 10 becomes 100 ms.
    EXPECT_EQ(item.Delay, 100);
    EXPECT_TRUE(item.IsDue());

    item.Step(Target->Canvas()); // disabled: nothing
    EXPECT_EQ(item.LastStep, 0u);
    EXPECT_EQ(Target->Canvas().Pixel(12, 12), clBlack);

    item.Enabled = true;
    // The picture starts on its first frame, red, so the first step shows the second one. After
    // blue it goes back to red, and the fourth step checks that the second round continues
    // normally.
    const TColor expected[] = {clLime, clBlue, clRed, clLime};
    for (TColor color : expected) {
        ASSERT_TRUE(item.IsDue());
        item.Step(Target->Canvas());
        EXPECT_EQ(Target->Canvas().Pixel(12, 12), color);
        EXPECT_EQ(item.LastStep, GetTickCount());
        // At 99 ms the item must still wait; the next millisecond makes it due for the following
        // round.
        Clock.Advance(99);
        EXPECT_FALSE(item.IsDue());
        Clock.Advance(1);
    }
}

TEST_F(AnimatedPictures, TheTimerStepsOnlyDueItemsUnlessForced)
{
    std::unique_ptr<TGif> gif = Gif({"-delay", "10", "-size", "8x8", "xc:red", "xc:lime", "xc:blue", "-loop", "0"});
    ASSERT_NE(gif, nullptr);
    auto* item = new TAnimatedItem(*gif);
    item->Rect = TRect{10, 10, 18, 18};
    item->Enabled = true;
    Page->AnimatedItems.Add(item);
    Page->StartDisplay(&Target->Canvas(), 1);

    Page->TimerTick();
    EXPECT_EQ(Target->Canvas().Pixel(12, 12), clLime);
    // Half of the 100 ms delay: an ordinary step leaves the frame alone, while the forced one
    // below moves on to blue without waiting.
    Clock.Advance(50);
    Page->TimerTick();
    EXPECT_EQ(Target->Canvas().Pixel(12, 12), clLime);
    Page->UpdateAnimation(true);
    EXPECT_EQ(Target->Canvas().Pixel(12, 12), clBlue);
}

TEST_F(AnimatedPictures, TransparentPixelsShowThePageAtEveryFrame)
{
    // The first frame fills columns 0 to 3 with red and the second columns 4 to 7 with blue; the
    // rest is transparent. Any pixel left over from the previous frame would thus show in the half
    // that should be clear.
    std::unique_ptr<TGif> gif = Gif({"-delay", "10", "-dispose", "Background", "-size", "8x8", "xc:none", "-fill", "red",
                                     "-draw", "rectangle 0,0 3,7", "(", "-size", "8x8", "xc:none", "-fill", "blue",
                                     "-draw", "rectangle 4,0 7,7", ")", "-loop", "0"});
    ASSERT_NE(gif, nullptr);
    auto frames = pictest::CoalescedFrames(Dir, Dir / "anim.gif", 8, 8);
    ASSERT_EQ(frames.size(), 2u);

    Fill(*Target, clLime);
    TAnimatedItem item(*gif);
    item.Rect = TRect{10, 10, 18, 18};
    // The backdrop holds what lies under the picture. It is lime like the target, so transparent
    // pixels must come out lime at every frame.
    item.Backdrop = std::make_unique<TPageBitmap>();
    item.Backdrop->SetSize(8, 8);
    Fill(*item.Backdrop, clLime);
    item.Enabled = true;
    for (int step = 0; step < 3; ++step) {
        item.Step(Target->Canvas());
        // Steps 0, 1 and 2 show frames 1, 0 and 1, so the rewind is covered as well.
        const std::vector<uint32_t>& frame = frames[size_t(step + 1) % 2];
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const uint32_t argb = frame[size_t(y * 8 + x)];
                // Zero is a fully transparent pixel. Otherwise red and blue trade places, since
                // TColor has red in the lowest byte: 0xFF0000FF, opaque blue, becomes 0xFF0000.
                const TColor want = argb == 0 ? clLime : TColor((argb >> 16) & 0xFF) | (argb & 0xFF00) | (argb & 0xFF) << 16;
                ASSERT_EQ(Target->Canvas().Pixel(10 + x, 10 + y), want) << "step " << step << " at " << x << "," << y;
            }
    }
}

// --- the real timer

TEST_F(PageLive, RealTimerStepsThePageUntilAComponentStopsIt)
{
    // This test waits on a real Qt timer, so the fake clock, which moves only when told to, is
    // taken out.
    SetClock(nullptr);
    class TStopper : public TFakeComponent {
    public:
        using TFakeComponent::TFakeComponent;
        int Ticks = 0;
        // Page in this class is the component's own pointer to its page, not the fixture's member.
        // The override also writes nothing to the log.
        void Tick(bool) override
        {
            if (++Ticks == 3)
                Page->StopDisplay(); // from inside the timer's own signal
        }
    };
    auto* stopper = new TStopper(Page.get(), Log, "S");
    Page->AddComponent(stopper);
    Page->StartDisplay(&Target->Canvas(), 1);

    QEventLoop loop;
    QTimer watch;
    // The component cannot reach the loop, so a second timer looks every 20 ms whether the third
    // tick has come.
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (stopper->Ticks >= 3)
            loop.quit();
    });
    watch.start(20);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a generous bound on a loaded machine
    loop.exec();
    watch.stop();
    EXPECT_EQ(stopper->Ticks, 3);
    EXPECT_EQ(Page->TimerWindow, nullptr);
    // No tick arrives once stopped, and the freed timer's deferred deletion runs safely.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    // An object released with deleteLater is freed only when its deferred-delete event is handled,
    // so those events are delivered here, within the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stopper->Ticks, 3);
    SetClock(&Clock);
}

} // namespace
