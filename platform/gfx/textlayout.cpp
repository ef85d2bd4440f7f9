// The text layer: the canvas's text members and DrawText share one way of placing runs of
// text on their baselines, filling their cells and turning them by the font's escapement.
#include "platform/gfx/textlayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>
#include <QTransform>

#include "platform/gfx/fonts.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Tab stops of DT_EXPANDTABS are this many average characters apart.
constexpr int32_t kTabChars = 8;

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }
TRect ToTRect(const QRect& r) { return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QColor QColorOf(TColor c) { return QColor::fromRgb(0xFF000000u | ColorToRgbPixel(ColorToRGB(c))); }

// Every Windows-1252 character is one UTF-16 unit, so positions in the text and in the
// string drawn stay the same.
QString ToQString(const AnsiString& text, const TFont& font)
{
    // The symbol faces draw their codes through the shared table (all in the BMP, so one unit
    // per character as well).
    if (TSymbolFace face = SymbolFaceOf(font.Name()); face != sfNone)
        return SymbolTextToQString(face, text);
    QString s(qsizetype(text.size()), Qt::Uninitialized);
    QChar* out = s.data();
    for (unsigned char c : text)
        *out++ = QChar(char16_t(AnsiCharToUnicode(c)));
    return s;
}

// A piece of text in the coordinates of its origin (which the escapement turns about): the
// cell's left and top, its advance width, and characters to underline (positions in Text).
struct TTextRun {
    QString Text;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    std::vector<int32_t> Underlined;
    bool ExpandTabs = false;
};

// How runs are painted: one painter for all of them.
struct TRunPaint {
    const TFontFace* Face = nullptr;
    TPoint Origin;
    double Angle = 0; // degrees, counter-clockwise
    QColor Fore;
    bool FillCells = false;
    QColor Back;
};

class TRunMeasure {
public:
    TRunMeasure(const TFontFace& face, bool expandTabs)
        : FFace(face), FExpandTabs(expandTabs), FTabWidth(std::max(1, kTabChars * face.AveCharWidth))
    {
    }

    // Where text that starts at x ends; tabs go to the next stop counted from the run's start.
    int32_t Advance(int32_t x, QStringView text) const
    {
        if (!FExpandTabs)
            return x + FFace.Metrics.horizontalAdvance(text.toString());
        qsizetype from = 0;
        for (;;) {
            qsizetype tab = text.indexOf(QLatin1Char('\t'), from);
            x += FFace.Metrics.horizontalAdvance(text.mid(from, (tab < 0 ? text.size() : tab) - from).toString());
            if (tab < 0)
                return x;
            x = NextTabStop(x);
            from = tab + 1;
        }
    }

    int32_t Width(QStringView text) const { return Advance(0, text); }

    int32_t NextTabStop(int32_t x) const { return (x / FTabWidth + 1) * FTabWidth; }

private:
    const TFontFace& FFace;
    bool FExpandTabs;
    int32_t FTabWidth;
};

QTransform RunTransform(const TRunPaint& how)
{
    QTransform t;
    t.translate(how.Origin.X, how.Origin.Y);
    if (how.Angle != 0)
        t.rotate(-how.Angle);
    return t;
}

// The device area the runs can touch: their cells with room for glyphs that reach past their
// advance (italics, accents), turned as they are drawn.
TRect RunBounds(const std::vector<TTextRun>& runs, const TRunPaint& how)
{
    int32_t margin = how.Face->Em + 2;
    QRect local;
    for (const TTextRun& run : runs)
        local |= QRect(run.Left - margin, run.Top - margin, run.Width + 2 * margin, how.Face->Height + 2 * margin);
    return ToTRect(RunTransform(how).mapRect(local));
}

void DrawRun(QPainter& p, const TTextRun& run, const TFontFace& face)
{
    int32_t baseline = run.Top + face.Ascent;
    TRunMeasure measure(face, run.ExpandTabs);
    if (!run.ExpandTabs) {
        p.drawText(QPoint(run.Left, baseline), run.Text);
    } else {
        int32_t x = 0;
        qsizetype from = 0;
        for (;;) {
            qsizetype tab = run.Text.indexOf(QLatin1Char('\t'), from);
            QString piece = run.Text.mid(from, (tab < 0 ? run.Text.size() : tab) - from);
            if (!piece.isEmpty())
                p.drawText(QPoint(run.Left + x, baseline), piece);
            x += face.Metrics.horizontalAdvance(piece);
            if (tab < 0)
                break;
            x = measure.NextTabStop(x);
            from = tab + 1;
        }
    }
    int32_t thickness = std::max(1, face.Metrics.lineWidth());
    int32_t below = std::max(1, face.Metrics.underlinePos());
    for (int32_t at : run.Underlined) {
        int32_t x = measure.Width(QStringView(run.Text).left(at));
        int32_t w = face.Metrics.horizontalAdvance(run.Text.at(at));
        p.fillRect(QRect(run.Left + x, baseline + below, w, thickness), p.pen().color());
    }
}

void PaintRuns(QPainter& p, const std::vector<TTextRun>& runs, const TRunPaint& how)
{
    p.setTransform(RunTransform(how), true);
    if (how.FillCells)
        for (const TTextRun& run : runs)
            p.fillRect(QRect(run.Left, run.Top, run.Width, how.Face->Height), how.Back);
    p.setFont(how.Face->Font);
    p.setPen(how.Fore);
    p.setRenderHint(QPainter::TextAntialiasing, how.Face->Antialiased);
    for (const TTextRun& run : runs)
        DrawRun(p, run, *how.Face);
}

// The cell of a TextOut run relative to its reference point.
TTextRun AlignedRun(QString text, int32_t width, const TFontFace& face, uint32_t align)
{
    TTextRun run;
    run.Text = std::move(text);
    run.Width = width;
    uint32_t horizontal = align & TA_CENTER;
    run.Left = horizontal == TA_CENTER ? -width / 2 : horizontal == TA_RIGHT ? -width : 0;
    uint32_t vertical = align & TA_BASELINE;
    run.Top = vertical == TA_BASELINE ? -face.Ascent : vertical == TA_BOTTOM ? -face.Height : 0;
    return run;
}

// --- DrawText ----------------------------------------------------------------------------------

// Removes "&" prefixes: "&x" shows x underlined, "&&" shows one "&", a final "&" shows nothing.
QString StripPrefixes(const QString& text, std::vector<int32_t>& underlined)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            break;
        if (text[i] != QLatin1Char('&'))
            underlined.push_back(int32_t(out.size()));
        out += text[i];
    }
    return out;
}

struct TLine {
    qsizetype Start = 0;
    qsizetype Length = 0;
};

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Lines end at CR LF, LF or CR.
std::vector<TLine> SplitLines(const QString& text)
{
    std::vector<TLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            continue;
        lines.push_back(TLine{start, i - start});
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    lines.push_back(TLine{start, text.size() - start});
    return lines;
}

// Breaks one line at blanks so that each piece fits maxWidth; a word wider than that stays
// whole on a line of its own. The blanks at a break belong to neither piece.
void WrapLine(const QString& text, TLine line, int32_t maxWidth, const TRunMeasure& measure, std::vector<TLine>& out,
              size_t maxLines = SIZE_MAX)
{
    qsizetype end = line.Start + line.Length;
    qsizetype start = line.Start;
    while (out.size() < maxLines) {
        qsizetype fits = -1; // end of the last word that fits
        int32_t x = 0;
        qsizetype i = start;
        while (i < end) {
            qsizetype j = i;
            while (j < end && IsBlank(text[j]))
                ++j;
            while (j < end && !IsBlank(text[j]))
                ++j;
            // Lines are measured word by word, so long paragraphs cost their length once.
            int32_t next = measure.Advance(x, QStringView(text).mid(i, j - i));
            if (fits >= 0 && next > maxWidth)
                break;
            fits = j;
            x = next;
            i = j;
        }
        if (i >= end) {
            out.push_back(TLine{start, end - start});
            return;
        }
        out.push_back(TLine{start, fits - start});
        start = fits;
        while (start < end && IsBlank(text[start]))
            ++start;
        if (start >= end)
            return;
    }
}

// The next line of the text from start: its extent and where the one after it begins.
TLine NextLine(const QString& text, qsizetype start, qsizetype& next)
{
    qsizetype i = start;
    while (i < text.size() && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
        ++i;
    next = i;
    if (i < text.size()) {
        next = i + 1;
        if (text[i] == QLatin1Char('\r') && next < text.size() && text[next] == QLatin1Char('\n'))
            ++next;
    }
    return TLine{start, i - start};
}

} // namespace

bool GetTextMetrics(TCanvas& canvas, TTextMetric& metric)
{
    auto face = FontFace(canvas.Font());
    metric.tmHeight = face->Height;
    metric.tmAscent = face->Ascent;
    metric.tmDescent = face->Descent;
    metric.tmInternalLeading = std::max(0, face->Height - face->Em);
    metric.tmExternalLeading = face->ExternalLeading;
    metric.tmAveCharWidth = face->AveCharWidth;
    metric.tmMaxCharWidth = face->MaxCharWidth;
    metric.tmOverhang = 0;
    return true;
}

uint32_t SetTextAlign(TCanvas& canvas, uint32_t align) { return canvas.SetTextAlign(align); }

uint32_t GetTextAlign(const TCanvas& canvas) { return canvas.TextAlign(); }

int32_t DrawText(TCanvas& canvas, const AnsiString& text, TRect& r, uint32_t format)
{
    auto face = FontFace(canvas.FFont);
    std::vector<int32_t> underlined;
    QString s = ToQString(text, canvas.FFont);
    if (!(format & DT_NOPREFIX))
        s = StripPrefixes(s, underlined);
    if (s.isEmpty()) {
        if (format & DT_CALCRECT) {
            r.Right = r.Left;
            r.Bottom = r.Top;
        }
        return 0;
    }

    bool expandTabs = format & DT_EXPANDTABS;
    TRunMeasure measure(*face, expandTabs);
    std::vector<TLine> lines;
    if (format & DT_SINGLELINE) {
        lines.push_back(TLine{0, s.size()});
    } else {
        for (const TLine& line : SplitLines(s)) {
            if (format & DT_WORDBREAK)
                WrapLine(s, line, r.Right - r.Left, measure, lines);
            else
                lines.push_back(line);
        }
    }

    int32_t lineHeight = face->Height;
    int32_t total = int32_t(lines.size()) * lineHeight;
    std::vector<TTextRun> runs;
    runs.reserve(lines.size());
    int32_t widest = 0;
    for (const TLine& line : lines) {
        TTextRun run;
        run.Text = s.mid(line.Start, line.Length);
        run.Width = measure.Width(run.Text);
        run.ExpandTabs = expandTabs;
        for (int32_t at : underlined)
            if (at >= line.Start && at < line.Start + line.Length)
                run.Underlined.push_back(int32_t(at - line.Start));
        widest = std::max(widest, run.Width);
        runs.push_back(std::move(run));
    }
    if (format & DT_CALCRECT) {
        r.Right = r.Left + widest;
        r.Bottom = r.Top + total;
        return total;
    }

    int32_t top = r.Top;
    if (format & DT_SINGLELINE) {
        if (format & DT_BOTTOM)
            top = r.Bottom - lineHeight;
        else if (format & DT_VCENTER)
            top = r.Top + (r.Bottom - r.Top - lineHeight) / 2;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        TTextRun& run = runs[i];
        run.Top = top + int32_t(i) * lineHeight;
        if (format & DT_RIGHT)
            run.Left = r.Right - run.Width;
        else if (format & DT_CENTER)
            run.Left = r.Left + (r.Right - r.Left - run.Width) / 2;
        else
            run.Left = r.Left;
    }

    // Each line turns about its own start, as lines written one by one with TextOut do.
    TRunPaint how;
    how.Face = face.get();
    how.Angle = canvas.FFont.Escapement() / 10.0;
    how.Fore = QColorOf(canvas.FTextColor);
    how.FillCells = canvas.FBkMode == OPAQUE;
    how.Back = QColorOf(canvas.FBkColor);
    bool clip = !(format & DT_NOCLIP);
    if (how.Angle == 0) {
        canvas.Paint(clip ? r : RunBounds(runs, how), [&](QPainter& p) { PaintRuns(p, runs, how); });
    } else {
        for (TTextRun& run : runs) {
            how.Origin = TPoint{run.Left, run.Top};
            std::vector<TTextRun> one{std::move(run)};
            one[0].Left = one[0].Top = 0;
            canvas.Paint(clip ? r : RunBounds(one, how), [&](QPainter& p) { PaintRuns(p, one, how); });
        }
    }
    bool placedLow = (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM));
    return placedLow ? top - r.Top + total : total;
}

int32_t TextFitLength(TCanvas& canvas, const AnsiString& text, const TRect& r, uint32_t format)
{
    auto face = FontFace(canvas.Font());
    const QString s = ToQString(text, canvas.Font());
    const size_t maxLines = size_t(std::max(0, (r.Bottom - r.Top) / std::max(1, face->Height)));
    TRunMeasure measure(*face, (format & DT_EXPANDTABS) != 0);
    std::vector<TLine> lines;
    qsizetype start = 0;
    while (start < s.size()) {
        qsizetype next = 0;
        const TLine line = NextLine(s, start, next);
        if (format & DT_WORDBREAK)
            WrapLine(s, line, r.Right - r.Left, measure, lines, maxLines + 1);
        else
            lines.push_back(line);
        // The first line that no longer fits starts where drawing stops.
        if (lines.size() > maxLines)
            return int32_t(lines[maxLines].Start);
        start = next;
    }
    return int32_t(s.size());
}

// --- the canvas's own text members --------------------------------------------------------------

uint32_t TCanvas::SetTextAlign(uint32_t align)
{
    uint32_t old = FTextAlign;
    FTextAlign = align;
    return old;
}

void TCanvas::TextOut(int32_t x, int32_t y, const AnsiString& text)
{
    auto face = FontFace(FFont);
    QString s = ToQString(text, FFont);
    std::vector<TTextRun> runs{AlignedRun(s, face->Metrics.horizontalAdvance(s), *face, FTextAlign)};
    TRunPaint how{face.get(), TPoint{x, y}, FFont.Escapement() / 10.0, QColorOf(FTextColor), FBkMode == OPAQUE,
                  QColorOf(FBkColor)};
    Paint(RunBounds(runs, how), [&](QPainter& p) { PaintRuns(p, runs, how); });
}

void TCanvas::TextRect(const TRect& r, int32_t x, int32_t y, const AnsiString& text)
{
    auto face = FontFace(FFont);
    QString s = ToQString(text, FFont);
    std::vector<TTextRun> runs{AlignedRun(s, face->Metrics.horizontalAdvance(s), *face, FTextAlign)};
    TRunPaint how{face.get(), TPoint{x, y}, FFont.Escapement() / 10.0, QColorOf(FTextColor), false, QColor()};
    bool opaque = FBkMode == OPAQUE;
    QColor back = QColorOf(FBkColor);
    Paint(r, [&](QPainter& p) {
        if (opaque)
            p.fillRect(ToQRect(r), back);
        PaintRuns(p, runs, how);
    });
}

int32_t TCanvas::TextWidth(const AnsiString& text) { return TextExtent(text).X; }

int32_t TCanvas::TextHeight(const AnsiString& text) { return TextExtent(text).Y; }

TPoint TCanvas::TextExtent(const AnsiString& text)
{
    auto face = FontFace(FFont);
    return TPoint{face->Metrics.horizontalAdvance(ToQString(text, FFont)), face->Height};
}

} // namespace kym
