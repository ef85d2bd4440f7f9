/*
 * Drives one unit of a loaded controller by hand, through the function hooks that ToolHooks()
 * returns. Showing the window or changing the controller number runs SelectController, which loads
 * the controller, finds its units and lets UpdateCommands enable the buttons. A button click sends
 * its tag as the command number to the chosen unit. Deactivation hides the window, and hiding it
 * calls the hook that frees the controllers, so the next show loads again.
 */
#include "display/fVCRCommander.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "display/uToolHooks.h"
#include "foundation/uOEM.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/rtl/strings.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kMaxController = 255;
constexpr int kMaxUnit = 255;
// Units that play are the ones a controller has.
constexpr int kPlayCommand = 0;
// Commands whose buttons follow what the unit supports.
constexpr int kCheckedCommands = 8;

const char* const kCaptions[kVCRCommandCount] = {"Play", "Pause",  "Rewind", "Fast-Forward", "Stop",
                                                 "Off",  "Eject",  "Record", "Prev-Track",   "Next Track"};

// The tag indexes the table unchecked, so it must be 0 to kVCRCommandCount - 1.
const char* ButtonName(int tag)
{
    static const char* const kNames[kVCRCommandCount] = {"cmd0", "cmd1", "cmd2", "cmd3", "cmd4",
                                                         "cmd5", "cmd6", "cmd7", "btnPrevTrack", "btnNextTrack"};
    return kNames[tag];
}

} // namespace

TfrmVCRCommander::TfrmVCRCommander(QWidget* owner)
    : QWidget(owner, Qt::Tool), spnController(Named(new QSpinBox(this), "spnController")),
      lblTitle(Named(new QLabel(this), "lblTitle")), pnlUnit(Named(new QWidget(this), "pnlUnit")),
      spnUnit(Named(new QSpinBox(pnlUnit), "spnUnit")), pnlCommands(Named(new QWidget(this), "pnlCommands"))
{
    setObjectName(QStringLiteral("frmVCRCommander"));
    setWindowTitle(QStringLiteral("VCR Control"));
    spnController->setRange(1, kMaxController);
    spnController->setValue(1);
    spnUnit->setRange(0, kMaxUnit);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Controller:"), this));
    top->addWidget(spnController);
    top->addWidget(lblTitle, 1);
    layout->addLayout(top);
    auto* unitRow = new QHBoxLayout(pnlUnit);
    unitRow->setContentsMargins(0, 0, 0, 0);
    unitRow->addWidget(new QLabel(QStringLiteral("Unit:"), pnlUnit));
    unitRow->addWidget(spnUnit);
    unitRow->addStretch();
    layout->addWidget(pnlUnit);
    auto* grid = new QGridLayout(pnlCommands);
    for (int tag = 0; tag < kVCRCommandCount; ++tag) {
        QPushButton* button = Named(new QPushButton(QString::fromLatin1(kCaptions[tag]), pnlCommands), ButtonName(tag));
        SetComponentTag(button, tag);
        // Five buttons to a row: tag 7 lands in row 1, column 2.
        grid->addWidget(button, tag / 5, tag % 5);
        connect(button, &QPushButton::clicked, this, [this, button] { cmd0Click(button); });
        Commands[tag] = button;
    }
    layout->addWidget(pnlCommands);
    // Connected after the starting values are set, so that building the window loads no
    // controller; the first load waits for FormShow.
    connect(spnController, &QSpinBox::valueChanged, this, [this] { spnControllerChange(); });
    connect(spnUnit, &QSpinBox::valueChanged, this, [this] { spnUnitChange(); });
    Fail();
    adjustSize();
    CenterOnDisplay(this);
}

void TfrmVCRCommander::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TfrmVCRCommander::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    FormHide();
}

void TfrmVCRCommander::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Hides only when another window of this application takes over. activeWindow() is null when
    // the user switches to a different application, and then the window stays and keeps its
    // controller.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() &&
        QApplication::activeWindow() != nullptr)
        FormDeactivate();
}

void TfrmVCRCommander::FormShow()
{
    SelectController();
}

void TfrmVCRCommander::FormHide()
{
    if (ToolHooks().FreeControllers)
        ToolHooks().FreeControllers();
}

void TfrmVCRCommander::FormDeactivate()
{
    hide();
}

void TfrmVCRCommander::spnControllerChange()
{
    SelectController();
}

void TfrmVCRCommander::spnUnitChange()
{
    UpdateCommands();
}

void TfrmVCRCommander::Fail()
{
    // Narrowing the range can change the value, and the signal would run UpdateCommands for a unit
    // that is not there.
    const QSignalBlocker block(spnUnit);
    spnUnit->setRange(0, 0);
    spnUnit->setValue(0);
    pnlUnit->setEnabled(false);
    // Disabling the panel disables the buttons in it whatever their own state, so they need no
    // separate handling here.
    pnlCommands->setEnabled(false);
}

void TfrmVCRCommander::SelectController()
{
    TToolHooks& hooks = ToolHooks();
    const int number = spnController->value();
    // A hook may be unset, so each is tested before it is called; without this one there is
    // nothing to load and the window only says so.
    if (!hooks.LoadController) {
        lblTitle->setText(QStringLiteral("VCR control is not available in this program."));
        Fail();
        return;
    }
    if (!hooks.LoadController(GetRegKey(), number)) {
        lblTitle->setText(AnsiToQString("Unable to initialize controller " + IntToStr(number)));
        Fail();
        return;
    }
    lblTitle->setText(AnsiToQString(hooks.CurrentControllerName ? hooks.CurrentControllerName() : AnsiString()));
    auto supports = [&hooks](int unit, int command) {
        return hooks.ControllerSupport && hooks.ControllerSupport(unit, command);
    };
    int first = 0;
    // Looks for the lowest unit that supports Play. When none of 0 to 255 does, first ends at 256
    // and the controls are switched off, though the controller's name stays in the title.
    while (first <= kMaxUnit && !supports(first, kPlayCommand))
        ++first;
    if (first > kMaxUnit) {
        Fail();
        return;
    }
    int last = first;
    // Takes the unbroken run after first: if units 1, 2, 3 and 5 support Play, the range becomes 1
    // to 3 and unit 5 is not offered.
    while (last < kMaxUnit && supports(last + 1, kPlayCommand))
        ++last;
    {
        const QSignalBlocker block(spnUnit);
        // Read before setRange, which would clamp it. With a range of 1 to 3, a former unit 2 is
        // kept and a former unit 5 becomes 1.
        const int value = spnUnit->value();
        spnUnit->setRange(first, last);
        spnUnit->setValue(value >= first && value <= last ? value : first);
    }
    // With a single unit there is nothing to choose.
    pnlUnit->setEnabled(last > first);
    pnlCommands->setEnabled(true);
    // Needed explicitly, since the blocked signal did not reach spnUnitChange.
    UpdateCommands();
}

void TfrmVCRCommander::UpdateCommands()
{
    TToolHooks& hooks = ToolHooks();
    // Tags 8 and 9, the track buttons, are not asked about; they follow the state of pnlCommands
    // alone.
    for (int tag = 0; tag < kCheckedCommands; ++tag)
        Commands[tag]->setEnabled(hooks.ControllerSupport && hooks.ControllerSupport(spnUnit->value(), tag));
}

void TfrmVCRCommander::cmd0Click(QPushButton* button)
{
    if (ToolHooks().ControllerCommand)
        ToolHooks().ControllerCommand(spnUnit->value(), ComponentTag(button), 0, AnsiString());
}

} // namespace kym
