/*
 * Runs a modal dialog that returns either one row of a list or a set of checked rows as bits. The
 * constructor lays out the widgets once; Execute refills the list it needs, shows the dialog and
 * reads the answer back from the widgets. Single choice uses lb and multiple choice a separate
 * check list that is kept once made. Each mode hides the other's list, so one dialog can serve
 * both in turn.
 */
#include "foundation/ui/fChoice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kClientWidth = 437;
constexpr int kClientHeight = 303;
constexpr int kInstructionsHeight = 50;
constexpr int kButtonsHeight = 66;
constexpr int kItemHeight = 16;
constexpr int32_t kFontHeight = -14;
// One bit per item in the 32-bit result; later rows are listed but neither pre-checked nor
// reported.
constexpr int kRepresentableItems = 32;

void FillList(QListWidget* list, const std::vector<AnsiString>& items, bool checkable)
{
    list->clear();
    for (const AnsiString& text : items) {
        // Passing the list as parent appends the item and gives the list ownership, so the clear
        // above deletes the items of the previous run.
        auto* item = new QListWidgetItem(AnsiToQString(text), list);
        item->setSizeHint(QSize(item->sizeHint().width(), kItemHeight));
        if (checkable) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    }
}

} // namespace

TfrmChoice::TfrmChoice(QWidget* owner)
    : TModalForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), pnlInstructions(Named(new QWidget(this), "pnlInstructions")),
      lblInstructions(Named(new QLabel(pnlInstructions), "lblInstructions")), lb(Named(new QListWidget(this), "lb")),
      pnlButtons(Named(new QWidget(this), "pnlButtons")),
      btnOk(Named(new QPushButton(QStringLiteral("OK"), pnlButtons), "btnOk")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), pnlButtons), "btnCancel"))
{
    setObjectName(QStringLiteral("frmChoice"));
    setWindowTitle(QStringLiteral("Choose"));
    setFont(FormFont("MS Sans Serif", kFontHeight));
    setFixedSize(kClientWidth, kClientHeight);

    pnlInstructions->setFixedHeight(kInstructionsHeight);
    lblInstructions->setAlignment(Qt::AlignCenter);
    lblInstructions->setWordWrap(true);
    lblInstructions->setTextFormat(Qt::PlainText);
    auto* instructions = new QVBoxLayout(pnlInstructions);
    instructions->addWidget(lblInstructions);

    pnlButtons->setFixedHeight(kButtonsHeight);
    btnOk->setDefault(true);
    SetButtonModalResult(btnOk, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    auto* buttons = new QHBoxLayout(pnlButtons);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pnlInstructions);
    layout->addWidget(lb, 1);
    layout->addWidget(pnlButtons);
    CenterOnScreen(this);
}

int32_t TfrmChoice::Execute(const AnsiString& instructions, const std::vector<AnsiString>& items, bool multiple,
                            int32_t initial)
{
    if (items.empty())
        return -1;
    lblInstructions->setText(AnsiToQString(instructions));
    pnlInstructions->setVisible(!instructions.empty());
    // The window shrinks by the hidden panel's height, 303 - 50 = 253, so the list keeps its size.
    setFixedHeight(instructions.empty() ? kClientHeight - kInstructionsHeight : kClientHeight);

    if (!multiple) {
        if (FCheckList != nullptr)
            FCheckList->hide();
        lb->show();
        FillList(lb, items, false);
        if (initial >= 0 && initial < int32_t(items.size()))
            lb->setCurrentRow(initial);
        if (ShowModal() != mrOk)
            return -1;
        // A row can be current without being selected, so the selection decides whether there is
        // an answer.
        return lb->selectedItems().isEmpty() ? -1 : lb->currentRow();
    }

    lb->hide();
    if (FCheckList == nullptr) {
        FCheckList = Named(new QListWidget(this), "clbChoices");
        // Index 2 is behind the instructions and lb and before the buttons. The cast relies on the
        // constructor having installed a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->insertWidget(2, FCheckList, 1);
    }
    FCheckList->show();
    FillList(FCheckList, items, true);
    // As a bit set -1 would mean every row, so it is singled out to mean no preset. An initial of
    // 5, binary 101, checks rows 0 and 2.
    if (initial != -1)
        for (int i = 0; i < int(items.size()) && i < kRepresentableItems; ++i)
            if ((uint32_t(initial) >> i) & 1u)
                FCheckList->item(i)->setCheckState(Qt::Checked);
    if (ShowModal() != mrOk)
        return -1;
    // Rows 0 and 2 checked give 1 + 4 = 5. OK with nothing checked gives 0, not the -1 of a
    // cancelled dialog.
    uint32_t checked = 0;
    for (int i = 0; i < FCheckList->count() && i < kRepresentableItems; ++i)
        if (FCheckList->item(i)->checkState() == Qt::Checked)
            checked |= uint32_t(1) << i;
    return int32_t(checked);
}

} // namespace kym
