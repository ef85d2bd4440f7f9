// The base of every schedule-entry dialog of the scheduler editor.
#pragma once

#include <cstdint>

#include <QDialog>

namespace kym {

class TSched;

// The editor calls BeginRange, AddRangeEntry for every entry of the selected range, EndRange,
// then EditEntry for the entry to edit.
class TDetailForm : public QDialog {
public:
    explicit TDetailForm(QWidget* parent = nullptr);

    virtual int32_t BeginRange();
    virtual void EndRange(int32_t context);
    virtual void AddRangeEntry(int32_t context, TSched* entry);
    // Loads the entry into the dialog's controls, shows the dialog modally and, when the user
    // confirms, writes the controls back into the entry. Returns whether the user confirmed.
    virtual bool EditEntry(TSched* entry) = 0;
};

} // namespace kym
