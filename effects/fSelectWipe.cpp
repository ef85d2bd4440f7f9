/*
 * Lets the user pick one of the registered wipes that fit a kind mask and edit that wipe's
 * options. Execute fills FWipes and the combo box in the same order, so an item index is also an
 * index into FWipes, and SelectedWipe relies on that. Property edits go to the working copy
 * OptionText and reach the caller's text only after OK.
 */
#include "effects/fSelectWipe.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "effects/uWipe.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kClientWidth = 253;
constexpr int kClientHeight = 86;
constexpr int kBottomHeight = 36;

} // namespace

std::vector<TWipe*> WipesForKind(uint8_t kindMask)
{
    std::vector<TWipe*> wipes;
    // One shared bit is enough: a kindMask of 9 takes wipes with bit 1 or bit 8 set, and a
    // kindMask of 0 takes none.
    for (TWipe* wipe = FirstWipe(); wipe; wipe = NextWipe(wipe))
        if ((wipe->KindMask & kindMask) != 0)
            wipes.push_back(wipe);
    return wipes;
}

bool AnyWipeHasProperties(const std::vector<TWipe*>& wipes)
{
    for (TWipe* wipe : wipes)
        if (wipe->HasProperties())
            return true;
    return false;
}

TfrmSelectWipe::TfrmSelectWipe(QWidget* parent) : TModalForm(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("frmSelectWipe");
    setWindowTitle("Select Wipe");
    setFont(FormFont());
    Label1 = Named(new QLabel("Wipe Name", this), "Label1");
    Label1->setGeometry(8, 6, 160, 16);
    cbWipe = Named(new QComboBox(this), "cbWipe");
    cbWipe->setEditable(false);
    cbWipe->setGeometry(8, 22, 161, 22);
    connect(cbWipe, &QComboBox::currentIndexChanged, this, [this] { cbWipeChange(); });
    btnProperties = Named(new QPushButton("P&roperties", this), "btnProperties");
    btnProperties->setGeometry(176, 20, 70, 25);
    connect(btnProperties, &QPushButton::clicked, this, [this] { btnPropertiesClick(); });

    pnlBottom = Named(new QWidget(this), "pnlBottom");
    pnlBottom->setGeometry(0, kClientHeight - kBottomHeight, kClientWidth, kBottomHeight);
    btnOk = Named(new QPushButton("OK", pnlBottom), "btnOk");
    btnOk->setGeometry(90, 5, 75, 25);
    btnOk->setDefault(true);
    SetButtonModalResult(btnOk, mrOk);
    btnCancel = Named(new QPushButton("Cancel", pnlBottom), "btnCancel");
    btnCancel->setGeometry(171, 5, 75, 25);
    SetButtonModalResult(btnCancel, mrCancel);

    setFixedSize(kClientWidth, kClientHeight);
    CenterOnScreen(this);
}

TWipe* TfrmSelectWipe::SelectedWipe() const
{
    const int index = cbWipe->currentIndex();
    // The combo box reports -1 when nothing is selected, which becomes nullptr here.
    return index >= 0 && size_t(index) < FWipes.size() ? FWipes[size_t(index)] : nullptr;
}

void TfrmSelectWipe::cbWipeChange()
{
    TWipe* wipe = SelectedWipe();
    btnProperties->setEnabled(wipe && wipe->HasProperties());
}

void TfrmSelectWipe::btnPropertiesClick()
{
    // Edits build on each other: OptionText is not reset between two clicks, nor when another wipe
    // is selected.
    if (TWipe* wipe = SelectedWipe())
        wipe->EditProperties(this, OptionText);
}

int32_t TfrmSelectWipe::Execute(uint8_t kindMask, const AnsiString& currentName, AnsiString& chosenName,
                                AnsiString& optionText)
{
    // Emptied before currentName is read, so the two references must name different strings.
    chosenName.clear();
    OptionText = optionText;
    FWipes = WipesForKind(kindMask);
    {
        // A combo box selects its first item by itself when filled. Blocking the signals keeps
        // cbWipeChange from running on a half-built list, and the index of -1 then removes that
        // automatic selection.
        const QSignalBlocker quiet(cbWipe);
        cbWipe->clear();
        for (TWipe* wipe : FWipes)
            cbWipe->addItem(AnsiToQString(wipe->DisplayName));
        cbWipe->setCurrentIndex(-1);
    }
    btnProperties->setVisible(AnyWipeHasProperties(FWipes));
    if (!currentName.empty())
        for (size_t i = 0; i < FWipes.size(); ++i)
            if (SameText(FWipes[i]->DisplayName, currentName)) {
                cbWipe->setCurrentIndex(int(i));
                // This value stands after Cancel, in the caller's spelling; OK replaces it with
                // the display name.
                chosenName = currentName;
                break;
            }
    // Needed when no name matched: the blocked signals and the unchanged index of -1 would
    // otherwise leave the button as the previous run set it.
    cbWipeChange();
    const int32_t result = ShowModal();
    if (result == mrOk)
        if (TWipe* wipe = SelectedWipe()) {
            chosenName = wipe->DisplayName;
            optionText = OptionText;
        }
    return result;
}

} // namespace kym
