/*
 * Edits one repeated-data block of a text page: which database it reads, how often it repeats, and
 * which fields it shows as columns. Execute loads the block's text into the controls and FColumns,
 * and from then on each change is turned back into text by WriteBlock while the dialog is still
 * open. FBlock and FLoading control that traffic: WriteBlock does nothing without a block or while
 * controls are being filled, so a block must be attached only after its contents are loaded. The
 * list of visible fields and the column strip are two views of FColumns and both change it through
 * the dialog's own methods. The record filter travels separately, in the block's Options instead
 * of its Text.
 */
#include "editor/fDatabaseRepeat.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/fDBCompare.h"
#include "editor/fDatabase.h"
#include "editor/fEditWindow.h"
#include "foundation/ui/cSizedCheckBox.h"
#include "model/uKymTextPage.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Used for both the border and the fill of a new block. Its three bytes are equal, so the grey is
// the same whichever order red and blue are stored in.
constexpr TColor kBlockColour = 0xC0C0C0;
constexpr int32_t kBlockFrameStyle = 4;
constexpr int32_t kBlockFrameWidth = 3;
// The style key of the block's inside text.
constexpr int32_t kInsideStyleKey = 2;

QString Q(const AnsiString& text)
{
    return AnsiToQString(text);
}

} // namespace

// The columns at page scale: hovering shows where a column can be resized or moved, a drag
// moves a column before the one it is dropped on, and pulling a column's right edge resizes it.
class TRepeatColumnBox : public QWidget {
public:
    explicit TRepeatColumnBox(TfrmDatabaseRepeat& dialog) : QWidget(nullptr), FDialog(dialog)
    {
        // Without tracking, Qt sends moves only while a button is held. The hover pass has to run
        // before the press, because mousePressEvent acts on the column and mode that the last move
        // found.
        setMouseTracking(true);
        setMinimumHeight(28);
    }

    // Lays the columns out from left to right: each starts Space after the end of the one before
    // and takes Width pixels. With Space 5 and Width 100 the first column covers 5 to 104, its
    // edge line is drawn at 104 and the next one counts from 105. The adjustments for the drop
    // mark and the drag frame leave the right edge alone, so they do not shift later columns.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        // Built from the same FColumns that Columns() hands out, one layout per column in order,
        // so index i means the same column in both.
        const std::vector<TExtractedData> layouts = FDialog.ColumnLayouts();
        const auto& columns = FDialog.Columns();
        int32_t x = 0;
        for (size_t i = 0; i < layouts.size(); ++i) {
            QRect r(x + layouts[i].Space, 0, layouts[i].Width, height());
            if (FDragging && int(i) == FTarget) {
                p.setPen(Qt::red);
                p.drawLine(r.left(), 0, r.left(), height() - 1);
                r.setLeft(r.left() + 1);
            }
            p.setPen(palette().text().color());
            if (FDragging && int(i) == FHot) {
                r.adjust(1, 1, 0, -1);
                p.drawRect(r.adjusted(0, 0, -1, -1));
            }
            const int align = layouts[i].Align == TExtractedData::alRight    ? Qt::AlignRight
                              : layouts[i].Align == TExtractedData::alCenter ? Qt::AlignHCenter
                                                                             : Qt::AlignLeft;
            p.drawText(r, align | Qt::AlignVCenter, Q(columns[i].Name));
            p.drawLine(r.right(), 0, r.right(), height() - 1);
            x = r.right() + 1;
        }
    }

    // Works in three states. While dragging, it only follows the drop target; while resizing, it
    // changes the width live; otherwise it records what lies under the pointer for a later press.
    // The first two return early, so FHot, FMode and FAnchor stay fixed for the whole gesture.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int32_t x = int32_t(event->position().x());
        const std::vector<TExtractedData> layouts = FDialog.ColumnLayouts();
        if (FDragging) {
            const int target = ColumnAt(layouts, x);
            // A position outside the columns gives a negative index and keeps the last valid
            // target, so releasing there still drops on that column.
            if (target >= 0 && target != FTarget) {
                FTarget = target;
                update();
            }
            return;
        }
        if (FResizing) {
            // The new width is the distance from the anchor: with the anchor at 40 and the pointer
            // at 140 the column becomes 100 wide. Positions at or left of the anchor are ignored,
            // so a drag cannot bring the width below 1.
            if (x > FAnchor)
                FDialog.ResizeColumn(FHot, x - FAnchor);
            return;
        }
        const TColumnHit hit = ColumnHitAt(layouts, x);
        FHot = hit.Column;
        FMode = hit.Mode;
        FAnchor = hit.Anchor;
        setCursor(hit.Mode == 1 ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }

    // Relies on the preceding hover: mode 1 starts a resize, any other mode over a column starts a
    // drag. The target starts as the column itself, so a plain click moves nothing on release.
    void mousePressEvent(QMouseEvent*) override
    {
        if (FHot < 0)
            return;
        if (FMode == 1) {
            FResizing = true;
        } else {
            FDragging = true;
            FTarget = FHot;
            update();
        }
    }

    // A resize has already been stored step by step, so only its flag is cleared. A drag takes
    // effect here, and the flag is dropped first so that the repaint no longer shows the drag
    // marks.
    void mouseReleaseEvent(QMouseEvent*) override
    {
        FResizing = false;
        if (FDragging) {
            FDragging = false;
            if (FTarget >= 0 && FTarget != FHot)
                FDialog.MoveColumn(FHot, DropPosition(FHot, FTarget));
            update();
        }
    }

    // Must be called when columns are removed or replaced, since FHot is an index into them. With
    // -1 a press does nothing, and a resize still under way is turned down by ResizeColumn's range
    // check.
    void Forget() { FHot = -1; }

private:
    TfrmDatabaseRepeat& FDialog;
    // Index of the column last found under the pointer, or negative for none.
    int FHot = -1;
    int FMode = 0;
    // The x position from which a resize measures the new width.
    int32_t FAnchor = 0;
    int FTarget = -1;
    bool FDragging = false;
    bool FResizing = false;
};

// Builds the controls, then the default editors for filter and definitions, and connects the
// signals last. That order matters: setRange(1, ...) moves a spin box from 0 to 1 and would
// otherwise already call a handler.
TfrmDatabaseRepeat::TfrmDatabaseRepeat(QWidget* owner, TfrmEditWindow* editor) : TModalForm(owner), FEditor(editor)
{
    setWindowTitle("Repeated Database Data");
    auto* top = new QVBoxLayout(this);
    btnCreate = Named(new QPushButton("Create Repeated Data Block", this), "btnCreate");
    top->addWidget(btnCreate, 0, Qt::AlignLeft);
    pnlMain = Named(new QWidget(this), "pnlMain");
    top->addWidget(pnlMain);
    auto* main = new QGridLayout(pnlMain);

    auto* counts = new QGridLayout;
    spnRepeats = Named(new QSpinBox(pnlMain), "spnRepeats");
    spnRepeats->setRange(1, kMaxRepeatSpin);
    spnMaxPages = Named(new QSpinBox(pnlMain), "spnMaxPages");
    spnMaxPages->setRange(0, kMaxRepeatSpin);
    spnRecordOffset = Named(new QSpinBox(pnlMain), "spnRecordOffset");
    spnRecordOffset->setRange(0, kMaxRepeatSpin);
    counts->addWidget(new QLabel("Number of Repetitions", pnlMain), 0, 0);
    counts->addWidget(spnRepeats, 0, 1);
    counts->addWidget(new QLabel("Maximum Pages (0=All)", pnlMain), 1, 0);
    counts->addWidget(spnMaxPages, 1, 1);
    counts->addWidget(new QLabel("Record Offset", pnlMain), 2, 0);
    counts->addWidget(spnRecordOffset, 2, 1);
    cbDatabase = Named(new QComboBox(pnlMain), "cbDatabase");
    btnDefineDatabases = Named(new QPushButton("Define Databases", pnlMain), "btnDefineDatabases");
    btnFilter = Named(new QPushButton("Apply Filter(s) to Database Data", pnlMain), "btnFilter");
    counts->addWidget(new QLabel("Source Database", pnlMain), 3, 0);
    counts->addWidget(cbDatabase, 3, 1);
    counts->addWidget(btnDefineDatabases, 4, 0);
    counts->addWidget(btnFilter, 4, 1);
    main->addLayout(counts, 0, 0, 1, 3);

    lbAvailableFields = Named(new QListWidget(pnlMain), "lbAvailableFields");
    lbVisibleFields = Named(new QListWidget(pnlMain), "lbVisibleFields");
    auto* moves = new QVBoxLayout;
    btnAddField = Named(new QPushButton(">", pnlMain), "btnAddField");
    btnRemoveField = Named(new QPushButton("<", pnlMain), "btnRemoveField");
    btnClearFields = Named(new QPushButton("<<", pnlMain), "btnClearFields");
    btnMoveUp = Named(new QPushButton("Move Up", pnlMain), "btnMoveUp");
    btnMoveDown = Named(new QPushButton("Move Down", pnlMain), "btnMoveDown");
    for (QPushButton* b : {btnAddField, btnRemoveField, btnClearFields, btnMoveUp, btnMoveDown})
        moves->addWidget(b);
    auto* availableBox = new QVBoxLayout;
    availableBox->addWidget(new QLabel("Available Fields", pnlMain));
    availableBox->addWidget(lbAvailableFields);
    auto* visibleBox = new QVBoxLayout;
    visibleBox->addWidget(new QLabel("Visible Fields", pnlMain));
    visibleBox->addWidget(lbVisibleFields);
    main->addLayout(availableBox, 1, 0);
    main->addLayout(moves, 1, 1);
    main->addLayout(visibleBox, 1, 2);

    pnlFieldData = Named(new QGroupBox(pnlMain), "pnlFieldData");
    auto* layoutGrid = new QGridLayout(pnlFieldData);
    spnWidth = Named(new QSpinBox(pnlFieldData), "spnWidth");
    spnWidth->setRange(0, kMaxRepeatSpin);
    spnSpaceBefore = Named(new QSpinBox(pnlFieldData), "spnSpaceBefore");
    spnSpaceBefore->setRange(0, kMaxRepeatSpin);
    rdoLeft = Named(NewSizedRadioButton("Left", pnlFieldData), "rdoLeft");
    rdoCenter = Named(NewSizedRadioButton("Center", pnlFieldData), "rdoCenter");
    rdoRight = Named(NewSizedRadioButton("Right", pnlFieldData), "rdoRight");
    chkWordWrap = Named(NewSizedCheckBox("Word Wrap", pnlFieldData), "chkWordWrap");
    layoutGrid->addWidget(new QLabel("Width", pnlFieldData), 0, 0);
    layoutGrid->addWidget(spnWidth, 0, 1);
    layoutGrid->addWidget(new QLabel("Space Before", pnlFieldData), 1, 0);
    layoutGrid->addWidget(spnSpaceBefore, 1, 1);
    layoutGrid->addWidget(rdoLeft, 0, 2);
    layoutGrid->addWidget(rdoCenter, 1, 2);
    layoutGrid->addWidget(rdoRight, 2, 2);
    layoutGrid->addWidget(chkWordWrap, 2, 0, 1, 2);
    main->addWidget(pnlFieldData, 2, 0, 1, 2);
    btnCopyAppearance = Named(new QPushButton("Copy Inside Appearance", pnlMain), "btnCopyAppearance");
    main->addWidget(btnCopyAppearance, 2, 2, Qt::AlignTop);

    sbFieldDrag = Named(new QScrollArea(pnlMain), "sbFieldDrag");
    // Created without a parent; setWidget on the scroll area then takes ownership of it.
    pbFieldDrag = Named(new TRepeatColumnBox(*this), "pbFieldDrag");
    sbFieldDrag->setWidget(pbFieldDrag);
    sbFieldDrag->setFixedHeight(48);
    main->addWidget(sbFieldDrag, 3, 0, 1, 3);

    btnOK = Named(new QPushButton("OK", this), "btnOK");
    SetButtonModalResult(btnOK, mrOk);
    top->addWidget(btnOK, 0, Qt::AlignRight);

    // Replaceable function that edits the comparisons in place and reports whether they were
    // accepted. btnFilterClick calls only this, so another editor can be put in without touching
    // the handler.
    EditFilter = [this](TObjectList& comparisons, TDatabaseDefinition& definition) {
        TfrmDBCompare dialog(this);
        return dialog.Execute(comparisons, definition);
    };
    // The dialog lives just for this modal call, and it edits the list it is given in place.
    EditDefinitions = [this](TObjectList& definitions) {
        TfrmDatabase dialog(this);
        dialog.SetDatabases(&definitions);
        dialog.EditDatabases();
    };

    connect(btnCreate, &QPushButton::clicked, this, [this] { btnCreateClick(); });
    for (QSpinBox* spin : {spnRepeats, spnMaxPages, spnRecordOffset})
        connect(spin, &QSpinBox::valueChanged, this, [this] { WriteBlock(); });
    // This signal fires for changes made by code as well as by the user, so code that sets the
    // index raises FLoading first to keep cbDatabaseChange from dropping the columns.
    connect(cbDatabase, &QComboBox::currentIndexChanged, this, [this] { cbDatabaseChange(); });
    connect(btnAddField, &QPushButton::clicked, this, [this] { btnAddFieldClick(); });
    connect(lbAvailableFields, &QListWidget::itemDoubleClicked, this, [this] { btnAddFieldClick(); });
    connect(btnRemoveField, &QPushButton::clicked, this, [this] { btnRemoveFieldClick(); });
    connect(lbVisibleFields, &QListWidget::itemDoubleClicked, this, [this] { btnRemoveFieldClick(); });
    connect(btnClearFields, &QPushButton::clicked, this, [this] { btnClearFieldsClick(); });
    connect(btnMoveUp, &QPushButton::clicked, this, [this] { btnMoveUpClick(); });
    connect(btnMoveDown, &QPushButton::clicked, this, [this] { btnMoveDownClick(); });
    connect(lbVisibleFields, &QListWidget::currentRowChanged, this, [this] { lbVisibleFieldsClick(); });
    for (QSpinBox* spin : {spnWidth, spnSpaceBefore})
        connect(spin, &QSpinBox::valueChanged, this, [this] { LayoutChange(); });
    // Changing the alignment toggles both the button that loses its mark and the one that gains
    // it, so LayoutChange can run twice for one click. It reads the whole state each time, so the
    // repeat does no harm.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{rdoLeft, rdoCenter, rdoRight, chkWordWrap})
        connect(b, &QAbstractButton::toggled, this, [this] { LayoutChange(); });
    connect(btnFilter, &QPushButton::clicked, this, [this] { btnFilterClick(); });
    connect(btnDefineDatabases, &QPushButton::clicked, this, [this] { btnDefineDatabasesClick(); });
    connect(btnCopyAppearance, &QPushButton::clicked, this, [this] { btnCopyAppearanceClick(); });
    resize(640, 560);
}

// The base class deletes the child widgets after this body has run, and their signals could still
// arrive. The flag and the null block stop any write, and then the connections to this dialog are
// cut.
TfrmDatabaseRepeat::~TfrmDatabaseRepeat()
{
    FDestroying = true;
    FBlock = nullptr;
    // Controls going away must not call back into a dialog that is half destroyed.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

std::vector<TExtractedData> TfrmDatabaseRepeat::ColumnLayouts() const
{
    std::vector<TExtractedData> layouts;
    for (const TRepeatColumn& column : FColumns)
        layouts.push_back(ReadColumnLayout(column));
    return layouts;
}

// Relies on the combo box holding one entry per definition in list order, as RefillDatabases fills
// it. After the list changes, refill before calling this, or an index may name a different
// definition. Returns null when nothing is chosen; the pointer belongs to the list.
TDatabaseDefinition* TfrmDatabaseRepeat::ChosenDefinition() const
{
    const int index = cbDatabase->currentIndex();
    if (!FDefinitions || index < 0 || index >= FDefinitions->Count())
        return nullptr;
    return static_cast<TDatabaseDefinition*>(FDefinitions->Items(index));
}

// Runs the dialog on the given line if it is a repeat block, otherwise with the editing panel
// disabled until Create is pressed. The page must outlive the call, as its definitions are used
// directly. Changes reach the block as they are made, and nothing here takes them back if the
// dialog is closed without OK.
int32_t TfrmDatabaseRepeat::Execute(TKymTextPage& page, TTextLine* line)
{
    FPage = &page;
    // Detached first, so that clearing the controls for the new run cannot write into the block of
    // the previous one.
    FBlock = nullptr;
    FLoading = true;
    // With the index at -1, ChosenDefinition stops before it touches the list kept from an earlier
    // run, which may belong to another page.
    cbDatabase->setCurrentIndex(-1);
    FLoading = false;
    ResetDatabase();
    SetDatabases(&page.Definitions);
    if (line && line->IsSpecial(skDatabaseRepeat)) {
        FLoading = true;
        const TRepeatBlock block = ReadRepeatBlock(line->Text);
        pnlMain->setEnabled(true);
        btnCreate->setEnabled(false);
        spnRepeats->setValue(block.Repeats);
        spnMaxPages->setValue(block.Pages);
        spnRecordOffset->setValue(block.Offset);
        // MatchFixedString ignores case. If the name is not in the list, findText gives -1 and no
        // database is chosen.
        cbDatabase->setCurrentIndex(cbDatabase->findText(Q(block.Database), Qt::MatchFixedString));
        FLoading = false;
        // Clears FColumns and fills the available fields, so the block's columns may be taken over
        // only afterwards. Without a matching definition they stay empty here, while the stored
        // text is left as it is because FBlock is not yet set.
        ResetDatabase();
        if (ChosenDefinition()) {
            FColumns = block.Columns;
            ListVisibleFields();
        }
        // Attached last: WriteBlock rebuilds the whole text, so an earlier write would replace the
        // stored columns with a half-loaded state.
        FBlock = line;
        pbFieldDrag->resize(std::max(line->Rect.Width(), 1), pbFieldDrag->height());
    } else {
        pnlMain->setEnabled(false);
        btnCreate->setEnabled(true);
        FLoading = true;
        // Starting values for a block made with Create, which reads these boxes: one repetition
        // and, with 0, all pages.
        spnRepeats->setValue(1);
        spnMaxPages->setValue(0);
        FLoading = false;
    }
    const int32_t result = ShowModal();
    // Nothing more is written into the block after OK.
    TTextLine* block = FBlock;
    FBlock = nullptr;
    FLoading = true;
    cbDatabase->setCurrentIndex(-1);
    FColumns.clear();
    lbVisibleFields->clear();
    FLoading = false;
    // The pointer is kept after the call, while the columns are already cleared. The next Execute
    // drops it before it resets any control.
    FBlock = block;
    return result;
}

void TfrmDatabaseRepeat::SetDatabases(TObjectList* list)
{
    FDefinitions = list;
    RefillDatabases();
}

// Rebuilds the combo box and finds the block's database again by name, taking the name and columns
// from the block's text because clearing the box loses the choice. FLoading keeps these index
// changes from counting as a new choice, which would empty the columns.
void TfrmDatabaseRepeat::RefillDatabases()
{
    FLoading = true;
    cbDatabase->clear();
    if (FDefinitions)
        for (int i = 0; i < FDefinitions->Count(); ++i)
            cbDatabase->addItem(Q(static_cast<TDatabaseDefinition*>(FDefinitions->Items(i))->Name));
    cbDatabase->setCurrentIndex(-1);
    FLoading = false;
    if (!FBlock) {
        ResetDatabase();
        return;
    }
    const TRepeatBlock block = ReadRepeatBlock(FBlock->Text);
    FLoading = true;
    cbDatabase->setCurrentIndex(cbDatabase->findText(Q(block.Database), Qt::MatchFixedString));
    FLoading = false;
    // A definition that was deleted or renamed is no longer found. ResetDatabase then also writes
    // to the block, which is attached here, so its database and columns are emptied.
    if (!ChosenDefinition()) {
        ResetDatabase();
        return;
    }
    lbAvailableFields->clear();
    for (int i = 0; i < ChosenDefinition()->Fields.Count(); ++i)
        lbAvailableFields->addItem(Q(ChosenDefinition()->FieldAt(i)->Name));
    // Taken over as stored, without comparing them to the definition's present fields, so a column
    // stays even if its field is gone from the list.
    FColumns = block.Columns;
    ListVisibleFields();
}

// Starts afresh for the chosen database: columns belong to one definition, so they are dropped and
// the available fields listed anew. It ends with a write, so choosing another database in an
// attached block stores an empty column list at once.
void TfrmDatabaseRepeat::ResetDatabase()
{
    pbFieldDrag->Forget();
    FColumns.clear();
    lbVisibleFields->clear();
    lbAvailableFields->clear();
    TDatabaseDefinition* definition = ChosenDefinition();
    if (definition)
        for (int i = 0; i < definition->Fields.Count(); ++i)
            lbAvailableFields->addItem(Q(definition->FieldAt(i)->Name));
    btnFilter->setEnabled(definition != nullptr);
    // Called directly because clearing a list with no current row sends no signal, and the layout
    // panel must be disabled in that case too.
    lbVisibleFieldsClick();
    WriteBlock();
}

void TfrmDatabaseRepeat::cbDatabaseChange()
{
    if (!FLoading)
        ResetDatabase();
}

// Refills the list from FColumns and keeps the selected row where it can. After the last of three
// columns is removed, row 2 becomes min(2, 1) = 1; with no columns left it becomes -1. Callers
// change FColumns first and write the block themselves.
void TfrmDatabaseRepeat::ListVisibleFields()
{
    const int row = lbVisibleFields->currentRow();
    // The old value is put back instead of false, so a caller that is itself loading stays
    // protected.
    const bool was = FLoading;
    FLoading = true;
    lbVisibleFields->clear();
    for (const TRepeatColumn& column : FColumns)
        lbVisibleFields->addItem(Q(column.Name));
    lbVisibleFields->setCurrentRow(std::min(row, int(FColumns.size()) - 1));
    FLoading = was;
    lbVisibleFieldsClick();
    pbFieldDrag->update();
}

// Rebuilds the block's complete text from the spin boxes, the combo box and FColumns, so all of
// them must be current before it runs. Only Text is replaced; the filter in Options is untouched.
// With an editor the change is bracketed as an item change, otherwise the parent is just
// repainted.
void TfrmDatabaseRepeat::WriteBlock()
{
    if (!FBlock || FLoading || FDestroying)
        return;
    if (FEditor)
        FEditor->BeginItemChange(FBlock);
    TRepeatBlock block;
    block.Repeats = spnRepeats->value();
    block.Pages = spnMaxPages->value();
    block.Offset = spnRecordOffset->value();
    block.Database = QStringToAnsi(cbDatabase->currentText());
    block.Columns = FColumns;
    FBlock->Text = RepeatBlockText(block);
    if (FEditor)
        FEditor->EndItemChange(FBlock);
    else if (parentWidget())
        parentWidget()->update();
    pbFieldDrag->update();
}

// Adds the block to the page and attaches it, after which the ordinary handlers edit it. Create is
// disabled first, so one run of the dialog does not add a second block.
void TfrmDatabaseRepeat::btnCreateClick()
{
    if (!FPage)
        return;
    btnCreate->setEnabled(false);
    TTextLine* line = FPage->AddLine();
    // Leaves 5 units free on both sides: on a page 800 wide the block runs from 5 to 795, and from
    // 100 to 125 down the page.
    line->Rect = {5, 100, FPage->Width - 5, 125};
    line->Flags = lfBox | lfBorder | lfFilled | lfSpecial | lfOwnFont;
    line->BorderStyle = kBlockFrameStyle;
    line->BorderWidth = kBlockFrameWidth;
    line->BorderColor = kBlockColour;
    line->FillColor = kBlockColour;
    // Without a default phrase the line keeps the text colour and font that AddLine gave it.
    if (FPage->DefaultPhrase) {
        line->TextColor = FPage->DefaultPhrase->Color;
        line->Font = FPage->DefaultPhrase->Font;
    }
    line->Special = skDatabaseRepeat;
    line->Text = NewRepeatBlockText(spnRepeats->value(), spnMaxPages->value(), spnRecordOffset->value());
    FBlock = line;
    pnlMain->setEnabled(true);
    pbFieldDrag->resize(std::max(line->Rect.Width(), 1), pbFieldDrag->height());
    if (FEditor) {
        FEditor->BeginEdit();
        FEditor->EndEdit();
    }
}

// The row serves as field index because the available list is filled in the order of the
// definition's fields. Nothing checks for a field already shown, so the same one can be added more
// than once, each time as a new last column.
void TfrmDatabaseRepeat::btnAddFieldClick()
{
    TDatabaseDefinition* definition = ChosenDefinition();
    const int row = lbAvailableFields->currentRow();
    if (!definition || row < 0 || row >= definition->Fields.Count())
        return;
    FColumns.push_back(MakeRepeatColumn(*definition->FieldAt(row)));
    ListVisibleFields();
    WriteBlock();
}

void TfrmDatabaseRepeat::btnRemoveFieldClick()
{
    const int row = lbVisibleFields->currentRow();
    if (row < 0 || row >= int(FColumns.size()))
        return;
    // The removal shifts the later columns down by one, so a remembered index could point at the
    // wrong one or past the end.
    pbFieldDrag->Forget();
    FColumns.erase(FColumns.begin() + row);
    ListVisibleFields();
    WriteBlock();
}

void TfrmDatabaseRepeat::btnClearFieldsClick()
{
    pbFieldDrag->Forget();
    FColumns.clear();
    ListVisibleFields();
    WriteBlock();
}

void TfrmDatabaseRepeat::btnMoveUpClick()
{
    const int row = lbVisibleFields->currentRow();
    if (row > 0 && row < int(FColumns.size()))
        MoveColumn(row, row - 1);
}

void TfrmDatabaseRepeat::btnMoveDownClick()
{
    const int row = lbVisibleFields->currentRow();
    if (row >= 0 && row + 1 < int(FColumns.size()))
        MoveColumn(row, row + 1);
}

// Here "to" is the column's final index, counted after it has been taken out: moving 0 to 2 in A,
// B, C first leaves B, C and then gives B, C, A. Indexes out of range and moves onto itself are
// ignored. Both the buttons and the column strip come through here.
void TfrmDatabaseRepeat::MoveColumn(int from, int to)
{
    if (from < 0 || from >= int(FColumns.size()) || to < 0 || to >= int(FColumns.size()) || from == to)
        return;
    TRepeatColumn moved = FColumns[size_t(from)];
    FColumns.erase(FColumns.begin() + from);
    FColumns.insert(FColumns.begin() + to, moved);
    FLoading = true;
    // Drops the old selection so that ListVisibleFields does not restore it; selecting the new row
    // afterwards then counts as a change and loads the moved column's layout.
    lbVisibleFields->setCurrentRow(-1);
    FLoading = false;
    ListVisibleFields();
    lbVisibleFields->setCurrentRow(to);
    WriteBlock();
}

// Changes the width alone: the stored layout is read first, so spacing, alignment and word wrap
// are kept. Runs for each step of a mouse resize, and each step is written to the block.
void TfrmDatabaseRepeat::ResizeColumn(int column, int32_t width)
{
    if (column < 0 || column >= int(FColumns.size()) || width < 0)
        return;
    TExtractedData layout = ReadColumnLayout(FColumns[size_t(column)]);
    // The limit is also the top of spnWidth's range, so the box can show the stored width exactly.
    layout.Width = std::min(width, kMaxRepeatSpin);
    WriteColumnLayout(FColumns[size_t(column)], layout);
    if (lbVisibleFields->currentRow() == column)
        lbVisibleFieldsClick();
    WriteBlock();
}

// Loads the selected column's layout into the controls. Without a selection or a field the panel
// is disabled and the controls keep their previous values, which LayoutChange ignores under the
// same conditions.
void TfrmDatabaseRepeat::lbVisibleFieldsClick()
{
    const int row = lbVisibleFields->currentRow();
    const bool hasField = row >= 0 && row < int(FColumns.size()) && FColumns[size_t(row)].HasField;
    pnlFieldData->setEnabled(hasField);
    if (!hasField)
        return;
    const TExtractedData layout = ReadColumnLayout(FColumns[size_t(row)]);
    const bool was = FLoading;
    // Without this, the first setValue would call LayoutChange, which would store the new width
    // together with the spacing, alignment and wrap still showing from the previous column.
    FLoading = true;
    spnWidth->setValue(layout.Width);
    spnSpaceBefore->setValue(layout.Space);
    chkWordWrap->setChecked(layout.WordWrap());
    (layout.Align == TExtractedData::alRight    ? rdoRight
     : layout.Align == TExtractedData::alCenter ? rdoCenter
                                                : rdoLeft)
        ->setChecked(true);
    FLoading = was;
}

// Builds the layout entirely from the controls instead of changing the stored one, so anything
// added to the layout must be read here too. Flags becomes 1 or 0 from the word wrap box alone.
void TfrmDatabaseRepeat::LayoutChange()
{
    const int row = lbVisibleFields->currentRow();
    if (FLoading || FDestroying || row < 0 || row >= int(FColumns.size()) || !FColumns[size_t(row)].HasField)
        return;
    TExtractedData layout;
    layout.Width = spnWidth->value();
    layout.Space = spnSpaceBefore->value();
    layout.Flags = chkWordWrap->isChecked() ? 1 : 0;
    layout.Align = rdoRight->isChecked() ? TExtractedData::alRight
                   : rdoCenter->isChecked() ? TExtractedData::alCenter
                                            : TExtractedData::alLeft;
    WriteColumnLayout(FColumns[size_t(row)], layout);
    WriteBlock();
}

// Reads the filter from the block's Options into a temporary set, lets it be edited, and stores it
// only if accepted. The set is released whether or not the editing was accepted.
void TfrmDatabaseRepeat::btnFilterClick()
{
    TDatabaseDefinition* definition = ChosenDefinition();
    if (!definition || !FBlock)
        return;
    auto* set = new TDatabaseComparisons();
    ReadBlockFilter(FBlock->Options, *set);
    if (EditFilter(set->List, *definition)) {
        set->Database = definition->Name;
        const AnsiString options = WriteBlockFilter(FBlock->Options, *set);
        // Accepting an unchanged filter opens no edit. When there is a change, BeginEdit comes
        // before the assignment so that the change falls inside the edit.
        if (options != FBlock->Options) {
            if (FEditor)
                FEditor->BeginEdit();
            FBlock->Options = options;
            if (FEditor)
                FEditor->EndEdit();
        }
    }
    ReleaseSmartInterface(set);
}

// Definitions are edited in place, so names and positions may differ afterwards. The refill is
// needed whatever was done, because the combo box index must match the list again.
void TfrmDatabaseRepeat::btnDefineDatabasesClick()
{
    if (!FDefinitions)
        return;
    EditDefinitions(*FDefinitions);
    RefillDatabases();
}

// Takes the look of an item the user clicks on the page and gives it to the block's inside text.
// No pick, the block itself or an item without a phrase leaves everything as it was. The phrase
// style and the block's TextColor are set within one item change, so they are reported together.
void TfrmDatabaseRepeat::btnCopyAppearanceClick()
{
    if (!FEditor || !FBlock || !FPage)
        return;
    TTextLine* picked = FEditor->PickItemByClick(this, FBlock);
    if (!picked || picked == FBlock || !picked->FirstPhrase)
        return;
    TTextPhrase* style = FPage->GetStylePhrase(*FBlock, kInsideStyleKey, true);
    if (!style)
        return;
    FEditor->BeginItemChange(FBlock);
    style->AssignStyle(picked->FirstPhrase);
    FBlock->TextColor = picked->FirstPhrase->Color;
    FEditor->EndItemChange(FBlock);
}

} // namespace kym
