/*
 * Stores log lines with their times, cuts them into display rows, appends them to an optional file
 * and paints them between scroll bars. An added line is stored, written to the file, and then the
 * oldest lines are trimmed and the rows built again from all stored lines. That rebuild fills the
 * display list and the visible text, sets the bar ranges and notifies the view, which moves its Qt
 * bars and repaints. Bar actions return to the pane as scroll codes, which change the position and
 * rebuild without jumping to the end. Display rows point at objects owned by the stored lines, so
 * the display list must be cleared before a stored line goes.
 */
#include "foundation/ui/uLogWindow.h"

#include <unistd.h>

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include "foundation/dutils_routines.h"
#include "foundation/uDebug.h"
#include "platform/gfx/colors.h"
#include "platform/gfx/fonts.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kTabWidth = 8;
// A page scrolls sideways by this many columns.
constexpr int32_t kHorzPageColumns = 10;
// Building the rows again after a scroll bar came or went settles within this many passes.
constexpr int kMaxFormatPasses = 4;
constexpr int32_t kDefaultWidth = 200;
constexpr int32_t kDefaultHeight = 50;

TLogNowSource gNowSource = nullptr;

TDateTime LogNow()
{
    return gNowSource != nullptr ? gNowSource() : Now();
}

// The longest prefix of row (at least one character) narrower than the client width.
size_t FittingLength(const AnsiString& row, int32_t clientWidth,
                     const std::function<int32_t(const AnsiString&)>& textWidth)
{
    if (row.size() <= 1 || textWidth(row) < clientWidth)
        return row.size();
    size_t low = 1;              // fits, or is the one character always kept
    size_t high = row.size() - 1; // the longest prefix still worth trying
    // Binary search, which relies on the width growing with the length. With 10 characters of
    // width 8 and a client width of 50, mid goes 5 (40, fits), 7 (56, too wide), 6 (48, fits), and
    // 6 is returned.
    while (low < high) {
        // Rounded up: with low 5 and high 6, rounding down would try 5 again and never end.
        size_t mid = (low + high + 1) / 2;
        if (textWidth(row.substr(0, mid)) < clientWidth)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}


} // namespace

void SetLogWindowClock(TLogNowSource source)
{
    gNowSource = source;
}

bool IsLogBreakChar(char c)
{
    switch (c) {
    case '\t':
    case ' ':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '\\':
        return true;
    default:
        return false;
    }
}

// Each turn of the loop produces one row, and the test comes last, so an empty text still gives a
// row holding just the stamp.
std::vector<AnsiString> BuildLogRows(const AnsiString& text, const AnsiString& stamp, const TLogRowOptions& options,
                                     const std::function<int32_t(const AnsiString&)>& textWidth, int32_t& widest)
{
    std::vector<AnsiString> rows;
    AnsiString prefix = stamp;
    size_t start = 0;
    do {
        size_t segmentEnd = text.find('\n', start);
        if (segmentEnd == AnsiString::npos)
            segmentEnd = text.size();
        AnsiString row = prefix + text.substr(start, segmentEnd - start);
        size_t prefixLength = prefix.size();
        if (options.HScroll) {
            // Measured before the cut, so the horizontal range does not shrink as the user scrolls
            // right.
            widest = std::max(widest, int32_t(row.size()));
            size_t cut = std::min(row.size(), size_t(std::max(options.HPosition, 0)));
            row.erase(0, cut);
            prefixLength -= std::min(prefixLength, cut);
        }
        const size_t full = row.size();
        row.resize(FittingLength(row, options.ClientWidth, textWidth));
        // Goes back from the cut to the nearest break character, which stays at the end of the
        // upper row. With no stamp and room for 12 characters, "hello big world" is first cut to
        // "hello big wo", then shortened to "hello big ", and "world" starts the next row. If no
        // break character is found after the prefix, the cut stays in mid-word.
        if (options.WordWrap && !options.HScroll && row.size() < full) {
            for (size_t i = row.size() - 1; i > prefixLength; --i) {
                if (IsLogBreakChar(row[i])) {
                    row.resize(i + 1);
                    break;
                }
            }
        }
        if (options.HScroll) {
            // A sideways scrolled segment gives exactly one row; what lies beyond the right edge
            // is reached by scrolling, not by wrapping.
            start = segmentEnd;
        } else {
            // Counts text characters alone, as the stamp or its blanks are not part of the text.
            size_t consumed = row.size() > prefixLength ? row.size() - prefixLength : 0;
            // A pane narrower than the stamp still moves on through the text.
            if (consumed == 0 && start < segmentEnd)
                consumed = 1;
            start += consumed;
        }
        rows.push_back(row);
        prefix.assign(stamp.size(), ' ');
        // Swallows one LF or one space between rows. So "a\n\nb" gives three rows, the middle one
        // blank, while "a\n" gives one, and a row cut just before a space does not make the next
        // begin with it.
        if (start < text.size() && (text[start] == '\n' || text[start] == ' '))
            ++start;
    } while (start < text.size());
    return rows;
}

int32_t TLogScrollInfo::MaxPos() const
{
    // Max is the last row itself, not a thumb position. With Min 0, Max 99 and Page 10 the result
    // is 90, where rows 90 to 99 fill the page. It is never below Min, which Scroll needs for its
    // clamp.
    return std::max(Min, Max - std::max(Page, 1) + 1);
}

// --- TLogPane

TLogPane::TLogPane(ILogPaneView& view) : FView(view)
{
    FLines.SetOwnsObjects(true);
}

TLogPane::~TLogPane()
{
    // The display rows go first because they point at objects that clearing FLines deletes.
    FDisplay.Clear();
    FLines.Clear();
    if (FFile != nullptr)
        std::fclose(FFile);
}

void TLogPane::SetTimeStamp(bool value)
{
    if (value == FTimeStamp)
        return;
    FTimeStamp = value;
    Reformat(true);
}

void TLogPane::SetTimeFormat(const AnsiString& value)
{
    if (value == FTimeFormat)
        return;
    FTimeFormat = value;
    // With stamps hidden the format affects no row, so the rebuild is spared.
    if (FTimeStamp)
        Reformat(true);
}

void TLogPane::SetWordWrap(bool value)
{
    if (value == FWordWrap)
        return;
    FWordWrap = value;
    Reformat(true);
}

void TLogPane::SetScrollBar(bool vertical, bool value)
{
    bool& flag = vertical ? FVScroll : FHScroll;
    if (value == flag)
        return;
    // Range and position start from nothing after a switch, so a bar turned back on does not take
    // up an old position.
    flag = value;
    (vertical ? FVert : FHorz) = TLogScrollInfo{};
    FView.ScrollBarsChanged();
    Recalculate();
}

void TLogPane::SetOutputFile(const AnsiString& fileName)
{
    // Closing comes before the new name is taken: if it fails, the error names the old file and
    // the old name stays.
    CloseOutputFile();
    FOutputFile = fileName;
}

void TLogPane::SetSuspended(bool flag)
{
    if (flag == FSuspended)
        return;
    // Set before closing, so the pane is suspended even if the close raises an error.
    FSuspended = flag;
    if (flag)
        CloseOutputFile();
}

void TLogPane::CloseOutputFile()
{
    // Lets the next AddLine open the file again, even after an earlier attempt failed.
    FOpenTried = false;
    if (FFile == nullptr)
        return;
    std::FILE* file = FFile;
    // Forgotten before fclose, since the stream is gone even when fclose reports an error and must
    // not be closed twice.
    FFile = nullptr;
    if (std::fclose(file) != 0)
        throw EInOutError("Cannot close the log file " + FOutputFile);
}

void TLogPane::OpenOutputFile()
{
    if (FFile != nullptr) {
        std::fclose(FFile);
        FFile = nullptr;
    }
    // The output file is a log (the unit's Status log): its owner's only, as every log is.
    if (!FOutputFile.empty()) {
        // Once fdopen succeeds the stream owns the descriptor and fclose releases it; if fdopen
        // fails, the descriptor has to be closed here.
        const int fd = OpenLogFile(FOutputFile);
        if (fd >= 0 && (FFile = ::fdopen(fd, "ab")) == nullptr)
            ::close(fd);
    }
    // Set on failure too, so a file that cannot be opened is tried once and not again for each
    // line, until CloseOutputFile clears the flag.
    FOpenTried = true;
}

AnsiString TLogPane::StampOf(TDateTime time) const
{
    return FTimeStamp ? FormatDateTime(FTimeFormat, time) + " " : AnsiString();
}

// Writes one CR LF ended line per LF-separated piece, the stamp before the first and blanks of
// equal length before the rest. "one\r\ntwo" becomes two lines, with the CR before the LF taken
// off so that it is not doubled. An empty text writes nothing.
void TLogPane::WriteToFile(const AnsiString& stamp, const AnsiString& text)
{
    AnsiString rest = text;
    AnsiString prefix = stamp;
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        AnsiString piece = rest.substr(0, lf);
        if (lf == AnsiString::npos) {
            rest.clear();
        } else {
            if (!piece.empty() && piece.back() == '\r')
                piece.pop_back();
            rest.erase(0, lf);
            if (!rest.empty() && rest.front() == '\r')
                rest.erase(0, 1);
            if (!rest.empty() && rest.front() == '\n')
                rest.erase(0, 1);
        }
        const AnsiString line = prefix + piece + "\r\n";
        // Flushed after each line, so the line leaves the stream's buffer at once and a failure is
        // reported for the line that caused it.
        if (std::fwrite(line.data(), 1, line.size(), FFile) != line.size() || std::fflush(FFile) != 0)
            throw EInOutError("Cannot write to the log file " + FOutputFile);
        prefix.assign(stamp.size(), ' ');
    }
}

void TLogPane::AddLine(const AnsiString& text, TColor color)
{
    auto* line = new TLogLine(LogNow(), color);
    // The stored copy has its tabs expanded for display; the file gets the text as it was passed
    // in. FLines owns the line object from here on.
    FLines.AddObject(ExpandTabs(text, kTabWidth), line);
    if (color != clNone)
        FColoured = true;
    const AnsiString stamp = StampOf(line->LineTime);
    // The file is opened by the first line that needs it, not when its name is set.
    if (!FOpenTried && !FSuspended)
        OpenOutputFile();

    // One line end at the tail is dropped, as WriteToFile ends each piece itself. A text that is
    // only a line end therefore writes nothing.
    AnsiString fileText = text;
    if (fileText.size() >= 2 && fileText.compare(fileText.size() - 2, 2, "\r\n") == 0)
        fileText.resize(fileText.size() - 2);
    else if (!fileText.empty() && fileText.back() == '\n')
        fileText.pop_back();

    // The line is kept and shown even when the file refuses it; the error still reaches the
    // caller.
    struct TTrimAndShow {
        // The work sits in a destructor so that it runs both on a normal return and while an
        // exception from WriteToFile is on its way out.
        TLogPane& Pane;
        ~TTrimAndShow()
        {
            // A limit of zero or less keeps all lines. The display list is emptied before each
            // deletion because its rows may point at the deleted line's object.
            while (Pane.FLogLines > 0 && Pane.FLines.Count() > Pane.FLogLines) {
                Pane.FDisplay.Clear();
                Pane.FLines.Delete(0);
            }
            Pane.Recalculate();
        }
    } trimAndShow{*this};
    if (FFile != nullptr)
        WriteToFile(stamp, fileText);
}

void TLogPane::Clear()
{
    FDisplay.Clear();
    FLines.Clear();
    FText.clear();
    Recalculate();
}

void TLogPane::TakePageMetrics()
{
    const TPoint client = FView.ClientSize();
    const int32_t rowHeight = FView.RowHeight();
    // Only whole rows count: a height of 50 with rows of 15 gives 3. Both metrics are kept at 1 or
    // more, so a tiny pane still has a page.
    FPageRows = rowHeight > 0 ? client.Y / rowHeight : 0;
    if (FPageRows <= 0)
        FPageRows = 1;
    const int32_t charWidth = FView.CharWidth();
    FPageColumns = charWidth > 0 ? client.X / charWidth : 0;
    if (FPageColumns <= 0)
        FPageColumns = 1;
}

void TLogPane::Recalculate()
{
    TakePageMetrics();
    // Reset before the rebuild, because BuildPass cuts the rows at the position it finds.
    if (FHScroll)
        FHorz.Pos = 0;
    Reformat(true);
}

void TLogPane::SetPageSizes()
{
    if (FVScroll)
        FVert.Page = FPageRows;
    if (FHScroll)
        FHorz.Page = FPageColumns;
}

// Rebuilds everything from the stored lines for the client size of this moment. A true result asks
// for another pass, since a bar that comes or goes changes the size the rows were cut to.
bool TLogPane::BuildPass(bool scrollToEnd)
{
    FDisplay.Clear();
    FText.clear();
    FWidest = 0;
    FRowCount = 0;

    TLogRowOptions options;
    options.ClientWidth = FView.ClientSize().X;
    options.HScroll = FHScroll;
    options.HPosition = FHScroll ? FHorz.Pos : 0;
    options.WordWrap = FWordWrap;
    const auto measure = [this](const AnsiString& s) { return FView.TextWidth(s); };
    for (int i = 0; i < FLines.Count(); ++i) {
        auto* line = static_cast<TLogLine*>(FLines.Objects(i));
        for (const AnsiString& row : BuildLogRows(FLines[i], StampOf(line->LineTime), options, measure, FWidest)) {
            FDisplay.AddObject(row, line);
            ++FRowCount;
        }
    }

    SetPageSizes();
    bool changed = false;
    if (FVScroll) {
        if (scrollToEnd) {
            // With 20 rows and a page of 6, Max becomes 19 and Pos 14, so rows 14 to 19 are shown.
            // Fewer rows than a page leave no range and no bar.
            if (FRowCount < FPageRows) {
                changed = FVert.HasRange();
                FVert.Min = FVert.Max = FVert.Pos = 0;
            } else {
                changed = !FVert.HasRange();
                FVert.Min = 0;
                FVert.Max = FRowCount - 1;
                FVert.Pos = FRowCount - FPageRows;
            }
        }
        // Rows above the position are removed, so entry 0 of the display list is the top visible
        // row. FRowCount keeps the full number, which the range is based on.
        for (int32_t dropped = 0; dropped < FVert.Pos && FDisplay.Count() > 0; ++dropped)
            FDisplay.Delete(0);
    }
    if (FHScroll) {
        if (scrollToEnd)
            FHorz.Pos = 0;
        // Compared in characters: the longest row before cutting against the number of "W" widths
        // that fit.
        if (FWidest < FPageColumns) {
            changed = changed || FHorz.HasRange();
            FHorz.Min = FHorz.Max = 0;
        } else {
            changed = changed || !FHorz.HasRange();
            FHorz.Min = 0;
            FHorz.Max = FWidest - 1;
        }
    }
    // The display list runs on to the last row, but the text stops at the page.
    for (int i = 0; i < FDisplay.Count() && i < FPageRows; ++i)
        FText += FDisplay[i] + "\n";
    return changed;
}

void TLogPane::Reformat(bool scrollToEnd)
{
    // One bar can bring on the other: a horizontal bar lowers the page height, and a vertical bar
    // narrows the rows. The limit ends the loop even if the bars never settle.
    for (int pass = 0; pass < kMaxFormatPasses; ++pass) {
        if (!BuildPass(scrollToEnd))
            break;
        FView.ScrollBarsChanged();
        TakePageMetrics();
    }
    FView.TextChanged();
}

void TLogPane::Scroll(bool vertical, TScrollCode code, int32_t thumbPosition)
{
    TLogScrollInfo& info = vertical ? FVert : FHorz;
    // Sideways paging uses a fixed step, while the bar's own page size is the number of columns
    // that fit.
    const int32_t page = vertical ? FPageRows : kHorzPageColumns;
    int32_t position = info.Pos;
    switch (code) {
    case scLineUp:
        position = std::max(info.Min, position - 1);
        break;
    case scLineDown:
        position = std::min(info.Max, position + 1);
        break;
    case scPageUp:
        position = std::max(info.Min, position - page);
        break;
    case scPageDown:
        position = std::min(info.Max, position + page);
        break;
    case scTop:
        position = info.Min;
        break;
    case scBottom:
        position = info.Max;
        break;
    case scPosition:
        position = thumbPosition;
        break;
    case scTrack:
        break;
    }
    // The switch works within Min and Max, and this brings the result back to the last full page.
    // With 20 rows and a page of 6, a page down from 10 gives 16, then 14.
    info.Pos = std::clamp(position, info.Min, info.MaxPos());
    // False keeps the chosen position; true would jump back to the latest rows.
    Reformat(false);
}

// --- TLogWindow

TLogWindow::TLogWindow(QWidget* parent) : QWidget(parent), FPane(*this)
{
    FFont.SetName("Courier New");
    FFont.SetPitch(fpFixed);
    // Hooked up after the name and pitch are set, so setting them cannot start a layout while the
    // bar pointers, which ClientRect uses, are still null.
    FFont.OnChange = [this] { FPane.Recalculate(); };
    FVBar = new QScrollBar(Qt::Vertical, this);
    FHBar = new QScrollBar(Qt::Horizontal, this);
    FVBar->hide();
    FHBar->hide();
    ConnectScrollBar(FVBar, true);
    ConnectScrollBar(FHBar, false);
    // Qt no longer clears the background, so paintEvent has to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(kDefaultWidth, kDefaultHeight);
}

TLogWindow::~TLogWindow()
{
    // FPane is destroyed before FFont, so the hook that calls into it must be gone by then.
    FFont.OnChange = nullptr;
}

void TLogWindow::ConnectScrollBar(QScrollBar* bar, bool vertical)
{
    // At this signal Qt has moved the slider position but not yet the value. The pane works out
    // its own position and SyncScrollBars writes it back to the bar, so the pane's state decides.
    QObject::connect(bar, &QScrollBar::actionTriggered, this, [this, vertical](int action) {
        if (FSyncing)
            return;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            FPane.Scroll(vertical, scLineDown);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            FPane.Scroll(vertical, scLineUp);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            FPane.Scroll(vertical, scPageDown);
            break;
        case QAbstractSlider::SliderPageStepSub:
            FPane.Scroll(vertical, scPageUp);
            break;
        case QAbstractSlider::SliderToMinimum:
            FPane.Scroll(vertical, scTop);
            break;
        case QAbstractSlider::SliderToMaximum:
            FPane.Scroll(vertical, scBottom);
            break;
        default:
            return; // dragging the thumb moves nothing until it is let go
        }
    });
    QObject::connect(bar, &QScrollBar::sliderReleased, this,
                     [this, vertical, bar] { FPane.Scroll(vertical, scPosition, bar->sliderPosition()); });
}

void TLogWindow::SetBorderStyle(TStaticBorderStyle style)
{
    if (style == FBorderStyle)
        return;
    FBorderStyle = style;
    // The border takes space from the client area, so the bars move and the rows are cut again.
    PlaceScrollBars();
    FPane.Recalculate();
}

void TLogWindow::SetColor(TColor color)
{
    FColor = color;
    update();
}

int32_t TLogWindow::BorderWidth() const
{
    switch (FBorderStyle) {
    case sbsSingle:
        return 1;
    case sbsSunken:
        return 2;
    default:
        return 0;
    }
}

QRect TLogWindow::ClientRect() const
{
    const int32_t border = BorderWidth();
    // isVisibleTo tells whether the bar would show with this window, so the size is right even
    // before the window itself is on screen. A width of 200 with a sunken border and a bar of 16
    // leaves 200 - 4 - 16 = 180.
    int32_t w = width() - 2 * border - (FVBar->isVisibleTo(this) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    int32_t h = height() - 2 * border - (FHBar->isVisibleTo(this) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
    return QRect(border, border, std::max(w, 0), std::max(h, 0));
}

int32_t TLogWindow::TextWidth(const AnsiString& text)
{
    return QFontMetrics(MakeQFont(FFont)).horizontalAdvance(AnsiToQString(text));
}

int32_t TLogWindow::RowHeight()
{
    QFontMetrics metrics(MakeQFont(FFont));
    // paintEvent steps its rows by the same sum; the two must agree or the page count will not
    // match what is painted.
    return metrics.ascent() + metrics.descent();
}

int32_t TLogWindow::CharWidth()
{
    return TextWidth("W");
}

TPoint TLogWindow::ClientSize()
{
    QRect client = ClientRect();
    return TPoint{client.width(), client.height()};
}

// A bar shows only when it is switched on and has a range. Each is shortened by the other's
// thickness when both show, leaving the corner free. The visibility set here is what ClientRect
// subtracts on the next measurement.
void TLogWindow::PlaceScrollBars()
{
    const bool showV = FPane.VScroll() && FPane.VertInfo().HasRange();
    const bool showH = FPane.HScroll() && FPane.HorzInfo().HasRange();
    FVBar->setVisible(showV);
    FHBar->setVisible(showH);
    const int32_t border = BorderWidth();
    const int32_t vWidth = GetSystemMetrics(SM_CXVSCROLL);
    const int32_t hHeight = GetSystemMetrics(SM_CYHSCROLL);
    const int32_t inner = height() - 2 * border - (showH ? hHeight : 0);
    const int32_t across = width() - 2 * border - (showV ? vWidth : 0);
    FVBar->setGeometry(width() - border - vWidth, border, vWidth, std::max(inner, 0));
    FHBar->setGeometry(border, height() - border - hHeight, std::max(across, 0), hHeight);
}

void TLogWindow::ScrollBarsChanged()
{
    PlaceScrollBars();
}

void TLogWindow::SyncScrollBars()
{
    FSyncing = true;
    for (auto [bar, info] : {std::pair{FVBar, FPane.VertInfo()}, std::pair{FHBar, FPane.HorzInfo()}}) {
        // A Qt bar's maximum is the furthest value it can take, hence MaxPos and not Max.
        bar->setRange(info.Min, info.MaxPos());
        bar->setPageStep(std::max(info.Page, 1));
        bar->setValue(info.Pos);
    }
    FSyncing = false;
}

void TLogWindow::TextChanged()
{
    SyncScrollBars();
    update();
}

void TLogWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceScrollBars();
    // A new size changes the wrapping and the page, so the rows are rebuilt from the end and an
    // earlier scroll position is not kept.
    FPane.Recalculate();
}

void TLogWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client = ClientRect();
    painter.fillRect(rect(), ToQColor(FColor));
    if (FBorderStyle == sbsSingle) {
        painter.setPen(ToQColor(clSystemColor | COLOR_WINDOWFRAME));
        // Qt draws the outline one pixel beyond the rectangle's right and bottom, so it is reduced
        // by one to stay inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else if (FBorderStyle == sbsSunken) {
        const QRect r = rect().adjusted(0, 0, -1, -1);
        painter.setPen(ToQColor(clBtnShadow));
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(ToQColor(clBtnHighlight));
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }
    // Keeps partly visible rows and overlong text off the border and the bars.
    painter.setClipRect(client);
    const QFont font = MakeQFont(FFont);
    const QFontMetrics metrics(font);
    const int32_t rowHeight = metrics.ascent() + metrics.descent();
    painter.setFont(font);
    painter.setPen(ToQColor(FFont.Color()));
    // Plain rows are the visible text, cut after the last whole row; coloured rows are drawn
    // as far as the pane reaches.
    const TStringList& rows = FPane.DisplayRows();
    const int visible = FPane.Coloured() ? rows.Count() : std::min(rows.Count(), FPane.PageRows());
    for (int i = 0; i < visible; ++i) {
        const QRect row(client.left(), client.top() + i * rowHeight, client.width(), rowHeight);
        if (FPane.Coloured()) {
            TColor back = static_cast<TLogLine*>(rows.Objects(i))->LineColor;
            painter.fillRect(row, ToQColor(back == clNone ? FColor : back));
        }
        QString text = AnsiToQString(rows[i]);
        // Rows are split at LF only, so text with CR LF ends still carries the CR here.
        text.remove(QLatin1Char('\r'));
        // drawText takes the baseline, which lies one ascent below the row's top.
        painter.drawText(row.left(), row.top() + metrics.ascent(), text);
    }
}

} // namespace kym
