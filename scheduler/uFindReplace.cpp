/*
 * Runs a find and replace over the entries of a schedule, reaching them solely through the host by
 * zero-based position. Both search buttons lead to one loop, which filters entries, matches their
 * names and either stops at a hit or rewrites it. The cursor position belongs to the host, so
 * successive searches continue from wherever the last one, or the user, left it. Jumping to an
 * entry by number is separate and just moves that cursor.
 */
#include "scheduler/uFindReplace.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "model/uSched.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "scheduler/uSchedToolHost.h"

namespace kym {

namespace {
// Converts to the local 8-bit encoding, so the typed text can be compared byte by byte with entry
// names.
AnsiString Text(const QLineEdit* e) { return e->text().toLocal8Bit().toStdString(); }
} // namespace

TfrmFindReplace::TfrmFindReplace(TSchedulerToolHost* host, QWidget* owner)
    : QWidget(owner, Qt::Tool), FHost(host)
{
    // The other methods use FHost without checking it, so a null host has to stop construction
    // here.
    if (!host)
        throw EInvalidOperation("FindReplace must be created from Scheduler");
    setWindowTitle("Find and Replace");
    auto* grid = new QGridLayout(this);
    edtFind = new QLineEdit(this);
    chkReplace = new QCheckBox("&Replace With", this);
    edtReplace = new QLineEdit(this);
    chkBackwards = new QCheckBox("Search &Backwards", this);
    chkPrompt = new QCheckBox("&Prompt on Replace", this);
    chkExpiring = new QCheckBox("&Expiring Entries", this);
    chkExpired = new QCheckBox("E&xpired Entries", this);
    chkStartTop = new QCheckBox("Start at Top/Bottom", this);
    btnFindNext = new QPushButton("Find &Next", this);
    btnReplaceAll = new QPushButton("Replace &All", this);
    btnClose = new QPushButton("&Close", this);
    btnGoto = new QPushButton("&Goto Entry", this);
    grid->addWidget(new QWidget(this), 0, 0);
    grid->addWidget(edtFind, 0, 1);
    grid->addWidget(chkReplace, 1, 0);
    grid->addWidget(edtReplace, 1, 1);
    grid->addWidget(chkBackwards, 2, 0);
    grid->addWidget(chkPrompt, 2, 1);
    grid->addWidget(chkExpiring, 3, 0);
    grid->addWidget(chkExpired, 3, 1);
    grid->addWidget(chkStartTop, 4, 0);
    auto* buttons = new QVBoxLayout;
    for (auto* b : {btnFindNext, btnReplaceAll, btnClose, btnGoto})
        buttons->addWidget(b);
    grid->addLayout(buttons, 0, 2, 5, 1);
    // toggled fires only on a change, so the disabled state matching the unticked box must be set
    // by hand.
    btnReplaceAll->setEnabled(false);
    connect(chkReplace, &QCheckBox::toggled, btnReplaceAll, &QPushButton::setEnabled);
    connect(btnFindNext, &QPushButton::clicked, this, [this] { Search(false); });
    // The hiding happens here and not in Search, so a direct caller of Search(true) keeps the
    // window open.
    connect(btnReplaceAll, &QPushButton::clicked, this, [this] { Search(true); hide(); });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::hide);
    connect(btnGoto, &QPushButton::clicked, this, [this] { GotoEntry(); });
}

void TfrmFindReplace::ShowTool()
{
    show();
    raise();
    activateWindow();
    edtFind->setFocus();
    edtFind->selectAll();
}

int TfrmFindReplace::Search(bool replaceAll)
{
    AnsiString find = UpperCase(Text(edtFind));
    bool expiring = chkExpiring->isChecked();
    bool expired = chkExpired->isChecked();
    if (find.empty() && !expiring && !expired) {
        FHost->ShowMessage("Must Search for Something");
        return 0;
    }
    bool replace = chkReplace->isChecked();
    AnsiString replacement = Text(edtReplace);
    int step = chkBackwards->isChecked() ? -1 : 1;
    int count = FHost->PositionCount();
    int pos;
    // The tick is good for one search: clearing it lets the next one go on from the match instead
    // of finding the first entry again.
    if (chkStartTop->isChecked()) {
        chkStartTop->setChecked(false);
        pos = step > 0 ? 0 : count - 1;
    } else {
        // Starts beside the current entry, so repeated searches advance: from position 4, forwards
        // begins at 5 and backwards at 3.
        pos = FHost->CurrentPosition() + step;
    }
    int replaced = 0;
    bool found = false;
    bool undoSaved = false;
    int last = pos;
    for (; pos >= 0 && pos < count; pos += step) {
        last = pos;
        TSched* e = FHost->EntryAt(pos);
        // Password entries are never matched, shown or changed.
        if (!e || e->Mode == smPassword)
            continue;
        // The two filters add up: with both ticked, an entry needs a date range and must have
        // expired.
        if (expiring && !e->Expiry.HasDateRange())
            continue;
        if (expired && !e->Expiry.IsExpired())
            continue;
        AnsiString name = e->GetFileName();
        // Stays 0 when only the filters select entries.
        size_t at = 0;
        if (!find.empty()) {
            // Both sides are in upper case, so case is ignored, while the edit below works on the
            // original name: "news" is found at 8 in "Evening News.pag", and replacing 4
            // characters with "Sport" gives "Evening Sport.pag".
            at = UpperCase(name).find(find);
            if (at == AnsiString::npos)
                continue;
        }
        found = true;
        if (!replace)
            break;
        AnsiString newName = name;
        newName.replace(at, find.size(), replacement);
        bool doIt = true;
        if (chkPrompt->isChecked()) {
            // Moves to the entry first, so the question concerns the one selected.
            FHost->MoveTo(pos);
            int32_t answer = FHost->Ask("Do you want to replace this entry?\r\n" + name + "\r\nWith: " + newName,
                                        mtConfirmation,
                                        MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel));
            // Cancel ends the whole run but keeps replacements already made; No skips just this
            // entry.
            if (answer == mrCancel)
                break;
            doIt = answer == mrYes;
        }
        if (doIt) {
            // Saved once, before the first change, so a search that replaces nothing saves no undo
            // state.
            if (!undoSaved) {
                FHost->SaveUndo();
                undoSaved = true;
            }
            e->SetFileName(newName);
            FHost->RefreshEntry(pos);
            ++replaced;
        }
        if (!replaceAll)
            break;
    }
    // Ends on the last position visited, match or not. The clamp covers a start outside the
    // schedule: forwards from the last of 10 entries gives 10, held to 9; an empty schedule gives
    // 0.
    FHost->MoveTo(std::clamp(last, 0, std::max(0, count - 1)));
    if (replaceAll) {
        FHost->MarkModified();
        FHost->ShowMessage("Replaced a total of " + std::to_string(replaced) + " entrie(s).");
    } else if (!found) {
        FHost->ShowMessage("No matches found.");
    }
    return replaced;
}

void TfrmFindReplace::GotoEntry()
{
    int32_t count = FHost->PositionCount();
    int32_t value = FHost->CurrentPosition() + 1;
    char prompt[128];
    std::snprintf(prompt, sizeof prompt, "Which entry in the schedule do you want to go to? [%d-%d]", 1, count);
    if (FHost->AskNumber("Goto which entry?", prompt, value, count, 1)) {
        // Users count from 1, the host from 0: with 10 entries, 12 is held to 10 and becomes
        // position 9. The inner max keeps the clamp bounds in order when the schedule is empty.
        FHost->MoveTo(std::clamp(value, 1, std::max(1, count)) - 1);
        hide();
    }
}

} // namespace kym
