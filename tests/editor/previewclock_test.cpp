// Page previews (the editor's View and the scheduler's) run the page's analog clock where the
// page puts it, at the page's size, as the display does.
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include "editor/uPreview.h"
#include "effects/uLiveLines.h"
#include "model/uKymTextPage.h"
#include "platform/ui/controls.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

constexpr TColor kBackground = 0x804020;   // BGR: a dark blue page
const TRect kClockRect{200, 100, 440, 340};

struct PreviewClockTest : TFrameTest {
    void SetUp() override
    {
        TFrameTest::SetUp();
        DisplayAreaRect = TRect{0, 0, 640, 480};
        InstallKymPageClasses();
        InstallLiveLineComponents();
    }

    static std::unique_ptr<TTextPage> ClockPage()
    {
        auto page = PageClass();
        page->Width = 640;
        page->Height = 480;
        AddBox(*page, 0, TRect{0, 0, 640, 480}, kBackground);
        TTextLine* clock = page->AddLine();
        clock->Flags = lfBox | lfSpecial;
        clock->Special = skAnalogClock;
        clock->Layer = 1;
        clock->Rect = kClockRect;
        return page;
    }

    static int64_t LightPixels(const QImage& image, const TRect& r)
    {
        int64_t n = 0;
        for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, image.height()); ++y)
            for (int x = std::max(r.Left, 0); x < std::min(r.Right, image.width()); ++x)
                n += qGray(image.pixel(x, y)) > 160 ? 1 : 0;
        return n;
    }

    // Watches for the page preview window, keeps what it shows once the clock is drawn (or at a
    // deadline) and closes it.
    void WatchPreview()
    {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, started, poll] {
            const bool late = started->elapsed() > 5000;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* form = dynamic_cast<TImagePreviewForm*>(top);
                if (!form || !form->isVisible())
                    continue;
                Shown = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
                if (LightPixels(Shown, kClockRect) > 200 || late) {
                    form->EndPreview();
                    return;
                }
            }
            if (late) {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                        dialog->reject();
                return;
            }
            QTimer::singleShot(20, *poll);
        };
        QTimer::singleShot(0, *poll);
    }

    void ExpectTheClockAndNoSquare(const char* name)
    {
        ASSERT_EQ(Shown.size(), QSize(640, 480)) << name;
        const int64_t clock = LightPixels(Shown, kClockRect);
        const int64_t outside = LightPixels(Shown, TRect{0, 0, 640, 480}) - clock;
        if (clock <= 200 || outside > 0)
            Shown.save(QString(KYM_TEST_BINARY_DIR) + "/previewclock." + name + ".png");
        EXPECT_GT(clock, 200) << name;   // the face's numerals and hands, at the clock's place
        EXPECT_EQ(outside, 0) << name;
        // Outside the clock, the page's own background everywhere: no small black square of a
        // clock squeezed into the top left corner.
        int64_t foreign = 0;
        for (int y = 0; y < Shown.height(); ++y)
            for (int x = 0; x < Shown.width(); ++x)
                if (!(x >= kClockRect.Left && x < kClockRect.Right && y >= kClockRect.Top && y < kClockRect.Bottom) && (Shown.pixel(x, y) & 0xFFFFFF) != 0x204080u)
                    ++foreign;
        EXPECT_EQ(foreign, 0) << name;
    }

    QImage Shown;
};

TEST_F(PreviewClockTest, TheEditorsViewDrawsTheClock)
{
    auto page = ClockPage();
    const TRect target{0, 0, 640, 480};
    auto bitmap = BuildPageBitmap(page.get(), true, &target, 0);
    ASSERT_TRUE(bitmap);
    WatchPreview();
    PreviewBuiltPage(nullptr, *page, *bitmap, AnsiString());
    page->StopDisplay();
    ExpectTheClockAndNoSquare("view");
}

TEST_F(PreviewClockTest, TheSchedulersPreviewOfAPageFileDrawsTheClock)
{
    const std::string path = Env.Root + "Clock.mvq";
    {
        TEditFixture saved(ClockPage());
        AnsiString error;
        ASSERT_TRUE(saved.Window->WritePageFile(path, error)) << error;
    }
    TfrmPreview preview(nullptr);
    WatchPreview();
    preview.PreviewFile(path);
    ExpectTheClockAndNoSquare("file");
}

} // namespace
} // namespace kym
