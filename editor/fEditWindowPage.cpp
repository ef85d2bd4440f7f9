// The edit window's page-level commands: the page after a load, transparency, page size,
// viewable area, layers, grid, protection, comment, sound, import, blended background, text
// animation, preview, printing and the spelling check.
#include "editor/fEditWindow.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <cstdio>

#include "editor/uCorrect.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorCommands.h"
#include "editor/uSpell.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uSysHelpers.h"
#include "foundation/ui/fUtils.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uExtGraphic.h"
#include "model/uPrintGraphic.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/ui/printing.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int32_t kMaxPageSide = 8192;

// The object name is how MenuAction finds an entry again, while a click is passed on by its width
// alone. N1024x7681Click applies each row of that width, so no two rows may share one.
struct TScreenSize {
    const char* name;
    const char* caption;
    int32_t width;
    int32_t height;
};
constexpr TScreenSize kScreenSizes[] = {{"N320x2401", "320x240", 320, 240},   {"N512x3841", "512x384", 512, 384},
                                        {"N640x4801", "640x480", 640, 480},   {"N800x6001", "800x600", 800, 600},
                                        {"N848X4801", "848x480 (16:9)", 848, 480},
                                        {"N1024x7681", "1024x768", 1024, 768}};
// Indexed by the low two bits of SizeFlags, so the order of the rows matters: 1 halves the height,
// 2 the width and 3 both.
constexpr const char* kLayoutNames[4][2] = {{"FullSize1", "Full Size"},
                                            {"HalfVertical1", "Half Screen Top/Bottom"},
                                            {"HalfHorizontal1", "Half Screen Right/Left"},
                                            {"QuarterSize1", "Quarter Size"}};

} // namespace

// Shortens the text from its end until fits accepts it, goes back to the last blank, and drops the
// blanks before the next line. With room for ten characters, "hello big world" gives "hello big"
// and "world". A word longer than the line is cut where it stops fitting, and empty text gives no
// lines.
std::vector<AnsiString> WrapTextForPrinting(AnsiString text, const std::function<bool(const AnsiString&)>& fits)
{
    std::vector<AnsiString> lines;
    while (!text.empty()) {
        size_t n = text.size();
        // At least one character per line, however narrow the page.
        while (n > 1 && !fits(text.substr(0, n)))
            --n;
        if (n < text.size()) {
            const size_t blank = text.rfind(' ', n - 1);
            // A blank at position 0 is no place to break, as it would give an empty line.
            if (blank != AnsiString::npos && blank > 0)
                n = blank;
        }
        lines.push_back(text.substr(0, n));
        text.erase(0, n);
        size_t skip = 0;
        while (skip < text.size() && text[skip] == ' ')
            ++skip;
        text.erase(0, skip);
    }
    return lines;
}

// --- Filters and the warnings the program's window asks

AnsiString TfrmEditWindow::GetPictureFilter() const
{
    return BuildGraphicFileFilter();
}

AnsiString TfrmEditWindow::GetPageFilter() const
{
    return Editor().GetPageFilter();
}

AnsiString TfrmEditWindow::GetSoundFilter() const
{
    return "Sound Files|*.wav;*.mdi;*.mid|All Files|*.*";
}

AnsiString TfrmEditWindow::GetMovieFilter() const
{
    AnsiString filter = MediaFileFilter({}, "video", {});
    if (filter.empty())
        filter = ActiveMovieFileFilter();
    if (filter.empty())
        filter = "Animations|*.avi|All Files|*.*";
    return filter;
}

void TfrmEditWindow::AnimationTick()
{
    if (!FPage || FDestroying)
        return;
    FPage->UpdateAnimation(false);
    if (FPB)
        FPB->update();
}

// --- After a load, undo, redo or zap

void TfrmEditWindow::PageLoaded()
{
    AttachPage(*FPage);
    UpdateScrollRange();
    FCrawlHeight = 0;
    if (FPage->Flags & pgProtected)
        Editor().ShowPageProtected();
    else
        Editor().ShowPageUnprotected();
    UpdateCaption();
    ClearSelection();
    // The item and phrase may belong to the page that was replaced. They are overwritten directly,
    // because SetCurrentItem would first tidy the old item.
    FCurrentItem = nullptr;
    FCaretPhrase = nullptr;
    FCaretPos = 1;
    if (FCrawlMode && FPage->FirstLine) {
        FCurrentItem = FPage->FirstLine;
        FCaretPhrase = FCurrentItem->FirstPhrase;
    }
    const bool changed = CheckPagePictures();
    // The picture check can delete lines, so the first line is fetched again.
    if (FCrawlMode && FPage->FirstLine)
        FCurrentItem = FPage->FirstLine;
    if (changed)
        FBackgroundDirty = true;
    if (!FTransparencyAllowed) {
        TTextLine& line = *FPage->DefaultLine;
        // Without transparency the defaults for new text must have bit 0x8 set and 0x800 clear:
        // flags of 0x800 become 0x8, with both colours zeroed. Defaults already in that state keep
        // their colours, and the bits outside the mask are kept in either case.
        if ((line.Flags & 0x808) != 0x8) {
            line.Flags = (line.Flags & ~0x808) | 0x8;
            line.FillColor = 0;
            line.BkColor2 = 0;
        }
        TTextPhrase& phrase = *FPage->DefaultPhrase;
        if ((phrase.Flags & 0x808) != 0x8) {
            phrase.Flags = (phrase.Flags & ~0x808) | 0x8;
            phrase.BkColor = 0;
            phrase.BkColor2 = 0;
        }
    }
    FBackgroundDirty = true;
    // A loaded crawl gets its surface's height from its line now, not at the first key typed.
    if (FCrawlMode && FPage->FirstLine) {
        bool below = false;
        const TRect area = GetItemArea(FPage->FirstLine, below);
        FitCrawlHeight(area.Bottom - area.Top);
    }
    UpdateActions();
    UpdateCaretGeometry();
    ReportFormat(true);
    InvalidateArea(nullptr);
}

void TfrmEditWindow::StartPageDisplay()
{
    // The page runs on the composed picture the surface shows: its timer steps blinking and
    // animated items there.
    constexpr int32_t kEditorDisplayMode = 3;
    // The picture is composed at the next paint; the page only needs where it will be.
    if (!FFrame)
        FFrame = std::make_unique<TPageBitmap>();
    try {
        FPage->StartDisplay(&FFrame->Canvas(), kEditorDisplayMode);
    } catch (const std::exception&) {
        // Without a page timer the page is still edited; it only does not animate.
    }
}

bool TfrmEditWindow::PictureFileExists(const AnsiString& entry)
{
    // A picture named by its address is on its server, never a missing file here: it is
    // fetched when it is drawn.
    const AnsiString file = PictureEntryFile(entry);
    if (IsAddressName(file))
        return true;
    // A native path that exists as written needs no search of its folders (this runs after
    // every undo step).
    if (!file.empty() && file[0] == '/' && FileExists(file))
        return true;
    return FileExists(ExpandDataPath(file));
}

// Asks about each picture item whose file is not found and replaces or deletes it as answered; a
// read-only page is left as it is. True tells PageLoaded that something changed, which includes a
// hidden flag left over on a line.
bool TfrmEditWindow::CheckPagePictures()
{
    bool changed = false;
    bool shownHere = false;
    TTextLine* line = FPage->FirstLine;
    while (line) {
        // Fetched before the question, since the line itself may be deleted by the answer.
        TTextLine* next = line->Next;
        if (line->Flags & lfHidden) {
            line->Flags &= ~lfHidden;
            changed = true;
        }
        if ((line->Flags & lfPicture) && !(line->Flags & lfSpecial) && !PictureFileExists(line->Text)) {
            // The question needs a visible window behind it. shownHere remembers to hide it again
            // after the last line, so a window that was already visible stays up.
            if (!isVisible() && !FDestroying) {
                shownHere = true;
                show();
            }
            // Hidden only while the question is open, when the page may be repainted. The flag
            // comes off before BeginEdit and whatever the answer was.
            line->Flags |= lfHidden;
            auto& hook = EditDialogHooks().ImageNotFound;
            AnsiString replacement;
            const int32_t result = hook ? hook(this, line->Text, GetPictureFilter(), replacement) : 0;
            line->Flags &= ~lfHidden;
            if (result == inChange && !FReadOnly) {
                BeginEdit();
                line->Text = CompactDataPath(ExpandPictureEntry(replacement));
                line->FreePicture();
                EndEdit();
                changed = true;
            } else if (result == inDelete && !FReadOnly) {
                BeginEdit();
                DeleteItem(line);
                EndEdit();
                changed = true;
            }
        }
        line = next;
    }
    if (shownHere)
        hide();
    return changed;
}

void TfrmEditWindow::SetTransparencyAllowed(bool value)
{
    if (value == FTransparencyAllowed)
        return;
    FTransparencyAllowed = value;
    FModel.TransparencyAllowed = value;
    // Runs the whole load sequence again so that the default line and phrase follow the new
    // setting; selection and caret are reset along with it.
    PageLoaded();
}

// Sizes the drawing surface, not the page: a width of 0 shows as 640 and one of 20000 as 8192,
// while the page keeps its own numbers. In crawl mode the surface is left alone here.
void TfrmEditWindow::UpdateScrollRange()
{
    if (!FPB)
        return;
    const int32_t w = std::clamp(FPage->Width > 0 ? FPage->Width : 640, 1, kMaxPageSide);
    const int32_t h = std::clamp(FPage->Height > 0 ? FPage->Height : 480, 1, kMaxPageSide);
    if (!FCrawlMode)
        FPB->resize(w, h);
}

// --- Page size

void TfrmEditWindow::BuildScreenMenu()
{
    ScreenMenu = new QMenu(this);
    ScreenMenu->setObjectName("ScreenMenu");
    // Sizes and layouts get a group each, so one entry of both can be ticked at the same time.
    auto* sizes = new QActionGroup(ScreenMenu);
    for (const TScreenSize& s : kScreenSizes) {
        QAction* a = ScreenMenu->addAction(s.caption);
        a->setObjectName(s.name);
        a->setCheckable(true);
        a->setActionGroup(sizes);
        const int32_t width = s.width;
        QObject::connect(a, &QAction::triggered, this, [this, width] { N1024x7681Click(width); });
    }
    QAction* custom = ScreenMenu->addAction("&Custom...");
    custom->setObjectName("Custom1");
    custom->setCheckable(true);
    custom->setActionGroup(sizes);
    QObject::connect(custom, &QAction::triggered, this, [this] { Custom1Click(); });
    ScreenMenu->addSeparator();
    auto* layouts = new QActionGroup(ScreenMenu);
    for (int32_t tag = 0; tag < 4; ++tag) {
        QAction* a = ScreenMenu->addAction(kLayoutNames[tag][1]);
        a->setObjectName(kLayoutNames[tag][0]);
        a->setCheckable(true);
        a->setActionGroup(layouts);
        QObject::connect(a, &QAction::triggered, this, [this, tag] { QuarterSize1Click(tag); });
    }
    QObject::connect(ScreenMenu, &QMenu::aboutToShow, this, [this] { ScreenMenuPopup(); });
}

void TfrmEditWindow::ShowScreenMenu(QWidget* button)
{
    ScreenMenuPopup();
    QPoint at = button ? button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)) : QCursor::pos();
    const int32_t displayWidth = DisplayWidth();
    if (at.x() < 0 || at.x() >= displayWidth)
        at.setX(displayWidth / 2);
    ScreenMenu->popup(at);
}

void TfrmEditWindow::ScreenMenuPopup()
{
    // The page stores its size after halving, so it is doubled back before the comparison: 512 by
    // 384 with both bits set ticks 1024x768. If no row matches, Custom is ticked.
    const int32_t fullW = FPage->Width * ((FPage->SizeFlags & 2) ? 2 : 1);
    const int32_t fullH = FPage->Height * ((FPage->SizeFlags & 1) ? 2 : 1);
    bool found = false;
    for (const TScreenSize& s : kScreenSizes) {
        const bool match = s.width == fullW && s.height == fullH;
        MenuAction(s.name)->setChecked(match);
        found = found || match;
    }
    MenuAction("Custom1")->setChecked(!found);
    MenuAction(kLayoutNames[FPage->SizeFlags & 3][0])->setChecked(true);
}

void TfrmEditWindow::N1024x7681Click(int32_t width)
{
    for (const TScreenSize& s : kScreenSizes)
        if (s.width == width)
            SetPageSize(s.width, s.height, FPage->SizeFlags);
}

void TfrmEditWindow::QuarterSize1Click(int32_t tag)
{
    const int32_t flags = (FPage->SizeFlags & ~3) | (tag & 3);
    if (flags == FPage->SizeFlags)
        return;
    // The full size is worked out with the old layout, and SetPageSize halves it again for the new
    // one. A page of 1024 by 384 with flag 1 has a full size of 1024 by 768; tag 2 turns it into
    // 512 by 768. Bits above the low two are carried over.
    const int32_t fullW = FPage->Width * ((FPage->SizeFlags & 2) ? 2 : 1);
    const int32_t fullH = FPage->Height * ((FPage->SizeFlags & 1) ? 2 : 1);
    SetPageSize(fullW, fullH, flags);
}

void TfrmEditWindow::Custom1Click()
{
    auto& hook = EditDialogHooks().CustomSize;
    int32_t w = FPage->Width, h = FPage->Height;
    if (hook && hook(this, w, h))
        SetPageSize(w, h, FPage->SizeFlags);
}

// Takes the full size and halves it by the layout bits before storing it. Everything that can
// refuse, including the user's Cancel, comes before PushUndo, so false means that the page was not
// touched. The check that the old size is at least 1 also protects the divisions for the scale
// factors.
bool TfrmEditWindow::SetPageSize(int32_t width, int32_t height, int32_t flags)
{
    if (width == FPage->Width && height == FPage->Height && flags == FPage->SizeFlags)
        return false;
    if (flags & 2)
        width /= 2;
    if (flags & 1)
        height /= 2;
    // Pages from elsewhere may carry any size: only real sizes are taken.
    if (width < 1 || width > kMaxPageSide || height < 1 || height > kMaxPageSide || FPage->Width < 1 ||
        FPage->Height < 1)
        return false;
    double sx = 1.0, sy = 1.0;
    if (FPage->FirstLine) {
        const int32_t answer =
            Ask("Do you want to rescale all items on the page to the new size?", mtWarning,
                MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel));
        if (answer == mrCancel)
            return false;
        if (answer == mrYes) {
            // Only Yes sets the factors; after No they stay at 1 and the items keep their places.
            sx = double(width) / FPage->Width;
            sy = double(height) / FPage->Height;
        }
    }
    PushUndo();
    TidyCurrentItem();
    FReadOnly = false;
    if (sx != 1.0 || sy != 1.0) {
        auto scale = [sx, sy](TRect& r) {
            // Left and top are cut while right and bottom are rounded, halves to even. From 1024
            // to 640 the factor is 0.625, so edges at 100 and 300 give 62.5 and 187.5, which
            // become 62 and 188.
            r = TRect{int32_t(std::trunc(r.Left * sx)), int32_t(std::trunc(r.Top * sy)),
                      int32_t(std::nearbyint(r.Right * sx)), int32_t(std::nearbyint(r.Bottom * sy))};
        };
        for (TTextLine* l = FPage->FirstLine; l; l = l->Next) {
            scale(l->Rect);
            scale(l->Rect2);
            // Font heights follow the vertical factor alone. Cutting toward zero keeps the sign:
            // -24 at 0.625 becomes -15.
            l->Font.Height = int32_t(std::trunc(l->Font.Height * sy));
            for (TTextPhrase* p = l->FirstPhrase; p; p = p->Next) {
                scale(p->WrapRect);
                p->Font.Height = int32_t(std::trunc(p->Font.Height * sy));
            }
        }
        EndEdit();
    }
    FBackgroundDirty = true;
    FFrameAll = true;
    FPage->SizeFlags = flags;
    FPage->Width = width;
    FPage->Height = height;
    if (!FModified) {
        FModified = true;
    }
    UpdateScrollRange();
    UpdateCaretGeometry();
    UpdateCaret();
    UpdateCaption();
    InvalidateArea(nullptr);
    return true;
}

int32_t TfrmEditWindow::Ask(const AnsiString& question, int32_t type, int32_t buttons)
{
    FAskType = type;
    return AskQuestion(question, buttons);
}

// --- Page commands

void TfrmEditWindow::AdjustViewArea()
{
    auto& hook = EditDialogHooks().Rectangle;
    TRect r = GetDisplayClientRect();
    if (!hook)
        return;
    Editor().HidePanelsForView();
    const bool ok = hook(this, r);
    // The panels come back before the answer is looked at, so Cancel restores them too.
    Editor().RestorePanelsAfterView();
    if (!ok)
        return;
    SetDisplayClientRect(r);
    FBackgroundDirty = true;
    FFrameAll = true;
    InvalidateArea(nullptr);
}

void TfrmEditWindow::EditPageLayers()
{
    auto& hook = EditDialogHooks().EditLayers;
    if (!hook || !CheckWritable())
        return;
    // The dialog writes straight into the page, so the state for undo has to be taken beforehand;
    // it also serves to tell whether anything changed. EditPageGrid works the same way.
    auto before = Snapshot();
    if (!hook(this, *FPage))
        return;
    // OK without a change leaves no undo step.
    if (before && FPage->EditLayer == before->EditLayer && FPage->BackLayer == before->BackLayer &&
        FPage->Flags == before->Flags)
        return;
    TakeUndoStep(std::move(before));
    EndEdit();
    ClearSelection();
    FBackgroundDirty = true;
    FFrameAll = true;
    InvalidateArea(nullptr);
}

void TfrmEditWindow::EditPageGrid()
{
    auto& hook = EditDialogHooks().EditGrid;
    if (!hook || !CheckWritable())
        return;
    auto before = Snapshot();
    if (!hook(this, *FPage))
        return;
    if (before && FPage->GridX == before->GridX && FPage->GridY == before->GridY)
        return;
    TakeUndoStep(std::move(before));
    EndEdit();
    FBackgroundDirty = true;
    FFrameAll = true;
    InvalidateArea(nullptr);
}

void TfrmEditWindow::TogglePageProtect()
{
    if (!CheckWritable())
        return;
    // Cleared here and again at the end, so that the change gets an undo step of its own and the
    // next edit does not join it.
    FUndoTaken = false;
    BeginEdit();
    FPage->Flags ^= pgProtected;
    const bool on = (FPage->Flags & pgProtected) != 0;
    if (on) {
        ClearCurrentItem();
        Editor().ShowPageProtected();
    } else {
        Editor().ShowPageUnprotected();
    }
    // Each line follows the page, whatever it was before: lifting the page's protection also lifts
    // that of a line that had been protected by itself.
    for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
        l->Flags = on ? (l->Flags | lfProtected) : (l->Flags & ~lfProtected);
    EndEdit();
    FUndoTaken = false;
    InvalidateArea(nullptr);
}

void TfrmEditWindow::EditComment()
{
    if (!CheckWritable())
        return;
    AnsiString comment = FPage->Comment;
    const bool ok = InputText("Enter Comment", "Enter the comment for this text-page", comment);
    if (!ok || comment == FPage->Comment)
        return;
    FUndoTaken = false;
    BeginEdit();
    FPage->Comment = comment;
    EndEdit();
    FUndoTaken = false;
    UpdateCaption();
}

void TfrmEditWindow::AttachSound()
{
    if (!CheckWritable())
        return;
    // The question comes up only when a sound is already linked. No removes the link as its own
    // undo step; Yes goes on to the file dialog, which starts from the present file.
    if (!FPage->Sound.empty()) {
        if (Ask("Should a sound file be linked to this page?", mtConfirmation,
                MsgDlgButton(mbYes) | MsgDlgButton(mbNo)) != mrYes) {
            FUndoTaken = false;
            BeginEdit();
            FPage->Sound.clear();
            EndEdit();
            FUndoTaken = false;
            return;
        }
    }
    auto& hook = EditDialogHooks().OpenFile;
    AnsiString name = FPage->Sound.empty() ? AnsiString() : ExpandDataPath(FPage->Sound);
    if (!hook || !hook(this, name, GetSoundFilter()) || name.empty())
        return;
    const AnsiString sound = CompactDataPath(ExpandPictureEntry(name));
    if (sound == FPage->Sound)
        return;
    FUndoTaken = false;
    BeginEdit();
    FPage->Sound = sound;
    EndEdit();
    FUndoTaken = false;
}

void TfrmEditWindow::ImportText()
{
    auto& hook = EditDialogHooks().AsciiImport;
    if (!hook)
        return;
    auto before = Snapshot();
    Editor().HidePanelsForView();
    const bool ok = hook(this, *FPage);
    Editor().RestorePanelsAfterView();
    // The dialog has worked on the page itself, so the undo step uses the snapshot from before it.
    if (ok && !FReadOnly) {
        TakeUndoStep(std::move(before));
        EndEdit();
    }
}

void TfrmEditWindow::EditBlendedBackground()
{
    auto& hook = EditDialogHooks().EditEffect;
    if (!hook || !CheckWritable())
        return;
    TTextLine* item = nullptr;
    // An existing background is recognised by its shape: a borderless box without picture, on
    // layer 0, with an active Blend effect and exactly the page's size. On a 640 by 480 page a box
    // ending at 639 does not count, and a new one is made.
    for (TTextLine* l = FPage->FirstLine; l && !item; l = l->Next)
        if (l->Rect.Left == 0 && l->Rect.Top == 0 && l->Rect.Right == FPage->Width && l->Rect.Bottom == FPage->Height &&
            (l->Flags & lfBox) && !(l->Flags & lfPicture) && l->BorderStyle == 0 && l->Effect.Active &&
            l->Effect.GetName() == "Blend" && l->Layer == 0)
            item = l;
    // Taken before AddLine, so undoing the step also removes a newly made item.
    auto before = Snapshot();
    const bool created = item == nullptr;
    if (created) {
        item = FPage->AddLine();
        item->Flags = 0x1001;
        item->BorderStyle = 0;
        item->Layer = 0;
        item->Effect.Active = 1;
        item->Effect.SetName("Blend");
        item->Rect = TRect{0, 0, FPage->Width, FPage->Height};
    }
    if (!hook(this, *FPage, *item, nullptr, emBackground)) {
        // The item had to be on the page for the dialog, so on Cancel a new one is taken off
        // again. An item that was there before stays.
        if (created)
            FPage->DeleteLine(item);
        return;
    }
    ClearSelection();
    BeginItemChange(item);
    if (created) {
        item->Flags &= ~lfHidden;
        SendItemToBack(item);
    }
    EndItemChange(item);
    TakeUndoStep(std::move(before));
    EndEdit();
}

void TfrmEditWindow::EditTextAnimation()
{
    auto& hook = EditDialogHooks().TextAnimation;
    TTextLine* item = FCurrentItem;
    if (!hook || !item || !CheckWritable())
        return;
    auto before = Snapshot();
    BeginItemChange(item);
    const bool ok = hook(this, *item);
    // Closes the BeginItemChange above on Cancel as well; only the undo step depends on the
    // answer.
    EndItemChange(item);
    if (ok) {
        TakeUndoStep(std::move(before));
        EndEdit();
    }
}

void TfrmEditWindow::PreviewPage()
{
    // The preview runs on a copy, so the edited page does not change while it plays. The page's
    // own display is paused for that time and resumed only after the copy's display has stopped.
    std::unique_ptr<TTextPage> clone = ClonePage(*FPage);
    if (!clone)
        return;
    const bool weather = Editor().RequestWeatherPlugin();
    const TRect display{0, 0, DisplayWidth(), DisplayHeight()};
    auto image = BuildPageBitmap(clone.get(), true, &display, 0);
    auto& hook = EditDialogHooks().PreviewPage;
    if (image && hook) {
        FPage->PauseDisplay();
        BeforePreview();
        hook(this, *clone, *image, FPage->Sound.empty() ? AnsiString() : ExpandDataPath(FPage->Sound));
        clone->StopDisplay();
        AfterPreview();
        FPage->ResumeDisplay();
    }
    // The copy goes first, so that none of its items is left when the weather plugin is released.
    clone.reset();
    if (weather)
        Editor().ReleaseWeatherPlugin();
}

// --- Printing

AnsiString TfrmEditWindow::PrintTitle() const
{
    return FFileName.empty() ? AnsiString("Text Page - unnamed") : "Text Page - [" + CompactDataPath(FFileName) + "]";
}

void TfrmEditWindow::PrintPage()
{
    if (!FPage->FirstLine)
        return;
    // 0 prints an ordinary page as one picture, 1 a crawl as pictures in bands, 2 a crawl as plain
    // text. Plain text skips the Printer Selection and its option.
    int32_t mode = 0;
    if (FCrawlMode) {
        const int32_t answer = Ask("Do you want to print using the display formatting?", mtInformation,
                                   MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel));
        if (answer != mrYes && answer != mrNo)
            return;   // Cancel withdraws the print
        mode = answer == mrYes ? 1 : 2;
    }
    TPrinter& printer = Printer();
    // Named before the Printer Selection, whose Setup proposes a file name from the job's.
    printer.Device().setDocName(AnsiToQString(PrintTitle()));
    int32_t option = 0;
    if (mode != 2) {
        auto& hook = EditDialogHooks().PrinterSelection;
        if (!hook || !hook(this, option))
            return;
    }
    // Up for as long as the job is being printed.
    std::unique_ptr<QDialog> prompt(CreatePromptWindow(this, "Printing Page", "Please wait, printing page..."));
    prompt->show();
    // Printing keeps the event loop from running, so the prompt gets its chance to be drawn here.
    QCoreApplication::processEvents();
    try {
        if (mode == 2) {
            PrintCrawlText(printer);
        } else if (mode == 1) {
            PrintCrawlBands(printer, option);
        } else {
            printer.BeginDoc();
            auto image = BuildPageBitmap(FPage.get(), false, nullptr, 0);
            if (image) {
                TPrintGraphic print(printer);
                print.Dither = option != 0;
                print.Print(*image, false);
            }
            printer.EndDoc();
        }
    } catch (const std::exception& e) {
        try {
            // Abort may throw as well; that is swallowed so that the message shows the error that
            // stopped the job.
            printer.Abort();
        } catch (...) {
        }
        ShowMessage(e.what());
    }
}

// Gives the x at which each band starts: a line of 2500 in bands of 1024 gives 0, 1024 and 2048.
// An empty line still gives one band at 0. The counter has 64 bits, so the last step cannot
// overflow near the top of the 32-bit range.
std::vector<int32_t> CrawlBandStarts(int32_t lineWidth, int32_t bandWidth)
{
    std::vector<int32_t> starts;
    // One pixel per band at least, however narrow the screen.
    bandWidth = std::max(1, bandWidth);
    for (int64_t x = 0; x < std::max(1, lineWidth); x += bandWidth)
        starts.push_back(int32_t(x));
    return starts;
}

// Cuts the crawl's single line into pictures as wide as the display and prints them below each
// other. It works on a copy because the line's Rect is moved for each band.
void TfrmEditWindow::PrintCrawlBands(TPrinter& printer, int32_t option)
{
    std::unique_ptr<TTextPage> clone = ClonePage(*FPage);
    TTextLine* line = clone ? clone->FirstLine : nullptr;
    if (!line)
        return;
    line->Rect = TRect{0, 0, 0, 0};
    TCanvas& measure = ScratchCanvas();
    TRect extent;
    clone->CalcLineRect(measure, *line, &extent);
    const int32_t height = std::clamp(extent.Bottom - extent.Top, 1, kMaxPageSide);
    const int32_t bandWidth = std::clamp(DisplayWidth(), 1, kMaxPageSide);
    const int32_t left = extent.Left, top = extent.Top;
    // Moves the line so that its measured extent, not its Rect, begins at 0,0; the bands are
    // counted from there.
    line->Rect = TRect{line->Rect.Left - left, line->Rect.Top - top, line->Rect.Right - left, line->Rect.Bottom - top};
    printer.BeginDoc();
    TPrintGraphic print(printer);
    print.Dither = option != 0;
    int32_t y = 0;
    bool printed = false;
    int32_t shifted = 0;
    for (int32_t start : CrawlBandStarts(extent.Right - extent.Left, bandWidth)) {
        // The starts are absolute but the line is moved step by step, so only the difference
        // counts: for starts of 0, 1024 and 2048 the shifts are 0, 1024 and 1024.
        const int32_t dx = start - shifted;
        line->Rect = TRect{line->Rect.Left - dx, line->Rect.Top, line->Rect.Right - dx, line->Rect.Bottom};
        shifted = start;
        TPageBitmap band;
        band.SetSize(bandWidth, height);
        band.Canvas().Brush().SetColor(clWhite);
        band.Canvas().FillRect(TRect{0, 0, bandWidth, height});
        clone->DrawLineWithEffect(line, band.Canvas(), 0);
        TPoint size;
        // A page break needs something printed before it, so the job does not begin with a blank
        // page.
        if (printed && y + height > printer.PageHeight()) {
            printer.Device().newPage();
            y = 0;
        }
        print.PrintAt(0, y, size, false, band);
        // The height comes back from PrintAt in size; the next band starts one unit below it.
        y += size.Y + 1;
        printed = true;
    }
    printer.EndDoc();
}

void TfrmEditWindow::PrintCrawlText(TPrinter& printer)
{
    AnsiString text;
    if (FPage->FirstLine)
        for (TTextPhrase* p = FPage->FirstLine->FirstPhrase; p; p = p->Next)
            text += (p->Flags & 0x60) ? AnsiString(size_t(std::max(1, p->TextLength)), ' ') : p->Text;
    QPrinter& device = printer.Device();
    QPainter painter;
    // The painter opens the job itself, so there is no BeginDoc on this path. The exception ends
    // up in PrintPage, which aborts and shows it.
    if (!painter.begin(&device))
        throw EInOutError("The printer could not be opened");
    QFont font("Liberation Mono");
    font.setPointSize(10);
    painter.setFont(font);
    // Measured for the printer and not the screen, so the advances are in the same pixels as the
    // width they are compared with.
    const QFontMetrics metrics(font, &device);
    const int width = std::max(1, int(device.pageLayout().paintRectPixels(device.resolution()).width()));
    const int height = std::max(1, int(device.pageLayout().paintRectPixels(device.resolution()).height()));
    const std::vector<AnsiString> lines = WrapTextForPrinting(text, [&](const AnsiString& part) {
        return metrics.horizontalAdvance(AnsiToQString(part)) <= width;
    });
    // drawText places the baseline at y, so the first line of a page starts one ascent down; at 0
    // it would be cut off above.
    int y = metrics.ascent();
    for (const AnsiString& line : lines) {
        if (y > height) {
            device.newPage();
            y = metrics.ascent();
        }
        painter.drawText(0, y, AnsiToQString(line));
        y += std::max(1, metrics.lineSpacing());
    }
    painter.end();
}

// --- Spelling

void TfrmEditWindow::SpellCheckPage()
{
    // The namespace has to be written out: the plain name would find this method, which hides the
    // free function.
    kym::SpellCheckPage(*this);
}

void TfrmEditWindow::ShowError(const AnsiString& message)
{
    ShowMessage(message);
}

} // namespace kym
