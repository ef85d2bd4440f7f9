// What forms and dialogs rely on besides Qt's widgets: the modal results with the values
// stored forms and callers compare against, buttons that end their dialog with a result,
// the application object's services, centring, frames and the integer tag of a control.
#pragma once

#include <cstdint>
#include <functional>

#include <QDialog>
#include <QFont>

#include "platform/rtl/types.h"

class QAbstractButton;
class QObject;
class QWidget;

namespace kym {

// Modal results of dialogs and buttons.
enum : int32_t {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
    mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10,
};

// An event handler that gets the control it comes from.
using TNotifyEvent = std::function<void(QObject* sender)>;

// A dialog whose modal loop ends when a modal result is set. Closing it by its close box or
// Escape gives mrCancel (never QDialog's 0, which is mrNone).
class TModalForm : public QDialog {
public:
    explicit TModalForm(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Shows the dialog modally and gives the result that ended it.
    int32_t ShowModal();
    int32_t ModalResult() const { return FModalResult; }
    // A result other than mrNone ends a running modal loop with it; a form that is not shown
    // modally only keeps the value.
    void SetModalResult(int32_t result);

    void done(int result) override;
    void accept() override;
    void reject() override;

private:
    int32_t FModalResult = mrNone;
};

// Clicking the button ends its dialog with the result (mrNone: the click only clicks). The
// result may be changed later; the click reads the current one.
void SetButtonModalResult(QAbstractButton* button, int32_t result);
int32_t ButtonModalResult(const QAbstractButton* button);

// A frame: a reusable group of controls placed on forms. Form-wide walks (scaling) treat
// frames as units of their own.
class TFrame : public QWidget {
public:
    using QWidget::QWidget;
};

// Gives a control or component the name its form knows it by; returns it for member
// initialisers.
template <class T> T* Named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The control's own Visible flag: true unless it was hidden on purpose, whether or not its
// window is on screen yet.
bool ControlVisible(const QWidget* control);

// A form opening with no control chosen for the focus gets it in its first field the operator
// types into (an editable line, text box, number box or editable list), in tab order; nothing
// changes when a control already has it or there is no such field. Returns the field focused.
QWidget* FocusFirstEntryField(QWidget* form);

// From now on every file dialog of the application sizes its detail columns (size, kind,
// date) to their contents, so that no size or date is cut short.
void FitFileDialogColumns();

// The integer a control carries for its form's own use (0 unless set).
int32_t ComponentTag(const QObject* component);
void SetComponentTag(QObject* component, int32_t tag);

// The application object's services: pumping pending events, the terminating flag and the
// main form.
class TApplication {
public:
    // Handles pending events and returns. A call made while an outer call is still pumping
    // returns at once, so that an event handler that pumps cannot nest loops without end.
    static void ProcessMessages();
    // Set once the program has begun to end; loops that walk windows stop early then.
    static bool Terminated();
    static void Terminate();
    // The main form (owner of last resort for dialogs); null until the program sets it.
    static QWidget* MainForm();
    static void SetMainForm(QWidget* form);
};
inline constexpr TApplication Application{};

// The Qt font of a face name and height (negative: character height in pixels, as TFont
// holds it); forms use "MS Sans Serif" of 8 points unless they say otherwise.
QFont FormFont(const AnsiString& name = "MS Sans Serif", int32_t height = -11);

// Centres a window on the primary screen, or on a rectangle of the desktop.
void CenterOnScreen(QWidget* window);
void CenterInRect(QWidget* window, const TRect& rect);

} // namespace kym
