/*
 * Shows one page for editing and keeps its picture current. Layers below the edit layer are drawn
 * into FBackground and reused; the frame is that picture with the edit layer and higher ones drawn
 * over it, and the surface adds caret and selection marks at paint time. A change to a line is
 * bracketed by BeginItemChange and EndItemChange, which record the old and new areas as dirty.
 * UpdateFrame, run by the next paint, redraws those areas, or everything when FFrameAll or
 * FBackgroundDirty is set. BeginEdit and EndEdit look after the undo step and the modified state.
 */
#include "editor/fEditWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/uAddressFetch.h"
#include "foundation/ui/uAddCtrls.h"
#include "foundation/uDisplayArea.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/dib.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/ui/keytext.h"

namespace kym {

namespace {

// Page sides are clamped to this, so the largest 32-bit picture takes 8192 x 8192 x 4 bytes, or
// 256 MiB.
constexpr int32_t kMaxBitmapSide = 8192;
constexpr uint32_t kOpaqueBlack = 0xFF000000;

// The page pictures of closed edit windows (GUI thread only), kept for the next window to open:
// a new image of page size costs a page fault every 4 KiB on its first pass, which on a busy
// machine took longer than drawing the page. At most kSpareImages are kept.
constexpr size_t kSpareImages = 2;
std::vector<std::unique_ptr<TDibImage>>& SpareImages()
{
    static std::vector<std::unique_ptr<TDibImage>> spares;
    return spares;
}

// Moves the image out of the bitmap into the spare list. Empty bitmaps and other pixel formats are
// left alone, since ClearToBlack takes only 32-bit spares; when the list is full the oldest image
// goes first.
void KeepSpareImage(TBitmap& bitmap)
{
    if (bitmap.Empty() || bitmap.Image().Format() != pf32bit)
        return;
    auto& spares = SpareImages();
    if (spares.size() >= kSpareImages)
        spares.erase(spares.begin());
    spares.emplace_back(bitmap.ReleaseHandle());
}

// Makes a page bitmap (32 bits, alpha ignored) a black picture of w x h, its old pixels dropped,
// in one pass over the memory (not three: zeroed, made white by SetSize, then filled black). At
// a new size it takes a kept image of that size, filled black, or else a new image, which
// starts zeroed, that is black. With clear false a kept image keeps its old pixels: for a
// picture that is drawn over in full before it is shown.
void ClearToBlack(TBitmap& bitmap, int32_t w, int32_t h, bool clear = true)
{
    if (bitmap.Width() == w && bitmap.Height() == h) {
        if (clear)
            bitmap.Image().Fill(kOpaqueBlack);
        return;
    }
    auto& spares = SpareImages();
    for (auto it = spares.begin(); it != spares.end(); ++it) {
        TDibImage& spare = **it;
        if (spare.Width() == w && spare.Height() == h && spare.Format() == pf32bit) {
            spare.SetAlpha(afIgnored);
            if (clear)
                spare.Fill(kOpaqueBlack);
            // The image is released to the bitmap before its entry is erased; erasing first would
            // delete it.
            bitmap.SetHandle(it->release());
            spares.erase(it);
            return;
        }
    }
    bitmap.SetHandle(new TDibImage(w, h, pf32bit));
}
constexpr TColor kNoColour = 0x1FFFFFFF;

// Zero or a negative side becomes 1 and 9000 becomes 8192, so a bitmap of this size has at least
// one pixel.
int32_t ClampSide(int32_t v)
{
    return std::clamp(v, 1, kMaxBitmapSide);
}

// Swaps edges that are the wrong way round: Left 50 and Right 20 become 20 and 50.
TRect Normalised(TRect r)
{
    if (r.Right < r.Left)
        std::swap(r.Left, r.Right);
    if (r.Bottom < r.Top)
        std::swap(r.Top, r.Bottom);
    return r;
}

// Right and Bottom are exclusive, so rectangles that merely share an edge, such as 0 to 10 and 10
// to 20, do not intersect.
bool Intersects(const TRect& a, const TRect& b)
{
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// The sides are widened before they are multiplied: 65536 x 65536 would not fit in 32 bits.
int64_t Area(const TRect& r)
{
    return int64_t(r.Right - r.Left) * int64_t(r.Bottom - r.Top);
}

// Offsets a rectangle, false when an edge would leave the 32-bit range.
bool OffsetRect(TRect& r, int64_t dx, int64_t dy)
{
    // The sums are made in 64 bits and r is written only after all four pass, so a failure leaves
    // the rectangle as it was.
    const int64_t v[4] = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    for (int64_t x : v)
        if (x < INT32_MIN || x > INT32_MAX)
            return false;
    r = TRect{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    return true;
}

// A reversed rectangle counts as empty, just like one of zero width or height.
bool RectEmpty(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

// The copy has pixels of its own, so it stays valid when the bitmap is redrawn or freed.
QImage ToImage(TBitmap& bitmap)
{
    return bitmap.Image().ConstView().copy();
}

void DottedRect(TCanvas& canvas, const TRect& r)
{
    // An inverted dotted frame: drawing it twice leaves the canvas as it was.
    const TRect n = Normalised(r);
    // Every second pixel is inverted. In a rectangle one pixel high the top and bottom rows are
    // the same, and a second inversion would wipe out the first, hence the check inside.
    for (int32_t x = n.Left; x < n.Right; x += 2) {
        canvas.InvertRect(TRect{x, n.Top, x + 1, n.Top + 1});
        if (n.Bottom - 1 > n.Top)
            canvas.InvertRect(TRect{x, n.Bottom - 1, x + 1, n.Bottom});
    }
    // Starts two rows down because the corner dot at Top is already inverted, and stops short of
    // the bottom row, which the loop above has done.
    for (int32_t y = n.Top + 2; y < n.Bottom - 1; y += 2) {
        canvas.InvertRect(TRect{n.Left, y, n.Left + 1, y + 1});
        if (n.Right - 1 > n.Left)
            canvas.InvertRect(TRect{n.Right - 1, y, n.Right, y + 1});
    }
}

// Turns Qt modifiers into the ss bits the window's handlers expect. A held mouse button is not a
// modifier, so mouseMoveEvent adds ssLeftHeld itself.
int32_t KeyShift(Qt::KeyboardModifiers m)
{
    int32_t s = 0;
    if (m & Qt::ShiftModifier)
        s |= ssShift;
    if (m & Qt::ControlModifier)
        s |= ssCtrl;
    if (m & Qt::AltModifier)
        s |= ssAlt;
    return s;
}

} // namespace

// --- The surface

TEditSurface::TEditSurface(TfrmEditWindow& window) : QWidget(nullptr), FWindow(window)
{
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held as well; the handler tells them from a drag by
    // ssLeftHeld.
    setMouseTracking(true);
    // paintEvent covers the exposed area from the frame, so Qt need not erase it first, which
    // would flicker.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Dead-key compositions come from the input method as committed text.
    setAttribute(Qt::WA_InputMethodEnabled, true);
}

// Brings the frame up to date, then copies just the exposed rectangle. Marks and caret are
// inverted on top of the widget and stay out of the frame, so moving them needs no redraw of the
// page.
void TEditSurface::paintEvent(QPaintEvent* event)
{
    FWindow.UpdateFrame();
    QPainter painter(this);
    const QRect r = event->rect();
    const QImage view = FWindow.FFrame->Image().ConstView();
    painter.drawImage(r.topLeft(), view, r);
    FWindow.PaintOverlays(painter);
    // Our own caret, inverted over what is painted.
    if (hasFocus() && FWindow.FCurrentItem && FWindow.FCaretHeight > 0 && !FWindow.FTracking) {
        // The caret stands on the lower edge of the line: with FLineHeight 30 and FCaretHeight 16
        // it starts 14 pixels below FCaretY.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.fillRect(QRect(FWindow.FCaretX, FWindow.FCaretY + FWindow.FLineHeight - FWindow.FCaretHeight, 2,
                               FWindow.FCaretHeight),
                         Qt::white);
    }
}

// Buttons other than the right one are passed on as ebLeft.
void TEditSurface::mousePressEvent(QMouseEvent* e)
{
    const TEditButton b = e->button() == Qt::RightButton ? ebRight : ebLeft;
    FWindow.PBMouseDown(b, KeyShift(e->modifiers()), int32_t(e->position().x()), int32_t(e->position().y()));
}

void TEditSurface::mouseMoveEvent(QMouseEvent* e)
{
    int32_t s = KeyShift(e->modifiers());
    if (e->buttons() & Qt::LeftButton)
        s |= ssLeftHeld;
    FWindow.PBMouseMove(s, int32_t(e->position().x()), int32_t(e->position().y()));
}

void TEditSurface::mouseReleaseEvent(QMouseEvent* e)
{
    const TEditButton b = e->button() == Qt::RightButton ? ebRight : ebLeft;
    FWindow.PBMouseUp(b, KeyShift(e->modifiers()), int32_t(e->position().x()), int32_t(e->position().y()));
}

// FormKeyDown sees the key first. Only if it returns false is the typed text sent on to
// FormKeyPress, one character at a time.
void TEditSurface::keyPressEvent(QKeyEvent* e)
{
    int key = e->key();
    // Qt gives the numeric pad and the main keyboard the same code for plus and minus; the added
    // bit lets FormKeyDown tell them apart.
    if (key == Qt::Key_Plus && (e->modifiers() & Qt::KeypadModifier))
        key = Qt::Key_Plus | 0x10000000;   // numeric-pad plus
    if (key == Qt::Key_Minus && (e->modifiers() & Qt::KeypadModifier))
        key = Qt::Key_Minus | 0x10000000;
    if (FWindow.FormKeyDown(key, KeyShift(e->modifiers())))
        return;
    for (char c : TypedAnsiText(*e))
        FWindow.FormKeyPress(c);
}

bool TEditSurface::event(QEvent* e)
{
    if (e->type() == QEvent::InputMethod) {
        // Committed text can hold several characters and has no key code, so it goes straight to
        // FormKeyPress without passing FormKeyDown.
        for (char c : PrintableAnsiText(static_cast<QInputMethodEvent*>(e)->commitString()))
            FWindow.FormKeyPress(c);
        e->accept();
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // QWidget::event would use Tab and Shift+Tab to move the focus, so they are handed to
        // keyPressEvent before it gets them.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

// --- Creation

TfrmEditWindow::TfrmEditWindow(QWidget* frame, int32_t context, bool crawl)
    : TMDIChildForm(frame), FCrawlMode(crawl), FTransparencyAllowed(!crawl), FAutoWrap(!crawl), FNoTemplate(crawl),
      FContext(context)
{
    Editor();   // refuses a foreign owner before anything is made
    InstallDialogSeams();
    InstallLineMeasureHooks();
    setWindowTitle("frmEditWindow");
    FModel.TransparencyAllowed = FTransparencyAllowed;
    FSampleLine = LineClass();
    FSamplePhrase = PhraseClass();
    FBackground = std::make_unique<TPageBitmap>();
    FScroll = new TKeyScrollBox(this);
    FPB = new TEditSurface(*this);
    FScroll->setWidget(FPB);
    // A picture on a server is drawn once a worker has fetched it (UpdateFrame waits on no server).
    AddressFetches().Listen(this, [this](const AnsiString& address) {
        // FPage is null until the first TakePage, hence the test. One matching line is enough, as
        // a dirty background makes UpdateFrame redraw every line.
        for (TTextLine* line = FPage ? FPage->FirstLine : nullptr; line; line = line->Next)
            if ((line->Flags & lfPicture) && PictureEntryFile(line->Text) == address) {
                FBackgroundDirty = true;
                InvalidateArea(nullptr);
                return;
            }
    });
    // The scroll box takes no focus, so that keys go to the surface inside it.
    FScroll->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FScroll);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(pal);
    setAutoFillBackground(true);

    actCut = new QAction("C&ut", this);
    actCopy = new QAction("&Copy", this);
    actPaste = new QAction("&Paste", this);
    actDelete = new QAction("&Delete", this);
    QObject::connect(actCut, &QAction::triggered, this, [this] { actCutExecute(); });
    QObject::connect(actCopy, &QAction::triggered, this, [this] { actCopyExecute(); });
    QObject::connect(actPaste, &QAction::triggered, this, [this] { actPasteExecute(); });
    QObject::connect(actDelete, &QAction::triggered, this, [this] { actDeleteExecute(true); });
    popBox = new QMenu(this);
    QObject::connect(popBox->addAction("Cancel Selection"), &QAction::triggered, this, [this] { Cancel1Click(); });
    QObject::connect(popBox->addAction("Create &Box"), &QAction::triggered, this, [this] { CreateBoxFromBand(); });
    popBox->addActions({actCut, actCopy, actPaste, actDelete});
    BuildItemMenus();
    BuildScreenMenu();

    // From here on the window has a page; UpdateCaption and UpdateActions below read FPage without
    // a check.
    auto page = PageClass();
    TakePage(std::move(page));
    if (crawl)
        TfrmEditWindow::SetCrawlMode();
    UpdateCaption();
    UpdateActions();
    CreateInParent();
    if (!FNoTemplate) {
        // The template's content is kept but its path and read-only state are dropped, so the
        // window holds a new, unnamed page that can be edited. With no template, or one that fails
        // to load, the page made above stays.
        const AnsiString path = Editor().TemplatePagePath();
        if (!path.empty() && FileExists(path) && LoadPage(path, false, false)) {
            FFileName.clear();
            FReadOnly = false;
            PageLoaded();
        }
    }
}

TfrmEditWindow::~TfrmEditWindow()
{
    // Must come first: SetFrameAction, UpdateActions and the queued activation message test it and
    // leave the frame alone while the window goes.
    FDestroying = true;
    EndTracking();
    if (FWeatherRequested) {
        // Cast here instead of through Editor(), which throws when the owner does not fit; an
        // exception must not leave a destructor.
        FWeatherRequested = false;
        if (auto* frame = dynamic_cast<IEditFrame*>(Owner()))
            frame->ReleaseWeatherPlugin();
    }
    if (FPage) {
        FPage->StopDisplay();
        FPage->OwnerWindow = nullptr;
    }
    FCurrentItem = nullptr;
    FCaretPhrase = nullptr;
    FUndoStack.clear();
    FRedoStack.clear();
    // The next window to open takes over the page pictures.
    if (FFrame)
        KeepSpareImage(*FFrame);
    // FBackground exists from construction on, while FFrame is first made by UpdateFrame, so only
    // the latter needs the null test.
    KeepSpareImage(*FBackground);
}

// Casts the owner anew on each call and throws when it is no IEditFrame, so callers get a usable
// reference or an exception and never a null.
IEditFrame& TfrmEditWindow::Editor() const
{
    auto* frame = dynamic_cast<IEditFrame*>(Owner());
    if (!frame)
        throw EInvalidOperation("Owner must be descendant of TfrmTextEditor");
    return *frame;
}

void TfrmEditWindow::AttachPage(TTextPage& page)
{
    Editor().PrepareEditPage(page);
}

AnsiString TfrmEditWindow::GetPageExtension() const
{
    return Editor().GetPageExtension();
}

// A special line of kind 3, 4, 6 or 7 qualifies even with no content. Other lines, special ones
// included, need the picture flag or at least one phrase; null gives false.
bool TfrmEditWindow::HasProperties(TTextLine* line) const
{
    if (!line)
        return false;
    if (line->Flags & lfSpecial) {
        const int32_t k = line->SpecialKind();
        if (k == 3 || k == 4 || k == 6 || k == 7)
            return true;
    }
    return (line->Flags & lfPicture) || line->FirstPhrase;
}

void TfrmEditWindow::SetFrameAction(const AnsiString& name, bool enabled)
{
    if (!FDestroying)
        Editor().SetActionEnabled(name, enabled);
}

// Sets the frame's commands from the undo stacks, the current item and the page's protection, so
// it has to run after any of these changes.
void TfrmEditWindow::UpdateActions()
{
    if (FDestroying)
        return;
    ReportFormat();
    if (FPage->Flags & pgProtected)
        Editor().ShowPageProtected();
    else
        Editor().ShowPageUnprotected();
    SetFrameAction("actUndo", !FUndoStack.empty());
    SetFrameAction("actRedo", !FRedoStack.empty());
    SetFrameAction("actEffect", FCurrentItem != nullptr);
    SetFrameAction("actTextAnimation", FCurrentItem != nullptr);
    SetFrameAction("actCloneHotspot", FCurrentItem && FCurrentItem->IsSpecial(skHotSpot));
    Editor().SetActionAvailable("actGauges", !FCrawlMode);
}

// Where transparency is not allowed, as in a crawl, the page's default line and phrase get flag
// bits 0x808 and zero colours. Lines already on the page are not touched here.
void TfrmEditWindow::ApplyTransparency(TTextPage& page)
{
    if (FTransparencyAllowed)
        return;
    page.DefaultLine->Flags |= 0x808;
    page.DefaultLine->FillColor = 0;
    page.DefaultLine->BkColor2 = 0;
    page.DefaultPhrase->Flags |= 0x808;
    page.DefaultPhrase->BkColor = 0;
    page.DefaultPhrase->BkColor2 = 0;
}

// Takes ownership of a new page and drops the old one. The order matters: pointers and selections
// that refer to the old page are cleared, its display is stopped and its link to this window cut,
// and only then does the assignment to FPage destroy it. The undo stacks are not cleared here;
// OpenPage does that beforehand.
void TfrmEditWindow::TakePage(std::unique_ptr<TTextPage> page)
{
    // Nothing may point into the page that goes.
    FCurrentItem = nullptr;
    FCaretPhrase = nullptr;
    FCaretPos = 1;
    FSelLine = nullptr;
    FCharSelection = false;
    FBandSelection = false;
    FMarkedCount = 0;
    ForgetItemsHere();
    if (FPage) {
        FPage->StopDisplay();
        FPage->OwnerWindow = nullptr;
    }
    // The list holds plain pointers to lines of the old page, which would dangle after the
    // assignment.
    FHiddenByChange.clear();
    FPage = std::move(page);
    AttachPage(*FPage);
    ApplyTransparency(*FPage);
    FPage->OwnerWindow = this;
    for (TTextLine* l = FPage->FirstLine; l; l = l->Next) {
        l->Selected &= ~0x3;
        if (l->Selected & 1)
            ++FMarkedCount;
    }
    FBackgroundDirty = true;
    FFrameAll = true;
    // A page without a size is shown as 640 x 480. In a crawl the height comes from FCrawlHeight
    // instead.
    const int32_t w = ClampSide(FPage->Width > 0 ? FPage->Width : 640);
    const int32_t h = ClampSide(FPage->Height > 0 ? FPage->Height : 480);
    if (FPB)
        FPB->resize(w, FCrawlMode ? std::max(FCrawlHeight, 1) : h);
    InvalidateArea(nullptr);
}

// A null page changes nothing. Tracking and undo are ended while the old page still exists, and
// the display starts last, once the new page is in place and PageLoaded has run.
void TfrmEditWindow::OpenPage(std::unique_ptr<TTextPage> page, const AnsiString& fileName)
{
    if (!page)
        return;
    EndTracking();
    ClearUndo(true);
    TakePage(std::move(page));
    FFileName = fileName;
    FReadOnly = false;
    FModified = false;
    FUndoTaken = false;
    PageLoaded();
    StartPageDisplay();
}

int32_t TfrmEditWindow::ScrollPosition() const
{
    return FScroll ? FScroll->horizontalScrollBar()->value() : 0;
}

void TfrmEditWindow::SetReadOnly(bool readOnly)
{
    FReadOnly = readOnly;
    UpdateCaption();
}

// --- Painting

bool TfrmEditWindow::LayerShown(int32_t layer) const
{
    // With pgHideOtherLayers set, just the edit layer and BackLayer show: for EditLayer 3 and
    // BackLayer 0, a line on layer 2 is neither drawn nor selectable.
    if (!(FPage->Flags & pgHideOtherLayers))
        return true;
    return layer == FPage->EditLayer || layer == FPage->BackLayer;
}

// Null gives false, so callers can pass the result of a failed search. lfHidden is not looked at.
bool TfrmEditWindow::Selectable(const TTextLine* item) const
{
    return item && !(item->Flags & lfProtected) && LayerShown(item->Layer);
}

// A small bitmap made on first use, used for measuring. Its font stays as the last user left it,
// so code that depends on the font sets it first.
TCanvas& TfrmEditWindow::ScratchCanvas()
{
    if (!FScratch)
        FScratch = std::make_unique<TBitmap>(8, 8);
    return FScratch->Canvas();
}

// Measuring starts from the page's default font, whatever the canvas held before. The line's own
// Rect is returned; the outer rectangle is dropped.
TRect TfrmEditWindow::MeasureItem(TTextLine* item, TCanvas& canvas)
{
    FontRecordToFont(FPage->DefaultPhrase->Font, canvas.Font());
    TRect outer;
    FPage->CalcLineRect(canvas, *item, &outer);
    return item->Rect;
}

void TfrmEditWindow::DrawItem(TTextLine* item, TCanvas& canvas)
{
    MeasureItem(item, canvas);
    TRect saved = item->Rect;
    // A crawl line is drawn from the top left corner: 40,10 to 140,30 becomes 0,0 to 100,20. The
    // measured rectangle is put back at the end.
    if (FCrawlMode)
        OffsetRect(item->Rect, -int64_t(item->Rect.Left), -int64_t(item->Rect.Top));
    const int32_t tiled = item->Flags & lfTiled;
    // The tiled flag is taken off for this one draw and restored from the saved bit, so an untiled
    // line does not gain it.
    item->Flags &= ~lfTiled;
    FPage->DrawLineWithEffect(item, canvas, 0);
    item->Flags |= tiled;
    if (FCharSelection && FSelLine == item && FSelStart != FSelEnd) {
        // The two ends may be in either order and count from 1: a start of 5 and an end of 2 give
        // a = 1 and b = 4. FBandRect is set while Rect is still shifted, so in a crawl the band
        // lies where the text was drawn.
        int32_t a = std::min(FSelStart, FSelEnd) - 1, b = std::max(FSelStart, FSelEnd) - 1;
        const int32_t xa = MeasureLineChars(*item, ScratchCanvas(), std::max(a, 0));
        const int32_t xb = MeasureLineChars(*item, ScratchCanvas(), std::max(b, 0));
        FBandRect = TRect{item->Rect.Left + xa, item->Rect.Top, item->Rect.Left + xb, item->Rect.Bottom};
    }
    if (FCrawlMode)
        item->Rect = saved;
}

// Works in two stages: the layers below EditLayer go into FBackground if it is dirty, then that
// picture is copied to the canvas and the edit layer and higher ones are drawn over it, lowest
// first. A filter skips lines of the second stage that lie clear of it; null draws them all.
void TfrmEditWindow::PaintPage(TCanvas& canvas, bool overlays, const QRegion* filter)
{
    const int32_t w = canvas.Bitmap().Width(), h = canvas.Bitmap().Height();
    // Remembered because FBackgroundDirty is cleared below, while the second stage must still know
    // whether to add its lines to the restarted FMarkedCount.
    const bool redraw = FBackgroundDirty;
    if (FBackgroundDirty) {
        ++FBackgroundRedraws;
        ClearToBlack(*FBackground, w, h);
        FMarkedCount = 0;
        TCanvas& bc = FBackground->Canvas();
        bc.SetBkMode(TRANSPARENT);
        FPage->BeforeDrawLayers();
        // Only the layers lines use get a pass, as in the renderer.
        int64_t layer = INT64_MIN;
        for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
            if (l->Layer < FPage->EditLayer)
                layer = std::min<int64_t>(layer == INT64_MIN ? l->Layer : layer, l->Layer);
        // Each pass draws one layer and finds the next higher one in use. With lines on layers 0,
        // 5 and 2 and EditLayer 4 there are passes for 0 and 2; layer 5 is left to the second
        // stage. INT64_MIN means that no layer remains.
        while (layer != INT64_MIN) {
            int64_t next = INT64_MAX;
            for (TTextLine* l = FPage->FirstLine; l; l = l->Next) {
                if (l->Layer == layer) {
                    if (l->Selected & 1)
                        ++FMarkedCount;
                    if (LayerShown(l->Layer) && !(l->Flags & lfHidden) && !(l->DrawState & 0x1)) {
                        DrawItem(l, bc);
                        // Marks the line as drawn, so a later pass does not draw it again.
                        l->DrawState |= 0x1;
                    }
                } else if (l->Layer > layer && l->Layer < FPage->EditLayer) {
                    next = std::min<int64_t>(next, l->Layer);
                }
            }
            layer = next == INT64_MAX ? INT64_MIN : next;
        }
        FBackgroundDirty = false;
    }
    canvas.Draw(0, 0, *FBackground);
    canvas.SetBkMode(TRANSPARENT);
    // Starts at the edit layer even if no line is on it; that pass then merely finds the next
    // layer.
    int64_t layer = FPage->EditLayer;
    while (true) {
        int64_t next = INT64_MAX;
        for (TTextLine* l = FPage->FirstLine; l; l = l->Next) {
            if (l->Layer == layer) {
                if (redraw && (l->Selected & 1))
                    ++FMarkedCount;
                if (LayerShown(l->Layer) && !(l->Flags & lfHidden)) {
                    // Shadows, outlines and frames reach past the rectangle: a margin covers them.
                    const TRect& r = l->Rect;
                    constexpr int32_t m = 64;
                    if (!filter || filter->intersects(QRect(QPoint(r.Left - m, r.Top - m), QPoint(r.Right + m, r.Bottom + m))))
                        DrawItem(l, canvas);
                }
            } else if (l->Layer > layer) {
                next = std::min<int64_t>(next, l->Layer);
            }
        }
        if (next == INT64_MAX)
            break;
        layer = next;
    }
    if (overlays)
        DrawOverlays(canvas);
}

// Draws on a canvas the same marks that PaintOverlays puts on the widget, so a change to one
// belongs in the other too. Handles 1 to 8 are filled, while entry 9 is drawn as a dotted frame.
void TfrmEditWindow::DrawOverlays(TCanvas& canvas)
{
    if (!FCrawlMode) {
        const TRect view = GetDisplayClientRect();
        if (!RectEmpty(view))
            DottedRect(canvas, view);
    }
    if (FTracking) {
        for (int i = 1; i <= 8; ++i)
            canvas.InvertRect(FHandles[i]);
        DottedRect(canvas, FHandles[9]);
    }
    if (FRubberBand)
        DottedRect(canvas, FRubberRect);
    if (FBandSelection || (FCharSelection && FSelStart != FSelEnd))
        DottedRect(canvas, FBandRect);
}

// Returns a separate picture owned by the caller and leaves the frame as it is. It shares
// FBackground, though, and refreshes it when dirty.
std::unique_ptr<TBitmap> TfrmEditWindow::RenderPage(bool overlays)
{
    const int32_t w = ClampSide(FPage->Width > 0 ? FPage->Width : 640);
    const int32_t h = FCrawlMode ? ClampSide(std::max(FCrawlHeight, 1)) : ClampSide(FPage->Height > 0 ? FPage->Height : 480);
    auto bitmap = std::make_unique<TBitmap>();
    ClearToBlack(*bitmap, w, h);
    PaintPage(bitmap->Canvas(), overlays);
    return bitmap;
}

void TfrmEditWindow::UpdateFrame()
{
    // The page's pictures on servers are fetched on workers: drawn when they are in.
    const int32_t w = ClampSide(FPage->Width > 0 ? FPage->Width : 640);
    const int32_t h = FCrawlMode ? ClampSide(std::max(FCrawlHeight, 1)) : ClampSide(FPage->Height > 0 ? FPage->Height : 480);
    if (!FFrame)
        FFrame = std::make_unique<TPageBitmap>();
    // The background lies under every pixel, so when it is dirty a partial redraw would leave old
    // content outside the dirty region.
    if (FFrameAll || FBackgroundDirty || FFrame->Width() != w || FFrame->Height() != h) {
        // The background is drawn over every pixel of the frame first, so the frame needs no
        // clearing of its own; a new size only gets new pixels (zeroed, or a closed window's).
        if (FFrame->Width() != w || FFrame->Height() != h)
            ClearToBlack(*FFrame, w, h, false);
        PaintPage(FFrame->Canvas(), false);
        FFrameAll = false;
        FFrameDirty = QRegion();
        return;
    }
    if (FFrameDirty.isEmpty())
        return;
    TCanvas& canvas = FFrame->Canvas();
    // The region is copied and the field emptied before painting, so an area invalidated meanwhile
    // is kept for the next paint.
    const QRegion region = FFrameDirty;
    FFrameDirty = QRegion();
    // The clip keeps drawing inside the region and the filter saves drawing lines that lie outside
    // it. The canvas stays with the frame, so the clip has to come off again.
    canvas.SelectClipRgn(&region);
    PaintPage(canvas, false, &region);
    canvas.SelectClipRgn(nullptr);
}

void TfrmEditWindow::PaintOverlays(QPainter& painter)
{
    painter.save();
    // White in this mode inverts what is below, so marks show on light and dark content alike. The
    // save and restore keep the pen and mode from the caller.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(Qt::white);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    auto dotted = [&](const TRect& r) {
        const TRect n = Normalised(r);
        // Qt draws an outline one pixel wider and higher than the size given, so one is taken off:
        // edges 10 and 20 give width 9, which covers pixels 10 to 19.
        painter.drawRect(QRect(n.Left, n.Top, std::max(n.Right - n.Left - 1, 0), std::max(n.Bottom - n.Top - 1, 0)));
    };
    if (!FCrawlMode) {
        const TRect view = GetDisplayClientRect();
        if (!RectEmpty(view))
            dotted(view);
    }
    if (FTracking) {
        for (int i = 1; i <= 8; ++i)
            painter.fillRect(QRect(FHandles[i].Left, FHandles[i].Top, FHandles[i].Right - FHandles[i].Left,
                                   FHandles[i].Bottom - FHandles[i].Top),
                             Qt::white);
        dotted(FHandles[9]);
    }
    if (FRubberBand)
        dotted(FRubberRect);
    if (FBandSelection || (FCharSelection && FSelStart != FSelEnd))
        dotted(FBandRect);
    painter.restore();
}

// --- The change protocol

TRect TfrmEditWindow::GetItemArea(TTextLine* item, bool& belowEdit)
{
    TRect r = MeasureItem(item, ScratchCanvas());
    if (FCrawlMode) {
        OffsetRect(r, -int64_t(r.Left), -int64_t(r.Top));
        // A crawl without text still gets at least the caret's height, from which EndItemChange
        // sets the height of the surface.
        if (RectEmpty(r))
            r.Bottom = r.Top + std::max(FCaretHeight, 1);
    }
    // A repeated line covers one row per repetition, at most 1000: a row 20 high repeated 5 times
    // gives a height of 100. The sum is made in 64 bits and capped so that Bottom cannot overflow.
    const int32_t rows = std::clamp(CallLineRepeatCount(FPage.get(), item), 1, 1000);
    if (rows > 1)
        r.Bottom = int32_t(std::min<int64_t>(INT32_MAX, r.Top + int64_t(r.Bottom - r.Top) * rows));
    belowEdit = item->Layer < FPage->EditLayer;
    return r;
}

// Does nothing outside a crawl or for an unchanged height. Otherwise the surface is resized and
// the background marked dirty, since both pictures must be made anew at the new height.
void TfrmEditWindow::FitCrawlHeight(int32_t height)
{
    if (!FCrawlMode || height <= 0 || height == FCrawlHeight)
        return;
    FCrawlHeight = height;
    FBackgroundDirty = true;
    if (FPB)
        FPB->resize(FPB->width(), ClampSide(height));
}

// Records what to redraw and asks Qt for a paint; nothing is drawn here, so several changes can
// share one paint. Null stands for the whole page.
void TfrmEditWindow::InvalidateArea(const TRect* rect)
{
    if (!rect) {
        FFrameAll = true;
        if (FPB)
            FPB->update();
        return;
    }
    // Grown by one pixel on each side: edges 10 and 20 become a start of 9 and a width of 12,
    // covering pixels 9 to 20.
    const QRect area(rect->Left - 1, rect->Top - 1, rect->Right - rect->Left + 2, rect->Bottom - rect->Top + 2);
    FFrameDirty += area;
    if (FPB)
        FPB->update(area);
}

// Call this before altering a line and EndItemChange afterwards, so that both its old and its new
// area are redrawn. In between the line is hidden, and a paint at that moment does not show it
// half changed.
void TfrmEditWindow::BeginItemChange(TTextLine* item)
{
    if (!item)
        return;
    bool below = false;
    const TRect r = GetItemArea(item, below);
    if (below)
        FBackgroundDirty = true;
    // Only a line that was visible is listed, which lets EndItemChange tell it from one that was
    // hidden beforehand. A second call before the end adds nothing, so the first EndItemChange
    // shows the line again.
    if (!(item->Flags & lfHidden))
        FHiddenByChange.push_back(item);
    item->Flags |= lfHidden;
    if (!RectEmpty(r))
        InvalidateArea(&r);
    // A tiled line is not confined to its rectangle, so the whole page is redrawn.
    if (item->Flags & lfTiled) {
        FBackgroundDirty = true;
        InvalidateArea(nullptr);
    }
}

void TfrmEditWindow::EndItemChange(TTextLine* item)
{
    if (!item)
        return;
    // A listed line is simply shown again. One that was hidden beforehand is shown too, unless it
    // is a picture line whose Picture is null; that stays hidden.
    const auto at = std::find(FHiddenByChange.begin(), FHiddenByChange.end(), item);
    if (at != FHiddenByChange.end()) {
        FHiddenByChange.erase(at);
        item->Flags &= ~lfHidden;
    } else if (!(item->Flags & lfPicture) || item->Picture) {
        item->Flags &= ~lfHidden;
    }
    bool below = false;
    const TRect r = GetItemArea(item, below);
    if (below)
        FBackgroundDirty = true;
    // The line is measured with its new content by now, so a crawl can take its height.
    FitCrawlHeight(r.Bottom - r.Top);
    if (!RectEmpty(r))
        InvalidateArea(&r);
    if (item->Flags & lfTiled) {
        FBackgroundDirty = true;
        InvalidateArea(nullptr);
    }
}

// Value 2 in Selected marks a line with a group change open. A line reached twice in one group is
// therefore hidden once, and EndGroupChange passes over lines that were never begun.
void TfrmEditWindow::BeginGroupChange(TTextLine* item)
{
    if (item && !(item->Selected & 2)) {
        item->Selected |= 2;
        BeginItemChange(item);
    }
}

void TfrmEditWindow::EndGroupChange(TTextLine* item)
{
    if (item && (item->Selected & 2)) {
        item->Selected &= ~2;
        EndItemChange(item);
    }
}

// Call before the page is altered, as the undo step must hold the state before the change.
// FUndoTaken lets later edits share that step until it is cleared.
void TfrmEditWindow::BeginEdit()
{
    if (!FUndoTaken) {
        PushUndo();
        FUndoTaken = true;
    }
}

void TfrmEditWindow::EndEdit()
{
    BeginEdit();
    if (!FModified) {
        FModified = true;
        UpdateCaption();
    }
    // In a crawl the next edit gets an undo step of its own; elsewhere edits go on sharing one
    // until other code clears the flag.
    if (FCrawlMode)
        FUndoTaken = false;
}

// Returns false after telling the user when the window is read-only. The text also stays in
// FLastPasteError, where it can be read after the message is closed.
bool TfrmEditWindow::CheckWritable()
{
    if (!FReadOnly)
        return true;
    FLastPasteError = "This file was opened in read-only mode.\r\nTo edit it, you must first save it under a different filename.";
    ShowMessage(FLastPasteError);
    return false;
}

// Tracking refuses typing silently. A read-only window refuses it with a message only when
// checkWritable is set, so the state can be queried without a message box.
bool TfrmEditWindow::CanType(bool checkWritable)
{
    if (FTracking)
        return false;
    if (FReadOnly) {
        if (checkWritable)
            CheckWritable();
        return false;
    }
    return true;
}

// A changed page without a file name and with the comment Menu gives: unnamed (modified) "Menu".
// Each part appears only when it applies, and the ANSI text is converted to UTF-8 for Qt.
void TfrmEditWindow::UpdateCaption()
{
    AnsiString caption = FFileName.empty() ? AnsiString("unnamed") : FFileName;
    if (FReadOnly)
        caption += " (readonly)";
    if (FModified)
        caption += " (modified)";
    if (!FPage->Comment.empty())
        caption += " \"" + FPage->Comment + "\"";
    setWindowTitle(QString::fromStdString(AnsiToUtf8(caption)));
}

// Takes the caret height from the first source that gives one: the font of the phrase at the
// caret, the current item's rectangle, the default phrase's font and at last 16, so the caret does
// not vanish on an empty page.
void TfrmEditWindow::UpdateCaret()
{
    int32_t height = 0;
    TCanvas& c = ScratchCanvas();
    if (FCaretPhrase) {
        FontRecordToFont(FCaretPhrase->Font, c.Font());
        int32_t a = 0, d = 0;
        MeasurePhrase(*FCaretPhrase, c, 0, 0, nullptr, &a, &d, 0);
        height = a + d;
    } else if (FCurrentItem) {
        height = FCurrentItem->Rect.Bottom - FCurrentItem->Rect.Top;
    }
    if (height <= 0) {
        FontRecordToFont(FPage->DefaultPhrase->Font, c.Font());
        int32_t a = 0, d = 0;
        MeasurePhrase(*FPage->DefaultPhrase, c, 0, 0, nullptr, &a, &d, 0);
        height = a + d;
    }
    if (height <= 0)
        height = 16;
    FCaretHeight = height;
    FLineHeight = height;
    // Except for a box, the line height is at least the item's own, so paintEvent can stand a
    // short caret at the foot of a taller line.
    if (FCurrentItem && !(FCurrentItem->Flags & lfBox))
        FLineHeight = std::max(height, FCurrentItem->Rect.Bottom - FCurrentItem->Rect.Top);
    if (FPB)
        FPB->update();
    ReportFormat();
}

// Tracking ends before the user is asked, so no drag is pending during the question. Ignoring the
// event keeps the window open.
void TfrmEditWindow::closeEvent(QCloseEvent* event)
{
    EndTracking();
    if (!ConfirmClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void TfrmEditWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !FDestroying) {
        const int32_t message = isActiveWindow() ? 1124 : 1125;
        QPointer<TfrmEditWindow> self(this);
        // The zero timer tells the frame after the current event is done. The window may be gone
        // by then, hence the guarded pointer and the second test of FDestroying. The state is read
        // before the delay: 1124 for active, 1125 for inactive, and just the former makes this the
        // current window.
        QTimer::singleShot(0, this, [self, message] {
            if (self && !self->FDestroying) {
                if (message == 1124)
                    self->Editor().SetCurrentEditWindow(self);
                self->Editor().WindowActivation(self, message);
            }
        });
    }
    TMDIChildForm::changeEvent(event);
}

} // namespace kym
