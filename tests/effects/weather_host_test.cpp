// The weather host with a real plug-in: loading, values and the page cache, forecasts, units
// and the shared store, also as seen from a second process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "effects/uWeather.h"
#include "effects/uWeatherText.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/strings.h"
#include "tests/effects/weather_helpers.h"

namespace kym {
namespace {

using weathertest::FakeNow;
using weathertest::kRegKey;

// Checks the weather host from outside by scripting a station plug-in and comparing the host's
// answers and the station's call counts with fixed expectations. A typical test loads the plug-in,
// sets channel values or forecasts on Station, calls ResetWeatherForPage and then reads through a
// channel, a token or the shared store. The reset matters whenever a value changes after it was
// read, because the host keeps one page's readings. Store tests go further and edit the table
// entries directly, then let WeatherTimerTick refresh them, in one case after a forked process has
// added an entry.
class WeatherHost : public weathertest::WeatherTest {};

class WeatherHostBasic : public weathertest::WeatherTest {
protected:
    // SetUp asks for this path before it copies and binds, so the override swaps the station for
    // the whole fixture. This library still has to offer each scripting export that SetUp binds.
    const char* StationPath() const override { return KYM_TESTWEATHER_BASIC; }
};

TEST_F(WeatherHost, InterfaceValuesNameTheFileAndThePlugin)
{
    const AnsiString file = StationName();
    // Cuts the three characters of ".so" and upper-cases the rest, so "abc.so" becomes "ABC.DLL".
    // The host is expected to load the real file yet report the name as it was stored.
    const AnsiString upperDll = UpperCase(file.substr(0, file.size() - 3)) + ".DLL";
    struct Case {
        AnsiString Value;
        AnsiString Name;
        AnsiString File;
    } cases[] = {
        {"  Test Station  (" + file + ")", "Test Station", file},
        {file, "", file},
        {"Outer (old.so) Inner (" + file + ")", "Outer", file},
        {"Stored (" + upperDll + ")", "Stored", upperDll}, // a stored ".DLL" means the ".so"
    };
    // Each case unloads before the next, since a load on top of a live reference only counts and
    // would not read the new value.
    for (const Case& c : cases) {
        ASSERT_TRUE(Load(c.Value)) << c.Value;
        EXPECT_EQ(WeatherPluginName(), c.Name);
        EXPECT_EQ(WeatherPluginFileName(), c.File);
        Unload();
        EXPECT_FALSE(WeatherPluginLoaded());
        EXPECT_EQ(WeatherPluginFileName(), "");
    }
    EXPECT_EQ(Station.Calls("WeatherInit"), 4);
    EXPECT_EQ(Station.Calls("WeatherDone"), 4);
}

TEST_F(WeatherHost, RefusesNamesOutsideThePluginFolderAndUntrustedFiles)
{
    const AnsiString file = StationName();
    std::filesystem::create_directory(Root + "plugins/sub");
    // A real copy in the subfolder makes sure that "sub/" names are refused for their path and not
    // because the file is absent.
    std::filesystem::copy_file(StationFile, Root + "plugins/sub/" + file);
    for (const AnsiString& value :
         {AnsiString("x (../plugins/" + file + ")"), AnsiString("sub/" + file), AnsiString("sub\\" + file),
          AnsiString(StationFile), AnsiString(" "), AnsiString("Name ()"), AnsiString("missing.so")}) {
        EXPECT_FALSE(Load(value)) << value;
        // Even a refused load holds a reference; without this the next value would not be tried at
        // all.
        Unload();
    }
    // Load replaces an empty value with the default text, so the empty one is set by hand, and its
    // load and unload are paired outside the Loads count.
    SetInterface("");
    EXPECT_FALSE(LoadWeatherPlugin(weathertest::kRegKey, PluginFolder));
    UnloadWeatherPlugin();
    // A plug-in that others may change is not loaded.
    chmod(StationFile.c_str(), 0777);
    EXPECT_FALSE(Load());
    Unload();
    // Zero shows that each refusal came before the station's own initialisation was called.
    EXPECT_EQ(Station.Calls("WeatherInit"), 0);
}

TEST_F(WeatherHost, FailedFirstLoadCountsUntilEveryReferenceIsGone)
{
    Station.SetInitResult(0);
    EXPECT_FALSE(Load());
    EXPECT_FALSE(Load()); // not tried again while referenced
    EXPECT_EQ(Station.Calls("WeatherInit"), 1);
    // After a failed initialisation the host answers as if it had no station: no value, one unit
    // and no forecast.
    EXPECT_EQ(ReadWeatherUnitChannel(0, 20, 0, ""), kWeatherNotAvailable);
    EXPECT_EQ(CallWeatherMaxUnit(), 1);
    KymWeatherForecast f;
    EXPECT_EQ(GetWeatherForecast(0, 0, 0, f), -1);
    Unload();
    Unload();
    // A station whose WeatherInit failed gets no WeatherDone, even when the last reference goes.
    EXPECT_EQ(Station.Calls("WeatherDone"), 0);
    // Both references are gone by now, so the next load tries again and brings the WeatherInit
    // count to 2.
    Station.SetInitResult(1);
    EXPECT_TRUE(Load());
    EXPECT_TRUE(Load()); // a second reference only counts
    EXPECT_EQ(Station.Calls("WeatherInit"), 2);
    Unload();
    EXPECT_TRUE(WeatherPluginLoaded());
}

TEST_F(WeatherHost, PortAndConfigReachTheStationOnlyWithAPort)
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kRegKey, true));
    const char settings[] = {'9', '6', '0', '0', ',', 'n'}; // stored without a NUL
    reg.WriteBinaryData("Weather Config", settings, sizeof settings);
    ASSERT_TRUE(Load());
    // The configuration is already stored, but without a port value the station receives port 0
    // and an empty configuration.
    EXPECT_EQ(Station.LastPort(), 0);
    EXPECT_EQ(Station.LastConfigSize(), 0);
    Unload();
    reg.WriteInteger("Weather Port", -3);
    ASSERT_TRUE(Load());
    EXPECT_EQ(Station.LastPort(), -3);
    // Six is the stored length without a terminator, while the text itself must reach the station
    // terminated for the string comparison below to hold.
    EXPECT_EQ(Station.LastConfigSize(), 6);
    EXPECT_STREQ(Station.LastConfig(), "9600,n");
}

TEST_F(WeatherHost, OnePluginCallPerChannelPerPageAndTheTemperatureScreen)
{
    ASSERT_TRUE(Load());
    Station.Set(0, 20, 29316);
    ResetWeatherForPage();
    // Three formats on one page cost a single plug-in call. The expected literal is split after
    // \xBA because C is a hex digit and would otherwise become part of the escape.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FormatWeatherToken("Temperature", 0, ""), "20\xBA" "C");
    EXPECT_EQ(Station.CodeCalls(0, 20), 1);
    ResetWeatherForPage();
    FormatWeatherToken("Temperature", 0, "");
    EXPECT_EQ(Station.CodeCalls(0, 20), 2);

    // Both limits, 21316 and 32316, are still accepted. A value just outside, such as 21315, is
    // asked for a second time and then reported as not available, hence two calls.
    struct Case {
        int32_t Value;
        int32_t Calls;
        int32_t Result;
    } cases[] = {{21316, 1, 21316}, {32316, 1, 32316}, {21315, 2, kWeatherNotAvailable},
                 {32317, 2, kWeatherNotAvailable}};
    for (const Case& c : cases) {
        // Without a new page each case would get the reading cached by the one before, and the
        // call difference would be 0.
        ResetWeatherForPage();
        Station.Set(0, 10, c.Value);
        const int32_t before = Station.CodeCalls(0, 10);
        EXPECT_EQ(ReadWeatherUnitChannel(0, 10, 0, ""), c.Result) << c.Value;
        EXPECT_EQ(Station.CodeCalls(0, 10) - before, c.Calls) << c.Value;
    }
}

TEST_F(WeatherHost, DerivedValuesComeFromTheStationsInputs)
{
    ASSERT_TRUE(Load());
    Station.Set(0, 20, 30316);
    Station.Set(0, 80, 5000);
    ResetWeatherForPage();
    // Channel 30 is not scripted here; the host works it out from channels 80 and 20.
    EXPECT_EQ(ReadWeatherUnitChannel(0, 30, 0, ""), ComputeDewPoint(5000, 30316));
    // One missing input is enough to make the derived channel unavailable.
    Station.Set(0, 80, kWeatherNotAvailable);
    ResetWeatherForPage();
    EXPECT_EQ(ReadWeatherUnitChannel(0, 30, 0, ""), kWeatherNotAvailable);
    EXPECT_EQ(ReadWeatherUnitChannel(0, 200, 0, ""), kWeatherNotAvailable);
}

TEST_F(WeatherHost, NamedSelectorsPickTheirForecast)
{
    ASSERT_TRUE(Load());
    // Dropping the fraction leaves midnight, so d + 1 is the start of tomorrow.
    const double d = std::trunc(FakeNow);
    Station.Forecast(0, FakeNow, 0, "Sunny");
    Station.Forecast(0, d, 5, "Day");
    Station.Forecast(0, d, 6, "Night");
    Station.Forecast(0, d + 1, 7, "Tomorrow");
    Station.Forecast(0, d + 2, -1, "Two days");
    Station.Forecast(0, d + 3, 7, "Three days");
    Station.Forecast(0, d + 5, 7, "Five days");
    // Results are positions in the order of adding, 0 to 6. Negative selectors search by day and
    // period: -4 and -5 both reach forecast 3, tomorrow's. Selectors from 0 up are positions
    // themselves, so 2 gives 2 and 9 lies past the end. Selectors -8 and -9 find nothing although
    // forecast 6 exists.
    struct Case {
        int32_t Selector;
        int32_t Result;
    } cases[] = {{-2, 1}, {-3, 2}, {-4, 3}, {-5, 3}, {-6, 4}, {-7, 5}, {-8, -1}, {-9, -1}, {2, 2}, {9, -1}};
    KymWeatherForecast f;
    for (const Case& c : cases) {
        EXPECT_EQ(GetWeatherForecast(0, c.Selector, 0, f), c.Result) << c.Selector;
        EXPECT_EQ(WeatherForecastFound(), c.Result != -1) << c.Selector;
    }
    EXPECT_EQ(GetWeatherForecast(0, -5, 0, f), 3);
    // The first byte of Condition is its length, and "Tomorrow" has 8 letters.
    EXPECT_EQ(f.Condition[0], 8);
    EXPECT_FALSE(IsCurrentForecast());
    EXPECT_EQ(GetWeatherForecast(0, -8, 0, f), -1);
    // A failed lookup drops the earlier choice of forecast 3, so the current forecast counts as
    // selected again.
    EXPECT_TRUE(IsCurrentForecast());
}

TEST_F(WeatherHost, TokensFollowTheLastSelection)
{
    ASSERT_TRUE(Load());
    const double d = std::trunc(FakeNow);
    Station.Forecast(0, FakeNow, 0, "Sunny", "now");
    Station.Forecast(0, d + 1, 7, "Rain", "tomorrow");
    Station.Forecast(0, d + 2, 7, "Snow", "later");
    Station.Forecast(0, d + 3, 7, "Fog", "third");
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "FORECAST=-5 CONDITION=3"), "tomorrow");
    // Without FORECAST the token stays with the choice that -5 made in the call before.
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "CONDITION=3"), "tomorrow");
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "FORECAST=3 CONDITION=1"), "Fog");
    // After the plain index 3, a token without FORECAST reads forecast 0 again, giving "now" and
    // not "third".
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "CONDITION=3"), "now");
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "CONDITION=0"), "WIconSunny\t1");
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "CONDITION=5"), "extra");
    // Forecast 1 is dated one day after the fixture's 2026-06-10.
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "FORECAST=1 CONDITION=4 FORMAT=yyyy-mm-dd"), "2026-06-11");
    // A chosen forecast that does not exist: no value.
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "FORECAST=7 CONDITION=1"), "N/A");
    // For a missing forecast, CONDITION=5 gives an empty text where CONDITION=1 gives "N/A".
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "FORECAST=7 CONDITION=5"), "");
}

TEST_F(WeatherHost, UnitNamesAndCounts)
{
    ASSERT_TRUE(Load());
    Station.SetUnits(3);
    EXPECT_EQ(CallWeatherMaxUnit(), 3);
    EXPECT_EQ(GetWeatherUnitName(1), "Garden");
    // The name is matched without regard to case. An unknown name returns the unit passed in, as
    // the next two checks show with 2 and -1.
    EXPECT_EQ(FindWeatherUnitByName(0, "garden"), 1);
    EXPECT_EQ(FindWeatherUnitByName(2, "nowhere"), 2);
    EXPECT_EQ(FindWeatherUnitByName(-1, ""), -1);
    Station.Set(1, 20, 25316);
    Station.Set(0, 20, 29316);
    ResetWeatherForPage();
    // UNIT= in the parameters overrides the unit argument, while the unknown "Roof" leaves it at
    // unit 0.
    EXPECT_EQ(ReadWeatherUnitChannel(0, 20, 0, "UNIT=Garden"), 25316);
    EXPECT_EQ(ReadWeatherUnitChannel(0, 20, 0, "UNIT=Roof"), 29316);

    // The host holds the station's unit count within 1 to 256, so 100000 becomes 256 and -5
    // becomes 1.
    Station.SetUnits(100000);
    EXPECT_EQ(CallWeatherMaxUnit(), 256);
    Station.SetUnits(-5);
    EXPECT_EQ(CallWeatherMaxUnit(), 1);
    // The length the station claims is held within 0 to 1024, whatever it returns.
    Station.SetNameLength(5000); // more than the buffer holds
    EXPECT_EQ(GetWeatherUnitName(0).size(), 1024u);
    Station.SetNameLength(-7);
    EXPECT_EQ(GetWeatherUnitName(0), "");
}

TEST_F(WeatherHostBasic, AStationWithoutUnitExportsHasOneUnit)
{
    ASSERT_TRUE(Load());
    EXPECT_EQ(CallWeatherMaxUnit(), 1);
    // The made-up name counts from one, so unit 0 is "Unit #1".
    EXPECT_EQ(GetWeatherUnitName(0), "Unit #1");
    EXPECT_EQ(CallWeatherUnitMaxForecast(0), -1);
    Station.Set(0, 40, 7600);
    // The value was scripted for unit 0, yet unit 3 gets it too, because this station's data call
    // knows no units.
    EXPECT_EQ(CallWeatherUnitData(3, 40, 0), 7600); // through WeatherData
    KymWeatherForecast f;
    EXPECT_EQ(GetWeatherForecast(0, 0, 0, f), -1);
    // The size is filled in even when no forecast is found.
    EXPECT_EQ(f.Size, KYM_WEATHER_FORECAST_SIZE);
    ResetWeatherForPage();
    EXPECT_EQ(Station.Calls("WeatherResetPage"), 1);
}

// Count is a copy taken when the view is made, whereas Entries points into the store's own memory.
// Writes through Entries change the store, and the pointer is good only while the store exists.
struct TStoreView {
    int32_t Count;
    TSharedTokens::TTokenEntry* Entries;
};

TStoreView View(TWeatherStore& store)
{
    int32_t count = 0;
    // The entry count is a 4-byte integer at offset 4; the entries begin after the table header.
    std::memcpy(&count, store.Memory() + 4, 4);
    return {count, reinterpret_cast<TSharedTokens::TTokenEntry*>(store.Memory() + TSharedTokens::kTableHeaderSize)};
}

TEST_F(WeatherHost, StoreTriplesAreRefreshedWhenDueFromTheStation)
{
    ASSERT_TRUE(Load());
    Station.Set(0, 20, 29316);
    Station.Set(0, 40, 7600);
    Station.Set(0, 80, 5000);
    ResetWeatherForPage();
    EXPECT_EQ(ReadAndPublishWeatherValue(0, 20, 0, ""), 29316);
    TWeatherStore* store = GetWeatherStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Capacity(), 84);
    // Adds entries 1 and 2 behind the published channel 20. Their values 1 and 2 differ from the
    // station's, so a refresh can be told from none.
    store->SetToken(40, 1);
    store->SetToken(80, 2);
    TStoreView view = View(*store);
    ASSERT_EQ(view.Count, 3);
    view.Entries[1].Tick = 0;                                 // asked for: due now
    view.Entries[2].Tick = GetTickCount() - 299999;           // not yet due
    view.Entries[0].Tick = GetTickCount() - 300000;           // due
    Station.Set(0, 20, 30316);                                // the page's cache still says 29316
    WeatherTimerTick();
    EXPECT_EQ(Station.Calls("WeatherTimer"), 1);
    // Only a fresh question to the station can give 30316, as the page's cache still holds 29316.
    EXPECT_EQ(view.Entries[0].Value, 30316);
    EXPECT_EQ(view.Entries[1].Value, 7600);
    EXPECT_EQ(view.Entries[2].Value, 2);
    EXPECT_EQ(view.Entries[1].Tick, GetTickCount());
    // One more tick takes entry 2 from an age of 299999 to exactly 300000, which is already due.
    Clock.Advance(1);
    WeatherTimerTick();
    EXPECT_EQ(view.Entries[2].Value, 5000);

    // A damaged count reads no further than the table.
    const int32_t damaged = 100000;
    // The count now claims 100000 entries in a table with room for 84.
    std::memcpy(store->Memory() + 4, &damaged, 4);
    // Makes the existing entries due again, so that the walk has to refresh them and does not just
    // pass over them.
    Clock.Advance(300000);
    WeatherTimerTick();
    EXPECT_EQ(Station.Calls("WeatherTimer"), 3);
}

TEST_F(WeatherHost, AnotherProcessReadsTheStoreAndAsksForChannels)
{
    ASSERT_TRUE(Load());
    Station.Set(0, 20, 29316);
    Station.Set(0, 70, 4500);
    ResetWeatherForPage();
    ReadAndPublishWeatherValue(0, 20, 0, "");
    const pid_t child = fork();
    if (child == 0) {
        // Starts as a failure: a check that does not hold or an exception leaves it at 1, and only
        // the full path sets 0. The exit status is how the parent learns the outcome.
        int code = 1;
        try {
            TWeatherStore other(true);
            TStoreView view = View(other);
            if (view.Count == 1 && view.Entries[0].Key == 20 && view.Entries[0].Value == 29316 && other.Lock()) {
                // The entry is complete before the count rises to 2, and both happen under the
                // lock. Its zero tick makes it due at the parent's next timer tick.
                view.Entries[1] = {70, 0, 0};
                const int32_t two = 2;
                std::memcpy(other.Memory() + 4, &two, 4);
                other.Unlock();
                code = 0;
            }
        } catch (...) {
        }
        // Leaves without running the fixture's TearDown, which would delete the folders that the
        // parent still uses.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    WeatherTimerTick();
    EXPECT_EQ(View(*GetWeatherStore()).Entries[1].Value, 4500);
}

TEST_F(WeatherHost, IconFilesAndTranslations)
{
    // The condition text is a description, a NUL and a code. Building the NUL as a string of its
    // own keeps it from ending the text early.
    const std::string nul(1, '\0');
    std::filesystem::create_directory(Root + "data/weather");
    std::ofstream(Root + "data/weather/SKC").put('x');
    const auto map = [](const std::string& text, int32_t flags, int32_t size = KYM_WEATHER_CONDITION_SIZE) {
        KymWeatherCondition record{};
        record.Size = size;
        MapConditionToIcon(&record, text, flags, nullptr);
        return record;
    };
    KymWeatherCondition r = map("Clear" + nul + "SKC", ciIconFile);
    // Icon is stored with its length in the first byte, so the text begins at the second.
    EXPECT_EQ(AnsiString((const char*)r.Icon + 1, r.Icon[0]), ".\\weather\\SKC");
    EXPECT_EQ(r.Flags & KYM_WEATHER_CONDITION_RESOURCE, 0);
    r = map("Clear" + nul + "SKC", 0); // without flag bit 2 the built-in icon stays
    EXPECT_EQ(AnsiString((const char*)r.Icon + 1, r.Icon[0]), "WIconSunny");
    // This file really exists one level above data/weather, so keeping the built-in icon is due to
    // the path and not to a missing file.
    std::ofstream(Root + "data/escaped").put('x');
    r = map("Clear" + nul + "..\\escaped", ciIconFile);
    EXPECT_EQ(AnsiString((const char*)r.Icon + 1, r.Icon[0]), "WIconSunny");

    SetWeatherTranslationModule(Station.Handle);
    auto last = reinterpret_cast<const char* (*)()>(dlsym(Station.Handle, "TestWeatherLastTranslation"));
    ASSERT_NE(last, nullptr);
    // Eight bytes beyond the record, all filled with 0x5A, would show a write past its end.
    uint8_t buffer[KYM_WEATHER_CONDITION_SIZE + 8];
    std::memset(buffer, 0x5A, sizeof buffer);
    auto* record = reinterpret_cast<KymWeatherCondition*>(buffer);
    // Announces a record of 60 bytes, so byte 60 is the first that must stay untouched.
    record->Size = 60;
    MapConditionToIcon(record, "Cloudy" + nul + "BKN", 0, nullptr);
    // The module is the station's own library, which TearDown closes, so the host must let go of
    // it here.
    SetWeatherTranslationModule(nullptr);
    EXPECT_STREQ(last(), "Cloudy,ICON=BKN [code]");
    EXPECT_EQ(AnsiString((const char*)record->Description + 1, record->Description[0]), "Nuageux");
    EXPECT_EQ(record->Size, 100000); // what the module wrote, but only 60 bytes were copied
    EXPECT_EQ(buffer[60], 0x5A);
}

TEST_F(WeatherHost, WithoutAPluginEverythingAnswersNotAvailable)
{
    EXPECT_EQ(ReadWeatherChannel(20), kWeatherNotAvailable);
    EXPECT_EQ(ReadAndPublishWeatherValue(0, 20, 0, ""), kWeatherNotAvailable);
    EXPECT_EQ(FormatWeatherToken("Temperature", 0, ""), "N/A");
    EXPECT_EQ(FormatWeatherToken("<CONDITION>", 0, "CONDITION=1"), "N/A");
    // With no plug-in these three calls have nothing to reach; the test only needs them to return.
    WeatherTimerTick();
    WeatherTimer();
    WeatherResetDaily();
    UnloadWeatherPlugin(); // more unloads than loads are harmless
    EXPECT_EQ(CallWeatherUnitMaxForecast(0), -1);
}

} // namespace
} // namespace kym
