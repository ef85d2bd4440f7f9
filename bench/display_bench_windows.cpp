// The page renderer and the camera stream's part reader against their references.
//
// BM_PageRendererRender_1920x1080 draws one screen page of a news text (the first page of a
// long story, word-wrapped into 1800x1000 in 32-pixel Arial) through the renderer;
// BM_QPainterDrawText_1920x1080 draws the same text, font and rectangle with QPainter's own
// word wrap. Goal: the renderer within 3x of QPainter.
// BM_StreamParts_640x480 feeds a multipart stream of 640x480 JPEG parts to the stream's
// reader in 1,460-byte blocks (a TCP segment) and decodes every part as the window does;
// BM_JpegDecode_640x480 decodes the same JPEGs alone. Goal: within 1.5x.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "display/uPageRenderer.h"
#include "display/uStreamParts.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

void EnsureApplication()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "display_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

const TRect kArea{60, 40, 1860, 1040};

AnsiString NewsText()
{
    AnsiString text;
    for (int i = 0; i < 400; ++i)
        text += "The council met on Monday evening and agreed the budget for the coming year after a long debate. ";
    return text;
}

void BM_PageRendererRender_1920x1080(benchmark::State& state)
{
    EnsureApplication();
    TBitmap bitmap(1920, 1080, pf32bit);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Font().SetName("Arial");
    canvas.Font().SetHeight(-32);
    canvas.Font().SetColor(clWhite);
    TPageRenderer renderer(&canvas);
    renderer.SetText(NewsText(), dtPlain);
    for (auto _ : state) {
        renderer.SetPosition(0);
        renderer.Render(kArea);
        benchmark::DoNotOptimize(renderer.Position());
    }
}
BENCHMARK(BM_PageRendererRender_1920x1080)->Unit(benchmark::kMillisecond);

void BM_QPainterDrawText_1920x1080(benchmark::State& state)
{
    EnsureApplication();
    QImage image(1920, 1080, QImage::Format_RGB32);
    QFont font("Arial");
    font.setPixelSize(32);
    const QString text = QString::fromLatin1(NewsText().c_str());
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(kArea.Left, kArea.Top, kArea.Right - kArea.Left, kArea.Bottom - kArea.Top),
                         Qt::TextWordWrap, text);
    }
}
BENCHMARK(BM_QPainterDrawText_1920x1080)->Unit(benchmark::kMillisecond);

// Eight different 640x480 JPEGs.
std::vector<AnsiString> Jpegs()
{
    std::vector<AnsiString> jpegs;
    for (int k = 0; k < 8; ++k) {
        QImage image(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                image.setPixel(x, y, qRgb((x + k * 30) & 255, (y * 2) & 255, (x ^ y) & 255));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        jpegs.emplace_back(bytes.constData(), size_t(bytes.size()));
    }
    return jpegs;
}

void Decode(std::string_view bytes)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    TBitmap bitmap(jpeg.Width(), jpeg.Height(), pf32bit);
    bitmap.Canvas().Draw(0, 0, jpeg);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
}

void BM_StreamParts_640x480(benchmark::State& state)
{
    EnsureApplication();
    const std::vector<AnsiString> jpegs = Jpegs();
    AnsiString stream;
    for (const AnsiString& jpeg : jpegs)
        stream += "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n";
    stream += "--frame--\r\n";
    int64_t parts = 0;
    for (auto _ : state) {
        TStreamParts reader;
        reader.Start("multipart/x-mixed-replace; boundary=--frame", -1);
        for (size_t at = 0; at < stream.size(); at += 1460)
            reader.Feed(std::string_view(stream).substr(at, 1460), [&](const AnsiString& type, std::string_view bytes) {
                int32_t w = 0, h = 0;
                if (PeekPictureSize(type, bytes, w, h))
                    Decode(bytes);
                ++parts;
            });
    }
    state.counters["parts"] = double(parts) / double(state.iterations());
}
BENCHMARK(BM_StreamParts_640x480)->Unit(benchmark::kMillisecond);

void BM_JpegDecode_640x480(benchmark::State& state)
{
    EnsureApplication();
    const std::vector<AnsiString> jpegs = Jpegs();
    for (auto _ : state)
        for (const AnsiString& jpeg : jpegs)
            Decode(jpeg);
}
BENCHMARK(BM_JpegDecode_640x480)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kym
