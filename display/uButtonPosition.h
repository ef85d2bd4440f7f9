// The main menu's layout: the table of system buttons designed for a 1024 x 768 screen, the
// anchor points of the texts and small windows on the menu picture, and their scaling to the
// real display; the painting of the menu picture and the creation of its image buttons.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

class QObject;
class QWidget;

namespace kym {

class TImage;
class TImageButton;

constexpr int32_t kDesignWidth = 1024;
constexpr int32_t kDesignHeight = 768;
constexpr int kMenuGroupCount = 7;
// Font size of every group before scaling, in points.
constexpr int32_t kMenuFontSize = 14;

// Bits of TSysButton::Flags.
enum : int32_t {
    sbNoButton = 0x1,   // no button is created
    sbPaintOver = 0x2,  // with sbNoButton: the button's area is painted over in the pictures
};

// Inset of a caption inside its button, in pixels (not scaled).
struct TCaptionMargins {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
};

struct TSysButton {
    TRect Rect; // design rectangle; the scaled one once the menu is laid out
    const TCaptionMargins* Margins;
    const char* Name;
    const char* Caption; // empty: a custom button
    int32_t Flags;
};

// Design anchor points.
struct TMenuAnchors {
    TPoint TextAnchor{1009, 60};       // right edge and first line of the date, serial, version
    TPoint ModemLightsPos{740, 7};
    TPoint ModemLightsSize{124, 28};
    TPoint RemoteStatusPos{800, 35};
    TPoint CompanyNamePos{200, 10};
    TPoint CaptionCentre{512, 75};
};

// The layout's own scaling (the page model has a ScaleRect of its own).
namespace uButtonPosition {
// Both coordinates rounded to the nearest integer, ties to even.
TPoint ScalePoint(const TPoint& point, double xf, double yf);
// Left and top by the integer part of the product, right and bottom rounded.
TRect ScaleRect(const TRect& rect, double xf, double yf);
} // namespace uButtonPosition

// The menu's layout: a copy of the design table that the layout overwrites with the scaled
// rectangles (so it runs once), the anchor points and the scale factors.
class TMainMenuLayout {
public:
    TMainMenuLayout();

    double Xf = 1.0;
    double Yf = 1.0;
    int32_t FontSize = kMenuFontSize; // of every group
    TMenuAnchors Anchors;
    std::array<std::vector<TSysButton>, kMenuGroupCount> Groups;

    // Scales the pictures and the anchors to a display of width x height. Nothing changes when
    // the up picture already has that size.
    void ScaleMenuLayout(TBitmap* up, TBitmap* down, int32_t displayWidth, int32_t displayHeight);
    // The factors alone from the up picture's size (both 1.0 when it matches the display).
    void ComputeFactors(int32_t pictureWidth, int32_t pictureHeight, int32_t displayWidth, int32_t displayHeight);
    // Scales one row's rectangle by the factors and moves it by the offset, storing it back.
    TRect ScaleButton(int group, int row, const TPoint& offset);
    // The row of the table with that component name, or null.
    TSysButton* FindButton(const AnsiString& name);
};

// The design table itself (group by group).
const std::array<std::vector<TSysButton>, kMenuGroupCount>& SysButtonTable();

using TButtonClick = std::function<void(QObject* sender)>;

// Paints the logo, the date, serial and version lines, the company name and the program
// caption on the menu picture, then creates the buttons of all groups on the window.
void PaintMainMenu(QWidget* window, TMainMenuLayout& layout, TImage* up, TImage* down, const TButtonClick& click,
                   TImage* menu, int32_t unitNumber, std::vector<TImageButton*>& buttons);
// One group: each row scaled and stored; a button created for rows without sbNoButton, the
// button's face painted over in the three pictures for rows with sbPaintOver.
void CreateButtonGroup(QWidget* window, TMainMenuLayout& layout, int group, TImage* up, TImage* down, TImage* menu,
                       const TFont& font, const TButtonClick& click, std::vector<TImageButton*>& buttons);
// Erases a button's face from a picture by repeating the column just left of it.
void PaintOverButton(TBitmap& picture, const TRect& rect, double xf, double yf);
// Draws the line with its right edge at x and its top at y, then moves y below it.
void DrawRightAlignedLine(TCanvas& canvas, const AnsiString& text, int32_t x, int32_t& y);

} // namespace kym
