/*
 * Holds small modal forms that pick a bullet, give an item an effect, set a page's grid or layers,
 * and choose the printer. They load their widgets, run ShowModal and hand over the result after
 * mrOk; the printer form's Setup button is the exception and applies the choice at once. The
 * effect form can also run without showing itself, and goes through the edit window's change steps
 * when it has a window. The bullet picker shares one remembered position and font across its
 * instances, while the printer form works on the program-wide Printer().
 */
#include "editor/fItemDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/fEditWindow.h"
#include "editor/fNewFontSettings.h"
#include "foundation/ui/cSizedCheckBox.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "platform/gfx/fonts.h"
#include "platform/rtl/strings.h"
#include "platform/ui/printing.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

QString Q(const AnsiString& s) { return QString::fromStdString(AnsiToUtf8(s)); }

QDialogButtonBox* OkCancel(TModalForm* form)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, form);
    SetButtonModalResult(box->button(QDialogButtonBox::Ok), mrOk);
    SetButtonModalResult(box->button(QDialogButtonBox::Cancel), mrCancel);
    return box;
}

// The bullet picker's memory, kept while the program runs.
struct TBulletMemory {
    // Row in the list that was shown when the bullet was picked, or -1 when nothing has been
    // picked yet.
    int Position = -1;
    AnsiString Font; // empty: the default list
};
TBulletMemory& BulletMemory()
{
    static TBulletMemory m;
    return m;
}

constexpr uint8_t kSymbolBullets[] = {167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 183, 186, 188, 191, 196,
                                      197, 198, 209, 210, 211, 212, 214, 217, 218, 219, 220, 221, 222, 223, 224,
                                      225, 226, 227, 228};
constexpr int kBulletHeight = 32;

} // namespace

// ---------------------------------------------------------------------------------------------
// Bullets

std::vector<TBulletEntry> DefaultBulletList()
{
    // The offset in the code tells the fonts apart: Wingdings character 33 becomes 0x121 and
    // Symbol character 183 becomes 0x2B7. No code is 0, which PickBullet needs as its sign for no
    // choice. The counter is an int, because a uint8_t could not pass 255 to end the loop.
    std::vector<TBulletEntry> out;
    for (int c = 33; c <= 255; ++c)
        out.push_back({uint16_t(c + 0x100), "Wingdings", uint8_t(c)});
    for (uint8_t c : kSymbolBullets)
        out.push_back({uint16_t(c + 0x200), "Symbol", c});
    return out;
}

std::vector<TBulletEntry> FontBulletList(const AnsiString& fontName)
{
    // The same scheme with 0x300, so character 33 is 0x321. Every font listed here shares that
    // range, so the code needs the font name beside it. Characters 1 to 32 come after the others:
    // row 0 holds character 33, row 222 holds 255 and row 223 holds 1. Remembered positions depend
    // on this order.
    std::vector<TBulletEntry> out;
    for (int c = 33; c <= 255; ++c)
        out.push_back({uint16_t(c + 0x300), fontName, uint8_t(c)});
    for (int c = 1; c <= 32; ++c)
        out.push_back({uint16_t(c + 0x300), fontName, uint8_t(c)});
    return out;
}

void ResetBulletMemory() { BulletMemory() = TBulletMemory(); }

QFont BulletFont(const AnsiString& fontName, int pixelHeight)
{
    QFont f(SymbolFaceOf(fontName) != sfNone ? QString::fromLatin1(SymbolStandInFamily)
                                             : Q(SubstituteFontFamily(fontName)));
    f.setPixelSize(pixelHeight);
    return f;
}

QString BulletText(const AnsiString& fontName, const AnsiString& text)
{
    TSymbolFace face = SymbolFaceOf(fontName);
    if (face != sfNone)
        return SymbolTextToQString(face, text);
    QString s;
    for (unsigned char c : text)
        s += QChar(char16_t(AnsiCharToUnicode(c)));
    return s;
}

void TBulletDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, option.palette.color(selected ? QPalette::Highlight : QPalette::Base));
    // The roles are those cbSelectedFontChange fills in: the font name, then the character code as
    // an int.
    AnsiString font = Utf8ToAnsi(index.data(Qt::UserRole).toString().toStdString());
    AnsiString text(1, char(index.data(Qt::UserRole + 1).toInt()));
    painter->setFont(BulletFont(font, kBulletHeight));
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(option.rect, Qt::AlignCenter, BulletText(font, text));
}

QSize TBulletDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    AnsiString font = Utf8ToAnsi(index.data(Qt::UserRole).toString().toStdString());
    QFontMetrics m(BulletFont(font, kBulletHeight));
    // The widest character of the font sets the width, so cells of one font are equally large
    // whichever character they hold.
    return QSize(m.maxWidth(), m.height());
}

TfrmBullets::TfrmBullets(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmBullets");
    setWindowTitle("Bullets");
    auto* layout = new QVBoxLayout(this);
    lstBullets = new QListWidget(this);
    lstBullets->setObjectName("lstBullets");
    lstBullets->setItemDelegate(new TBulletDelegate(lstBullets));
    lstBullets->setViewMode(QListView::IconMode);
    lstBullets->setFlow(QListView::LeftToRight);
    lstBullets->setWrapping(true);
    lstBullets->setResizeMode(QListView::Adjust);
    lstBullets->setUniformItemSizes(false);
    lstBullets->setMinimumSize(420, 300);
    auto* fontRow = new QHBoxLayout();
    cbSelectedFont = new QComboBox(this);
    cbSelectedFont->setObjectName("cbSelectedFont");
    fontRow->addWidget(new QLabel("Selected Font", this));
    fontRow->addWidget(cbSelectedFont, 1);
    frameOKCancel1 = OkCancel(this);
    frameOKCancel1->setObjectName("frameOKCancel1");
    layout->addWidget(lstBullets, 1);
    layout->addWidget(frameOKCancel1);
    layout->addLayout(fontRow);

    // Entry 0 stands for the combined default list and must stay first, since cbSelectedFontChange
    // goes by the index and not the text.
    cbSelectedFont->addItem("Selected Wingdings/Symbol");
    for (const auto& f : EnumerateFonts())
        if (f.second->LogFont.CharSet == SYMBOL_CHARSET)
            cbSelectedFont->addItem(Q(f.first));
    const TBulletMemory& memory = BulletMemory();
    // An empty remembered font means entry 0, and so does a font that is no longer in the box, for
    // which findText returns -1.
    int at = memory.Font.empty() ? 0 : cbSelectedFont->findText(Q(memory.Font));
    cbSelectedFont->setCurrentIndex(at < 0 ? 0 : at);
    // Filled by a direct call because setting index 0 again would signal no change; connecting
    // afterwards keeps the list from being filled twice.
    cbSelectedFontChange();
    connect(cbSelectedFont, &QComboBox::currentIndexChanged, this, [this] { cbSelectedFontChange(); });
    connect(lstBullets, &QListWidget::itemDoubleClicked, this, [this] { SetModalResult(mrOk); });
}

void TfrmBullets::cbSelectedFontChange()
{
    lstBullets->clear();
    const bool defaultList = cbSelectedFont->currentIndex() <= 0;
    const AnsiString font = Utf8ToAnsi(cbSelectedFont->currentText().toStdString());
    FEntries = defaultList ? DefaultBulletList() : FontBulletList(font);
    for (const TBulletEntry& e : FEntries) {
        auto* item = new QListWidgetItem(lstBullets);
        item->setData(Qt::UserRole, Q(e.FontName));
        item->setData(Qt::UserRole + 1, int(e.Char));
    }
    const TBulletMemory& memory = BulletMemory();
    // The remembered row is selected only if the list now shown is the one the memory names, as
    // the same row means another character elsewhere.
    const bool showsRemembered = defaultList ? memory.Font.empty() : SameText(memory.Font, font);
    if (showsRemembered && memory.Position >= 0 && memory.Position < lstBullets->count())
        lstBullets->setCurrentRow(memory.Position);
}

uint16_t TfrmBullets::PickBullet(AnsiString& fontName, AnsiString& text)
{
    if (ShowModal() != mrOk)
        return 0;
    const int row = lstBullets->currentRow();
    // A row can be current without being selected, so both are checked. Each way out with 0 leaves
    // fontName, text and the memory unchanged.
    if (row < 0 || row >= int(FEntries.size()) || !lstBullets->currentItem() || !lstBullets->currentItem()->isSelected())
        return 0;
    const TBulletEntry& e = FEntries[size_t(row)];
    fontName = e.FontName;
    text = AnsiString(1, char(e.Char));
    TBulletMemory& memory = BulletMemory();
    memory.Position = row;
    memory.Font = row == 0 || cbSelectedFont->currentIndex() <= 0 ? AnsiString() : e.FontName;
    return e.Code;
}

// ---------------------------------------------------------------------------------------------
// Item effect

namespace {
// Entry data: 0 for "No Effect", else the registered effect object.
TObject* EffectOf(const QComboBox* box, int index)
{
    return index < 0 ? nullptr : static_cast<TObject*>(box->itemData(index).value<void*>());
}
} // namespace

TfrmEditEffect::TfrmEditEffect(QWidget* parent) : TModalForm(parent, Qt::Tool)
{
    setObjectName("frmEditEffect");
    setWindowTitle("Effects");
    auto* layout = new QVBoxLayout(this);
    cbEffect = new QComboBox(this);
    cbEffect->setObjectName("cbEffect");
    cbEffect->setMinimumWidth(220);
    layout->addWidget(cbEffect);
    layout->addWidget(OkCancel(this));
    Configure = [](QWidget* owner, TObject* effect, int32_t& p1, int32_t& p2, int32_t& p3, int32_t& p4,
                   AnsiString& settings) {
        // Both effect families are reached through TObject and told apart by dynamic_cast. An
        // object of neither family gives false, which makes Run leave the item as it is.
        if (auto* e = dynamic_cast<TEffect*>(effect))
            return e->Configure(owner, p1, p2, p3, p4, settings);
        if (auto* t = dynamic_cast<TTextEffect*>(effect))
            return t->Configure(owner, p1, p2, p3, p4, settings);
        return false;
    };
}

void TfrmEditEffect::FillList(const TTextLine& item)
{
    cbEffect->clear();
    cbEffect->addItem("No Effect", QVariant::fromValue<void*>(nullptr));
    if (item.Flags & lfBox) {
        // The pointer is converted to TObject* before it is stored, because EffectOf casts the
        // void* back to that type, and a void* may only be cast back to the type it was made from.
        for (TEffect* e = FirstEffect(); e; e = NextEffect(e))
            cbEffect->addItem(Q(e->Name()), QVariant::fromValue<void*>(static_cast<TObject*>(e)));
    } else {
        for (TTextEffect* e = FirstTextEffect(); e; e = NextTextEffect(e))
            cbEffect->addItem(Q(e->Name()), QVariant::fromValue<void*>(static_cast<TObject*>(e)));
    }
    // The name match ignores case. An active effect whose name is not in the list selects nothing,
    // and Run then keeps it untouched even after OK.
    int index = 0;
    if (item.Effect.Active && !item.Effect.GetName().empty())
        index = cbEffect->findText(Q(item.Effect.GetName()), Qt::MatchFixedString); // -1: none selected
    cbEffect->setCurrentIndex(index);
}

int32_t TfrmEditEffect::EditItemEffect(TfrmEditWindow& window, TTextLine* item, bool silent)
{
    return Run(window.Page(), item, silent, &window);
}

int32_t TfrmEditEffect::EditEffectOf(TTextPage& page, TTextLine& item)
{
    return Run(&page, &item, false, nullptr);
}

int32_t TfrmEditEffect::Run(TTextPage* page, TTextLine* item, bool silent, TfrmEditWindow* window)
{
    if (!item)
        return mrCancel;
    FillList(*item);
    // A silent run shows no list and counts as OK, which goes straight to the settings of the
    // effect the item already has. For an item without an active one, "No Effect" is selected and
    // the run ends in Clear.
    int32_t result = mrOk;
    if (!silent) {
        if (parentWidget())
            move(parentWidget()->geometry().center() - rect().center());
        result = ShowModal();
    }
    if (result != mrOk)
        return result;
    const int index = cbEffect->currentIndex();
    if (index < 0)
        return result;
    TObject* effect = EffectOf(cbEffect, index);
    // With a window the change goes through its protocol; without one the caller has taken it.
    auto writable = [window] { return !window || window->CheckWritable(); };
    // BeginEdit encloses BeginItemChange, and end() closes them in reverse order. Changes to the
    // item or the page's colours have to sit between the two.
    auto begin = [window, item] {
        if (window) {
            window->BeginEdit();
            window->BeginItemChange(item);
        }
    };
    auto end = [window, item] {
        if (window) {
            window->EndItemChange(item);
            window->EndEdit();
        }
    };
    if (effect) {
        AnsiString name = index > 0 ? Utf8ToAnsi(cbEffect->itemText(index).toStdString()) : AnsiString();
        // Choosing the effect the item already has opens its settings with the present values; a
        // different one starts from zeros and empty settings, so it does not inherit parameters
        // that belong to another effect.
        const bool same = item->Effect.Active && SameText(item->Effect.GetName(), name);
        AnsiString settings = same ? item->Effect.Settings : AnsiString();
        int32_t p1 = same ? item->Effect.Param1 : 0, p2 = same ? item->Effect.Param2 : 0;
        int32_t p3 = same ? item->Effect.Param3 : 0, p4 = same ? item->Effect.Param4 : 0;
        AnsiString* colours = nullptr;
        // The effect object comes from the registered list and not from the page, so the page's
        // custom colours are lent to it for the dialog. They return to the page below only if they
        // were changed.
        if (auto* e = dynamic_cast<TEffect*>(effect))
            colours = &e->CustomColors;
        else if (auto* t = dynamic_cast<TTextEffect*>(effect))
            colours = &t->CustomColors;
        if (colours && page)
            *colours = page->CustomColors;
        // Asked before Configure, so a refused change opens no settings dialog. A silent run
        // reports the refusal as mrCancel, while a shown form returns its own result.
        if (!writable())
            return silent ? mrCancel : result;
        if (!Configure(this, effect, p1, p2, p3, p4, settings))
            return silent ? mrCancel : result;
        begin();
        if (colours && page && *colours != page->CustomColors)
            page->CustomColors = *colours;
        item->Effect.Active = 1;
        item->Effect.SetName(name.substr(0, 19));
        item->Effect.Param1 = p1;
        item->Effect.Param2 = p2;
        item->Effect.Param3 = p3;
        item->Effect.Param4 = p4;
        item->Effect.Settings = settings;
        end();
    } else if (writable()) {
        // "No Effect" was chosen. The change steps run even when the item had no effect before.
        begin();
        item->Effect.Clear();
        end();
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Grid and layers

TfrmEditGrid::TfrmEditGrid(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmEditGrid");
    setWindowTitle("Grid");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Grid Sizes", this);
    auto* g = new QGridLayout(group);
    spnGridX = new QSpinBox(group);
    spnGridX->setObjectName("spnGridX");
    // The lower limit of 1 keeps a grid of 0 from being stored. setValue clamps too, so a page
    // with a grid of 40 shows 25 and gets 25 on OK.
    spnGridX->setRange(1, 25);
    spnGridY = new QSpinBox(group);
    spnGridY->setObjectName("spnGridY");
    spnGridY->setRange(1, 25);
    g->addWidget(new QLabel("Horizontal", group), 0, 0);
    g->addWidget(spnGridX, 0, 1);
    g->addWidget(new QLabel("Vertical", group), 1, 0);
    g->addWidget(spnGridY, 1, 1);
    layout->addWidget(group);
    layout->addWidget(OkCancel(this));
}

int32_t TfrmEditGrid::EditGrid(TTextPage& page)
{
    spnGridX->setValue(page.GridX);
    spnGridY->setValue(page.GridY);
    int32_t result = ShowModal();
    if (result == mrOk) {
        page.GridX = spnGridX->value();
        page.GridY = spnGridY->value();
    }
    return result;
}

TfrmEditLayers::TfrmEditLayers(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmEditLayers");
    setWindowTitle("Change Layers");
    auto* layout = new QVBoxLayout(this);
    auto* g = new QGridLayout();
    spnEditLayer = new QSpinBox(this);
    spnEditLayer->setObjectName("spnEditLayer");
    spnEditLayer->setRange(0, 99);
    spnBackLayer = new QSpinBox(this);
    spnBackLayer->setObjectName("spnBackLayer");
    spnBackLayer->setRange(0, 99);
    chkHideLayers = NewSizedCheckBox("Hide all Other Layers", this);
    chkHideLayers->setObjectName("chkHideLayers");
    g->addWidget(new QLabel("Current editing layer:", this), 0, 0);
    g->addWidget(spnEditLayer, 0, 1);
    g->addWidget(new QLabel("Background layer:", this), 1, 0);
    g->addWidget(spnBackLayer, 1, 1);
    g->addWidget(chkHideLayers, 2, 0, 1, 2);
    layout->addLayout(g);
    layout->addWidget(OkCancel(this));
}

int32_t TfrmEditLayers::EditLayers(TTextPage& page)
{
    // Layers outside 0 to 99 are clamped by the spin boxes, so a page value of 120 shows as 99 and
    // is stored as 99 after OK.
    spnEditLayer->setValue(page.EditLayer);
    spnBackLayer->setValue(page.BackLayer);
    chkHideLayers->setChecked(page.Flags & pgHideOtherLayers);
    int32_t result = ShowModal();
    if (result == mrOk) {
        page.EditLayer = spnEditLayer->value();
        page.BackLayer = spnBackLayer->value();
        page.Flags = chkHideLayers->isChecked() ? (page.Flags | pgHideOtherLayers) : (page.Flags & ~pgHideOtherLayers);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Printer

TfrmPrinterSelection::TfrmPrinterSelection(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmPrinterSelection");
    setWindowTitle("Printer Selection");
    auto* layout = new QVBoxLayout(this);
    cbPrinter = new QComboBox(this);
    cbPrinter->setObjectName("cbPrinter");
    cbPrinter->setMinimumWidth(260);
    layout->addWidget(new QLabel("Print to which printer", this));
    layout->addWidget(cbPrinter);
    auto* row = new QHBoxLayout();
    auto* orient = new QGroupBox("Orientation", this);
    orient->setObjectName("rgOrientation");
    auto* ol = new QVBoxLayout(orient);
    rbPortrait = NewSizedRadioButton("Portrait", orient);
    rbLandscape = NewSizedRadioButton("Landscape", orient);
    ol->addWidget(rbPortrait);
    ol->addWidget(rbLandscape);
    auto* colour = new QGroupBox("Color", this);
    colour->setObjectName("rgColor");
    auto* cl = new QVBoxLayout(colour);
    rbGrayscale = NewSizedRadioButton("Grayscale", colour);
    rbColor = NewSizedRadioButton("Color (if supported)", colour);
    cl->addWidget(rbGrayscale);
    cl->addWidget(rbColor);
    // Not read from the printer: each new form starts at grayscale.
    rbGrayscale->setChecked(true);
    row->addWidget(orient);
    row->addWidget(colour);
    layout->addLayout(row);
    auto* buttons = OkCancel(this);
    btnSetup = buttons->addButton("Setup", QDialogButtonBox::ActionRole);
    btnSetup->setObjectName("btnSetup");
    layout->addWidget(buttons);
    connect(btnSetup, &QPushButton::clicked, this, [this] {
        // The choice is applied first so that the setup dialog opens with the printer and
        // orientation shown here. It stays in force if this form is then cancelled.
        ApplyChoice();
        ExecutePrinterSetup(Printer().Device(), this);
    });

    try {
        QPrinter& device = Printer().Device();
        const QStringList names = QPrinterInfo::availablePrinterNames();
        // The name is kept as item data too, because the visible text of an unavailable printer
        // has a suffix that must not reach SelectPrinter.
        for (const QString& name : names)
            cbPrinter->addItem(name, name);
        // The printer chosen (in the configuration, or here before) is the current one, also
        // when the printing system no longer lists it: it is shown as not available, as the
        // configuration shows it, rather than another printer standing in for it unsaid.
        const QString chosen = AnsiToQString(Printer().PrinterName());
        const QString current = chosen.isEmpty() ? device.printerName() : chosen;
        // Remembered so that ApplyChoice can tell a real change from the printer already in use.
        FCurrentPrinter = current;
        if (!current.isEmpty() && !names.contains(current))
            cbPrinter->addItem(current + " (not available)", current);
        const int index = cbPrinter->findData(current);
        if (index >= 0)
            cbPrinter->setCurrentIndex(index);
        (device.pageLayout().orientation() == QPageLayout::Landscape ? rbLandscape : rbPortrait)->setChecked(true);
    } catch (...) {
        // Printers that cannot be read leave the list empty.
    }
}

void TfrmPrinterSelection::ApplyChoice()
{
    QPrinter& device = Printer().Device();
    // Another printer chosen becomes the program's printer; the current one stays as it is.
    const QString wanted = cbPrinter->currentData().toString();
    // Without entries the index is -1 and no printer is selected.
    if (cbPrinter->currentIndex() >= 0 && wanted != FCurrentPrinter) {
        Printer().SelectPrinter(QStringToAnsi(wanted));
        FCurrentPrinter = wanted;
    }
    // If reading the printer failed, neither button may be checked, and the orientation is then
    // left alone.
    if (rbPortrait->isChecked())
        device.setPageOrientation(QPageLayout::Portrait);
    else if (rbLandscape->isChecked())
        device.setPageOrientation(QPageLayout::Landscape);
}

bool TfrmPrinterSelection::Execute()
{
    if (ShowModal() != mrOk)
        return false;
    ApplyChoice();
    return true;
}

// ApplyChoice does not deal with colour, so the caller has to ask for it after Execute.
bool TfrmPrinterSelection::WantsColor() const { return rbColor->isChecked(); }

} // namespace kym
