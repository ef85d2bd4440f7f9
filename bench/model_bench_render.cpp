// Speed of building a page's image: the representative page (texts in several faces, a
// shadowed and outlined title, a framed box, a patterned two-tone box, a picture) rendered at
// 1920x1080 with BuildPageBitmap, against drawing the same texts, boxes and picture straight
// onto a QImage with QPainter in the same run. The page model goes through its own canvas,
// layout and line passes; the reference only paints. Goal: within twice the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "model/uBasicTextPage.h"
#include "tests/common/representative_page.h"

namespace kym {
namespace {

using Clock = std::chrono::steady_clock;

void EnsureGuiApplication()
{
    static int argc = 1;
    static char name[] = "model_bench";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QGuiApplication(argc, argv);
    }
}

QColor Qc(TColor c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QRect Qr(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

QFont Face(const char* family, int pixels, bool bold = false, bool italic = false, bool underline = false)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    return font;
}

void OutlinedText(QPainter& p, int x, int y, const QString& text, const QColor& outline)
{
    p.setPen(outline);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy)
                p.drawText(x + dx, y + dy, text);
}

// Rings of a raised frame, outermost first, one pixel each.
void RaisedFrame(QPainter& p, QRect r, int width, const QColor& colour)
{
    const QColor light = colour.lighter(125), dark = colour.darker(133);
    for (int i = 0; i < width; ++i) {
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), light);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), light);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), dark);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), dark);
        r.adjust(1, 1, -1, -1);
    }
}

// The representative page painted directly: the same content in the same places.
std::unique_ptr<QImage> DrawReference(const QImage& picture)
{
    using namespace representative;
    const TLayout layout;
    auto image = std::make_unique<QImage>(kPageWidth, kPageHeight, QImage::Format_RGB32);
    image->fill(Qt::black);
    QPainter p(image.get());
    p.fillRect(Qr(layout.Background), Qc(0x402010));

    // Title: shadow, outline, text.
    const QString title = QStringLiteral("Weekend Market");
    const QFont titleFont = Face("Liberation Sans", 110, true);
    p.setFont(titleFont);
    const QFontMetrics tm(titleFont);
    const int tx = (kPageWidth - tm.horizontalAdvance(title)) / 2, ty = 40 + tm.ascent();
    p.setPen(Qc(0x000000));
    p.drawText(tx + 6, ty + 6, title);
    OutlinedText(p, tx, ty, title, Qc(0x0080FF));
    p.setPen(Qc(0xFFFFFF));
    p.drawText(tx, ty, title);

    // Phrases in several faces on one baseline.
    struct Part {
        QString Text;
        QFont Font;
        TColor Colour;
    } parts[] = {{QStringLiteral("Fresh bread "), Face("Liberation Serif", 56, false, true), 0x80FFFF},
                 {QStringLiteral("08:00-13:00 "), Face("Liberation Mono", 44, true), 0x80FF80},
                 {QStringLiteral("every Saturday"), Face("Liberation Sans", 36, false, false, true), 0xFFC080}};
    int ascent = 0;
    for (const Part& part : parts)
        ascent = std::max(ascent, QFontMetrics(part.Font).ascent());
    int x = 120;
    for (const Part& part : parts) {
        p.setFont(part.Font);
        p.setPen(Qc(part.Colour));
        p.drawText(x, 220 + ascent, part.Text);
        x += QFontMetrics(part.Font).horizontalAdvance(part.Text);
    }

    // A label on its own background, at the right.
    const QString label = QStringLiteral(" Free parking ");
    const QFont labelFont = Face("Liberation Sans", 40, true);
    const QFontMetrics lm(labelFont);
    const QRect labelRect(kPageWidth - lm.horizontalAdvance(label), 320, lm.horizontalAdvance(label), lm.height());
    p.fillRect(labelRect, Qc(0x40C0FF));
    p.setFont(labelFont);
    p.setPen(Qc(0x202020));
    p.drawText(labelRect.left(), 320 + lm.ascent(), label);

    // Framed box with its shadow and wrapped text.
    const QRect framed = Qr(layout.FramedBox);
    const QRect outer = framed.adjusted(-8, -8, 8, 8);
    p.fillRect(outer.translated(12, 12), Qc(0x100804));
    p.fillRect(framed, Qc(0x603018));
    RaisedFrame(p, outer, 8, Qc(0xC0A060));
    p.setFont(Face("Liberation Serif", 40));
    p.setPen(Qc(0xF0F0F0));
    p.drawText(framed, Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Stalls open from eight in the morning. Local cheese, vegetables, "
                              "flowers and honey from the valley farms."));

    // Patterned two-tone box with an outlined caption.
    const QRect pattern = Qr(layout.PatternBox);
    const QRect top(pattern.left(), pattern.top(), pattern.width(), pattern.height() / 2);
    const QRect bottom(pattern.left(), top.bottom() + 1, pattern.width(), pattern.height() - top.height());
    p.fillRect(top, Qt::white);
    p.fillRect(top, QBrush(Qc(0x2060A0), Qt::Dense5Pattern));
    p.fillRect(bottom, Qt::white);
    p.fillRect(bottom, QBrush(Qc(0x206020), Qt::DiagCrossPattern));
    for (int i = 1; i <= 3; ++i) {
        p.setPen(Qc(0xFFFFFF));
        p.setBrush(Qt::NoBrush);
        p.drawRect(pattern.adjusted(-i, -i, i - 1, i - 1));
    }
    const QString caption = QStringLiteral("Music on the square");
    const QFont captionFont = Face("Liberation Sans", 48, true);
    p.setFont(captionFont);
    const QFontMetrics cm(captionFont);
    const int cx = pattern.left() + (pattern.width() - cm.horizontalAdvance(caption)) / 2;
    const int cy = pattern.top() + (pattern.height() - cm.height()) / 2 + cm.ascent();
    OutlinedText(p, cx, cy, caption, Qc(0x000000));
    p.setPen(Qc(0xFFFFFF));
    p.drawText(cx, cy, caption);

    // The picture, centred in its box at its own size.
    const QRect box = Qr(layout.PictureBox);
    p.drawImage(QRect(box.left() + (box.width() - picture.width()) / 2,
                      box.top() + (box.height() - picture.height()) / 2, picture.width(), picture.height()),
                picture);

    // Footer.
    const QFont footerFont = Face("Liberation Mono", 28);
    p.setFont(footerFont);
    p.setPen(Qc(0xC0C0C0));
    p.drawText(120, 1000 + QFontMetrics(footerFont).ascent(),
               QStringLiteral("www.example.org/market  -  Tel. 555 0100"));
    p.end();
    return image;
}

QImage ReferencePicture()
{
    std::unique_ptr<TBitmap> bitmap = representative::MakePicture();
    bitmap->SetPixelFormat(pf32bit);
    return QImage(bitmap->ScanLine(0), bitmap->Width(), bitmap->Height(), bitmap->RowBytes(), QImage::Format_RGB32)
        .copy();
}

void BM_BuildPageBitmap1920x1080(benchmark::State& state)
{
    EnsureGuiApplication();
    std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
    const TRect target{0, 0, representative::kPageWidth, representative::kPageHeight};
    benchmark::DoNotOptimize(BuildPageBitmap(page.get(), true, &target, 0)); // pictures and fonts warm

    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        std::unique_ptr<TPageBitmap> image = BuildPageBitmap(page.get(), true, &target, 0);
        benchmark::DoNotOptimize(image.get());
    }
    const std::chrono::duration<double> ours = Clock::now() - start;

    // The same number of direct paintings, right after, in the same process.
    const QImage picture = ReferencePicture();
    benchmark::DoNotOptimize(DrawReference(picture));
    const Clock::time_point referenceStart = Clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        benchmark::DoNotOptimize(DrawReference(picture));
    const std::chrono::duration<double> reference = Clock::now() - referenceStart;
    state.counters["time_vs_qpainter"] = ours.count() / reference.count();
}
BENCHMARK(BM_BuildPageBitmap1920x1080)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_QPainterReferencePage1920x1080(benchmark::State& state)
{
    EnsureGuiApplication();
    const QImage picture = ReferencePicture();
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawReference(picture));
}
BENCHMARK(BM_QPainterReferencePage1920x1080)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kym
