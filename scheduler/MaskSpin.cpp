/*
 * Turns a line edit into a number field whose text form can be replaced through two callbacks.
 * Keys and input-method text pass IsValidChar before they reach the edit box. The number has no
 * store of its own: Value() reads it back from the text each time, and SetValue() clamps a number
 * and writes it as text. Stepping is therefore a read, an addition and a write. Limits are applied
 * when a value is set and when the focus leaves, so text being typed may stand outside them for a
 * while.
 */
#include "scheduler/MaskSpin.h"

#include <climits>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QTimer>
#include <QToolButton>

#include "platform/rtl/strings.h"
#include "platform/ui/keytext.h"
#include "scheduler/uEntryFields.h"

namespace kym {

int TMaskedSpinEdit::BeepCount = 0;

void TMaskedSpinEdit::Beep()
{
    ++BeepCount;
    QApplication::beep();
}

TMaskedSpinEdit::TMaskedSpinEdit(QWidget* owner) : QLineEdit(owner)
{
    auto make = [this](Qt::ArrowType arrow, const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setArrowType(arrow);
        b->setAutoRepeat(true);
        // Without a focus of their own the buttons leave it in the edit, so a click on one does
        // not set off focusOutEvent and its rewriting of the text.
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::ArrowCursor);
        return b;
    };
    btnUp = make(Qt::UpArrow, "btnUp");
    btnDown = make(Qt::DownArrow, "btnDown");
    connect(btnUp, &QToolButton::clicked, this, [this] { UpClick(); });
    connect(btnDown, &QToolButton::clicked, this, [this] { DownClick(); });
    setText("0");
    // The editing rectangle stops 2 pixels before the 15-pixel button.
    setTextMargins(0, 0, 15 + 2, 0);
    PlaceButtons();
}

int32_t TMaskedSpinEdit::CheckValue(int32_t value) const
{
    if (MinValue == MaxValue)
        return value;
    if (value < MinValue)
        return MinValue;
    if (value > MaxValue)
        return MaxValue;
    return value;
}

int32_t TMaskedSpinEdit::Value()
{
    try {
        AnsiString t = text().toStdString();
        int32_t v = 0;
        if (OnGetInt) {
            AnsiString before = t;
            OnGetInt(this, v, t);
            // Only a text the handler changed is put back, because setText would move the cursor
            // and drop the undo history on a mere read.
            if (t != before)
                setText(QString::fromStdString(t));
            return v;
        }
        if (!TryStrToInt(Trim(t), v))
            return MinValue;
        return v;
    } catch (...) {
        return MinValue;
    }
}

void TMaskedSpinEdit::SetValue(int32_t value)
{
    value = CheckValue(value);
    AnsiString t = text().toStdString();
    if (OnGetText)
        OnGetText(this, value, t);
    else
        t = IntToStr(value);
    setText(QString::fromStdString(t));
}

void TMaskedSpinEdit::UpClick()
{
    if (isReadOnly()) {
        Beep();
        return;
    }
    // The sum is formed in 64 bits and cut back to the 32-bit range. With equal limits CheckValue
    // passes a value through, so INT32_MAX + 1 has to stop at INT32_MAX here.
    int64_t v = int64_t(Value()) + Increment;
    SetValue(int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

void TMaskedSpinEdit::DownClick()
{
    if (isReadOnly()) {
        Beep();
        return;
    }
    int64_t v = int64_t(Value()) - Increment;
    SetValue(int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

bool TMaskedSpinEdit::IsValidChar(QChar c) const
{
    QChar sep = QLocale().decimalPoint().isEmpty() ? QChar('.') : QLocale().decimalPoint().at(0);
    // Control codes pass, since editing keys produce them; a carriage return passes only when
    // ExtraValid lists it.
    bool ok = c == '+' || c == '-' || c.isDigit() || c == sep || (c.unicode() < 32 && c != '\r');
    // ExtraValid holds 8-bit characters, so the test is kept to ASCII; a wider character would be
    // cut to an unrelated char.
    if (!ok && c.unicode() < 128)
        ok = ExtraValid.find(char(c.unicode())) != AnsiString::npos;
    if (!EditorEnabled && (c.unicode() >= 32 || c == '\b'))
        ok = false;
    return ok;
}

void TMaskedSpinEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up: UpClick(); return;
    case Qt::Key_Down: DownClick(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The dialog's default button takes it.
        if (ExtraValid.find('\r') == AnsiString::npos) {
            event->ignore();
            return;
        }
        break;
    default: break;
    }
    // Both shortcuts are settled here, before the filter on typed characters; when editing is off
    // the key is consumed without effect.
    if (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste)) {
        if (EditorEnabled && !isReadOnly())
            QLineEdit::keyPressEvent(event);
        return;
    }
    // The filter sees what a key types: Backspace's control code and printable text. Delete
    // and the other editing keys type nothing and go to the edit box as they are.
    const QString typed = event->key() == Qt::Key_Backspace ? QString(QChar('\b')) : TypedText(*event);
    if (typed.isEmpty() && !(event->modifiers() & Qt::ControlModifier) && !event->text().isEmpty()
        && event->text().at(0).isPrint()) {
        // An Alt short-cut's letter belongs to the dialog; the edit box would insert it.
        event->ignore();
        return;
    }
    for (QChar c : typed)
        if (!IsValidChar(c)) {
            Beep();
            return;
        }
    QLineEdit::keyPressEvent(event);
}

void TMaskedSpinEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // A composed character passes the same filter as a typed one.
    for (QChar c : event->commitString())
        if (!IsValidChar(c)) {
            Beep();
            // The composition in progress is passed on without its committed text, so the refused
            // characters are not inserted and the preedit display stays right.
            QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
            QLineEdit::inputMethodEvent(&withoutCommit);
            return;
        }
    QLineEdit::inputMethodEvent(event);
}

void TMaskedSpinEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Selecting waits for the event loop, because the mouse press that gave the focus would
    // otherwise place the cursor afterwards and undo the selection.
    QTimer::singleShot(0, this, [this] { selectAll(); });
}

void TMaskedSpinEdit::focusOutEvent(QFocusEvent* event)
{
    int32_t v = Value();
    // Only a value outside the limits is rewritten: with limits 0 to 3600, 4000 becomes 3600,
    // while a valid text stays as typed.
    if (CheckValue(v) != v)
        SetValue(v);
    QLineEdit::focusOutEvent(event);
}

void TMaskedSpinEdit::PlaceButtons()
{
    int h = height() - 5;
    int top = 2;
    if (!hasFrame()) {
        top = 1;
        h = height() - 3;
    }
    int x = width() - 15 - (hasFrame() ? 3 : 0);
    btnUp->setGeometry(x, top, 15, h / 2);
    // The lower button takes the odd pixel: a framed edit 28 pixels high leaves 23, split into 11
    // and 12.
    btnDown->setGeometry(x, top + h / 2, 15, h - h / 2);
}

void TMaskedSpinEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    PlaceButtons();
}

QSize TMaskedSpinEdit::minimumSizeHint() const
{
    QSize s = QLineEdit::minimumSizeHint();
    QFontMetrics fm(font());
    QFontMetrics sys(QApplication::font());
    int h = 4 * 2 + fm.height() + std::min(fm.height(), sys.height()) / 4 + 2;
    return QSize(s.width() + 17, std::max(s.height(), h));
}

void SetDurationHandlers(TMaskedSpinEdit* edit, int32_t maxSeconds)
{
    edit->ExtraValid = ":";
    edit->setMaxLength(9);
    edit->MinValue = 0;
    // A maxSeconds of 0 would make the limits equal, which CheckValue treats as no limit.
    edit->MaxValue = maxSeconds;
    edit->OnGetText = [](QObject*, int32_t& value, AnsiString& text) { text = SecondsToHMS(value); };
    edit->OnGetInt = [](QObject*, int32_t& value, AnsiString& text) { value = HMSToSeconds(text, 0, 0); };
}

} // namespace kym
