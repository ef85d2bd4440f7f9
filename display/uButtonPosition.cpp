/*
 * Turns a table of design rectangles into image buttons and texts on a menu picture fitted to the
 * display. The expected order is ScaleMenuLayout, which sets the factors, scales the anchors and
 * stretches the pictures, then PaintMainMenu, which draws logo and texts and has CreateButtonGroup
 * build the buttons group by group. The TMainMenuLayout object carries the state between them:
 * factors, font size, anchors and its own copy of the table. Anchors and rectangles are
 * overwritten in place, so each layout object is good for one pass.
 */
#include "display/uButtonPosition.h"

#include <QWidget>

#include "foundation/dutils_paths.h"
#include "foundation/uOEM.h"
#include "foundation/ui/uImageButton.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/gfx/colors.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

using uButtonPosition::ScalePoint;
using uButtonPosition::ScaleRect;

namespace {

// Margins are taken off the button's size after scaling and are not scaled themselves. The table
// rows hold pointers to these two constants, so copied rows stay valid for the whole run.
constexpr TCaptionMargins kTopMargins{8, 2, 4, 8};
constexpr TCaptionMargins kGroupMargins{24, 6, 24, 11};

// The colour of the menu's texts.
constexpr TColor kMenuTextColor = RGB(204, 255, 255);
constexpr const char* kMenuFontName = "Verdana";

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundInt(double value)
{
    return int32_t(Round(value));
}

// Cuts towards zero: 14 * 0.78125 = 10.9375 gives 10.
int32_t TruncInt(double value)
{
    return int32_t(Trunc(value));
}

// The position of a row is part of its meaning: group and row index are handed to
// GetMainButtonOffset and GetMainButtonPos, so inserting or reordering rows shifts which button
// those answers apply to.
const std::array<std::vector<TSysButton>, kMenuGroupCount> kTable{{
    {
        {TRect{977, 13, 1010, 41}, &kTopMargins, "btnQuit", "", 0},
        {TRect{931, 13, 965, 41}, &kTopMargins, "btnIcon", "", 0},
        {TRect{894, 13, 925, 41}, &kTopMargins, "btnNextMonitor", "", sbNoButton | sbPaintOver},
    },
    {
        {TRect{43, 195, 264, 241}, &kGroupMargins, "btnDisplayPages", "Run Schedule", 0},
        {TRect{267, 195, 490, 241}, &kGroupMargins, "btnScheduling1", "", 0},
        {TRect{43, 242, 264, 287}, &kGroupMargins, "btnScheduling2", "", 0},
        {TRect{267, 242, 490, 287}, &kGroupMargins, "btnScheduler", "Create Schedules", 0},
    },
    {
        {TRect{538, 195, 758, 241}, &kGroupMargins, "btnTextEditor", "Create Pages", 0},
        {TRect{761, 195, 982, 241}, &kGroupMargins, "btnViewGuides", "Help", 0},
        {TRect{538, 242, 758, 287}, &kGroupMargins, "btnHorizCrawl", "Create Crawls", 0},
        {TRect{761, 242, 982, 287}, &kGroupMargins, "btnTextPages3", "", 0},
    },
    {
        {TRect{43, 391, 264, 435}, &kGroupMargins, "btnSoundRec", "Sound Recorder", 0},
        {TRect{267, 391, 490, 435}, &kGroupMargins, "btnImageAudio1", "", 0},
        {TRect{43, 436, 264, 480}, &kGroupMargins, "btnVCRControl", "Test VCR Control", 0},
        {TRect{267, 436, 490, 480}, &kGroupMargins, "btnWeatherTest", "Test Weather Data", 0},
    },
    {
        {TRect{538, 391, 758, 435}, &kGroupMargins, "btnPaint", "Windows Paint", 0},
        {TRect{761, 391, 982, 435}, &kGroupMargins, "btnPaintAnim1", "", 0},
        {TRect{538, 436, 758, 480}, &kGroupMargins, "btnPellorinConfig", "Pellorin Config", 0},
        {TRect{761, 436, 982, 480}, &kGroupMargins, "btnPaintAnim3", "", 0},
    },
    {
        {TRect{43, 578, 264, 622}, &kGroupMargins, "btnDOSFunctions", "My Computer", 0},
        {TRect{267, 578, 490, 622}, &kGroupMargins, "btnBackupHard", "View Profile", 0},
        {TRect{43, 623, 264, 667}, &kGroupMargins, "btnTimeDate", "Set Time/Date", 0},
        {TRect{267, 623, 490, 667}, &kGroupMargins, "btnColorBars", "Color Bars", 0},
        {TRect{43, 668, 264, 712}, &kGroupMargins, "btnConfig", "Configuration", 0},
        {TRect{267, 668, 490, 712}, &kGroupMargins, "btnUtility1", "", 0},
    },
    {
        {TRect{538, 578, 758, 622}, &kGroupMargins, "btnOnline", "Connect Now", 0},
        {TRect{761, 578, 982, 622}, &kGroupMargins, "btnBatchEditor", "Batch Editor", 0},
        {TRect{538, 623, 758, 667}, &kGroupMargins, "btnScheduleBatch", "Schedule Batch", 0},
        {TRect{761, 623, 982, 667}, &kGroupMargins, "btnPhone", "Address Book", 0},
        {TRect{538, 668, 758, 712}, &kGroupMargins, "btnRemote1", "", 0},
        {TRect{761, 668, 982, 712}, &kGroupMargins, "btnRemote2", "", 0},
    },
}};

// A bitmap stretched to a new size, smoothly.
void StretchBitmap(TBitmap& bitmap, int32_t width, int32_t height)
{
    // The stretched copy is drawn on a bitmap of its own, because the source must stay intact
    // while it is read; only then does it replace the original. The stretch mode belongs to the
    // canvas and has to be set before the draw.
    TBitmap stretched(width, height, pf32bit);
    stretched.Canvas().SetStretchBltMode(HALFTONE);
    stretched.Canvas().StretchDraw(TRect{0, 0, width, height}, bitmap);
    bitmap = stretched;
}

// Text drawn after this call uses these settings until the next one. The clear brush keeps TextOut
// from filling a box behind the letters, which would cover the picture.
void SetMenuFont(TCanvas& canvas, int32_t size, TFontStyles style)
{
    canvas.Font().SetName(kMenuFontName);
    canvas.Font().SetSize(size);
    canvas.Font().SetStyle(style);
    canvas.Font().SetColor(kMenuTextColor);
    canvas.Brush().SetStyle(bsClear);
}

// Draws the logo in the top left corner at half its own size times the factors. It may move the
// company name's anchor, so it has to run before that name is drawn.
void DrawLogo(TCanvas& canvas, TMainMenuLayout& layout)
{
    std::unique_ptr<TPicture> logo = LoadBigLogo();
    // Without a usable logo the anchor keeps its place too.
    if (!logo || logo->Graphic() == nullptr || logo->Graphic()->Empty())
        return;
    TGraphic& graphic = *logo->Graphic();
    const TRect rect{0, 0, TruncInt(graphic.Width() * layout.Xf / 2), TruncInt(graphic.Height() * layout.Yf / 2)};
    if (dynamic_cast<TBitmap*>(&graphic) != nullptr)
        graphic.SetTransparent(true);
    canvas.SetStretchBltMode(HALFTONE);
    canvas.StretchDraw(rect, graphic);
    // The name gives way only to a logo that reaches past it. At factor 1 a logo 500 wide is drawn
    // 250 wide, beyond the anchor at 200, so the name moves to 250 + 32 = 282; one 300 wide ends
    // at 150 and moves nothing.
    if (rect.Right > layout.Anchors.CompanyNamePos.X)
        layout.Anchors.CompanyNamePos.X = rect.Right + RoundInt(32 * layout.Yf);
}

} // namespace

TPoint uButtonPosition::ScalePoint(const TPoint& point, double xf, double yf)
{
    return TPoint{RoundInt(point.X * xf), RoundInt(point.Y * yf)};
}

// At 800 x 600 both factors are 0.78125, and {43, 195, 264, 241} becomes {33, 152, 206, 188}:
// 33.59 and 152.34 are cut, 206.25 and 188.28 are rounded.
TRect uButtonPosition::ScaleRect(const TRect& rect, double xf, double yf)
{
    return TRect{TruncInt(rect.Left * xf), TruncInt(rect.Top * yf), RoundInt(rect.Right * xf),
                 RoundInt(rect.Bottom * yf)};
}

const std::array<std::vector<TSysButton>, kMenuGroupCount>& SysButtonTable()
{
    return kTable;
}

// Each layout starts from the unscaled design values; the shared table is const and is never
// written.
TMainMenuLayout::TMainMenuLayout() : Groups(kTable) {}

// For a 1024 x 768 picture on a 1280 x 1024 display Xf is 1.25 and Yf about 1.333, the font size
// goes from 14 to 18 (18.67 cut), and TextAnchor {1009, 60} becomes {1261, 80}.
void TMainMenuLayout::ComputeFactors(int32_t pictureWidth, int32_t pictureHeight, int32_t displayWidth,
                                     int32_t displayHeight)
{
    Xf = 1.0;
    Yf = 1.0;
    // A picture without a size would divide by zero below, so it is treated like a matching one:
    // factors of 1.0, with font size and anchors left as they are.
    if ((pictureWidth == displayWidth && pictureHeight == displayHeight) || pictureWidth <= 0 || pictureHeight <= 0)
        return;
    Xf = double(displayWidth) / pictureWidth;
    Yf = double(displayHeight) / pictureHeight;
    // Derived from the design constant, whereas the anchors below are scaled from their current
    // values and would grow again on a second call.
    FontSize = TruncInt(kMenuFontSize * Yf);
    TMenuAnchors& a = Anchors;
    // An anchor added to TMenuAnchors must be listed here as well, or it stays at its design
    // place.
    for (TPoint* point : {&a.TextAnchor, &a.ModemLightsPos, &a.ModemLightsSize, &a.RemoteStatusPos,
                          &a.CompanyNamePos, &a.CaptionCentre})
        *point = ScalePoint(*point, Xf, Yf);
}

void TMainMenuLayout::ScaleMenuLayout(TBitmap* up, TBitmap* down, int32_t displayWidth, int32_t displayHeight)
{
    // Without an up picture the design size stands for it, so that the menu still fills the
    // display.
    const int32_t pictureWidth = up != nullptr && !up->Empty() ? up->Width() : kDesignWidth;
    const int32_t pictureHeight = up != nullptr && !up->Empty() ? up->Height() : kDesignHeight;
    // The up picture alone decides the factors; the down picture is brought to the same display
    // size whatever its own size was.
    ComputeFactors(pictureWidth, pictureHeight, displayWidth, displayHeight);
    if (Xf == 1.0 && Yf == 1.0)
        return;
    for (TBitmap* picture : {up, down})
        if (picture != nullptr && !picture->Empty())
            StretchBitmap(*picture, displayWidth, displayHeight);
}

// The offset must already be in display pixels, since it is added after the scaling. A second call
// for the same row would scale the stored result again. The indexes are not checked.
TRect TMainMenuLayout::ScaleButton(int group, int row, const TPoint& offset)
{
    TSysButton& button = Groups[group][row];
    TRect r = ScaleRect(button.Rect, Xf, Yf);
    r.Left += offset.X;
    r.Right += offset.X;
    r.Top += offset.Y;
    r.Bottom += offset.Y;
    button.Rect = r;
    return r;
}

// Case is ignored and the first match wins. The pointer leads into Groups, so it lives no longer
// than the layout, and its Rect is the scaled one once the row has been through ScaleButton.
TSysButton* TMainMenuLayout::FindButton(const AnsiString& name)
{
    for (auto& group : Groups)
        for (TSysButton& button : group)
            if (SameText(button.Name, name))
                return &button;
    return nullptr;
}

void DrawRightAlignedLine(TCanvas& canvas, const AnsiString& text, int32_t x, int32_t& y)
{
    // Measured with the canvas's current font, so SetMenuFont has to come first.
    const TPoint extent = canvas.TextExtent(text);
    canvas.TextOut(x - extent.X, y, text);
    y += extent.Y;
}

// At factor 1 the rectangle {894, 13, 925, 41} takes column 889 as its source and fills columns
// 890 to 929 in rows 9 to 45, a rim of 4 pixels around the button.
void PaintOverButton(TBitmap& picture, const TRect& rect, double xf, double yf)
{
    const int32_t vd = RoundInt(4 * yf);
    const int32_t hd = RoundInt(4 * xf);
    const int32_t source = rect.Left - hd - 1;
    // With no column to the left inside the picture there is nothing to repeat, and the picture
    // stays as it is.
    if (source < 0 || source >= picture.Width())
        return;
    // The loops below include their last row and column, hence the limits of height - 1 and width
    // - 1.
    const int32_t top = std::max<int32_t>(0, rect.Top - vd);
    const int32_t bottom = std::min<int32_t>(picture.Height() - 1, rect.Bottom + vd);
    const int32_t last = std::min<int32_t>(picture.Width() - 1, rect.Right + hd);
    TDibImage& image = picture.Image();
    for (int32_t y = top; y <= bottom; ++y) {
        // One colour is read per row, so a background that changes from top to bottom is carried
        // on across the button.
        const uint32_t argb = image.GetArgb(source, y);
        for (int32_t x = source + 1; x <= last; ++x)
            image.SetArgb(x, y, argb);
    }
}

void CreateButtonGroup(QWidget* window, TMainMenuLayout& layout, int group, TImage* up, TImage* down, TImage* menu,
                       const TFont& font, const TButtonClick& click, std::vector<TImageButton*>& buttons)
{
    const TPoint drop = ScalePoint(GetMainButtonDrop(group), layout.Xf, layout.Yf);
    for (int row = 0; row < int(layout.Groups[group].size()); ++row) {
        const TPoint offset = ScalePoint(GetMainButtonOffset(group, row), layout.Xf, layout.Yf);
        // Scaled and stored before the flags are looked at, so rows without a button also end up
        // with their display rectangle in the layout.
        TRect r = layout.ScaleButton(group, row, offset);
        const TSysButton& entry = layout.Groups[group][row];
        if ((entry.Flags & sbNoButton) != 0) {
            if ((entry.Flags & sbPaintOver) != 0)
                for (TImage* picture : {up, down, menu})
                    if (picture != nullptr && picture->Picture().Graphic() != nullptr)
                        PaintOverButton(picture->Picture().Bitmap(), r, layout.Xf, layout.Yf);
            continue;
        }
        // GetMainButtonPos may shift the corner, but the size stays. The shifted place goes to the
        // button only, not back into the layout.
        const TPoint place = GetMainButtonPos(group, row, TPoint{r.Left, r.Top});
        r = TRect{place.X, place.Y, place.X + r.Width(), place.Y + r.Height()};
        auto* button = new TImageButton(window);
        button->setObjectName(QString::fromLatin1(entry.Name));
        button->Drop = drop;
        button->SetUpImage(up);
        button->SetDownImage(down);
        button->SetStoredImage(menu);
        button->ImageRect = r;
        button->Font().Assign(font);
        button->SetCaption(entry.Caption);
        if (entry.Caption[0] == '\0')
            SetComponentTag(button, 1);
        const TCaptionMargins& m = *entry.Margins;
        // Relative to the button's own corner. A button of 221 x 46 with the group margins gets
        // {24, 6, 197, 35}.
        button->TextRect = TRect{m.Left, m.Top, r.Width() - m.Right, r.Height() - m.Bottom};
        button->setGeometry(r.Left, r.Top, r.Width(), r.Height());
        if (click)
            button->OnClick = click;
        // A Qt child created after its window has been shown stays hidden until it is shown
        // itself.
        button->show();
        buttons.push_back(button);
    }
}

void PaintMainMenu(QWidget* window, TMainMenuLayout& layout, TImage* up, TImage* down, const TButtonClick& click,
                   TImage* menu, int32_t unitNumber, std::vector<TImageButton*>& buttons)
{
    TCanvas& canvas = menu->Canvas();
    DrawLogo(canvas, layout);

    // DrawRightAlignedLine advances y, so the date, serial and version lines stack by their real
    // heights even though the font changes between them.
    int32_t y = layout.Anchors.TextAnchor.Y;
    const int32_t right = layout.Anchors.TextAnchor.X;
    SetMenuFont(canvas, RoundInt(18 * layout.Yf), 0);
    DrawRightAlignedLine(canvas, FormatDateTime("ddddd", Date()), right, y);
    SetMenuFont(canvas, RoundInt(14 * layout.Yf), 0);
    // The number is padded with zeros to six digits: 42 is shown as 000042.
    DrawRightAlignedLine(canvas, "Serial # : " + Format("%6.6d", unitNumber), right, y);
    DrawRightAlignedLine(canvas, "Version # : " + AppVersionText(), right, y);

    SetMenuFont(canvas, RoundInt(24 * layout.Yf), fsBold);
    canvas.TextOut(layout.Anchors.CompanyNamePos.X, layout.Anchors.CompanyNamePos.Y, GetCompanyName());

    SetMenuFont(canvas, RoundInt(28 * layout.Yf), 0);
    const AnsiString caption = GetProgramCaption(0);
    // Half the measured width is taken off the anchor, so the caption is centred on it whatever
    // its length.
    canvas.TextOut(layout.Anchors.CaptionCentre.X - canvas.TextWidth(caption) / 2, layout.Anchors.CaptionCentre.Y,
                   caption);

    TFont font;
    font.SetName(kMenuFontName);
    font.SetStyle(0);
    font.SetColor(clWhite);
    // Already scaled by ComputeFactors, unlike the sizes above, which are multiplied by Yf here.
    font.SetSize(layout.FontSize);
    for (int group = 0; group < kMenuGroupCount; ++group)
        CreateButtonGroup(window, layout, group, up, down, menu, font, click, buttons);
}

} // namespace kym
