// The scrolling text pane in which the program's dialogs show running logs (the System Log
// window, the internet and web posting windows, the e-mail schedule robot, the online remote
// connection, the main window's status log). Each added line carries its time and an optional
// background colour, is shown with an optional time stamp, wrapped to the pane's width or
// scrolled sideways, and is appended at the same time to an optional output file. The pane
// keeps at most LogLines lines and scrolls to the latest one when a line is added.
//
// TLogPane holds the rules (stored lines, the output file, building the rows, the scroll
// bars' ranges) over a view that measures text; TLogWindow is the control around it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

class QScrollBar;

namespace kym {

enum TStaticBorderStyle { sbsNone, sbsSingle, sbsSunken };

// What the scroll bars ask of the pane, numbered as the scroll messages number them.
enum TScrollCode { scLineUp = 0, scLineDown = 1, scPageUp = 2, scPageDown = 3, scPosition = 4, scTrack = 5, scTop = 6,
                   scBottom = 7 };

// The object attached to every stored line: when it was added and its background (clNone:
// the pane's own).
class TLogLine : public TObject {
public:
    TLogLine(TDateTime lineTime, TColor lineColor) : LineTime(lineTime), LineColor(lineColor) {}
    TDateTime LineTime;
    TColor LineColor;
};

// Where panes take the time of an added line from: the wall clock unless a test installs its
// own (nullptr restores the wall clock).
// Empty by design: empty is the wall clock.
using TLogNowSource = TDateTime (*)();
void SetLogWindowClock(TLogNowSource source);

// How the rows of one line are cut.
struct TLogRowOptions {
    int32_t ClientWidth = 0;
    bool HScroll = false;       // rows are not wrapped but cut at the right edge
    int32_t HPosition = 0;      // characters scrolled away on the left (HScroll only)
    bool WordWrap = true;       // wrap at break characters rather than at any character
};
// The rows of one stored line: the stamp before the first, blanks of the same length before
// the others, a row per LF-separated segment, and further rows where a segment does not fit
// the client width. widest grows to the longest row in characters before HPosition cuts it.
std::vector<AnsiString> BuildLogRows(const AnsiString& text, const AnsiString& stamp, const TLogRowOptions& options,
                                     const std::function<int32_t(const AnsiString&)>& textWidth, int32_t& widest);

// The break characters of word wrapping.
bool IsLogBreakChar(char c);

// One scroll bar's state as the pane sets it: range, page and position.
struct TLogScrollInfo {
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Page = 0;
    int32_t Pos = 0;
    bool HasRange() const { return Max > Min; }
    // The furthest position the thumb can reach with this page.
    int32_t MaxPos() const;
};

// What the pane needs of its window.
class ILogPaneView {
public:
    virtual ~ILogPaneView() = default;
    virtual int32_t TextWidth(const AnsiString& text) = 0;
    virtual int32_t RowHeight() = 0; // the height of "Mj"
    virtual int32_t CharWidth() = 0; // the width of "W"
    // The client area with the scroll bars as they are shown now.
    virtual TPoint ClientSize() = 0;
    // The bars' ranges changed between none and some: show or hide them (the client area
    // may change).
    virtual void ScrollBarsChanged() = 0;
    // The visible text or the bars changed: repaint.
    virtual void TextChanged() = 0;
};

class TLogPane {
public:
    explicit TLogPane(ILogPaneView& view);
    ~TLogPane();
    TLogPane(const TLogPane&) = delete;
    TLogPane& operator=(const TLogPane&) = delete;

    int32_t LogLines() const { return FLogLines; }
    void SetLogLines(int32_t value) { FLogLines = value; }
    bool TimeStamp() const { return FTimeStamp; }
    void SetTimeStamp(bool value);
    const AnsiString& TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(const AnsiString& value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);
    bool HScroll() const { return FHScroll; }
    bool VScroll() const { return FVScroll; }
    void SetScrollBar(bool vertical, bool value);

    // Closes the current file; the new one opens with the next line.
    const AnsiString& OutputFile() const { return FOutputFile; }
    void SetOutputFile(const AnsiString& fileName);
    bool Suspended() const { return FSuspended; }
    // Suspending closes the file; while suspended lines are shown but not written.
    void SetSuspended(bool flag);
    bool FileOpen() const { return FFile != nullptr; }
    // Raises EInOutError when closing fails; the next line opens the file again.
    void CloseOutputFile();
    void OpenOutputFile();

    // Adds a line (clNone: the pane's background). A write error raises EInOutError after the
    // line has been stored.
    void AddLine(const AnsiString& text, TColor color);
    void Clear();

    // Page metrics from the view, then the rows.
    void Recalculate();
    void Reformat(bool scrollToEnd);
    void SetPageSizes();
    void Scroll(bool vertical, TScrollCode code, int32_t thumbPosition = 0);

    const TStringList& Lines() const { return FLines; }
    // One entry per row below the vertical position; objects are the rows' TLogLine.
    const TStringList& DisplayRows() const { return FDisplay; }
    // The rows that fit the page, each followed by LF.
    const AnsiString& Text() const { return FText; }
    int32_t RowCount() const { return FRowCount; }
    int32_t Widest() const { return FWidest; }
    int32_t PageRows() const { return FPageRows; }
    int32_t PageColumns() const { return FPageColumns; }
    bool Coloured() const { return FColoured; }
    const TLogScrollInfo& VertInfo() const { return FVert; }
    const TLogScrollInfo& HorzInfo() const { return FHorz; }

private:
    void TakePageMetrics();
    bool BuildPass(bool scrollToEnd);
    AnsiString StampOf(TDateTime time) const;
    void WriteToFile(const AnsiString& stamp, const AnsiString& text);

    ILogPaneView& FView;
    int32_t FLogLines = 50;
    bool FTimeStamp = true;
    AnsiString FTimeFormat = "yyyy/mm/dd hh:nn:ss";
    AnsiString FOutputFile;
    bool FHScroll = false;
    bool FVScroll = false;
    bool FWordWrap = true;

    TStringList FLines;   // owns its TLogLine objects
    TStringList FDisplay; // borrows them
    AnsiString FText;
    int32_t FPageRows = 1;
    int32_t FPageColumns = 1;
    int32_t FRowCount = 0;
    int32_t FWidest = 0;
    bool FColoured = false;
    TLogScrollInfo FVert;
    TLogScrollInfo FHorz;
    std::FILE* FFile = nullptr;
    bool FOpenTried = false;
    bool FSuspended = false;
};

class TLogWindow : public QWidget, private ILogPaneView {
public:
    explicit TLogWindow(QWidget* parent = nullptr);
    ~TLogWindow() override;

    TLogPane& Pane() { return FPane; }

    TStaticBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TStaticBorderStyle style);
    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    // "Courier New", fixed pitch; changing it lays the rows out again.
    TFont& Font() { return FFont; }

    int32_t LogLines() const { return FPane.LogLines(); }
    void SetLogLines(int32_t value) { FPane.SetLogLines(value); }
    bool TimeStamp() const { return FPane.TimeStamp(); }
    void SetTimeStamp(bool value) { FPane.SetTimeStamp(value); }
    const AnsiString& TimeFormat() const { return FPane.TimeFormat(); }
    void SetTimeFormat(const AnsiString& value) { FPane.SetTimeFormat(value); }
    const AnsiString& OutputFile() const { return FPane.OutputFile(); }
    void SetOutputFile(const AnsiString& fileName) { FPane.SetOutputFile(fileName); }
    bool HScroll() const { return FPane.HScroll(); }
    void SetHScroll(bool value) { FPane.SetScrollBar(false, value); }
    bool VScroll() const { return FPane.VScroll(); }
    void SetVScroll(bool value) { FPane.SetScrollBar(true, value); }
    bool WordWrap() const { return FPane.WordWrap(); }
    void SetWordWrap(bool value) { FPane.SetWordWrap(value); }

    void AddLine(const AnsiString& text, TColor color = clNone) { FPane.AddLine(text, color); }
    void Clear() { FPane.Clear(); }
    void SetSuspended(bool flag) { FPane.SetSuspended(flag); }
    void CloseOutputFile() { FPane.CloseOutputFile(); }
    // The visible rows joined by LF.
    const AnsiString& Text() const { return FPane.Text(); }

    QScrollBar* VertScrollBar() const { return FVBar; }
    QScrollBar* HorzScrollBar() const { return FHBar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int32_t TextWidth(const AnsiString& text) override;
    int32_t RowHeight() override;
    int32_t CharWidth() override;
    TPoint ClientSize() override;
    void ScrollBarsChanged() override;
    void TextChanged() override;

    int32_t BorderWidth() const;
    QRect ClientRect() const;
    void PlaceScrollBars();
    void SyncScrollBars();
    void ConnectScrollBar(QScrollBar* bar, bool vertical);

    TFont FFont;
    TColor FColor = clWindow;
    TStaticBorderStyle FBorderStyle = sbsNone;
    QScrollBar* FVBar = nullptr;
    QScrollBar* FHBar = nullptr;
    bool FSyncing = false;
    // Last: built after and destroyed before the members its view calls use.
    TLogPane FPane;
};

} // namespace kym
