/*
 * Edits what a hot spot links to and how its text looks, in a modal dialog whose state is split
 * between widgets and private copies. Execute fills both from a line, runs the dialog and, after
 * OK, writes them back in a fixed order. In between, the button handlers change only that state,
 * and the sample box repaints from the copies. Page and Window have to be set before Execute,
 * which reads them when it loads the colours and enables the buttons. The hot key helpers turn a
 * Qt key press into a 16-bit value and that value into text.
 */
#include "editor/fHotSpot.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "editor/fEditWindow.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorDialogHooks.h"
#include "foundation/dutils_paths.h"
#include "foundation/ui/cSizedCheckBox.h"
#include "model/uBasicTextPage.h"
#include "model/uHotSpots.h"
#include "model/uMVQ.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

QString Q(const AnsiString& s) { return QString::fromStdString(AnsiToUtf8(s)); }
AnsiString A(const QString& s) { return Utf8ToAnsi(s.toStdString()); }
constexpr TColor kNoColour = 0x1FFFFFFF;

// The index of a name is the id of its radio button and the value stored in Param1, so the order
// must not change: UpdateEnabling and btnSingleBrowseClick test for the types by number.
const char* const kTypes[] = {"Link to Another Page", "Link to Group of Pages", "Link to Previous Page",
                              "Link to Next Page in Group", "Link to Main Menu", "Link to Sound File",
                              "Print Document"};

class TSampleBox : public QWidget {
public:
    TSampleBox(TfrmHotSpot& owner, QWidget* parent) : QWidget(parent), FOwner(owner)
    {
        setObjectName("pbSample");
        setMinimumSize(160, 90);
    }

protected:
    void paintEvent(QPaintEvent*) override { FOwner.PaintSample(this); }

private:
    TfrmHotSpot& FOwner;
};

} // namespace

// The pages a hot spot links to.
static const AnsiString kPageFilter = "Text Pages|*.pge;*.mvq;*.tpl";

// ---------------------------------------------------------------------------------------------
// The shared appearance copy

bool CopyAppearanceFrom(TfrmEditWindow& window, QWidget* dialog, TTextLine& sampleLine, TTextPhrase& samplePhrase)
{
    // Lets the user click an item and takes its line style, with font and colour from its first
    // phrase alone. Further phrases are not looked at, and a null result, meaning nothing was
    // picked, leaves both samples untouched.
    TTextLine* picked = window.PickItemByClick(dialog, nullptr);
    if (!picked)
        return false;
    TColor colour = kNoColour;
    TPageFontRecord font;
    if (TTextPhrase* first = picked->FirstPhrase) {
        colour = first->Color;
        font = first->Font;
        samplePhrase.AssignStyle(first);
        samplePhrase.WrapRect = TRect{};
    }
    sampleLine.AssignStyle(*picked);
    if (colour == kNoColour)
        return false;
    sampleLine.Font = font;
    samplePhrase.Font = font;
    sampleLine.TextColor = colour;
    samplePhrase.Color = colour;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Hot keys

uint16_t HotKeyFromQt(int key, Qt::KeyboardModifiers modifiers)
{
    // Builds the low byte of a hot key as a Windows virtual key code; zero stands for a key that
    // cannot be one. F5, for example, gives 0x70 + 4 = 0x74, and with Ctrl the result is 0x4074.
    // Letters and digits need no table since Qt numbers them by their ASCII codes, as Windows
    // does.
    int vk = 0;
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        vk = key; // the same codes
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        vk = 0x70 + (key - Qt::Key_F1);
    else if (key == Qt::Key_Space)
        vk = 0x20;
    else if (key == Qt::Key_Home)
        vk = 0x24;
    else if (key == Qt::Key_End)
        vk = 0x23;
    else if (key == Qt::Key_Insert)
        vk = 0x2D;
    else if (key == Qt::Key_Delete)
        vk = 0x2E;
    if (!vk)
        return 0;
    uint16_t value = uint16_t(vk);
    if (modifiers & Qt::ShiftModifier)
        value |= scShift;
    if (modifiers & Qt::ControlModifier)
        value |= scCtrl;
    if (modifiers & Qt::AltModifier)
        value |= scAlt;
    return value;
}

// Takes the value apart again: 0x4074 has the key byte 0x74, which gives 0x74 - 0x70 + 1 = 5 and
// reads "Ctrl+F5". Modifiers without a key read "None". A code outside the known set is shown by
// its decimal number, so 0x0D reads "#13" and an unusual value loaded from a line still has a
// text.
AnsiString HotKeyText(uint16_t hotKey)
{
    const int vk = hotKey & 0xFF;
    if (!vk)
        return "None";
    AnsiString text;
    if (hotKey & scCtrl)
        text += "Ctrl+";
    if (hotKey & scShift)
        text += "Shift+";
    if (hotKey & scAlt)
        text += "Alt+";
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        text += char(vk);
    else if (vk >= 0x70 && vk <= 0x87)
        text += "F" + IntToStr(vk - 0x70 + 1);
    else if (vk == 0x20)
        text += "Space";
    else if (vk == 0x24)
        text += "Home";
    else if (vk == 0x23)
        text += "End";
    else if (vk == 0x2D)
        text += "Ins";
    else if (vk == 0x2E)
        text += "Del";
    else
        text += "#" + IntToStr(vk);
    return text;
}

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    SetHotKey(0);
}

void THotKeyEdit::SetHotKey(uint16_t key)
{
    FHotKey = key;
    setText(Q(HotKeyText(key)));
}

void THotKeyEdit::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Backspace) {
        SetHotKey(0);
        return;
    }
    // These keys go to the line edit, so that moving the focus and closing the dialog from the
    // keyboard still work while this box has the focus.
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab || e->key() == Qt::Key_Escape ||
        e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    // An unsupported key gives 0 and leaves the former hot key. That includes Shift, Ctrl or Alt
    // pressed alone, which arrives as a key press of its own before the actual combination.
    if (uint16_t v = HotKeyFromQt(e->key(), e->modifiers()))
        SetHotKey(v);
}

// ---------------------------------------------------------------------------------------------
// The dialog

TfrmHotSpot::TfrmHotSpot(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmHotSpot");
    setWindowTitle("Hot-Spot");
    HookMVQ();
    auto* layout = new QGridLayout(this);

    auto* types = new QGroupBox("Type of Hot-Spot", this);
    types->setObjectName("grpHotSpotType");
    auto* tl = new QVBoxLayout(types);
    grpHotSpotType = new QButtonGroup(this);
    for (int i = 0; i < 7; ++i) {
        auto* rb = NewSizedRadioButton(kTypes[i], types);
        tl->addWidget(rb);
        grpHotSpotType->addButton(rb, i);
    }
    grpHotSpotType->button(0)->setChecked(true);
    chkCutPaper = NewSizedCheckBox("Cut Paper after Printing", types);
    chkCutPaper->setObjectName("chkCutPaper");
    tl->addWidget(chkCutPaper);
    auto* hk = new QGroupBox("HotKey", this);
    auto* hl = new QHBoxLayout(hk);
    HotKey = new THotKeyEdit(hk);
    HotKey->setObjectName("HotKey");
    hl->addWidget(HotKey);

    grpLinkedFile = new QGroupBox("Linked File", this);
    grpLinkedFile->setObjectName("grpLinkedFile");
    auto* ll = new QHBoxLayout(grpLinkedFile);
    Edit1 = new QLineEdit(grpLinkedFile);
    Edit1->setObjectName("Edit1");
    btnSingleBrowse = new QPushButton("&Browse", grpLinkedFile);
    btnSingleBrowse->setObjectName("btnSingleBrowse");
    ll->addWidget(Edit1, 1);
    ll->addWidget(btnSingleBrowse);

    grpGroup = new QGroupBox("Group of Pages", this);
    grpGroup->setObjectName("grpGroup");
    auto* gl = new QGridLayout(grpGroup);
    grpList = new QListWidget(grpGroup);
    grpList->setObjectName("grpList");
    btnGrpAdd = new QPushButton("&Add", grpGroup);
    btnGrpAdd->setObjectName("btnGrpAdd");
    btnGrpDelete = new QPushButton("&Delete", grpGroup);
    btnGrpDelete->setObjectName("btnGrpDelete");
    btnGrpExpiry = new QPushButton("Start/E&xpiry", grpGroup);
    btnGrpExpiry->setObjectName("btnGrpExpiry");
    gl->addWidget(grpList, 0, 0, 4, 1);
    gl->addWidget(btnGrpAdd, 0, 1);
    gl->addWidget(btnGrpDelete, 1, 1);
    gl->addWidget(btnGrpExpiry, 2, 1);

    auto* textBox = new QGroupBox("Text Inside Hot-Spot", this);
    auto* xl = new QGridLayout(textBox);
    memoText = new QPlainTextEdit(textBox);
    memoText->setObjectName("memoText");
    memoText->setMaximumHeight(70);
    btnCopyFont = new QPushButton("&Copy Appearance From...", textBox);
    btnCopyFont->setObjectName("btnCopyFont");
    btnAppearance = new QPushButton("&Font and Attributes", textBox);
    btnAppearance->setObjectName("btnAppearance");
    pbSample = new TSampleBox(*this, textBox);
    xl->addWidget(memoText, 0, 0, 1, 2);
    xl->addWidget(btnCopyFont, 1, 0);
    xl->addWidget(btnAppearance, 1, 1);
    xl->addWidget(pbSample, 2, 0, 1, 2);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetButtonModalResult(box->button(QDialogButtonBox::Ok), mrOk);
    SetButtonModalResult(box->button(QDialogButtonBox::Cancel), mrCancel);

    layout->addWidget(types, 0, 0, 2, 1);
    layout->addWidget(hk, 2, 0);
    layout->addWidget(grpLinkedFile, 0, 1);
    layout->addWidget(grpGroup, 1, 1);
    layout->addWidget(textBox, 2, 1, 2, 1);
    layout->addWidget(box, 4, 0, 1, 2);

    // Sounds go through the edit window's file dialog.
    OpenFile = [](QWidget* owner, const AnsiString& filter, AnsiString& fileName) {
        // The hook is looked up at each call, so one installed after the dialog was built is used
        // too. Without a hook the answer is false, the same as when no file is chosen. File name
        // and filter change places in the call.
        auto& open = EditDialogHooks().OpenFile;
        return open && open(owner, fileName, filter);
    };
    // idClicked reports clicks by the user only; code that checks a button, as Execute does, has
    // to call UpdateEnabling itself.
    connect(grpHotSpotType, &QButtonGroup::idClicked, this, [this] { UpdateEnabling(); });
    connect(btnSingleBrowse, &QPushButton::clicked, this, [this] { btnSingleBrowseClick(); });
    connect(btnGrpAdd, &QPushButton::clicked, this, [this] { btnGrpAddClick(); });
    connect(btnGrpDelete, &QPushButton::clicked, this, [this] { btnGrpDeleteClick(); });
    connect(btnGrpExpiry, &QPushButton::clicked, this, [this] { btnGrpExpiryClick(); });
    connect(btnAppearance, &QPushButton::clicked, this, [this] { btnAppearanceClick(); });
    connect(btnCopyFont, &QPushButton::clicked, this, [this] { btnCopyFontClick(); });
    UpdateEnabling();
}

TfrmHotSpot::~TfrmHotSpot()
{
    // A destructor is noexcept by default, so an exception leaving it would end the program.
    try {
        UnhookMVQ();
    } catch (...) {
    }
}

void TfrmHotSpot::UpdateEnabling()
{
    const int type = grpHotSpotType->checkedId();
    // Types 0, 5 and 6 use the linked file and type 1 the page list; types 2, 3 and 4 need
    // neither, so both boxes are disabled.
    const bool linked = type == 0 || type == 5 || type == 6;
    const bool group = type == 1;
    grpLinkedFile->setEnabled(linked);
    grpGroup->setEnabled(group);
    chkCutPaper->setEnabled(type == 6);
    const TEditDialogHooks& hooks = EditDialogHooks();
    // Browsing pages and pictures needs the open-picture dialog; sounds use the plain one.
    btnSingleBrowse->setEnabled(linked && (type == 5 || bool(hooks.OpenPicture)));
    btnGrpAdd->setEnabled(group && bool(hooks.OpenPicture));
    btnGrpExpiry->setEnabled(group && bool(hooks.EditExpiry));
    btnAppearance->setEnabled(bool(hooks.FontProperties));
    // Window is still null while the constructor runs, so this button needs a later call, such as
    // the one in Execute, to become enabled.
    btnCopyFont->setEnabled(Window != nullptr);
}

bool TfrmHotSpot::Execute(TTextLine& line)
{
    FCustomColours = Page ? Page->CustomColors : AnsiString();
    // A Param1 outside 0 to 6 has no button, so 9, for example, opens as type 0 and is stored as 0
    // if the user just presses OK.
    const int type = (line.Param1 >= 0 && line.Param1 <= 6) ? line.Param1 : 0;
    grpHotSpotType->button(type)->setChecked(true);
    chkCutPaper->setChecked(line.Param2 & 1);
    HotKey->SetHotKey(uint16_t(line.Param3));
    Edit1->setText(line.Text.empty() ? QString() : Q(ExpandDataPath(line.Text)));
    // A line from a file may have no phrase: its text shows empty.
    memoText->setPlainText(line.FirstPhrase ? Q(line.FirstPhrase->Text) : QString());
    FEntries.clear();
    grpList->clear();
    // Clones keep the line's own chain unchanged until OK. Row i of grpList stands for
    // FEntries[i]; the add, delete and expiry handlers rely on that.
    for (TGroupEntry* e = line.GroupEntries; e; e = e->Next) {
        FEntries.push_back(e->Clone());
        grpList->addItem(Q(e->Name));
    }
    FSampleLine.reset(static_cast<TTextLine*>(line.Clone().release()));
    if (line.FirstPhrase) {
        FSamplePhrase.reset(static_cast<TTextPhrase*>(line.FirstPhrase->Clone().release()));
    } else {
        FSamplePhrase = PhraseClass ? PhraseClass() : std::make_unique<TTextPhrase>();
        if (Page && Page->DefaultPhrase)
            FSamplePhrase->Assign(*Page->DefaultPhrase);
        FSamplePhrase->Text.clear();
    }
    UpdateEnabling();

    // Cancel drops the cloned entries and returns before the line or the page's custom colours are
    // written.
    if (ShowModal() != mrOk) {
        FEntries.clear();
        grpList->clear();
        return false;
    }

    if (Page)
        Page->CustomColors = FCustomColours;
    // Runs first so that the dialog's values stored below win over those the sample line has
    // carried since it was cloned.
    line.Assign(*FSampleLine);
    if (!line.FirstPhrase) {
        // A hot spot without a phrase gets one of the page's default style.
        std::unique_ptr<TTextPhrase> phrase = PhraseClass ? PhraseClass() : std::make_unique<TTextPhrase>();
        line.AddPhrase(phrase.release());
    }
    line.FirstPhrase->Assign(*FSamplePhrase);
    line.Param1 = grpHotSpotType->checkedId();
    // Only bit 0 is the paper flag; the others survive. A Param2 of 6 becomes 7 when the box is
    // checked, and 7 goes back to 6 when it is not.
    line.Param2 = chkCutPaper->isChecked() ? (line.Param2 | 1) : (line.Param2 & ~1);
    line.Param3 = HotKey->HotKey();
    line.FirstPhrase->Text = A(memoText->toPlainText());
    line.FirstPhrase->TextLength = int32_t(line.FirstPhrase->Text.size());
    const AnsiString file = A(Edit1->text());
    line.Text = file.empty() ? AnsiString() : CompactDataPath(file);
    // The chain is rebuilt rather than patched: the old entries are freed, the head is cleared,
    // and each clone is detached and hung on the end. Entries A, B and C make A the head and
    // append B, then C. release() passes ownership to the line, so the vector is left with null
    // pointers until it is cleared.
    TGroupEntry::FreeChain(line.GroupEntries);
    line.GroupEntries = nullptr;
    for (auto& e : FEntries) {
        TGroupEntry* raw = e.release();
        raw->Next = nullptr;
        if (!line.GroupEntries)
            line.GroupEntries = raw;
        else
            line.GroupEntries->Append(raw);
    }
    FEntries.clear();
    return true;
}

void TfrmHotSpot::btnSingleBrowseClick()
{
    const int type = grpHotSpotType->checkedId();
    AnsiString name = A(Edit1->text());
    bool chosen = false;
    const TEditDialogHooks& hooks = EditDialogHooks();
    if (type == 0 && hooks.OpenPicture)
        chosen = hooks.OpenPicture(this, name, kPageFilter);
    else if (type == 5)
        chosen = OpenFile(this, "Sound Files|*.wav;*.mdi;*.mid|All Files|*.*", name);
    else if (type == 6 && hooks.OpenPicture)
        chosen = hooks.OpenPicture(this, name, "|Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
    if (chosen)
        Edit1->setText(Q(name));
}

void TfrmHotSpot::btnGrpAddClick()
{
    const TEditDialogHooks& hooks = EditDialogHooks();
    AnsiString name;
    if (!hooks.OpenPicture || !hooks.OpenPicture(this, name, kPageFilter) || name.empty())
        return;
    auto entry = std::make_unique<TGroupEntry>();
    entry->Name = CompactDataPath(name);
    // A new page goes in front of the selected row, or to the end without a selection. With three
    // entries and row 1 selected it gets index 1 and the old one moves to 2; with row -1 it gets
    // index 3. Vector and list must use the same index.
    int at = grpList->currentRow();
    if (at < 0 || at >= int(FEntries.size()))
        at = int(FEntries.size());
    FEntries.insert(FEntries.begin() + at, std::move(entry));
    grpList->insertItem(at, Q(name));
    grpList->setCurrentRow(at);
}

void TfrmHotSpot::btnGrpDeleteClick()
{
    const int at = grpList->currentRow();
    if (at < 0 || at >= int(FEntries.size()))
        return;
    FEntries.erase(FEntries.begin() + at);
    // takeItem gives the row's ownership to the caller, so it has to be deleted here.
    delete grpList->takeItem(at);
}

void TfrmHotSpot::btnGrpExpiryClick()
{
    const int at = grpList->currentRow();
    if (at < 0 || at >= int(FEntries.size()) || !EditDialogHooks().EditExpiry)
        return;
    EditDialogHooks().EditExpiry(this, FEntries[size_t(at)]->Expiry);
}

void TfrmHotSpot::btnAppearanceClick()
{
    if (EditDialogHooks().FontProperties &&
        EditDialogHooks().FontProperties(this, *FSamplePhrase, FCustomColours))
        pbSample->update();
}

void TfrmHotSpot::btnCopyFontClick()
{
    if (Window && CopyAppearanceFrom(*Window, this, *FSampleLine, *FSamplePhrase))
        pbSample->update();
}

void TfrmHotSpot::PaintSample(QWidget* target)
{
    QPainter p(target);
    p.fillRect(target->rect(), target->palette().color(QPalette::Window));
    if (!FSampleLine || !FSamplePhrase)
        return;
    std::unique_ptr<TTextPage> page = PageClass ? PageClass() : std::make_unique<TTextPage>();
    page->Width = target->width();
    page->Height = target->height();
    TTextLine* line = page->AddLine();
    line->Assign(*FSampleLine);
    // The temporary line is made a plain visible one on layer 0, whatever the hot spot's own
    // settings; FSampleLine keeps them.
    line->Flags &= ~(lfHidden | lfSpecial);
    line->Special = 0;
    line->Layer = 0;
    // Removes the phrases Assign may have brought along, so that the sample text is the only one.
    // Next is saved and cleared before the delete, since a freed phrase can no longer be asked for
    // it.
    while (line->FirstPhrase) {
        TTextPhrase* next = line->FirstPhrase->Next;
        line->FirstPhrase->Next = nullptr;
        delete line->FirstPhrase;
        line->FirstPhrase = next;
    }
    TTextPhrase* phrase = page->AddPhrase(*line);
    phrase->Assign(*FSamplePhrase);
    phrase->Text = "Sample Text";
    phrase->TextLength = int32_t(phrase->Text.size());
    // Leaves a margin of 4 on each side; a widget of 160 by 90 gives 4, 4, 156, 86.
    line->Rect = TRect{4, 4, target->width() - 4, target->height() - 4};
    TRect whole{0, 0, target->width(), target->height()};
    try {
        if (auto bmp = BuildPageBitmap(page.get(), false, &whole, 0))
            p.drawImage(0, 0, bmp->Image().ConstView());
    } catch (...) {
        // A sample that cannot be drawn stays empty.
    }
}

} // namespace kym
