/*
 * Edits a 3 by 3 filter matrix with a divisor and an addend, and keeps a list of named matrices in
 * the user's registry. The constructor builds the controls and then reads the list; saving and
 * deleting change the list in memory and mark it as changed; the destructor writes it back. That
 * happens whether the dialog ended with OK or Cancel, as the result isn't consulted. FSaved and
 * the list box must stay in step, because a row number in the box is used directly as the index
 * into FSaved.
 */
#include "effects/fDigitalEffects.h"

#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include "effects/uDigitalEffects.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kWeightLimit = 1000;

QSpinBox* MakeSpin(QWidget* parent, const char* name, int x, int y)
{
    auto* spin = Named(new QSpinBox(parent), name);
    // The nine weights, the divisor and the addend share this range. QSpinBox pulls a value
    // outside it to the nearest end, so a loaded 1500 shows as 1000.
    spin->setRange(-kWeightLimit, kWeightLimit);
    spin->setGeometry(x, y, 60, 22);
    return spin;
}

// Entries are numbered from 1, so FSaved[0] belongs to the key ending in "Effect1".
AnsiString EntryKey(int n) { return AnsiString(TfrmDigitalEffects::kRegistryKey) + "\\Effect" + IntToStr(n); }

int32_t ReadIntegerDef(TRegistry& reg, const char* name, int32_t def)
{
    // A value that exists with the wrong type makes the read throw. Treating it like a missing one
    // keeps a single bad value from losing the whole entry.
    try {
        return reg.ValueExists(name) ? reg.ReadInteger(name) : def;
    } catch (const Exception&) {
        return def;
    }
}

} // namespace

TfrmDigitalEffects::TfrmDigitalEffects(QWidget* parent) : TModalForm(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("frmDigitalEffects");
    setWindowTitle("Digital Filter");
    setFont(FormFont());

    auto* main = Named(new QGroupBox("Filter Settings for Values (-1000 to 1000)", this), "pnlMain");
    main->setGeometry(8, 8, 240, 190);
    const char* names[9] = {"spnTopLeft", "spnTop",    "spnTopRight",   "spnLeft",       "spnMiddle",
                            "spnRight",   "spnBottomLeft", "spnBottom", "spnBottomRight"};
    // Holds the addresses of the members, since the loop creates the boxes and stores them there.
    // Names and addresses run row by row: k = 5 is spnRight, in column 2 of row 1, at x = 158 and
    // y = 54. Spin must use the same order.
    QSpinBox** spins[9] = {&spnTopLeft, &spnTop,        &spnTopRight, &spnLeft,       &spnMiddle,
                           &spnRight,   &spnBottomLeft, &spnBottom,   &spnBottomRight};
    for (int k = 0; k < 9; ++k)
        *spins[k] = MakeSpin(main, names[k], 14 + (k % 3) * 72, 24 + (k / 3) * 30);
    auto* divideLabel = new QLabel("Divide by What", main);
    divideLabel->setGeometry(14, 122, 100, 16);
    spnDivide = MakeSpin(main, "spnDivide", 14, 140);
    auto* addLabel = new QLabel("Add with What", main);
    addLabel->setGeometry(126, 122, 100, 16);
    spnAdd = MakeSpin(main, "spnAdd", 126, 140);

    auto* side = Named(new QGroupBox("Saved Effects", this), "pnlSaved");
    side->setGeometry(256, 8, 160, 190);
    lbSaved = Named(new QListWidget(side), "lbSaved");
    lbSaved->setGeometry(8, 20, 144, 100);
    connect(lbSaved, &QListWidget::itemDoubleClicked, this, [this] { btnLoadClick(); });
    btnSaveAs = Named(new QPushButton("Save As...", side), "btnSaveAs");
    btnSaveAs->setGeometry(8, 126, 70, 25);
    connect(btnSaveAs, &QPushButton::clicked, this, [this] { btnSaveAsClick(); });
    btnDelete = Named(new QPushButton("Delete", side), "btnDelete");
    btnDelete->setGeometry(82, 126, 70, 25);
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    btnLoad = Named(new QPushButton("Load", side), "btnLoad");
    btnLoad->setGeometry(8, 156, 144, 25);
    connect(btnLoad, &QPushButton::clicked, this, [this] { btnLoadClick(); });

    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnOK->setGeometry(260, 206, 75, 25);
    btnOK->setDefault(true);
    SetButtonModalResult(btnOK, mrOk);
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnCancel->setGeometry(341, 206, 75, 25);
    SetButtonModalResult(btnCancel, mrCancel);
    setFixedSize(424, 240);

    // Needs the spin boxes to exist and starts the form with divisor 1 and addend 0. FormCreate in
    // turn needs the list box.
    LoadSettings(0, 0, "");
    FormCreate();
    CenterOnScreen(this);
}

TfrmDigitalEffects::~TfrmDigitalEffects()
{
    // An exception leaving a destructor would end the program, so registry failures stop here.
    try {
        FormDestroy();
    } catch (const std::exception&) {
        // The saved list is lost for this once; the dialog's result stands.
    }
}

QSpinBox* TfrmDigitalEffects::Spin(int k) const
{
    // Fixes the order in which weights pass to and from the matrix text. The index isn't checked
    // and must be 0 to 8.
    QSpinBox* const spins[9] = {spnTopLeft, spnTop,        spnTopRight, spnLeft,       spnMiddle,
                                spnRight,   spnBottomLeft, spnBottom,   spnBottomRight};
    return spins[k];
}

void TfrmDigitalEffects::LoadSettings(int32_t param1, int32_t param2, const AnsiString& text)
{
    // A divisor of 0 is shown as 1. btnLoadClick depends on this being done here and sets the box
    // again afterwards.
    spnDivide->setValue(param1 == 0 ? 1 : param1);
    spnAdd->setValue(param2);
    int32_t weights[9];
    ReadMatrixText(text, weights, 0, 1);
    for (int k = 0; k < 9; ++k)
        Spin(k)->setValue(weights[k]);
}

void TfrmDigitalEffects::StoreSettings(int32_t& value, int32_t& param1, int32_t& param2, AnsiString& text) const
{
    // This output doesn't depend on any control. The divisor and addend go out in the same places
    // in which LoadSettings takes them.
    value = 3;
    param1 = spnDivide->value();
    param2 = spnAdd->value();
    int32_t weights[9];
    for (int k = 0; k < 9; ++k)
        weights[k] = Spin(k)->value();
    text = MatrixText(weights);
}

void TfrmDigitalEffects::FormCreate()
{
    // Both lists are emptied together so that they start in step. Without the registry key they
    // stay empty.
    FSaved.clear();
    lbSaved->clear();
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(kRegistryKey))
        return;
    // Keeps the stored count, including entries skipped below, because FormDestroy needs it to
    // find surplus keys. A negative count is taken as 0.
    FLoadedCount = std::max(ReadIntegerDef(reg, "Count", 0), 0);
    // Skipped entries close the gap: with a count of 5 and an unreadable Effect2, FSaved holds
    // four. After a change these are written as Effect1 to Effect4, and Effect5 is deleted.
    for (int n = 1; n <= FLoadedCount; ++n) {
        TRegistry entry(HKEY_CURRENT_USER);
        try {
            if (!entry.OpenKeyReadOnly(EntryKey(n)) || !entry.ValueExists("Matrix"))
                continue;
            TSavedEffect saved;
            // The name is the key's default value, which is addressed by an empty value name.
            saved.Name = entry.ValueExists("") ? entry.ReadString("") : AnsiString();
            saved.Matrix = entry.ReadString("Matrix");
            saved.MatrixSize = ReadIntegerDef(entry, "MatrixSize", 3);
            saved.DivideFactor = ReadIntegerDef(entry, "DivideFactor", 1);
            saved.AddFactor = ReadIntegerDef(entry, "AddFactor", 0);
            // Both lists grow after the reads are done, so a read that throws adds to neither.
            FSaved.push_back(saved);
            lbSaved->addItem(AnsiToQString(saved.Name));
        } catch (const Exception&) {
            // An entry of the wrong type is skipped like one that does not open.
        }
    }
}

void TfrmDigitalEffects::FormDestroy()
{
    if (!FChanged)
        return;
    // Cleared before the writing starts, so a later call won't repeat a save that failed partway.
    FChanged = false;
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(kRegistryKey, true))
        return;
    const int count = int(FSaved.size());
    reg.WriteInteger("Count", count);
    reg.CloseKey();
    for (int n = 1; n <= count; ++n) {
        const TSavedEffect& saved = FSaved[size_t(n - 1)];
        TRegistry entry(HKEY_CURRENT_USER);
        if (!entry.OpenKey(EntryKey(n), true))
            continue;
        entry.WriteString("", saved.Name);
        entry.WriteString("Matrix", saved.Matrix);
        entry.WriteInteger("MatrixSize", saved.MatrixSize);
        entry.WriteInteger("DivideFactor", saved.DivideFactor);
        entry.WriteInteger("AddFactor", saved.AddFactor);
    }
    // After deletions the old keys beyond the new count would otherwise remain. With 5 loaded and
    // 3 left, Effect4 and Effect5 go.
    for (int n = count + 1; n <= FLoadedCount; ++n)
        reg.DeleteKey(EntryKey(n));
    FLoadedCount = count;
}

void TfrmDigitalEffects::btnSaveAsClick()
{
    bool ok = false;
    QString name = QInputDialog::getText(this, "Enter Effect Name", "Which name do you want to save this under?",
                                         QLineEdit::Normal, QString(), &ok);
    // An empty name is treated like Cancel. Names aren't compared with those in the list, so
    // reusing one adds a second entry instead of replacing the first.
    if (!ok || name.isEmpty())
        return;
    TSavedEffect saved;
    saved.Name = QStringToAnsi(name);
    int32_t value = 0;
    // StoreSettings fills the entry's fields directly, with the divisor as param1 and the addend
    // as param2. The value it also returns isn't needed here.
    StoreSettings(value, saved.DivideFactor, saved.AddFactor, saved.Matrix);
    saved.MatrixSize = 3;
    FSaved.push_back(saved);
    lbSaved->addItem(name);
    FChanged = true;
}

void TfrmDigitalEffects::btnDeleteClick()
{
    const int index = lbSaved->currentRow();
    // The current row is -1 when nothing is selected.
    if (index < 0 || size_t(index) >= FSaved.size())
        return;
    const AnsiString text = "Do you want to delete the effect: \"" + FSaved[size_t(index)].Name + "\"?";
    if (QMessageBox::question(this, windowTitle(), AnsiToQString(text), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    FSaved.erase(FSaved.begin() + index);
    // takeItem hands the item over to the caller, which must delete it. Removing the same index
    // from both lists keeps the rows matched, and the registry stays as it is until the form is
    // destroyed.
    delete lbSaved->takeItem(index);
    FChanged = true;
}

void TfrmDigitalEffects::btnLoadClick()
{
    const int index = lbSaved->currentRow();
    if (index < 0 || size_t(index) >= FSaved.size())
        return;
    // The reference stays valid because LoadSettings changes the spin boxes and not FSaved.
    // Loading doesn't mark the list as changed.
    const TSavedEffect& saved = FSaved[size_t(index)];
    LoadSettings(saved.DivideFactor, saved.AddFactor, saved.Matrix);
    // A saved divisor of 0 shows as 0, as it was saved.
    spnDivide->setValue(saved.DivideFactor);
}

} // namespace kym
