/*
 * Turns picture files and streams into something the preview dialogs can show. Both loaders run
 * through one helper, which hooks the page format and sets the global preview mode only while the
 * load runs, and reports a throw and an empty result alike as false. RenderPicture then draws a
 * loaded graphic into an image of its own, and the preview window uses it for its label.
 * StepAnimation keeps no clock: the caller passes the time and holds the time of the last step.
 */
#include "editor/uPicturePreview.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <functional>

#include "foundation/ui/uBaseWindows.h"
#include "model/uExtGraphic.h"
#include "model/uMVQ.h"
#include "platform/gfx/graphics.h"

namespace kym {

namespace {

// Sets the readers' preview mode for as long as it lives.
class TPreviewModeScope {
public:
    // The mode is a global, so the earlier value is kept and put back, also when the load throws;
    // a scope inside another therefore restores the outer one's setting.
    explicit TPreviewModeScope(bool on) : FWas(GraphicPreviewMode) { GraphicPreviewMode = on; }
    ~TPreviewModeScope() { GraphicPreviewMode = FWas; }
    TPreviewModeScope(const TPreviewModeScope&) = delete;
    TPreviewModeScope& operator=(const TPreviewModeScope&) = delete;

private:
    bool FWas;
};

// Page files count as pictures while a preview loads.
class TPageFormatScope {
public:
    TPageFormatScope() { HookMVQ(); }
    ~TPageFormatScope() { UnhookMVQ(); }
    TPageFormatScope(const TPageFormatScope&) = delete;
    TPageFormatScope& operator=(const TPageFormatScope&) = delete;
};

} // namespace

namespace {

// Only std::exception is turned into false; anything else passes on to the caller, with both
// scopes still undone on the way.
bool LoadPreviewPictureWith(TPicture& picture, bool previewMode, const std::function<void()>& load)
{
    TPageFormatScope pages;
    TPreviewModeScope mode(previewMode);
    try {
        load();
    } catch (const std::exception&) {
        picture.SetGraphic(nullptr);
        return false;
    }
    // A graphic without area counts as a failure: one of 0 x 120 is dropped, so callers may divide
    // by or scale from the size after a true result.
    if (!picture.Graphic() || picture.Width() <= 0 || picture.Height() <= 0) {
        picture.SetGraphic(nullptr);
        return false;
    }
    return true;
}

} // namespace

bool LoadPreviewPicture(TPicture& picture, const AnsiString& entry, bool previewMode)
{
    return LoadPreviewPictureWith(picture, previewMode, [&] { LoadPictureEntry(picture, entry); });
}

bool LoadPreviewPicture(TPicture& picture, TStream& stream, bool previewMode)
{
    return LoadPreviewPictureWith(picture, previewMode, [&] { LoadPictureFromStream(picture, stream); });
}

QImage RenderPicture(TGraphic& graphic, int32_t width, int32_t height, TColor background)
{
    if (width <= 0 || height <= 0)
        return QImage();
    TBitmap bitmap(width, height, pf32bit);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Brush().SetColor(background);
    const TRect rect{0, 0, width, height};
    canvas.FillRect(rect);
    // The program's own graphics have a separate drawing function, so they must be picked out
    // before the general Draw.
    if (auto* extended = dynamic_cast<TExtendedGraphic*>(&graphic))
        DrawExtendedGraphic(*extended, canvas, rect);
    else
        graphic.Draw(canvas, rect);
    // The bitmap dies with this function, so the result is a deep copy that owns its pixels.
    return bitmap.Image().ConstView().copy();
}

bool IsAnimatedPicture(const TGraphic* graphic)
{
    // A dynamic_cast of a null pointer gives null, so a null graphic simply answers false.
    const auto* animated = dynamic_cast<const TAnimatedGraphic*>(graphic);
    return animated && animated->HasFrames();
}

bool StepAnimation(TGraphic& graphic, uint32_t now, uint32_t& lastStep)
{
    auto* animated = dynamic_cast<TAnimatedGraphic*>(&graphic);
    if (!animated || !animated->HasFrames())
        return false;
    // The unsigned difference stays right when the 32-bit tick wraps: now 5 and lastStep
    // 4294967290 give 11. A negative delay is taken as 0, which makes every call due.
    if (now - lastStep < uint32_t(std::max(animated->FrameDelay(), 0)))
        return false;
    // Counted from now, not from the due time, so a late call makes one step and no burst: with a
    // delay of 100 and a step at 0, a call at 350 steps once and the next is due at 450.
    lastStep = now;
    if (!animated->ReadNextFrame())
        animated->Rewind();
    return true;
}

bool IsStoredPreview(const TGraphic* graphic)
{
    const auto* extended = dynamic_cast<const TExtendedGraphic*>(graphic);
    return extended && extended->IsPreview;
}

AnsiString PictureDescription(const TGraphic* graphic)
{
    const auto* extended = dynamic_cast<const TExtendedGraphic*>(graphic);
    return extended ? extended->Description : AnsiString();
}

TPicturePreviewWindow::TPicturePreviewWindow(QWidget* owner, TGraphic& graphic, const QString& caption)
    : QDialog(owner, Qt::Tool)
{
    setWindowTitle(caption);
    setObjectName("frmPicturePreview");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setScaledContents(true);
    // Stretched to whatever the window is given, so that it can be smaller than the picture.
    Image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image->setAutoFillBackground(true);
    Image->setBackgroundRole(QPalette::Base);
    Image->setFrameShape(QFrame::Box);
    Image->setLineWidth(5);
    Image->setPixmap(QPixmap::fromImage(RenderPicture(graphic, graphic.Width(), graphic.Height(), 0xFFFFFF)));
    layout->addWidget(Image);
    if (graphic.Width() > 0) {
        // A picture as large as the screen would put the frame and its buttons off the
        // screen: the whole window, frame included, is kept on the screen's free area.
        const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
        const QRect free = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
        // The 10 extra pixels are the label's 5-pixel frame on both sides, so a 400 x 300 picture
        // asks for 410 x 310. Right and bottom are computed as left + width and top + height
        // because QRect::right() and bottom() lie one pixel short of that.
        FitWindowFrameWithin(this, TRect{free.left(), free.top(), free.left() + free.width(), free.top() + free.height()},
                             graphic.Width() + 10, graphic.Height() + 10);
    }
}

} // namespace kym
