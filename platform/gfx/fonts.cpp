#include "platform/gfx/fonts.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include <QFontMetricsF>

#include "platform/gfx/graphics.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

struct Substitute {
    const char* Face;
    const char* Family;
};

// Liberation fonts share the metrics of the faces they replace, so layouts keep their widths.
constexpr Substitute kSubstitutes[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Microsoft Sans Serif", "Liberation Sans"},
    {"Arial Narrow", "Liberation Sans Narrow"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
    {"MS Serif", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
    {"Verdana", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},
};

std::atomic<bool> gFontSmoothing{true};

// Em size per pixel of cell height (ascent + descent), per family and style, measured once.
double EmPerCellPixel(const QFont& font)
{
    static std::mutex lock;
    static std::map<QString, double> cache;
    QString key = font.family() + QString::number(int(font.bold())) + QString::number(int(font.italic()));
    std::lock_guard guard(lock);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    QFont probe(font);
    probe.setPixelSize(1000);
    QFontMetricsF m(probe);
    double cell = m.ascent() + m.descent();
    double ratio = cell > 0 ? 1000.0 / cell : 1.0;
    cache.emplace(key, ratio);
    return ratio;
}

} // namespace

AnsiString SubstituteFontFamily(const AnsiString& faceName)
{
    for (const Substitute& s : kSubstitutes)
        if (SameText(faceName, s.Face))
            return s.Family;
    return faceName;
}

QFont MakeQFont(const TFont& font)
{
    QFont f(QString::fromUtf8(AnsiToUtf8(SubstituteFontFamily(font.Name()))));
    f.setBold(font.Style() & fsBold);
    f.setItalic(font.Style() & fsItalic);
    f.setUnderline(font.Style() & fsUnderline);
    f.setStrikeOut(font.Style() & fsStrikeOut);
    if (font.Pitch() == fpFixed)
        f.setFixedPitch(true);
    f.setStyleStrategy(gFontSmoothing ? QFont::PreferAntialias : QFont::NoAntialias);
    int32_t h = font.Height();
    if (h < 0)
        f.setPixelSize(-h);
    else if (h > 0)
        f.setPixelSize(std::max(1, int(std::lround(h * EmPerCellPixel(f)))));
    else
        f.setPixelSize(11);
    return f;
}

bool FontSmoothing() { return gFontSmoothing; }
void SetFontSmoothing(bool on) { gFontSmoothing = on; }

} // namespace kym
