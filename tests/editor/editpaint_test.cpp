// What the edit window paints: the page as the display builds it, layers as the editor
// sees them, and the background cache.
#include <QImage>

#include <chrono>
#include <cstdlib>

#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// Pixels that differ by more than the golden tolerance, leaving out the editor's outline of
// boxes (a ring within 2 pixels of each box's edges).
int64_t DifferentPixels(const QImage& a, const QImage& b, TTextPage* page = nullptr)
{
    auto onOutline = [&](int x, int y) {
        if (!page)
            return false;
        for (TTextLine* l = page->FirstLine; l; l = l->Next) {
            if (!(l->Flags & lfBox))
                continue;
            const TRect& r = l->Rect;
            const bool inOuter = x >= r.Left - 2 && x < r.Right + 2 && y >= r.Top - 2 && y < r.Bottom + 2;
            const bool inInner = x >= r.Left + 2 && x < r.Right - 2 && y >= r.Top + 2 && y < r.Bottom - 2;
            if (inOuter && !inInner)
                return true;
        }
        return false;
    };
    int64_t n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (onOutline(x, y))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                std::abs(qBlue(p) - qBlue(q)) > 8)
                ++n;
        }
    return n;
}

QImage ImageOf(TBitmap& b)
{
    return b.Image().ConstView().convertToFormat(QImage::Format_RGB32).copy();   // owns its pixels
}

std::unique_ptr<TTextPage> LayeredPage()
{
    auto page = SmallPage();
    AddBox(*page, 0, TRect{0, 0, 400, 300}, 0x402010);
    AddText(*page, 0, 10, 10, "Below");
    AddText(*page, 1, 10, 60, "Edit layer");
    AddText(*page, 5, 10, 120, "Above", 0x00FFFF);
    AddBox(*page, 3, TRect{200, 150, 300, 250}, 0x0000FF);
    return page;
}

TEST(EditPaintTest, SurfaceMatchesThePageBitmap)
{
    TEditFixture f(LayeredPage());
    auto painted = f.Window->RenderPage(false);
    std::unique_ptr<TPageBitmap> built = BuildPageBitmap(f.Window->Page(), false, nullptr, 0);
    ASSERT_TRUE(built);
    const QImage a = ImageOf(*painted), b = ImageOf(*built).copy(0, 0, 400, 300);
    const int64_t differing = DifferentPixels(a, b, f.Window->Page());
    if (differing > 400 * 300 / 200) {
        a.save(QString(KYM_TEST_BINARY_DIR) + "/editpaint.surface.png");
        b.save(QString(KYM_TEST_BINARY_DIR) + "/editpaint.built.png");
    }
    EXPECT_LE(differing, 400 * 300 / 200);
}

TEST(EditPaintTest, IncrementalRepaintMatchesAFullOne)
{
    TEditFixture f(LayeredPage());
    TfrmEditWindow& w = *f.Window;
    w.Frame();
    TTextLine* edit = w.Page()->FirstLine->Next->Next;
    w.PBMouseDown(ebLeft, 0, edit->Rect.Left + 3, edit->Rect.Top + 5);
    w.PBMouseUp(ebLeft, 0, edit->Rect.Left + 3, edit->Rect.Top + 5);
    for (char c : std::string(" more text"))
        w.TypeChar(c);
    w.Frame();
    w.MoveItemTo(edit, 150, 30);
    w.Backspace();
    w.ClearCurrentItem();
    const QImage incremental = ImageOf(*w.Frame());
    const QImage full = ImageOf(*w.RenderPage(false));
    EXPECT_EQ(DifferentPixels(incremental, full), 0);
    // What the surface shows is the composed page.
    const QImage grabbed = w.Surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_LE(DifferentPixels(grabbed.copy(20, 20, 300, 200), full.copy(20, 20, 300, 200)), 0);
}

// A closed window's page pictures go to the next window to open; nothing of the closed page
// may show through on the next one.
TEST(EditPaintTest, AWindowOpenedAfterAnotherClosedShowsOnlyItsOwnPage)
{
    {
        TEditFixture first(LayeredPage());
        first.Window->Frame();
    }
    TEditFixture second(SmallPage());
    for (const QImage& image : {ImageOf(*second.Window->Frame()), ImageOf(*second.Window->RenderPage(false))}) {
        ASSERT_EQ(image.size(), QSize(400, 300));
        int64_t lit = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                lit += (image.pixel(x, y) & 0xFFFFFFu) != 0;
        EXPECT_EQ(lit, 0);
    }
}

TEST(EditPaintTest, ShowOnlyEditAndBackgroundLayersHidesAndLocksOthers)
{
    auto page = LayeredPage();
    page->Flags |= pgHideOtherLayers;
    page->BackLayer = 0;
    TEditFixture f(std::move(page));
    const QImage img = ImageOf(*f.Window->RenderPage(false));
    // The layer-3 box is not drawn: the pixel shows the layer-0 background.
    EXPECT_EQ(img.pixel(250, 200) & 0xFFFFFF, 0x102040u);
    EXPECT_EQ(f.Window->ItemsAtPoint(TPoint{250, 200}, 2, nullptr)->Layer, 0);
    // With the flag off the layer-3 box is painted (red in BGR order 0x0000FF) and picked.
    f.Window->Page()->Flags &= ~pgHideOtherLayers;
    f.Window->BeginItemChange(f.Window->Page()->FirstLine);
    f.Window->EndItemChange(f.Window->Page()->FirstLine);
    const QImage img2 = ImageOf(*f.Window->RenderPage(false));
    EXPECT_EQ(img2.pixel(250, 200) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(f.Window->ItemsAtPoint(TPoint{250, 200}, 2, nullptr)->Layer, 3);
}

TEST(EditPaintTest, BackgroundRedrawnOnlyForChangesBelowTheEditLayer)
{
    TEditFixture f(LayeredPage());
    f.Window->RenderPage(false);
    const int32_t before = f.Window->BackgroundRedraws();
    TTextLine* edit = f.Window->Page()->FirstLine->Next->Next;   // layer 1
    f.Window->BeginItemChange(edit);
    f.Window->EndItemChange(edit);
    f.Window->RenderPage(false);
    EXPECT_EQ(f.Window->BackgroundRedraws(), before);
    TTextLine* below = f.Window->Page()->FirstLine->Next;        // layer 0
    f.Window->BeginItemChange(below);
    f.Window->EndItemChange(below);
    f.Window->RenderPage(false);
    EXPECT_EQ(f.Window->BackgroundRedraws(), before + 1);
}

TEST(EditPaintTest, HostilePagesPaintWithinBounds)
{
    // Layers far apart, a huge page and a bad pixels-per-inch paint without hanging or failing.
    auto page = SmallPage(1 << 30, 1 << 30);
    page->PixelsPerInch = -5;
    page->EditLayer = 1;
    AddText(*page, INT32_MAX, 10, 10, "top");
    AddText(*page, -5, 10, 40, "negative");
    AddText(*page, 1, 10, 70, "edit");
    TEditFixture f(std::move(page));
    auto img = f.Window->RenderPage(true);
    EXPECT_LE(img->Width(), 8192);
    EXPECT_LE(img->Height(), 8192);
}

TEST(EditPaintTest, CaptionShowsStateAndComment)
{
    auto page = SmallPage();
    page->Comment = "menu";
    TEditFixture f(std::move(page));
    EXPECT_EQ(f.Window->windowTitle().toStdString(), "unnamed \"menu\"");
    f.Window->SetReadOnly(true);
    EXPECT_EQ(f.Window->windowTitle().toStdString(), "unnamed (readonly) \"menu\"");
    f.Window->TypeChar('x');   // refused
    EXPECT_EQ(f.Window->Page()->LineCount(), 0);
}

TEST(EditPaintTest, ForeignOwnerIsRefused)
{
    TestApplication();
    QWidget plain;
    EXPECT_THROW(TfrmEditWindow w(&plain), EInvalidOperation);
}

} // namespace
} // namespace kym

namespace kym {
namespace {

// For looking at the window on a real X server: KYM_EDIT_SHOW=<seconds> keeps it up that long.
TEST(EditPaintTest, ShowOnScreenWhenAsked)
{
    const char* show = std::getenv("KYM_EDIT_SHOW");
    if (!show)
        GTEST_SKIP() << "set KYM_EDIT_SHOW to look at the window";
    using namespace edittest;
    auto page = LayeredPage();
    page->Width = 640;
    page->Height = 400;
    page->FirstLine->Rect = TRect{0, 0, 640, 400};
    AddText(*page, 1, 20, 200, "Marked line");
    TEditFixture f(std::move(page));
    f.Frame->resize(900, 600);
    f.Window->SubWindow()->resize(700, 480);
    TfrmEditWindow& w = *f.Window;
    w.PBMouseDown(ebLeft, ssCtrl, 25, 205);
    w.PBMouseDown(ebLeft, 0, 15, 65);
    w.PBMouseUp(ebLeft, 0, 15, 65);
    for (char c : std::string(" typed"))
        w.TypeChar(c);
    w.Surface()->setFocus();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(show));
    while (std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Date and time fields show their format text framed in the text colour while a page is
// edited: text and frame on the page's own background, never a bar filled in the text colour.
TEST(EditPaintTest, FieldsShowTheirFramedTextNotABar)
{
    for (const int32_t kind : {skDate, skTime}) {
        TEditFixture f(SmallPage());
        TfrmEditWindow& w = *f.Window;
        w.SetInsertPoint(TPoint{10, 10});
        for (char c : std::string("Hi "))
            w.TypeChar(c);
        w.InsertSpecial(kind, 0, false, AnsiString(), kind == skDate ? "dddd" : "hh:nn");
        TTextLine* item = w.CurrentItem();
        ASSERT_NE(item, nullptr);
        w.ClearCurrentItem();
        const QImage image = ImageOf(*w.Frame());
        const TRect r = item->Rect;
        ASSERT_GT(r.Width(), 20);
        int64_t light = 0, all = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x, ++all)
                if (qGray(image.pixel(x, y)) > 128)
                    ++light;
        if (light * 2 >= all)
            image.save(QString(KYM_TEST_BINARY_DIR) + "/editpaint.field.png");
        EXPECT_GT(light, 0) << kind;
        EXPECT_LT(light * 2, all) << kind;   // mostly the black page: text and a frame
        // The field's frame: its right edge is a light column from top to bottom.
        int32_t rightmost = r.Left;
        for (int x = r.Left; x < r.Right; ++x)
            if (qGray(image.pixel(x, r.Top + r.Height() / 2)) > 128)
                rightmost = x;
        for (int y = r.Top; y < r.Bottom; ++y)
            EXPECT_GT(qGray(image.pixel(rightmost, y)), 128) << kind << " y=" << y;
    }
}

} // namespace
} // namespace kym
