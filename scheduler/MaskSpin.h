// A spin edit whose integer is shown in a text form its owner chooses: a line edit
// with a child up/down button; the owner converts text and value through two events. The
// detail dialogs use it for durations typed as h:mm:ss.
#pragma once

#include <cstdint>
#include <functional>

#include <QLineEdit>

#include "platform/rtl/types.h"

class QToolButton;

namespace kym {

class TMaskedSpinEdit : public QLineEdit {
public:
    explicit TMaskedSpinEdit(QWidget* owner = nullptr);

    int32_t MinValue = 0;       // equal limits: no limit
    int32_t MaxValue = 0;
    int32_t Increment = 1;
    bool EditorEnabled = true;  // false: only the buttons change the value
    AnsiString ExtraValid;      // characters accepted besides digits, signs and the separator
    // (sender, value, text): text to value, and value to text.
    std::function<void(QObject*, int32_t&, AnsiString&)> OnGetInt;
    std::function<void(QObject*, int32_t&, AnsiString&)> OnGetText;

    // Read from the text through OnGetInt (a rewritten text is taken over); without it as a
    // decimal number; MinValue when the conversion fails.
    int32_t Value();
    // Clamped, then shown through OnGetText (decimal without it).
    void SetValue(int32_t value);
    // The value clamped to the limits.
    int32_t CheckValue(int32_t value) const;
    // Value() clamped: what a dialog stores.
    int32_t ValueInRange() { return CheckValue(Value()); }
    void UpClick();
    void DownClick();
    bool IsValidChar(QChar c) const;

    QToolButton* btnUp = nullptr;
    QToolButton* btnDown = nullptr;
    // Every beep of every masked edit (tests count them).
    static int BeepCount;
    static void Beep();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QSize minimumSizeHint() const override;

private:
    void PlaceButtons();
};

// The handlers of duration fields: seconds as "%d:%2.2d:%2.2d" and back.
void SetDurationHandlers(TMaskedSpinEdit* edit, int32_t maxSeconds);

} // namespace kym
