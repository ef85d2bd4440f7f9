// The edit window's item menus: the commands that change one box or one text item, and the
// properties command that opens the dialog fitting the item's kind.
#include "editor/fEditWindow.h"

#include <QActionGroup>
#include <QFontDialog>
#include <QMenu>
#include <cmath>

#include "editor/uEditDialogs.h"
#include "effects/uGauge.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/ui/fUtils.h"
#include "foundation/dutils_paths.h"
#include "model/uAnimAPI.h"
#include "model/uExtGraphic.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Zero or negative width or height counts as empty. A cleared Rect2 therefore reads as "not
// cropped", which MoveSize1Click and Crop1Click rely on.
bool EmptyRect(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

int32_t NearInt(double v)
{
    // Halves to even, as the page's own rounding.
    return int32_t(std::nearbyint(v));
}

// The object name is the key by which MenuAction finds the entry later, so renaming one here means
// changing its lookups too. The caption can change freely.
QAction* AddEntry(QMenu* menu, const char* name, const char* caption)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    return a;
}

} // namespace

// --- Building the menus

void TfrmEditWindow::BuildItemMenus()
{
    // The window is the connection's context object, so Qt drops these connections when the window
    // is destroyed and no handler runs on a dead window.
    auto on = [this](QAction* a, auto handler) { QObject::connect(a, &QAction::triggered, this, handler); };

    RectanglePopup = new QMenu(this);
    RectanglePopup->setObjectName("RectanglePopup");
    GraphicSelectOther = RectanglePopup->addMenu("&Select Other");
    // A submenu's name goes on its menuAction, not on the QMenu, because MenuAction searches for
    // QAction children.
    GraphicSelectOther->menuAction()->setObjectName("GraphicSelectOther");
    QAction* graphicBreak = RectanglePopup->addSeparator();
    graphicBreak->setObjectName("GraphicSelectBreak");
    on(AddEntry(RectanglePopup, "GrabColor1", "&Grab Color"), [this] { GrabColor1Click(); });
    QAction* t2 = AddEntry(RectanglePopup, "Transparent2", "&Transparent");
    t2->setCheckable(true);
    on(t2, [this] { Transparent2Click(); });
    on(AddEntry(RectanglePopup, "BackgroundColor1", "&Background Color"), [this] { BackgroundColor1Click(); });
    QAction* quilt = AddEntry(RectanglePopup, "QuiltedBackground1", "&Quilted Background");
    quilt->setCheckable(true);
    on(quilt, [this] { QuiltedBackground1Click(); });
    QAction* outline = AddEntry(RectanglePopup, "OutlineinBlack1", "&Outline in Black");
    outline->setCheckable(true);
    on(outline, [this] { OutlineinBlack1Click(); });

    QMenu* inner = RectanglePopup->addMenu("&Inside Text");
    inner->menuAction()->setObjectName("InnerText1");
    // This runs when the submenu is about to open, not as a command: it sets the state of the Edit
    // entry for the current item.
    QObject::connect(inner, &QMenu::aboutToShow, this, [this] { InnerText1Click(); });
    on(AddEntry(inner, "Edit1", "&Edit"), [this] { Edit1Click(); });
    on(AddEntry(inner, "Font1", "&Font"), [this] { Font1Click(); });
    on(AddEntry(inner, "InsideColor1", "&Color"), [this] { InsideColor1Click(); });
    QMenu* align = inner->addMenu("&Alignment");
    align->menuAction()->setObjectName("Alignment1");
    QObject::connect(align, &QMenu::aboutToShow, this, [this] { Alignment1Click(); });
    // An action group is exclusive by default, so checking one alignment unchecks the other two.
    auto* alignGroup = new QActionGroup(align);
    const char* alignNames[3][2] = {{"Left1", "&Left"}, {"Center1", "&Center"}, {"Right1", "&Right"}};
    // The tag indexes the bits table in Right1Click: 0 is left, 1 is center, 2 is right. The order
    // of the names here must match that table.
    for (int tag = 0; tag < 3; ++tag) {
        QAction* a = AddEntry(align, alignNames[tag][0], alignNames[tag][1]);
        a->setCheckable(true);
        a->setActionGroup(alignGroup);
        on(a, [this, tag] { Right1Click(tag); });
    }

    QMenu* frame = RectanglePopup->addMenu("&Frame");
    frame->menuAction()->setObjectName("Frame1");
    on(AddEntry(frame, "FrameColor1", "&Color"), [this] { FrameColor1Click(); });
    on(AddEntry(frame, "FrameWidth1", "&Width..."), [this] { FrameWidth1Click(); });
    QMenu* style = frame->addMenu("&Style");
    style->menuAction()->setObjectName("FrameStyle1");
    auto* styleGroup = new QActionGroup(style);
    const char* styles[5][2] = {{"None1", "&None"}, {"Simple1", "&Simple"}, {"Raised1", "&Raised"},
                                {"Lowered1", "&Lowered"}, {"Bumped1", "&Bumped"}};
    // The index is stored as the item's BorderStyle, from 0 for None to 4 for Bumped. ShowItemMenu
    // lists the same names in the same order to set the check marks.
    for (int i = 0; i < 5; ++i) {
        QAction* a = AddEntry(style, styles[i][0], styles[i][1]);
        a->setCheckable(true);
        a->setActionGroup(styleGroup);
        on(a, [this, i] { Bumped1Click(i); });
    }

    QMenu* place = RectanglePopup->addMenu("&Move/Size");
    place->menuAction()->setObjectName("LocationSize1");
    on(AddEntry(place, "MoveSize1", "&Move/Size"), [this] { MoveSize1Click(); });
    on(AddEntry(place, "ResetSize1", "&Reset Size"), [this] { ResetSize1Click(); });
    on(AddEntry(place, "Crop1", "&Crop"), [this] { Crop1Click(); });
    on(AddEntry(place, "FullScreen1", "&Full-Screen"), [this] { FullScreen1Click(); });
    on(AddEntry(RectanglePopup, "Effect1", "&Effect..."), [this] { EditEffect(); });
    on(AddEntry(RectanglePopup, "Properties1", "P&roperties..."), [this] { Properties1Click(); });
    RectanglePopup->addSeparator();
    // These are the same action objects that TextPopup shows, so enabling or disabling one takes
    // effect in both menus.
    RectanglePopup->addActions({actCut, actCopy, actPaste, actDelete});
    RectanglePopup->addSeparator();
    on(AddEntry(RectanglePopup, "Layer2", "&Layer..."), [this] { Layer1Click(); });
    on(AddEntry(RectanglePopup, "SendtoBack1", "&< Move to Back"), [this] { SendtoBack1Click(); });
    on(AddEntry(RectanglePopup, "SendtoFront1", "&> Move to Front"), [this] { SendtoFront1Click(); });
    QObject::connect(RectanglePopup, &QMenu::aboutToShow, this, [this] { RectanglePopupPopup(); });

    TextPopup = new QMenu(this);
    TextPopup->setObjectName("TextPopup");
    TextSelectOther = TextPopup->addMenu("Select &Other");
    TextSelectOther->menuAction()->setObjectName("TextSelectOther");
    QMenu* select = TextPopup->addMenu("&Select");
    select->menuAction()->setObjectName("Select1");
    on(AddEntry(select, "SelectChar", "&Character"), [this] { MakeSelection(1); });
    on(AddEntry(select, "SelectWord", "&Word"), [this] { MakeSelection(2); });
    on(AddEntry(select, "SelectLine", "&Line"), [this] { MakeSelection(3); });
    TextPopup->addSeparator()->setObjectName("TextSelectBreak");
    QAction* t1 = AddEntry(TextPopup, "Transparent1", "&Transparent");
    t1->setCheckable(true);
    on(t1, [this] { Transparent1Click(); });
    on(AddEntry(TextPopup, "BackgroundColor2", "&Background Color"), [this] { BackgroundColor2Click(); });
    // The entry shares its handler with the box menu. For a text line with phrases,
    // EditItemProperties leads on to FontPropertiesClick.
    on(AddEntry(TextPopup, "FontProperties", "P&roperties..."), [this] { Properties1Click(); });
    on(AddEntry(TextPopup, "TextEffect1", "Text &Effect..."), [this] { EditEffect(); });
    QMenu* angle = TextPopup->addMenu("Text &Angle");
    angle->menuAction()->setObjectName("TextAngle1");
    // The tag is the angle in degrees, except -1, which makes SetTextAngle ask for a number. The
    // two escaped bytes in the captions are the degree sign in UTF-8.
    const struct {
        const char* name;
        const char* caption;
        int32_t tag;
    } angles[] = {{"TextAngle0", "&Left to Right 0\xC2\xB0", 0},
                  {"TextAngle90", "&Top to Bottom 90\xC2\xB0", 90},
                  {"TextAngle180", "&Upside Down 180\xC2\xB0", 180},
                  {"TextAngle270", "&Bottom to Top 270\xC2\xB0", 270},
                  {"TextAngleOther", "&Other...", -1}};
    for (const auto& a : angles) {
        // The handler outlives this local table, so it captures a copy of the tag and not a
        // reference to the row.
        const int32_t tag = a.tag;
        on(AddEntry(angle, a.name, a.caption), [this, tag] { SetTextAngle(tag); });
    }
    TextPopup->addSeparator();
    TextPopup->addActions({actCut, actCopy, actPaste, actDelete});
    TextPopup->addSeparator();
    on(AddEntry(TextPopup, "Layer1", "&Layer..."), [this] { Layer1Click(); });
    on(AddEntry(TextPopup, "MovetoBack1", "&< Move to Back"), [this] { SendtoBack1Click(); });
    on(AddEntry(TextPopup, "MovetoFront1", "&> Move to Front"), [this] { SendtoFront1Click(); });
    QObject::connect(TextPopup, &QMenu::aboutToShow, this, [this] { TextPopupPopup(); });

    popEmpty = new QMenu(this);
    popEmpty->setObjectName("popEmpty");
    popEmpty->addAction(actPaste);
}

// Menus are searched in the listed order, submenus included, and the first match wins, so names
// should be unique across them. A menu that is not built yet is skipped, and an unknown name gives
// nullptr, which callers that use the result directly depend on not happening.
QAction* TfrmEditWindow::MenuAction(const AnsiString& name) const
{
    for (QMenu* menu : {RectanglePopup, TextPopup, popEmpty, ScreenMenu})
        if (menu)
            if (auto* a = menu->findChild<QAction*>(QString::fromStdString(name)))
                return a;
    return nullptr;
}

// Rebuilds the submenu on each call from the entries of ItemsHereMenu. With fewer than two items
// under the click there is nothing to choose between, so the submenu and its separator are hidden.
void TfrmEditWindow::FillSelectOther(QMenu* target, QAction* separator, TTextLine* item)
{
    // Clearing deletes the copies made for the previous click, and their connections go with them.
    target->clear();
    const bool show = FItemsHere.size() >= 2;
    target->menuAction()->setVisible(show);
    if (separator)
        separator->setVisible(show);
    if (!show)
        return;
    auto* group = new QActionGroup(target);
    for (QAction* entry : ItemsHereMenu()->actions()) {
        QAction* copy = target->addAction(entry->text());
        copy->setData(entry->data());
        copy->setEnabled(entry->isEnabled());
        copy->setCheckable(true);
        copy->setActionGroup(group);
        // The entry's data is the item's position in the page's list, counted from 1: for 3 the
        // loop takes two steps from FirstLine. The entry whose position leads to the clicked item
        // gets the check mark.
        const int index = entry->data().toInt();
        TTextLine* l = FPage->FirstLine;
        for (int i = 1; i < index && l; ++i)
            l = l->Next;
        copy->setChecked(l == item);
        QObject::connect(copy, &QAction::triggered, this, [this, copy] { SelectOtherClick(copy); });
    }
}

void TfrmEditWindow::ShowItemMenu(TTextLine* item, QPoint screen)
{
    // PopupAt reads this position, so it has to be set before either kind of menu is shown.
    FClickScreenPos = screen;
    // A click on no item, or on one that is no longer on the page, gets the menu that holds Paste
    // alone.
    if (!item || !ItemInPage(item)) {
        UpdateClipboardActions();
        PopupAt(popEmpty);
        return;
    }
    // The menu commands act on FCurrentItem and the caret fields, so the item becomes current
    // before its menu opens.
    SetCurrentItem(item);
    FCaretPhrase = item->FirstPhrase;
    FCaretPos = 1;
    UpdateCaret();
    if (item->Flags & lfBox) {
        const bool picture = (item->Flags & lfPicture) != 0;
        QAction* grab = MenuAction("GrabColor1");
        QAction* transparent = MenuAction("Transparent2");
        if (picture) {
            // lfFilled means opposite things for the two kinds of box. On a picture it marks a
            // transparent colour, so the entry is checked when the flag is set; on other boxes it
            // marks a background fill, so the entry is checked when the flag is clear.
            transparent->setChecked((item->Flags & lfFilled) != 0);
            grab->setVisible(true);
            // Red is in the lowest byte, then green, then blue: 0x332211 is shown as r=17 g=34
            // b=51.
            grab->setText(QString::asprintf("&Grab Color (r=%d g=%d b=%d)", int(FGrabColour & 0xFF),
                                            int((FGrabColour >> 8) & 0xFF), int((FGrabColour >> 16) & 0xFF)));
        } else {
            transparent->setChecked((item->Flags & lfFilled) == 0);
            grab->setVisible(false);
        }
        const char* styles[5] = {"None1", "Simple1", "Raised1", "Lowered1", "Bumped1"};
        for (int i = 0; i < 5; ++i)
            MenuAction(styles[i])->setChecked(item->BorderStyle == i);
        // The outline state is kept in lfNoPlaceholder, the flag that OutlineinBlack1Click flips.
        MenuAction("OutlineinBlack1")->setChecked((item->Flags & lfNoPlaceholder) != 0);
        MenuAction("Properties1")->setEnabled(HasProperties(item));
        MenuAction("Crop1")->setEnabled(picture);
        // ResetSize1Click has a branch for special items and one for pictures, and would leave the
        // size of other boxes as it is.
        MenuAction("ResetSize1")->setEnabled(picture || (item->Flags & lfSpecial));
        FillSelectOther(GraphicSelectOther, MenuAction("GraphicSelectBreak"), item);
        PopupAt(RectanglePopup);
        return;
    }
    FItemOrigin = TPoint{item->Rect.Left, item->Rect.Top};
    FInsertPoint = FItemOrigin;
    if (FPB) {
        // The click is taken from screen to page widget coordinates and then made relative to the
        // item's left edge: local x 150 on an item starting at 100 gives 50. CaretFromX turns that
        // into a phrase and a position.
        const QPoint local = FPB->mapFromGlobal(screen);
        CaretFromX(*item, local.x() - item->Rect.Left, FCaretPos, FCaretPhrase);
    }
    UpdateCaret();
    // For text, transparency belongs to the phrase under the caret, not to the whole line, so this
    // has to follow CaretFromX.
    MenuAction("Transparent1")->setChecked(FCaretPhrase && !(FCaretPhrase->Flags & pfBackground));
    FillSelectOther(TextSelectOther, nullptr, item);
    PopupAt(TextPopup);
}

void TfrmEditWindow::PopupAt(QMenu* menu)
{
    // popup returns at once, unlike exec, so the chosen command arrives later through its
    // triggered signal. A hidden window, or one being destroyed, shows no menu.
    if (menu && isVisible() && !FDestroying)
        menu->popup(FClickScreenPos);
}

void TfrmEditWindow::TextPopupPopup()
{
    // These states are read at each opening, so a change of mode shows up the next time without
    // rebuilding the menu.
    MenuAction("Transparent1")->setEnabled(FTransparencyAllowed);
    MenuAction("TextAngle1")->setVisible(!FCrawlMode);
    MenuAction("TextEffect1")->setVisible(!FCrawlMode);
    UpdateClipboardActions();
}

void TfrmEditWindow::RectanglePopupPopup()
{
    MenuAction("Transparent2")->setEnabled(FTransparencyAllowed);
    // The check mark is taken from the item here, because Qt flips a checkable entry by itself
    // when it is clicked, even if the command then changes nothing.
    MenuAction("QuiltedBackground1")->setChecked(FCurrentItem && (FCurrentItem->Flags & lfTiled));
    UpdateClipboardActions();
}

// --- One menu command, one undo step

bool TfrmEditWindow::ChangeItem(TTextLine* item, const std::function<bool(TTextLine&)>& change)
{
    // Commands often show a dialog first, so the item is checked again here before it is touched.
    if (!item || !ItemInPage(item) || !CheckWritable())
        return false;
    // Every command of the menus is its own undo step; one that changes nothing leaves none.
    auto before = Snapshot();
    // Begin and End run as a pair around the callback, whatever it returns. The callback's result
    // decides whether the snapshot becomes an undo step; on false it is simply destroyed.
    BeginItemChange(item);
    const bool changed = change(*item);
    EndItemChange(item);
    if (changed) {
        TakeUndoStep(std::move(before));
        EndEdit();
    }
    UpdateActions();
    return changed;
}

// Takes ownership of a page copy that the caller made before its change. The redo steps are
// dropped because they followed on from a state that the new change has replaced.
void TfrmEditWindow::TakeUndoStep(std::unique_ptr<TTextPage> before)
{
    FRedoStack.clear();
    FUndoStack.push_back(std::move(before));
    FUndoTaken = true;
    SetFrameAction("actUndo", true);
    SetFrameAction("actRedo", false);
}

bool TfrmEditWindow::PickColour(TColor& colour)
{
    TColor c = colour;
    if (!ChooseColour(c))
        return false;
    // Only the low 24 bits of the chosen colour are kept. The result is false both for a cancelled
    // dialog and for an unchanged colour, and then the caller's value is left alone.
    c &= 0xFFFFFF;
    if (c == colour)
        return false;
    colour = c;
    return true;
}

// --- Box commands

void TfrmEditWindow::GrabColor1Click()
{
    if (!CheckWritable())
        return;
    // The dialog starts at slot 1 and is given 16 and 1 as its limits.
    int32_t slot = 1;
    if (!InputNumberQuery("Enter color slot", "Which slot should this color be placed in (from 1 to 16)", slot, 16, 1))
        return;
    auto before = Snapshot();
    const AnsiString old = FPage->CustomColors;
    FPage->SetCustomColor(slot, FGrabColour);
    // This command changes the page and not an item, so it does without ChangeItem and compares
    // the colour list itself. Putting the same colour into the slot again leaves no undo step.
    if (FPage->CustomColors != old) {
        TakeUndoStep(std::move(before));
        EndEdit();
    }
}

void TfrmEditWindow::Transparent2Click()
{
    ChangeItem(FCurrentItem, [this](TTextLine& item) {
        if (item.Flags & lfFilled) {
            item.Flags &= ~lfFilled;
            return true;
        }
        // Switching transparency on for a picture stores the grabbed colour as the transparent
        // one. A box without a picture or a fill is already transparent, so nothing changes.
        if (item.Flags & lfPicture) {
            item.Flags |= lfFilled;
            item.FillColor = FGrabColour;
            return true;
        }
        return false;
    });
}

void TfrmEditWindow::BackgroundColor1Click()
{
    if (!FCurrentItem)
        return;
    // ExecuteCommand's effect is judged by the undo stack: a changed size means the text took the
    // colour, and the box must then keep its own.
    if (FCommand == 12 && FCurrentItem->FirstPhrase) {
        // The text colour command is current: the colour goes to the text when it changes any.
        const auto undoBefore = FUndoStack.size();
        ExecuteCommand(12, 0);
        if (FUndoStack.size() != undoBefore)
            return;
    }
    ChangeItem(FCurrentItem, [this](TTextLine& item) {
        if (!PickColour(item.FillColor) && (item.Flags & lfFilled))
            return false;
        item.Flags |= lfFilled;
        return true;
    });
}

void TfrmEditWindow::QuiltedBackground1Click()
{
    ChangeItem(FCurrentItem, [](TTextLine& item) {
        item.Flags ^= lfTiled;
        return true;
    });
}

void TfrmEditWindow::OutlineinBlack1Click()
{
    ChangeItem(FCurrentItem, [](TTextLine& item) {
        item.Flags ^= lfNoPlaceholder;
        return true;
    });
}

void TfrmEditWindow::InnerText1Click()
{
    // Special items other than hot spots have no inside text to edit here, so the entry is
    // disabled for them.
    MenuAction("Edit1")->setEnabled(FCurrentItem &&
                                    (!(FCurrentItem->Flags & lfSpecial) || FCurrentItem->IsSpecial(skHotSpot)));
}

void TfrmEditWindow::Alignment1Click()
{
    const bool has = FCurrentItem && FCurrentItem->FirstPhrase;
    const char* names[3] = {"Left1", "Center1", "Right1"};
    for (const char* n : names)
        MenuAction(n)->setEnabled(has);
    if (!has)
        return;
    // Only the first phrase is looked at. 0x200 is left and 0x400 is right; other values, such as
    // the 0x600 that Right1Click writes, show as center.
    const int32_t a = FCurrentItem->FirstPhrase->Flags & pfAlignMask;
    MenuAction(a == 0x200 ? "Left1" : a == 0x400 ? "Right1" : "Center1")->setChecked(true);
}

void TfrmEditWindow::Right1Click(int32_t tag)
{
    static const int32_t bits[3] = {0x200, 0x600, 0x400};
    if (tag < 0 || tag > 2)
        return;
    ChangeItem(FCurrentItem, [tag](TTextLine& item) {
        TTextPhrase* p = item.FirstPhrase;
        // A box without text has nowhere to keep an alignment, and choosing the current one again
        // is no change.
        if (!p || (p->Flags & pfAlignMask) == bits[tag])
            return false;
        p->Flags = (p->Flags & ~pfAlignMask) | bits[tag];
        return true;
    });
}

void TfrmEditWindow::Edit1Click()
{
    TTextLine* item = FCurrentItem;
    if (!item || !(item->Flags & lfBox) || !CheckWritable())
        return;
    // The snapshot comes before the empty phrase is added, so undo takes the box back to having no
    // text at all.
    auto before = Snapshot();
    bool added = false;
    if (!item->FirstPhrase) {
        TTextPhrase* p = FPage->AddPhrase(*item);
        // The new phrase takes the page's default style and then loses its text, so the dialog
        // starts empty but formatted.
        p->Assign(*FPage->DefaultPhrase);
        p->Text.clear();
        p->TextLength = 0;
        added = true;
    }
    auto& hook = EditDialogHooks().InsideText;
    BeginItemChange(item);
    const bool ok = hook && hook(this, *FPage, *item);
    // A cancelled dialog, or one that is not installed, must leave no trace, so the phrase added
    // above is taken out again.
    if (!ok && added) {
        TEditCaret caret{FCaretPhrase, FCaretPos};
        FModel.RemovePhrase(*item, item->FirstPhrase, caret);
        // If one empty phrase is still there after RemovePhrase, it is freed by hand, because a
        // box without text is recognised by a null FirstPhrase.
        if (item->FirstPhrase && !item->FirstPhrase->Next && item->FirstPhrase->Text.empty()) {
            FreePhraseChain(item->FirstPhrase);
            item->FirstPhrase = nullptr;
        }
        // The caret may still point at the phrase just removed, so it is reset.
        FCaretPhrase = nullptr;
        FCaretPos = 1;
    }
    EndItemChange(item);
    if (ok) {
        TakeUndoStep(std::move(before));
        EndEdit();
    }
}

void TfrmEditWindow::Font1Click()
{
    TTextLine* item = FCurrentItem;
    if (!item)
        return;
    TFont font;
    TColor colour;
    // Text in the box supplies the starting font and colour; an empty box uses the values kept on
    // the item itself. The result is written back to the same place.
    if (item->FirstPhrase) {
        FontRecordToFont(item->FirstPhrase->Font, font);
        colour = item->FirstPhrase->Color;
    } else {
        FontRecordToFont(item->Font, font);
        colour = item->TextColor;
    }
    if (!PickFont(font, colour))
        return;
    ChangeItem(item, [&](TTextLine& line) {
        if (line.FirstPhrase) {
            line.FirstPhrase->Color = colour;
            FontToFontRecord(font, line.FirstPhrase->Font);
        } else {
            line.TextColor = colour;
            FontToFontRecord(font, line.Font);
            // The flag records that the item now has a font of its own, set while there is no
            // phrase to carry it.
            line.Flags |= lfOwnFont;
        }
        return true;
    });
    FCommand = 33;
    ReportFormat(true);
}

void TfrmEditWindow::InsideColor1Click()
{
    ChangeItem(FCurrentItem, [this](TTextLine& item) {
        // With text present, its first phrase gives the dialog's starting colour, and a new colour
        // is then stored in both the item and that phrase.
        if (item.FirstPhrase)
            item.TextColor = item.FirstPhrase->Color;
        if (!PickColour(item.TextColor))
            return false;
        if (item.FirstPhrase)
            item.FirstPhrase->Color = item.TextColor;
        return true;
    });
}

void TfrmEditWindow::FrameColor1Click()
{
    ChangeItem(FCurrentItem, [this](TTextLine& item) { return PickColour(item.BorderColor); });
}

void TfrmEditWindow::FrameWidth1Click()
{
    TTextLine* item = FCurrentItem;
    auto& hook = EditDialogHooks().FrameWidth;
    if (!item || !hook)
        return;
    int32_t width = item->BorderWidth;
    if (!hook(this, width))
        return;
    ChangeItem(item, [width](TTextLine& line) {
        // Confirming the same width still counts as a change when the box has no frame, because it
        // turns the frame on.
        if (width == line.BorderWidth && (line.Flags & lfBorder))
            return false;
        line.BorderWidth = width;
        line.Flags |= lfBorder;
        return true;
    });
}

void TfrmEditWindow::Bumped1Click(int32_t style)
{
    ChangeItem(FCurrentItem, [style](TTextLine& item) {
        if (item.BorderStyle == style)
            return false;
        item.BorderStyle = style;
        // BorderStyle and lfBorder are kept in step: style 0 clears the flag, and 1 to 4 set it.
        if (style == 0)
            item.Flags &= ~lfBorder;
        else
            item.Flags |= lfBorder;
        return true;
    });
}

void TfrmEditWindow::MoveSize1Click()
{
    TTextLine* item = FCurrentItem;
    if (!item)
        return;
    // Rect is the whole picture and Rect2 its visible part. On a cropped item the user drags the
    // visible part, and ScaleCroppedItem works out the whole from it.
    const bool cropped = !EmptyRect(item->Rect2);
    TRect r = cropped ? item->Rect2 : item->Rect;
    if (!TrackRectangle(r) || !ItemInPage(item) || !CheckWritable())
        return;
    // The undo step is taken after tracking has succeeded, so a cancelled drag leaves none, and
    // before the rectangles change.
    PushUndo();
    SetCurrentItem(item);
    FCaretPhrase = nullptr;
    BeginItemChange(item);
    if (cropped)
        ScaleCroppedItem(item, item->Rect2, r);
    else
        item->Rect = r;
    EndItemChange(item);
    EndEdit();
    UpdateCaret();
    InvalidateArea(nullptr);
}

TPoint TfrmEditWindow::MovieNaturalSize(const AnsiString& file)
{
    // 300 by 300 stands when no engine or player is found for the file, and replaces a side that
    // the player reports as less than 1.
    int32_t w = 300, h = 300;
    const AnsiString path = ExpandDataPath(file);
    if (TAnimAPI* engine = FindAnimationEngine(path)) {
        if (std::unique_ptr<TAnimPlayer> player = engine->CreatePlayer()) {
            player->LoadFile(0, TRect{0, 0, width(), height()}, path, 0);
            w = player->GetNaturalWidth();
            h = player->GetNaturalHeight();
        }
    }
    if (w < 1)
        w = 300;
    if (h < 1)
        h = 300;
    // The factor starts at 1, so a movie is shrunk to fit the page but not enlarged, and keeps its
    // proportions. On a 640 by 480 page, 1280 by 720 gives the smaller of 0.5 and 0.67, hence 640
    // by 360.
    double f = 1.0;
    if (w > 0)
        f = std::min(f, double(FPage->Width) / w);
    if (h > 0)
        f = std::min(f, double(FPage->Height) / h);
    return TPoint{NearInt(w * f), NearInt(h * f)};
}

void TfrmEditWindow::ResetSize1Click()
{
    TTextLine* item = FCurrentItem;
    if (!item || !CheckWritable())
        return;
    PushUndo();
    SetCurrentItem(item);
    FCaretPhrase = nullptr;
    BeginItemChange(item);
    if (item->Flags & lfSpecial) {
        TPoint size{300, 300};
        if (item->SpecialKind() == skWeather && item->Text == "<GAUGE>")
            size = GetGaugeFaceSize(GetKeyValue(item->Options, "GAUGE"));
        else if (item->SpecialKind() == skMovie)
            size = MovieNaturalSize(item->Text);
        // Centers the item on the page: 300 by 300 on a 640 by 480 page gives left 170 and top 90,
        // so the rectangle runs to 470, 390.
        const int32_t left = (FPage->Width - size.X) / 2, top = (FPage->Height - size.Y) / 2;
        item->Rect = TRect{left, top, left + size.X, top + size.Y};
    } else if (item->Flags & lfPicture) {
        // CalcLineRect is given an uncropped item with a page-sized Rect and the low bit of Param1
        // clear, so all three are set up before the call. The bit is set afterwards, even if it
        // was clear before.
        item->Rect2 = TRect{};
        item->Rect = TRect{0, 0, FPage->Width, FPage->Height};
        item->Param1 &= ~1;
        TCanvas& c = ScratchCanvas();
        FPage->CalcLineRect(c, *item, nullptr);
        item->Param1 |= 1;
    }
    EndItemChange(item);
    EndEdit();
    UpdateCaret();
    InvalidateArea(nullptr);
}

void TfrmEditWindow::Crop1Click()
{
    TTextLine* item = FCurrentItem;
    if (!item || !(item->Flags & lfPicture))
        return;
    // A first crop starts from the whole picture, a later one from the present crop. Rect itself
    // stays as it is, so the hidden parts can be brought back.
    TRect r = EmptyRect(item->Rect2) ? item->Rect : item->Rect2;
    if (!TrackRectangle(r) || !ItemInPage(item) || !CheckWritable())
        return;
    PushUndo();
    SetCurrentItem(item);
    BeginItemChange(item);
    item->Rect2 = r;
    EndItemChange(item);
    EndEdit();
    InvalidateArea(nullptr);
}

void TfrmEditWindow::FullScreen1Click()
{
    TTextLine* item = FCurrentItem;
    if (!item || !CheckWritable())
        return;
    PushUndo();
    SetCurrentItem(item);
    BeginItemChange(item);
    // The item is inset by its border width on each side: width 4 on a 640 by 480 page gives 4, 4,
    // 636, 476. Clearing Rect2 drops any crop.
    const int32_t w = item->BorderWidth;
    item->Rect2 = TRect{};
    item->Rect = TRect{w, w, FPage->Width - w, FPage->Height - w};
    EndItemChange(item);
    EndEdit();
    InvalidateArea(nullptr);
}

// Finds the Rect for the whole picture that makes its visible part land on target. With Rect
// 0,0,400,300, visible 100,50,300,200 and target 0,0,400,300, the scale is 2, so Rect becomes
// -200,-100,600,500 and Rect2 becomes the target.
bool TfrmEditWindow::ScaleCroppedItem(TTextLine* item, TRect visible, TRect target)
{
    const int64_t W = int64_t(item->Rect.Right) - item->Rect.Left;
    const int64_t H = int64_t(item->Rect.Bottom) - item->Rect.Top;
    const int64_t vw = int64_t(visible.Right) - visible.Left, vh = int64_t(visible.Bottom) - visible.Top;
    // Both sizes are divisors below, so an empty visible part is turned away first.
    if (vw <= 0 || vh <= 0)
        return false;
    while (!EmptyRect(target)) {
        const double tw = double(target.Right) - target.Left, th = double(target.Bottom) - target.Top;
        const double left = double(target.Left) - std::nearbyint(tw * (double(visible.Left) - item->Rect.Left) / vw);
        const double right = left + std::nearbyint(double(W) * tw / vw);
        const double top = double(target.Top) - std::nearbyint(th * (double(visible.Top) - item->Rect.Top) / vh);
        const double bottom = top + std::nearbyint(double(H) * th / vh);
        // The enlarged rectangle must stay within -8191 to 8191. A small visible part stretched
        // over a large target can exceed this although the target itself is modest.
        if (left >= -8191 && right <= 8191 && top >= -8191 && bottom < 8192) {
            item->Rect = TRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
            item->Rect2 = target;
            return true;
        }
        // When the whole does not fit, the target loses one unit on each side and the sum is done
        // again. If it shrinks to nothing, the result is false and the item is untouched.
        target = TRect{target.Left + 1, target.Top + 1, target.Right - 1, target.Bottom - 1};
    }
    return false;
}

void TfrmEditWindow::EditEffect()
{
    TTextLine* item = FCurrentItem;
    auto& hook = EditDialogHooks().EditEffect;
    if (!item || !hook || !CheckWritable())
        return;
    // The dialog edits the item in place, so the page is copied first; the copy is thrown away
    // unless the dialog reports success.
    auto before = Snapshot();
    BeginItemChange(item);
    const bool ok = hook(this, *FPage, *item, FCaretPhrase, emItem);
    EndItemChange(item);
    if (ok) {
        TakeUndoStep(std::move(before));
        EndEdit();
    }
}

void TfrmEditWindow::Properties1Click()
{
    if (FCurrentItem)
        EditItemProperties(FCurrentItem);
}

void TfrmEditWindow::Layer1Click()
{
    TTextLine* item = FCurrentItem;
    if (!item || !CheckWritable())
        return;
    int32_t layer = item->Layer;
    if (!InputNumberQuery("Enter layer for item", "The layer should be a number from 0 to 99", layer, 99, 0))
        return;
    // The range and the item are checked again after the dialog, before anything is changed.
    if (layer < 0 || layer > 99 || !ItemInPage(item))
        return;
    ChangeItem(item, [layer](TTextLine& line) {
        if (line.Layer == layer)
            return false;
        line.Layer = layer;
        return true;
    });
    // The old or the new layer may lie below EditLayer, so the background is marked for redrawing
    // without comparing them.
    FBackgroundDirty = true;
    InvalidateArea(nullptr);
}

// The page's list runs from back to front, so the item is unlinked and put first: A, B, C with C
// sent back becomes C, A, B. The ItemInPage check matters, as the search below would otherwise run
// off the end of the list.
void TfrmEditWindow::SendItemToBack(TTextLine* item)
{
    if (!item || item == FPage->FirstLine || !ItemInPage(item))
        return;
    TTextLine* prev = FPage->FirstLine;
    while (prev->Next != item)
        prev = prev->Next;
    prev->Next = item->Next;
    item->Next = FPage->FirstLine;
    FPage->FirstLine = item;
    if (item->Layer < FPage->EditLayer)
        FBackgroundDirty = true;
}

void TfrmEditWindow::SendtoBack1Click()
{
    TTextLine* item = FCurrentItem;
    // An item that is already at the back is turned away before PushUndo, so no empty undo step
    // appears.
    if (!item || item == FPage->FirstLine || !CheckWritable())
        return;
    PushUndo();
    SendItemToBack(item);
    FFrameAll = true;
    EndEdit();
    InvalidateArea(nullptr);
}

void TfrmEditWindow::SendtoFront1Click()
{
    TTextLine* item = FCurrentItem;
    // Having a Next means that another item remains once this one is unlinked, so the search for
    // the last item starts from a valid pointer.
    if (!item || !item->Next || !CheckWritable())
        return;
    PushUndo();
    // Walking the links and not the items lets the first item be unlinked like the others, with no
    // special case for FirstLine. A, B, C with A sent forward becomes B, C, A.
    TTextLine** link = &FPage->FirstLine;
    while (*link != item)
        link = &(*link)->Next;
    *link = item->Next;
    item->Next = nullptr;
    TTextLine* last = FPage->FirstLine;
    while (last->Next)
        last = last->Next;
    last->Next = item;
    if (item->Layer < FPage->EditLayer)
        FBackgroundDirty = true;
    FFrameAll = true;
    EndEdit();
    InvalidateArea(nullptr);
}

// --- Text commands

void TfrmEditWindow::Transparent1Click()
{
    FCommand = 15;
    TTextPhrase* phrase = FCaretPhrase;
    ChangeItem(FCurrentItem, [phrase](TTextLine&) {
        if (!phrase || !(phrase->Flags & pfBackground))
            return false;
        // Both background bits go, along with both colours and patterns, so nothing of the old
        // background is left in the phrase.
        phrase->Flags &= ~0x808;
        phrase->BkColor = clNone;
        phrase->BkColor2 = clNone;
        phrase->BkPattern = 0;
        phrase->BkPattern2 = 0;
        return true;
    });
    ReportFormat(true);
}

void TfrmEditWindow::BackgroundColor2Click()
{
    TTextPhrase* phrase = FCaretPhrase;
    if (!phrase || !FCurrentItem)
        return;
    TColor c = phrase->BkColor;
    // ChooseColour is called directly, because PickColour would report the present colour as no
    // change, while picking it must still turn the background on for a phrase without one.
    if (!ChooseColour(c))
        return;
    FCommand = 15;
    ChangeItem(FCurrentItem, [phrase, c](TTextLine&) {
        const TColor rgb = c & 0xFFFFFF;
        // Nothing changes only if the colour is the same and, of the two bits, 0x8 alone is set. A
        // phrase with 0x800 set is switched over to 0x8.
        if (phrase->BkColor == rgb && (phrase->Flags & 0x808) == 0x8)
            return false;
        phrase->BkColor = rgb;
        phrase->Flags = (phrase->Flags & ~0x808) | 0x8;
        return true;
    });
    ReportFormat(true);
}

void TfrmEditWindow::SetTextAngle(int32_t tag)
{
    TTextLine* item = FCurrentItem;
    if (!item)
        return;
    int32_t angle = tag;
    // The typed angle starts from the item's present one, with 0 and 360 passed as limits. Angles
    // are compared as plain numbers, so going from 0 to 360 counts as a change.
    if (tag == -1) {
        angle = item->Angle;
        if (!InputNumberQuery("Enter Angle", "Which angle should this text be placed at?", angle, 360, 0))
            return;
    }
    ChangeItem(item, [angle](TTextLine& line) {
        if (line.Angle == angle)
            return false;
        line.Angle = angle;
        return true;
    });
}

void TfrmEditWindow::FontPropertiesClick()
{
    TTextLine* item = FCurrentItem;
    auto& hook = EditDialogHooks().FontProperties;
    if (!item || !hook || !CheckWritable())
        return;
    // The copy is made before the phrase is split, so undo brings back the unsplit line.
    auto before = Snapshot();
    BeginItemChange(item);
    TTextPhrase* p = FCaretPhrase;
    if (p) {
        // The phrase to be changed is separated out at the caret, so that the dialog's settings
        // apply to it alone. The caret then moves to that phrase's end, or to 1 if it is empty.
        p = FModel.IsolateAtCaret(*item, FCaretPhrase, FCaretPos);
        FCaretPhrase = p;
        FCaretPos = std::max<int32_t>(1, p->TextLength);
    }
    if (!p)
        p = item->FirstPhrase;
    // The dialog works on a copy of the custom colours, which reaches the page only when it is
    // confirmed.
    AnsiString colours = FPage->CustomColors;
    const bool ok = p && hook(this, *p, colours);
    if (ok) {
        FCommand = -2;
        FPage->CustomColors = colours;
    } else {
        TEditCaret caret{FCaretPhrase, FCaretPos};
        // After a cancel the split phrases are joined again. Merging may replace the caret's
        // phrase, so the caret is taken back from the local copy.
        FModel.MergePhrases(*item, caret);
        FCaretPhrase = caret.Phrase;
        FCaretPos = caret.Pos;
    }
    EndItemChange(item);
    if (ok) {
        TakeUndoStep(std::move(before));
        EndEdit();
    }
    UpdateCaretGeometry();
}

// --- Properties

void TfrmEditWindow::EditItemProperties(TTextLine* line)
{
    if (!line || !ItemInPage(line) || !CheckWritable())
        return;
    TEditDialogHooks& hooks = EditDialogHooks();
    // Special items are left to the switch below even if they also carry the picture flag.
    if ((line->Flags & lfPicture) && !(line->Flags & lfSpecial)) {
        AnsiString name = ExpandDataPath(PictureEntryFile(line->Text));
        if (!hooks.OpenPicture || !hooks.OpenPicture(this, name, GetPictureFilter()))
            return;
        ChangeItem(line, [&name](TTextLine& item) {
            // The chosen name is put into the stored, compact form before comparing, so choosing
            // the same file again makes no change.
            const AnsiString entry = CompactDataPath(ExpandPictureEntry(name));
            if (entry == item.Text)
                return false;
            item.Text = entry;
            // The loaded picture belongs to the old entry, so it is released together with the
            // change of name.
            item.FreePicture();
            return true;
        });
        return;
    }
    if (line->Flags & lfSpecial) {
        switch (line->SpecialKind()) {
        case skWeather: {
            if (!hooks.Gauge)
                return;
            AnsiString text = GetKeyValue(line->Options, "GAUGE");
            const int32_t result = hooks.Gauge(this, line->Param1, text);
            // -1 means that the dialog was cancelled; other results become the new Param1.
            if (result == -1)
                return;
            ChangeItem(line, [&](TTextLine& item) {
                item.Param1 = result;
                // The old GAUGE entry is removed before the new one is appended, so the key does
                // not pile up, and other options are kept. Trim drops the leading blank when there
                // are no others. Confirming this dialog makes an undo step even with the same
                // values.
                item.Options = Trim(DeleteKeyValue(item.Options, "GAUGE") + " GAUGE=(" + text + ")");
                return true;
            });
            return;
        }
        case skAnalogClock: {
            if (!hooks.AnalogClock)
                return;
            const int32_t result = hooks.AnalogClock(this, line->Param1);
            if (result == -1)
                return;
            ChangeItem(line, [result](TTextLine& item) {
                if (item.Param1 == result)
                    return false;
                item.Param1 = result;
                return true;
            });
            return;
        }
        case skMovie: {
            AnsiString name = ExpandDataPath(line->Text);
            if (!hooks.OpenFile || !hooks.OpenFile(this, name, GetMovieFilter()))
                return;
            ChangeItem(line, [&name](TTextLine& item) {
                const AnsiString file = CompactDataPath(ExpandDataPath(name));
                if (file == item.Text)
                    return false;
                item.Text = file;
                return true;
            });
            return;
        }
        case skHotSpot: {
            if (!hooks.HotSpot)
                return;
            // This dialog changes the item in place, so it follows the snapshot pattern of
            // EditEffect instead of going through ChangeItem.
            auto before = Snapshot();
            BeginItemChange(line);
            const bool ok = hooks.HotSpot(this, *FPage, *line);
            EndItemChange(line);
            if (ok) {
                TakeUndoStep(std::move(before));
                EndEdit();
            }
            return;
        }
        // Other special kinds have no dialog of their own and fall through to the text check
        // below.
        default:
            break;
        }
    }
    // Both handlers work on FCurrentItem and not on line, so the caller must have made line the
    // current item. An item without phrases gets no dialog here.
    if (line->FirstPhrase) {
        if (line->Flags & lfBox)
            Edit1Click();
        else
            FontPropertiesClick();
    }
}

} // namespace kym
