// "Select Wipe": picks a registered wipe suitable for a kind of text animation and lets the
// chosen wipe edit its own options.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kym {

class TWipe;

// The registered wipes, in registration order, whose kind mask shares a bit with `kindMask`
// (1 entry, 2 exit, 8 either).
std::vector<TWipe*> WipesForKind(uint8_t kindMask);
// True when one of the wipes offers a properties dialog.
bool AnyWipeHasProperties(const std::vector<TWipe*>& wipes);

class TfrmSelectWipe : public TModalForm {
public:
    explicit TfrmSelectWipe(QWidget* parent = nullptr);

    // Lists the wipes of the kind and selects `currentName` (letter case ignored). chosenName
    // is the selected wipe's name (empty when none); on OK with a wipe selected it is that
    // wipe's display name and optionText takes what its properties dialog made of it, else
    // optionText is left as it was. The modal result.
    int32_t Execute(uint8_t kindMask, const AnsiString& currentName, AnsiString& chosenName, AnsiString& optionText);
    // The prototype of the selected item, or nullptr.
    TWipe* SelectedWipe() const;

    void cbWipeChange();
    void btnPropertiesClick();

    QLabel* Label1 = nullptr;
    QComboBox* cbWipe = nullptr;
    QPushButton* btnProperties = nullptr;
    QWidget* pnlBottom = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    AnsiString OptionText; // the working copy of the option text

private:
    std::vector<TWipe*> FWipes; // the listed prototypes, by item index
};

} // namespace kym
