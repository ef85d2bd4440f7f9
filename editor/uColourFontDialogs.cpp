/*
 * Runs the colour and font dialogs modally and writes the choice back to the caller's variables
 * only when it is accepted. Both force Qt's own dialogs, and colours lose everything above their
 * low 24 bits before they are shown. The font path translates a TFont into a QFont, lets
 * TFontColourDialog change it along with a colour, and then translates back, keeping stored values
 * that the user did not really change.
 */
#include "editor/uColourFontDialogs.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QPixmap>
#include <QPushButton>

#include "effects/uImageEffects.h"
#include "platform/gfx/fonts.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kSwatchSize = 14;

QColor WithoutAlpha(TColor colour) { return ToQColor(colour & 0xFFFFFF); }

} // namespace

bool ExecuteColourDialog(QWidget* owner, TColor& colour, AnsiString& customColours)
{
    LoadCustomColors(customColours);
    QColorDialog dialog(WithoutAlpha(colour), owner);
    dialog.setWindowTitle("Color");
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    colour = QColorToTColor(dialog.selectedColor());
    customColours = SaveCustomColors();
    return true;
}

TFontColourDialog::TFontColourDialog(QWidget* owner) : QFontDialog(owner)
{
    setWindowTitle("Font");
    setOption(QFontDialog::DontUseNativeDialog);
    btnColor = new QPushButton("C&olor...", this);
    btnColor->setObjectName("btnColor");
    // The button joins the box that QFontDialog creates for itself, found by type. ActionRole
    // keeps a click from accepting or rejecting the font dialog.
    if (auto* box = findChild<QDialogButtonBox*>())
        box->addButton(btnColor, QDialogButtonBox::ActionRole);
    connect(btnColor, &QPushButton::clicked, this, [this] {
        QColorDialog dialog(WithoutAlpha(FColour), this);
        dialog.setWindowTitle("Color");
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        if (dialog.exec() == QDialog::Accepted)
            SetColour(QColorToTColor(dialog.selectedColor()));
    });
    // Has to come after btnColor is made, because SetColour puts the swatch on that button.
    SetColour(clBlack);
}

void TFontColourDialog::SetColour(TColor colour)
{
    FColour = colour & 0xFFFFFF;
    QPixmap swatch(kSwatchSize, kSwatchSize);
    swatch.fill(WithoutAlpha(FColour));
    btnColor->setIcon(QIcon(swatch));
}

bool ExecuteFontDialog(QWidget* owner, TFont& font, TColor& colour)
{
    const AnsiString stored = font.Name();
    const AnsiString shown = stored.empty() ? AnsiString() : SubstituteFontFamily(stored);
    QFont start(AnsiToQString(shown));
    // Without a positive size the QFont keeps its default, which is noted below as startPoints for
    // the later comparison.
    if (font.Size() > 0)
        start.setPointSize(font.Size());
    start.setBold((font.Style() & fsBold) != 0);
    start.setItalic((font.Style() & fsItalic) != 0);
    start.setUnderline((font.Style() & fsUnderline) != 0);
    start.setStrikeOut((font.Style() & fsStrikeOut) != 0);

    TFontColourDialog dialog(owner);
    dialog.setCurrentFont(start);
    dialog.SetColour(colour);
    // A font without a name shows the dialog's default face: taken back unchanged, it stays
    // without a name.
    const QString startFamily = dialog.currentFont().family();
    const int startPoints = dialog.currentFont().pointSize();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QFont chosen = dialog.selectedFont();
    const AnsiString family = QStringToAnsi(chosen.family());
    // Suppose the stored face "A" is shown as "B". Accepting "B" keeps "A", while choosing "C"
    // stores "C".
    if (chosen.family() == startFamily && stored.empty())
        font.SetName(stored);
    else
        font.SetName(!stored.empty() && family == shown ? stored : family);
    // A font without a size (the canvas default) keeps none unless another size was chosen.
    if (chosen.pointSize() > 0 && (font.Size() > 0 || chosen.pointSize() != startPoints))
        font.SetSize(chosen.pointSize());
    // Built up from zero, so a style the user switched off is dropped from the font.
    TFontStyles style = 0;
    if (chosen.bold())
        style |= fsBold;
    if (chosen.italic())
        style |= fsItalic;
    if (chosen.underline())
        style |= fsUnderline;
    if (chosen.strikeOut())
        style |= fsStrikeOut;
    font.SetStyle(style);
    // The caller's colour and the font's own colour are set to the same value.
    colour = dialog.Colour();
    font.SetColor(colour);
    return true;
}

} // namespace kym
