#include "model/dDetailForm.h"

namespace kym {

TDetailForm::TDetailForm(QWidget* parent) : QDialog(parent)
{
}

int32_t TDetailForm::BeginEntries()
{
    return 0;
}

void TDetailForm::EndEntries(int32_t)
{
}

void TDetailForm::AddEntry(int32_t, TSched*)
{
}

} // namespace kym
