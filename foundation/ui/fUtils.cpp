#include "foundation/ui/fUtils.h"

#include <algorithm>

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Has to equal the number of letters in kAlphabet, 2 x 26, since the average width is the total
// divided by it.
constexpr int32_t kAlphabetLength = 52;
constexpr const char* kPromptLabelName = "Prompt";

int32_t BoxWidth(const TDialogUnits& units, int32_t captionWidth, int32_t promptWidth)
{
    // The widest of the three decides, and the margin is added afterwards. If X(150) is 225 and
    // X(30) is 45, a caption of 100 and a prompt of 300 pixels give 345.
    return std::max({units.X(150), captionWidth, promptWidth}) + units.X(30);
}

void SetButtons(TInputBoxLayout& layout, const TDialogUnits& units, int32_t top)
{
    const int32_t w = units.X(50);
    const int32_t h = units.Y(14);
    const int32_t okLeft = units.X(38);
    // Measured from the right edge, so ClientSize.X must be set before this is called. 88 is the
    // button's width of 50 plus the 38 that OK keeps on the left, which makes the pair
    // symmetrical.
    const int32_t cancelLeft = layout.ClientSize.X - units.X(88);
    layout.OkButton = TRect{okLeft, top, okLeft + w, top + h};
    layout.CancelButton = TRect{cancelLeft, top, cancelLeft + w, top + h};
}

TRect PromptRect(const TDialogUnits& units, const TPoint& promptSize)
{
    return TRect{units.X(8), units.Y(8), units.X(8) + promptSize.X, units.Y(8) + promptSize.Y};
}

QRect ToQRect(const TRect& r)
{
    // QRect takes a width and a height here, not the right and bottom edges that TRect stores.
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// The size of a text as a label shows it: every line, no accelerator characters.
TPoint MeasureText(const QFont& font, const AnsiString& text)
{
    // Without a word-wrap flag, lines break only at the line feeds in the text, so the width is
    // that of the longest line.
    QRect r = QFontMetrics(font).boundingRect(QRect(), Qt::TextExpandTabs, AnsiToQString(text));
    return TPoint{r.width(), r.height()};
}

int32_t TextWidthOf(const QFont& font, const AnsiString& text)
{
    return QFontMetrics(font).horizontalAdvance(AnsiToQString(text));
}

// A form of the input boxes: dialog border, the prompt label, OK and Cancel.
struct TInputForm {
    // Must stay the first member: the initialisers of the others use it as parent and read its
    // font. It also owns the label and buttons and deletes them.
    TModalForm Form;
    QLabel* Prompt;
    QPushButton* Ok;
    QPushButton* Cancel;
    TDialogUnits Units;

    TInputForm(const AnsiString& caption, const AnsiString& prompt)
        : Form(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                            Qt::WindowCloseButtonHint),
          Prompt(new QLabel(AnsiToQString(prompt), &Form)), Ok(new QPushButton(QStringLiteral("OK"), &Form)),
          Cancel(new QPushButton(QStringLiteral("Cancel"), &Form)), Units{GetAveCharSize(Form.font())}
    {
        Form.setWindowTitle(AnsiToQString(caption));
        Form.setFont(FormFont());
        // Measured again because the font has just changed; units from the default font would not
        // match the text.
        Units = TDialogUnits{GetAveCharSize(Form.font())};
        // Otherwise Qt could take a prompt that contains tags for rich text and lay it out
        // differently from the size measured.
        Prompt->setTextFormat(Qt::PlainText);
        SetButtonModalResult(Ok, mrOk);
        Ok->setDefault(true);
        SetButtonModalResult(Cancel, mrCancel);
    }

    void Place(const TInputBoxLayout& layout)
    {
        Form.setFixedSize(layout.ClientSize.X, layout.ClientSize.Y);
        Prompt->setGeometry(ToQRect(layout.Prompt));
        Ok->setGeometry(ToQRect(layout.OkButton));
        Cancel->setGeometry(ToQRect(layout.CancelButton));
        CenterOnDisplay(&Form);
    }
};

} // namespace

void EnableControls(QWidget* control, bool recursive, bool enabled)
{
    if (control == nullptr)
        return;
    const auto children = control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Children come first and the control last. Under a disabled parent Qt only notes that a child
    // is to be enabled; the final call on the parent brings it into effect. Without recursion,
    // deeper levels keep their own setting.
    for (QWidget* child : children) {
        if (recursive)
            EnableControls(child, true, enabled);
        else
            child->setEnabled(enabled);
    }
    control->setEnabled(enabled);
}

TPoint GetAveCharSize(TCanvas& canvas)
{
    TPoint extent = canvas.TextExtent(kAlphabet);
    // The division rounds down: an alphabet 390 pixels wide gives 390 / 52 = 7.
    return TPoint{extent.X / kAlphabetLength, extent.Y};
}

TPoint GetAveCharSize(const QFont& font)
{
    QFontMetrics metrics(font);
    return TPoint{metrics.horizontalAdvance(QLatin1String(kAlphabet)) / kAlphabetLength,
                  metrics.ascent() + metrics.descent()};
}

TInputBoxLayout InputTextQueryLayout(const TDialogUnits& units, int32_t captionWidth, const TPoint& promptSize)
{
    TInputBoxLayout layout;
    layout.ClientSize.X = BoxWidth(units, captionWidth, promptSize.X);
    // The box grows by the prompt's height, and the edit and buttons are placed from the bottom
    // edge, so a prompt of several lines pushes them down and is not covered.
    layout.ClientSize.Y = units.Y(63) + (promptSize.Y >= 1 ? promptSize.Y : 0);
    layout.Prompt = PromptRect(units, promptSize);
    layout.EditLeft = layout.Prompt.Left;
    layout.EditTop = layout.ClientSize.Y - units.Y(44);
    layout.EditWidth = layout.ClientSize.X - units.X(16);
    SetButtons(layout, units, layout.ClientSize.Y - units.Y(22));
    return layout;
}

TInputBoxLayout InputNumberQueryLayout(const TDialogUnits& units, int32_t captionWidth, const TPoint& promptSize)
{
    TInputBoxLayout layout;
    // The height is fixed here, and the spin box and buttons sit at set distances from the top; a
    // taller prompt does not move them.
    layout.ClientSize = TPoint{BoxWidth(units, captionWidth, promptSize.X), units.Y(63)};
    layout.Prompt = PromptRect(units, promptSize);
    layout.EditLeft = layout.Prompt.Left;
    layout.EditTop = units.Y(19);
    layout.EditWidth = layout.ClientSize.X - units.X(16);
    SetButtons(layout, units, units.Y(41));
    return layout;
}

TInputBoxLayout PromptWindowLayout(const TDialogUnits& units, int32_t captionWidth, const TPoint& promptSize)
{
    TInputBoxLayout layout;
    layout.ClientSize = TPoint{BoxWidth(units, captionWidth, promptSize.X), units.Y(24)};
    layout.Prompt = PromptRect(units, promptSize);
    // Only the client size and the prompt's rectangle are filled in, as this window has no edit
    // and no buttons.
    return layout;
}

bool InputTextQuery(const AnsiString& caption, const AnsiString& prompt, AnsiString& value, bool password)
{
    TInputForm box(caption, prompt);
    const QFont font = box.Form.font();
    const TInputBoxLayout layout =
        InputTextQueryLayout(box.Units, TextWidthOf(font, caption), MeasureText(font, prompt));
    auto* edit = new QLineEdit(&box.Form);
    // Set before the text, so a longer starting value is cut to the limit and comes back cut if OK
    // is pressed.
    edit->setMaxLength(kInputTextMaxLength);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    edit->setText(AnsiToQString(value));
    edit->selectAll();
    // The layout gives no height for the edit; its own size hint supplies one that suits the font.
    edit->setGeometry(layout.EditLeft, layout.EditTop, layout.EditWidth, edit->sizeHint().height());
    box.Place(layout);
    edit->setFocus();
    if (box.Form.ShowModal() != mrOk)
        return false;
    value = QStringToAnsi(edit->text());
    return true;
}

bool InputNumberQuery(const AnsiString& caption, const AnsiString& prompt, int32_t& value, int32_t maximum,
                      int32_t minimum)
{
    TInputForm box(caption, prompt);
    const QFont font = box.Form.font();
    const TInputBoxLayout layout =
        InputNumberQueryLayout(box.Units, TextWidthOf(font, caption), MeasureText(font, prompt));
    auto* spin = new QSpinBox(&box.Form);
    // The range has to come before the value: a new QSpinBox runs from 0 to 99 and would turn 500
    // into 99. A value outside minimum to maximum is moved to the nearer limit, and OK returns
    // that.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setGeometry(layout.EditLeft, layout.EditTop, layout.EditWidth, spin->sizeHint().height());
    box.Place(layout);
    spin->setFocus();
    if (box.Form.ShowModal() != mrOk)
        return false;
    value = spin->value();
    return true;
}

void ShowPseudoModal(QWidget* form, bool show)
{
    if (form == nullptr)
        return;
    // The window to block is the top-level one that holds the form's parent; without a parent the
    // form is simply shown or hidden.
    QWidget* other = form->parentWidget() != nullptr ? form->parentWidget()->window() : nullptr;
    if (show) {
        form->show();
        if (other != nullptr)
            other->setEnabled(false);
        // Disabling the other window must not take the form's own controls with it.
        form->setEnabled(true);
        return;
    }
    // Enabled before the form is hidden: with no enabled window of its own left, the program could
    // lose the foreground to another one.
    if (other != nullptr)
        other->setEnabled(true);
    form->hide();
    if (other != nullptr) {
        other->raise();
        other->activateWindow();
    }
}

QDialog* CreatePromptWindow(QWidget* owner, const AnsiString& caption, const AnsiString& prompt)
{
    auto* window = new QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setWindowTitle(AnsiToQString(caption));
    window->setFont(FormFont());
    const QFont font = window->font();
    const TDialogUnits units{GetAveCharSize(font)};
    const TInputBoxLayout layout =
        PromptWindowLayout(units, TextWidthOf(font, caption), MeasureText(font, prompt));
    auto* label = new QLabel(AnsiToQString(prompt), window);
    // SetPromptText finds the label by this name, so both must use the same constant.
    label->setObjectName(QLatin1String(kPromptLabelName));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(ToQRect(layout.Prompt));
    window->setFixedSize(layout.ClientSize.X, layout.ClientSize.Y);
    CenterOnDisplay(window);
    // Returned without being shown. With an owner, Qt deletes the window along with it; without
    // one, the caller has to delete it.
    return window;
}

void SetPromptText(QWidget* promptWindow, const AnsiString& text)
{
    if (promptWindow == nullptr)
        return;
    auto* label = promptWindow->findChild<QLabel*>(QLatin1String(kPromptLabelName));
    if (label == nullptr)
        return;
    label->setText(AnsiToQString(text));
    // Only the label takes the new text's size; the window keeps the size computed for the first
    // prompt, so longer text is cut off at its edge.
    label->adjustSize();
    promptWindow->repaint();
    label->repaint();
    // Lets a caller that is busy in a long operation still show the new text. Other pending events
    // are handled here too, so their handlers can run before this returns.
    TApplication::ProcessMessages();
}

} // namespace kym
