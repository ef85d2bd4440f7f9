/*
 * Supplies do-nothing range hooks, so a derived dialog overrides only the ones it needs.
 */
#include "model/dDetailForm.h"

namespace kym {

TDetailForm::TDetailForm(QWidget* parent) : QDialog(parent)
{
}

int32_t TDetailForm::BeginRange()
{
    return 0;
}

void TDetailForm::EndRange(int32_t)
{
}

void TDetailForm::AddRangeEntry(int32_t, TSched*)
{
}

} // namespace kym
