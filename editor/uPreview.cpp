/*
 * Shows pictures, pages, clocks and gauges at full size over the display area, in one of two
 * windows. TfrmPreview shows pictures and the clock itself, handling events in WaitForEnd until a
 * handler sets FEnded. Pages are first built into a bitmap and then handed to TImagePreviewForm,
 * which runs modally and starts and stops the page's display around that. A gauge is wrapped in a
 * one-line page and takes the same path, while an address is fetched during the wait and placed
 * once it has arrived.
 */
#include "editor/uPreview.h"

#include <QApplication>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include "display/uAddressFetch.h"
#include "editor/uEditorDialogs.h"
#include "editor/uGraphicSelectRules.h"
#include "editor/uPicturePreview.h"
#include "effects/uClock.h"
#include "effects/uWeather.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "model/uMVQ.h"
#include "model/uPageFile.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kPageAnimationTick = 50;

QRect DisplayAreaQRect()
{
    // An unset or empty display area falls back to the whole screen from 0,0.
    const TRect area = DisplayAreaRect;
    if (area.Width() > 0 && area.Height() > 0)
        return QRect(area.Left, area.Top, area.Width(), area.Height());
    return QRect(0, 0, ScreenWidth(), ScreenHeight());
}

// Both constructors call this, so the window has its final size before pictures, clocks and pages
// are measured against width() and height().
void CoverDisplayArea(QDialog& window)
{
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setStyleSheet("background: black");
    window.setGeometry(DisplayAreaQRect());
}

// A weather plug-in load that is given back when the preview ends.
class TWeatherPluginScope {
public:
    // An empty folder means the editor's own plug-in folder. PreviewGauge holds such a scope
    // around PreviewPage, which opens another, so loads and unloads come in nested pairs.
    explicit TWeatherPluginScope(const AnsiString& folder)
    {
        LoadWeatherPlugin(EditorRegistryKey(), folder.empty() ? EditorPluginFolder() : folder);
    }
    ~TWeatherPluginScope() { UnloadWeatherPlugin(); }
    TWeatherPluginScope(const TWeatherPluginScope&) = delete;
    TWeatherPluginScope& operator=(const TWeatherPluginScope&) = delete;
};

} // namespace

// --- TImagePreviewForm

TImagePreviewForm::TImagePreviewForm(QWidget* owner) : QDialog(owner)
{
    setObjectName("ImagePreviewForm");
    CoverDisplayArea(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnlMain = new QWidget(this);
    pnlMain->setObjectName("pnlMain");
    auto* inner = new QVBoxLayout(pnlMain);
    inner->setContentsMargins(0, 0, 0, 0);
    Image1 = new TImage(pnlMain);
    Image1->setObjectName("Image1");
    Image1->SetStretch(true);
    Image1->installEventFilter(this);
    inner->addWidget(Image1);
    layout->addWidget(pnlMain);
    FAudio = new QAudioOutput(this);
    mp = new QMediaPlayer(this);
    mp->setObjectName("mp");
    mp->setAudioOutput(FAudio);
    Timer1 = new QTimer(this);
    Timer1->setInterval(kPageAnimationTick);
    // Runs only between ShowPage's start and stop of the timer; the repaint brings what the page
    // drew on the image's canvas to the screen.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (Page)
            Page->UpdateAnimation(false);
        Image1->update();
    });
}

TImagePreviewForm::~TImagePreviewForm()
{
    Timer1->stop();
    mp->stop();
}

bool TImagePreviewForm::OpenSound(const AnsiString& sound)
{
    // Cleared first, so that a failed second call does not leave the answer of the first. Nothing
    // plays yet: showEvent starts the sound, so this has to be called before ShowPage.
    SoundReady = false;
    if (sound.empty())
        return false;
    const QString path = AnsiToQString(ExpandDataPath(sound));
    if (!QFileInfo(path).isFile())
        return false;
    mp->setSource(QUrl::fromLocalFile(path));
    SoundReady = mp->error() == QMediaPlayer::NoError;
    return SoundReady;
}

// Blocks until the window is ended. The page must stay alive that long, and its parent, screen
// area and display area are set before StartDisplay; without a page only the window is run.
void TImagePreviewForm::ShowPage()
{
    if (Page) {
        Page->SetComponentsParent(pnlMain);
        const TRect bounds{x(), y(), x() + width(), y() + height()};
        Page->SetScreenArea(screen(), 0, bounds);
        // The page draws on the image's picture, which is then stretched over the window; its
        // live components are placed in the picture's pixels. (The image widget has no size of
        // its own yet: the window is laid out only when it is shown.)
        const TBitmap& picture = Image1->Picture().Bitmap();
        const TRect client = picture.Width() > 0 && picture.Height() > 0
                                 ? TRect{0, 0, picture.Width(), picture.Height()}
                                 : TRect{0, 0, width(), height()};
        Page->SetDisplayArea(&Image1->Canvas(), 0, false, client);
        Page->StartDisplay(&Image1->Canvas(), 0);
        Timer1->start();
    }
    exec();
    // Undone in reverse: the timer stops first so that no tick reaches a stopped page, and the
    // components leave pnlMain because Qt deletes child widgets together with their parent.
    if (Page) {
        Timer1->stop();
        Page->StopDisplay();
        Page->SetComponentsParent(nullptr);
    }
}

void TImagePreviewForm::EndPreview()
{
    Timer1->stop();
    done(QDialog::Accepted);
}

// The base class is not called, so Escape ends the window through EndPreview like the other keys.
void TImagePreviewForm::keyPressEvent(QKeyEvent*)
{
    EndPreview();
}

bool TImagePreviewForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
        EndPreview();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TImagePreviewForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The sound starts with the first show only; hiding and showing the window again does not
    // restart it.
    if (FFirstShow && SoundReady)
        mp->play();
    FFirstShow = false;
}

// --- TfrmPreview

TfrmPreview::TfrmPreview(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmPreview");
    setWindowTitle("Preview Form");
    CoverDisplayArea(*this);
    setCursor(Qt::BlankCursor);
    // A default the owner may replace, but not with an empty function: PreviewFile calls it
    // unchecked, and calling an empty std::function throws.
    ShowMessage = [](const AnsiString& message) { DisplayShowMessage(message); };
}

TfrmPreview::~TfrmPreview() = default;

void TfrmPreview::keyPressEvent(QKeyEvent*)
{
    EndPreview();
}

void TfrmPreview::mousePressEvent(QMouseEvent*)
{
    EndPreview();
}

// Installed on the child widgets that cover the window, so that a press on the picture or the
// clock ends the preview as one on the bare window does.
bool TfrmPreview::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        EndPreview();
        return true;
    }
    return false;
}

void TfrmPreview::WaitForEnd(const std::function<void()>& tick)
{
    // One wait at a time: a nested call (an event handler asking for another preview) ends
    // at once instead of stacking loops.
    if (FWaiting)
        return;
    FWaiting = true;
    // Reset at the start, so an EndPreview from before the wait has no effect. OnWaiting comes
    // after it and may end the wait at once, in which case tick never runs.
    FEnded = false;
    show();
    raise();
    activateWindow();
    if (OnWaiting)
        OnWaiting(*this);
    // The visibility test also ends the wait when the window is closed or hidden without
    // EndPreview.
    while (!FEnded && isVisible()) {
        if (tick)
            tick();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    hide();
    FWaiting = false;
}

// The picture must have a graphic. It is rendered into the label's pixmap here, so it may be
// destroyed right afterwards, as PreviewAddress does; the caller deletes the returned widget.
QWidget* TfrmPreview::PlaceGraphic(TPicture& picture)
{
    auto* image = new QLabel(this);
    image->setObjectName("PreviewImage");
    image->installEventFilter(this);
    const TRect r = PreviewPictureRect(picture.Width(), picture.Height(), width(), height());
    FImageRect = QRect(r.Left, r.Top, r.Width(), r.Height());
    image->setGeometry(FImageRect);
    image->setPixmap(QPixmap::fromImage(RenderPicture(*picture.Graphic(), r.Width(), r.Height(), 0)));
    image->show();
    return image;
}

void TfrmPreview::PreviewGraphic(TPicture& picture)
{
    if (!picture.Graphic())
        return;
    QWidget* image = PlaceGraphic(picture);
    WaitForEnd();
    // Deleted here and not left to the parent, so that a reused window does not pile up old
    // pictures.
    delete image;
}

void TfrmPreview::PreviewAddress(const AnsiString& address)
{
    // The server's bytes are fetched on a worker while the window stands (a key or a click
    // ends it as ever): nothing here waits on the server. What it refused is in the status log.
    TAddressFetches& fetches = AddressFetches();
    // Whatever is held for this address is dropped first, so that the answers below belong to the
    // new fetch.
    fetches.Drop(address);
    fetches.Start(address);
    // Owned here although the window is its Qt parent: a deleted child removes itself from its
    // parent, so it is not deleted twice.
    std::unique_ptr<QWidget> image;
    bool taken = false;
    WaitForEnd([&] {
        if (taken || fetches.State(address) == TFetchState::Fetching)
            return;
        // Set before the result is opened, so it is handled once. If there are no bytes or they
        // cannot be read, the window stays black until the operator ends it.
        taken = true;
        std::unique_ptr<TStream> fetched = fetches.Open(address);
        fetches.Drop(address);
        TPicture picture;
        if (fetched && LoadPreviewPicture(picture, *fetched, false))
            image.reset(PlaceGraphic(picture));
    });
}

void TfrmPreview::PreviewFile(const AnsiString& path)
{
    if (IsAddressName(path)) {
        PreviewAddress(path);
        return;
    }
    try {
        // A page is tried first; a null result means the file goes on to the picture readers, and
        // if those fail too the black window is shown. An exception ends in a message instead.
        if (std::unique_ptr<TTextPage> page = LoadPageFileEx(path, lpDropIncomplete | lpQuiet)) {
            PreviewPage(*page);
            return;
        }
        TPicture picture;
        if (LoadPreviewPicture(picture, path, false))
            PreviewGraphic(picture);
        else
            WaitForEnd();
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
}

// Bits 1, 8 and 16 switch something off, 2 and 4 switch something on. With flags 10 (2 + 8), Roman
// and Option are true, AllHours is false, the upper quadrants are off and the lower ones on.
void TfrmPreview::PreviewClock(int32_t face, int32_t flags)
{
    TImage* pb = new TImage(this);
    pb->setObjectName("pb");
    pb->setGeometry(rect());
    pb->installEventFilter(this);
    TBitmap& canvasBitmap = pb->Picture().Bitmap();
    // The bitmap gets its size before the clock is given its canvas, since the clock paints into
    // it.
    canvasBitmap.SetSize(width(), height());
    auto clock = std::make_unique<TAnalogClock>(nullptr, this);
    clock->Transparent = true;
    clock->Roman = (flags & 1) == 0;
    clock->Option = (flags & 2) != 0;
    clock->AllHours = (flags & 4) != 0;
    clock->Quadrant = true;
    clock->SetUpperQuadrants((flags & 8) == 0);
    clock->SetLowerQuadrants((flags & 16) == 0);
    clock->SetFace(face);
    clock->SetBoundsRect(TRect{0, 0, width(), height()});
    clock->SetCanvasPlacement(&pb->Canvas(), 0, TRect{});
    clock->Ready();
    pb->show();
    // The first picture is painted by hand, before the display starts and the wait begins to tick.
    clock->PaintControl(pb->Canvas(), 0, 0);
    clock->StartDisplay();
    WaitForEnd([&] {
        clock->Tick(false);
        pb->update();
    });
    // The clock draws on the canvas of pb, so it is stopped and destroyed before pb is deleted.
    clock->StopDisplay();
    clock.reset();
    delete pb;
}

// Builds a page whose single weather line fills the display area; a gaugeText of "x" becomes the
// option "GAUGE=(x)". The plug-in is loaded before the page is made and kept until its preview is
// over.
void TfrmPreview::PreviewGauge(int32_t parameter, const AnsiString& gaugeText)
{
    TWeatherPluginScope plugin(PluginFolder);
    std::unique_ptr<TTextPage> page = PageClass();
    const QRect area = DisplayAreaQRect();
    page->Width = area.width();
    page->Height = area.height();
    TTextLine* line = page->AddLine();
    line->Flags = lfBox | lfSpecial;
    line->Special = skWeather;
    line->Rect = {0, 0, area.width(), area.height()};
    line->Text = "<GAUGE>";
    line->Options = "GAUGE=(" + gaugeText + ")";
    line->Param1 = parameter;
    PreviewPage(*page);
}

void TfrmPreview::PreviewPage(TTextPage& page)
{
    TWeatherPluginScope plugin(PluginFolder);
    const QRect area = DisplayAreaQRect();
    // Only the size of the area counts here, as the bitmap starts at its own 0,0: an area of 1280
    // x 720 at 1920,0 gives the target 0,0,1280,720. The window itself carries the offset.
    const TRect target{0, 0, area.width(), area.height()};
    std::unique_ptr<TPageBitmap> bitmap = BuildPageBitmap(&page, true, &target, 0);
    if (!bitmap)
        return;
    // Parented to this window's owner, since this window is not shown for a page.
    TImagePreviewForm form(parentWidget());
    form.Image1->Picture().Bitmap().Assign(*bitmap);
    // A sound that cannot be opened leaves the preview silent, without a message.
    form.OpenSound(page.Sound);
    form.Page = &page;
    // ShowPage blocks, so the notice is queued and runs once the modal loop handles events. With
    // the form as context, the timer is dropped if the form goes first.
    if (OnWaiting)
        QTimer::singleShot(0, &form, [this, &form] { OnWaiting(form); });
    form.ShowPage();
    form.Page = nullptr;
    page.StopDisplay();
}

// The page and the image stay the caller's and must outlive the call, which returns when the
// preview ends. No weather plug-in is loaded here, unlike in PreviewPage.
void PreviewBuiltPage(QWidget* owner, TTextPage& page, TBitmap& image, const AnsiString& sound)
{
    TImagePreviewForm form(owner);
    form.Image1->Picture().Bitmap().Assign(image);
    form.OpenSound(sound);
    form.Page = &page;
    form.ShowPage();
    form.Page = nullptr;
}

} // namespace kym
