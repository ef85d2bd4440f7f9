// The Ultimeter driver: records pushed by the station on a pseudo-terminal, framed on the
// heartbeat.
#include "tests/plugins/wxstation.h"

using namespace wxtest;

namespace {

// A record of the given length: the marker, '0' digits, the fields at their offsets, CR LF.
std::string Record(const std::string& marker, size_t length, std::initializer_list<std::pair<int, std::string>> fields)
{
    std::string r(length, '0');
    r.replace(0, marker.size(), marker);
    for (const auto& [offset, field] : fields)
        r.replace(size_t(offset), field.size(), field);
    r[length - 2] = '\r';
    r[length - 1] = '\n';
    return r;
}

constexpr int32_t UltimeterWind(int32_t speed, int32_t degrees)
{
    return speed * 65536 + degrees;
}

class UltimeterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scratch.WriteIni("[Ports]\nCOM1=" + Pty.SlaveName + "\n");
        ASSERT_TRUE(Plugin.Open(-1));
    }
    // Sends bytes and lets the heartbeat take them.
    void Push(const std::string& bytes, int ticks = 1)
    {
        Pty.Send(bytes);
        for (int i = 0; i < ticks; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Plugin.Timer();
        }
    }
    TScratch Scratch;
    TPty Pty;
    TPlugin Plugin{"ultimeter"};
};

} // namespace

TEST_F(UltimeterTest, ValuesOfTheThreeKinds)
{
    EXPECT_EQ(Plugin.Data(20), NA); // nothing yet
    struct TCase {
        const char* What;
        std::string Record;
        std::vector<std::pair<int32_t, int32_t>> Values;
    } cases[] = {
        {"short record",
         Record("!!", 48, {{2, "0064"}, {8, "C0"}, {10, "FFF6"}, {14, "0034"}, {18, "2794"}, {22, "02D0"}, {26, "01C2"},
                           {30, "----"}}),
         {{50, UltimeterWind(100, 270)}, {60, UltimeterWind(100, 270)}, {20, 25483}, {90, 1321}, {40, 7599}, {10, 29538}, {80, 4500},
          {70, NA}, {44, NA}, {11, NA}, {53, NA}, {99, NA}}},
        {"ULTW record",
         Record("$ULTW", 51, {{5, "0064"}, {11, "40"}, {13, "0320"}, {17, "000A"}, {21, "2795"}, {25, "0004"}, {37, "0320"}}),
         {{50, UltimeterWind(100, 90)}, {20, 29982}, {90, 254}, {40, 7600}, {44, 3}, {80, 8000}, {10, NA}, {70, NA}}},
        {"complete record",
         Record("&CR&", 454, {{4, "0010"}, {10, "FF"}, {12, "0020"}, {18, "01"}, {48, "0320"}, {340, "0384"}, {60, "-123"},
                              {312, "2798"}, {36, "FFFC"}, {396, "03E8"}, {192, "0000"}, {20, "0000"}, {100, "8000"}}),
         {{50, UltimeterWind(16, 359)}, {60, UltimeterWind(32, 1)}, {10, 29982}, {11, 30538}, {30, NA}, {41, 7602}, {44, 49149},
          {71, 10000}, {82, 0}, {53, 25539}, {22, -156506}}},
        {"a field that is no hexadecimal number",
         Record("!!", 48, {{10, "00G0"}, {18, "27 4"}, {2, "00x0"}, {26, "01C2"}}),
         {{20, NA}, {40, NA}, {50, NA}, {80, 4500}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Push("noise " + c.Record);
        for (const auto& [channel, expected] : c.Values)
            EXPECT_EQ(Plugin.Data(channel), expected) << "channel " << channel;
    }
}

TEST_F(UltimeterTest, RecordSplitOverTicks)
{
    const std::string ultw = Record("$ULTW", 51, {{13, "0320"}});
    Push(ultw.substr(0, 30));
    EXPECT_EQ(Plugin.Data(20), NA);
    Push(ultw.substr(30));
    EXPECT_EQ(Plugin.Data(20), 29982);
    // A marker split between two reads is found on the next.
    const std::string other = Record("$ULTW", 51, {{13, "0000"}});
    Push("xx" + other.substr(0, 3));
    Push(other.substr(3));
    EXPECT_EQ(Plugin.Data(20), 25539);
}

TEST_F(UltimeterTest, FalseCompleteMarkerDropsOnlyItself)
{
    // "&CR&" whose bytes 452 and 453 are no CR LF, with a whole ULTW record inside its span.
    std::string bytes = "&CR&" + std::string(60, 'z') + Record("$ULTW", 51, {{13, "0320"}, {25, "0004"}});
    bytes += std::string(460 - bytes.size(), 'z');
    Push(bytes, 3);
    EXPECT_EQ(Plugin.Data(20), 29982);
    EXPECT_EQ(Plugin.Data(44), 3);
    EXPECT_EQ(Plugin.Data(10), NA); // not taken for a complete record
}

TEST_F(UltimeterTest, UnendedShortRecordGivenUpBeyond100Bytes)
{
    // The buffer holds exactly 100 bytes: still awaited; one more: given up.
    for (const auto& [tail, kept] : {std::pair{98, true}, std::pair{99, false}}) {
        SCOPED_TRACE(tail);
        TPty pty;
        Scratch.WriteIni("[Ports]\nCOM1=" + pty.SlaveName + "\n");
        TPlugin plugin("ultimeter");
        ASSERT_TRUE(plugin.Open(-1));
        pty.Send("!!" + std::string(size_t(tail), '0'));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        plugin.Timer();
        EXPECT_EQ(plugin.Data(20), NA);
        pty.Send("\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        plugin.Timer();
        EXPECT_EQ(plugin.Data(20), kept ? 25539 : NA);
    }
}

TEST_F(UltimeterTest, GarbageGivesNothingAndNeverSticks)
{
    std::string garbage;
    uint32_t seed = 12345;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 1103515245 + 12345;
        const char pick[] = "!!$ULTW&CR&\r\n0F-";
        garbage += (seed >> 16) % 3 ? pick[(seed >> 8) % (sizeof pick - 1)] : char(seed >> 24);
    }
    for (size_t at = 0; at < garbage.size(); at += 300)
        Push(garbage.substr(at, 300));
    for (int channel = 0; channel < 140; ++channel)
        Plugin.Data(channel); // whatever was taken, no crash
    Push(Record("$ULTW", 51, {{13, "0320"}}), 2);
    EXPECT_EQ(Plugin.Data(20), 29982); // a good record is still taken afterwards
}
