// The live components: gauge needles and bars, the analog clock's hands, numerals and
// corners, and forecast cells with their templates.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "effects/uClock.h"
#include "effects/uDial.h"
#include "effects/uForecast.h"
#include "effects/uGauge.h"
#include "effects/uWeatherStyle.h"
#include "foundation/uOEM.h"
#include "model/uBasicTextPage.h"
#include "tests/common/qt_app.h"
#include "tests/effects/weather_helpers.h"

namespace kym {
namespace {

using weathertest::FakeNow;

// The colour has red in its lowest byte and blue in the third, the order the forecast test relies
// on when it picks channels out.
TColor At(TBitmap& bitmap, int32_t x, int32_t y) { return bitmap.Canvas().Pixel(x, y); }

// Shared ground for the gauge, clock and forecast tests. The face lists and ClockTime are global,
// so they are reset on both sides of each test; otherwise faces from one test's ini file could
// turn up in the next.
class Components : public weathertest::WeatherTest {
protected:
    void SetUp() override
    {
        TestApplication();
        WeatherTest::SetUp();
        FreeGaugeFaces();
        FreeClockFaces();
        // Tests move time by changing FakeNow instead of waiting.
        ClockTime = &weathertest::FakeWallClock;
    }
    void TearDown() override
    {
        // The globals go back before the base fixture is torn down, the reverse of the order in
        // SetUp.
        ClockTime = &Now;
        FreeGaugeFaces();
        FreeClockFaces();
        WeatherTest::TearDown();
    }

    // Where the program reads the ini file from (it may keep its own copies of them).
    void WriteIni(const char* name, const std::string& text)
    {
        // Opening the stream replaces the whole file, and leaving the function closes it, so the
        // text is written out before a component reads it.
        std::ofstream out(ResolveIniPath(name, GetRegKey()));
        out << text;
    }

    // A plain face picture of the given colour.
    void WriteFace(const char* name, int32_t w, int32_t h, TColor colour)
    {
        TBitmap face(w, h, pf24bit);
        face.Canvas().Brush().SetColor(colour);
        face.Canvas().FillRect(TRect{0, 0, w, h});
        face.SaveToFile(DataFile(name));
    }
};

// The three empty classes only give each component its own suite name over the same fixture.
class GaugeTest : public Components {};
class AnalogClockTest : public Components {};
class ForecastTest : public Components {};

TEST_F(GaugeTest, NeedleAndBarPositions)
{
    TGauge gauge(nullptr, nullptr);
    gauge.SetParm(0);
    gauge.SetOptions("TYPE=Humidity MIN=0 MAX=100");
    ASSERT_FALSE(gauge.Load()); // no face file: no face
    WriteIni("kymGauge.ini", "[base]\ngauges=1\n[Gauge1]\nname=Plain\nface=missing.bmp\n");
    // Drops the list of faces so that the next Load reads the ini file just written.
    FreeGaugeFaces();
    ASSERT_TRUE(gauge.Load()); // the built-in dial for an unreadable picture
    // A full turn is 3600 and 0 points straight up. The scale starts at 2250 and sweeps 2700
    // clockwise, so 25 gives 2250 + 675 = 2925, and 100 gives 4950 - 3600 = 1350. The middle is
    // reported as 3600, not 0. Bars run from 0 to 10000, and values off the scale stop at its
    // ends.
    struct Case {
        double Value;
        int32_t Needle, Bar;
    } cases[] = {{0, 2250, 0}, {50, 3600, 5000}, {100, 1350, 10000}, {-10, 2250, 0}, {250, 1350, 10000}, {25, 2925, 2500}};
    for (const Case& c : cases) {
        EXPECT_EQ(gauge.NeedlePosition(c.Value), c.Needle) << c.Value;
        EXPECT_EQ(gauge.BarFraction(c.Value), c.Bar) << c.Value;
    }
    gauge.SetOptions("TYPE=Humidity MIN=5 MAX=5");
    ASSERT_TRUE(gauge.Load());
    // With MIN equal to MAX there is no span to divide by: the needle stands at the top and the
    // bar is half full.
    EXPECT_EQ(gauge.NeedlePosition(5), 0);
    EXPECT_EQ(gauge.BarFraction(5), 5000);
}

TEST_F(GaugeTest, TheNeedleShowsTheStationsReading)
{
    ASSERT_TRUE(Load());
    Station.Set(0, 80, 5000); // 50 %
    WriteIni("kymGauge.ini", "[base]\ngauges=1\n[Gauge1]\nname=Plain\nface=missing.bmp\n");
    TGauge gauge(nullptr, nullptr);
    gauge.SetBoundsRect(TRect{0, 0, 300, 300});
    gauge.SetParm(0);
    gauge.SetOptions("TYPE=Humidity MIN=0 MAX=100 FACE=1");
    ASSERT_TRUE(gauge.Load());
    EXPECT_FALSE(gauge.Transparent);
    EXPECT_EQ(gauge.CurrentPosition(), 3600);
    TRect rect;
    std::unique_ptr<TBitmap> image = gauge.BuildImage(rect);
    const TPoint c = gauge.Centre();
    const TPoint r = gauge.DialRadius();
    // Three quarters of the radius from the centre lies on the needle, clear of the hub; the next
    // check looks equally far out at the right.
    EXPECT_EQ(At(*image, c.X, c.Y - r.Y * 3 / 4), clWhite);   // straight up
    EXPECT_EQ(At(*image, c.X + r.X * 3 / 4, c.Y), clBlack);   // not to the right
    Station.Set(0, 80, kWeatherNotAvailable);
    ResetWeatherForPage();
    // Without a reading the position is -1, which cannot be mistaken for a needle position, as
    // those start at 0.
    EXPECT_EQ(gauge.CurrentPosition(), -1);

    // Without TYPE: the face, no scale, the needle at the top.
    TGauge plain(nullptr, nullptr);
    plain.SetOptions("FACE=1");
    ASSERT_TRUE(plain.Load());
    EXPECT_EQ(plain.CurrentPosition(), -1);
    // Equal limits mean that there is no scale to draw.
    EXPECT_EQ(plain.Min(), plain.Max());
}

TEST_F(GaugeTest, VerticalBarsAndFaceChoice)
{
    ASSERT_TRUE(Load());
    Station.Set(0, 80, 2500);
    WriteFace("bar.bmp", 100, 400, 0x404040);
    WriteIni("kymGauge.ini",
             "[base]\ngauges=3\n"
             "[Gauge1]\nname=Bar\nface=bar.bmp\nmode=vertical\nleft=40\ntop=100\nright=60\nbottom=300\n"
             "FontColor=255,0,0\nBarColor=0,255,0\n"
             "[Gauge2]\nname=\nface=skipped.bmp\n"
             "[Gauge3]\nname=Dial\nface=missing.bmp\n");
    TGauge bar(nullptr, nullptr);
    bar.SetBoundsRect(TRect{0, 0, 400, 400});
    bar.SetOptions("TYPE=Humidity MIN=0 MAX=100 FACE=1");
    ASSERT_TRUE(bar.Load());
    EXPECT_TRUE(bar.Vertical());
    EXPECT_TRUE(bar.Transparent);
    // A vertical face reports the bar's fraction here, not a needle angle: 25 % is 2500.
    EXPECT_EQ(bar.CurrentPosition(), 2500);
    TRect rect;
    std::unique_ptr<TBitmap> image = bar.BuildImage(rect);
    // The bar area covers rows 100 to 299. A quarter of its 200 rows is 50, so rows 250 to 299 are
    // filled from the bottom and row 249 still shows the face.
    EXPECT_EQ(At(*image, 50, 250), 0x00FF00);
    EXPECT_EQ(At(*image, 50, 299), 0x00FF00);
    EXPECT_EQ(At(*image, 50, 249), 0x404040);
    EXPECT_EQ(GetGaugeFaceSize("FACE=1"), (TPoint{100, 400}));
    // A face number that the ini file does not have gives the default size of 300 x 300.
    EXPECT_EQ(GetGaugeFaceSize("FACE=9"), (TPoint{300, 300}));
    ASSERT_EQ(GaugeFaces().size(), 2u); // the nameless section is no face

    // FACE 0 never takes the vertical face; with only vertical faces it takes none.
    for (int i = 0; i < 20; ++i) {
        // Twenty fresh gauges, because a single dial would not show that the vertical face is
        // never picked.
        TGauge any(nullptr, nullptr);
        any.SetOptions("FACE=0");
        ASSERT_TRUE(any.Load());
        EXPECT_FALSE(any.Vertical());
    }
    // The mode is in capitals here and must still count as vertical.
    WriteIni("kymGauge.ini", "[base]\ngauges=1\n[Gauge1]\nname=Bar\nface=bar.bmp\nmode=VERTICAL\n");
    FreeGaugeFaces();
    TGauge none(nullptr, nullptr);
    none.SetOptions("FACE=0");
    EXPECT_FALSE(none.Load());
}

TEST_F(GaugeTest, HugeFaceCountsAreCappedAndCornersTurn)
{
    // The loop over the sections must not trust this count, or it would look up two billion of
    // them.
    WriteIni("kymGauge.ini", "[base]\ngauges=2000000000\n[Gauge1]\nname=Dial\nface=missing.bmp\n");
    EXPECT_EQ(GaugeFaces().size(), 1u);

    TBitmap pageImage(800, 600, pf32bit);
    TGauge gauge(nullptr, nullptr);
    gauge.SetBoundsRect(TRect{0, 0, 800, 600});
    gauge.SetOptions("FACE=1");
    gauge.PlacementCanvas = &pageImage.Canvas();
    gauge.StartDisplay();
    gauge.Tick(true);
    EXPECT_EQ(GaugeCorner, 0);
    // Times are in days, so seconds are divided by 86400. After 299 s the gauge stays; the next
    // step makes it 301 s, past the five minutes, and it moves on.
    FakeNow += 299.0 / 86400;
    gauge.Tick(true);
    EXPECT_EQ(GaugeCorner, 0);
    FakeNow += 2.0 / 86400;
    gauge.Tick(true);
    EXPECT_EQ(GaugeCorner, 1);
    TRect rect;
    gauge.BuildImage(rect);
    // Corner 1 is the upper right: a 320-pixel square against the right edge of the 800-pixel
    // canvas.
    EXPECT_EQ(rect, (TRect{800 - 320, 0, 800, 320}));
    gauge.StopDisplay();
    FakeNow += 400.0 / 86400;
    gauge.Tick(true);
    EXPECT_EQ(GaugeCorner, 1); // stopped: no painting
}

TEST_F(AnalogClockTest, HandsAtHalfPastThree)
{
    int32_t hour = 0, minute = 0, second = 0;
    // The dial has 3600 steps, 300 to the hour and 5 more for each minute, and afternoon hours
    // wrap at 12: 15:30 gives 3 * 300 + 30 * 5 = 1050. The minute hand moves 60 steps a minute, so
    // 30 minutes give 1800.
    TAnalogClock::HandPositions(EncodeTime(15, 30, 0, 0), hour, minute, second);
    EXPECT_EQ(hour, 1050);
    EXPECT_EQ(minute, 1800);
    EXPECT_EQ(second, 0);
    TAnalogClock::HandPositions(EncodeTime(23, 59, 59, 999), hour, minute, second);
    // The 59 seconds add 59 * 5 / 60, cut down to 4. The hand must not round up to 3600, which
    // would show twelve too early.
    EXPECT_EQ(hour, 11 * 300 + 59 * 5 + 4);
    EXPECT_EQ(minute, 3599);

    TAnalogClock clock(nullptr, nullptr); // no ini file: the built-in dial
    clock.SetBoundsRect(TRect{0, 0, 400, 400});
    ASSERT_TRUE(clock.Load());
    EXPECT_FALSE(clock.Transparent);
    // The built-in dial is 320 wide although the bounds are 400.
    EXPECT_EQ(clock.FaceBitmap()->Width(), 320);
    TRect rect;
    std::unique_ptr<TBitmap> image = clock.BuildBmp(EncodeTime(3, 30, 0, 0), rect);
    const TPoint c = clock.Centre();
    const TPoint r = clock.HandRadius();
    EXPECT_EQ(At(*image, c.X, c.Y + r.Y * 8 / 10), clWhite);  // minute hand straight down
    EXPECT_EQ(At(*image, c.X, c.Y - r.Y * 9 / 10), clWhite);  // second hand up
    // The tip is worked out with the same 3600-step dial: 1050 lies halfway between three and
    // four, and 55 % of the radius is still on the hour hand.
    const TPoint hourTip = DialPoint(c, ScaleRadius(r, 55), 1050, 3600);
    EXPECT_EQ(At(*image, hourTip.X, hourTip.Y), clWhite);
    EXPECT_EQ(At(*image, c.X - r.X / 2, c.Y), clBlack);      // nothing at nine
    EXPECT_EQ(At(*image, c.X + r.X * 8 / 10, c.Y), clBlack); // the hour hand is short of three
}

TEST_F(AnalogClockTest, NumeralTexts)
{
    // Option means something different for each style. For Roman numerals it chooses IV over IIII;
    // for Arabic ones it selects the 24-hour form, with the morning hour as the main text and the
    // afternoon hour as the small one, such as 03 and 15.
    struct Case {
        int32_t Hour;
        bool Roman, Option;
        const char* Main;
        const char* Small;
    } cases[] = {{4, true, true, "IV", ""},  {4, true, false, "IIII", ""}, {0, true, false, "XII", ""},
                 {0, false, true, "00", "12"}, {3, false, true, "03", "15"}, {0, false, false, "12", ""},
                 {9, false, false, "9", ""}};
    for (const Case& c : cases) {
        AnsiString main, small;
        TAnalogClock::NumeralText(c.Hour, c.Roman, c.Option, main, small);
        EXPECT_EQ(main, c.Main);
        EXPECT_EQ(small, c.Small);
    }
}

TEST_F(AnalogClockTest, FacePicturesAndQuarterNumerals)
{
    WriteFace("face.bmp", 200, 200, 0xF0F0F0);
    WriteIni("kymclock.ini", "[base]\nfaces=1\n[Clock1]\nface=face.bmp\n3=190,100\n6=100,190\n9=10,100\n12=100,10\n"
                             "Num=80,80\nFont=22,40\n");
    TAnalogClock clock(nullptr, nullptr);
    clock.SetBoundsRect(TRect{0, 0, 800, 600});
    clock.SetFace(1);
    ASSERT_TRUE(clock.Load());
    EXPECT_TRUE(clock.Transparent);
    EXPECT_EQ(clock.Colour(), clBlack);
    // The centre lies midway between opposite quarter marks, (10 + 190) / 2 = 100, and the hands
    // reach half the distance between them, 90. Num is a percentage of that radius: 80 % of 90 is
    // 72.
    EXPECT_EQ(clock.Centre(), (TPoint{100, 100}));
    EXPECT_EQ(clock.HandRadius(), (TPoint{90, 90}));
    EXPECT_EQ(clock.NumRadius(), (TPoint{72, 72}));
    // Quarters only: black ink around 12, 3, 6 and 9, none around 1 o'clock.
    TBitmap& face = *clock.FaceBitmap();
    // Counts the black pixels in a 25 x 25 square around a minute position on the numeral ring.
    // The face is light grey and the numerals are black, so any black found is numeral ink.
    const auto inkNear = [&](int32_t minutePosition) {
        const TPoint p = DialPoint(clock.Centre(), clock.NumRadius(), minutePosition, 60);
        int ink = 0;
        for (int32_t y = p.Y - 12; y <= p.Y + 12; ++y)
            for (int32_t x = p.X - 12; x <= p.X + 12; ++x)
                ink += At(face, x, y) == clBlack;
        return ink;
    };
    for (int32_t quarter : {0, 15, 30, 45})
        EXPECT_GT(inkNear(quarter), 10) << quarter;
    EXPECT_EQ(inkNear(5), 0);

    // A face beyond the ini's faces, and no faces with Face 0: the built-in dial.
    clock.SetFace(7);
    ASSERT_TRUE(clock.Load());
    EXPECT_FALSE(clock.Transparent);
    WriteIni("kymclock.ini", "[base]\nfaces=0\n");
    FreeClockFaces();
    TAnalogClock any(nullptr, nullptr);
    any.SetBoundsRect(TRect{0, 0, 100, 80});
    ASSERT_TRUE(any.Load());
    EXPECT_EQ(any.Face(), 0);
    // Small bounds shrink the built-in dial, and it need not be square.
    EXPECT_EQ(any.FaceBitmap()->Width(), 100);
    EXPECT_EQ(any.FaceBitmap()->Height(), 80);
}

TEST_F(AnalogClockTest, TellsOnceWhereItDrewOnItsCanvas)
{
    TBitmap pageImage(800, 600, pf32bit);
    TAnalogClock clock(nullptr, nullptr);
    clock.SetBoundsRect(TRect{0, 0, 800, 600});
    clock.PlacementCanvas = &pageImage.Canvas();
    clock.StartDisplay();
    // Throws away whatever was recorded so far, so that the next check sees only the paint made by
    // Tick.
    clock.TakeDrawnRect();
    clock.Tick(true); // the first paint erases the whole control
    EXPECT_EQ(clock.TakeDrawnRect(), (TRect{0, 0, 800, 600}));
    EXPECT_TRUE(IsEmptyRect(clock.TakeDrawnRect())) << "told twice";
    FakeNow += 1.0 / 86400;
    clock.Tick(true);
    TRect face;
    // Called only for the rectangle it returns; the picture is not used.
    clock.BuildBmp(FakeNow, face);
    EXPECT_EQ(clock.TakeDrawnRect(), face) << "a second later: the face where it stands";
}

TEST_F(AnalogClockTest, LowerCornersOnlyEveryFiveMinutes)
{
    TBitmap pageImage(800, 600, pf32bit);
    TAnalogClock clock(nullptr, nullptr);
    clock.SetBoundsRect(TRect{0, 0, 800, 600});
    // At least one pair of corners stays on, so each setter may switch the other pair back on.
    // That makes the order of these calls matter.
    clock.SetUpperQuadrants(false);
    EXPECT_TRUE(clock.LowerQuadrants());
    clock.SetLowerQuadrants(false); // both off: the other comes back on
    EXPECT_TRUE(clock.UpperQuadrants());
    clock.SetUpperQuadrants(false);
    clock.SetLowerQuadrants(true);
    clock.PlacementCanvas = &pageImage.Canvas();
    clock.StartDisplay();
    std::vector<int32_t> corners;
    // Each round paints first and then adds 301 s, so every paint after the first finds the five
    // minutes over and changes corner.
    for (int i = 0; i < 5; ++i) {
        clock.Tick(true);
        corners.push_back(ClockCorner);
        FakeNow += 301.0 / 86400;
    }
    EXPECT_EQ(corners, (std::vector<int32_t>{2, 3, 2, 3, 2}));
    // Within five minutes the clock stays where it is.
    FakeNow -= 300.0 / 86400;
    // The loop ended 301 s after the last move. Taking off 300 leaves 1 s here, and the 298 added
    // next make 299 s, still under the limit.
    clock.Tick(true);
    FakeNow += 298.0 / 86400;
    clock.Tick(true);
    EXPECT_EQ(ClockCorner, 2);
}

TEST_F(ForecastTest, CellsTakeTheirForecastsInTurn)
{
    ASSERT_TRUE(Load());
    // Whole days, so that adding i gives midnight of each following day.
    const double d = std::trunc(FakeNow);
    for (int i = 0; i < 5; ++i)
        Station.Forecast(0, d + i, 7, "Sunny", "text");
    TForecastComponent forecast(nullptr, nullptr);
    forecast.SetBoundsRect(TRect{0, 0, 600, 100});
    forecast.Options = "MAX=3 TXT=%Ff";
    // Parm holds the icon position in shifted bits beside the single flags, which is why a flag is
    // later added with an or.
    forecast.Parm = ipTop << fcIconShift;
    forecast.BindUnit();
    TBitmap bitmap(600, 100, pf32bit);
    // Cleared just before drawing, so that the list holds this draw's fetches and none from the
    // setup.
    Station.ClearFetchLog();
    forecast.DrawContent(TRect{0, 0, 600, 100}, bitmap, true);
    // The cells start at forecast 1, or at 0 with fcFromCurrent, and drawing ends by fetching 0
    // again.
    EXPECT_EQ(Station.Fetches(), (std::vector<int32_t>{1, 2, 3, 0}));
    // Each 200-pixel cell has its sun icon centred at its top.
    for (int32_t cell = 0; cell < 3; ++cell) {
        // Three cells share 600 pixels, so the icon centres are at x = 100, 300 and 500.
        const TColor sun = At(bitmap, cell * 200 + 100, 2 + 30);
        EXPECT_GT(sun & 0xFF, 0xE0) << cell;          // red
        EXPECT_LT((sun >> 16) & 0xFF, 0x60) << cell;  // little blue
    }
    forecast.Parm |= fcFromCurrent;
    Station.ClearFetchLog();
    forecast.DrawContent(TRect{0, 0, 600, 100}, bitmap, true);
    EXPECT_EQ(Station.Fetches(), (std::vector<int32_t>{0, 1, 2, 0}));
    // Fewer forecasts than cells end early.
    forecast.Parm = 0;
    forecast.Options = "MAX=9";
    Station.ClearFetchLog();
    forecast.DrawContent(TRect{0, 0, 600, 100}, bitmap, true);
    // MAX allows nine cells, but only forecasts 0 to 4 exist, so four are drawn.
    EXPECT_EQ(Station.Fetches(), (std::vector<int32_t>{1, 2, 3, 4, 0}));
}

TEST_F(ForecastTest, APaintTellsThePageWhereItDrew)
{
    ASSERT_TRUE(Load());
    TTextPage page;
    TForecastComponent forecast(&page, nullptr);
    forecast.SetBoundsRect(TRect{10, 20, 210, 70});
    forecast.Options = "MAX=1 TXT=%Ff";
    forecast.BindUnit();
    TBitmap target(300, 100, pf32bit);
    TCanvasLock lock(target.Canvas());
    // The hook is a lambda without captures, so it can reach this list only because the list is
    // static. A static also outlives the test, hence the clear.
    static std::vector<TRect> told;
    told.clear();
    const TPageCanvasChangedHook saved = PageCanvasChangedHook;
    PageCanvasChangedHook = [](TTextPage&, const TRect& r) { told.push_back(r); };
    // An empty placement rectangle makes the component paint at its own bounds; the second call
    // gives a real one, which replaces them.
    forecast.SetCanvasPlacement(&target.Canvas(), 0, TRect{});
    forecast.Paint();
    forecast.SetCanvasPlacement(&target.Canvas(), 0, TRect{100, 0, 300, 50});
    forecast.Paint();
    // Put back because the hook is global and would go on recording paints from later tests.
    PageCanvasChangedHook = saved;
    // Its bounds, or where the page placed it.
    EXPECT_EQ(told, (std::vector<TRect>{TRect{10, 20, 210, 70}, TRect{100, 0, 300, 50}}));
}

TEST_F(ForecastTest, Templates)
{
    ASSERT_TRUE(Load());
    // The temperature is in hundredths of a kelvin: 303.16 K is 30.01 degrees Celsius, shown as
    // 30, or as 86 in Fahrenheit.
    Station.Set(0, 21, 30316);
    Station.Set(0, 110, 4000);
    TForecastComponent forecast(nullptr, nullptr);
    // A reference to the component's own forecast, so later changes to f show in the next
    // expansion.
    KymWeatherForecast& f = forecast.Forecast();
    f.DateTime = EncodeDate(2026, 6, 11);
    f.Period = 5;
    // The first byte holds the length and the characters follow without a terminator. The trailing
    // space must be gone in the output, as the "Fine!" case shows.
    f.Forecast[0] = 5;
    std::memcpy(f.Forecast + 1, "Fine ", 5);
    // These settings are shared by the whole program; the last line of the test puts the locale's
    // back.
    FormatSettings().ShortDateFormat = "yyyy-mm-dd";
    const std::string deep = std::string(40, '{') + "%F" + std::string(40, '}');
    // Count is the number of fields that produced text. A group in braces disappears, with its
    // fixed text, when nothing inside it did: "{a{%Q}b}" gives nothing, while "{a{%F}b}" keeps
    // both letters.
    struct Case {
        std::string Template;
        const char* Text;
        int32_t Count;
    } cases[] = {
        {"%D{ High %ohT}{ Low %olT}", "2026-06-11 High 30\xBA" "C", 2},
        {"%pD", "2026-06-11 (day)", 1},
        {"100%%", "100%", 0},
        {"%F!", "Fine!", 1},
        {"{a{%Q}b}", "", 0},
        {"{a{%F}b}", "aFineb", 1},
        {"%P rain", "40% rain", 1},
        {"%xT|%cT", "|", 0},
        {deep, "", 0}, // nesting too deep is dropped
        {"50% off", "50", 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a count of 0 has to be written by the call.
        int32_t count = -1;
        EXPECT_EQ(forecast.ExpandTemplate(c.Template, count), c.Text) << c.Template;
        EXPECT_EQ(count, c.Count) << c.Template;
    }
    forecast.Parm = fcFahrenheit;
    int32_t count = 0;
    EXPECT_EQ(forecast.ExpandTemplate("%ohT", count), "86\xBA" "F");
    // A date of 0 stands for no date and must not be printed as a day.
    f.DateTime = 0;
    EXPECT_EQ(forecast.ExpandTemplate("%D", count), "");
    FormatSettings() = TFormatSettings::FromLocale();
}

} // namespace
} // namespace kym
