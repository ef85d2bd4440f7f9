// The text layer. (Being written: simple forms keep callers working meanwhile.)
#include "platform/gfx/textlayout.h"

namespace kym {

bool GetTextMetrics(TCanvas& canvas, TTextMetric& metric)
{
    metric = TTextMetric();
    metric.tmHeight = canvas.TextHeight("Mj");
    metric.tmAscent = metric.tmHeight * 4 / 5;
    metric.tmDescent = metric.tmHeight - metric.tmAscent;
    return true;
}

int32_t DrawText(TCanvas& canvas, const AnsiString& text, TRect& r, uint32_t format)
{
    const TPoint size = canvas.TextExtent(text);
    if (format & DT_CALCRECT) {
        r.Right = r.Left + size.X;
        r.Bottom = r.Top + size.Y;
        return size.Y;
    }
    canvas.TextRect(r, r.Left, r.Top, text);
    return size.Y;
}

uint32_t SetTextAlign(TCanvas&, uint32_t) { return 0; }
uint32_t GetTextAlign(const TCanvas&) { return 0; }

} // namespace kym
