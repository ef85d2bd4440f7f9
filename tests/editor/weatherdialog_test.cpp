// The weather unit frame and the gauge, condition and forecast dialogs on the scripted test
// station (units "Roof", "Garden", "Harbour", "Field"), and the full-size previews.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "editor/fGauge.h"
#include "scheduler/frmOKCancelExpiry.h"
#include "editor/frmWeatherUnit.h"
#include "editor/uEditorDialogs.h"
#include "editor/uPreview.h"
#include "editor/uWeatherFieldRules.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "platform/ui/controls.h"
#include "tests/common/qt_app.h"
#include "tests/effects/weather_helpers.h"

namespace kym {
namespace {

// Queues act for the next turn of the event loop, which here is the loop inside Execute. It must
// be called before each Execute and fires once. The act has to close the dialog, or Execute would
// not return, and the locals it captures by reference live until then.
void WhenShown(std::function<void()> act)
{
    QTimer::singleShot(0, [act = std::move(act)] { act(); });
}

// Runs the dialogs against the scripted station. The dialog settings are shared by the whole
// process, so they are filled for each test and put back afterwards.
class WeatherFieldDialogTest : public weathertest::WeatherTest {
protected:
    void SetUp() override
    {
        // The base class comes first because Station and PluginFolder belong to it and are used
        // below.
        weathertest::WeatherTest::SetUp();
        TestApplication();
        RegisterWeatherStyles();
        // The station reports three of its units, so index 3 and above have no name, which the
        // frame test relies on.
        Station.SetUnits(3);
        // A copy, so that the stored function does not refer back to the fixture.
        const std::string folder = PluginFolder;
        EditorDialogSettings().RegistryKey = [] { return AnsiString(weathertest::kRegKey); };
        EditorDialogSettings().PluginFolder = [folder] { return folder; };
    }
    void TearDown() override
    {
        // Drops the functions set above before the base class takes its station down, so that
        // later tests start with default settings.
        EditorDialogSettings() = TEditorDialogSettings();
        weathertest::WeatherTest::TearDown();
    }
};

TEST_F(WeatherFieldDialogTest, UnitFrameByNameAndForecast)
{
    ASSERT_TRUE(Load());
    TframeWeatherUnit frame;
    // The list has a fixed length that does not follow the station's count; entries beyond it
    // still carry their number, counted from 1.
    ASSERT_EQ(frame.cbUnit->count(), 256);
    EXPECT_EQ(QStringToAnsi(frame.cbUnit->itemText(0)), "Roof [1]");
    EXPECT_TRUE(frame.cbUnit->itemText(5).endsWith(" [6]"));
    // The name wins over the index passed with it and is matched without regard to case. The
    // parameters then use the station's spelling.
    frame.SelectUnitByName(0, "garden");
    EXPECT_EQ(frame.GetUnitIndex(), 1);
    EXPECT_EQ(frame.GetParameters(), "UNIT=Garden");
    frame.ShowForecast(-5);
    EXPECT_EQ(frame.GetParameters(), "UNIT=Garden  FORECAST=-5");
    // When no unit has the name, the index is used instead.
    frame.SelectUnitByName(5, "Nowhere");
    EXPECT_EQ(frame.GetUnitIndex(), 5);
    EXPECT_EQ(frame.GetUnitName(), "") << "a unit beyond the station's count has no name";
    // Without a name the UNIT key is left out altogether, and the space before FORECAST remains.
    EXPECT_EQ(frame.GetParameters(), " FORECAST=-5");
    frame.ShowForecast(-1);
    EXPECT_EQ(QStringToAnsi(frame.cbForecast->currentText()), "0 - Current");

    frame.ShowByNumber(true);
    frame.SelectUnit(2);
    // The spin box counts from 1 while the unit index counts from 0.
    EXPECT_EQ(frame.spnUnit->value(), 3);
    EXPECT_EQ(QStringToAnsi(frame.lblUnitName->text()), "Harbour");
    EXPECT_EQ(frame.GetUnitIndex(), 2);
}

TEST_F(WeatherFieldDialogTest, GaugeDialogLimitsViewAndCancel)
{
    TfrmGauge dialog;
    std::vector<std::pair<int32_t, AnsiString>> previews;
    dialog.Preview = [&](int32_t p, const AnsiString& t) { previews.emplace_back(p, t); };
    // MIN is deliberately not a number, and UNIT names the weather unit, which is separate from
    // the measuring units chosen in cbUnits.
    AnsiString text = "TYPE=Temperature MIN=abc MAX=40 FACE=3 FLAGS=1 UNIT=1";
    WhenShown([&] {
        EXPECT_EQ(dialog.edtMin->text(), "abc");
        EXPECT_EQ(dialog.spnFace->value(), 3);
        EXPECT_TRUE(dialog.chkUnits->isChecked());
        // The button that is used for expiry elsewhere in the shared frame serves as View here.
        EXPECT_EQ(dialog.frameOKCancelExpiry->btnExpiry->text(), "&View");
        dialog.cbUnits->setCurrentIndex(1);
        TWeatherStyle* style = FindWeatherStyle("Temperature");
        EXPECT_EQ(QStringToAnsi(dialog.edtMin->text()), GaugeLimitText(*style, 1, style->Minimum))
            << "a limit that is no number keeps the style's own";
        // Changing the units converts the limits already typed: 40*9/5+32 is 104.
        EXPECT_EQ(dialog.edtMax->text(), "104");
        // View is pressed before OK with nothing changed in between, so the recorded preview must
        // equal the returned parameter and text.
        dialog.frameOKCancelExpiry->btnExpiry->click();
        dialog.frameOKCancelExpiry->btnOK->click();
    });
    const int32_t parameter = dialog.Execute(0, text);
    ASSERT_GE(parameter, 0);
    // The measuring units travel in the parameter, while the weather unit stays in the text under
    // UNIT.
    EXPECT_EQ(GaugeUnits(parameter), 1);
    EXPECT_EQ(GetKeyValue(text, "TYPE"), "Temperature");
    EXPECT_EQ(GetKeyValue(text, "MAX"), "104");
    EXPECT_EQ(GetKeyInt(text, "UNIT", -1), 1);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0], std::make_pair(parameter, text)) << "View shows what OK returns";

    TfrmGauge unknown;
    AnsiString kept = "TYPE=Nothing";
    // OK on a type that is not registered must behave like a cancel: the result is -1 and the text
    // stays as it was.
    WhenShown([&] { unknown.frameOKCancelExpiry->btnOK->click(); });
    EXPECT_EQ(unknown.Execute(5, kept), -1);
    EXPECT_EQ(kept, "TYPE=Nothing");
}

TEST_F(WeatherFieldDialogTest, ConditionChoicesAndDateFormat)
{
    TfrmCondition graphic;
    graphic.SetParameters("CONDITION=0 FORECAST=-2");
    EXPECT_FALSE(graphic.rgCondition->isEnabled()) << "an existing graphic condition locks the choices";
    WhenShown([&] {
        // The locked graphic condition can still be confirmed on an ordinary page. The second
        // Execute on the same dialog passes true for a single-line page, and OK is then refused.
        EXPECT_TRUE(graphic.frameOKCancel->btnOK->isEnabled());
        graphic.frameOKCancel->btnCancel->click();
    });
    EXPECT_FALSE(graphic.Execute(false));
    WhenShown([&] {
        EXPECT_FALSE(graphic.frameOKCancel->btnOK->isEnabled()) << "not in a single-line page";
        graphic.frameOKCancel->btnCancel->click();
    });
    graphic.Execute(true);

    TfrmCondition text;
    text.SetParameters("");
    WhenShown([&] {
        EXPECT_FALSE(text.frameOKCancel->btnOK->isEnabled()) << "OK waits for a choice";
        text.rgConditionButtons->button(4)->click();
        // isHidden looks at the panel's own state, while isVisible would also depend on its
        // parents.
        EXPECT_FALSE(text.pnlDateFormat->isHidden());
        text.edtFormat->setText(" dddd ");
        text.frameOKCancel->btnOK->click();
    });
    ASSERT_TRUE(text.Execute(true));
    // The blanks around the format are trimmed, and FORMAT is written because choice 4 is the one
    // that uses a date format.
    EXPECT_EQ(text.GetParameters(), "FORECAST=0 CONDITION=4 FORMAT=dddd") << "no unit name without a plug-in";
}

TEST_F(WeatherFieldDialogTest, ForecastDialogNamesTheStationUnit)
{
    // Selects the test station as the interface, so the dialog can find the name for unit 1.
    SetInterface("Test Station (" + StationName() + ")");
    TfrmWeatherForecast dialog;
    AnsiString text;
    WhenShown([&] {
        // The low byte of the parameter is the unit, bits 8 and up hold the condition display, and
        // 0x8000 selects the second button of the units group.
        EXPECT_EQ(dialog.frameWeatherUnit->GetUnitIndex(), 1);
        EXPECT_EQ(dialog.rgConditionDisplayButtons->checkedId(), 2);
        EXPECT_TRUE(dialog.rgUnitsButtons->button(1)->isChecked());
        dialog.memoTextForecast->setPlainText("");
        dialog.chkCurrent->setChecked(true);
        dialog.frameOKCancel->btnOK->click();
    });
    const int32_t parameter = dialog.Execute(1 | (2 << 8) | 0x8000, text);
    // Ticking chkCurrent adds 0x1000; the other bits come back as they went in.
    EXPECT_EQ(parameter, 1 | (2 << 8) | 0x1000 | 0x8000);
    // An empty template is still written as an empty quoted value, so the key is not lost.
    EXPECT_EQ(text, "MAX=1 TXT=\"\" UNIT=Garden");

    TfrmWeatherForecast cancelled;
    AnsiString kept = "MAX=3 TXT=\"a\" UNIT=Roof";
    WhenShown([&] {
        // An existing text fills the controls, with the quotes around TXT removed. Cancel then
        // returns -1 and leaves the text alone.
        EXPECT_EQ(cancelled.spnMaxForecasts->value(), 3);
        EXPECT_EQ(cancelled.memoTextForecast->toPlainText(), "a");
        cancelled.frameOKCancel->btnCancel->click();
    });
    EXPECT_EQ(cancelled.Execute(0, kept), -1);
    EXPECT_EQ(kept, "MAX=3 TXT=\"a\" UNIT=Roof");
}

// Gives the preview a display area of 400 by 300, so that sizes can be checked as plain numbers,
// and a folder of its own for the files it opens.
class PreviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        Kept = DisplayAreaRect;
        DisplayAreaRect = TRect{0, 0, 400, 300};
        // The process id keeps test programs that run at the same time out of each other's folder.
        Folder = std::filesystem::temp_directory_path() / ("kym-preview-" + std::to_string(getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override
    {
        DisplayAreaRect = Kept;
        std::filesystem::remove_all(Folder);
    }
    std::string Path(const char* name) const { return (Folder / name).string(); }
    TRect Kept;
    std::filesystem::path Folder;
};

TEST_F(PreviewWindowTest, PictureHalfSizeCentredAndAKeyEnds)
{
    QImage image(800, 300, QImage::Format_RGB888);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(Path("wide.bmp")), "BMP"));
    TfrmPreview preview;
    int waits = 0;
    // Called while the preview waits for input. PreviewFile returns only after the wait ends, so
    // the handler has to supply the key press.
    preview.OnWaiting = [&](QDialog& window) {
        ++waits;
        QTest::keyClick(&window, Qt::Key_Space);
    };
    preview.PreviewFile(Path("wide.bmp"));
    EXPECT_EQ(waits, 1);
    // 800 by 300 is halved to fit the width, giving 400 by 150, and (300-150)/2 leaves 75 above
    // it.
    EXPECT_EQ(preview.LastImageRect(), QRect(0, 75, 400, 150));
    EXPECT_FALSE(preview.isVisible());

    image = QImage(400, 300, QImage::Format_RGB888);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(Path("exact.bmp")), "BMP"));
    preview.PreviewFile(Path("exact.bmp"));
    // A picture of exactly the display size is neither scaled nor moved. The handler is still
    // installed and ends this second wait as well.
    EXPECT_EQ(preview.LastImageRect(), QRect(0, 0, 400, 300));
}

TEST_F(PreviewWindowTest, NeitherPageNorPictureShowsAnEmptyWindowThatAClickEnds)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // preview reads it.
    std::ofstream(Path("junk.bin")) << "neither a page nor a picture";
    TfrmPreview preview;
    int waits = 0;
    preview.OnWaiting = [&](QDialog& window) {
        ++waits;
        QTest::mouseClick(&window, Qt::LeftButton);
    };
    preview.PreviewFile(Path("junk.bin"));
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(preview.isVisible());
}

TEST_F(PreviewWindowTest, ClockRunsUntilAClick)
{
    TfrmPreview preview;
    int waits = 0;
    preview.OnWaiting = [&](QDialog& window) {
        ++waits;
        QWidget* pb = window.findChild<QWidget*>("pb");
        // A failed ASSERT leaves only this handler, not the whole test.
        ASSERT_NE(pb, nullptr);
        EXPECT_EQ(pb->size(), QSize(400, 300));
        // The click goes to the child that fills the window, so a click there must end the preview
        // just as one on the window does.
        QTest::mouseClick(pb, Qt::LeftButton);
    };
    preview.PreviewClock(0, 1 | 8);
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(preview.isVisible());
}

TEST_F(PreviewWindowTest, PageWithASoundThatCannotPlayPreviewsSilently)
{
    SetDataRoot(Folder.string() + "/");
    std::ofstream(Path("noise.wav")) << "not a sound";
    auto page = PageClass();
    page->Width = 400;
    page->Height = 300;
    // Covers a file that does not exist and one that exists but holds no sound.
    for (const char* sound : {".\\missing.wav", ".\\noise.wav"}) {
        page->Sound = sound;
        TfrmPreview preview;
        int waits = 0;
        // Any message counts as a failure, because a sound that cannot play must not interrupt the
        // preview.
        preview.ShowMessage = [](const AnsiString& m) { ADD_FAILURE() << m; };
        preview.OnWaiting = [&](QDialog& window) {
            ++waits;
            QTest::keyClick(&window, Qt::Key_Space);
        };
        preview.PreviewPage(*page);
        EXPECT_EQ(waits, 1) << sound;
    }
    SetDataRoot("");
}

TEST_F(PreviewWindowTest, GaugeWithoutPluginStillShowsThePage)
{
    // This fixture does not register the styles itself, and the gauge looks its type up by name.
    RegisterWeatherStyles();
    TfrmPreview preview;
    int waits = 0;
    preview.OnWaiting = [&](QDialog& window) {
        ++waits;
        auto* form = dynamic_cast<TImagePreviewForm*>(&window);
        ASSERT_NE(form, nullptr);
        // The page is drawn at the width of the display area even though no plug-in supplies a
        // reading.
        EXPECT_EQ(form->Image1->Picture().Width(), 400);
        QTest::keyClick(&window, Qt::Key_Escape);
    };
    preview.PreviewGauge(0, "TYPE=Temperature MIN=-10 MAX=40 FACE=0 FLAGS=0 UNIT=0");
    EXPECT_EQ(waits, 1);
}

} // namespace
} // namespace kym
