/*
 * Two modal dialogs edit a text phrase's look, and the text inside a box, on private copies that
 * reach the caller's objects only on OK. A phrase's flag bits and colours are unpacked by
 * ReadAppearance into a plain appearance record, Look, which the controls show and change;
 * ApplyAppearance packs it back into the working phrase FPhrase. Each control change goes through
 * TakeControls and then repaints the sample, which draws from that same FPhrase. The inside text
 * dialog opens the font dialog on its own working phrase, so a change accepted there is still
 * dropped if the outer dialog is cancelled.
 */
#include "editor/fFontProperties.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/fEditWindow.h"
#include "foundation/ui/cSizedCheckBox.h"
#include "foundation/ui/fPatterns.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// These values tie each colour button to the field that ColourClick changes.
enum : int { tagShadow = 1, tagOutline = 2, tagText = 3, tagUpper = 4, tagLower = 5, tagBlink = 6 };
constexpr int32_t kDirections = 8;
constexpr int32_t kBackgroundBits = pfBackground | pfTwoTone;

QString Q(const AnsiString& text)
{
    return AnsiToQString(text);
}

// "Sample Text" in the phrase's look on the page's black.
class TSampleBox : public QWidget {
public:
    // The phrase comes through a function called at each paint, so the box shows the current state
    // of the phrase without being told what changed. A null result leaves just the black
    // background.
    TSampleBox(QWidget* parent, std::function<TTextPhrase*()> phrase) : QWidget(parent), FPhrase(std::move(phrase))
    {
        setMinimumSize(260, 70);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        TBitmap bitmap(width(), height(), pf32bit);
        bitmap.Canvas().Brush().SetColor(0);
        bitmap.Canvas().FillRect(TRect{0, 0, width(), height()});
        if (TTextPhrase* phrase = FPhrase()) {
            // Drawing uses a copy, so replacing the text never touches the phrase being edited.
            TTextPhrase sample;
            sample.Assign(*phrase);
            sample.Text = "Sample Text";
            // TextLength is stored apart from Text and has to be set again whenever Text changes;
            // here it becomes 11.
            sample.TextLength = int32_t(sample.Text.size());
            // An exception from Draw must not escape a Qt event handler. It is swallowed, and
            // whatever the bitmap holds by then is shown.
            try {
                sample.Draw(bitmap.Canvas(), 8, 8, 0, TRect{0, 0, width(), height()});
            } catch (const std::exception&) {
            }
        }
        p.drawImage(0, 0, bitmap.Image().ConstView());
    }

private:
    std::function<TTextPhrase*()> FPhrase;
};

// TColor keeps red in the low byte, then green, then blue: 0xFF8000 gives red 0, green 128, blue
// 255. Bits above the low 24 are ignored.
QColor ToQColor(TColor c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Inverse of ToQColor for the low 24 bits; alpha is dropped.
TColor FromQColor(const QColor& c)
{
    return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

} // namespace

// --- Rules

TPhraseAppearance ReadAppearance(const TTextPhrase& phrase)
{
    TPhraseAppearance look;
    const int32_t flags = phrase.Flags;
    look.ShadowDepth = phrase.ShadowDepth;
    look.ShadowDir = phrase.ShadowDir;
    look.ShadowColor = phrase.ShadowColor;
    look.Outline = (flags & pfOutline) != 0;
    look.OutlineColor = phrase.OutlineColor;
    look.TextColor = phrase.Color;
    look.Upper = phrase.BkColor;
    look.Lower = phrase.BkColor2;
    look.UpperPattern = phrase.BkPattern;
    look.LowerPattern = phrase.BkPattern2;
    // Top first means only that there is some background. It has to stay set while Bottom is
    // worked out below, and is cleared afterwards if the upper half turns out to be empty.
    look.Top = (flags & pfBackground) != 0;
    if (look.Top && (flags & pfTwoTone)) {
        // A half counts as absent only when it has neither a colour nor a pattern above 0. A
        // pattern alone is enough to keep it.
        look.Bottom = !(look.Lower == kNoColour && look.LowerPattern <= 0);
    } else if (look.Top) {
        // A one-part background: both halves the same.
        look.Lower = look.Upper;
        look.LowerPattern = look.UpperPattern;
        look.Bottom = true;
    }
    // This is how a bottom-only background reads: pfBackground is set but the upper half is empty,
    // so Top ends false while Bottom stays true. ApplyAppearance writes that same form.
    if (look.Top && look.Upper == kNoColour && look.UpperPattern <= 0)
        look.Top = false;
    look.BlinkColor = phrase.BlinkColor;
    // A rate stored without pfBlink reads as 0, since the dialog has no separate blink switch and
    // treats 0 as off.
    look.BlinkRate = (flags & pfBlink) ? phrase.BlinkRate : 0;
    const int32_t mode = flags & (pfShadow | pfDroppedShadow);
    // The mode is the raw flag bits, and the rest of the code expects 0 for none, 1 for pfShadow
    // alone and 3 for both. The dropped bit alone becomes -1, which matches no radio button and
    // sets no shadow flag when applied.
    look.ShadowMode = mode == pfDroppedShadow ? -1 : mode;
    return look;
}

// Writes look into phrase so that ReadAppearance can recover it. Font and text are not touched,
// and look itself is const, so colours of a half that is switched off survive there and return
// when it is switched on again.
void ApplyAppearance(const TPhraseAppearance& look, TTextPhrase& phrase)
{
    // Just the bits this function manages are cleared; other flags on the phrase are kept.
    phrase.Flags &= ~(pfShadow | pfDroppedShadow | pfOutline | pfBackground | pfBlink | pfTwoTone);
    phrase.ShadowDepth = look.ShadowDepth;
    phrase.ShadowDir = look.ShadowDir;
    phrase.ShadowColor = look.ShadowColor;
    phrase.OutlineColor = look.OutlineColor;
    phrase.Color = look.TextColor;
    phrase.BkColor = look.Upper;
    phrase.BkPattern = look.UpperPattern;
    phrase.BkColor2 = look.Lower;
    phrase.BkPattern2 = look.LowerPattern;
    if (look.Top)
        phrase.Flags |= pfBackground;
    // The two-part form is used even for equal halves. A one-part background of colour C therefore
    // comes back with pfTwoTone set and C in both BkColor and BkColor2.
    phrase.Flags |= pfTwoTone;
    if (look.Bottom) {
        // The lower half needs pfBackground to count at all, so the upper half is marked empty
        // instead of leaving the flag off.
        if (!look.Top) {
            phrase.Flags |= pfBackground;
            phrase.BkColor = kNoColour;
            phrase.BkPattern = 0;
        }
    } else {
        // With pfTwoTone set, an empty lower half is what tells ReadAppearance that Bottom is off.
        phrase.BkColor2 = kNoColour;
        phrase.BkPattern2 = 0;
    }
    if (look.Outline)
        phrase.Flags |= pfOutline;
    phrase.BlinkColor = look.BlinkColor;
    phrase.BlinkRate = look.BlinkRate;
    if (look.BlinkRate > 0)
        phrase.Flags |= pfBlink;
    if (look.ShadowMode == 1)
        phrase.Flags |= pfShadow;
    else if (look.ShadowMode == 3)
        phrase.Flags |= pfShadow | pfDroppedShadow;
}

// Steps one place round the circle of 8 directions. C++ keeps the sign in %, so 8 is added before
// the second %: from 0 down, -1 % 8 is -1, plus 8 is 7. From 7 up, the result is 0.
int32_t StepShadowDirection(int32_t direction, bool up)
{
    return ((direction + (up ? 1 : -1)) % kDirections + kDirections) % kDirections;
}

// --- TfrmFontProperties

TfrmFontProperties::TfrmFontProperties(QWidget* owner) : TModalForm(owner), FPhrase(PhraseClass())
{
    setWindowTitle("Font Properties");
    auto* grid = new QGridLayout(this);

    auto* shadow = new QGroupBox("Shadow", this);
    auto* shadowGrid = new QGridLayout(shadow);
    rdoShadowDisabled = Named(NewSizedRadioButton("Disabled", shadow), "rdoShadowDisabled");
    rdoShadowSeparated = Named(NewSizedRadioButton("Separated", shadow), "rdoShadowSeparated");
    rdoShadowDropped = Named(NewSizedRadioButton("Dropped", shadow), "rdoShadowDropped");
    btnShadowColor = Named(new QPushButton("Color", shadow), "btnShadowColor");
    spnShadowDepth = Named(new QSpinBox(shadow), "spnShadowDepth");
    // setValue clamps to this range, so a depth of 15 shows as 10, and 10 is what TakeControls
    // then reads.
    spnShadowDepth->setRange(0, 10);
    udShadowDir = Named(new QSpinBox(shadow), "udShadowDir");
    udShadowDir->setRange(-1, kDirections);
    shadowGrid->addWidget(rdoShadowDisabled, 0, 0);
    shadowGrid->addWidget(rdoShadowSeparated, 1, 0);
    shadowGrid->addWidget(rdoShadowDropped, 2, 0);
    shadowGrid->addWidget(btnShadowColor, 0, 1);
    shadowGrid->addWidget(new QLabel("Depth", shadow), 1, 1);
    shadowGrid->addWidget(spnShadowDepth, 1, 2);
    shadowGrid->addWidget(new QLabel("Direction", shadow), 2, 1);
    shadowGrid->addWidget(udShadowDir, 2, 2);
    grid->addWidget(shadow, 0, 0);

    auto* text = new QGroupBox("Text", this);
    auto* textGrid = new QGridLayout(text);
    btnTextColor = Named(new QPushButton("Color", text), "btnTextColor");
    btnTextFont = Named(new QPushButton("Font", text), "btnTextFont");
    chkOutline = Named(NewSizedCheckBox("Enabled", text), "chkOutline");
    btnOutline = Named(new QPushButton("Outline Color", text), "btnOutline");
    textGrid->addWidget(btnTextColor, 0, 0);
    textGrid->addWidget(btnTextFont, 0, 1);
    textGrid->addWidget(chkOutline, 1, 0);
    textGrid->addWidget(btnOutline, 1, 1);
    grid->addWidget(text, 0, 1);

    auto* background = new QGroupBox("Background", this);
    auto* backGrid = new QGridLayout(background);
    chkBackgroundTop = Named(NewSizedCheckBox("Top", background), "chkBackgroundTop");
    btnBackColorTop = Named(new QPushButton("Color", background), "btnBackColorTop");
    btnBackPatternTop = Named(new QPushButton("Pattern", background), "btnBackPatternTop");
    chkBackgroundBottom = Named(NewSizedCheckBox("Bottom", background), "chkBackgroundBottom");
    btnBackColorBottom = Named(new QPushButton("Color", background), "btnBackColorBottom");
    btnBackPatternBottom = Named(new QPushButton("Pattern", background), "btnBackPatternBottom");
    backGrid->addWidget(chkBackgroundTop, 0, 0);
    backGrid->addWidget(btnBackColorTop, 0, 1);
    backGrid->addWidget(btnBackPatternTop, 0, 2);
    backGrid->addWidget(chkBackgroundBottom, 1, 0);
    backGrid->addWidget(btnBackColorBottom, 1, 1);
    backGrid->addWidget(btnBackPatternBottom, 1, 2);
    grid->addWidget(background, 1, 0);

    auto* blink = new QGroupBox("Blink", this);
    auto* blinkGrid = new QGridLayout(blink);
    btnBlink = Named(new QPushButton("Color", blink), "btnBlink");
    spnBlink = Named(new QSpinBox(blink), "spnBlink");
    spnBlink->setRange(0, 10);
    blinkGrid->addWidget(btnBlink, 0, 0);
    blinkGrid->addWidget(spnBlink, 0, 1);
    blinkGrid->addWidget(new QLabel("times/sec", blink), 0, 2);
    grid->addWidget(blink, 1, 1);

    pbSample = Named(new TSampleBox(this, [this] { return FPhrase.get(); }), "pbSample");
    grid->addWidget(pbSample, 2, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);

    // The pickers are held as function members and the click handlers go through them. Each
    // returns false on cancel, and the handlers then change nothing.
    ChooseColour = [this](TColor& colour) {
        QColorDialog dialog(ToQColor(colour), this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        colour = FromQColor(dialog.selectedColor());
        return true;
    };
    ChoosePattern = [this](int32_t& pattern) {
        TfrmPatterns patterns(this);
        return patterns.Execute(pattern);
    };
    const std::pair<QPushButton*, int> colours[] = {{btnShadowColor, tagShadow}, {btnOutline, tagOutline},
                                                    {btnTextColor, tagText},     {btnBackColorTop, tagUpper},
                                                    {btnBackColorBottom, tagLower}, {btnBlink, tagBlink}};
    for (const auto& [button, tag] : colours) {
        SetComponentTag(button, tag);
        // The tag is copied into t because a structured binding cannot be captured directly before
        // C++20.
        connect(button, &QPushButton::clicked, this, [this, t = tag] { ColourClick(t); });
    }
    connect(btnBackPatternTop, &QPushButton::clicked, this, [this] { PatternClick(1); });
    connect(btnBackPatternBottom, &QPushButton::clicked, this, [this] { PatternClick(2); });
    connect(btnTextFont, &QPushButton::clicked, this, [this] {
        TFont font;
        // The font goes straight into FPhrase and not through Look. That works because
        // ApplyAppearance leaves Font alone, so later control changes do not undo it. Only the
        // family name passes to and from the Qt dialog.
        FontRecordToFont(FPhrase->Font, font);
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, QFont(Q(font.Name())), this);
        if (!ok)
            return;
        font.SetName(QStringToAnsi(chosen.family()));
        FontToFontRecord(font, FPhrase->Font);
        pbSample->update();
    });
    // Runs for user edits and also when code changes a control's value. Switching radio buttons
    // fires it for both the old and the new one; since TakeControls reads every control again, the
    // repeat gives the same result.
    const auto repaint = [this] {
        TakeControls();
        pbSample->update();
    };
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{rdoShadowDisabled, rdoShadowSeparated,
                                                                      rdoShadowDropped, chkOutline, chkBackgroundTop,
                                                                      chkBackgroundBottom})
        connect(b, &QAbstractButton::toggled, this, repaint);
    for (QSpinBox* spin : {spnShadowDepth, spnBlink, udShadowDir})
        connect(spin, &QSpinBox::valueChanged, this, repaint);
}

// Child widgets are deleted by the QWidget base destructor, after this class's members are gone.
// Cutting their connections first keeps a late signal from running a handler that uses FPhrase or
// Look.
TfrmFontProperties::~TfrmFontProperties()
{
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void TfrmFontProperties::ShowControls()
{
    // Setting a control can fire its change signal, which runs TakeControls and overwrites Look
    // from controls that are only partly filled in. The copy supplies the true values throughout
    // and is put back at the end.
    const TPhraseAppearance look = Look;
    spnShadowDepth->setValue(look.ShadowDepth);
    udShadowDir->setValue(look.ShadowDir);
    chkOutline->setChecked(look.Outline);
    chkBackgroundTop->setChecked(look.Top);
    chkBackgroundBottom->setChecked(look.Bottom);
    spnBlink->setValue(look.BlinkRate);
    rdoShadowDisabled->setChecked(look.ShadowMode == 0);
    rdoShadowSeparated->setChecked(look.ShadowMode == 1);
    rdoShadowDropped->setChecked(look.ShadowMode == 3);
    Look = look;
}

void TfrmFontProperties::TakeControls()
{
    Look.ShadowDepth = spnShadowDepth->value();
    Look.ShadowDir = udShadowDir->value();
    Look.Outline = chkOutline->isChecked();
    Look.Top = chkBackgroundTop->isChecked();
    Look.Bottom = chkBackgroundBottom->isChecked();
    Look.BlinkRate = spnBlink->value();
    // No button checked counts as disabled, so a mode of -1 turns into 0 here.
    Look.ShadowMode = rdoShadowSeparated->isChecked() ? 1 : rdoShadowDropped->isChecked() ? 3 : 0;
    ApplyAppearance(Look, *FPhrase);
}

// A tag outside the first five falls through to the blink colour.
void TfrmFontProperties::ColourClick(int tag)
{
    TColor* target = tag == tagShadow   ? &Look.ShadowColor
                     : tag == tagOutline ? &Look.OutlineColor
                     : tag == tagText    ? &Look.TextColor
                     : tag == tagUpper   ? &Look.Upper
                     : tag == tagLower   ? &Look.Lower
                                         : &Look.BlinkColor;
    // The picker works on a copy, so cancelling leaves the field as it was. An accepted colour is
    // cut to its low 24 bits before it is stored.
    TColor colour = *target;
    if (!ChooseColour(colour))
        return;
    *target = colour & 0xFFFFFF;
    // Colours have no control to read back, so TakeControls leaves them in Look and passes them on
    // to FPhrase with the rest.
    TakeControls();
    pbSample->update();
}

// Tag 1 means the upper half; any other value means the lower one.
void TfrmFontProperties::PatternClick(int tag)
{
    int32_t& pattern = tag == 1 ? Look.UpperPattern : Look.LowerPattern;
    int32_t chosen = pattern;
    if (!ChoosePattern(chosen))
        return;
    pattern = chosen;
    TakeControls();
    pbSample->update();
}

// Returns false for a null phrase or a cancelled dialog, with phrase and customColours unchanged.
bool TfrmFontProperties::Execute(TTextPhrase* phrase, AnsiString& customColours)
{
    if (!phrase)
        return false;
    FCustomColours = customColours;
    // The order matters: Look is read from the fresh copy, and both must be ready before
    // ShowControls, whose signals write Look back into FPhrase.
    FPhrase->Assign(*phrase);
    Look = ReadAppearance(*FPhrase);
    ShowControls();
    if (ShowModal() != mrOk)
        return false;
    customColours = FCustomColours;
    // Brings FPhrase in line with the controls even if none of them was touched, so OK alone can
    // rewrite a one-part background in two-part form.
    TakeControls();
    phrase->Assign(*FPhrase);
    return true;
}

// --- TfrmInsideText

TfrmInsideText::TfrmInsideText(QWidget* owner, TfrmEditWindow* editor)
    : TModalForm(owner), FEditor(editor), FLine(LineClass()), FPhrase(PhraseClass())
{
    setWindowTitle("Edit Inside Text");
    auto* layout = new QVBoxLayout(this);
    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    layout->addWidget(Memo1);
    auto* row = new QHBoxLayout;
    btnAppearance = Named(new QPushButton("&Font and Attributes", this), "btnAppearance");
    btnCopyFont = Named(new QPushButton("&Copy Appearance From...", this), "btnCopyFont");
    row->addWidget(btnAppearance);
    row->addWidget(btnCopyFont);
    layout->addLayout(row);
    pbSample = Named(new TSampleBox(this, [this] { return FPhrase.get(); }), "pbSample");
    layout->addWidget(pbSample);
    auto* buttons = new QHBoxLayout;
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Copying an appearance means picking an item in the editor window, so the button is off
    // without one.
    btnCopyFont->setEnabled(editor != nullptr);
    EditAppearance = [this](TTextPhrase& phrase, AnsiString& colours) {
        TfrmFontProperties dialog(this);
        return dialog.Execute(&phrase, colours);
    };
    connect(btnAppearance, &QPushButton::clicked, this, [this] {
        // FPhrase is passed directly, as the font dialog edits its own copy and writes back only
        // on OK.
        if (EditAppearance(*FPhrase, FCustomColours))
            pbSample->update();
    });
    connect(btnCopyFont, &QPushButton::clicked, this, [this] { btnCopyFontClick(); });
}

// Same need as in the font dialog: the children outlive FPhrase and FLine, so their handlers are
// disconnected first.
TfrmInsideText::~TfrmInsideText()
{
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

// Edits the first phrase of line; any later phrases are not shown in the memo. Page and line are
// written only after OK.
bool TfrmInsideText::Execute(TTextPage& page, TTextLine& line)
{
    FPage = &page;
    FCustomColours = page.CustomColors;
    FLine->Assign(line);
    if (line.FirstPhrase) {
        // With no phrase yet, the page's default phrase supplies the look but not its text.
        FPhrase->Assign(*line.FirstPhrase);
    } else if (page.DefaultPhrase) {
        FPhrase->Assign(*page.DefaultPhrase);
        FPhrase->Text.clear();
    }
    // Stored text breaks lines with CR LF, while the memo works with LF alone; the reverse change
    // is made after OK.
    Memo1->setPlainText(Q(line.FirstPhrase ? line.FirstPhrase->Text : AnsiString()).replace("\r\n", "\n"));
    if (ShowModal() != mrOk)
        return false;
    page.CustomColors = FCustomColours;
    line.Assign(*FLine);
    // A box without phrases (a picture box) gets its inside text phrase here.
    TTextPhrase* first = line.FirstPhrase ? line.FirstPhrase : page.AddPhrase(line);
    // The working phrase still carries the old text, so this has to come before the memo's text is
    // stored.
    first->Assign(*FPhrase);
    QString text = Memo1->toPlainText();
    text.replace("\n", "\r\n");
    first->Text = QStringToAnsi(text);
    // The length is taken after the line breaks are widened: "A", a break and "B" count as 4, not
    // 3.
    first->TextLength = int32_t(first->Text.size());
    return true;
}

void TfrmInsideText::btnCopyFontClick()
{
    if (!FEditor)
        return;
    TTextLine* picked = FEditor->PickItemByClick(this, nullptr);
    if (!picked)
        return;
    TColor colour = kNoColour;
    TPageFontRecord font{};
    if (picked->FirstPhrase) {
        colour = picked->FirstPhrase->Color;
        font = picked->FirstPhrase->Font;
        FPhrase->AssignStyle(picked->FirstPhrase);
        // The wrap rectangle belongs to the picked item's layout, so this phrase ends up with an
        // empty one whatever the style copy brought.
        FPhrase->WrapRect = TRect{};
    }
    FLine->AssignStyle(*picked);
    // The colour is still kNoColour when the picked line has no phrase. There is then no phrase
    // font or colour to pass on, and the line style copied above is the whole effect.
    if (colour == kNoColour)
        return;
    // Line and phrase get the same font and colour, set after the style copies so that these
    // values win.
    FLine->Font = font;
    FPhrase->Font = font;
    FLine->TextColor = colour;
    FPhrase->Color = colour;
    pbSample->update();
}

} // namespace kym
