// "Font Properties" (the look of one phrase: font, colours, shadow, two-part background with
// patterns, outline, blinking) and "Edit Inside Text" (the text inside a box line and its
// look), with the rules that read a phrase into the controls and apply them back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "model/uBasicTextPage.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kym {

class TfrmEditWindow;

inline constexpr TColor kNoColour = 0x1FFFFFFF;

// What the appearance dialog's controls hold.
struct TPhraseAppearance {
    int32_t ShadowMode = 0;   // 0 disabled, 1 separated, 3 dropped; -1 none chosen
    TColor ShadowColor = 0;
    int32_t ShadowDepth = 0;  // 0..10
    int32_t ShadowDir = 0;    // 0..7 clockwise from up-left
    bool Outline = false;
    TColor OutlineColor = 0;
    TColor TextColor = 0;
    bool Top = false;
    bool Bottom = false;
    TColor Upper = kNoColour, Lower = kNoColour;
    int32_t UpperPattern = 0, LowerPattern = 0;
    int32_t BlinkRate = 0;    // 0..10 times a second
    TColor BlinkColor = 0;
};
// The controls for a phrase. A one-part background becomes two equal halves.
TPhraseAppearance ReadAppearance(const TTextPhrase& phrase);
// Writes the controls into the phrase's flags, colours, patterns, shadow and blinking.
void ApplyAppearance(const TPhraseAppearance& look, TTextPhrase& phrase);
// The shadow direction one step up or down, wrapping between 7 and 0.
int32_t StepShadowDirection(int32_t direction, bool up);

class TfrmFontProperties : public TModalForm {
public:
    explicit TfrmFontProperties(QWidget* owner = nullptr);
    ~TfrmFontProperties() override;
    // True on OK: the phrase takes the dialog's look and the custom colours come back.
    bool Execute(TTextPhrase* phrase, AnsiString& customColours);

    TPhraseAppearance Look;
    TTextPhrase& Phrase() { return *FPhrase; }
    // Seams: the colour chooser (true with the colour) and the pattern picker.
    std::function<bool(TColor& colour)> ChooseColour;
    std::function<bool(int32_t& pattern)> ChoosePattern;

    QRadioButton* rdoShadowDisabled;
    QRadioButton* rdoShadowSeparated;
    QRadioButton* rdoShadowDropped;
    QPushButton* btnShadowColor;
    QSpinBox* spnShadowDepth;
    QSpinBox* udShadowDir;
    QCheckBox* chkOutline;
    QPushButton* btnOutline;
    QPushButton* btnTextColor;
    QPushButton* btnTextFont;
    QCheckBox* chkBackgroundTop;
    QPushButton* btnBackColorTop;
    QPushButton* btnBackPatternTop;
    QCheckBox* chkBackgroundBottom;
    QPushButton* btnBackColorBottom;
    QPushButton* btnBackPatternBottom;
    QPushButton* btnBlink;
    QSpinBox* spnBlink;
    QWidget* pbSample;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void ColourClick(int tag);
    void PatternClick(int tag);
    // Reads the controls into Look.
    void TakeControls();

private:
    void ShowControls();
    std::unique_ptr<TTextPhrase> FPhrase;
    AnsiString FCustomColours;
};

class TfrmInsideText : public TModalForm {
public:
    explicit TfrmInsideText(QWidget* owner = nullptr, TfrmEditWindow* editor = nullptr);
    ~TfrmInsideText() override;
    // True on OK: the line and its first phrase carry the edited look and text. A line without
    // phrases (a picture box) gets one made from the page's default phrase.
    bool Execute(TTextPage& page, TTextLine& line);

    TTextLine& SampleLine() { return *FLine; }
    TTextPhrase& SamplePhrase() { return *FPhrase; }
    // The appearance dialog on the sample phrase, replaceable by tests.
    std::function<bool(TTextPhrase& phrase, AnsiString& customColours)> EditAppearance;

    QPlainTextEdit* Memo1;
    QPushButton* btnAppearance;
    QPushButton* btnCopyFont;
    QWidget* pbSample;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void btnCopyFontClick();

private:
    TfrmEditWindow* FEditor;
    TTextPage* FPage = nullptr;
    std::unique_ptr<TTextLine> FLine;
    std::unique_ptr<TTextPhrase> FPhrase;
    AnsiString FCustomColours;
};

} // namespace kym
