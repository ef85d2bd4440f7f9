// The format panel docked under the editor frame: shows the font and effects of the active edit
// window's current phrase and line and changes them at once, each change framed by the frame's
// before-change and after-change hooks. The rules (phrase splitting, sizes, blend points) are
// plain functions below, usable without the panel.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace kym {

class TBoxSchedule;
class TTextLine;
class TTextPage;
class TTextPhrase;

// What the edit window hands the panel whenever its selection or caret moves.
struct TFormatContext {
    QWidget* Window = nullptr;       // the owning window
    int32_t SelStart = 0;            // characters of the current line, from 1
    int32_t SelEnd = 0;              // exclusive
    int32_t SelectedItems = 0;
    int32_t CaretOffset = 1;         // in the current phrase, from 1
    TTextPage* Page = nullptr;
    TTextPhrase* Phrase = nullptr;
    bool HasSelection = false;
};

// The frame's editor settings the panel reads.
struct TEditorSettings {
    AnsiString RegistryBase;
    uint8_t CrawlMode = 0;
    uint8_t CaretFormatMode = 0;
};

using TLineHook = std::function<void(TTextLine*)>;
using TPhraseChange = std::function<void(TTextPhrase&)>;

// --- Rules

// Applies change to the phrases the context designates (selected lines, a character selection,
// the caret's character in caret format mode, or the current phrase), splitting phrases at the
// selection's or caret's edges. Each line is begun (before) once and finished (after) once.
// Returns the phrase that is current afterwards.
TTextPhrase* ApplyToPhrases(const TFormatContext& context, TTextLine* line, TTextPhrase* phrase,
                            bool caretFormatMode, const TPhraseChange& change, const TLineHook& before,
                            const TLineHook& after);
// The lines of the page whose Selected is set.
std::vector<TTextLine*> SelectedLines(const TTextPage* page);

// Sizes at dpi dots per inch, in 64 bits: points to pixels (n * dpi + 71) / 72, pixels to
// points n * 72 / dpi rounded.
int64_t PointsToPixels(int64_t points, int32_t dpi);
int64_t PixelsToPoints(int64_t pixels, int32_t dpi);
// The height the size box's text stands for; false (change nothing) for 0, a non-number or a
// height beyond 32,767 pixels.
bool SizeTextToHeight(const AnsiString& text, bool pointsMode, int32_t dpi, int32_t& height);
// The size box's text of a stored height.
AnsiString HeightToSizeText(int32_t height, bool pointsMode, int32_t dpi);
// The box's text after switching units (a negative number counts as its absolute value);
// text that is not a number stays.
AnsiString ConvertSizeText(const AnsiString& text, bool toPoints, int32_t dpi);
// Sets PT1 (left button) or PT2 in a blend settings text from a click in a preview.
AnsiString SetBlendPoint(const AnsiString& settings, bool first, int32_t x, int32_t y, int32_t width,
                         int32_t height);
// The shadow direction arrow of "Wingdings" for direction 0..7.
uint8_t ShadowArrowCode(int32_t direction);
// Sample background of a quick-font box: the box colour when the text's lightness differs from
// it by 48 or more, else white for dark text and black for light text.
TColor QuickFontSampleBackground(TColor text, TColor box);

// --- Installed fonts

// What the font enumeration reports for each name of the font list: the font type and copies
// of the extended logical font (188 bytes) and text metrics (72 bytes) in their stored layouts.
struct TEnumLogFontEx {
    int32_t Height = 0, Width = 0, Escapement = 0, Orientation = 0, Weight = 0;
    uint8_t Italic = 0, Underline = 0, StrikeOut = 0, CharSet = 0;
    uint8_t OutPrecision = 0, ClipPrecision = 0, Quality = 0, PitchAndFamily = 0;
    char FaceName[32] = {};
    char FullName[64] = {};
    char Style[32] = {};
    char Script[32] = {};
};
static_assert(sizeof(TEnumLogFontEx) == 188);
struct TNewTextMetric {
    int32_t Height = 0, Ascent = 0, Descent = 0, InternalLeading = 0, ExternalLeading = 0;
    int32_t AveCharWidth = 0, MaxCharWidth = 0, Weight = 0, Overhang = 0;
    int32_t DigitizedAspectX = 96, DigitizedAspectY = 96;
    uint8_t FirstChar = 0, LastChar = 0, DefaultChar = 0, BreakChar = 0;
    uint8_t Italic = 0, Underlined = 0, StruckOut = 0, PitchAndFamily = 0, CharSet = 0;
    uint8_t Padding[3] = {};
    int32_t Flags = 0, SizeEM = 0, CellHeight = 0, AvgWidth = 0;
};
static_assert(sizeof(TNewTextMetric) == 72);
enum : int32_t { RASTER_FONTTYPE = 1, DEVICE_FONTTYPE = 2, TRUETYPE_FONTTYPE = 4 };
enum : uint8_t { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2 };

class TFontData {
public:
    int32_t FontType = 0;
    TEnumLogFontEx LogFont;
    TNewTextMetric TextMetric;
};

// Every installed family and the symbol faces, sorted, each name once, with its data (the
// symbol faces report the symbol character set).
std::vector<std::pair<AnsiString, std::unique_ptr<TFontData>>> EnumerateFonts();

// --- The panel

class TfrmNewFontSettings : public QWidget {
public:
    TfrmNewFontSettings(QWidget* owner, const TEditorSettings& settings);
    ~TfrmNewFontSettings() override;

    // Hooks of the frame. The colour dialog: the plain one until the frame points it at the
    // current window's colour chooser (with the page's custom colours).
    std::function<bool(QWidget* window, TColor& colour)> ChooseColour;
    // Empty by design: the frame's change protocol, handed over with the panel (ShowFontPanel);
    // a panel on no frame changes its phrases without one.
    TLineHook BeforeChange;
    // Empty by design: as BeforeChange.
    TLineHook AfterChange;
    // The window commands of the three buttons.
    // Empty by design: each runs a command of the current window, which the frame hands over
    // with the window (AttachFontPanel); before any window is current there is nothing to run.
    std::function<void(QWidget* window)> RunBullets, RunSpellCheck, RunTextAnimation;
    // The screen's vertical dots per inch (96 here).
    int32_t Dpi = 96;

    void SetContext(const TFormatContext& context, TTextLine* line, TTextPhrase* phrase);
    const TFormatContext& Context() const { return FContext; }
    TTextLine* CurrentLine() const { return FLine; }
    TTextPhrase* CurrentPhrase() const { return FPhrase; }
    // Applies a change the way every phrase control does.
    void ApplyToPhrases(const TPhraseChange& change);

    // Controls (public for the frame and the tests).
    QComboBox* cbFontName;
    QComboBox* cbFontSize;
    QRadioButton* rbPoints;
    QRadioButton* rbPixels;
    QToolButton *fntBold, *fntItalic, *fntUnderline, *fntStrikeout, *fntColor;
    QToolButton *alignLeft, *alignCenter, *alignRight, *alignNone;
    QCheckBox* chkBackground;
    QLabel* stBackground;
    QLabel* stBackground2;
    QCheckBox* chkOutline;
    QLabel* stOutline;
    QCheckBox* chkShadow;
    QLabel* stTextShadow;
    QFrame* pnlShadow;
    QComboBox* cbShadowType;
    QSpinBox* spnShadowDepth;
    QPushButton* btnShadowDir;
    QCheckBox* chkBlink;
    QLabel* stBlink;
    QFrame* pnlBlink;
    QSpinBox* spnBlinkRate;
    QComboBox* cbEffect;
    QFrame* pnl3dText;
    QLabel* lbl3dText;
    QSlider* tb3DText;
    QLabel *lblMin, *lblMax, *lblMid;
    QFrame* pnlBlendEffect;
    QComboBox* cbBlendDir;
    QLabel* stBlend1;
    QLabel* stBlend2;
    QCheckBox* chkChromatic;
    QFrame* pnlCustomBlend;
    QWidget* pbCustomBlend;
    TBoxSchedule* bsCustomFonts;
    QPushButton* btnNewQuickFont;
    QPushButton* btnSaveQuickFont;
    QPushButton* btnBullets;
    QPushButton* btnSpellCheck;
    QPushButton* btnTextAnimation;

    // Handlers.
    void alignLeftClick(int32_t bits);
    void fntBoldClick();
    void fntItalicClick();
    void fntUnderlineClick();
    void fntStrikeoutClick();
    void fntColorClick();
    void cbFontNameChange();
    void cbFontSizeChange();
    void rbPixelsClick();
    void chkBackgroundClick();
    void stBackgroundClick();
    void chkOutlineClick();
    void stOutlineClick();
    void chkShadowClick();
    void stTextShadowClick();
    void btnShadowDirClick(bool advance);
    void chkBlinkClick();
    void stBlinkClick();
    void spnBlinkRateChange();
    void cbEffectChange();
    void tb3DTextChange();
    void stBlend1Click(int which);
    void pbCustomBlendMouseDown(Qt::MouseButton button, int x, int y);
    void pbCustomBlendPaint(QWidget* target);
    bool bsCustomFontsDrawBox(class QPainter& p, int32_t index, const QRect& rect);
    void bsCustomFontsSelect(int32_t index);
    void bsCustomFontsZoom(int32_t index);
    void btnNewQuickFontClick(bool insert);
    void btnBulletsClick();
    void btnSpellCheckClick();
    void btnTextAnimationClick();
    void FormCreate();
    void FormDestroy();

    bool PointsMode() const { return FPointsMode; }
    int32_t ShadowDirection() const { return FShadowDir; }
    std::vector<std::unique_ptr<TTextPhrase>>& QuickFonts() { return FQuick; }
    // Stores the list as the quick fonts (the frame's store when the panel is docked).
    void SaveQuickFontList();
    const std::vector<std::pair<AnsiString, std::unique_ptr<TFontData>>>& Fonts() const { return FFonts; }

private:
    void SetLine(TTextLine* line);
    void SetPhrase(TTextPhrase* phrase);
    void ShowEffect();
    void StoreEffect(TTextLine& line);
    void StoreEffectInLines();
    std::vector<TTextLine*> TargetLines();
    bool PickColour(TColor& colour);
    void ShowPatch(QLabel* patch, TColor colour, bool set);
    void ShowShadowDir();
    void ApplyShadow();
    void ToggleStyle(int bit, QToolButton* button);
    void FillQuickFontBoxes();

    TEditorSettings FSettings;
    TFormatContext FContext;
    TTextLine* FLine = nullptr;
    TTextPhrase* FPhrase = nullptr;
    AnsiString FBlendPoints;   // the PT1 and PT2 items
    bool FPointsMode = false;
    bool FUpdating = false;
    bool FSizeConverting = false;
    bool FInitialised = false;
    int32_t FShadowDir = 0;
    TColor FBlend1 = 0, FBlend2 = 0xFFFFFF;
    std::vector<std::unique_ptr<TTextPhrase>> FQuick;
    std::vector<std::pair<AnsiString, std::unique_ptr<TFontData>>> FFonts;
    QButtonGroup* FAlignGroup = nullptr;
};

} // namespace kym
