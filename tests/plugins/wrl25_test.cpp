// The WRL-25M driver: commands answered by a station on a pseudo-terminal, the 9-second
// refresh on a fake clock, and the token conversions.
#include "plugins/weather/wrl25/wrl25.h"
#include "tests/plugins/wxstation.h"

using namespace wxtest;
using kym::wx::TWrl25Link;
using kym::wx::TWrl25Readings;
using kym::wx::WRLToken;

namespace {

constexpr int32_t Wrl25Wind(int32_t speed, int32_t degrees)
{
    return speed * 65536 + degrees;
}

class Wrl25Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scratch.WriteIni("[Ports]\nCOM8=" + Pty.SlaveName + "\n");
        Station.Start();
    }
    TScratch Scratch;
    TPty Pty;
    TWrl25Station Station{Pty};
};

} // namespace

TEST_F(Wrl25Test, ChannelValues)
{
    TPlugin plugin("wrl25");
    ASSERT_TRUE(plugin.Open(-8));
    EXPECT_EQ(Station.CountOf('m'), 1); // the opening asks once
    EXPECT_EQ(Station.CountOf('R'), 1);
    const std::pair<int32_t, int32_t> cases[] = {
        {10, 29427}, {11, 29716}, {12, 28899}, {20, 29510}, {21, 28594}, {22, 27483},
        {40, 7600},  {41, 7645},  {42, 7569},  {44, 1},     {50, Wrl25Wind(193, 250)}, {60, Wrl25Wind(193, 250)},
        {51, Wrl25Wind(193, 250)},     {52, Wrl25Wind(0, 0)},         {80, 4500},  {81, 8000}, {82, 3500},
        {90, 1321},  {91, 25400}, {13, NA},    {30, NA},    {70, NA},    {92, NA},   {100, NA},
    };
    for (const auto& [channel, expected] : cases)
        EXPECT_EQ(plugin.Data(channel), expected) << "channel " << channel;
    EXPECT_EQ(Station.CountOf('m'), 2); // the first value asked again, the others not
    plugin.ResetDaily();
    EXPECT_EQ(Station.CountOf('M'), 1);
    plugin.Done();
    EXPECT_EQ(plugin.Data(10), NA);
}

TEST_F(Wrl25Test, OneRefreshPerNineSeconds)
{
    TFakeTime time;
    TWrl25Link link;
    ASSERT_TRUE(link.Init(-8, nullptr, 0, kRegKey));
    EXPECT_EQ(link.Refreshes, 1);
    EXPECT_EQ(link.Data(10), 29427); // long past the refresh time of 0
    EXPECT_EQ(link.Refreshes, 2);
    Station.Set(Station.MinMax, "R x N 5K/H 1F 50F 1F 1% 1\"S 0\"D 0\"M 0\"R\r\n");
    time.Clock.Advance(9000);
    for (int channel : {10, 20, 40, 50, 80})
        link.Data(channel);
    EXPECT_EQ(link.Refreshes, 2);
    EXPECT_EQ(link.Data(10), 29427);
    time.Clock.Advance(1);
    EXPECT_EQ(link.Data(10), 28316); // 9001 ms on: asked again
    EXPECT_EQ(link.Refreshes, 3);
    // A tick count that went backwards refreshes at once.
    kym::TFakeClock earlier(50000);
    kym::SetClock(&earlier);
    link.Data(10);
    EXPECT_EQ(link.Refreshes, 4);
    kym::SetClock(&time.Clock);
    link.Done();
}

TEST_F(Wrl25Test, PartialAndMissingReplies)
{
    TFakeTime time;
    TWrl25Link link;
    Station.LinesOfM = 5; // the table stops after TI
    const uint64_t start = time.Now();
    ASSERT_TRUE(link.Init(-8, nullptr, 0, kRegKey));
    EXPECT_EQ(Station.CountOf('m'), 3); // tried three times, the partial reply used
    EXPECT_GE(time.Now() - start, 3000u);
    EXPECT_EQ(link.Readings.Data(11), 29716);
    EXPECT_EQ(link.Readings.Data(21), NA);
    EXPECT_EQ(link.Readings.Data(40), NA); // no pressure unit anywhere yet

    // A station that stops answering leaves the readings as they were.
    Station.LinesOfM = 8;
    link.RefreshReadings();
    ASSERT_EQ(link.Readings.Data(40), 7600);
    Station.Silent = 1000;
    link.RefreshReadings();
    EXPECT_EQ(link.Readings.Data(40), 7600);
    EXPECT_EQ(link.Readings.Data(41), 7645);
    EXPECT_EQ(link.Readings.Data(50), Wrl25Wind(193, 250));
    link.Done();
}

TEST(Wrl25Readings, Tokens)
{
    EXPECT_EQ(WRLToken("  a  b\rc d ", 1), "b c");
    EXPECT_EQ(WRLToken("a b", 0), "a");
    EXPECT_EQ(WRLToken("a b", 2), "");
    EXPECT_EQ(WRLToken("", 0), "");
}

TEST(Wrl25Readings, Conversions)
{
    struct TCase {
        const char* Current; // tokens 1 to 10
        int32_t Channel, Expected;
    } cases[] = {
        {"WSW 12MPH x 50F", 10, 28316},
        {"N 0 x -5.0C", 10, 26816},
        {"N 0 x 72", 10, NA},
        {"N 0 x F", 10, NA},
        {"N 0 x 99999999999F", 10, NA},
        {"WSW 12MPH", 50, Wrl25Wind(193, 250)},
        {"270 15K/H", 50, Wrl25Wind(150, 270)},
        {"NNE 010", 50, Wrl25Wind(185, 25)},  // knots
        {"NNE 10", 50, NA},              // too short for knots
        {"NORTH 5K/H", 50, NA},
        {"N 99999K/H", 50, NA},          // beyond 16 bits
        {"N xK/H", 50, NA},
        {"N 0 x x x 45%", 80, 4500},
        {"N 0 x x x 45", 80, NA},
        {"N 0 x x x 4.5%", 80, NA},
        {"N 0 x x x x x 0.52\"D", 90, 1321},
        {"N 0 x x x x x 12.5MM", 90, 1250},
        {"N 0 x x x x x 0.52\"T", 90, NA},
        {"N 0 x x x x x \"D", 90, NA},
        {"N 0 x x x x x 0 0 99999999\"R", 91, NA},
        {"N 0 x x x x 1013.2M", 40, 7599},
        {"N 0 x x x x 29.92\"F", 44, -1},
        {"N 0 x x x x 29.92\"S", 44, 0},
        {"N 0 x x x x 29.92\"X", 44, NA},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Current);
        TWrl25Readings readings;
        readings.TakeCurrent(std::string("R 12/14/26 ") + c.Current);
        EXPECT_EQ(readings.Data(c.Channel), c.Expected);
    }
}

TEST(Wrl25Readings, RememberedPressureUnit)
{
    TWrl25Readings readings;
    readings.TakeCurrent("R d N 0 x x x x 29.92\"R");
    EXPECT_EQ(readings.Data(40), NA); // a trend letter and no unit seen yet
    const std::string table = "WD N S\r\nWS a b 0 c d 1 MPH\r\nTA a b 1 c d 2 F\r\nTI a b 1 c d 2 F\r\n"
                              "TO a b 1 c d 2 F\r\nRH a b 1 c d 2 %\r\n";
    readings.TakeMinMax(table + "BP a b 1000.0 c d 1020.0 M\r\n");
    EXPECT_EQ(readings.Data(40), 224); // the Max line's millibars, looked up for the trend letter
    EXPECT_EQ(readings.Data(41), 7650);
    readings.TakeCurrent("R d N 0 x x x x 29.92\"");
    EXPECT_EQ(readings.Data(40), 7600); // the inch sign is remembered from now on
    readings.TakeMinMax(table + "BP a b 1 c d 1 R\r\n"); // no unit in the table now
    readings.TakeCurrent("R d N 0 x x x x 30.00F");
    EXPECT_EQ(readings.Data(40), 7620);
    EXPECT_EQ(readings.Data(44), -1);
}
