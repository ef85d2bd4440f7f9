/*
 * Exercises three groups of controls on real Qt widgets: a clock, check and radio controls that
 * size themselves, and a folder browser. The clock tests replace the time source with a variable,
 * so minutes pass when a test says so and ticks are called by hand. Clocks share one timer and one
 * count across the process, which is why each clock test first checks that none are left. The
 * browser runs modally and blocks the test, so each browser test hands WhenModal a callback before
 * Execute, and that callback presses the buttons.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "foundation/ui/BrowseFolder.h"
#include "foundation/ui/cClock.h"
#include "foundation/ui/cSizedCheckBox.h"
#include "platform/gfx/colors.h"
#include "platform/sys/files.h"
#include "platform/ui/controls.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;
using controls_test::WhenModal;

// --- Clock

TDateTime gClockNow = 0;
// Stands in for the system time and returns whatever the test last put in gClockNow.
TDateTime FakeClockNow()
{
    return gClockNow;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs an application object before the first widget is created.
        EnsureApp();
        // Five seconds past the minute, so a step of 30 seconds stays within 10:30 and two of them
        // reach 10:31.
        gClockNow = EncodeDateTime(2024, 1, 5, 10, 30, 5, 0);
        SetClockNowSource(FakeClockNow);
        // A clock left over from elsewhere would already own the shared timer and upset the
        // ownership checks.
        ASSERT_EQ(ClockCount(), 0);
    }
    // Removes the fake source so that later clocks do not keep reading gClockNow.
    void TearDown() override { SetClockNowSource(nullptr); }
};

// Times are counted in days, so dividing by 86400 turns seconds into that unit.
TEST_F(ClockTest, AMinuteChangesWhenItsCountDoes)
{
    // The half second keeps the sums clear of a minute boundary, where rounding could tip them
    // over: 50 seconds later is 10:30:50.5 and 60 seconds later is 10:31:00.5.
    const TDateTime t = EncodeDateTime(2024, 1, 5, 10, 30, 0, 500);
    EXPECT_FALSE(ClockMinuteChanged(t, t + 50.0 / 86400));
    EXPECT_TRUE(ClockMinuteChanged(t, t + 60.0 / 86400));
    // Going back one second to 10:29:59.5 counts as well, so a clock follows a time that is set
    // back.
    EXPECT_TRUE(ClockMinuteChanged(t, t - 1.0 / 86400));
    EXPECT_TRUE(ClockMinuteChanged(0, t)); // a new clock has shown nothing yet
}

TEST_F(ClockTest, TextJoinsDateAndTimeByMode)
{
    const TDateTime t = EncodeDateTime(2024, 1, 5, 14, 7, 0, 0);
    // The expected parts are formatted here and not written out, because the short date form
    // depends on the locale.
    const AnsiString date = FormatDateTime("ddddd", t);
    const AnsiString time = FormatDateTime("h:nn ampm", t);
    EXPECT_EQ(ClockText(dteDateTime, cmText, t), date + "\r\n" + time);
    EXPECT_EQ(ClockText(dteDateTime, cmSingleLine, t), date + " - " + time);
    // Digital mode puts nothing between the date and the time.
    EXPECT_EQ(ClockText(dteDateTime, cmDigital, t), date + time);
    EXPECT_EQ(ClockText(dteTimeOnly, cmText, t), time);
    EXPECT_EQ(ClockText(dteDateOnly, cmText, t), date);
}

// ShownTime tells when the clock last took over the time, so the test can see repaints being
// skipped without looking at pixels.
TEST_F(ClockTest, TicksRepaintOnlyOnANewMinute)
{
    TClock clock;
    EXPECT_EQ(clock.width(), 128);
    EXPECT_EQ(clock.height(), 32);
    EXPECT_EQ(clock.ShowMode(), dteDateTime);
    EXPECT_EQ(clock.ShownTime(), 0);
    clock.Tick();
    EXPECT_EQ(clock.ShownTime(), gClockNow);
    const TDateTime shown = clock.ShownTime();
    gClockNow += 30.0 / 86400; // 10:30:35
    clock.Tick();
    // It stays at 10:30:05 and does not creep forward with each tick.
    EXPECT_EQ(clock.ShownTime(), shown);
    gClockNow += 30.0 / 86400; // 10:31:05
    // Calls the timer's own routine directly, so the test need not wait for the timer.
    ClockTimerProc();
    EXPECT_EQ(clock.ShownTime(), gClockNow);

    // A hidden clock is left alone by the timer.
    clock.hide();
    gClockNow += 60.0 / 86400;
    ClockTimerProc();
    EXPECT_NE(clock.ShownTime(), gClockNow);

    // A new display mode shows the time at once.
    clock.SetShowMode(dteTimeOnly);
    // This holds even though the clock is still hidden; only the timer passes hidden clocks by.
    EXPECT_EQ(clock.ShownTime(), gClockNow);
}

// The first clock becomes the owner of the timer. When the owner goes, the next remaining clock
// takes over; when another clock goes, nothing changes; when the last goes, the timer goes too.
TEST_F(ClockTest, OneClockOwnsTheSharedTimerAtATime)
{
    // Held by pointer so that the test can destroy the clocks in an order of its choosing.
    auto first = std::make_unique<TClock>();
    auto second = std::make_unique<TClock>();
    auto third = std::make_unique<TClock>();
    EXPECT_EQ(ClockCount(), 3);
    EXPECT_EQ(ClockTimerOwner(), first.get());
    ASSERT_NE(ClockTimer(), nullptr);
    EXPECT_EQ(ClockTimer()->interval(), kClockTimerInterval);

    first.reset();
    EXPECT_EQ(ClockCount(), 2);
    EXPECT_EQ(ClockTimerOwner(), second.get());
    ASSERT_NE(ClockTimer(), nullptr);
    // The handover must leave a running timer, or the remaining clocks would stop.
    EXPECT_TRUE(ClockTimer()->isActive());
    // The third clock does not own the timer, so the owner stays the same.
    third.reset();
    EXPECT_EQ(ClockTimerOwner(), second.get());
    second.reset();
    EXPECT_EQ(ClockCount(), 0);
    EXPECT_EQ(ClockTimer(), nullptr);
    EXPECT_EQ(ClockTimerOwner(), nullptr);
}

TEST_F(ClockTest, PaintsOnItsColourOrLetsTheParentShow)
{
    QWidget parent;
    parent.resize(200, 60);
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, Qt::red);
    parent.setPalette(palette);
    auto* clock = new TClock(&parent);
    // With no colour of its own, the clock must let the parent's red show through.
    clock->SetColor(clNone);
    int painted = 0;
    clock->OnPaint = [&](QObject*) { ++painted; };
    // grab renders the parent with its children into an image without a window on screen, and
    // calls OnPaint once on the way.
    QImage shown = parent.grab().toImage();
    EXPECT_EQ(shown.pixelColor(1, 30), QColor(Qt::red));
    EXPECT_EQ(painted, 1);

    clock->SetColor(clWhite);
    clock->SetBorder(bsSingle);
    shown = parent.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 10), QColor::fromRgb(ColorToRgbPixel(GetSysColor(COLOR_BTNSHADOW))));
    // The clock is 128 wide, so column 127 is its right edge: the border is dark on the left and
    // light on the right.
    EXPECT_EQ(shown.pixelColor(127, 10), QColor::fromRgb(ColorToRgbPixel(GetSysColor(COLOR_BTNHIGHLIGHT))));
    EXPECT_EQ(shown.pixelColor(2, 30), QColor(Qt::white));

    // A date-only clock shows its date.
    clock->SetShowMode(dteDateOnly);
    // The border is removed because its pixels would be taken for text in the search below.
    clock->SetBorder(bsNone);
    // Cut down to the clock's own area, since the red parent around it would also count as not
    // white.
    shown = parent.grab().toImage().copy(0, 0, 128, 32);
    bool ink = false;
    for (int y = 0; y < shown.height() && !ink; ++y)
        for (int x = 0; x < shown.width() && !ink; ++x)
            ink = shown.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_TRUE(ink);
}

// --- Sized check box

TEST(SizedCheckBox, BoundsFollowTheCaptionAndTheMarkSide)
{
    // The room beside the caption for the mark: the mark's width, the frame and 6 pixels.
    const int32_t allowance = GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXFRAME) + 6;
    EXPECT_EQ(SizedCheckAllowance(), allowance);
    const TRect bounds{10, 20, 110, 40};
    // The left edge stays at 10, the width becomes 50 plus the allowance, and the bottom is 20 +
    // 13 = 33. In the mirrored case the right edge stays at 110 and the left one moves.
    EXPECT_EQ(SizedCheckBounds(bounds, 50, 13, taLeftJustify, false), (TRect{10, 20, 60 + allowance, 33}));
    EXPECT_EQ(SizedCheckBounds(bounds, 50, 13, taRightJustify, false),
              (TRect{110 - 50 - allowance, 20, 110, 33}));
    // Right-to-left reading mirrors the side.
    EXPECT_EQ(SizedCheckBounds(bounds, 50, 13, taRightJustify, true), (TRect{10, 20, 60 + allowance, 33}));
    EXPECT_EQ(SizedCheckBounds(bounds, 50, 13, taLeftJustify, true), (TRect{110 - 50 - allowance, 20, 110, 33}));

    // An empty caption is measured as a space, so the box still gets the height of a line.
    EXPECT_EQ(SizedCheckMeasureText(""), " ");
    EXPECT_EQ(SizedCheckMeasureText("&"), "& ");
    EXPECT_EQ(SizedCheckMeasureText("&Run"), "&Run");
}

TEST(SizedCheckBox, SizesItselfToItsCaption)
{
    EnsureApp();
    TSizedCheckBox box;
    const QFontMetrics metrics(box.font());
    // Measures as the control is expected to, with "&" marking a shortcut letter and taking no
    // width.
    const auto measured = [&](const char* text) {
        return metrics.boundingRect(QRect(), Qt::TextExpandTabs | Qt::TextShowMnemonic, QString::fromLatin1(text));
    };
    box.SetCaption("");
    EXPECT_EQ(box.width(), measured(" ").width() + SizedCheckAllowance());
    EXPECT_EQ(box.height(), measured(" ").height());

    box.move(100, 10);
    box.SetCaption("Short");
    box.SetCheckPosition(taRightJustify);
    // The mark is put on the right by reversing the layout direction of the widget.
    EXPECT_EQ(box.layoutDirection(), Qt::RightToLeft);
    // The right edge is the fixed one now, so a longer caption has to grow to the left.
    const int right = box.x() + box.width();
    box.SetCaption("A much longer caption");
    EXPECT_EQ(box.x() + box.width(), right);
    EXPECT_LT(box.x(), 100);

    // With automatic sizing off, a new caption must leave the width alone.
    box.SetAutoSize(false);
    const int width = box.width();
    box.SetCaption("x");
    EXPECT_EQ(box.width(), width);

    TSizedRadioButton radio;
    radio.SetCaption("&Daily");
    EXPECT_EQ(radio.width(), measured("&Daily").width() + SizedCheckAllowance());
    EXPECT_EQ(radio.CheckPosition(), taLeftJustify);
}

// --- Folder browser

TEST(BrowseFolder, PathsShortenFromTheSecondPart)
{
    struct Case {
        AnsiString path;
        AnsiString separator;
        AnsiString shortened;
    };
    const AnsiString longName(40, 'n');
    // The limit is 35 characters. The second path has 48: replacing "Program Files" with dots
    // leaves 38, still too long, so "Halvane" goes too and 30 remain. The last path goes from 41
    // to exactly 35, which is allowed.
    const Case cases[] = {
        {"C:\\short\\name.txt", "\\", "C:\\short\\name.txt"},
        {"C:\\Program Files\\Halvane\\Vorta\\Pages\\Weekly\\name", "\\", "C:\\...\\Vorta\\Pages\\Weekly\\name"},
        {"C:\\" + longName + "\\" + longName, "\\", "C:\\...\\" + longName},  // never fewer than three parts
        {"C:\\" + longName + longName, "\\", "C:\\" + longName + longName},     // two parts stay
        {"/home/user/projects/kym/pages/weekly/name", "/", "/.../projects/kym/pages/weekly/name"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenPath(c.path, c.separator, "...", 35), c.shortened) << c.path;
    // A doubled separator gives an empty part, so there are four parts and joining restores the
    // text exactly.
    EXPECT_EQ(JoinText(SplitText("a\\b\\\\c", "\\"), "\\"), "a\\b\\\\c");
    EXPECT_EQ(SplitText("a\\b\\\\c", "\\").size(), 4u);
}

TEST(BrowseFolder, DialogsSitOverTheForegroundWindow)
{
    // The window's middle is at x = 300, so a dialog 200 wide starts at 200. The top, 175, lies a
    // quarter of the way down its height of 300.
    EXPECT_EQ(CenterOnForegroundPos(TRect{100, 100, 500, 400}, 200), (TPoint{200, 175}));
    EXPECT_EQ(BrowseRootFolder(foDesktopExpanded), "/");
    EXPECT_EQ(BrowseRootFolder(foControlPanel), "/"); // no folder stands for it
}

class BrowseFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        AnsiString pattern = TempFolder() + "kym-ctl-browse-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Links in the temporary path are resolved, so it can be compared with the paths the
        // browser returns.
        Dir = std::filesystem::canonical(pattern).string();
        std::filesystem::create_directories(Dir + "/alpha/beta");
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // Finds a button by its exact text, or gives null so that the caller can tell it is not there.
    static QPushButton* Button(QWidget* dialog, const char* text)
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QLatin1String(text))
                return button;
        return nullptr;
    }

    // Has no slash at the end, so the tests append "/alpha" and the like.
    AnsiString Dir;
};

TEST_F(BrowseFolderTest, ChoosesTheSelectedFolderAndShowsItsPath)
{
    TBrowseFolder browser;
    browser.Directory = Dir + "/alpha/beta";
    browser.Flags = BrowseFlag(bfStatusText);
    browser.ShowPathInStatusArea = true;
    browser.Title = "Pick a folder";
    QDialog* initialised = nullptr;
    browser.OnInitialized = [&](TBrowseFolder*, QDialog* dialog) { initialised = dialog; };
    AnsiString reported;
    browser.OnSelectionChanged = [&](TBrowseFolder*, QDialog*, const AnsiString& directory) { reported = directory; };
    QString status;
    bool okEnabled = false;
    // Set up before Execute, which does not return until the dialog closes.
    WhenModal([&](QWidget* dialog) {
        // The status label is recognised by its text beginning with "/", as a path does.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().startsWith(QLatin1Char('/')))
                status = label->text();
        QPushButton* ok = Button(dialog, "OK");
        // Read before the click, because the click closes the dialog.
        okEnabled = ok != nullptr && ok->isEnabled();
        if (ok != nullptr)
            ok->click();
        return true;
    });
    ASSERT_TRUE(browser.Execute());
    EXPECT_NE(initialised, nullptr);
    EXPECT_EQ(browser.Dialog(), nullptr);
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ(browser.Directory, Dir + "/alpha/beta");
    EXPECT_EQ(browser.CurrentPath(), browser.Directory);
    EXPECT_EQ(browser.DisplayName(), "beta");
    EXPECT_EQ(reported, browser.Directory);
    EXPECT_EQ(status.toStdString(), ShortenPath(browser.Directory, "/", "...", 35));
}

TEST_F(BrowseFolderTest, CancellingKeepsTheDirectory)
{
    TBrowseFolder browser;
    browser.Directory = Dir + "/alpha";
    browser.RestartAt(Dir); // outside a browse: ignored
    int opened = 0;
    browser.OnInitialized = [&](TBrowseFolder*, QDialog*) { ++opened; };
    WhenModal([&](QWidget* dialog) {
        Button(dialog, "Cancel")->click();
        return true;
    });
    EXPECT_FALSE(browser.Execute());
    // One opening shows that the earlier RestartAt was not kept for later.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(browser.Directory, Dir + "/alpha");
}

TEST_F(BrowseFolderTest, TheExtraButtonCanRestartTheBrowserElsewhere)
{
    TBrowseFolder browser;
    browser.Directory = Dir + "/alpha";
    browser.CustomButtonVisible = true;
    browser.SetCustomButtonCaption("Create New");
    // A width of 0 selects the default of 75.
    browser.SetCustomButtonWidth(0);
    EXPECT_EQ(browser.CustomButtonWidth(), 75);
    browser.SyncCustomButton = true;
    int opened = 0;
    browser.OnInitialized = [&](TBrowseFolder*, QDialog*) { ++opened; };
    // Makes a folder below the selected one and asks the browser to start again there, while
    // Execute is still running.
    browser.OnCustomButtonClick = [&](TBrowseFolder* sender, QDialog*) {
        const AnsiString made = sender->CurrentPath() + "/made";
        std::filesystem::create_directory(made);
        sender->RestartAt(made);
    };
    bool customEnabled = false;
    WhenModal([&](QWidget* dialog) {
        QPushButton* custom = Button(dialog, "Create New");
        if (custom == nullptr)
            return false;
        customEnabled = custom->isEnabled();
        EXPECT_EQ(custom->width(), 75);
        // The first window may be gone by the time the second opens, and the second may then
        // stand at its address: only a first window still alive is told apart by its address.
        QPointer<QWidget> first(dialog);
        custom->click();
        // The browser opens again at the new folder; choose it there.
        WhenModal([&, first](QWidget* again) {
            if ((first != nullptr && again == first.data()) || opened < 2)
                return false;
            Button(again, "OK")->click();
            return true;
        });
        return true;
    });
    ASSERT_TRUE(browser.Execute());
    EXPECT_TRUE(customEnabled); // follows OK, which a folder with a path enables
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(browser.Directory, Dir + "/alpha/made");
}

} // namespace
} // namespace kym
