// A page with weather phrases, a condition icon, a gauge and a clock, drawn as the display
// draws it, against its stored image.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "effects/uClock.h"
#include "effects/uGauge.h"
#include "foundation/uOEM.h"
#include "model/uBasicTextPage.h"
#include "tests/common/qt_app.h"
#include "tests/effects/weather_helpers.h"

namespace kym {
namespace {

// Draws one page through the whole weather path and compares it with a stored PNG. Station values
// are set first, then PrepareWeather turns the style phrases and the condition line into finished
// texts, BuildPageBitmap renders the page, and the gauge and the clock paint themselves onto that
// same bitmap. The fixture points the global ClockTime at a fake clock and empties the face lists
// before and after the test, so neither the real time nor faces loaded elsewhere reach the
// picture.
class WeatherPage : public weathertest::WeatherTest {
protected:
    void SetUp() override
    {
        TestApplication();
        WeatherTest::SetUp();
        FreeGaugeFaces();
        FreeClockFaces();
        ClockTime = &weathertest::FakeWallClock;
    }
    void TearDown() override
    {
        // ClockTime is global, so it must point back at Now or later tests in this process would
        // keep reading the fake time.
        ClockTime = &Now;
        FreeGaugeFaces();
        FreeClockFaces();
        WeatherTest::TearDown();
    }
};

TTextPhrase* Phrase(TTextPage& page, TTextLine& line, const char* text, TColor colour)
{
    TTextPhrase* phrase = page.AddPhrase(line);
    phrase->Flags = 0;
    phrase->Text = text;
    phrase->Font.Set("Liberation Sans", 40, fsBold, 0);
    phrase->Color = colour;
    return phrase;
}

// The phrase starts with the style name as its Text and the style word in Parm; PrepareWeather
// later replaces that Text with the formatted value.
TTextPhrase* WeatherPhrase(TTextPage& page, TTextLine& line, const char* style, int32_t word)
{
    TTextPhrase* phrase = Phrase(page, line, style, 0x80FFFF);
    phrase->Flags = pfSpecial;
    phrase->Special = skWeather;
    phrase->Parm = word;
    return phrase;
}

TTextLine* TextLine(TTextPage& page, int32_t left, int32_t top)
{
    TTextLine* line = page.AddLine();
    line->Flags = 0;
    line->Layer = 1;
    // Right equals left and bottom equals top: only the starting corner is given, not an extent.
    line->Rect = TRect{left, top, left, top};
    return line;
}

std::unique_ptr<TTextPage> BuildWeatherPage()
{
    auto page = std::make_unique<TTextPage>();
    page->Width = 960;
    page->Height = 540;
    TTextLine* background = page->AddLine();
    background->Flags = lfBox | lfFilled;
    background->Rect = TRect{0, 0, 960, 540};
    background->FillColor = 0x502810;

    TTextLine* temperature = TextLine(*page, 40, 30);
    Phrase(*page, *temperature, "Outside ", 0xFFFFFF);
    WeatherPhrase(*page, *temperature, "Temperature", 0x000);
    Phrase(*page, *temperature, " / ", 0xFFFFFF);
    WeatherPhrase(*page, *temperature, "Temperature", 0x100);
    TTextLine* wind = TextLine(*page, 40, 90);
    Phrase(*page, *wind, "Wind ", 0xFFFFFF);
    WeatherPhrase(*page, *wind, "Wind", 0x000);
    Phrase(*page, *wind, "  Humidity ", 0xFFFFFF);
    WeatherPhrase(*page, *wind, "Humidity", 0x000);
    TTextLine* pressure = TextLine(*page, 40, 150);
    Phrase(*page, *pressure, "Pressure ", 0xFFFFFF);
    WeatherPhrase(*page, *pressure, "Pressure", 0x200);
    Phrase(*page, *pressure, " ", 0xFFFFFF);
    WeatherPhrase(*page, *pressure, "Pressure", 0x040);

    TTextLine* condition = page->AddLine();
    condition->Flags = lfSpecial | lfBox;
    condition->Special = skWeather;
    condition->Layer = 1;
    condition->Text = "<CONDITION>";
    condition->Rect = TRect{700, 20, 828, 148};
    condition->Options = "WEATHER=(CONDITION=0 FORECAST=0)";
    return page;
}

QImage ToQImage(TBitmap& image)
{
    // Converts the caller's bitmap in place, because Format_RGB32 reads four bytes for each pixel.
    image.SetPixelFormat(pf32bit);
    // This QImage constructor only wraps the bitmap's memory; copy() makes the result own its
    // pixels, so it stays valid after the bitmap is gone.
    return QImage(image.ScanLine(0), image.Width(), image.Height(), image.RowBytes(), QImage::Format_RGB32).copy();
}

TEST_F(WeatherPage, PhrasesConditionGaugeAndClockAgainstTheStoredImage)
{
    ASSERT_TRUE(Load());
    // Set before the forecast is stored and before the clock starts, since both use this time.
    weathertest::FakeNow = EncodeDateTime(2026, 6, 10, 10, 8, 42, 0);
    // Hundredths of a kelvin: 29466 - 27316 = 2150, which is 21.50 C.
    Station.Set(0, 20, 29466);                                 // 21.5 C
    Station.Set(0, 80, 6250);
    // The high word is the speed in tenths of km/h, here 12.3, and the low word the direction in
    // degrees.
    Station.Set(0, 50, int32_t(123u << 16 | 225));
    Station.Set(0, 40, 7620);
    Station.Forecast(0, weathertest::FakeNow, 0, "Partly Cloudy");

    std::unique_ptr<TTextPage> page = BuildWeatherPage();
    // Has to come after the station values and before the bitmap is built, which draws whatever
    // texts the phrases then hold.
    page->PrepareWeather();
    // FirstLine is the background, so its Next is the temperature line; the second phrase there
    // holds 21.5 C rounded to 22.
    EXPECT_EQ(page->FirstLine->Next->FirstPhrase->Next->Text, "22\xBA" "C");
    // Four steps past the background, temperature, wind and pressure lines lead to the condition
    // line; adding a line to the page shifts this walk.
    TTextLine* icon = page->FirstLine->Next->Next->Next->Next;
    // 10:08 counts as day, so the icon name has no Night ending.
    EXPECT_EQ(icon->Text, "WIconPartlyCloudy\t1");
    const TRect target{0, 0, 960, 540};
    std::unique_ptr<TPageBitmap> image = BuildPageBitmap(page.get(), true, &target, 0);
    ASSERT_TRUE(image);

    // A light round dial on a face picture whose corners match the page.
    TBitmap face(300, 300, pf24bit);
    face.Canvas().Brush().SetColor(0x502810);
    face.Canvas().FillRect(TRect{0, 0, 300, 300});
    face.Canvas().Brush().SetColor(0xE8F0F0);
    face.Canvas().Pen().SetColor(0x808080);
    face.Canvas().Ellipse(TRect{10, 10, 290, 290});
    face.SaveToFile(DataFile("dial.bmp"));
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the gauge is created.
    std::ofstream(ResolveIniPath("kymGauge.ini", GetRegKey()))
        << "[base]\ngauges=1\n[Gauge1]\nname=Dial\nface=dial.bmp\n3=270,150\n6=150,270\n9=30,150\n12=150,30\n"
           "Num=80,80\nFont=22,20\nFontColor=40,40,40\nBarColor=200,0,0\nFontName=Liberation Sans\n";
    TGauge gauge(nullptr, nullptr);
    gauge.SetBoundsRect(TRect{40, 230, 340, 530});
    gauge.SetParm(0);
    gauge.SetOptions("TYPE=Humidity MIN=0 MAX=100 FACE=1");
    // The gauge paints straight into the page bitmap. That bitmap is declared earlier and so is
    // destroyed after both the gauge and the clock.
    gauge.PlacementCanvas = &image->Canvas();
    gauge.PlacementRect = gauge.BoundsRect();
    gauge.StartDisplay();
    gauge.Tick(true);

    TAnalogClock clock(nullptr, nullptr);
    clock.SetBoundsRect(TRect{620, 230, 920, 530});
    clock.AllHours = true;
    clock.PlacementCanvas = &image->Canvas();
    clock.PlacementRect = clock.BoundsRect();
    clock.StartDisplay();
    clock.Tick(true);

    const QImage actual = ToQImage(*image);
    const std::string golden = std::string(KYM_TEST_FIXTURES) + "/golden/weather_page_960x540.png";
    const char* updateEnv = std::getenv("KYM_UPDATE_GOLDEN");
    // With the variable set to exactly 1 the stored image is rewritten and the test is skipped,
    // since comparing a picture with itself would prove nothing.
    if (updateEnv && std::string(updateEnv) == "1") {
        ASSERT_TRUE(actual.save(QString::fromStdString(golden), "PNG"));
        GTEST_SKIP() << "stored image written: " << golden;
    }
    QImage expected(QString::fromStdString(golden));
    ASSERT_FALSE(expected.isNull()) << golden;
    expected = expected.convertToFormat(QImage::Format_RGB32);
    // Stops here on a size mismatch, because the loop below uses the actual image's coordinates on
    // both images.
    ASSERT_EQ(expected.size(), actual.size());
    // Glyph edges may differ by a shade between font renderer versions; shapes, places and
    // colours must not.
    constexpr int kTolerance = 48;
    int64_t differing = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
            // The comparison adds 0 or 1: one channel more than 48 apart marks the pixel, a gap of
            // exactly 48 does not.
            differing += std::abs(qRed(a) - qRed(e)) > kTolerance || std::abs(qGreen(a) - qGreen(e)) > kTolerance ||
                         std::abs(qBlue(a) - qBlue(e)) > kTolerance;
        }
    // Half a percent of the pixels: 960 * 540 / 200 = 2592.
    const int64_t allowed = int64_t(actual.width()) * actual.height() / 200;
    // Saves the drawn picture only when the check below is going to fail, so there is something to
    // look at beside the stored one.
    if (differing > allowed)
        actual.save(QString(KYM_TEST_BINARY_DIR) + "/weather_page_960x540.actual.png", "PNG");
    EXPECT_LE(differing, allowed);
}

} // namespace
} // namespace kym
