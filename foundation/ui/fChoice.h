// The "Choose" dialog: one choice from a list, or several as a bit set.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace kym {

class TfrmChoice : public TModalForm {
public:
    explicit TfrmChoice(QWidget* owner = nullptr);

    QWidget* pnlInstructions;
    QLabel* lblInstructions;
    QListWidget* lb;
    QWidget* pnlButtons;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // No items: -1 without showing anything. Single choice: the chosen index on OK (-1 when
    // none), Initial pre-selected when it is an index of the list. Multiple choice: the bit
    // set of the checked items on OK (bit i = item i; items from 32 on cannot be told),
    // Initial's bits pre-checked unless it is -1. Anything but OK gives -1.
    int32_t Execute(const AnsiString& instructions, const std::vector<AnsiString>& items, bool multiple,
                    int32_t initial);

    // The check list of multiple choice, made on first need in lb's place (null before).
    QListWidget* CheckList() const { return FCheckList; }

private:
    QListWidget* FCheckList = nullptr;
};

} // namespace kym
