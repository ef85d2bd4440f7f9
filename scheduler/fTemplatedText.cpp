/*
 * Runs the dialog that edits a templated-text entry. Load spreads the entry's flags, name, display
 * time and packed configuration over the controls, and Store gathers them back into the entry. The
 * text sources live in the list widget while the dialog is open: the item text is the source name,
 * and a heap record hung on the item holds its page format and flags. Adding, removing and moving
 * sources all finish in SelectionChanged, which brings the name box, the format group and the row
 * buttons in line with the current row.
 */
#include "scheduler/fTemplatedText.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/uDialogControls.h"
#include "scheduler/uEntryDialogs.h"

namespace kym {

namespace {

using dialogcontrols::Q;
using dialogcontrols::S;
using dialogcontrols::Check;
using dialogcontrols::Spin;

// The item role that holds the pointer to a source's TPageData, stored as a void pointer.
constexpr int kDataRole = Qt::UserRole + 1;

} // namespace

TfrmTemplatedText::TfrmTemplatedText(QWidget* owner) : TDetailDialog(owner, "Templated Text Import", true)
{
    setObjectName("frmTemplatedText");
    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel("Template Page", this));
    edtTemplatePage = new QLineEdit(this);
    edtTemplatePage->setObjectName("edtTemplatePage");
    edtTemplatePage->setMinimumWidth(300);
    btnBrowse = new QPushButton("&Browse...", this);
    btnBrowse->setObjectName("btnBrowse");
    top->addWidget(edtTemplatePage, 1);
    top->addWidget(btnBrowse);
    Body->addLayout(top);
    auto* flags = new QGridLayout();
    spnSeconds = DurationEdit("spnSeconds", kMaxDurationSeconds);
    chkLog = Check(this, "Log Entries (When Enabled)", "chkLog");
    chkNoHTML = Check(this, "Remove HTML Formatting", "chkNoHTML");
    chkNoWordWrap = Check(this, "Disable Word Wrap", "chkNoWordWrap");
    chkCrawl = Check(this, "Import as Crawl", "chkCrawl");
    flags->addWidget(new QLabel("Time To Display (h:mm:ss)", this), 0, 0);
    flags->addWidget(spnSeconds, 0, 1);
    flags->addWidget(chkLog, 1, 0);
    flags->addWidget(chkNoHTML, 1, 1);
    flags->addWidget(chkNoWordWrap, 2, 0);
    flags->addWidget(chkCrawl, 2, 1);
    Body->addLayout(flags);

    pcPages = new QTabWidget(this);
    pcPages->setObjectName("pcPages");
    auto* src = new QWidget(pcPages);
    auto* sl = new QGridLayout(src);
    lbSources = new QListWidget(src);
    lbSources->setObjectName("lbSources");
    edtSourceName = new QLineEdit(src);
    edtSourceName->setObjectName("edtSourceName");
    btnAdd = new QPushButton("&Add", src);
    btnAdd->setObjectName("btnAdd");
    btnRemove = new QPushButton("&Remove", src);
    btnRemove->setObjectName("btnRemove");
    btnUp = new QPushButton("Move &Up", src);
    btnUp->setObjectName("btnUp");
    btnDown = new QPushButton("Move &Down", src);
    btnDown->setObjectName("btnDown");
    // The position in this list is the number kept as a source's page format, so the order must
    // not change: btnAddClick relies on 2 being HTML and 3 being XML.
    rgPageFormat = new TRadioGroup("Page Format", {"Auto Detect", "Ascii - ^L", "HTML", "XML", "Ascii - ..."}, 1, src);
    rgPageFormat->setObjectName("rgPageFormat");
    sl->addWidget(lbSources, 0, 0, 5, 1);
    sl->addWidget(btnAdd, 0, 1);
    sl->addWidget(btnRemove, 1, 1);
    sl->addWidget(btnUp, 2, 1);
    sl->addWidget(btnDown, 3, 1);
    sl->addWidget(rgPageFormat, 0, 2, 5, 1);
    sl->addWidget(edtSourceName, 5, 0, 1, 3);
    pcPages->addTab(src, "Text Source Pages");
    auto* news = new QWidget(pcPages);
    auto* nl = new QGridLayout(news);
    // The story mode is stored by position too, 0 to 2.
    rgStoryMode = new TRadioGroup("Story Mode", {"Headline Only", "Short Story", "Full Story"}, 1, news);
    rgStoryMode->setObjectName("rgStoryMode");
    chkIncludeImages = Check(news, "Include Image(s) if possible", "chkIncludeImages");
    chkCutOff = Check(news, "Maximum number of paragraphs", "chkCutOff");
    chkStoryOnNewPage = Check(news, "Start stories on new page", "chkStoryOnNewPage");
    chkHeadline = Check(news, "Include Headline", "chkHeadline");
    spnCutOff = Spin(news, "spnCutOff", 0, 9999);
    spnBlankPara = Spin(news, "spnBlankPara", 0, 99);
    spnBlankStories = Spin(news, "spnBlankStories", 0, 99);
    nl->addWidget(rgStoryMode, 0, 0, 4, 1);
    nl->addWidget(chkIncludeImages, 0, 1);
    nl->addWidget(chkCutOff, 1, 1);
    nl->addWidget(spnCutOff, 1, 2);
    nl->addWidget(chkStoryOnNewPage, 2, 1);
    nl->addWidget(chkHeadline, 3, 1);
    nl->addWidget(new QLabel("Blank lines between paragraphs", news), 4, 0);
    nl->addWidget(spnBlankPara, 4, 1);
    nl->addWidget(new QLabel("-or- Blank lines between stories", news), 5, 0);
    nl->addWidget(spnBlankStories, 5, 1);
    pcPages->addTab(news, "News Settings");
    Body->addWidget(pcPages);

    connect(lbSources, &QListWidget::currentRowChanged, this, [this] { SelectionChanged(); });
    // textEdited comes only from typing. SelectionChanged fills the box through setText, which
    // must not count as an edit and be written back to an item.
    connect(edtSourceName, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (QListWidgetItem* item = lbSources->currentItem())
            item->setText(t);
    });
    rgPageFormat->OnClick = [this] {
        // With no current row Data gives null and the choice is dropped.
        if (TPageData* d = Data(lbSources->currentRow()))
            d->PageFormat = rgPageFormat->ItemIndex();
    };
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    connect(btnUp, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(btnDown, &QPushButton::clicked, this, [this] { Move(1); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    // There are no sources yet, so this starts the name box, the format group and the row buttons
    // disabled.
    SelectionChanged();
}

TfrmTemplatedText::~TfrmTemplatedText()
{
    // The list deletes its items but not the records behind their void pointers, so these must go
    // here, while the list still exists.
    ClearSources();
}

// Gives null for a negative row, a row past the end or an item that carries no record.
TPageData* TfrmTemplatedText::Data(int row) const
{
    QListWidgetItem* item = row >= 0 ? lbSources->item(row) : nullptr;
    return item ? static_cast<TPageData*>(item->data(kDataRole).value<void*>()) : nullptr;
}

void TfrmTemplatedText::ClearSources()
{
    for (int i = 0; i < lbSources->count(); ++i)
        delete Data(i);
    lbSources->clear();
}

void TfrmTemplatedText::AddSource(const AnsiString& name, int32_t format, int32_t flags)
{
    // Building the item with the list as its parent appends it. The record must be attached before
    // the row becomes current, because SelectionChanged reads it without a null test.
    auto* item = new QListWidgetItem(Q(name), lbSources);
    item->setData(kDataRole, QVariant::fromValue<void*>(new TPageData{format, flags}));
}

void TfrmTemplatedText::SelectionChanged()
{
    int row = lbSources->currentRow();
    bool any = row >= 0 && row < lbSources->count();
    edtSourceName->setEnabled(any);
    edtSourceName->setText(any ? lbSources->item(row)->text() : QString());
    edtSourceName->setBackgroundRole(any ? QPalette::Base : QPalette::Window);
    btnRemove->setEnabled(any);
    // The first row cannot move up nor the last one down: of three rows, row 0 gets only Move Down
    // and row 2 only Move Up.
    btnUp->setEnabled(any && row > 0);
    btnDown->setEnabled(any && row < lbSources->count() - 1);
    rgPageFormat->setEnabled(any);
    rgPageFormat->SetItemIndex(any ? Data(row)->PageFormat : -1);
}

void TfrmTemplatedText::btnAddClick()
{
    int32_t index = 1;
    AnsiString f = ChooseOpenFile(this, "Open",
                                  "Text Pages|*.txt;*.dat|HTML Files|*.htm;*.html;*.php|XML Files|*.xml|All Files|*.*",
                                  ExpandDataPath("."), &index);
    if (f.empty())
        return;
    // The filter, counted from 1, sets the starting format: filter 2 gives 2 (HTML), filter 3
    // gives 3 (XML), and the text and all-files filters give 0 (Auto Detect).
    AddSource(CompactDataPath(f), index == 2 ? 2 : index == 3 ? 3 : 0, 0);
    lbSources->setCurrentRow(lbSources->count() - 1);
    SelectionChanged();
}

void TfrmTemplatedText::btnRemoveClick()
{
    int row = lbSources->currentRow();
    if (row < 0)
        return;
    // The record is reached through the item, so it is deleted before the item is taken out.
    delete Data(row);
    delete lbSources->takeItem(row);
    // The list's own signal can come while the row is still being removed; this call works with
    // the final row and count.
    SelectionChanged();
}

// Moves the current source by delta rows; a move past either end, or with no current row, does
// nothing.
void TfrmTemplatedText::Move(int delta)
{
    int row = lbSources->currentRow();
    int to = row + delta;
    if (row < 0 || to < 0 || to >= lbSources->count())
        return;
    // takeItem hands the item over without deleting it, so the name and the record pointer travel
    // along to the new place.
    QListWidgetItem* item = lbSources->takeItem(row);
    lbSources->insertItem(to, item);
    lbSources->setCurrentRow(to);
    SelectionChanged();
}

void TfrmTemplatedText::btnBrowseClick()
{
    AnsiString start = ExpandDataPath(S(edtTemplatePage->text()));
    AnsiString f;
    if (chkCrawl->isChecked()) {
        f = ChooseOpenFile(this, "Open", "Horizontal Crawls|*.hcl;*.hcr", start);
    } else {
        f = ChooseOpenFile(this, "Open", "Text Pages|*.pge;*.mvq;*.tpl", start);
        // Only page templates are checked. Answering no leaves the old template name in the box.
        if (!f.empty() && ReadPageChunkString(f, 13).empty() &&
            !AskEntryYesNo(this, "That page does not have ascii import settings.\r\nAre you sure that you want to use it?"))
            return;
    }
    if (!f.empty())
        edtTemplatePage->setText(Q(CompactDataPath(f)));
}

void TfrmTemplatedText::Load(const TSched& e)
{
    pcPages->setCurrentIndex(0);
    // The entry stores the opposite of the check box: a set sfNoLog means no logging. Store turns
    // it round again.
    chkLog->setChecked((e.Flags & sfNoLog) == 0);
    chkNoHTML->setChecked((e.Flags & 0x200) != 0);
    chkNoWordWrap->setChecked((e.Flags & 0x400) != 0);
    chkCrawl->setChecked((e.Flags & 0x10000) != 0);
    edtTemplatePage->setText(Q(e.Name));
    spnSeconds->SetValue(e.Parm);
    TTemplatedOptions o;
    std::vector<TTemplatedSource> sources;
    ReadTemplatedConfig(e.Config, o, sources);
    // The sources of an earlier load go first, or the new ones would be appended to them.
    ClearSources();
    for (const auto& s : sources)
        AddSource(s.Name, s.Type, s.Flags);
    // A stored mode outside 0 to 2 is shown as 1, Short Story.
    rgStoryMode->SetItemIndex(o.Mode >= 0 && o.Mode <= 2 ? o.Mode : 1);
    chkIncludeImages->setChecked(o.Flags & 1);
    chkCutOff->setChecked(o.Flags & 2);
    chkStoryOnNewPage->setChecked(o.Flags & 4);
    chkHeadline->setChecked(o.Flags & 8);
    spnCutOff->setValue(o.CutOff);
    spnBlankPara->setValue(o.ParaSpace);
    spnBlankStories->setValue(o.StorySpace);
    lbSources->setCurrentRow(-1);
    // Called directly because the row may already have been -1, and then setCurrentRow sends no
    // signal.
    SelectionChanged();
}

bool TfrmTemplatedText::Store(TSched& e)
{
    // Sets or clears one bit and keeps the rest of the entry's flags: 0x600 with 0x200 switched
    // off becomes 0x400.
    auto bit = [&e](int32_t b, bool on) { e.Flags = on ? (e.Flags | b) : (e.Flags & ~b); };
    bit(sfNoLog, !chkLog->isChecked());
    bit(0x200, chkNoHTML->isChecked());
    bit(0x400, chkNoWordWrap->isChecked());
    bit(0x10000, chkCrawl->isChecked());
    TTemplatedOptions o;
    // A group with nothing chosen reports -1, which is stored as 0.
    o.Mode = std::max(rgStoryMode->ItemIndex(), 0);
    o.Flags = (chkIncludeImages->isChecked() ? 1 : 0) | (chkCutOff->isChecked() ? 2 : 0) |
              (chkStoryOnNewPage->isChecked() ? 4 : 0) | (chkHeadline->isChecked() ? 8 : 0);
    o.CutOff = spnCutOff->value();
    o.ParaSpace = spnBlankPara->value();
    o.StorySpace = spnBlankStories->value();
    std::vector<TTemplatedSource> sources;
    for (int i = 0; i < lbSources->count(); ++i) {
        TPageData* d = Data(i);
        // The source flags have no control in this dialog; they are carried from Load to Store
        // unchanged.
        sources.push_back({S(lbSources->item(i)->text()), d ? d->PageFormat : 0, d ? d->Flags : 0});
    }
    e.Config = WriteTemplatedConfig(o, sources);
    e.Name = S(edtTemplatePage->text());
    e.Parm = spnSeconds->ValueInRange();
    return true;
}

} // namespace kym
