// Entry actions for media, devices, web and commands: movies with and without
// their fixed time, a muted window, sounds and a ducked sound on a private sound server,
// further displays on two monitors, the manual wipe's keys, the clock's face and options,
// contact closures and VCR entries, the web page's load time and the execute-command entry,
// which waits for its program without holding the display.
#include <sys/stat.h>

#include <QKeyEvent>
#include <QTimer>

#include "display/uAudioDucker.h"
#include "display/uCommandEntries.h"
#include "display/uDeviceEntries.h"
#include "display/uMediaEntries.h"
#include "display/uViewSounds.h"
#include "effects/uClock.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "platform/media/soundplayer.h"
#include "platform/rtl/strings.h"
#include "tests/common/wait_for.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

// Gives each test its own configuration and puts the process-wide state back afterwards: the
// Config pointer, the monitor source, the ducker's backend factory and the windows in the view
// slots above 0. Tests can therefore change these freely. A test that puts its view into slot 0
// has to empty that slot itself, because TearDown leaves it alone.
class EntryActionTest : public EntryTest {
protected:
    void SetUp() override
    {
        EntryTest::SetUp();
        // The pointer is saved after the base set-up, so the value put back is the one the base
        // class is running with when its own TearDown starts.
        SavedConfig = Config;
        Config = &Settings;
    }
    void TearDown() override
    {
        // The loop starts at 1 because slot 0 holds a test's main view, which is not deleted here.
        // Slots without a window are null, which delete accepts.
        for (int slot = 1; slot < kViewSlotCount; ++slot)
            delete ViewSlots[size_t(slot)];
        // A test's monitor source can be a local of its body, already destroyed by now, so the
        // global pointer must not keep it.
        SetMonitorSource(SavedMonitors);
        // The factory a test installs captures that test's locals by reference, so it has to go
        // before another test can start a ducker.
        SetDuckerBackendFactory(nullptr);
        Config = SavedConfig;
        EntryTest::TearDown();
    }

    TConfig Settings;
    TConfig* SavedConfig = nullptr;
    // Read when the fixture is constructed, before SetUp and the test body, so it holds the source
    // that was in force before the test changed it.
    IMonitorSource* SavedMonitors = MonitorSource();
};

// --- Movies ----------------------------------------------------------------------------------

TEST_F(EntryActionTest, AMovieWithoutItsFixedTimeHoldsTheRunnerUntilItEnds)
{
    const AnsiString clip = Root + "clip.avi";
    if (!entrytest::MakeClip(clip, "testsrc=size=160x120:rate=25", 1.0, "mjpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    InstallAnimationWindows();
    MakePictureFile("after.bmp", 32, 24, 0x00FF00);
    TfrmView& view = View();
    view.show();
    // The movie's Parm of 2 seconds is given without the fixed-time flag, so it must not end the
    // entry.
    SetChain(view, {displaytest::Entry(smMovie, clip, 2), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FMovieRunning; }, 2000));
    // The runner leaves the movie alone while it plays, however far the clock moves.
    StepFor(view, 5000, 50);
    // The fake clock has moved 5 seconds, past both the 2-second Parm and the clip's length of 1
    // second, so neither of them ends the movie on that clock.
    EXPECT_TRUE(view.FMovieRunning);
    EXPECT_EQ(ShownNames(), std::vector<AnsiString>{"clip.avi"});
    // The end of the clip comes from the player in real time, so this wait uses the real clock.
    // Each poll also moves the fake clock and steps the runner, which would otherwise stand still.
    const bool ended = WaitReal(
        [&] {
            Clock.Advance(10);
            view.FRunner->Step();
            return !view.FMovieRunning;
        },
        int(kymtest::kGenerousWait.count()));
    ASSERT_TRUE(ended) << "the movie ends by itself";
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2; }, 2000));
    EXPECT_EQ(ShownNames().back(), "after.bmp");
}

TEST_F(EntryActionTest, AMovieWithItsFixedTimeStandsForParmSeconds)
{
    const AnsiString clip = Root + "clip.avi";
    if (!entrytest::MakeClip(clip, "testsrc=size=160x120:rate=25", 1.0, "mjpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    InstallAnimationWindows();
    MakePictureFile("after.bmp", 32, 24, 0x00FF00);
    TfrmView& view = View();
    // 0x20000 is the flag that makes Parm count for a movie. The clip lasts 1 second and Parm is
    // 3, so the time measured below tells which of the two decided.
    SetChain(view, {displaytest::Entry(smMovie, clip, 3, 0x20000), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2; }, 10000));
    EXPECT_FALSE(view.FMovieRunning);
    // Both ticks are on the fake clock, so a slow machine does not stretch the difference. The 200
    // ms allowed above 3000 leave room for the steps between the end of the time and the next
    // page.
    const uint64_t stood = Shown[1].Tick - Shown[0].Tick;
    EXPECT_GE(stood, 3000u);
    EXPECT_LT(stood, 3200u);
}

TEST_F(EntryActionTest, AMutedWindowMutesTheMovieLineAndMarksTheEntry)
{
    const AnsiString clip = Root + "clip.avi";
    if (!entrytest::MakeClip(clip, "testsrc=size=160x120:rate=25", 0.5, "mjpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    TfrmView& view = View();
    view.FMuted = true;
    // The entry starts with the fixed-time flag alone, so the 0x80000 found on it later was added
    // when the muted window showed it.
    TSched* movie = displaytest::Entry(smMovie, clip, 2, 0x20000);
    movie->Parm2 = 70;
    SetChain(view, {movie, displaytest::Entry(smFile, Root + "missing.bmp", 5)});
    // The test stops at the movie, so the second entry's file is never needed.
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 1000));
    EXPECT_TRUE(movie->Flags & 0x80000);
    ASSERT_TRUE(view.FData->FPage);
    // The movie is shown as a special line on a text page, which is where its settings can be
    // checked without listening to it.
    const TTextLine* line = view.FData->FPage->FirstLine;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->IsSpecial(skMovie));
    // Muting is a bit of its own in Param1. The volume of 70 still reaches Options unchanged, so
    // the two settings do not overwrite each other.
    EXPECT_EQ(line->Param1 & 0x80, 0x80);
    EXPECT_EQ(line->Options, "volume=70");
    EXPECT_EQ(line->Text, clip);
}

TEST_F(EntryActionTest, AMissingMovieMovesOnAtOnce)
{
    TfrmView& view = View();
    MakePictureFile("after.bmp", 32, 24, 0x00FF00);
    SetChain(view, {displaytest::Entry(smMovie, Root + "gone.avi", 9), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    // Shown records ticks of the same clock, so the difference is the delay before the page. Had
    // the missing movie kept its Parm, it would be 9000 ms instead of less than 100.
    const uint64_t start = GetTickCount64();
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 1000));
    EXPECT_EQ(ShownNames(), std::vector<AnsiString>{"after.bmp"});
    EXPECT_LT(Shown[0].Tick - start, 100u);
    EXPECT_FALSE(view.FMovieRunning);
}

// --- Sounds ----------------------------------------------------------------------------------

TEST_F(EntryActionTest, SoundEntriesRememberTheSoundForTheNextPage)
{
    // Parm2 0 remembers the file as the page's sound and 1 as the background sound, while 2 and 3
    // remember neither. 0x10 acts like 0, so that bit does not change the choice. In a muted
    // window nothing is remembered.
    const struct {
        int32_t Parm2;
        bool Muted;
        const char* Sound;
        const char* Background;
    } cases[] = {
        {0, false, "a.wav", ""}, {1, false, "", "a.wav"}, {0x10, false, "a.wav", ""},
        {2, false, "", ""},      {3, false, "", ""},      {0, true, "", ""},
    };
    for (const auto& c : cases) {
        TfrmView& view = View();
        view.FMuted = c.Muted;
        TSched* sound = displaytest::Entry(smSound, "a.wav");
        sound->Parm2 = c.Parm2;
        SetChain(view, {sound, displaytest::Entry(smComment, "x")});
        // The action is called directly rather than through the runner's steps, so no page follows
        // that could use up the remembered file before it is checked.
        const TEntryAction* action = FindEntryAction(smSound);
        ASSERT_NE(action, nullptr);
        // Next means the entry takes no time of its own: the runner goes straight on to the page
        // the sound belongs to.
        EXPECT_EQ((*action)(*view.FRunner, *sound), TEntryResult::Next);
        // The entry names the bare file, and the remembered path is that name resolved against
        // Root. An empty string in the table means nothing may be remembered.
        EXPECT_EQ(view.FData->FSoundFile, c.Sound[0] ? Root + c.Sound : AnsiString()) << c.Parm2;
        EXPECT_EQ(view.FData->FBgSoundFile, c.Background[0] ? Root + c.Background : AnsiString()) << c.Parm2;
    }
}

// Volume controls of a pretend sound server: what the ducker set is recorded.
class TRecordingVolumes : public TVolumeBackend {
public:
    // The levels are held by reference because the factory makes a new backend on each call. The
    // map has to outlive them all, and it lets the test read what they set.
    explicit TRecordingVolumes(std::map<uint32_t, uint32_t>& levels) : FLevels(levels) {}
    bool Enumerate(std::vector<TVolumeControl>& controls) override
    {
        for (auto& [id, level] : FLevels)
            controls.push_back(TVolumeControl{"other:music (Speakers)", id, level, false});
        return true;
    }
    // Writes through to the shared map, so a later Enumerate reports the changed level, as a real
    // server would.
    void SetLevel(uint32_t id, uint32_t level) override { FLevels[id] = level; }

private:
    std::map<uint32_t, uint32_t>& FLevels;
};

// Runs the sound on the real clock and the page on the fake one, and reads the ducking from the
// recorded levels: lowered once the sound plays, restored when it ends.
TEST_F(EntryActionTest, ASoundPlaysOnceOverTheNextPageAndDucksOtherAudioWhileItPlays)
{
    entrytest::TSoundServer server;
    if (!server.Start())
        GTEST_SKIP() << "no private sound server (pulseaudio is installed by scripts/install-deps.sh)";
    const AnsiString tone = Root + "tone.wav";
    if (!entrytest::MakeClip(tone, "sine=frequency=440:sample_rate=44100", 0.6))
        GTEST_SKIP() << "ffmpeg is not installed";
    std::map<uint32_t, uint32_t> levels{{7, 60000}};
    SetDuckerBackendFactory([&] { return std::make_unique<TRecordingVolumes>(levels); });
    // A percentage of the level found: 60000 * 40 / 100 gives the 24000 expected below.
    Settings.DuckVolume = 40;
    Settings.DuckAllDevices = true;
    MakePictureFile("page.bmp", 32, 24, 0x0000FF);
    TfrmView& view = View();
    TSched* sound = displaytest::Entry(smSound, tone);
    // The page stands for 30 seconds, far longer than the 0.6-second tone. At 10 ms a poll that is
    // 3000 polls, which leaves the sound time to start and end over the same page.
    SetChain(view, {sound, displaytest::Entry(smFile, Root + "page.bmp", 30)});
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 1000));
    // Wraps a condition into a predicate for WaitReal that also drives the runner. The inner
    // lambda copies done, because the argument is a temporary that is gone once the call returns.
    auto stepped = [&](const std::function<bool()>& done) {
        return [&view, done, this] {
            Clock.Advance(10);
            view.FRunner->Step();
            return done();
        };
    };
    ASSERT_TRUE(WaitReal(stepped([&] { return view.FData->FSoundPlaying; }), int(kymtest::kGenerousWait.count())))
        << Status.size();
    EXPECT_EQ(levels[7], 24000u) << "other audio at the configured Volume while the sound plays";
    EXPECT_TRUE(view.FData->FDucked);
    ASSERT_TRUE(WaitReal(stepped([&] { return !view.FData->FSoundPlaying; }), int(kymtest::kGenerousWait.count())))
        << "the sound ends by itself";
    EXPECT_EQ(levels[7], 60000u) << "restored when it ended";
    EXPECT_FALSE(view.FData->FDucked);
    EXPECT_EQ(Shown.size(), 1u) << "the sound played once, over its page";
    const AnsiString backend = TSoundPlayer::BackendName();
    RecordProperty("media_backend", backend.c_str());
    std::printf("Qt Multimedia backend: %s\n", backend.c_str());
    EXPECT_FALSE(backend.empty());
}

// Checks the rendering to a WAV file first, then hands the MIDI file itself to the view, so the
// player has to deal with it without the test's rendered copy being named.
TEST_F(EntryActionTest, AMidiFileIsRenderedAndPlayedAsTheBackgroundSound)
{
    if (TSoundPlayer::SoundFont().empty())
        GTEST_SKIP() << "no General MIDI sound font";
    entrytest::TSoundServer server;
    if (!server.Start())
        GTEST_SKIP() << "no private sound server";
    // One note, a quarter of a second long: header, track with note on, note off, end.
    const unsigned char midi[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                  0, 0x90, 60, 100, 48, 0x80, 60, 0, 0, 0xFF, 0x2F, 0, 0};
    // With 96 ticks to the quarter note and the standard default tempo of 500 ms a quarter, the
    // note off after 48 ticks comes at 250 ms.
    ASSERT_TRUE(WriteFileAtomic(Root + "tune.mid", AnsiString(reinterpret_cast<const char*>(midi), sizeof midi - 1)));
    AnsiString error;
    EXPECT_TRUE(TSoundPlayer::RenderMidi(Root + "tune.mid", Root + "tune.wav", error)) << error;
    // A plain WAV header takes 44 bytes, so a larger file holds samples as well.
    EXPECT_GT(FileSize(Root + "tune.wav"), 44);
    TfrmView& view = View();
    view.FData->FBgSoundFile = Root + "tune.mid";
    PlaySounds(view);
    EXPECT_TRUE(view.FData->FBgPlaying);
    // The predicate steps no runner, so the flag has to be cleared by the player reaching its end.
    EXPECT_TRUE(WaitReal([&] { return !view.FData->FBgPlaying; }, int(kymtest::kGenerousWait.count())));
}

TEST_F(EntryActionTest, ASoundThatCannotBeOpenedIsReportedOnceAndTheDisplayGoesOn)
{
    ASSERT_TRUE(WriteFileAtomic(Root + "bad.wav", "not a sound at all"));
    MakePictureFile("page.bmp", 32, 24, 0x0000FF);
    TfrmView& view = View();
    SetChain(view, {displaytest::Entry(smSound, Root + "bad.wav"), displaytest::Entry(smFile, Root + "page.bmp", 1),
                    displaytest::Entry(smSound, Root + "bad.wav"), displaytest::Entry(smFile, Root + "page.bmp", 1)});
    // The chain has two pages, so the third one shown means that it has started again. By then the
    // bad file has come up three times, from two different entries, yet a single message may name
    // it.
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() >= 3; }, 20000));
    EXPECT_FALSE(view.FData->FSoundPlaying);
    EXPECT_EQ(std::count_if(Status.begin(), Status.end(),
                            [](const AnsiString& s) { return s.find("bad.wav") != AnsiString::npos; }),
              1)
        << (Status.empty() ? AnsiString() : Status[0]);
}

// --- Further displays ------------------------------------------------------------------------

class TTwoMonitors : public IMonitorSource {
public:
    std::vector<TMonitorInfo> Monitors() override
    {
        // The rectangles give left, top, right and bottom: the second monitor begins where the
        // first ends and is 3200 - 1920 = 1280 wide, which is the geometry checked below.
        return {TMonitorInfo{TRect{0, 0, 1920, 1080}, true}, TMonitorInfo{TRect{1920, 0, 3200, 1024}, false}};
    }
};

TEST_F(EntryActionTest, WithTwoMonitorsDisplayOneOpensOnTheOtherMonitorAndDisplayTwoDoesNothing)
{
    TTwoMonitors monitors;
    SetMonitorSource(&monitors);
    // Puts the main display on the first monitor, which leaves the second one free for display
    // one.
    DisplayAreaMonitor = 0;
    displaytest::WriteScheduleFile(Root + "other.scd", {displaytest::Entry(smComment, "x")});
    // Display two finds no monitor left. The negative number names no slot and must open nothing.
    const struct {
        int32_t Parm;
        bool Opens;
    } cases[] = {{1, true}, {2, false}, {16, false}, {-1, false}};
    for (const auto& c : cases) {
        TfrmView& view = View();
        view.SetSlot(0);
        // The 0x80000 on the entry is what makes the opened window muted, as checked below.
        TSched* entry = displaytest::Entry(smRunSchedule, Root + "other.scd", c.Parm, 0x80000);
        SetChain(view, {entry});
        (*FindEntryAction(smRunSchedule))(*view.FRunner, *entry);
        // Keeps the test itself from reading outside ViewSlots for the numbers that name no slot.
        TfrmView* opened = c.Parm >= 1 && c.Parm < kViewSlotCount ? ViewSlots[size_t(c.Parm)] : nullptr;
        EXPECT_EQ(opened != nullptr, c.Opens) << c.Parm;
        if (opened) {
            EXPECT_EQ(opened->geometry(), QRect(1920, 0, 1280, 1024));
            EXPECT_TRUE(opened->FMuted);
            EXPECT_EQ(opened->FRunner->FSchedulePath, Root + "other.scd");
            // Closed here so that the following cases do not start with a window from this one.
            delete opened;
        }
        ViewSlots[0] = nullptr;
    }
}

TEST_F(EntryActionTest, OnOneMonitorFurtherDisplaysTakeTheCellsOfTheVideoWall)
{
    SetMonitorSource(nullptr);
    TfrmView& view = View();
    view.SetSlot(0);
    TfrmView* window = FurtherDisplayWindow(view, 1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Slot(), 1);
    EXPECT_EQ(ViewSlots[1], window);
    // Asking again replaces the window in the slot, so the earlier pointer is not used after this
    // call.
    TfrmView* again = FurtherDisplayWindow(view, 1);
    EXPECT_EQ(ViewSlots[1], again) << "the slot's window is replaced";
    // Slot 0 is the asking view's own, so it gets itself back and no window is created.
    EXPECT_EQ(FurtherDisplayWindow(view, 0), &view);
    ViewSlots[0] = nullptr;
}

// --- Manual wipe -----------------------------------------------------------------------------

TEST_F(EntryActionTest, AManualWipeStepsBackToThePageBeforeTheOneOnScreen)
{
    // a b M c: Up at M shows a again (the page before b), then b, and M waits again.
    const struct {
        int Wipe; // index of the manual wipe
        int Expected;
    } cases[] = {{2, 0}, {3, 1}, {1, 3}};
    // With the wipe at 2, p1 is on screen and p0 comes before it. With the wipe at 3 the answer is
    // p1. With the wipe at 1, p0 is on screen and the search wraps round the end of the chain to
    // p3.
    for (const auto& c : cases) {
        std::vector<TSched*> chain;
        TSched* head = nullptr;
        for (int i = 0; i < 4; ++i) {
            TSched* e = displaytest::Entry(i == c.Wipe ? smManual : smFile, "p" + IntToStr(i), 5);
            AppendSched(head, e);
            chain.push_back(e);
        }
        TSched* target = ManualBackTarget(*chain[size_t(c.Wipe)], head);
        // If the target is not in the chain, the index is 4, which matches no expected value and
        // fails the case.
        const auto index = std::find(chain.begin(), chain.end(), target) - chain.begin();
        EXPECT_EQ(index, c.Expected) << c.Wipe;
        // This chain was never handed to a view, so the test has to free it.
        TSched::FreeChain(head);
    }
}

TEST_F(EntryActionTest, AtAManualWipeUpShowsThePreviousPageAndSpaceTheNext)
{
    for (const char* p : {"a.bmp", "b.bmp", "c.bmp"})
        MakePictureFile(p, 16, 16, 0x808080);
    TfrmView& view = View();
    view.SetSlot(0);
    SetChain(view, {displaytest::Entry(smFile, Root + "a.bmp", 1), displaytest::Entry(smFile, Root + "b.bmp", 1),
                    displaytest::Entry(smManual, ""), displaytest::Entry(smFile, Root + "c.bmp", 1)});
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2; }, 5000));
    int keys = 0;
    // Keys reach the window only while the manual wipe waits for one (inside a step, the page
    // before it no longer changing, no key yet): a key that comes before the wait starts is
    // forgotten when it does, as an operator's would be. On a loaded machine the wipe to the
    // page before can still run when the step reaches the manual wipe; the key then goes again
    // once the wait has started. It counts once, and its poll ends when the next page shows.
    auto press = [&](int key) {
        auto* timer = new QTimer(&view);
        const size_t shownBefore = Shown.size();
        // Shared because the timer's lambda goes on using it after press has returned. The test's
        // own locals can be captured by reference, since they outlive the polling.
        auto sent = std::make_shared<bool>(false);
        QObject::connect(timer, &QTimer::timeout, &view, [this, &view, key, &keys, timer, shownBefore, sent] {
            if (Shown.size() > shownBefore) {
                timer->stop();
                // The timer is running its own slot here, so it cannot be deleted on the spot;
                // deleteLater waits until control is back in the event loop.
                timer->deleteLater();
                return;
            }
            TSchedRunner& runner = *view.FRunner;
            if (!runner.FInStep || !runner.FCurrent || runner.FCurrent->Mode != smManual || runner.Busy() ||
                view.FData->FManualKey != 0)
                return;
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            // sendEvent delivers the key before it returns, so the next poll already sees its
            // effect in FManualKey.
            QCoreApplication::sendEvent(&view, &event);
            if (!*sent)
                ++keys;
            *sent = true;
        });
        timer->start(5);
    };
    // Never hangs: a key that never comes stops the window. The steps' deadlines are on the fake
    // clock; this one is on the real clock, which a loaded machine spends many times over.
    QTimer::singleShot(4 * kymtest::kGenerousWait, &view, [&view] { view.FData->FStopped = true; });
    // The step that reaches the manual wipe waits inside itself for a key, so the timer has to be
    // running before StepUntil is called.
    press(Qt::Key_Up);
    // Up shows a.bmp again and, after its second, b.bmp follows by itself. That makes four pages,
    // with the runner back at the manual wipe.
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 4; }, 5000));
    EXPECT_EQ(keys, 1);
    press(Qt::Key_Space);
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 5; }, 5000));
    EXPECT_EQ(ShownNames(), (std::vector<AnsiString>{"a.bmp", "b.bmp", "a.bmp", "b.bmp", "c.bmp"}));
    ViewSlots[0] = nullptr;
}

// --- The clock -------------------------------------------------------------------------------

TEST_F(EntryActionTest, TheClockEntryShowsItsFaceWithItsOptions)
{
    const struct {
        // The high byte picks the face, so 0x0301 gives face 3. Bit 0 turns the Roman numerals
        // off, and the bits of 0x06 turn on Option and AllHours. 0x08 and 0x10 each ask to hide
        // one half of the quadrants.
        int32_t Parm2;
        int32_t Face;
        bool Roman, Option, AllHours, Upper, Lower;
    } cases[] = {
        {0x0301, 3, false, false, false, true, true},
        {0x0000, 0, true, false, false, true, true},
        {0x0206, 2, true, true, true, true, true},
        // Both quadrant halves cannot be hidden: the clock shows the upper ones then.
        {0x0118, 1, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        TfrmView& view = View();
        TSched* clock = displaytest::Entry(smAnalogClock, "", 4);
        clock->Parm2 = c.Parm2;
        SetChain(view, {clock, displaytest::Entry(smComment, "x")});
        ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FClock != nullptr; }, 1000));
        // The cast gives null for another kind of clock, which stops the test before the face is
        // read.
        auto* face = dynamic_cast<TAnalogClock*>(view.FData->FClock.get());
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->Face(), c.Face) << c.Parm2;
        EXPECT_EQ(face->Roman, c.Roman) << c.Parm2;
        EXPECT_EQ(face->Option, c.Option) << c.Parm2;
        EXPECT_EQ(face->AllHours, c.AllHours) << c.Parm2;
        EXPECT_EQ(face->UpperQuadrants(), c.Upper) << c.Parm2;
        EXPECT_EQ(face->LowerQuadrants(), c.Lower) << c.Parm2;
        EXPECT_EQ(view.FData->FDuration, 4);
    }
}

// --- Devices ---------------------------------------------------------------------------------

TEST_F(EntryActionTest, AContactInputMovesOnWhenSeenOrAfterParmSecondsLoggingTheMissOnce)
{
    const struct {
        // 0x0001 asks for bit 0 to be 0, which a port reading 0 meets at once. 0x0101 asks for it
        // to be 1, which never happens, so the entry runs its full Parm of 30 seconds.
        uint32_t Test; // I/O port: mask in bits 0-7, value in 8-15 (the port reads 0 here)
        uint64_t MinMs, MaxMs;
        int32_t State;
    } cases[] = {
        {0x0001, 0, 250, csWaitStarted | csContactSeen},                        // seen at once
        {0x0101, 30000, 30250, csWaitStarted | csTimedOut | csMissLogged},     // never comes
    };
    MakePictureFile("after.bmp", 16, 16, 0x808080);
    for (const auto& c : cases) {
        // The list is shared by the cases; a page left from the one before would end the wait
        // below at once.
        Shown.clear();
        TfrmView& view = View();
        TSched* contact = displaytest::Entry(smContactClosure, "", 30);
        contact->Parm3 = int32_t(c.Test);
        SetChain(view, {contact, displaytest::Entry(smFile, Root + "after.bmp", 5)});
        int32_t lastState = 0;
        // Copied rather than kept as a pointer, because the registration that follows replaces the
        // action and the wrapper still has to call the real one.
        const TEntryAction action = *FindEntryAction(smContactClosure);
        RegisterEntryAction(smContactClosure, [&](TSchedRunner& runner, TSched& entry) {
            const TEntryResult result = action(runner, entry);
            // Read straight after each call, so the value left at the end is the entry's last
            // state before the runner moves on to the page.
            lastState = runner.FData->FEntryState;
            return result;
        });
        const uint64_t start = GetTickCount64();
        ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 40000, 50));
        const uint64_t waited = Shown[0].Tick - start;
        EXPECT_GE(waited, c.MinMs) << c.Test;
        EXPECT_LE(waited, c.MaxMs) << c.Test;
        EXPECT_EQ(lastState, c.State) << c.Test;
        // The wrapper refers to locals of this round, so the real action goes back before they
        // end.
        RegisterEntryAction(smContactClosure, action);
    }
}

TEST_F(EntryActionTest, TheFirstStepSetsUpEachParallelPortOfContactOutputsOnce)
{
    TfrmView& view = View();
    auto output = [](int32_t selector, bool active = true) {
        TSched* e = displaytest::Entry(smContactClosure, "", 1, active ? 0 : sfDisabled);
        // Bit 0 makes the entry an output and the bits from 4 up select the port: selector 1 gives
        // 0x11, the second parallel port.
        e->Parm2 = 1 | (selector << 4);
        return e;
    };
    TSched* input = displaytest::Entry(smContactClosure, "", 1);
    input->Parm2 = 0x20; // an input on LPT3: no set-up
    SetChain(view, {output(0), output(0), output(1), output(2, false), output(3), input});
    InitPorts(*view.FRunner);
    // Each port set up has its bit in the mask: selectors 0 and 1 give 1 | 2 = 3. The repeated
    // selector 0 adds nothing, and selector 3 leaves no bit either.
    EXPECT_EQ(view.FData->FPortsSet, 0x3u) << "LPT1 and LPT2, each once; not the disabled LPT3 entry";
}

TEST_F(EntryActionTest, AVCREntryWithoutAControllerStillSwitchesAndWaits)
{
    const struct {
        int32_t Parm2;
        // Least time from the first page to the second, so it includes the first page's own 2
        // seconds. Setting 0x1000 besides 0x4000 raises it from 2000 to 4000 ms.
        uint64_t MinMs;
        int32_t State;
    } cases[] = {
        {0x0000, 2000, vsCommandSent},
        {0x4000, 2000, vsCommandSent | vsSwitched},
        {0x5000, 2000 + 2000, vsCommandSent | vsSwitched},
    };
    MakePictureFile("after.bmp", 16, 16, 0x808080);
    for (const auto& c : cases) {
        Shown.clear();
        TfrmView& view = View();
        TSched* vcr = displaytest::Entry(smVCR, "", 2);
        vcr->Parm2 = c.Parm2;
        vcr->Parm3 = 1; // one second of pre-roll
        SetChain(view, {displaytest::Entry(smFile, Root + "after.bmp", 2), vcr, displaytest::Entry(smFile, Root + "after.bmp", 1)});
        int32_t lastState = 0;
        const TEntryAction action = *FindEntryAction(smVCR);
        RegisterEntryAction(smVCR, [&](TSchedRunner& runner, TSched& entry) {
            const TEntryResult result = action(runner, entry);
            lastState = runner.FData->FEntryState;
            return result;
        });
        ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2; }, 10000, 20));
        EXPECT_GE(Shown[1].Tick - Shown[0].Tick, c.MinMs) << c.Parm2;
        EXPECT_EQ(lastState, c.State) << c.Parm2;
        RegisterEntryAction(smVCR, action);
    }
}

// --- Web pages -------------------------------------------------------------------------------

TEST_F(EntryActionTest, AWebPagesLoadTimeCountsOnceAndAPageThatNeverLoadsFreesTheRunnerPastItsTime)
{
    TfrmView& view = View();
    uDisplay::TData& d = *view.FData;
    TSchedRunner& runner = *view.FRunner;
    // A local widget, so FWebBrowser must be cleared before the test returns, or the view would
    // keep a pointer to a destroyed object.
    QWidget browser(&view);
    d.FWebBrowser = &browser;
    d.FWebShown = true;
    runner.WaitSeconds(10);
    ViewExtras(view).WebLoadCounted = false;
    ViewExtras(view).WebDeadline = d.FNextTime;
    const uint64_t end = d.FNextTime;
    // The first load adds its 700 ms to the end of the entry, so loading does not eat into the
    // time the page is seen. It also sets the counted mark, which makes later loads leave the time
    // alone.
    WebPageLoaded(runner, 700);
    EXPECT_EQ(d.FNextTime, end + 700);
    EXPECT_FALSE(d.FWebShown);
    // The page loads itself again and again: its time stays.
    d.FWebShown = true;
    for (int i = 0; i < 5; ++i)
        WebPageLoaded(runner, 900);
    EXPECT_EQ(d.FNextTime, end + 700);

    // A page that loads more slowly than its time (9 s of an 8-s entry, on a busy unit) is
    // still shown for its whole time once it has loaded.
    ViewExtras(view).WebLoadCounted = false;
    d.FWebShown = true;
    runner.WaitSeconds(8);
    const uint64_t slowEnd = d.FNextTime;
    ViewExtras(view).WebDeadline = WebLoadDeadline(slowEnd);
    // One second past the entry's own 8, but still before the deadline, so the tick must not give
    // the page up.
    Clock.Advance(9000);
    WebPageTick(view);
    EXPECT_TRUE(d.FWebShown) << "a page given up while it loads past its own time";
    WebPageLoaded(runner, 9000);
    // From the start of the wait the end is now at 8000 + 9000 = 17000 ms. The page loaded at
    // 9000, which leaves it the full 8 seconds.
    EXPECT_EQ(d.FNextTime, slowEnd + 9000);

    // A page that never completes holds the window only until its deadline, the grace past
    // its time.
    ViewExtras(view).WebLoadCounted = false;
    d.FWebShown = true;
    runner.WaitSeconds(3);
    ViewExtras(view).WebDeadline = WebLoadDeadline(d.FNextTime);
    // Stops one millisecond short of the deadline. The tick there must still hold the window, and
    // the one exactly on the deadline must let it go.
    Clock.Advance(3000 + kWebLoadGraceMs - 1);
    WebPageTick(view);
    EXPECT_TRUE(d.FWebShown);
    Clock.Advance(1);
    WebPageTick(view);
    EXPECT_FALSE(d.FWebShown);
    d.FWebBrowser = nullptr;
}

// --- Commands --------------------------------------------------------------------------------

TEST_F(EntryActionTest, ACommandRunsInItsFolderAsOneArgumentWhileTheDisplayGoesOn)
{
    // A space, both kinds of quotes, a semicolon and a leading dash: each would split the name or
    // change its meaning if it passed through a shell or were read as an option.
    const char* names[] = {"my prog.sh", "it's \"q\".sh", "a;b.sh", "-rf.sh"};
    MakePictureFile("after.bmp", 16, 16, 0x808080);
    for (const char* name : names) {
        Shown.clear();
        const AnsiString script = Root + name;
        const AnsiString out = Root + "out.txt";
        // The cases share this file, and its appearance is the sign that the program has started,
        // so a copy from the case before must not remain.
        DeleteFile(out);
        // The script records its own path, its folder and its argument count, then sleeps for 0.4
        // seconds so that the runner's ticks can be counted while it is still running.
        ASSERT_TRUE(WriteFileAtomic(script, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$0\" \"$PWD\" \"$#\" > '" + out +
                                                "'\nsleep 0.4\n"));
        chmod(script.c_str(), 0755);
        TfrmView& view = View();
        int heartbeats = 0;
        DisplayHooks.DeviceTick = [&](TfrmView&) { ++heartbeats; };
        SetChain(view, {displaytest::Entry(smExecute, name), displaytest::Entry(smFile, Root + "after.bmp", 5)});
        int beatsWhileRunning = 0;
        const bool shown = WaitReal(
            [&] {
                Clock.Advance(5);
                view.FRunner->Step();
                // Updated only between the script's output and the next page, so it keeps the last
                // count taken before that page appeared.
                if (FileExists(out) && Shown.empty())
                    beatsWhileRunning = heartbeats;
                return !Shown.empty();
            },
            10000);
        ASSERT_TRUE(shown) << name;
        AnsiString recorded;
        ASSERT_TRUE(ReadFileToString(out, recorded)) << name;
        // Root ends with a slash and $PWD does not, so the last character is dropped. The 0 shows
        // that no part of the name arrived as an argument.
        EXPECT_EQ(recorded, script + "|" + Root.substr(0, Root.size() - 1) + "|0\n") << name;
        EXPECT_GT(beatsWhileRunning, 20) << "the runner kept stepping while " << name << " ran";
        EXPECT_EQ(ViewExtras(view).CommandPid, -1);
        // The hook counts into a local of this round and must not outlive it.
        DisplayHooks.DeviceTick = nullptr;
    }
}

TEST_F(EntryActionTest, HostileCommandNamesGetALogLineAndTheDisplayGoesOn)
{
    MakePictureFile("after.bmp", 16, 16, 0x808080);
    const char* names[] = {"", "missing program.sh", "../../etc/passwd; rm -rf /", "$(touch pwned)"};
    for (const char* name : names) {
        Shown.clear();
        Status.clear();
        TfrmView& view = View();
        SetChain(view, {displaytest::Entry(smExecute, name), displaytest::Entry(smFile, Root + "after.bmp", 5)});
        ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 2000)) << name;
        // For the empty name only the move to the next page is required; the number of messages is
        // left open.
        if (*name) {
            EXPECT_EQ(Status.size(), 1u) << name;
        }
    }
    // A shell would run the touch in its current folder, so both the schedule's folder and the
    // test's own are checked for the file.
    EXPECT_FALSE(FileExists(Root + "pwned"));
    EXPECT_FALSE(FileExists("pwned"));
}

TEST_F(EntryActionTest, CommandNamesStayOneArgument)
{
    ASSERT_TRUE(WriteFileAtomic(Root + "run me.sh", "#!/bin/sh\n"));
    chmod((Root + "run me.sh").c_str(), 0755);
    EXPECT_EQ(CommandArgv("run me.sh"), std::vector<AnsiString>{Root + "run me.sh"});
    EXPECT_EQ(CommandArgv(".\\run me.sh"), std::vector<AnsiString>{Root + "run me.sh"});
    EXPECT_TRUE(CommandArgv("  ").empty());
    // No such program exists in Root, so the name is taken as a document and comes last, after
    // whatever opens it. The absolute path begins with Root, which keeps -n from being read as an
    // option.
    const std::vector<AnsiString> document = CommandArgv("-n notes.txt");
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(document.back(), Root + "-n notes.txt") << "a document name is one absolute argument";
}

} // namespace
} // namespace kym
