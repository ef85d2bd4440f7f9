// The Davis driver against a station that answers memory reads and writes on a pseudo-terminal.
#include "plugins/weather/davis/davis.h"
#include "tests/plugins/wxstation.h"

using namespace wxtest;

namespace {

// The read command as the station receives it. Bank and address are appended as single characters,
// so an address of 0x00 stays in the string and does not end it.
std::string Read(uint8_t bank, uint8_t address)
{
    return std::string("WRD") + char(bank) + char(address) + "\r";
}

// Packs the speed into the upper 16 bits and the direction into the lower: Wind(161, 270) is 161 *
// 65536 + 270 = 10551566.
constexpr int32_t Wind(int32_t speed, int32_t degrees)
{
    return speed * 65536 + degrees;
}

// Connects the driver to the simulated station through the COM4 entry of the ini file, which the
// tests open as port -4. Station keeps to the pseudo-terminal it is given, so Pty must be declared
// before it.
class DavisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scratch.WriteIni("[Ports]\nCOM4=" + Pty.SlaveName + "\n");
        Station.Start();
    }
    TScratch Scratch;
    TPty Pty;
    TDavisStation Station{Pty};
};

} // namespace

// Temperatures arrive in tenths of a degree Fahrenheit and leave as hundredths of a kelvin, with
// 273.16 for the freezing point: 700 is 70.0 F, (70 - 32) / 1.8 + 273.16 = 294.27, so 29427.
// 0x7FFF and -32768 both give NA. The pressure 30000 is 30 inches, times 254 gives 7620. A wind
// speed of 10 becomes 161, tenths of km/h from mph.
TEST_F(DavisTest, ChannelValues)
{
    Station.SetWord(0x44, 0x30, 700); // 70.0 F
    Station.SetWord(0x44, 0x52, 0);
    Station.SetWord(0x44, 0x34, 0x7FFF);
    Station.SetWord(0x44, 0x38, -32768);
    Station.SetWord(0x44, 0x56, -10); // -1.0 F, calibrated by +5
    Station.SetWord(0x44, 0x78, 5);
    Station.SetWord(0x44, 0x5A, 320);
    Station.SetWord(0x42, 0x8A, 321);
    Station.SetWord(0x44, 0x00, 30000);
    Station.SetWord(0x44, 0x2C, 0);
    Station.SetByte(0x24, 0x98, 0);
    Station.SetWord(0x44, 0xDA, 0);
    // Of these three humidity bytes, 255 gives NA, 55 gives 5500, and 150 is held at the upper
    // limit of 10000.
    Station.SetByte(0x24, 0x80, 255);
    Station.SetByte(0x24, 0x82, 55);
    Station.SetByte(0x24, 0x84, 150);
    Station.SetByte(0x22, 0x5E, 10);
    Station.SetWord(0x44, 0xB4, 270);
    Station.SetByte(0x22, 0x60, 10);
    Station.SetWord(0x44, 0xD2, 100);
    // The word at 0xD6 is the number of rain clicks per inch. When it is zero, channel 90 gives 0.
    Station.SetWord(0x44, 0xD6, 0);
    TPlugin plugin("davis");
    ASSERT_TRUE(plugin.Open(-4));
    const std::pair<int32_t, int32_t> cases[] = {
        {10, 29427}, {11, NA},    {12, NA},    {20, 25510}, {21, 27316},           {30, 27322},
        {40, 7620},  {80, 100},   {70, NA},    {71, 5500},  {72, 10000},           {50, Wind(161, 270)},
        {60, Wind(161, 270)},     {51, Wind(161, 0)},       {61, Wind(161, 0)},    {90, 0},
        {53, NA},    {99, NA},    {13, NA},
    };
    for (const auto& [channel, expected] : cases)
        EXPECT_EQ(plugin.Data(channel), expected) << "channel " << channel;
    // The commands as the station saw them: the reading, then its calibration.
    const auto commands = Station.Commands();
    // Stops the test before the two lines below index past the end.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], Read(0x44, 0x30));
    EXPECT_EQ(commands[1], Read(0x44, 0x52));
    EXPECT_EQ(Station.CountOf(Read(0x44, 0xB4)), 2); // direction only for 50 and 60
}

TEST_F(DavisTest, CalibrationCacheAndRain)
{
    Station.SetWord(0x44, 0x30, 700);
    Station.SetWord(0x44, 0x52, 10); // 71.0 F
    Station.SetWord(0x44, 0x56, 700);
    Station.SetWord(0x44, 0x00, 30100);
    Station.SetWord(0x44, 0x2C, 100);
    Station.SetByte(0x24, 0x98, 50);
    Station.SetWord(0x44, 0xDA, -60);
    Station.SetWord(0x44, 0xD2, 100);
    Station.SetWord(0x44, 0xD6, 100);
    TPlugin plugin("davis");
    ASSERT_TRUE(plugin.Open(-4));
    EXPECT_EQ(plugin.Data(10), 29483);
    Station.SetWord(0x44, 0x52, 50); // the station's calibration changes: the cache holds
    // The same 29483 as before: 70.0 F plus the first calibration of 1.0 F. With the new one it
    // would come from 75.0 F.
    EXPECT_EQ(plugin.Data(10), 29483);
    plugin.Done();
    ASSERT_TRUE(plugin.Open(-4));
    EXPECT_EQ(plugin.Data(10), 29483); // kept over closing and opening
    EXPECT_EQ(Station.CountOf(Read(0x44, 0x52)), 1);

    // The outdoor calibration is refused: uncorrected, and asked again next time.
    EXPECT_EQ(plugin.Data(20), 29427);
    EXPECT_EQ(plugin.Data(20), 29427);
    // The word at 0x78 has not been set yet, so the station refuses it. The failure is not cached,
    // which is why the second reading asks three more times.
    EXPECT_EQ(Station.CountOf(Read(0x44, 0x78)), 6); // 3 tries each time
    Station.SetWord(0x44, 0x78, -10);
    // The calibration is answered at last, and 700 - 10 = 690 is used from this reading on.
    EXPECT_EQ(plugin.Data(20), 29372); // 69.0 F

    EXPECT_EQ(plugin.Data(40), 7620);  // barometer calibration subtracted
    EXPECT_EQ(plugin.Data(80), 100);   // 50 - 60 clamped to 1 %
    EXPECT_EQ(plugin.Data(90), 2540);  // 100 clicks at 100 per inch
    Station.SetWord(0x44, 0xD2, 0x7FFF);
    EXPECT_EQ(plugin.Data(90), NA);
    Station.SetWord(0x44, 0xD2, 33);
    Station.SetWord(0x44, 0xD6, 0x7FFF);
    EXPECT_EQ(plugin.Data(90), NA);
    Station.SetWord(0x44, 0xD6, 10);
    // 33 clicks at 10 per inch are 3.3 inches, and 3.3 * 2540 = 8382. 0x7FFF in either the count
    // or the rate gave NA above.
    EXPECT_EQ(plugin.Data(90), 8382);
}

TEST_F(DavisTest, RetriesRefusalsAndTimeouts)
{
    Station.SetWord(0x44, 0x34, 700);
    TFakeTime time;
    kym::wx::TDavisLink link;
    ASSERT_TRUE(link.Init(-4, nullptr, 0, kRegKey));
    // Silent, Refuse and Short tell the station how many commands to leave unanswered, refuse or
    // cut short. Channel 11 reads no calibration, so Commands is simply the number of tries, three
    // at most. A refusal ends its try at once; silence or a short answer uses up the time limit.
    struct TCase {
        const char* What;
        int Silent, Refuse, Short;
        int32_t Expected;
        int Commands;
        bool Waited; // at least one 1500-ms limit ran out
    } cases[] = {
        {"answered at once", 0, 0, 0, 29427, 1, false},
        {"two silences, then an answer", 2, 0, 0, 29427, 3, true},
        {"never answered", 3, 0, 0, NA, 3, true},
        {"two refusals end their tries at once", 0, 2, 0, 29427, 3, false},
        {"three refusals", 0, 3, 0, NA, 3, false},
        {"a short answer is tried again", 0, 0, 1, 29427, 2, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The station counts over the whole test, so each case compares only its own increase.
        const int before = Station.CountOf("WRD");
        Station.Silent = c.Silent;
        Station.Refuse = c.Refuse;
        Station.Short = c.Short;
        const uint64_t start = time.Now();
        EXPECT_EQ(link.Data(11), c.Expected);
        EXPECT_EQ(Station.CountOf("WRD") - before, c.Commands);
        EXPECT_EQ(time.Now() - start >= kym::wx::TDavisLink::kReplyTimeoutMs, c.Waited);
    }
    link.Done();
}

TEST_F(DavisTest, TrickledAndNoisyReplies)
{
    Station.SetWord(0x44, 0x34, 700);
    TPlugin plugin("davis");
    ASSERT_TRUE(plugin.Open(-4));
    // Bytes 800 ms apart: 1600 ms for the two data bytes, within the limit that starts again
    // with every byte.
    Station.TrickleMs = 800;
    EXPECT_EQ(plugin.Data(11), 29427);
    // A single command shows that the slow answer was accepted on the first try.
    EXPECT_EQ(Station.CountOf("WRD"), 1);
    Station.TrickleMs = 0;
    Station.Noise = true; // bytes before the ACK are passed over
    EXPECT_EQ(plugin.Data(11), 29427);
    // One more than before, so the noise did not cause a retry either.
    EXPECT_EQ(Station.CountOf("WRD"), 2);
}

TEST_F(DavisTest, DailyResetWritesInOrder)
{
    TPlugin plugin("davis");
    ASSERT_TRUE(plugin.Open(-4));
    plugin.ResetDaily();
    const auto commands = Station.Commands();
    ASSERT_EQ(commands.size(), 13u);
    // The lengths are given because the commands contain zero bytes, at which a plain C string
    // would end. After bank and address comes the data, low byte first: a word makes 8 bytes with
    // the closing CR, a single byte makes 7.
    const std::string bytes[] = {
        std::string("WWR\x21\x60\x00\x80\r", 8), std::string("WWR\x41\x8E\x00\x80\r", 8),
        std::string("WWR\x41\x92\xFF\x7F\r", 8), std::string("WWR\x41\xAC\xFF\x7F\r", 8),
        std::string("WWR\x43\x34\x00\x80\r", 8), std::string("WWR\x43\x38\xFF\x7F\r", 8),
        std::string("WWR\x43\x5A\x00\x80\r", 8), std::string("WWR\x43\x5E\xFF\x7F\r", 8),
        std::string("WWR\x23\x82\x80\r", 7),     std::string("WWR\x23\x84\x7F\r", 7),
        std::string("WWR\x23\x9A\x80\r", 7),     std::string("WWR\x23\x9C\x7F\r", 7),
        std::string("WWR\x43\xD2\x00\x00\r", 8)};
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(commands[i], bytes[i]) << "write " << i;

    // Refused writes: five tries each, and every write is still made.
    Station.RefuseWrites = true;
    plugin.ResetDaily();
    const auto all = Station.Commands();
    // The 13 commands of the first reset are still in the list, followed by 13 * 5 = 65 tries.
    ASSERT_EQ(all.size(), 13u + 65u);
    // i / 5 maps five tries in a row to the same write: 0 to 4 belong to the first, 60 to 64 to
    // the last. A write therefore uses up its tries before the next begins.
    for (size_t i = 0; i < 65; ++i)
        EXPECT_EQ(all[13 + i], bytes[i / 5]) << "write " << i;
}
