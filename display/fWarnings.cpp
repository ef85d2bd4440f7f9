/*
 * Asks a yes/no or OK/Cancel question and can remember the answer in the registry under the
 * caption. TWarning first looks for a stored answer and returns it without a dialog; otherwise it
 * runs a TfrmWarning and stores the result if the box was ticked. OpenKey has to succeed before
 * anything is remembered, and a registry failure only means that the question is asked. Warnings()
 * gives callers one shared TWarning.
 */
#include "display/fWarnings.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/rtl/exceptions.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kClientWidth = 420;
constexpr int kClientHeight = 150;
constexpr int kMemoHeight = 48;
constexpr int32_t kFontHeight = -13;

} // namespace

TfrmWarning::TfrmWarning(QWidget* owner)
    : TModalForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      Memo1(Named(new QPlainTextEdit(this), "Memo1")),
      chkNotAgain(Named(new QCheckBox(QStringLiteral("Do Not Show This Warning Again"), this), "chkNotAgain")),
      BitBtn1(Named(new QPushButton(this), "BitBtn1")), BitBtn2(Named(new QPushButton(this), "BitBtn2")),
      BitBtn3(Named(new QPushButton(this), "BitBtn3"))
{
    setObjectName(QStringLiteral("frmWarning"));
    setWindowTitle(QStringLiteral("Warning"));
    setFont(FormFont("MS Sans Serif", kFontHeight));

    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFocusPolicy(Qt::NoFocus);
    // The text sits on the dialog as a label would.
    QPalette memoColours = Memo1->palette();
    memoColours.setColor(QPalette::Base, palette().color(QPalette::Window));
    Memo1->setPalette(memoColours);
    Memo1->setFixedHeight(kMemoHeight);

    // Run shows the first two once they have a text and a result; the third stays hidden for both
    // kinds of question.
    for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3})
        button->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(Memo1);
    layout->addWidget(chkNotAgain);
    layout->addLayout(buttons);
    // Leaves the dialog's size to the resize calls here and in SetMessage.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    resize(kClientWidth, kClientHeight);
    CenterOnScreen(this);
}

void TfrmWarning::SetAllowSuppress(bool visible)
{
    chkNotAgain->setVisible(visible);
}

bool TfrmWarning::NotAgainChecked() const
{
    return chkNotAgain->isChecked();
}

// Fits the dialog to the text. With a font height of 16 and a document margin of 4, text wraps at
// 420 - 24 - 8 = 388 pixels, where 24 is the two side margins of the layout. Five lines need 5 *
// 17 + 8 = 93 pixels, so a memo of 48 in a dialog of 150 makes the dialog 195 high.
void TfrmWarning::SetMessage(const AnsiString& text)
{
    const QString message = AnsiToQString(text);
    Memo1->setPlainText(message);
    const QFontMetrics metrics(Memo1->font());
    const int lineHeight = metrics.height() + 1;
    // Lines as the memo shows them: its own breaks and the wrapping at its width.
    const int textWidth = qMax(1, kClientWidth - 24 - 2 * int(Memo1->document()->documentMargin()));
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, message);
    // Rounds up, so a partly used line counts in full, and empty text still gets one line.
    const int lines = qMax(1, (bounds.height() + metrics.height() - 1) / metrics.height());
    const int memoHeight = lines * lineHeight + 2 * int(Memo1->document()->documentMargin());
    // Worked out before setFixedHeight, while the memo still has its old height.
    const int grown = height() + memoHeight - Memo1->height();
    Memo1->setFixedHeight(memoHeight);
    resize(width(), grown);
}

// The caller must have set the button texts and modal results first. The message goes in before
// ShowModal, so the dialog opens at its final size.
int32_t TfrmWarning::Run(const AnsiString& caption, const AnsiString& text)
{
    BitBtn1->show();
    BitBtn2->show();
    BitBtn1->setDefault(true);
    setWindowTitle(AnsiToQString(caption));
    SetMessage(text);
    return ShowModal();
}

int32_t TfrmWarning::ShowOKCancel(const AnsiString& caption, const AnsiString& text)
{
    BitBtn1->setText(QStringLiteral("OK"));
    SetButtonModalResult(BitBtn1, mrOk);
    BitBtn2->setText(QStringLiteral("Cancel"));
    SetButtonModalResult(BitBtn2, mrCancel);
    return Run(caption, text);
}

int32_t TfrmWarning::ShowYesNo(const AnsiString& caption, const AnsiString& text)
{
    BitBtn1->setText(QStringLiteral("Yes"));
    SetButtonModalResult(BitBtn1, mrYes);
    BitBtn2->setText(QStringLiteral("No"));
    SetButtonModalResult(BitBtn2, mrNo);
    return Run(caption, text);
}

void TWarning::OpenKey(const AnsiString& key, THKey root)
{
    FRegistry = std::make_unique<TRegistry>(root);
    try {
        // The second argument lets the key be created when it is missing. A false result and an
        // exception both leave FAvailable false, and then questions are asked without the
        // checkbox.
        FAvailable = FRegistry->OpenKey(key, true);
    } catch (const Exception&) {
        FAvailable = false;
    }
}

// False means that the user has to be asked; answer is set only when true is returned.
bool TWarning::StoredAnswer(const AnsiString& caption, int32_t& answer)
{
    if (!FAvailable)
        return false;
    try {
        if (!FRegistry->ValueExists(caption))
            return false;
        answer = FRegistry->ReadInteger(caption);
        return true;
    } catch (const Exception&) {
        // A value of another kind is no answer: the warning shows.
        return false;
    }
}

void TWarning::StoreAnswer(const TfrmWarning& form, const AnsiString& caption, int32_t answer)
{
    // Whichever button closed the dialog is stored, so a remembered Cancel or No also answers for
    // the user next time.
    if (!FAvailable || !form.NotAgainChecked())
        return;
    try {
        FRegistry->WriteInteger(caption, answer);
    } catch (const Exception&) {
        // The answer is only not remembered; the warning shows again next time.
    }
}

bool TWarning::ShowOKCancel(QWidget* owner, const AnsiString& caption, const AnsiString& text)
{
    int32_t stored = 0;
    if (StoredAnswer(caption, stored))
        return stored == mrOk;
    TfrmWarning form(owner);
    // The checkbox is offered only when there is an open key to store the answer in.
    form.SetAllowSuppress(FAvailable);
    const int32_t result = form.ShowOKCancel(caption, text);
    StoreAnswer(form, caption, result);
    return result == mrOk;
}

bool TWarning::ShowYesNo(QWidget* owner, const AnsiString& caption, int32_t mode, const AnsiString& text)
{
    int32_t stored = 0;
    if (StoredAnswer(caption, stored)) {
        // The mode matters only once an answer is stored: 1 gives true and 2 gives false whatever
        // was chosen, so a stored No with mode 1 returns true. Any other mode returns the stored
        // choice.
        if (mode == 1)
            return true;
        if (mode == 2)
            return false;
        return stored == mrYes;
    }
    TfrmWarning form(owner);
    form.SetAllowSuppress(FAvailable);
    const int32_t result = form.ShowYesNo(caption, text);
    StoreAnswer(form, caption, result);
    return result == mrYes;
}

TWarning& Warnings()
{
    // Built on the first call and kept, so a key opened once through it serves later callers.
    static TWarning warnings;
    return warnings;
}

} // namespace kym
