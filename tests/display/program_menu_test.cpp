// The main menu's layout and painting, the colour bars and the Pellorin ini folder.
#include <gtest/gtest.h>

#include <fstream>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "display/uButtonPosition.h"
#include "display/uMenuPictures.h"
#include "display/uProductInfo.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/uImageButton.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "tests/display/program_helpers.h"

namespace kym {
namespace {

bool RectIs(const TRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return r.Left == left && r.Top == top && r.Right == right && r.Bottom == bottom;
}

// Gives the four edges as text, so that a failed comparison shows the actual rectangle and not
// just false.
std::string RectText(const TRect& r)
{
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom);
}

// Each test gets a fresh fixture and so a fresh Layout. That matters because scaling changes the
// layout's own rows, and a second scaling would start from the changed values.
class MenuLayoutTest : public program_test::ProgramEnvironment {
protected:
    // The menu painted for a display of width x height from the program's own pictures.
    void Paint(int32_t width, int32_t height)
    {
        SetDisplayArea(TRect{0, 0, width, height});
        Window = std::make_unique<QWidget>();
        Up = new TImage(Window.get());
        Down = new TImage(Window.get());
        Menu = new TImage(Window.get());
        Up->Picture().SetGraphicOwned(DrawMenuPanel(false));
        Down->Picture().SetGraphicOwned(DrawMenuPanel(true));
        // Scales the two panel bitmaps in place along with the layout. It has to come before Menu
        // takes its copy of Up, or the menu would start from a picture of the design size.
        Layout.ScaleMenuLayout(&Up->Picture().Bitmap(), &Down->Picture().Bitmap(), width, height);
        Menu->Picture().Assign(Up->Picture());
        PaintMainMenu(Window.get(), Layout, Up, Down, {}, Menu, 1234, Buttons);
    }

    // Finds a painted button by its object name. Null means that no button was made for the row,
    // which is a failure for most callers but the expected result for rows flagged sbNoButton.
    TImageButton* Button(const char* name)
    {
        for (TImageButton* b : Buttons)
            if (b->objectName() == QLatin1String(name))
                return b;
        return nullptr;
    }

    TMainMenuLayout Layout;
    std::unique_ptr<QWidget> Window;
    TImage* Up = nullptr;
    TImage* Down = nullptr;
    TImage* Menu = nullptr;
    // Filled by PaintMainMenu. The fixture does not delete the buttons itself, and they are used
    // only while Window lives.
    std::vector<TImageButton*> Buttons;
};

TEST_F(MenuLayoutTest, OnTheDesignScreenNothingIsScaled)
{
    Paint(1024, 768);
    EXPECT_EQ(Layout.Xf, 1.0);
    EXPECT_EQ(Layout.Yf, 1.0);
    EXPECT_EQ(Layout.FontSize, 14);
    EXPECT_EQ(Up->Picture().Width(), 1024);
    ASSERT_EQ(Buttons.size(), 30u) << "every row but btnNextMonitor";
    // This table keeps the design coordinates. At 1024 x 768 both factors are 1, so its rectangles
    // can be compared with the painted buttons directly.
    for (const auto& group : SysButtonTable())
        for (const TSysButton& row : group) {
            TImageButton* b = Button(row.Name);
            // A flagged row must have no button at all. The loop goes on from here because the
            // checks below dereference the pointer.
            if ((row.Flags & sbNoButton) != 0) {
                EXPECT_EQ(b, nullptr) << row.Name;
                continue;
            }
            ASSERT_NE(b, nullptr) << row.Name;
            EXPECT_EQ(RectText(b->ImageRect), RectText(row.Rect)) << row.Name;
            EXPECT_EQ(b->geometry(), QRect(row.Rect.Left, row.Rect.Top, row.Rect.Width(), row.Rect.Height()));
        }
}

TEST_F(MenuLayoutTest, On1280x1024TheTableIsScaledWithRoundingToEven)
{
    Paint(1280, 1024);
    EXPECT_DOUBLE_EQ(Layout.Xf, 1.25);
    // 1024 / 768 has no exact binary value, hence the tolerance, while 1280 / 1024 is exactly
    // 1.25.
    EXPECT_NEAR(Layout.Yf, 1.3333, 0.0001);
    EXPECT_EQ(Layout.FontSize, 18);
    EXPECT_EQ(Up->Picture().Width(), 1280);
    EXPECT_EQ(Down->Picture().Height(), 1024);
    TImageButton* quit = Button("btnQuit");
    ASSERT_NE(quit, nullptr);
    // Each edge is scaled and rounded on its own, so the height is 38 although 28 x 1.3333 is
    // 37.3. The right edge shows the rounding to even: 1010 x 1.25 = 1262.5 becomes 1262, not
    // 1263.
    EXPECT_TRUE(RectIs(quit->ImageRect, 1221, 17, 1262, 55)) << RectText(quit->ImageRect);
    EXPECT_EQ(quit->Font().Size(), 18);
    // The anchors follow: the text anchor (1009, 60) becomes (1261, 80).
    EXPECT_EQ(Layout.Anchors.TextAnchor.X, 1261);
    EXPECT_EQ(Layout.Anchors.TextAnchor.Y, 80);
    // Sizes are scaled like positions: 124 x 1.25 = 155.
    EXPECT_EQ(Layout.Anchors.ModemLightsSize.X, 155);
}

TEST_F(MenuLayoutTest, CustomButtonsCarryTagOneAndCaptionsSitInsideTheirMargins)
{
    Paint(1024, 768);
    TImageButton* custom = Button("btnScheduling1");
    ASSERT_NE(custom, nullptr);
    // The tag tells the two kinds apart: 1 on a custom button, which is painted without a caption,
    // and 0 on an ordinary one such as btnDisplayPages below.
    EXPECT_EQ(ComponentTag(custom), 1);
    EXPECT_TRUE(custom->Caption().empty());
    TImageButton* run = Button("btnDisplayPages");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(ComponentTag(run), 0);
    EXPECT_EQ(run->Caption(), "Run Schedule");
    // Groups 1 to 6: margins (24, 6, 24, 11) in a 221 x 46 button.
    EXPECT_TRUE(RectIs(run->TextRect, 24, 6, 221 - 24, 46 - 11)) << RectText(run->TextRect);
    TImageButton* quit = Button("btnQuit");
    // The small quit button has margins of its own, (8, 2, 4, 8) in 33 x 28, which leaves the text
    // rectangle 8, 2, 29, 20.
    EXPECT_TRUE(RectIs(quit->TextRect, 8, 2, 33 - 4, 28 - 8)) << RectText(quit->TextRect);
}

TEST_F(MenuLayoutTest, TheNextMonitorFaceIsPaintedOverInEveryPicture)
{
    Paint(1280, 1024);
    // Taken from the layout and not from SysButtonTable, because only the layout's rows carry the
    // scaled rectangle that matches the pictures.
    TSysButton* row = Layout.FindButton("btnNextMonitor");
    ASSERT_NE(row, nullptr);
    const TRect r = row->Rect; // scaled
    const int32_t hd = 5, vd = 5; // round(4 x 1.25), round(4 x 1.3333)
    for (TImage* picture : {Up, Down, Menu}) {
        TDibImage& image = picture->Picture().Bitmap().Image();
        // Samples every third row and every second pixel over the face and its margin. Each must
        // have the colour of the pixel just left of the margin in the same row, so the background
        // may change from row to row but no trace of the face may remain.
        for (int32_t y = r.Top - vd; y <= r.Bottom + vd; y += 3) {
            const uint32_t left = image.GetArgb(r.Left - hd - 1, y);
            for (int32_t x = r.Left - hd; x <= r.Right + hd; x += 2)
                ASSERT_EQ(image.GetArgb(x, y), left) << "at " << x << "," << y;
        }
    }
}

TEST(MenuPictures, ThePanelPicturesHaveTheDesignSizeAndDifferOnlyOnTheFaces)
{
    // A plain TEST has no environment fixture to rely on, so the application is set up here before
    // anything is drawn.
    program_test::EnsureApp();
    std::unique_ptr<TBitmap> up = DrawMenuPanel(false);
    std::unique_ptr<TBitmap> down = DrawMenuPanel(true);
    ASSERT_EQ(up->Width(), kDesignWidth);
    ASSERT_EQ(up->Height(), kDesignHeight);
    const TSysButton& run = SysButtonTable()[1][0];
    // Outside every face the two pictures agree; on a face they do not.
    EXPECT_EQ(up->Image().GetArgb(10, 400), down->Image().GetArgb(10, 400));
    // The pictures are unscaled here, so the table's design coordinates point straight at the top
    // left corner of the face.
    EXPECT_NE(up->Image().GetArgb(run.Rect.Left, run.Rect.Top), down->Image().GetArgb(run.Rect.Left, run.Rect.Top));
    std::unique_ptr<TBitmap> splash = DrawSplash(1920, 1080);
    EXPECT_EQ(splash->Width(), 1920);
    EXPECT_EQ(splash->Height(), 1080);
}

// --- Colour bars

TEST(ColorBars, OnAThousandPixelsSixBarsOf142AndALastOf148)
{
    // Seven bars share the upper row: 1000 div 7 = 142, six of them end at 852, and the last takes
    // the remaining 148 pixels. The three bars of the lower row make ten in all.
    const std::vector<TColorBar> bars = ColorBarPattern(1000, 800);
    ASSERT_EQ(bars.size(), 10u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bars[i].Rect.Width(), 142) << i;
    EXPECT_EQ(bars[6].Rect.Left, 852);
    EXPECT_EQ(bars[6].Rect.Right, 1000);
    EXPECT_EQ(bars[0].Rect.Bottom, 600);
    EXPECT_EQ(bars[7].Rect.Top, 600);
    EXPECT_EQ(bars[9].Rect.Bottom, 800);
    // Grey, yellow, cyan, green, magenta, red, blue; then white, silver, black.
    const TColor expected[] = {0x808080, 0x00FFFF, 0xFFFF00, 0x00FF00, 0xFF00FF, 0x0000FF, 0xFF0000,
                               0xFFFFFF, 0xC0C0C0, 0x000000};
    // TColor keeps red in its lowest byte, so 0x0000FF is red, 0xFF0000 is blue and 0x00FFFF is
    // yellow.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bars[i].Color, expected[i]) << i;
    // The lower row: 333, 333 and 334.
    EXPECT_EQ(bars[9].Rect.Left, 666);
}

TEST(ColorBars, TheHeightSplitsAtThreeQuartersOfWholeQuarters)
{
    const std::vector<TColorBar> bars = ColorBarPattern(700, 103);
    EXPECT_EQ(bars[0].Rect.Bottom, 75); // (103 div 4) x 3
    // The lower row takes what is left of the height, 103 - 75 = 28 pixels, so the rounding leaves
    // no gap at the bottom.
    EXPECT_EQ(bars[7].Rect.Bottom, 103);
}

TEST(ColorBars, TheWindowCoversTheDisplayClientArea)
{
    program_test::EnsureApp();
    // The display area is shared by the whole test process. It is put back at the end, and the
    // check in between is an EXPECT, so a failure does not skip that.
    const TRect keptArea = DisplayAreaRect;
    SetDisplayArea(TRect{0, 0, 800, 600});
    // The window takes its geometry while it is constructed, so the area has to be set before this
    // line.
    TfrmColorBars bars;
    EXPECT_EQ(bars.geometry(), QRect(0, 0, 800, 600));
    SetDisplayArea(keptArea);
}

// The menu holds the window on its stack: a key or a click closes it, and nothing deletes it
// a second time (the window once deleted itself on close: "double free or corruption").
TEST(ColorBars, AKeyOrAClickClosesTheWindowTheMenuHolds)
{
    program_test::EnsureApp();
    for (const bool click : {false, true}) {
        TfrmColorBars bars;
        bars.show();
        if (click) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack.
            QCoreApplication::sendEvent(&bars, &press);
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(&bars, &press);
        }
        // processEvents alone may leave deferred deletions waiting. Sending them here, while bars
        // is still on the stack, makes a window that deletes itself on close fail in this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_FALSE(bars.isVisible()) << (click ? "click" : "key");
    }
}

// --- Product information

TEST(ProductInfo, TheVersionLinesNameVersionSerialScreenAndMemory)
{
    const AnsiString text = ProductVersionText(42, 1280, 1024, 24);
    const AnsiString start = "Version: " + AppVersionText() + "\r\nSerial # 000042\r\nScreen: 1280x1024x24, Free Memory: ";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The amount of free memory varies, so only its closing M is checked.
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_EQ(text.back(), 'M');
}

// --- Pellorin ini folder

class PellorinTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        // The base set-up runs first, before the two folders are made below its Dir.
        ProgramEnvironment::SetUp();
        Windows = Dir + "windows";
        Program = Dir + "program";
        std::filesystem::create_directories(Windows);
        std::filesystem::create_directories(Program);
    }
    // Opens the key without creating it, so looking leaves the registry as it was. "(none)" stands
    // for a missing key or value and keeps that apart from a stored empty path.
    static AnsiString IniPath()
    {
        TRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKey("\\Software\\Halvane\\Pellorin", false) || !reg.ValueExists("IniPath"))
            return "(none)";
        return reg.ReadString("IniPath");
    }
    std::string Windows;
    std::string Program;
};

TEST_F(PellorinTest, AStoredIniPathWins)
{
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Halvane\\Pellorin", true));
    reg.WriteString("IniPath", "/somewhere/else/");
    // The starting text shows that the stored path replaces whatever the caller passed in. That
    // folder does not exist here, and the path is still returned as it stands.
    AnsiString folder = "unchanged";
    PellorinIniFolderIn(folder, Windows, Program);
    EXPECT_EQ(folder, "/somewhere/else/");
}

TEST_F(PellorinTest, AProgramInsideTheWindowsFolderKeepsItAndWritesNothing)
{
    AnsiString folder;
    PellorinIniFolderIn(folder, Windows, Windows + "/apps/kym");
    EXPECT_EQ(folder, Windows + "/");
    EXPECT_EQ(IniPath(), "(none)");
}

TEST_F(PellorinTest, WithoutIniFilesAnywhereTheWindowsFolderStays)
{
    AnsiString folder;
    PellorinIniFolderIn(folder, Windows, Program);
    EXPECT_EQ(folder, Windows + "/");
    // Nothing is stored, because a stored path would win on the next call even if ini files had
    // turned up by then.
    EXPECT_EQ(IniPath(), "(none)");
}

TEST_F(PellorinTest, IniFilesAreCopiedWithTheirTimesIntoTheProgramsIniFilesFolder)
{
    // Two names that differ in case must both be copied, while system.ini must stay behind.
    std::ofstream(Windows + "/Pellorin.ini") << "[Main]\n";
    std::ofstream(Windows + "/pellorin-2.ini") << "[Other]\n";
    std::ofstream(Windows + "/system.ini") << "\n";
    // A date and time as a count of days, the half being noon. It lies far in the past, so a copy
    // stamped with the current time would fail the check below.
    ASSERT_TRUE(SetFileDateTime(Windows + "/Pellorin.ini", 40000.5));
    AnsiString folder;
    PellorinIniFolderIn(folder, Windows, Program);
    const AnsiString target = Program + "/IniFiles/";
    EXPECT_EQ(folder, target);
    EXPECT_EQ(IniPath(), target);
    EXPECT_TRUE(FileExists(target + "Pellorin.ini"));
    EXPECT_TRUE(FileExists(target + "pellorin-2.ini"));
    EXPECT_FALSE(FileExists(target + "system.ini"));
    // The tolerance is one second, written as a fraction of a day.
    EXPECT_NEAR(FileDateTime(target + "Pellorin.ini"), 40000.5, 1.0 / 86400);
}

TEST_F(PellorinTest, ATargetThatAlreadyHoldsIniFilesIsUsedAsItIs)
{
    std::filesystem::create_directories(Program + "/IniFiles");
    // Only the target holds an ini file. With the Windows folder empty, the result can come only
    // from what is already in the target.
    std::ofstream(Program + "/IniFiles/pellorin.ini") << "[Kept]\n";
    AnsiString folder;
    PellorinIniFolderIn(folder, Windows, Program);
    EXPECT_EQ(folder, Program + "/IniFiles/");
    // The path is stored even though nothing had to be copied.
    EXPECT_EQ(IniPath(), Program + "/IniFiles/");
}

} // namespace
} // namespace kym
