// The WS-14E driver: STX/ETX frames pushed by the station on a pseudo-terminal, one taken per
// heartbeat.
#include "tests/plugins/wxstation.h"

using namespace wxtest;

namespace {

// Feeds frames of comma-separated fields to the ws14 plug-in and compares the channel values that
// come out. Push writes the bytes, waits briefly and ticks the timer once; as a tick takes one
// frame at most, a test that queues several must tick again for each. Fields count by position:
// the first gives channel 20, the second 10, the third 40. A field that is missing or cannot be
// converted reads as NA without spoiling its neighbours.
std::string Frame(const std::string& fields)
{
    return "\x02" + fields + "\x03";
}

// Speed goes in the upper 16 bits and degrees in the lower: 10.5 is sent on as 105, so with 270
// degrees the value is 105 * 65536 + 270 = 6881550.
constexpr int32_t Ws14Wind(int32_t speed, int32_t degrees)
{
    return speed * 65536 + degrees;
}

class Ws14Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scratch.WriteIni("[Ports]\nCOM6=" + Pty.SlaveName + "\n");
        ASSERT_TRUE(Plugin.Open(-6));
    }
    void Push(const std::string& bytes)
    {
        Pty.Send(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Plugin.Timer();
    }
    TScratch Scratch;
    TPty Pty;
    TPlugin Plugin{"ws14"};
};

} // namespace

TEST_F(Ws14Test, FieldValues)
{
    EXPECT_EQ(Plugin.Data(20), NA);
    // Temperatures come out in hundredths with 273.16 added: 12.5 gives 28566 and -3.25 gives
    // 26991. Pressure is multiplied by 7.5 and rounded: 1013.2 gives 7599, and 5 gives 37.5, so
    // 38.
    struct TCase {
        const char* Fields;
        std::vector<std::pair<int32_t, int32_t>> Values;
    } cases[] = {
        {"12.5,21.0,1013.2,45,1.2,10.5,270,D,0.00,3",
         {{20, 28566}, {10, 29416}, {40, 7599}, {80, 4500}, {30, 27436}, {50, Ws14Wind(105, 270)}, {60, Ws14Wind(105, 270)},
          {92, 26}, {90, 0}, {100, 300}, {11, NA}, {44, NA}}},
        {"-3.25,--,990,,x,0.05,0,N,1.5,-0.5", {{20, 26991}, {10, NA}, {40, 7425}, {80, NA}, {30, NA},
                                               {50, Ws14Wind(0, 0)}, {92, 0}, {90, 38}, {100, -50}}},
        {"1e3,0x10,5,5", {{20, NA}, {10, NA}, {40, 38}, {100, NA}, {92, NA}}}, // decimals only; missing fields
        {"99999999999,21474836.48,1,1,1,6553.5,65535,Q,1,1", // conversions beyond 32 or 16 bits
         {{20, NA}, {10, NA}, {50, Ws14Wind(65535, 65535)}, {92, NA}}},
        {"1,1,1,1,1,6553.6,90", {{50, NA}}},
        {"1,1,1,1,1,1,65536", {{50, NA}}},
        {"1,1,1,1,1,1,99999999999999999999999999999999", {{50, NA}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fields);
        // The cases share one open plug-in, so a short frame must also clear what the one before
        // left: channel 100 goes from -50 to NA in the third case.
        Push(Frame(c.Fields));
        for (const auto& [channel, expected] : c.Values)
            EXPECT_EQ(Plugin.Data(channel), expected) << "channel " << channel;
    }
}

TEST_F(Ws14Test, OneFramePerTick)
{
    // The last literal is split because a hex escape takes in every hex digit after it; "\x023"
    // would be one character.
    Push("junk" + Frame("1") + Frame("2") + "\x02" "3");
    EXPECT_EQ(Plugin.Data(20), 27416);
    Plugin.Timer();
    EXPECT_EQ(Plugin.Data(20), 27516);
    Plugin.Timer(); // the third is awaited
    EXPECT_EQ(Plugin.Data(20), 27516);
    // Completes the waiting piece to "3,0", so bytes kept from an earlier tick join the new ones.
    Push(",0\x03");
    EXPECT_EQ(Plugin.Data(20), 27616);
}

TEST_F(Ws14Test, SecondStxStartsTheFrameAnew)
{
    // The unclosed 9,9,9 is dropped, and 4 and 5 give 27716 and 27816.
    Push("\x02" "9,9,9\x02" "4,5\x03");
    EXPECT_EQ(Plugin.Data(20), 27716);
    EXPECT_EQ(Plugin.Data(10), 27816);
}

TEST_F(Ws14Test, FullBufferWithoutAFrameRecovers)
{
    // An STX that is never closed fills the receive buffer; later frames are taken again.
    Push("\x02" + std::string(600, '7'));
    EXPECT_EQ(Plugin.Data(20), NA);
    Pty.Send(Frame("2"));
    // The frame reaches the plug-in when the pty hands it over: poll with a generous deadline.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Plugin.Data(20) == NA && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Plugin.Timer();
    }
    EXPECT_EQ(Plugin.Data(20), 27516);
}

TEST_F(Ws14Test, GarbageNeverSticks)
{
    uint32_t seed = 99;
    std::string garbage;
    for (int i = 0; i < 5000; ++i) {
        // Unsigned arithmetic wraps, so the fixed seed yields the same garbage on each run.
        seed = seed * 1103515245 + 12345;
        const char pick[] = "\x02\x03,-.0123456789DN";
        garbage += (seed >> 16) % 4 ? pick[(seed >> 8) % (sizeof pick - 1)] : char(seed >> 24);
    }
    for (size_t at = 0; at < garbage.size(); at += 256) {
        Push(garbage.substr(at, 256));
        for (int channel : {10, 20, 30, 40, 50, 80, 90, 92, 100})
            Plugin.Data(channel);
    }
    // A chunk can hold several frames but got one tick. Without emptying this backlog, the tick in
    // the last Push could take an old frame instead of the good one.
    for (int i = 0; i < 2000; ++i)
        Plugin.Timer(); // take what is left, a frame a tick
    Push(Frame("2"));
    EXPECT_EQ(Plugin.Data(20), 27516);
}
