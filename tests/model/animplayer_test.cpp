// Animation-player libraries: engine choice by score, the refused extensions, the load
// variants of the exports, pausing without "AnimPause", rectangle clipping, the status text
// and the host's allocator, on scripted libraries built with the tests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "model/uAnimAPI.h"
#include "platform/sys/clock.h"
#include "tests/common/qt_app.h"

using namespace kym;

namespace {

const std::string kDir = KYM_ANIMLIB_DIR "/";

// "LOADONLY" becomes animtest_loadonly.so. Callers keep the variant in capitals, as the same word
// ends the name of its score variable, ANIMTEST_SCORE_LOADONLY.
std::string Library(const char* variant)
{
    std::string name = variant;
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return kDir + "animtest_" + name + ".so";
}

class AnimPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { TestApplication(); }
    void TearDown() override
    {
        // Engines and environment belong to the whole process, so both are cleared, or the next
        // test would start with this one's engines and scores. Players that are locals of a test
        // body are already destroyed when this runs.
        FreeAnimationEngines();
        for (const char* v : {"FULL", "LOADONLY", "NOLOAD"})
            unsetenv((std::string("ANIMTEST_SCORE_") + v).c_str());
    }

    // Registers a library; its engine (the last in the list) and its call log.
    TAnimDLL* Register(const char* variant)
    {
        HMODULE module = LoadLibrary(Library(variant));
        EXPECT_NE(module, nullptr) << LastModuleError();
        EXPECT_TRUE(RegisterAnimationDLL(module, Library(variant)));
        // The engine is picked out by its score, not by its place in the list, so a variant may be
        // registered once at a time: of two equal scores the first would come back.
        auto* engine = dynamic_cast<TAnimDLL*>(FindLast(variant));
        reinterpret_cast<void (*)()>(GetProcAddress(engine->Module(), "TestReset"))();
        return engine;
    }
    // Sets the score variables for this one search and removes them again, so a test that needs
    // scores has to set them after its last Register call.
    TAnimAPI* FindLast(const char* variant)
    {
        // Only this variant scores, so it is the one found.
        for (const char* v : {"FULL", "LOADONLY", "NOLOAD"})
            setenv((std::string("ANIMTEST_SCORE_") + v).c_str(), v == std::string(variant) ? "1" : "-1", 1);
        TAnimAPI* found = FindAnimationEngine("x.avi");
        for (const char* v : {"FULL", "LOADONLY", "NOLOAD"})
            unsetenv((std::string("ANIMTEST_SCORE_") + v).c_str());
        return found;
    }
    static std::string Calls(TAnimDLL* engine)
    {
        return reinterpret_cast<const char* (*)()>(GetProcAddress(engine->Module(), "TestLog"))();
    }
    static void Reset(TAnimDLL* engine)
    {
        reinterpret_cast<void (*)()>(GetProcAddress(engine->Module(), "TestReset"))();
    }
};

TEST_F(AnimPlayerTest, HighestScoreWinsTiesGoToTheFirstAndSomeExtensionsNeverPlay)
{
    EXPECT_EQ(FindAnimationEngine("a.avi"), nullptr) << "no engines";
    EXPECT_FALSE(RegisterAnimationDLL(nullptr, "none.so"));
    TAnimDLL* full = Register("FULL");
    TAnimDLL* loadOnly = Register("LOADONLY");
    // The full library is registered first, so it wins at 5 to 5 and loses at 4 to 5. A score of 0
    // still offers to play, a negative one declines. In the last two rows both score 5 and nothing
    // is found; the extension is compared regardless of case.
    struct TCase {
        const char* Full;
        const char* LoadOnly;
        const char* File;
        TAnimAPI* Expected;
    } cases[] = {
        {"5", "5", "a.avi", full},
        {"4", "5", "a.avi", loadOnly},
        {"0", "-1", "a.avi", full},
        {"-1", "-1", "a.avi", nullptr},
        {"5", "5", "a.SWF", nullptr},
        {"5", "5", "a.flv", nullptr},
    };
    for (const TCase& c : cases) {
        setenv("ANIMTEST_SCORE_FULL", c.Full, 1);
        setenv("ANIMTEST_SCORE_LOADONLY", c.LoadOnly, 1);
        EXPECT_EQ(FindAnimationEngine(c.File), c.Expected) << c.Full << " " << c.LoadOnly << " " << c.File;
    }
    EXPECT_EQ(AnimationEngineCount(), 2);
}

TEST_F(AnimPlayerTest, LoadVariantsAndTheHandleOfNoLoad)
{
    // Load28 is given the last column and row inside the rectangle, 100 - 1 = 99 and 50 - 1 = 49,
    // while Load gets the exclusive edges 100 and 50. NOLOAD makes no call and leaves the handle
    // at -1.
    struct TCase {
        const char* Variant;
        const char* ExpectedLoad; // the call the load makes
        int32_t Handle;
    } cases[] = {
        {"FULL", "Load28 77 10,20,99,49 0x40 clip.avi;", 9},
        {"LOADONLY", "Load 77 10,20,100,50 0x40 clip.avi;", 7},
        {"NOLOAD", "", -1},
    };
    for (const TCase& c : cases) {
        TAnimDLL* engine = Register(c.Variant);
        std::unique_ptr<TAnimPlayer> player = engine->CreatePlayer();
        auto* dll = static_cast<TAnimDLLPlayer*>(player.get());
        int started = 0;
        player->OnStart = [&](TAnimPlayer&) { ++started; };
        player->LoadFile(77, TRect{10, 20, 100, 50}, "clip.avi", anStretch);
        EXPECT_EQ(Calls(engine), c.ExpectedLoad) << c.Variant;
        EXPECT_EQ(dll->Handle, c.Handle) << c.Variant;
        Reset(engine);
        player->StartAndShow();
        if (c.Handle == -1) {
            EXPECT_EQ(Calls(engine), "") << "nothing is passed a handle of -1";
            EXPECT_EQ(started, 0);
            EXPECT_FALSE(player->Playing);
            EXPECT_EQ(player->GetNaturalWidth(), -1);
            EXPECT_EQ(player->SetVolume(1.0), -1);
        } else {
            EXPECT_EQ(started, 1) << c.Variant;
            EXPECT_EQ(player->GetNaturalWidth(), 108) << c.Variant;
            EXPECT_EQ(player->GetNaturalHeight(), 109) << c.Variant;
        }
        // The player goes before the engine that created it, and the list is emptied so that the
        // next variant is registered alone.
        player.reset();
        FreeAnimationEngines();
    }
}

TEST_F(AnimPlayerTest, PauseWithoutTheExportSavesThePositionAndStops)
{
    TAnimDLL* engine = Register("LOADONLY");
    std::unique_ptr<TAnimPlayer> player = engine->CreatePlayer();
    player->LoadFile(0, TRect{0, 0, 10, 10}, "a.avi", 0);
    player->StartAndShow();
    reinterpret_cast<void (*)(int32_t)>(GetProcAddress(engine->Module(), "TestSetPosition"))(4321);
    Reset(engine);
    player->Pause();
    // This library has no pause export, so the player reads the position through handle 7, keeps
    // it and stops the playback.
    EXPECT_EQ(Calls(engine), "Get 7 6;Stop 7;");
    EXPECT_TRUE(player->Playing) << "a pause is not an end";
    // The library's own position goes to 0 first, so the 4321 in the next log can only be the one
    // the player saved.
    reinterpret_cast<void (*)(int32_t)>(GetProcAddress(engine->Module(), "TestSetPosition"))(0);
    Reset(engine);
    player->Resume();
    EXPECT_EQ(Calls(engine), "Set 7 6 4321;Start 7;");
    Reset(engine);
    player->Resume();
    EXPECT_EQ(Calls(engine), "") << "a second resume does nothing";

    // The library ending by itself is seen once.
    int stops = 0;
    // The player notices the end when IsPlaying asks the library: the first call fires OnStop, the
    // second finds it already reported.
    player->OnStop = [&](TAnimPlayer&) { ++stops; };
    reinterpret_cast<void (*)()>(GetProcAddress(engine->Module(), "TestEnd"))();
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(stops, 1);

    // With the export the library pauses itself.
    TAnimDLL* full = Register("FULL");
    std::unique_ptr<TAnimPlayer> other = full->CreatePlayer();
    other->LoadFile(0, TRect{0, 0, 10, 10}, "a.avi", 0);
    other->StartAndShow();
    Reset(full);
    other->Pause();
    other->Resume();
    EXPECT_EQ(Calls(full), "Pause;Resume;");
}

TEST_F(AnimPlayerTest, RectanglesAreClippedToTheMonitorUnlessKeptUnclipped)
{
    TAnimDLL* engine = Register("LOADONLY");
    std::unique_ptr<TAnimPlayer> player = engine->CreatePlayer();
    const TRect wide{-50, -20, 100000, 100000};
    player->LoadFile(0, wide, "a.avi", anUnclipped);
    EXPECT_EQ(player->Rect, wide);
    player->LoadFile(0, wide, "a.avi", 0);
    // The edges -50 and -20 are raised to 0. The size of the monitor varies, so right and bottom
    // are only required to have shrunk.
    EXPECT_EQ(player->Rect.Left, 0);
    EXPECT_EQ(player->Rect.Top, 0);
    EXPECT_LT(player->Rect.Right, 100000);
    EXPECT_LT(player->Rect.Bottom, 100000);
    Reset(engine);
    player->LoadStream(0, wide, "rtsp://127.0.0.1/x", 0);
    EXPECT_EQ(player->Stream, 1);
    EXPECT_EQ(player->Rect, wide) << "streams are not clipped";
}

TEST_F(AnimPlayerTest, AllocatorCountsAndStatusText)
{
    // A library that loads itself reports in the status text, in whole minutes.
    TFakeClock clock(0xFFFFFFF0u); // just before the 32-bit tick counter wraps
    SetClock(&clock);
    // With a null module and a path the engine loads its library at the first CanPlay; until then
    // the status text stays empty.
    auto engine = std::make_unique<TAnimDLL>(nullptr, Library("FULL"));
    // Register takes over the ownership, so a raw pointer is kept for the calls below.
    TAnimDLL* dll = engine.get();
    TAnimAPI::Register(std::move(engine));
    EXPECT_EQ(GetAnimationStatusText(), "");
    EXPECT_EQ(dll->CanPlay("a.avi"), 1);
    ASSERT_NE(dll->Module(), nullptr) << "loaded on first use";
    // 239999 ms is 1 ms short of four minutes, so rounding would give 4 where 3 is wanted. The
    // clock started 16 ms before the wrap; unsigned 32-bit subtraction still yields 239999.
    clock.Advance(3 * 60000 + 59999); // across the wrap
    EXPECT_EQ(GetAnimationStatusText(), " ANIM=(LD=3m PLYR=0 WIN=1)");

    // Counted after the library is loaded, so blocks it already holds do not matter.
    const int32_t before = AnimAllocatorLiveBlocks();
    std::unique_ptr<TAnimPlayer> player = dll->CreatePlayer();
    EXPECT_EQ(GetAnimationStatusText(), " ANIM=(LD=3m PLYR=1 WIN=1)");
    player->LoadFile(0, TRect{0, 0, 10, 10}, "a.avi", 0);
    EXPECT_EQ(AnimAllocatorLiveBlocks(), before + 1) << "allocated, then grown in place of the first block";
    player.reset();
    EXPECT_EQ(AnimAllocatorLiveBlocks(), before) << "unloading frees it";
    // These calls go to the engine and are made with its player gone; the missing export answers
    // -1.
    EXPECT_EQ(dll->SetSampleRate(44100), 0);
    EXPECT_EQ(dll->SetGlobalFloat3(1.0), -1) << "no AnimSetGlobalf";
    // The global clock pointer must not outlive the local clock.
    SetClock(nullptr);
}

} // namespace
