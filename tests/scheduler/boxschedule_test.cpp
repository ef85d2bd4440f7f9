#include <gtest/gtest.h>

#include <algorithm>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "scheduler/uBoxSchedule.h"
#include "tests/common/qt_app.h"

using namespace kym;

namespace {

struct GridCase {
    const char* name;
    int w, h, box;
    TBoxSchedulerOptions options;
    int arrowWidth;
    int effW, effH, horz, vert;
};

TEST(BoxScheduleTest, LayoutTable)
{
    const GridCase cases[] = {
        {"optimal 384x288", 384, 288, 96, kDefaultBoxOptions, 0, 96, 96, 4, 3},
        {"optimal stretches", 400, 300, 96, kDefaultBoxOptions, 0, 100, 100, 4, 3},
        {"design sizes", 400, 300, 96, bsoMultiSelect, 0, 96, 96, 4, 3},
        // A panel shrunk to its title is smaller than one box: sizes stay at least one pixel.
        {"smaller than a box", 50, 10, 96, kDefaultBoxOptions, 0, 50, 10, 1, 1},
        {"zero size", 0, 0, 96, kDefaultBoxOptions, 0, 1, 1, 1, 1},
        {"single line with arrows", 420, 80, 96, kDefaultBoxOptions | bsoSingleLine, 20, 126, 80, 5, 1},
    };
    for (const auto& c : cases) {
        TBoxGrid g;
        g.SetOptions(c.options);
        if (c.arrowWidth)
            g.SetArrowWidth(c.arrowWidth);
        g.SetBoxWidth(c.box);
        g.SetBoxHeight(c.box);
        g.SetClientSize(c.w, c.h);
        EXPECT_EQ(g.EffectiveWidth(), c.effW) << c.name;
        EXPECT_EQ(g.EffectiveHeight(), c.effH) << c.name;
        EXPECT_EQ(g.HorzBoxes(), c.horz) << c.name;
        EXPECT_EQ(g.VertBoxes(), c.vert) << c.name;
    }
}

TEST(BoxScheduleTest, PropertyLimits)
{
    TBoxGrid g;
    g.SetBoxWidth(3);
    EXPECT_EQ(g.BoxWidth(), 8);
    g.SetMinRange(10);
    g.SetMaxRange(4);
    EXPECT_EQ(g.MinRange(), 4);
    EXPECT_EQ(g.ItemIndex(), 4);
    g.SetMaxRange(2);
    g.SetMinRange(5);
    EXPECT_EQ(g.MaxRange(), 5);
    g.SetArrowWidth(10);
    EXPECT_TRUE(g.Has(bsoSingleLine));
    g.SetOptions(kDefaultBoxOptions);
    EXPECT_EQ(g.ArrowWidth(), 0);
}

// 4 x 3 cells of 96 pixels over boxes 0..100.
TBoxGrid& Grid(TBoxGrid& g, int32_t max = 100)
{
    g.SetClientSize(384, 288);
    g.SetMaxRange(max);
    return g;
}

TEST(BoxScheduleTest, SelectScrolling)
{
    TBoxGrid g;
    Grid(g);
    std::vector<std::pair<char, int32_t>> events;
    g.OnSelect = [&](int32_t i) { events.push_back({'s', i}); };
    g.OnDeselect = [&](int32_t i) { events.push_back({'d', i}); };
    // At the top: 11 boxes and the next arrow in the last cell.
    EXPECT_FALSE(g.PrevShown());
    EXPECT_TRUE(g.NextShown());
    EXPECT_EQ(g.VisibleCount(), 11);
    EXPECT_TRUE(g.BoxRect(11).isEmpty());
    EXPECT_EQ(g.BoxRect(5), QRect(96, 96, 96, 96));
    // The box just after the visible range becomes the last visible one, the next arrow stays.
    g.SetItemIndex(11);
    EXPECT_EQ(events, (std::vector<std::pair<char, int32_t>>{{'d', 0}, {'s', 11}}));
    EXPECT_TRUE(g.PrevShown());
    EXPECT_EQ(g.LastVisible(), 11);
    EXPECT_FALSE(g.BoxRect(11).isEmpty());
    EXPECT_TRUE(g.NextShown());
    // Past the range clamps to MaxRange, shown as the last cell (no next arrow).
    g.SetItemIndex(500);
    EXPECT_EQ(g.ItemIndex(), 100);
    EXPECT_EQ(g.LastVisible(), 100);
    EXPECT_FALSE(g.NextShown());
    EXPECT_EQ(g.BoxRect(100), QRect(288, 192, 96, 96));
    // Back to box 1 shows the start (box 1 then has no previous arrow to hide it).
    g.SetItemIndex(1);
    EXPECT_EQ(g.TopIndex(), 0);
    EXPECT_FALSE(g.PrevShown());
}

TEST(BoxScheduleTest, AlwaysArrowsTakeCells)
{
    TBoxGrid g;
    g.SetOptions(kDefaultBoxOptions | bsoAlwaysArrows);
    Grid(g, 5);
    EXPECT_TRUE(g.PrevShown());
    EXPECT_TRUE(g.NextShown());
    EXPECT_FALSE(g.CanMove(sbLeft));
    EXPECT_FALSE(g.CanMove(sbRight));
    EXPECT_EQ(g.BoxRect(0), QRect(96, 0, 96, 96));
    EXPECT_EQ(g.ArrowRect(sbRight), QRect(288, 192, 96, 96));
}

TEST(BoxScheduleTest, KeysAndRowStep)
{
    TBoxGrid g;
    Grid(g);
    const struct { int key; int32_t from, to; } cases[] = {
        {Qt::Key_Right, 0, 1}, {Qt::Key_Left, 0, 0},   {Qt::Key_Down, 0, 4},
        {Qt::Key_End, 0, 100}, {Qt::Key_Home, 50, 0},  {Qt::Key_PageDown, 0, 10},
        {Qt::Key_PageUp, 100, 90},
    };
    for (const auto& c : cases) {
        g.SetItemIndex(c.from);
        EXPECT_TRUE(g.KeyDown(c.key));
        EXPECT_EQ(g.ItemIndex(), c.to) << c.key << " from " << c.from;
    }
    EXPECT_FALSE(g.KeyDown(Qt::Key_A));
    TBoxGrid line;
    line.SetOptions(kDefaultBoxOptions | bsoSingleLine);
    line.SetClientSize(384, 80);
    line.SetMaxRange(100);
    line.SetItemIndex(50);
    EXPECT_EQ(line.RowStep(), 2); // four cells less both arrows
}

// Paging through the boxes one screen at a time shows each of them: every screen starts at
// or before the box after the last one of the screen before, going down and coming back up.
TEST(BoxScheduleTest, PagingShowsEveryBox)
{
    for (int32_t max : {100, 2000}) {
        TBoxGrid g;
        Grid(g, max);
        std::vector<bool> seen(size_t(max) + 1);
        auto look = [&] {
            for (int32_t i = g.TopIndex(); i <= g.LastVisible(); ++i)
                seen[size_t(i)] = true;
        };
        look();
        for (int key : {Qt::Key_PageDown, Qt::Key_PageUp}) {
            const int32_t end = key == Qt::Key_PageDown ? max : 0;
            for (int presses = 0; g.ItemIndex() != end && presses <= max; ++presses) {
                const int32_t top = g.TopIndex(), last = g.LastVisible();
                g.KeyDown(key);
                if (key == Qt::Key_PageDown) {
                    EXPECT_LE(g.TopIndex(), last + 1) << "after box " << last;
                } else {
                    EXPECT_GE(g.LastVisible(), top - 1) << "before box " << top;
                }
                look();
            }
            EXPECT_EQ(g.ItemIndex(), end);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << max << " boxes";
    }
}

TEST(BoxScheduleTest, MarkingWithTheRightButton)
{
    TBoxGrid g;
    Grid(g);
    for (int n = 0; n <= 100; ++n) // the boxes painted so far
        g.Item(n);
    g.MouseDown(bbRight, 0, 10, 10, 0);       // box 0 anchors
    g.MouseMove(0, 200, 100);                 // over box 6
    g.MouseUp(bbRight, 0, 200, 100);
    EXPECT_EQ(g.MarkedBoxes(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    g.MouseDown(bbRight, bssCtrl, 10, 10, 1000); // Ctrl toggles
    g.MouseUp(bbRight, bssCtrl, 10, 10);
    EXPECT_FALSE(g.IsMarked(0));
    g.MouseDown(bbRight, bssShift, 200, 200, 2000); // Shift marks anchor 0 .. box 10
    g.MouseUp(bbRight, bssShift, 200, 200);
    EXPECT_EQ(g.MarkedBoxes().size(), 11u);
    g.MouseDown(bbRight, 0, 10, 10, 3000);       // a marked box clears every mark
    g.MouseUp(bbRight, 0, 10, 10);
    EXPECT_TRUE(g.MarkedBoxes().empty());
    // A disabled box can become current but is never marked.
    g.Item(2).SetEnabled(false);
    g.MouseDown(bbRight, 0, 200, 10, 4000);
    g.MouseUp(bbRight, 0, 200, 10);
    EXPECT_EQ(g.ItemIndex(), 2);
    EXPECT_TRUE(g.MarkedBoxes().empty());
    g.MarkAll();
    EXPECT_FALSE(g.IsMarked(2));
    EXPECT_TRUE(g.IsMarked(100));
}

TEST(BoxScheduleTest, ZoomPressReleaseAndDoubleClick)
{
    TBoxGrid g;
    Grid(g);
    int zooms = 0, clicks = 0, dbl = 0;
    g.OnZoom = [&](int32_t) { ++zooms; };
    g.OnClick = [&](int32_t, TBoxButton, uint32_t, int, int) { ++clicks; };
    g.OnDblClick = [&](int32_t, TBoxButton, uint32_t, int, int) { ++dbl; };
    g.Item(1).SetZoomButton(true);
    // Zoom button of box 1: inner rect starts at (96+2, 0+2).
    g.MouseDown(bbLeft, 0, 100, 4, 0);
    g.MouseMove(0, 150, 50);               // leaves the button
    g.MouseUp(bbLeft, 0, 150, 50);
    EXPECT_EQ(zooms, 0);
    g.MouseDown(bbLeft, 0, 100, 4, 5000);
    g.MouseMove(0, 150, 50);
    g.MouseMove(0, 101, 5);                // back inside
    g.MouseUp(bbLeft, 0, 101, 5);
    EXPECT_EQ(zooms, 1);
    EXPECT_EQ(clicks, 0);
    // Double click on box 5: one click, then the double click once, never a second click.
    g.MouseDown(bbLeft, 0, 140, 140, 10000);
    g.MouseUp(bbLeft, 0, 140, 140);
    g.MouseDown(bbLeft, 0, 141, 141, 10100);
    g.MouseUp(bbLeft, 0, 141, 141);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(dbl, 1);
    // Too slow: two clicks.
    g.MouseDown(bbLeft, 0, 140, 140, 20000);
    g.MouseUp(bbLeft, 0, 140, 140);
    g.MouseDown(bbLeft, 0, 140, 140, 21000);
    g.MouseUp(bbLeft, 0, 140, 140);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(dbl, 1);
    // A disabled box shows no buttons.
    g.Item(1).SetEnabled(false);
    EXPECT_FALSE(g.Item(1).HasZoom());
}

TEST(BoxScheduleTest, ArrowRepeatAndDragStart)
{
    TBoxGrid g;
    Grid(g);
    g.SetItemIndex(20);
    int32_t top = g.TopIndex();
    ASSERT_TRUE(g.PrevShown());
    g.MouseDown(bbLeft, 0, 5, 5, 0);
    EXPECT_EQ(g.ItemIndex(), 19);
    g.ArrowTick();
    EXPECT_EQ(g.ItemIndex(), 18);
    g.MouseMove(0, 200, 200);               // out of the arrow: no steps
    g.ArrowTick();
    EXPECT_EQ(g.ItemIndex(), 18);
    g.MouseUp(bbLeft, 0, 200, 200);
    g.ArrowTick();
    EXPECT_EQ(g.ItemIndex(), 18);
    (void)top;
    int32_t dragged = -1;
    g.OnStartDrag = [&](int32_t i) { dragged = i; };
    g.SetItemIndex(0);
    g.MouseDown(bbLeft, 0, 140, 40, 50000);
    g.MouseMove(0, 142, 41);                // 3 pixels: not yet
    EXPECT_EQ(dragged, -1);
    g.MouseMove(0, 143, 41);
    EXPECT_EQ(dragged, 1);
}

TEST(BoxScheduleTest, ListOperations)
{
    TBoxList list;
    std::vector<std::pair<int32_t, int32_t>> changes;
    list.OnChange = [&](int32_t a, int32_t n) { changes.push_back({a, n}); };
    for (int n = 0; n < 10; ++n)
        list.GetItem(n).SetCaption(std::to_string(n));
    changes.clear();
    list.DeleteRange(5, 2);
    EXPECT_EQ(list.Find(5)->Caption(), "7");
    EXPECT_EQ(list.Count(), 8);
    EXPECT_EQ(changes.back(), std::make_pair(5, -1));
    list.InsertSpace(2, 3);
    EXPECT_EQ(list.Find(5)->Caption(), "2");
    EXPECT_EQ(list.Find(2), nullptr);
    list.MarkRange(8, 5);
    EXPECT_EQ(list.MarkedCount(), 4);
    // Unchanged values notify nothing.
    changes.clear();
    list.GetItem(0).SetCaption("0");
    EXPECT_TRUE(changes.empty());
    list.GetItem(0).SetValue(5);
    EXPECT_TRUE(changes.empty());
    // Stable sort: equal keys keep their order.
    TBoxList s;
    const char* names[] = {"b1", "a1", "b2", "a2", "c"};
    for (int n = 0; n < 5; ++n)
        s.GetItem(n).SetCaption(names[n]);
    s.Sort(0, 4, [](const TBoxItem& a, const TBoxItem& b) { return int(a.Caption()[0]) - int(b.Caption()[0]); });
    std::string order;
    for (int n = 0; n < 5; ++n)
        order += s.Find(n)->Caption() + " ";
    EXPECT_EQ(order, "a1 a2 b1 b2 c ");
}

TEST(BoxScheduleTest, HibernationReleasesFarPictures)
{
    TBoxGrid g;
    Grid(g, 1000);
    for (int n = 0; n < 12; ++n)
        g.Item(n).SetBitmap(QImage(4, 4, QImage::Format_RGB32));
    g.SetItemIndex(100);            // far after: pictures up to 100 - 2 x 12 are released
    EXPECT_FALSE(g.Item(0).HasPicture());
    EXPECT_FALSE(g.Item(0).DataRequested);
    g.SetItemIndex(300);
    for (int n = 290; n < 301; ++n)
        g.Item(n).SetBitmap(QImage(4, 4, QImage::Format_RGB32));
    g.SetItemIndex(150);            // back: from 150 + 3 x 12 = 186 on
    EXPECT_FALSE(g.Item(290).HasPicture());
    g.Item(185).SetBitmap(QImage(4, 4, QImage::Format_RGB32));
    g.SetItemIndex(140);            // 185 is kept: only from 140 + 36 = 176... is released
    EXPECT_FALSE(g.Item(185).HasPicture());
    g.Item(170).SetBitmap(QImage(4, 4, QImage::Format_RGB32));
    g.SetItemIndex(135);            // 135 + 36 = 171: box 170 stays
    EXPECT_TRUE(g.Item(170).HasPicture());
}

TEST(BoxScheduleTest, WidgetPaintsVisibleBoxesOnly)
{
    TestApplication();
    TBoxSchedule w;
    w.SetMaxRange(1000);
    std::vector<int32_t> requested;
    w.OnRequestData = [&](int32_t i) { requested.push_back(i); };
    w.Item(0).SetCaption("first");
    w.Item(0).SetZoomButton(true);
    w.Item(0).SetBitmap(QImage(320, 240, QImage::Format_RGB32));
    QImage shot = w.grab().toImage();
    EXPECT_EQ(requested.size(), 11u);
    EXPECT_EQ(requested.back(), 10);
    // The current box has its lime frame.
    EXPECT_EQ(shot.pixelColor(2, 40), QColor(0, 255, 0));
    QTest::keyClick(&w, Qt::Key_End);
    EXPECT_EQ(w.ItemIndex(), 1000);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(48, 48));  // the previous arrow
    EXPECT_EQ(w.ItemIndex(), 999);
    // The scroll bar follows TopIndex and moving it selects the first box it shows.
    w.ShowScrollBar(true);
    ASSERT_TRUE(w.ScrollBar());
    EXPECT_LT(w.ClientHeight(), 288);
    EXPECT_EQ(w.ScrollBar()->value(), w.TopIndex());
    w.ScrollBar()->setValue(500);
    EXPECT_EQ(w.TopIndex(), 500);
    EXPECT_EQ(w.ItemIndex(), 500);
}

} // namespace

namespace {

// A caption wider than its box is drawn whole in a smaller font when one down to 7 pixels
// fits, else shortened with an ellipsis. A file name drops its folders first and, shortened,
// keeps its end. Never wider than the box.
TEST(BoxScheduleTest, CaptionsFitTheirBox)
{
    TestApplication();
    QFont font;
    font.setPixelSize(12);
    const QString banding = "Page Banding", welcome = "Demo1-Welcome.mvq";
    const int full = QFontMetrics(font).horizontalAdvance(banding);
    const int name = QFontMetrics(font).horizontalAdvance(welcome);
    const QChar ellipsis(0x2026);
    struct Case {
        const char* what;
        QString text;
        int width;
        bool fileNames;
        QString shown; // empty: shortened with an ellipsis
        bool smaller;
    } cases[] = {
        {"fits as it is", banding, full + 2, false, banding, false},
        {"one pixel short: smaller", banding, full + 1, false, banding, true},
        {"much too narrow: ellipsis", banding, 20, false, "", true},
        {"file name one pixel short: smaller", welcome, name + 1, true, welcome, true},
        {"a path without room for its folders", "Pages\\" + welcome, name + 2, true, welcome, false},
        {"a path of the other slash", "a/b/" + welcome, name + 2, true, welcome, false},
        {"file name much too narrow: end kept", welcome, 30, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TFittedCaption f = FitBoxCaption(font, c.text, c.width, c.fileNames);
        EXPECT_LE(QFontMetrics(f.Font).horizontalAdvance(f.Text), c.width - 2);
        EXPECT_EQ(QFontInfo(f.Font).pixelSize() < 12, c.smaller);
        EXPECT_GE(QFontInfo(f.Font).pixelSize(), 7);
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(f.Text, c.shown);
        } else if (c.fileNames) {
            EXPECT_TRUE(f.Text.startsWith(ellipsis)) << f.Text.toStdString();
            EXPECT_TRUE(f.Text.endsWith(".mvq")) << f.Text.toStdString();
        } else {
            EXPECT_TRUE(f.Text.endsWith(ellipsis)) << f.Text.toStdString();
            EXPECT_TRUE(f.Text.startsWith("P")) << f.Text.toStdString();
        }
    }
}

} // namespace
