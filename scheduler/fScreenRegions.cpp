/*
 * Edits a screen layout that is split step by step into regions, each with its own content and
 * settings. FLayout holds the regions and Current the selected one; the controls write straight
 * into FLayout, and RefreshControls reads everything back while FUpdating keeps the change
 * handlers quiet. The preview draws the same layout to scale and can select a region by click. A
 * caller either replays existing entries through AddRangeEntry, in their order, and then calls
 * EditEntry for one of them, or calls EditLayout to build a layout freely. Accepted single edits
 * are copied back to the entry; a free layout stays in FLayout.
 */
#include "scheduler/fScreenRegions.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "display/uRegionList.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "scheduler/dDetails.h"
#include "scheduler/frmOKCancelExpiry.h"
#include "scheduler/uDialogControls.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uEntryFields.h"

namespace kym {

namespace {

using dialogcontrols::Q;
using dialogcontrols::S;

// QRect counts its right and bottom pixels as inside, so it is built from width and height and not
// from the corners.
QRect QR(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// Bounds the splits made in the dialog; AddRangeEntry does not test it when it replays entries.
constexpr int kMaxRegions = 5;

} // namespace

TRegionPreview::TRegionPreview(TfrmScreenRegions* form) : QWidget(form), FForm(form)
{
    setObjectName("pbPreview");
    setMinimumSize(320, 240);
}

TRect TRegionPreview::Target() const
{
    // The layout's shape, as large as the box allows, centred.
    TRect layout = FForm->Layout().FRect;
    int w = width(), h = height();
    // A layout without width or height has no shape to keep and would divide by zero, so the whole
    // box is used.
    if (layout.Width() > 0 && layout.Height() > 0) {
        // Compares the two aspect ratios by cross-multiplying, in 64 bits against overflow. A box
        // of 400 by 240 and a layout of 1024 by 768 give 307200 > 245760: the box is too wide, so
        // w becomes 240 * 1024 / 768 = 320 and the picture starts at x = 40.
        if (int64_t(w) * layout.Height() > int64_t(h) * layout.Width())
            w = int(int64_t(h) * layout.Width() / layout.Height());
        else
            h = int(int64_t(w) * layout.Height() / layout.Width());
    }
    int x = (width() - w) / 2, y = (height() - h) / 2;
    return Rect(x, y, x + std::max(w, 1), y + std::max(h, 1));
}

void TRegionPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    TRegionList& list = FForm->Layout();
    TRect target = Target();
    for (int32_t i = 0; i < list.Count(); ++i) {
        TSubRegion* r = list.GetRegion(i);
        QRect q = QR(MapRegionRect(*r, target));
        p.fillRect(q, Qt::black);
        p.setPen(QColor(192, 192, 192));
        // drawRect with a one-pixel pen reaches one pixel past the rectangle, hence the -1 on the
        // right and bottom.
        p.drawRect(q.adjusted(0, 0, -1, -1));
        p.setPen(Qt::white);
        // The sizes shown are those of the layout, not of the reduced drawing; numbers start at 1
        // while indexes start at 0.
        p.drawText(q, Qt::AlignCenter | Qt::TextWordWrap,
                   QString("Region #%1\n%2 x %3").arg(i + 1).arg(r->FRect.Width()).arg(r->FRect.Height()));
    }
    // The colours match the labels beside the preview: red marks FOwnRect, the area that the size
    // boxes show for a split region, and blue the region's own rectangle. Blue is drawn one pixel
    // further in, so both can be seen when they coincide.
    if (TSubRegion* r = list.GetRegion(FForm->Current)) {
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::red);
        p.drawRect(QR(MapLayoutRect(*r, target, r->FOwnRect)).adjusted(0, 0, -1, -1));
        p.setPen(Qt::blue);
        p.drawRect(QR(MapRegionRect(*r, target)).adjusted(1, 1, -2, -2));
    }
}

void TRegionPreview::mousePressEvent(QMouseEvent* e)
{
    if (!FForm->ChooseByClick)
        return;
    TRegionList& list = FForm->Layout();
    TRect target = Target();
    int found = -1;
    // The search does not stop at the first hit: where regions overlap, the last one wins, which
    // is also the one painted on top.
    for (int32_t i = 0; i < list.Count(); ++i)
        if (QR(MapRegionRect(*list.GetRegion(i), target)).contains(e->position().toPoint()))
            found = i;
    if (found >= 0)
        FForm->SetCurrent(found);
}

TfrmScreenRegions::TfrmScreenRegions(QWidget* owner) : TDetailForm(owner), FLayout(std::make_unique<TRegionList>())
{
    setObjectName("frmScreenRegions");
    setWindowTitle("Screen Region Properties");
    // The layout starts from the bounds of the screen the dialog is on.
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    // A fallback size for when no screen is known.
    QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    LayoutRect = Rect(0, 0, g.width(), g.height());
    FLayout->Reset(LayoutRect);

    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    pbPreview = new TRegionPreview(this);
    top->addWidget(pbPreview, 1);
    auto* side = new QGridLayout();
    lblRegionNumber = new QLabel("Region #", this);
    lblRegionNumber->setStyleSheet("color: blue");
    spnRegion = new QSpinBox(this);
    spnRegion->setObjectName("spnRegion");
    spnRegion->setRange(1, 1);
    lblRegionSize = new QLabel("Region Size", this);
    lblRegionSize->setStyleSheet("color: red");
    spnWidth = new QSpinBox(this);
    spnWidth->setObjectName("spnWidth");
    // Without this, typing 800 would report 8 and 80 on the way, and each would resize the region
    // and have RefreshControls rewrite the box under the operator's hands.
    spnWidth->setKeyboardTracking(false);
    spnHeight = new QSpinBox(this);
    spnHeight->setObjectName("spnHeight");
    spnHeight->setKeyboardTracking(false);
    btnHorizontal = new QPushButton("Add Horizontal Split Point", this);
    btnHorizontal->setObjectName("btnHorizontal");
    btnVertical = new QPushButton("Add Vertical Split Point", this);
    btnVertical->setObjectName("btnVertical");
    btnRemove = new QPushButton("Remove Selected Region", this);
    btnRemove->setObjectName("btnRemove");
    side->addWidget(lblRegionNumber, 0, 0);
    side->addWidget(spnRegion, 0, 1);
    side->addWidget(lblRegionSize, 1, 0);
    side->addWidget(spnWidth, 1, 1);
    side->addWidget(new QLabel("x", this), 1, 2);
    side->addWidget(spnHeight, 1, 3);
    side->addWidget(btnHorizontal, 2, 0, 1, 4);
    side->addWidget(btnVertical, 3, 0, 1, 4);
    side->addWidget(btnRemove, 4, 0, 1, 4);
    side->setRowStretch(5, 1);
    top->addLayout(side);
    outer->addLayout(top);

    auto* fileRow = new QHBoxLayout();
    fileRow->addWidget(new QLabel("File/Directory/Ini-file/URL", this));
    edtFile = new QLineEdit(this);
    edtFile->setObjectName("edtFile");
    btnBrowse = new QPushButton("&Browse...", this);
    btnBrowse->setObjectName("btnBrowse");
    fileRow->addWidget(edtFile, 1);
    fileRow->addWidget(btnBrowse);
    outer->addLayout(fileRow);
    auto* mid = new QHBoxLayout();
    // The position of a caption is the number stored under TYPE, and btnBrowseClick chooses by it
    // too, so new types may only be added at the end. The same holds for the alignments below and
    // ALIGN.
    rgRegionType = new TRadioGroup("Region Type", {"Display Schedule", "Scrolling Text", "Graphic Slideshow", "Pellorin",
                                                   "Video Stream", "Stock Ticker"}, 2, this);
    rgRegionType->setObjectName("rgRegionType");
    rgAlignment = new TRadioGroup("Slideshow Alignment", {"Default", "Stretch (Aspect)", "Top - Left", "Bottom - Left",
                                                          "Top - Right", "Bottom - Right", "Stretch (Fill)"}, 2, this);
    rgAlignment->setObjectName("rgAlignment");
    mid->addWidget(rgRegionType);
    mid->addWidget(rgAlignment);
    outer->addLayout(mid);
    auto* low = new QHBoxLayout();
    chkSeparate = new QCheckBox("Run in separate process", this);
    chkSeparate->setObjectName("chkSeparate");
    spnSpeed = new QSpinBox(this);
    spnSpeed->setObjectName("spnSpeed");
    spnSpeed->setRange(-100000, 100000);
    low->addWidget(chkSeparate);
    low->addWidget(new QLabel("Display Speed", this));
    low->addWidget(spnSpeed);
    low->addStretch(1);
    outer->addLayout(low);
    auto* tpl = new QHBoxLayout();
    tpl->addWidget(new QLabel("Template Page", this));
    edtTemplatePage = new QLineEdit(this);
    edtTemplatePage->setObjectName("edtTemplatePage");
    btnBrowseTemplate = new QPushButton("B&rowse...", this);
    btnBrowseTemplate->setObjectName("btnBrowseTemplate");
    tpl->addWidget(edtTemplatePage, 1);
    tpl->addWidget(btnBrowseTemplate);
    outer->addLayout(tpl);
    frameOKCancel = new TframeOKCancelExpiry(this);
    frameOKCancel->btnExpiry->setVisible(false);
    outer->addWidget(frameOKCancel);

    // RefreshControls sets these boxes as well, and FUpdating keeps its changes from coming back
    // as edits.
    connect(spnRegion, &QSpinBox::valueChanged, this, [this](int v) {
        if (!FUpdating)
            SetCurrent(v - 1);
    });
    connect(spnWidth, &QSpinBox::valueChanged, this, [this](int v) {
        if (!FUpdating)
            SetRegionWidth(v);
    });
    connect(spnHeight, &QSpinBox::valueChanged, this, [this](int v) {
        if (!FUpdating)
            SetRegionHeight(v);
    });
    // A horizontal split line puts the new region below, a vertical one to the right.
    connect(btnHorizontal, &QPushButton::clicked, this, [this] { AddSplit(rskBottom); });
    connect(btnVertical, &QPushButton::clicked, this, [this] { AddSplit(rskRight); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    // These handlers need no test of their own, as WriteSetting and ContentChanged check FUpdating
    // themselves.
    rgRegionType->OnClick = [this] { WriteSetting("TYPE", std::to_string(rgRegionType->ItemIndex())); };
    rgAlignment->OnClick = [this] { WriteSetting("ALIGN", std::to_string(rgAlignment->ItemIndex())); };
    connect(chkSeparate, &QCheckBox::toggled, this, [this](bool on) { WriteSetting("PROCESS", on ? "1" : "0"); });
    connect(spnSpeed, &QSpinBox::valueChanged, this, [this](int v) { WriteSetting("SPEED", std::to_string(v)); });
    connect(edtFile, &QLineEdit::textChanged, this, [this] { ContentChanged(); });
    connect(edtTemplatePage, &QLineEdit::textChanged, this, [this] { ContentChanged(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(0); });
    connect(btnBrowseTemplate, &QPushButton::clicked, this, [this] { btnBrowseClick(1); });
    // Comes last, when all controls exist and are connected.
    RefreshControls();
}

TfrmScreenRegions::~TfrmScreenRegions() = default;

// Replays one region entry into the layout. An entry with Parm -1 starts a new layout of Parm2 by
// Parm3; any other splits region Parm, with Parm2 as the kind and Parm3 as the share. Parents are
// named by index, so the entries must come in schedule order with the parent before its parts.
// Entries of other modes are ignored.
void TfrmScreenRegions::AddRangeEntry(int32_t, TSched* entry)
{
    if (!entry || entry->Mode != smRegion)
        return;
    int32_t index;
    if (entry->Parm == -1) {
        LayoutRect = Rect(0, 0, entry->Parm2, entry->Parm3);
        index = FLayout->Reset(LayoutRect);
    } else {
        index = FLayout->Split(entry->Parm, uint8_t(entry->Parm2 & 0xFF), entry->Parm3);
    }
    // Stored even when the split failed; EditEntry then finds no region under this index and
    // refuses the entry.
    entry->RegionIndex = index;
    if (TSubRegion* r = FLayout->GetRegion(index)) {
        r->FName = entry->Name;
        r->FConfig = entry->Config;
    }
}

// Edits one region of a layout already replayed by AddRangeEntry. The entry changes only on OK;
// after Cancel the layout in this dialog may still hold the edits, but the entry does not.
bool TfrmScreenRegions::EditEntry(TSched* entry)
{
    if (!entry || entry->Mode != smRegion || !FLayout->GetRegion(entry->RegionIndex))
        return false;
    // Selecting, splitting and removing are switched off, because only this one entry is written
    // back and a change to the other regions would be lost.
    ChooseByClick = false;
    spnRegion->setEnabled(false);
    btnHorizontal->setVisible(false);
    btnVertical->setVisible(false);
    btnRemove->setVisible(false);
    SetCurrent(entry->RegionIndex);
    if (exec() != QDialog::Accepted)
        return false;
    // Looked up anew after the dialog has closed, not held while it was open.
    TSubRegion* r = FLayout->GetRegion(entry->RegionIndex);
    if (!r)
        return false;
    entry->Name = r->FName;
    entry->Config = r->FConfig;
    // The reverse of AddRangeEntry: the region without a parent stores the size of the layout, the
    // others their split kind and share. Parm, the parent's index, stays as it was.
    if (r->FParent == -1) {
        entry->Parm2 = FLayout->FRect.Width();
        entry->Parm3 = FLayout->FRect.Height();
    } else {
        entry->Parm2 = r->FSplitKind;
        entry->Parm3 = r->FSplitShare;
    }
    return true;
}

// Works on the whole layout with splitting and selecting by click. Nothing is written to entries
// here; on true the result is in FLayout.
bool TfrmScreenRegions::EditLayout()
{
    ChooseByClick = true;
    SetCurrent(0);
    return exec() == QDialog::Accepted;
}

void TfrmScreenRegions::SetCurrent(int32_t index)
{
    // The inner max keeps the upper bound at 0 for an empty layout, as clamp needs bounds in
    // order. With three regions, index 7 selects 2.
    Current = std::clamp(index, 0, std::max(FLayout->Count() - 1, 0));
    RefreshControls();
}

// Loads all controls from the selected region and redraws the preview. The methods that change the
// selection or the structure end here, so controls and layout do not drift apart.
void TfrmScreenRegions::RefreshControls()
{
    // Must be set before the first control changes. Otherwise edtFile's new text would call
    // ContentChanged while edtTemplatePage still shows the previous region's page, and that page
    // would be stored in this region.
    FUpdating = true;
    int32_t n = FLayout->Count();
    btnHorizontal->setEnabled(n < kMaxRegions);
    btnVertical->setEnabled(n < kMaxRegions);
    spnRegion->setRange(1, std::max(n, 1));
    spnRegion->setValue(Current + 1);
    // The first region is the base of the layout and cannot be removed.
    btnRemove->setEnabled(Current > 0);
    TSubRegion* r = FLayout->GetRegion(Current);
    if (r) {
        // A split region can change only the side that the split divides: one placed below has an
        // adjustable height, one placed to the right an adjustable width. The region without a
        // parent may change both.
        spnWidth->setEnabled(r->FSplitKind != rskBottom || r->FParent == -1);
        spnHeight->setEnabled(r->FSplitKind != rskRight || r->FParent == -1);
        if (r->FParent == -1) {
            // Each range is set before its value, because a spin box cuts a value to the range in
            // force.
            spnWidth->setRange(0, 8192);
            spnHeight->setRange(0, 8192);
            spnWidth->setValue(FLayout->FRect.Width());
            spnHeight->setValue(FLayout->FRect.Height());
        } else {
            spnWidth->setRange(0, std::max(r->FParentRect.Width(), 0));
            spnHeight->setRange(0, std::max(r->FParentRect.Height(), 0));
            spnWidth->setValue(r->FOwnRect.Width());
            spnHeight->setValue(r->FOwnRect.Height());
        }
        edtFile->setText(Q(r->FName));
        int type = ReadKeyInt(r->FConfig, "TYPE", 0);
        // A number outside the known types leaves no button chosen, and the stored value stays
        // until the operator picks one.
        rgRegionType->SetItemIndex(type >= 0 && type <= 5 ? type : -1);
        chkSeparate->setChecked(ReadKeyInt(r->FConfig, "PROCESS", 0) != 0);
        spnSpeed->setValue(ReadKeyInt(r->FConfig, "SPEED", 0));
        int align = ReadKeyInt(r->FConfig, "ALIGN", 0);
        rgAlignment->SetItemIndex(align >= 0 && align <= 6 ? align : -1);
        edtTemplatePage->setText(Q(ReadKeyValue(r->FConfig, "TEMPLATE", "")));
    }
    FUpdating = false;
    pbPreview->update();
}

void TfrmScreenRegions::WriteSetting(const char* key, const AnsiString& value)
{
    if (FUpdating)
        return;
    if (TSubRegion* r = FLayout->GetRegion(Current))
        r->FConfig = WriteKeyValue(r->FConfig, key, value);
}

void TfrmScreenRegions::ContentChanged()
{
    if (FUpdating)
        return;
    // Either field's change stores both. The template path is quoted since it becomes one value
    // inside the settings text.
    if (TSubRegion* r = FLayout->GetRegion(Current)) {
        r->FName = S(edtFile->text());
        r->FConfig = WriteKeyValue(r->FConfig, "TEMPLATE", QuoteValue(S(edtTemplatePage->text())));
    }
}

void TfrmScreenRegions::AddSplit(uint8_t kind)
{
    // The buttons are already disabled at the limit; this covers calls from elsewhere.
    if (FLayout->Count() >= kMaxRegions)
        return;
    // The share 5000 is on the same scale as FSplitShare and an entry's Parm3. The new region
    // becomes the selected one; a negative index means that no split was made, and the selection
    // stays.
    int32_t index = FLayout->Split(Current, kind, 5000);
    if (index >= 0)
        Current = index;
    RefreshControls();
}

void TfrmScreenRegions::RemoveSelected()
{
    int32_t parent = RemoveRegionTree(*FLayout, Current);
    // The selected region is gone after a removal, so the selection moves to the parent; a
    // negative result leaves it.
    if (parent >= 0)
        Current = parent;
    RefreshControls();
}

// For the region without a parent the width is that of the whole layout: the left edge stays and
// the right one moves, so 1280 from Left 0 gives Right 1280. For a split region the pixels become
// a share of the parent's width, and Rebuild works out the rectangles from it. The refresh then
// shows the width that really resulted.
void TfrmScreenRegions::SetRegionWidth(int32_t value)
{
    TSubRegion* r = FLayout->GetRegion(Current);
    if (!r)
        return;
    if (r->FParent == -1) {
        TRect rect = FLayout->FRect;
        rect.Right = rect.Left + value;
        FLayout->Resize(rect);
        LayoutRect = FLayout->FRect;
    } else {
        r->FSplitShare = RegionShare(value, r->FParentRect.Width());
        FLayout->Rebuild();
    }
    RefreshControls();
}

// The counterpart for the height. A region has a single FSplitShare for both directions, and the
// enabling in RefreshControls keeps the spin box of the wrong side from writing it.
void TfrmScreenRegions::SetRegionHeight(int32_t value)
{
    TSubRegion* r = FLayout->GetRegion(Current);
    if (!r)
        return;
    if (r->FParent == -1) {
        TRect rect = FLayout->FRect;
        rect.Bottom = rect.Top + value;
        FLayout->Resize(rect);
        LayoutRect = FLayout->FRect;
    } else {
        r->FSplitShare = RegionShare(value, r->FParentRect.Height());
        FLayout->Rebuild();
    }
    RefreshControls();
}

// Tag 1 browses for the template page, any other for the region's content. The chosen path only
// goes into the edit field, whose change handler stores it in the region. Cancelling leaves the
// field alone.
void TfrmScreenRegions::btnBrowseClick(int tag)
{
    AnsiString pages = ExpandDataPath(".\\pages");
    if (tag == 1) {
        AnsiString f = ChooseOpenFile(this, "Open", "Text Pages|*.pge;*.mvq;*.tpl",
                                      edtTemplatePage->text().isEmpty() ? pages : ExpandDataPath(S(edtTemplatePage->text())));
        if (f.empty())
            return;
        // For type 5 the page is taken without a question and without being read; for the others a
        // page whose chunk 13 is empty needs the operator's consent.
        if (rgRegionType->ItemIndex() != 5 && ReadPageChunkString(f, 13).empty() &&
            !AskEntryYesNo(this, "That page does not have ascii import settings.\r\nAre you sure that you want to use it?"))
            return;
        edtTemplatePage->setText(Q(CompactDataPath(f)));
        return;
    }
    AnsiString f;
    // The region type decides what is looked for: types 0, 3 and 4 take a file, the rest a folder,
    // also when no type is chosen.
    switch (rgRegionType->ItemIndex()) {
    case 0: f = ChooseOpenFile(this, "Open", "Schedules|*.scd;*.sch", pages); break;
    case 3: f = ChooseOpenFile(this, "Open", "Pellorin Ini Files|pellorin*.ini|All Ini Files|*.ini", ExpandDataPath(".")); break;
    case 4: f = ChooseOpenFile(this, "Open", "Text Files|*.txt|All Files|*.*", pages); break;
    default: {
        AnsiString folder = EntryDialogHooks().BrowseFolder(this, "Select Folder", pages);
        if (folder.empty())
            return;
        QString d = QDir(Q(folder)).absolutePath() + "/";
        if (rgRegionType->ItemIndex() == 1)
            f = S(d + "*.txt");
        else
            f = S(d + (QFileInfo::exists(d + "schedule.txt") ? "schedule.txt" : "*.*"));
    }
    }
    if (!f.empty())
        edtFile->setText(Q(CompactDataPath(f)));
}

} // namespace kym
