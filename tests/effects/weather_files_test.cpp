// The history files: fixtures made with python3's struct, rollovers at their boundaries, the
// marker across a restart in another time zone, and processes that share the data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "effects/uWeather.h"
#include "model/uBasicTextPage.h"
#include "platform/sys/files.h"
#include "tests/effects/weather_helpers.h"

namespace kym {
namespace {

using weathertest::FakeNow;
using weathertest::Python;

class WeatherFiles : public weathertest::WeatherTest {
protected:
    // Runs a python3 struct script with OUT bound to a file of the data folder.
    void MakeFile(const char* name, const std::string& body)
    {
        const std::string out = Python("import struct, math\nOUT = '" + DataFile(name) + "'\n" + body + "\nprint('ok')\n");
        ASSERT_EQ(out, "ok\n") << out;
    }

    THistoryRecord Record(const std::vector<uint8_t>& bytes, size_t index) const
    {
        THistoryRecord r;
        std::memcpy(&r, bytes.data() + index * sizeof r, sizeof r);
        return r;
    }

    std::vector<double> Doubles(const char* name) const
    {
        const std::vector<uint8_t> bytes = ReadBytes(DataFile(name));
        std::vector<double> d(bytes.size() / 8);
        std::memcpy(d.data(), bytes.data(), d.size() * 8);
        return d;
    }

    // Counts of history records in use (non-zero time) after the two daily records.
    int HistoryCount(const char* name) const
    {
        const std::vector<uint8_t> bytes = ReadBytes(DataFile(name));
        int n = 0;
        for (size_t i = 2; i < bytes.size() / 16; ++i)
            n += Record(bytes, i).Time != 0;
        return n;
    }
};

TEST_F(WeatherFiles, AWronglySizedHistoryFileIsMadeAnew)
{
    MakeFile("Barom.wtr", "open(OUT, 'wb').write(struct.pack('<dii', 46000.5, 7777, 0) * 1023 + b'x' * 15)");
    ASSERT_EQ(FileSize(DataFile("Barom.wtr")), 16383);
    PushHistoryRecord(0, kPressureFile, 7600);
    const std::vector<uint8_t> bytes = ReadBytes(DataFile("Barom.wtr"));
    ASSERT_EQ(bytes.size(), 16384u);
    EXPECT_EQ(Record(bytes, 2).Value, 7600);
    EXPECT_EQ(Record(bytes, 3).Time, 0.0); // nothing of the old contents is left
    EXPECT_EQ(HistoryCount("Barom.wtr"), 1);
}

TEST_F(WeatherFiles, HistoryRecordsAreAtLeastTwoMinutesApart)
{
    // A full file of 1,022 history records, the oldest marked 999.
    std::ostringstream body;
    body << "t = " << FakeNow - 1 << "\n"
         << "recs = [struct.pack('<dii', t, 7000, 0)] * 2 + [struct.pack('<dii', t - i / 1440.0, 7100, 0) for i in range(1021)]"
            " + [struct.pack('<dii', t - 2, 999, 0)]\n"
            "open(OUT, 'wb').write(b''.join(recs))";
    MakeFile("Barom.wtr", body.str());
    PushHistoryRecord(0, kPressureFile, 7600);
    FakeNow += 1.0 / 1440; // one minute: no new record
    PushHistoryRecord(0, kPressureFile, 7610);
    std::vector<uint8_t> bytes = ReadBytes(DataFile("Barom.wtr"));
    EXPECT_EQ(Record(bytes, 2).Value, 7600);
    EXPECT_EQ(Record(bytes, 3).Value, 7100);
    EXPECT_EQ(Record(bytes, 1023).Value, 7100); // the oldest (999) dropped off
    FakeNow += 1.0 / 1440; // two minutes after the first
    PushHistoryRecord(0, kPressureFile, 7620);
    bytes = ReadBytes(DataFile("Barom.wtr"));
    EXPECT_EQ(Record(bytes, 2).Value, 7620);
    EXPECT_EQ(Record(bytes, 3).Value, 7600);
    // The day's low and high: yesterday's records are replaced by today's first reading, then
    // kept or lowered and raised.
    EXPECT_EQ(Record(bytes, 0).Value, 7600);
    EXPECT_EQ(Record(bytes, 1).Value, 7620);
}

TEST_F(WeatherFiles, TheFirstReadingAfterMidnightReplacesLowAndHigh)
{
    FakeNow = EncodeDateTime(2026, 6, 10, 23, 59, 0, 0);
    PushHistoryRecord(0, kOutTempFile, 20000);
    PushHistoryRecord(0, kOutTempFile, 35000);
    FakeNow = EncodeDateTime(2026, 6, 11, 0, 0, 30, 0);
    PushHistoryRecord(0, kOutTempFile, 28000);
    const std::vector<uint8_t> bytes = ReadBytes(DataFile("OutTemp.wtr"));
    EXPECT_EQ(Record(bytes, 0).Value, 28000);
    EXPECT_EQ(Record(bytes, 1).Value, 28000);
    EXPECT_DOUBLE_EQ(Record(bytes, 0).Time, FakeNow);
}

TEST_F(WeatherFiles, UnitFilesAndDailyRain)
{
    EXPECT_EQ(WeatherUnitFileName(kPressureFile, 3), DataFile("Barom3.wtr"));
    EXPECT_EQ(WeatherUnitFileName(kPressureFile, 0), DataFile("Barom.wtr"));
    RecordDailyRain(2, 300);
    RecordDailyRain(2, 200); // lower than the day's highest: kept
    EXPECT_EQ(Doubles("Rainfall2.wtr")[0], 300);
    FakeNow += 1; // a day later any count is taken
    RecordDailyRain(2, 100);
    EXPECT_EQ(Doubles("Rainfall2.wtr")[0], 100);
}

TEST_F(WeatherFiles, RolloverBoundaries)
{
    // 2026-06-10 is a Wednesday; weeks begin on Sunday.
    const TDateTime wed = EncodeDateTime(2026, 6, 10, 8, 0, 0, 0);
    struct Case {
        const char* What;
        TDateTime LastReset; // of all three totals
        TDateTime Now;
        double Week, Month, Year;
    } cases[] = {
        {"same week", wed - 2, wed, 1500, 1500, 1500},
        {"Sunday starts a week", EncodeDateTime(2026, 6, 13, 8, 0, 0, 0), EncodeDateTime(2026, 6, 14, 8, 0, 0, 0), 0, 1500, 1500},
        {"week index equal but 7 days", wed - 7, wed, 0, 1500, 1500},
        {"new month", EncodeDateTime(2026, 5, 31, 8, 0, 0, 0), EncodeDateTime(2026, 6, 1, 8, 0, 0, 0), 1500, 0, 1500},
        {"new year", EncodeDateTime(2025, 12, 31, 8, 0, 0, 0), EncodeDateTime(2026, 1, 1, 8, 0, 0, 0), 1500, 0, 0},
        // Damaged stored times start every period anew (their week is never computed).
        {"stored time far beyond the calendar", 4.3e155, wed, 0, 0, 0},
        {"stored time infinite", std::numeric_limits<double>::infinity(), wed, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> d(2048, 0.0);
        d[2] = d[4] = d[6] = 1000;
        d[3] = d[5] = d[7] = c.LastReset;
        RollOverRainfallContents(d.data(), 500, c.Now);
        EXPECT_EQ(d[2], c.Week) << c.What;
        EXPECT_EQ(d[4], c.Month) << c.What;
        EXPECT_EQ(d[6], c.Year) << c.What;
        EXPECT_EQ(d[2046], 500) << c.What;
        EXPECT_EQ(d[2047], c.Now) << c.What;
        EXPECT_EQ(d[0], 0);
    }
    // The day's highest count wins over a station that already restarted its count; a day
    // without rain adds no daily pair.
    std::vector<double> d(2048, 0.0);
    d[0] = 700;
    d[1] = wed - 0.5;
    d[3] = d[5] = d[7] = wed - 1;
    d[2046] = 42;
    RollOverRainfallContents(d.data(), 100, wed);
    EXPECT_EQ(d[2], 700);
    EXPECT_EQ(d[2044], 42);
    RollOverRainfallContents(d.data(), 0, wed + 1);
    EXPECT_EQ(d[2], 700);
    EXPECT_EQ(d[2046], 700);
}

TEST_F(WeatherFiles, ARainCountAboveTheLimitCountsAsNothing)
{
    ASSERT_TRUE(Load());
    for (int32_t rain : {127000, 127001}) {
        std::filesystem::remove(DataFile("Rainfall.wtr"));
        Station.Set(0, 90, rain);
        RollOverRainfallTotals();
        const std::vector<double> d = Doubles("Rainfall.wtr");
        EXPECT_EQ(d[2046], rain == 127000 ? 127000 : 0) << rain;
    }
    EXPECT_EQ(Station.Calls("WeatherResetDaily"), 2);
}

TEST_F(WeatherFiles, RainTotalsAndTendencyReadTheFiles)
{
    ASSERT_TRUE(Load());
    EXPECT_EQ(ReadRainfallTotal(1), 0.0); // no file
    Station.Set(0, 90, 250);
    Station.Set(0, 40, 7604);
    std::ostringstream rain;
    rain << "d = [0.0] * 2048\nd[2] = 1000.0\nd[4] = float('nan')\nd[6] = 5000.0\n"
            "open(OUT, 'wb').write(struct.pack('<2048d', *d))";
    MakeFile("Rainfall.wtr", rain.str());
    EXPECT_EQ(ReadWeatherUnitChannel(0, 95, 0, ""), 1250);
    EXPECT_EQ(ReadWeatherUnitChannel(0, 96, 0, ""), kWeatherNotAvailable); // a damaged total
    EXPECT_EQ(ReadRainfallTotal(3), 5000.0);
    WriteRainfallTotal(3, 1234.5);
    EXPECT_EQ(ReadRainfallTotal(3), 1234.5);
    WriteRainfallTotal(1024, 9);
    WriteRainfallTotal(-1, 9);
    double value = 0, time = 0;
    EXPECT_FALSE(ReadRainfallPair(0, 1024, value, time));
    EXPECT_FALSE(ReadRainfallPair(0, -1, value, time));
    EXPECT_EQ(FileSize(DataFile("Rainfall.wtr")), 16384);

    struct Case {
        double LowAge, HighAge, HistoryAge; // in hours
        int32_t Low, High, History;
        int32_t Tendency;
    } cases[] = {
        {0.5, 0.5, 0.2, 7600, 7605, 7604, 1},     // the low record is 4 below: rising
        {0.5, 0.5, 0.2, 7602, 7608, 7604, -1},    // the high record is 4 above: falling
        {0.5, 0.5, 0.2, 7602, 7606, 7604, 0},
        {2.0, 0.1, 0.1, 7000, 8000, 7000, 0},     // the low record is old: the scan ends at once
        {0.5, 0.5, 0.2, 7602, 7606, 7500, 1},
    };
    for (const Case& c : cases) {
        std::ostringstream body;
        body << "n = " << FakeNow << "\n"
             << "recs = [struct.pack('<dii', n - " << c.LowAge << "/24.0, " << c.Low << ", 0),"
             << " struct.pack('<dii', n - " << c.HighAge << "/24.0, " << c.High << ", 0),"
             << " struct.pack('<dii', n - " << c.HistoryAge << "/24.0, " << c.History << ", 0)]\n"
             << "open(OUT, 'wb').write(b''.join(recs) + bytes(16384 - 48))";
        MakeFile("Barom.wtr", body.str());
        EXPECT_EQ(ComputePressureTendency(0, 7604), c.Tendency) << c.Low << " " << c.High << " " << c.History;
    }
    std::filesystem::remove(DataFile("Barom.wtr"));
    EXPECT_EQ(ComputePressureTendency(0, 7604), kWeatherNotAvailable);
}

TEST_F(WeatherFiles, OnlyAMissingFileIsCreated)
{
    std::filesystem::create_directory(DataFile("Rainfall.wtr"));
    RecordDailyRain(0, 100);
    WriteRainfallTotal(1, 5);
    EXPECT_TRUE(std::filesystem::is_directory(DataFile("Rainfall.wtr")));
}

TEST_F(WeatherFiles, ARestartLateInTheEveningWestOfGreenwichDoesNotRollOverAgain)
{
    const char* kept = getenv("TZ");
    const std::string keptTz = kept ? kept : "";
    setenv("TZ", "EST5", 1);
    tzset();
    ASSERT_TRUE(Load());
    FakeNow = EncodeDateTime(2026, 6, 10, 23, 30, 0, 0);
    struct Case {
        TDateTime Marker;
        int32_t Rollovers;
    } cases[] = {{EncodeDateTime(2026, 6, 10, 23, 20, 0, 0), 0}, {EncodeDateTime(2026, 6, 9, 23, 20, 0, 0), 1}};
    for (const Case& c : cases) {
        Unload();
        ASSERT_TRUE(Load()); // a restart: the last reset comes from the marker
        std::ofstream(DataFile("Weather.wtr")).close();
        ASSERT_TRUE(SetFileDateTime(DataFile("Weather.wtr"), c.Marker));
        const int32_t before = Station.Calls("WeatherResetDaily");
        ResetWeatherForPage();
        EXPECT_EQ(Station.Calls("WeatherResetDaily") - before, c.Rollovers);
        EXPECT_EQ(FileSize(DataFile("Weather.wtr")), 0);
        EXPECT_NEAR(FileDateTime(DataFile("Weather.wtr")), FakeNow, 1.0 / 86400);
    }
    if (kept)
        setenv("TZ", keptTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(WeatherFiles, ProcessesSharingTheDataFolderRollOverOnce)
{
    ASSERT_TRUE(Load());
    Station.Set(0, 90, 500);
    FakeNow = EncodeDateTime(2026, 6, 10, 9, 0, 0, 0);
    ResetWeatherForPage(); // today's rollover happens here
    std::vector<double> start = Doubles("Rainfall.wtr");
    FakeNow += 1; // tomorrow, in two processes that both did today's reset
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            ResetWeatherForPage();
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<double> d = Doubles("Rainfall.wtr");
    EXPECT_EQ(d[2], start[2] + 500);
    EXPECT_EQ(d[2044], start[2046]);
    EXPECT_EQ(d[2046], 500);
    // The parent's own next page: the marker says the day is done.
    ResetWeatherForPage();
    EXPECT_EQ(Doubles("Rainfall.wtr")[2], start[2] + 500);
}

} // namespace
} // namespace kym
