/*
 * Builds message boxes from a set of button bits and places them on the display area. The other
 * message routines end in DisplayMessageDlg, which walks the button table, adds the requested
 * buttons, picks the default and escape buttons, runs the box modally and translates the clicked
 * button into a modal result. Negative coordinates mean centring, which the box does for itself
 * once it is shown.
 */
#include "foundation/ui/uDisplayAreaDialogs.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "foundation/uDisplayArea.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// One row ties a button's bit to its caption, its Qt role, which steers the platform's button
// layout, and the modal result reported for it.
struct TButtonKind {
    TMsgDlgBtn Button;
    const char* Caption;
    QMessageBox::ButtonRole Role;
    int32_t Result;
};

// In the order the class library lays its buttons out.
constexpr TButtonKind kButtonKinds[] = {
    {mbYes, "&Yes", QMessageBox::YesRole, mrYes},
    {mbNo, "&No", QMessageBox::NoRole, mrNo},
    {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
    {mbCancel, "Cancel", QMessageBox::RejectRole, mrCancel},
    {mbAbort, "&Abort", QMessageBox::RejectRole, mrAbort},
    {mbRetry, "&Retry", QMessageBox::AcceptRole, mrRetry},
    {mbIgnore, "&Ignore", QMessageBox::AcceptRole, mrIgnore},
    {mbAll, "&All", QMessageBox::AcceptRole, mrAll},
    {mbNoToAll, "N&o to All", QMessageBox::NoRole, mrNoToAll},
    {mbYesToAll, "Yes to &All", QMessageBox::YesRole, mrYesToAll},
    {mbHelp, "&Help", QMessageBox::HelpRole, mrNone},
};

QString QStr(const AnsiString& text)
{
    return QString::fromUtf8(AnsiToUtf8(text));
}

int32_t CentredOffset(int32_t room, int32_t size)
{
    // A size of 300 in a room of 1024 gives 362; a size larger than the room gives a negative
    // offset, so the overhang is shared by both sides.
    return (room - size) / 2;
}

// Places itself once its size is known, which QMessageBox settles while it is being shown.
class TDisplayMessageBox : public QMessageBox {
public:
    TDisplayMessageBox(int32_t x, int32_t y) : FX(x), FY(y) {}

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        // Each axis is decided by itself: x = 10 with y = -1 puts the box at 10 from the left and
        // centres it vertically.
        move(FX >= 0 ? FX : CentredOffset(DisplayWidth(), width()),
             FY >= 0 ? FY : CentredOffset(DisplayHeight(), height()));
    }

private:
    int32_t FX;
    int32_t FY;
};

void SetKind(QMessageBox& box, TMsgDlgType dlgType)
{
    switch (dlgType) {
    case mtWarning:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle("Warning");
        break;
    case mtError:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle("Error");
        break;
    case mtInformation:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle("Information");
        break;
    case mtConfirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle("Confirm");
        break;
    case mtCustom:
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowTitle(QGuiApplication::applicationDisplayName());
        break;
    }
}

} // namespace

void CenterOnDisplay(QObject* component)
{
    // The cast gives null both for a null pointer and for an object that is not a widget.
    auto* widget = qobject_cast<QWidget*>(component);
    if (widget == nullptr)
        return;
    widget->move(CentredOffset(DisplayWidth(), widget->width()), CentredOffset(DisplayHeight(), widget->height()));
}

int32_t DisplayMessageDlg(const AnsiString& msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int32_t helpCtx,
                          int32_t x, int32_t y, const AnsiString& helpFileName)
{
    TDisplayMessageBox box(x, y);
    SetKind(box, dlgType);
    box.setText(QStr(msg));
    box.setProperty("HelpContext", helpCtx);
    box.setProperty("HelpFile", QStr(helpFileName));

    // With custom buttons the return value of exec() is opaque in Qt, so the buttons are
    // remembered with their modal results and looked up afterwards.
    std::vector<std::pair<QAbstractButton*, int32_t>> results;
    QPushButton* defaultButton = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* no = nullptr;
    QPushButton* ok = nullptr;
    for (const TButtonKind& kind : kButtonKinds) {
        if ((buttons & MsgDlgButton(kind.Button)) == 0)
            continue;
        QPushButton* button = box.addButton(QString::fromLatin1(kind.Caption), kind.Role);
        results.emplace_back(button, kind.Result);
        // The first match in table order wins, so Yes is preferred to OK when both are asked for.
        if (defaultButton == nullptr && (kind.Button == mbOK || kind.Button == mbYes))
            defaultButton = button;
        if (kind.Button == mbCancel)
            cancel = button;
        else if (kind.Button == mbNo)
            no = button;
        else if (kind.Button == mbOK)
            ok = button;
    }
    // Escape prefers Cancel, then No, then OK: a Yes and No box answers mrNo. With none of the
    // three, Qt's own detection applies.
    QPushButton* escapeButton = cancel != nullptr ? cancel : no != nullptr ? no : ok;
    // Sets without OK or Yes fall back to their first button, for example Abort in Abort, Retry
    // and Ignore. The cast holds because each entry came from addButton, which returned a
    // QPushButton.
    if (defaultButton == nullptr && !results.empty())
        defaultButton = static_cast<QPushButton*>(results.front().first);
    if (defaultButton != nullptr)
        box.setDefaultButton(defaultButton);
    if (escapeButton != nullptr)
        box.setEscapeButton(escapeButton);

    box.exec();
    // Escape is reported as a click on the escape button. For an empty button set Qt adds its own
    // OK button, which is not in the list, so that case ends in mrCancel below.
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, result] : results)
        if (button == clicked)
            return result;
    // Closed without a button, as by the window's close box.
    return mrCancel;
}

int32_t DisplayMessageDlgAt(const AnsiString& msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int32_t helpCtx,
                            int32_t x, int32_t y)
{
    return DisplayMessageDlg(msg, dlgType, buttons, helpCtx, x, y, AnsiString());
}

int32_t DisplayMessageDlgCentred(const AnsiString& msg, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                                 int32_t helpCtx)
{
    // -1 on both axes asks for centring.
    return DisplayMessageDlg(msg, dlgType, buttons, helpCtx, -1, -1, AnsiString());
}

void DisplayShowMessageAt(const AnsiString& msg, int32_t x, int32_t y)
{
    // OK is the sole button, so the result tells nothing and is dropped.
    DisplayMessageDlgAt(msg, mtCustom, MsgDlgButton(mbOK), 0, x, y);
}

void DisplayShowMessage(const AnsiString& msg)
{
    DisplayShowMessageAt(msg, -1, -1);
}

} // namespace kym
