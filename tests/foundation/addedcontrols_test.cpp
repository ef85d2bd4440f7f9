/*
 * Drives a set of controls through their setters and through real Qt events, then reads back the
 * values, geometry, focus and pixels they end up with. The date tests work from one shared day and
 * time; the mouse tests build their events through one helper. Every test that creates widgets
 * calls EnsureApp first, because Qt needs an application object before a widget exists. Where
 * focus or layout matters, the form is shown and pending events are processed before anything is
 * checked. The last test needs no widgets and looks at a shared process-wide object.
 */
#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "foundation/ui/uAddCtrls.h"
#include "platform/gfx/colors.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/qtstrings.h"
#include "tests/foundation/controls_helpers.h"

namespace kym {
namespace {

using controls_test::EnsureApp;

// A TDateTime counts days in its whole part and the time of day in its fraction, so kDay has no
// time, kNoon is 0.5, and their sum is noon on 5 March 2024.
const TDateTime kDay = EncodeDate(2024, 3, 5);
const TDateTime kNoon = EncodeTime(12, 0, 0, 0);

AnsiString Shown(const TDateTimeEdit& edit)
{
    return QStringToAnsi(edit.text());
}

TEST(AddedControlsTest, DateTimeEditCutsClampsAndShows)
{
    EnsureApp();
    struct TCase {
        const char* Name;
        TDateTimeEditTypes Kind;
        TDateTime First, Last, Set;
        TDateTime Expected;
    };
    // Each row uses a fresh edit. A First or Last of 0 means that limit is never set, so the first
    // three rows test only the cut to day or time, and the others only the clamping.
    const std::vector<TCase> cases = {
        {"date and time kept whole", dteDateTime, 0, 0, kDay + kNoon, kDay + kNoon},
        {"date only keeps the day", dteDateOnly, 0, 0, kDay + kNoon, kDay},
        {"time only keeps the time", dteTimeOnly, 0, 0, kDay + kNoon, kNoon},
        {"earlier than the first date", dteDateOnly, kDay, 0, kDay - 3, kDay},
        {"later than the last date", dteDateOnly, 0, kDay, kDay + 3, kDay},
        {"within the limits", dteDateOnly, kDay - 5, kDay + 5, kDay + 1, kDay + 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDateTimeEdit edit;
        edit.SetEditType(c.Kind);
        if (c.First != 0)
            edit.SetFirstDate(c.First);
        if (c.Last != 0)
            edit.SetLastDate(c.Last);
        edit.SetEditDate(c.Set);
        EXPECT_DOUBLE_EQ(edit.EditDate(), c.Expected);
        EXPECT_FALSE(edit.IsBlank());
        // The expected text is built with the edit's own display format, so the check doesn't
        // depend on the locale's date layout.
        EXPECT_EQ(Shown(edit), FormatDateTime(edit.GetDisplayFormat(), c.Expected));
    }

    // The limits push each other to stay in order: a last date of kDay - 2 pulls the first date
    // down from kDay, and a first date of kDay + 4 then pushes the last one up. The held value of
    // 0 isn't moved into the range by this.
    TDateTimeEdit edit;
    edit.SetFirstDate(kDay);
    edit.SetLastDate(kDay - 2);
    EXPECT_DOUBLE_EQ(edit.FirstDate(), kDay - 2);
    edit.SetFirstDate(kDay + 4);
    EXPECT_DOUBLE_EQ(edit.LastDate(), kDay + 4);
    EXPECT_DOUBLE_EQ(edit.EditDate(), 0);

    // Changing the kind cuts the value already held.
    edit.SetEditDate(kDay + 4 + kNoon);
    edit.SetEditType(dteDateOnly);
    EXPECT_DOUBLE_EQ(edit.EditDate(), kDay + 4);
    EXPECT_EQ(edit.GetDisplayFormat(), "ddddd");
    // An edit mask takes the place of the default format: four days after 5 March shows as
    // 2024/03/09.
    edit.SetEditMask("yyyy/mm/dd");
    EXPECT_EQ(Shown(edit), "2024/03/09");
}

TEST(AddedControlsTest, DateTimeEditMidnightAndBlanks)
{
    EnsureApp();
    TDateTimeEdit time;
    time.SetEditType(dteTimeOnly);
    // kDay has no fraction, so as a time only it is midnight, which shows as empty text until
    // midnight is allowed.
    time.SetEditDate(kDay);
    EXPECT_EQ(Shown(time), "");
    time.SetAllowMidnight(true);
    EXPECT_EQ(Shown(time), FormatDateTime("tt", 0));

    TDateTimeEdit strict;
    strict.SetAllowBlank(false);
    strict.SetEditDate(kDay);
    strict.setText(QString());
    EXPECT_FALSE(strict.IsBlank());
    // With blanks refused, neither empty text nor a request to be blank changes the held date.
    // Clear still sets it to 0.
    strict.SetIsBlank(true);
    EXPECT_DOUBLE_EQ(strict.EditDate(), kDay);
    strict.Clear();
    EXPECT_DOUBLE_EQ(strict.EditDate(), 0);
    EXPECT_EQ(Shown(strict), "");

    TDateTimeEdit loose;
    loose.SetEditDate(kDay);
    loose.Clear();
    EXPECT_TRUE(loose.IsBlank());
    EXPECT_DOUBLE_EQ(loose.EditDate(), 0);
    loose.SetEditDate(kDay);
    EXPECT_FALSE(loose.IsBlank());
    loose.SetIsBlank(true);
    EXPECT_DOUBLE_EQ(loose.EditDate(), 0);
    EXPECT_EQ(Shown(loose), "");
}

TEST(AddedControlsTest, DateTimeEditReadsItsTextWhenLeft)
{
    EnsureApp();
    QWidget form;
    auto* edit = new TDateTimeEdit(&form);
    // The second edit exists to take the focus, so that the first one is left and reads its typed
    // text.
    auto* other = new TDateTimeEdit(&form);
    edit->SetEditType(dteDateOnly);
    edit->SetEditMask("yyyy/mm/dd");
    form.show();
    QApplication::setActiveWindow(&form);
    edit->setFocus();
    QApplication::processEvents();
    edit->setText(QStringLiteral("2024/03/05"));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(edit->EditDate(), kDay);
    EXPECT_EQ(Shown(*edit), "2024/03/05");

    // Only blanks: blank when blanks are allowed, else read (as 0, then clamped).
    edit->setText(QStringLiteral("   "));
    edit->CMExit();
    EXPECT_TRUE(edit->IsBlank());
    EXPECT_EQ(Shown(*edit), "");
    edit->SetAllowBlank(false);
    // Blank text now reads as 0, which lies below this first date, so the result is kDay - 1.
    edit->SetFirstDate(kDay - 1);
    edit->setText(QStringLiteral("   "));
    edit->CMExit();
    EXPECT_DOUBLE_EQ(edit->EditDate(), kDay - 1);
    edit->setText(QStringLiteral("not a date"));
    edit->CMExit();
    EXPECT_DOUBLE_EQ(edit->EditDate(), kDay - 1);
}

void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint at)
{
    // Qt reports the button that caused an event apart from those held during it: a release has
    // none held any more, and a move has no causing button but keeps the held one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST(AddedControlsTest, DragPanelMovesItsTargetByTheMouseDelta)
{
    EnsureApp();
    struct TCase {
        const char* Name;
        bool DragParent, DragSelf;
        Qt::MouseButton Button;
        QPoint ParentMove, PanelMove;
    };
    // The pointer goes from (10, 5) to (30, 12), so whatever is dragged must move by (20, 7).
    const std::vector<TCase> cases = {
        {"parent", true, false, Qt::LeftButton, QPoint(20, 7), QPoint(0, 0)},
        {"itself", false, true, Qt::LeftButton, QPoint(0, 0), QPoint(20, 7)},
        {"nothing", false, false, Qt::LeftButton, QPoint(0, 0), QPoint(0, 0)},
        {"right button", true, false, Qt::RightButton, QPoint(0, 0), QPoint(0, 0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QWidget desk;
        desk.resize(400, 300);
        auto* floating = new QWidget(&desk);
        floating->setGeometry(50, 40, 150, 100);
        auto* panel = new TDragPanel(floating);
        EXPECT_EQ(panel->geometry(), QRect(0, 0, 150, 18));
        // Checked above while still aligned to the top; without alignment the panel keeps the
        // position a drag gives it.
        panel->SetAlign(alNone);
        panel->SetDragSelf(c.DragSelf);
        // Turning one drag mode on turns the other off, but passing false here must leave DragSelf
        // as just set, which the "itself" row relies on.
        panel->SetDragParent(c.DragParent);
        EXPECT_EQ(panel->GetDragTarget() != nullptr, c.DragParent || c.DragSelf);
        SendMouse(panel, QEvent::MouseButtonPress, c.Button, QPoint(10, 5));
        SendMouse(panel, QEvent::MouseMove, c.Button, QPoint(30, 12));
        SendMouse(panel, QEvent::MouseButtonRelease, c.Button, QPoint(30, 12));
        // A move after the release, with no button held, must not continue the drag.
        SendMouse(panel, QEvent::MouseMove, Qt::NoButton, QPoint(60, 15));
        EXPECT_EQ(floating->pos(), QPoint(50, 40) + c.ParentMove);
        EXPECT_EQ(panel->pos(), c.PanelMove);
    }
    // Along the top of its parent, following the parent's width.
    QWidget parent;
    parent.resize(200, 100);
    auto* top = new TDragPanel(&parent);
    parent.show();
    parent.resize(260, 100);
    EXPECT_EQ(top->geometry(), QRect(0, 0, 260, 18));

    TDragPanel panel;
    panel.SetDragSelf(true);
    EXPECT_FALSE(panel.DragParent());
    panel.SetDragParent(true);
    EXPECT_FALSE(panel.DragSelf());
}

TEST(AddedControlsTest, DragPanelTitleLookAndPlainLook)
{
    EnsureApp();
    // Static so that the hook's lambda can reach it without a capture; cleared because it outlives
    // a single run of the test.
    static std::vector<std::pair<TColor, TColor>> fills;
    fills.clear();
    TDragPanel panel;
    panel.resize(120, 18);
    panel.SetColorSet(dpCustom);
    panel.SetColor(clNavy);
    panel.SetColor2(clNavy);
    EXPECT_FALSE(panel.PaintsTitle());
    TBitmap shown;
    panel.DrawTo(shown);
    EXPECT_EQ(shown.Canvas().Pixel(1, 1), clNavy);
    EXPECT_EQ(shown.Canvas().Pixel(118, 16), clNavy);

    // A gradient differing from Color goes to the blending code when it is there.
    panel.SetColor2(clAqua);
    EXPECT_TRUE(panel.PaintsTitle());
    // With no hook installed the panel falls back to a plain fill in Color, although PaintsTitle
    // is already true.
    panel.DrawTo(shown);
    EXPECT_EQ(shown.Canvas().Pixel(118, 16), clNavy);
    // Fills everything with the end colour, so an aqua pixel in the middle proves that the hook
    // did the painting.
    SetFillGradientHook([](TCanvas& canvas, const TRect& rect, TColor start, TColor end) {
        fills.emplace_back(start, end);
        canvas.Brush().SetColor(end);
        canvas.FillRect(rect);
    });
    panel.SetBevelOuter(bvRaised);
    panel.DrawTo(shown);
    // The hook is global, so it is removed before the assertion below can end the test early.
    SetFillGradientHook(nullptr);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0], std::make_pair(clNavy, clAqua));
    EXPECT_EQ(shown.Canvas().Pixel(60, 9), clAqua);
    EXPECT_EQ(shown.Canvas().Pixel(60, 0), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(shown.Canvas().Pixel(60, 17), ColorToRGB(clBtnShadow));

    panel.SetColorSet(dpInactiveTitle);
    EXPECT_EQ(ColorToRGB(panel.Color()), GetSysColor(COLOR_INACTIVECAPTION));
    EXPECT_EQ(ColorToRGB(panel.Font().Color()), GetSysColor(COLOR_INACTIVECAPTIONTEXT));
    EXPECT_FALSE(panel.IsColorStored());
}

TEST(AddedControlsTest, KeyScrollBoxKeepsTabAndEscape)
{
    EnsureApp();
    TModalForm form;
    auto* box = new TKeyScrollBox(&form);
    box->setGeometry(0, 0, 100, 100);
    // Both widgets accept focus by Tab, so an unhandled Tab would have somewhere to go.
    box->setFocusPolicy(Qt::StrongFocus);
    auto* next = new QWidget(&form);
    next->setFocusPolicy(Qt::StrongFocus);
    next->setGeometry(0, 100, 100, 20);
    std::vector<int> keys;
    box->OnKeyDown = [&](QObject*, int key, Qt::KeyboardModifiers) { keys.push_back(key); };
    form.show();
    QApplication::setActiveWindow(&form);
    box->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(box->hasFocus());
    for (int key : {int(Qt::Key_Tab), int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
    }
    // The box receives all three keys itself, in order, while focus stays put and the form stays
    // open.
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Tab, Qt::Key_Escape, Qt::Key_Return}));
    EXPECT_TRUE(box->hasFocus());
    EXPECT_TRUE(form.isVisible());
}

TEST(AddedControlsTest, BorderFormDrawsOnePixelRoundItsClientArea)
{
    EnsureApp();
    TBorderForm form;
    form.SetClientSize(40, 20);
    form.show();
    QApplication::processEvents();
    // One pixel of border on each side turns a 40 by 20 client area into 42 by 22, which makes
    // (41, 21) the last border pixel.
    EXPECT_EQ(form.size(), QSize(42, 22));
    EXPECT_EQ(form.ClientArea()->geometry(), QRect(1, 1, 40, 20));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    const QImage shown = form.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(41, 21), QColor(Qt::black));
    EXPECT_NE(shown.pixelColor(1, 1), QColor(Qt::black));
}

TEST(AddedControlsTest, SecurityTokenWithoutProcessTokenReportsSuccess)
{
    TSecurityToken& token = SecurityToken();
    EXPECT_EQ(&token, &SecurityToken());
    EXPECT_FALSE(token.HasToken());
    EXPECT_TRUE(token.EnablePrivilege("SeShutdownPrivilege"));
    // Without a token nothing is looked up, so even an unknown name reports success.
    EXPECT_TRUE(token.EnablePrivilege("NoSuchPrivilege"));
    EXPECT_TRUE(token.DisablePrivilege("SeShutdownPrivilege"));
    EXPECT_TRUE(token.RestorePrivileges());
}

} // namespace
} // namespace kym
