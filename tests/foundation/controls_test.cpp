#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

#include "foundation/ui/CommandBar.h"
#include "foundation/ui/uImageButton.h"
#include "platform/gfx/colors.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;

TBitmap Filled(int32_t w, int32_t h, TColor color)
{
    TBitmap bitmap(w, h, pf24bit);
    bitmap.Canvas().Brush().SetColor(color);
    bitmap.Canvas().FillRect(TRect{0, 0, w, h});
    return bitmap;
}

// The smallest rectangle holding every pixel that is not the background colour.
TRect InkBounds(TBitmap& bitmap, TColor background)
{
    TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            if (bitmap.Canvas().Pixel(x, y) != background) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    return r;
}

bool HasPixel(TBitmap& bitmap, TColor color)
{
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            if (bitmap.Canvas().Pixel(x, y) == color)
                return true;
    return false;
}

void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint local)
{
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    if (type == QEvent::MouseMove)
        button = Qt::NoButton;
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// --- Image button

TEST(ImageButton, CaptionPlaceFollowsTheBoxAndThePressShift)
{
    struct Case {
        TRect textRect;
        bool pressed;
        TPoint drop;
        int32_t textHeight;
        TRect box;
        int32_t centerX;
        int32_t top;
    };
    // A button of 128 x 32 drawn at (10, 20), drop offset 1.
    const Case cases[] = {
        {{}, false, {2, 3}, 14, {10, 20, 138, 52}, 74, 29},
        {{}, true, {2, 3}, 14, {10, 20, 138, 52}, 77, 33},     // the shift moves the text
        {{4, 4, 60, 20}, true, {0, 0}, 14, {15, 25, 71, 41}, 43, 26}, // the shift moves the box
        {{4, 4, 60, 20}, false, {0, 0}, 14, {14, 24, 70, 40}, 42, 25},
        {{0, 0, 10, 5}, false, {0, 0}, 14, {10, 20, 20, 25}, 15, 16}, // (5 - 14) / 2 truncates to -4
    };
    for (const Case& c : cases) {
        TImageButtonTextLayout layout = ImageButtonTextLayout(10, 20, 128, 32, c.textRect, c.pressed, 1, c.drop,
                                                              c.textHeight);
        EXPECT_EQ(layout.Box, c.box);
        EXPECT_EQ(layout.CenterX, c.centerX);
        EXPECT_EQ(layout.Top, c.top);
    }
}

TEST(ImageButton, ShadowIsAQuarterOfTheRawFontColour)
{
    EXPECT_EQ(CaptionShadowColor(clBlack), clNone);
    EXPECT_EQ(CaptionShadowColor(0x01000000), clNone); // only a flag byte: black
    EXPECT_EQ(CaptionShadowColor(RGB(200, 100, 40)), RGB(50, 25, 10));
    EXPECT_EQ(CaptionShadowColor(clWhite), RGB(64, 64, 64)); // 63.75 rounds up
    // System colours are not resolved: the low byte of the index is taken as red.
    EXPECT_EQ(CaptionShadowColor(clWindowText), RGB(2, 0, 0));
}

TEST(ImageButton, FaceComesFromThePictureOfTheState)
{
    EnsureApp();
    TBitmap up = Filled(100, 40, clRed);
    TBitmap down = Filled(100, 40, clBlue);
    TImageButtonLook look;
    look.Width = 64;
    look.Height = 24;
    look.ImageRect = TRect{10, 5, 74, 29};
    look.UpFace = &up.Canvas();
    look.DownFace = &down.Canvas();

    TBitmap target = Filled(80, 40, clWhite);
    DrawImageButton(target.Canvas(), 8, 8, look);
    EXPECT_EQ(target.Canvas().Pixel(8, 8), clRed);
    EXPECT_EQ(target.Canvas().Pixel(71, 31), clRed);
    EXPECT_EQ(target.Canvas().Pixel(72, 32), clWhite); // only the face's rectangle is copied

    look.Pressed = true;
    DrawImageButton(target.Canvas(), 8, 8, look);
    EXPECT_EQ(target.Canvas().Pixel(8, 8), clBlue);

    look.DownFace = nullptr; // the up face stands in
    DrawImageButton(target.Canvas(), 8, 8, look);
    EXPECT_EQ(target.Canvas().Pixel(8, 8), clRed);
}

TEST(ImageButton, CaptionShiftsWhilePressedAndBlackHasNoShadow)
{
    EnsureApp();
    TFont font;
    font.SetName("Arial");
    font.SetHeight(-16);
    font.SetColor(clBlack);
    TImageButtonLook look;
    look.Width = 128;
    look.Height = 32;
    look.Caption = "Menu";
    look.Font = &font;
    look.DropOffset = 1;
    look.Drop = TPoint{2, 1};

    TBitmap upDrawn = Filled(128, 32, clWhite);
    DrawImageButton(upDrawn.Canvas(), 0, 0, look);
    TRect upInk = InkBounds(upDrawn, clWhite);
    ASSERT_LT(upInk.Left, upInk.Right);

    look.Pressed = true;
    TBitmap downDrawn = Filled(128, 32, clWhite);
    DrawImageButton(downDrawn.Canvas(), 0, 0, look);
    TRect downInk = InkBounds(downDrawn, clWhite);
    EXPECT_EQ(downInk.Left - upInk.Left, 3);
    EXPECT_EQ(downInk.Top - upInk.Top, 2);
    // Centred: the ink's middle is near the button's.
    EXPECT_NEAR((upInk.Left + upInk.Right) / 2, 64, 2);

    // A white caption on white shows only its shadow, one pixel right and down.
    font.SetColor(clWhite);
    look.Pressed = false;
    TBitmap shadowed = Filled(128, 32, clWhite);
    DrawImageButton(shadowed.Canvas(), 0, 0, look);
    TRect shadowInk = InkBounds(shadowed, clWhite);
    EXPECT_TRUE(HasPixel(shadowed, RGB(64, 64, 64)));
    EXPECT_EQ(shadowInk.Left, upInk.Left + 1);
    EXPECT_EQ(shadowInk.Top, upInk.Top + 1);
}

TEST(ImageButton, CaptionIsClippedToItsBox)
{
    EnsureApp();
    TFont font;
    font.SetHeight(-20);
    font.SetColor(clBlack);
    TImageButtonLook look;
    look.Width = 128;
    look.Height = 32;
    look.Caption = "A very long caption";
    look.Font = &font;
    look.TextRect = TRect{40, 0, 80, 32};
    TBitmap drawn = Filled(128, 32, clWhite);
    DrawImageButton(drawn.Canvas(), 0, 0, look);
    TRect ink = InkBounds(drawn, clWhite);
    EXPECT_GE(ink.Left, 40);
    EXPECT_LE(ink.Right, 80);
}

TEST(ImageButton, FacesAreDrawnRaisedOrSunken)
{
    EnsureApp();
    const TColor face = RGB(40, 80, 160);
    const TRect rect{10, 10, 138, 42};
    TBitmap up = Filled(200, 60, clWhite);
    TBitmap down = Filled(200, 60, clWhite);
    DrawImageButtonFace(up, rect, false, face);
    DrawImageButtonFace(down, rect, true, face);
    const auto brightness = [](TColor c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); };
    const auto at = [](TBitmap& b, int x, int y) { return b.Canvas().Pixel(x, y); };
    EXPECT_GT(brightness(at(up, 10, 20)), brightness(at(up, 137, 20)));     // lit from the top left
    EXPECT_LT(brightness(at(down, 10, 20)), brightness(at(down, 137, 20))); // pressed in
    EXPECT_GT(brightness(at(up, 70, 12)), brightness(at(up, 70, 39)));      // shaded downwards
    EXPECT_EQ(at(up, 9, 9), clWhite);
    EXPECT_EQ(at(up, 138, 42), clWhite);
}

TEST(ImageButton, TrackingFollowsThePointer)
{
    TImageButtonTracking t;
    EXPECT_FALSE(t.Move(false)); // no press: nothing tracked
    EXPECT_TRUE(t.Press());
    EXPECT_TRUE(t.Pressed && t.Tracking);
    EXPECT_TRUE(t.Move(false));
    EXPECT_FALSE(t.Pressed);
    EXPECT_FALSE(t.Move(false)); // no change, no repaint
    EXPECT_TRUE(t.Move(true));
    EXPECT_TRUE(t.Pressed);
    EXPECT_TRUE(t.Release());
    EXPECT_FALSE(t.Pressed || t.Tracking);
    EXPECT_FALSE(t.Release());
}

TEST(ImageButton, ClicksOnlyWhenReleasedInside)
{
    EnsureApp();
    TImageButton button;
    EXPECT_EQ(button.width(), 128);
    EXPECT_EQ(button.height(), 32);
    EXPECT_EQ(button.DropOffset(), 1);
    int clicks = 0;
    button.OnClick = [&](QObject* sender) {
        EXPECT_EQ(sender, &button);
        ++clicks;
    };
    SendMouse(&button, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(10, 10));
    EXPECT_TRUE(button.Pressed());
    SendMouse(&button, QEvent::MouseMove, Qt::LeftButton, QPoint(300, 10));
    EXPECT_FALSE(button.Pressed());
    EXPECT_TRUE(button.Tracking());
    SendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(300, 10));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button.Tracking());

    SendMouse(&button, QEvent::MouseButtonPress, Qt::RightButton, QPoint(10, 10));
    EXPECT_TRUE(button.Pressed()); // any button presses it
    SendMouse(&button, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(10, 10));
    EXPECT_EQ(clicks, 0);

    SendMouse(&button, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(10, 10));
    SendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(12, 12));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.Pressed());
}

TEST(ImageButton, PaintsIntoTheStoredPictureAtItsPlace)
{
    EnsureApp();
    TImage up;
    up.Picture().SetGraphic(nullptr);
    up.Picture().Bitmap().Assign(Filled(300, 100, clLime));
    TImage stored;
    stored.Picture().Bitmap().Assign(Filled(300, 100, clWhite));
    TImageButton button;
    button.ImageRect = TRect{20, 10, 148, 42};
    button.SetUpImage(&up);
    button.SetStoredImage(&stored);
    QImage shown = button.grab().toImage();

    TBitmap& menu = stored.Picture().Bitmap();
    EXPECT_EQ(menu.Canvas().Pixel(20, 10), clLime);
    EXPECT_EQ(menu.Canvas().Pixel(19, 10), clWhite);
    EXPECT_EQ(menu.Canvas().Pixel(148, 42), clWhite);
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 255, 0));
}

// --- Command bar rules

TEST(CommandBarRules, SlotsCountShownItemsOnly)
{
    const std::vector<bool> shown{true, false, true, true};
    EXPECT_EQ(CommandSlotOf(shown, 0), 0);
    EXPECT_EQ(CommandSlotOf(shown, 1), -1);
    EXPECT_EQ(CommandSlotOf(shown, 2), 1);
    EXPECT_EQ(CommandSlotOf(shown, 3), 2);
    EXPECT_EQ(CommandSlotOf(shown, 4), -1);

    const std::vector<bool> others{true, false, true};
    EXPECT_EQ(CommandSlotPosition(others, 0), 0);
    EXPECT_EQ(CommandSlotPosition(others, 1), 1); // after the first shown, before the hidden one
    EXPECT_EQ(CommandSlotPosition(others, 2), 3);
    EXPECT_EQ(CommandSlotPosition(others, 9), 3); // fewer shown: the end
    EXPECT_EQ(CommandSlotPosition(others, -2), 0);
}

// The cells of buttons of the given widths side by side in one row at the given top.
std::vector<TRect> CommandRow(const std::vector<int32_t>& widths, int32_t top = 0, int32_t height = 50)
{
    std::vector<TRect> cells;
    int32_t x = 0;
    for (int32_t w : widths) {
        cells.push_back(TRect{x, top, x + w, top + height});
        x += w;
    }
    return cells;
}

TEST(CommandBarRules, DragTargetsAreButtonCells)
{
    const std::vector<TRect> same = CommandRow({25, 25, 25, 25});
    EXPECT_EQ(CommandDragTargetSlot({60, 0}, same, 4), 2);
    EXPECT_EQ(CommandDragTargetSlot({-10, 0}, same, 4), 0); // truncates toward zero
    EXPECT_EQ(CommandDragTargetSlot({-60, 0}, same, 4), 0); // left of the first button
    EXPECT_EQ(CommandDragTargetSlot({500, 0}, same, 4), 3); // beyond the last
    // Buttons as wide as their captions: the cell is the button's own.
    EXPECT_EQ(CommandDragTargetSlot({60, 0}, CommandRow({70, 25, 25, 25}), 4), 0);
    EXPECT_EQ(CommandDragTargetSlot({80, 0}, CommandRow({70, 25, 25, 25}), 4), 1);
    EXPECT_EQ(CommandDragTargetSlot({0, 0}, {}, 4), 0);
}

TEST(CommandBarRules, DragTargetsInRowsTakeTheRowUnderThePointer)
{
    // Two rows: slots 0-2 on the first (0..50), 3-4 on the second (50..100).
    std::vector<TRect> cells = CommandRow({40, 40, 40});
    for (const TRect& cell : CommandRow({60, 60}, 50))
        cells.push_back(cell);
    const struct {
        TPoint At;
        int Slot;
    } cases[] = {
        {{10, 10}, 0},   {{90, 49}, 2},  {{10, 50}, 3}, {{70, 60}, 4},
        {{119, 10}, 2},  {{120, 10}, 3}, // right of the first row's last: the slot after it
        {{130, 99}, 5},                  // right of the last row's last: the end
        {{70, -30}, 1},                  // above every row: the first row
        {{10, 400}, 3},                  // below every row: the last row
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandDragTargetSlot(c.At, cells, 6), c.Slot) << c.At.X << "," << c.At.Y;
    EXPECT_EQ(CommandDragTargetSlot({130, 99}, cells, 5), 4); // never past the last list position
}

TEST(CommandBarRules, LayoutPacksShownItemsAndAddsAScrollBarWhenWide)
{
    TCommandLayout layout = LayoutCommandButtons({true, false, true}, {25, 25, 25}, 50, 0, 200);
    EXPECT_EQ(layout.Lefts, (std::vector<int32_t>{0, 25, 25}));
    EXPECT_EQ(layout.Range, 50);
    EXPECT_EQ(layout.Height, 50);

    layout = LayoutCommandButtons({true, false, true}, {25, 25, 25}, 50, 10, 200);
    EXPECT_EQ(layout.Lefts, (std::vector<int32_t>{-10, 15, 15}));
    EXPECT_EQ(layout.Range, 50);

    layout = LayoutCommandButtons({true, true, true}, {25, 25, 25}, 50, 0, 60);
    EXPECT_EQ(layout.Height, 50 + GetSystemMetrics(SM_CYHSCROLL));

    layout = LayoutCommandButtons({true, false, true}, {60, 99, 25}, 50, 0, 200);
    EXPECT_EQ(layout.Lefts, (std::vector<int32_t>{0, 60, 60}));
    EXPECT_EQ(layout.Range, 85);
}

TEST(CommandBarRules, WrappedRowsBreakAtTheBarsWidthAndEndFlush)
{
    // 30 + 40 + 50 = 120 fits a bar of 120 exactly; a bar one narrower breaks before the third.
    TCommandLayout layout = WrapCommandButtons({true, true, true}, {30, 40, 50}, 50, 120);
    EXPECT_EQ(layout.Lefts, (std::vector<int32_t>{0, 30, 70}));
    EXPECT_EQ(layout.Tops, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(layout.Height, 50);

    layout = WrapCommandButtons({true, true, true}, {30, 40, 50}, 50, 119);
    EXPECT_EQ(layout.Tops, (std::vector<int32_t>{0, 0, 50}));
    EXPECT_EQ(layout.Height, 100);
    // The first row's 49 spare pixels are shared out (25 + 24); the last row keeps its width.
    EXPECT_EQ(layout.Widths, (std::vector<int32_t>{55, 64, 50}));
    EXPECT_EQ(layout.Lefts, (std::vector<int32_t>{0, 55, 0}));
    EXPECT_EQ(layout.Range, 119);

    // A hidden item takes no room and waits where the next shown one is, or after the last.
    layout = WrapCommandButtons({true, false, true, false}, {30, 99, 50, 20}, 40, 60);
    EXPECT_EQ(layout.Tops, (std::vector<int32_t>{0, 40, 40, 40}));
    EXPECT_EQ(layout.Lefts, (std::vector<int32_t>{0, 0, 0, 50}));
    EXPECT_EQ(layout.Height, 80);

    // A button wider than the bar has a row of its own; no shown item is one row of nothing.
    layout = WrapCommandButtons({true, true}, {90, 20}, 50, 60);
    EXPECT_EQ(layout.Tops, (std::vector<int32_t>{0, 50}));
    EXPECT_EQ(WrapCommandButtons({false}, {25}, 50, 60).Height, 50);
}

TEST(CommandBarRules, StoredOrderText)
{
    EXPECT_EQ(JoinCommandOrder({"a", "b", "c"}), "a,b,c");
    EXPECT_EQ(JoinCommandOrder({}), "");
    EXPECT_EQ(SplitCommandOrder("a,,b"), (std::vector<AnsiString>{"a", "", "b"}));
    EXPECT_TRUE(SplitCommandOrder("").empty());
}

// --- Command bar

const char kMenusKey[] = "\\Software\\Halvane\\Menus";

class CommandBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        AnsiString pattern = TempFolder() + "kym-ctl-bar-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        setenv("KYM_REGISTRY_DIR", (Dir + "registry").c_str(), 1);
        Bar = std::make_unique<TCommandBar>();
        Bar->setObjectName("bar");
        for (const char* name : {"cmdA", "cmdB", "cmdC", "cmdD"}) {
            TCommandItem* item = Bar->Items()->Add();
            item->setObjectName(name);
        }
    }
    void TearDown() override
    {
        Bar.reset();
        unsetenv("KYM_REGISTRY_DIR");
        std::filesystem::remove_all(Dir);
    }

    TCommandItem* Item(const char* name) { return Bar->findChild<TCommandItem*>(name); }
    AnsiString Order()
    {
        AnsiString text;
        for (int i = 0; i < Bar->Items()->GetCount(); ++i)
            text += QStringToAnsi(Bar->Items()->GetItem(i)->objectName()).substr(3);
        return text;
    }
    AnsiString StoredOrder(const AnsiString& item = "Scheduler")
    {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        if (!registry.OpenKey(kMenusKey, false))
            return "<none>";
        return registry.ValueExists(item) ? registry.ReadString(item) : "<none>";
    }
    void StoreOrder(const AnsiString& text)
    {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(kMenusKey, true));
        registry.WriteString("Scheduler", text);
    }
    void KeepOrder()
    {
        Bar->SetRegistryKey(kMenusKey);
        Bar->SetRegistryItem("Scheduler");
    }
    // A right-button drag of an item from one point of the bar's content to another.
    void RightDrag(TCommandItem* item, int fromX, int toX)
    {
        SendMouse(item, QEvent::MouseButtonPress, Qt::RightButton, item->mapFrom(Bar.get(), QPoint(fromX, 5)));
        SendMouse(item, QEvent::MouseMove, Qt::RightButton, item->mapFrom(Bar.get(), QPoint(toX, 5)));
        SendMouse(item, QEvent::MouseButtonRelease, Qt::RightButton, item->mapFrom(Bar.get(), QPoint(toX, 5)));
    }

    AnsiString Dir;
    std::unique_ptr<TCommandBar> Bar;
};

TEST_F(CommandBarTest, ANewBarAndItsItems)
{
    TCommandBar bar;
    EXPECT_EQ(bar.width(), 200);
    EXPECT_EQ(bar.BtnHeight(), 50);
    EXPECT_EQ(bar.BtnWidth(), 25);
    EXPECT_EQ(bar.Items()->GetCount(), 0);
    EXPECT_EQ(bar.Items()->GetItem(0), nullptr);

    EXPECT_EQ(Order(), "ABCD");
    EXPECT_EQ(Item("cmdC")->x(), 50);
    EXPECT_EQ(Item("cmdC")->width(), 25);
    EXPECT_EQ(Item("cmdC")->height(), 50);
    EXPECT_EQ(Item("cmdA")->ImageIndex(), -1);
    EXPECT_EQ(Item("cmdA")->PendingSlot(), -1);
    EXPECT_EQ(Bar->height(), 50);
}

TEST_F(CommandBarTest, ButtonSidesBelowOneBecomeSixteen)
{
    Bar->SetBtnWidth(0);
    Bar->SetBtnHeight(-3);
    EXPECT_EQ(Bar->BtnWidth(), 16);
    EXPECT_EQ(Bar->BtnHeight(), 16);
    EXPECT_EQ(Item("cmdD")->x(), 48);
    EXPECT_EQ(Bar->height(), 16);
}

TEST_F(CommandBarTest, HidingAnItemClosesTheGap)
{
    Item("cmdB")->hide();
    EXPECT_EQ(Item("cmdB")->GetSlot(), -1);
    EXPECT_EQ(Item("cmdC")->x(), 25);
    EXPECT_EQ(Item("cmdD")->x(), 50);
    EXPECT_EQ(Item("cmdD")->GetSlot(), 2);
    EXPECT_EQ(Item("cmdB")->GetIndex(), 1); // keeps its list position
    Item("cmdB")->show();
    EXPECT_EQ(Item("cmdD")->x(), 75);
}

TEST_F(CommandBarTest, ItemsLeavingTheBarLeaveItsList)
{
    delete Item("cmdB");
    EXPECT_EQ(Order(), "ACD");
    EXPECT_EQ(Item("cmdC")->x(), 25);

    TCommandItem* d = Item("cmdD");
    QWidget elsewhere;
    d->setParent(&elsewhere);
    EXPECT_EQ(d->List(), nullptr);
    EXPECT_EQ(d->GetIndex(), 0);
    EXPECT_EQ(Order(), "AC");
    d->setParent(Bar.get());
    EXPECT_EQ(Order(), "ACD");
    EXPECT_TRUE(d->IsShown());

    TCommandItem* first = Bar->Items()->AddAt(0);
    first->setObjectName("cmdE");
    EXPECT_EQ(Order(), "EACD");
}

TEST_F(CommandBarTest, SetIndexAndSetSlotMoveItems)
{
    Item("cmdD")->SetIndex(0);
    EXPECT_EQ(Order(), "DABC");
    Item("cmdA")->hide();
    Item("cmdC")->SetSlot(1); // just after the first shown item (D), before the hidden A
    EXPECT_EQ(Order(), "DCAB");
    Item("cmdD")->SetSlot(7);
    EXPECT_EQ(Order(), "CABD");
    Item("cmdA")->SetSlot(0); // hidden items take no slot
    EXPECT_EQ(Order(), "CABD");
}

TEST_F(CommandBarTest, RightDragReordersLiveAndKeepsTheOrder)
{
    KeepOrder();
    RightDrag(Item("cmdA"), 5, 60);
    EXPECT_EQ(Order(), "BCAD");
    EXPECT_EQ(Item("cmdA")->x(), 50);
    EXPECT_FALSE(Item("cmdA")->Dragging());
    EXPECT_EQ(StoredOrder(), "cmdB,cmdC,cmdA,cmdD");

    RightDrag(Item("cmdB"), 5, 1000); // beyond the last button: the end
    EXPECT_EQ(Order(), "CADB");
    RightDrag(Item("cmdB"), 80, -200); // left of the first: the front
    EXPECT_EQ(Order(), "BCAD");
    EXPECT_EQ(StoredOrder(), "cmdB,cmdC,cmdA,cmdD");
}

TEST_F(CommandBarTest, ADragEndingWhereItStartedWritesNothing)
{
    KeepOrder();
    RightDrag(Item("cmdC"), 55, 60);
    EXPECT_EQ(Order(), "ABCD");
    EXPECT_EQ(StoredOrder(), "<none>");

    // Left-button drags press the button and reorder nothing.
    int clicks = 0;
    Item("cmdA")->OnClick = [&](QObject*) { ++clicks; };
    SendMouse(Item("cmdA"), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5));
    SendMouse(Item("cmdA"), QEvent::MouseMove, Qt::LeftButton, QPoint(70, 5));
    SendMouse(Item("cmdA"), QEvent::MouseMove, Qt::LeftButton, QPoint(5, 5));
    SendMouse(Item("cmdA"), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(5, 5));
    EXPECT_EQ(Order(), "ABCD");
    EXPECT_EQ(clicks, 1);
}

TEST_F(CommandBarTest, AStoredOrderMovesTheNamedItemsToTheFront)
{
    KeepOrder();
    StoreOrder("cmdD,cmdX,cmdB");
    Bar->LoadOrder();
    EXPECT_EQ(Order(), "DBAC");

    // A name of something that is not an item ends the load there.
    QLabel label(Bar.get());
    label.setObjectName("lblTitle");
    StoreOrder("cmdC,lblTitle,cmdA");
    Bar->LoadOrder();
    EXPECT_EQ(Order(), "CDBA");
}

TEST_F(CommandBarTest, ABarWithoutAKeyNeverTouchesTheRegistry)
{
    Bar->SaveOrder();
    RightDrag(Item("cmdA"), 5, 60);
    Bar->LoadOrder();
    EXPECT_FALSE(std::filesystem::exists(RegistryFileName(HKEY_LOCAL_MACHINE)));
}

TEST_F(CommandBarTest, LoadingAppliesPendingSlotsThenTheStoredOrder)
{
    Bar.reset();
    Bar = std::make_unique<TCommandBar>();
    Bar->BeginLoading();
    for (const char* name : {"cmdA", "cmdB", "cmdC", "cmdD"})
        (new TCommandItem(Bar.get()))->setObjectName(name);
    EXPECT_TRUE(Item("cmdA")->Loading());
    Item("cmdA")->SetSlot(2);
    Item("cmdC")->SetSlot(0);
    EXPECT_EQ(Item("cmdA")->PendingSlot(), 2);
    EXPECT_EQ(Order(), "ABCD");
    Bar->Loaded();
    EXPECT_EQ(Order(), "CBAD");
    EXPECT_EQ(Item("cmdA")->PendingSlot(), -1);
    EXPECT_EQ(Item("cmdA")->x(), 50);

    // A deferred bar applies the stored order when the deferral ends, to items made since.
    Bar.reset();
    StoreOrder("cmdE,cmdA");
    Bar = std::make_unique<TCommandBar>();
    KeepOrder();
    Bar->SetDeferReorder(true);
    Bar->BeginLoading();
    for (const char* name : {"cmdA", "cmdB"})
        (new TCommandItem(Bar.get()))->setObjectName(name);
    Bar->Loaded();
    EXPECT_EQ(Order(), "AB");
    Bar->Items()->Add()->setObjectName("cmdE");
    Bar->SetDeferReorder(false);
    EXPECT_EQ(Order(), "EAB");
}

TEST_F(CommandBarTest, ShortCutsReachTheFirstShownEnabledItem)
{
    const TShortCut ctrlS = ShortCut('S', false, true, false);
    EXPECT_EQ(ctrlS, 0x4053);
    EXPECT_EQ(ShortCutFromQtKey(Qt::Key_S, Qt::ControlModifier), ctrlS);
    QObject* clicked = nullptr;
    for (const char* name : {"cmdA", "cmdB", "cmdC"}) {
        Item(name)->SetShortCut(ctrlS);
        Item(name)->OnClick = [&](QObject* sender) { clicked = sender; };
    }
    Item("cmdA")->hide();
    Item("cmdB")->setEnabled(false);
    EXPECT_TRUE(Bar->ExecuteShortCut(ctrlS));
    EXPECT_EQ(clicked, Item("cmdC"));
    EXPECT_FALSE(Bar->ExecuteShortCut(ShortCut('T', false, true, false)));
    Item("cmdD")->SetShortCut(ShortCut(0x70, false, false, false));
    EXPECT_TRUE(Bar->ExecuteShortCut(0x70)); // an item without a handler still takes the key
}

TEST_F(CommandBarTest, GlyphsComeFromTheImageList)
{
    auto images = std::make_unique<TImageList>(nullptr, 16, 16);
    images->Add(Filled(16, 16, clRed));
    images->Add(Filled(16, 16, clBlue));
    Item("cmdA")->SetImageIndex(1);
    EXPECT_TRUE(Item("cmdA")->Glyph().Empty()); // no list yet
    Bar->SetImageList(images.get());
    ASSERT_FALSE(Item("cmdA")->Glyph().Empty());
    EXPECT_EQ(Item("cmdA")->Glyph().Canvas().Pixel(8, 8), clBlue);
    Item("cmdA")->SetImageIndex(0);
    EXPECT_EQ(Item("cmdA")->Glyph().Canvas().Pixel(8, 8), clRed);
    images.reset();
    EXPECT_EQ(Bar->ImageList(), nullptr);
    Bar->RefreshGlyphs();
    EXPECT_TRUE(Item("cmdA")->Glyph().Empty());
}

TEST_F(CommandBarTest, ItemsPaintGlyphsWithTheLowerLeftColourTransparent)
{
    Bar->SetBtnWidth(40);
    Bar->SetBtnHeight(40);
    TBitmap glyph = Filled(16, 16, clGreen);
    glyph.Canvas().Brush().SetColor(clRed);
    glyph.Canvas().FillRect(TRect{4, 4, 12, 12});
    TCommandItem* item = Item("cmdA");
    item->SetGlyph(&glyph);
    QImage shown = item->grab().toImage();
    // The glyph is centred in the inner rectangle (2..36 across when up).
    EXPECT_EQ(shown.pixelColor(19, 19), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(12, 12), QColor::fromRgb(ColorToRgbPixel(GetSysColor(COLOR_BTNFACE))));

    DisabledGlyphFilter = [](TBitmap& g) {
        g.Canvas().Brush().SetColor(clGray);
        g.Canvas().FillRect(TRect{4, 4, 12, 12});
    };
    item->setEnabled(false);
    shown = item->grab().toImage();
    DisabledGlyphFilter = nullptr;
    EXPECT_EQ(shown.pixelColor(19, 19), QColor(128, 128, 128));
}

// A caption wider than its button is drawn smaller (and, at the smallest size, shortened with an
// ellipsis) so that it stands whole inside the button instead of being cut at both ends.
TEST_F(CommandBarTest, CaptionsStandWholeInsideTheirButtons)
{
    Bar->SetBtnWidth(40);
    Bar->SetBtnHeight(40);
    TCommandItem* item = Item("cmdA");
    item->SetLayout(blGlyphTop);
    item->Font().SetName("Arial");
    item->Font().SetHeight(-12);
    const QColor face = QColor::fromRgb(ColorToRgbPixel(GetSysColor(COLOR_BTNFACE)));
    for (const char* caption : {"New", "Main Menu", "Erase Schedule"}) {
        item->SetCaption(caption);
        const QImage shown = item->grab().toImage();
        int left = shown.width(), right = -1;
        for (int y = shown.height() - 16; y < shown.height() - 3; ++y)
            for (int x = 2; x < shown.width() - 3; ++x)
                if (qGray(shown.pixel(x, y)) < qGray(face.rgb()) - 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << caption << ": no caption drawn";
        // The inner box runs from 2 to 37 (the right edge keeps the press inset); a whole
        // caption keeps a pixel clear at each side, a cut one runs to both edges.
        EXPECT_GT(left, 2) << caption;
        EXPECT_LT(right, shown.width() - 3) << caption;
    }
}

TEST_F(CommandBarTest, WideBarsScrollTheirItems)
{
    Bar->show();
    Bar->resize(60, Bar->height());
    EXPECT_EQ(Bar->height(), 50 + GetSystemMetrics(SM_CYHSCROLL));
    ASSERT_TRUE(Bar->HorzScrollBar()->isVisibleTo(Bar.get()));
    EXPECT_EQ(Bar->HorzScrollBar()->maximum(), 100 - 60);
    Bar->SetScrollPosition(30);
    EXPECT_EQ(Item("cmdA")->x(), -30);
    EXPECT_EQ(Item("cmdC")->x(), 20);
    // Dragging counts in the bar's content: the pointer over C's cell moves A there.
    RightDrag(Item("cmdA"), -25, 25);
    EXPECT_EQ(Order(), "BCAD");
}

// A wrapping bar never scrolls: its items break into rows inside its width, it grows a row at
// a time, and a drag follows the pointer into another row.
TEST_F(CommandBarTest, WrappingBarsShowEveryItemInRows)
{
    Bar->show();
    Bar->SetWrap(true);
    Bar->resize(60, Bar->height());
    EXPECT_FALSE(Bar->HorzScrollBar()->isVisibleTo(Bar.get()));
    EXPECT_EQ(Bar->height(), 100);
    for (const char* name : {"cmdA", "cmdB", "cmdC", "cmdD"}) {
        const QRect cell = Item(name)->geometry();
        EXPECT_TRUE(QRect(0, 0, 60, 100).contains(cell)) << name;
    }
    EXPECT_EQ(Item("cmdC")->pos(), QPoint(0, 50));
    Bar->resize(100, Bar->height());
    EXPECT_EQ(Bar->height(), 50); // 4 x 25 fits one row exactly
    Bar->resize(99, Bar->height());
    EXPECT_EQ(Bar->height(), 100);

    Bar->resize(60, Bar->height());
    SendMouse(Item("cmdA"), QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 5));
    SendMouse(Item("cmdA"), QEvent::MouseButtonRelease, Qt::RightButton, Item("cmdA")->mapFrom(Bar.get(), QPoint(55, 75)));
    EXPECT_EQ(Order(), "BCDA");
}

} // namespace
} // namespace kym
