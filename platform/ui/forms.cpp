/*
 * Gives forms what they need beyond Qt's widgets: modal results, a first focus, integer tags,
 * event pumping and centring. A button keeps its result in a dynamic property; a click reads it
 * and passes it to the button's window, which stores it and leaves the loop ShowModal waits in.
 * The ending flag, the pumping guard and the main form are shared state of this unit.
 */
#include "platform/ui/forms.h"

#include <atomic>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "platform/gfx/fonts.h"
#include "platform/gfx/graphics.h"

namespace kym {

namespace {

constexpr const char* kModalResultProperty = "ModalResult";
constexpr const char* kTagProperty = "Tag";

std::atomic<bool> gTerminated{false};
bool gPumping = false; // only the GUI thread pumps
QPointer<QWidget> gMainForm;

} // namespace

TModalForm::TModalForm(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

int32_t TModalForm::ShowModal()
{
    // A form can be shown again, so the result of its last run is cleared first. The focus is set
    // before exec(), which returns only once the dialog has ended.
    FModalResult = mrNone;
    FocusFirstEntryField(this);
    exec();
    return FModalResult;
}

void TModalForm::SetModalResult(int32_t result)
{
    FModalResult = result;
    // Only a modal loop ends by its result; a form shown on its own stays.
    if (result != mrNone && isVisible() && isModal())
        QDialog::done(result);
}

void TModalForm::done(int result)
{
    FModalResult = result;
    QDialog::done(result);
}

void TModalForm::accept()
{
    done(mrOk);
}

void TModalForm::reject()
{
    // mrCancel is 2, neither QDialog::Accepted (1) nor Rejected (0), so Qt emits finished(2) but
    // not rejected(); callers should go by the modal result.
    done(mrCancel);
}

void SetButtonModalResult(QAbstractButton* button, int32_t result)
{
    if (button == nullptr)
        return;
    // A valid property means an earlier call has connected the handler already; a second
    // connection would run it twice for one click.
    bool connected = button->property(kModalResultProperty).isValid();
    button->setProperty(kModalResultProperty, result);
    if (connected)
        return;
    QObject::connect(button, &QAbstractButton::clicked, button, [button] {
        int32_t current = ButtonModalResult(button);
        if (current == mrNone)
            return;
        // TModalForm has no Q_OBJECT, so only dynamic_cast can tell it from a plain QDialog. It is
        // tried first because a TModalForm is a QDialog too, and the plain branch would close even
        // a form that is not modal.
        if (auto* form = dynamic_cast<TModalForm*>(button->window()))
            form->SetModalResult(current);
        else if (auto* dialog = qobject_cast<QDialog*>(button->window()))
            dialog->done(current);
    });
}

int32_t ButtonModalResult(const QAbstractButton* button)
{
    return button == nullptr ? mrNone : button->property(kModalResultProperty).toInt();
}

bool ControlVisible(const QWidget* control)
{
    // isHidden() is also true for a control that was never shown, so it counts as hidden only if
    // an explicit show or hide is recorded as well.
    return control != nullptr &&
           (!control->isHidden() || !control->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

namespace {

bool TakesTyping(QWidget* w)
{
    if (auto* line = qobject_cast<QLineEdit*>(w))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<QPlainTextEdit*>(w))
        return !text->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(w))
        return !rich->isReadOnly();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        return !spin->isReadOnly();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->isEditable();
    return false;
}

} // namespace

QWidget* FocusFirstEntryField(QWidget* form)
{
    if (form == nullptr || form->focusWidget() != nullptr)
        return nullptr;
    // The focus chain is a ring, so the walk ends on coming back to the form. Enabled and visible
    // are judged relative to the form, which lets a field be found before the form is on screen.
    for (QWidget* w = form->nextInFocusChain(); w != nullptr && w != form; w = w->nextInFocusChain()) {
        // A line edit inside a spin box or combo box is reached through its owner.
        if (w->window() != form || !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabledTo(form) || !w->isVisibleTo(form) ||
            !TakesTyping(w))
            continue;
        w->setFocus(Qt::OtherFocusReason);
        return w;
    }
    return nullptr;
}

namespace {

// A file dialog's details: the size, kind and date as wide as their contents, the names taking
// the rest (a name can be read elided, a date cut short cannot).
class TFileDialogColumns : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                for (auto* view : dialog->findChildren<QTreeView*>()) {
                    QHeaderView* header = view->header();
                    header->setStretchLastSection(false);
                    header->setSectionResizeMode(0, QHeaderView::Stretch);
                    for (int column = 1; column < header->count(); ++column)
                        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
                }
        return false;
    }
};

} // namespace

void FitFileDialogColumns()
{
    static QPointer<QObject> installed;
    // The application object owns the filter. When it goes, the QPointer turns null and a later
    // application gets a new filter; until then further calls do nothing.
    if (installed.isNull() && QCoreApplication::instance() != nullptr) {
        installed = new TFileDialogColumns(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(installed);
    }
}

int32_t ComponentTag(const QObject* component)
{
    return component == nullptr ? 0 : component->property(kTagProperty).toInt();
}

void SetComponentTag(QObject* component, int32_t tag)
{
    if (component != nullptr)
        component->setProperty(kTagProperty, tag);
}

void TApplication::ProcessMessages()
{
    if (gPumping || QCoreApplication::instance() == nullptr)
        return;
    // The destructor clears the flag even when an exception leaves the pumping; a flag left set
    // would turn later calls into no-ops.
    struct TPumpGuard {
        TPumpGuard() { gPumping = true; }
        ~TPumpGuard() { gPumping = false; }
    } guard;
    QCoreApplication::processEvents();
}

bool TApplication::Terminated()
{
    return gTerminated.load();
}

void TApplication::Terminate()
{
    gTerminated = true;
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::quit();
}

QWidget* TApplication::MainForm()
{
    return gMainForm.data();
}

void TApplication::SetMainForm(QWidget* form)
{
    gMainForm = form;
}

QFont FormFont(const AnsiString& name, int32_t height)
{
    TFont font;
    font.SetName(name);
    font.SetHeight(height);
    return MakeQFont(font);
}

void CenterOnScreen(QWidget* window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (window == nullptr || screen == nullptr)
        return;
    QRect g = screen->geometry();
    // The far edges come from the size because QRect::right() is left + width - 1: a screen 1920
    // wide at 0 gives 1920, not 1919.
    CenterInRect(window, TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
}

void CenterInRect(QWidget* window, const TRect& rect)
{
    if (window == nullptr)
        return;
    // A window 400 wide in a rectangle from 100 to 1100 goes to 100 + (1000 - 400) / 2 = 400. One
    // larger than the rectangle sticks out on both sides.
    window->move(rect.Left + (rect.Width() - window->width()) / 2, rect.Top + (rect.Height() - window->height()) / 2);
}

} // namespace kym
