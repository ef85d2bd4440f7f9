/*
 * Loads a text page from a file or web address and shows it in an embeddable control, either live
 * or as the preview picture stored in it. Setting the file name drives everything: the old page is
 * unloaded, the source is copied into memory and parsed, and then the preview is shown or the
 * display started, with a timer for pages that move. The base and the thumbnail setting must
 * therefore be set before the name. In thumbnail mode a left click opens a modal full-screen
 * preview; a right click lists the files the page depends on. The stand-alone window uses the same
 * copy, parse, start and stop helpers.
 */
#include "viewers/uMVQViewer.h"

#include <atomic>

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "foundation/uDebug.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "net/uURLStream.h"
#include "platform/gfx/dib.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Raised and lowered by the control's constructor and destructor; DllCanUnloadNow answers from it.
// It is atomic so that the question may come from another thread.
std::atomic<int> LiveControls{0};
// One flag for all controls in the process, although it is set and read through a single control.
bool DebugParameter = false;

constexpr int32_t kNoOwnTimer = 8; // start flag: the control's timer steps the page

void ViewerLog(const AnsiString& text)
{
    Debug->Log(text);
}

// Copies the picture into the image's bitmap.
void ShowBitmap(TImage& image, const TBitmap& bitmap)
{
    TBitmap& target = image.Picture().Bitmap();
    target.Assign(bitmap);
    image.update();
}

} // namespace

AnsiString ViewerPageAddress(const AnsiString& base, const AnsiString& fileName)
{
    if (base.empty())
        return fileName;
    const char last = base.back();
    return (last == '/' || last == '\\' ? base : base + "/") + fileName;
}

void CopyPageSource(TStream& source, TMemoryStream& copy, int64_t limit)
{
    copy.SetSize(0);
    char buffer[64 * 1024];
    for (;;) {
        const int64_t n = source.Read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        // Tested before the block is written, so the copy never grows past the limit; a source of
        // exactly limit bytes is still accepted.
        if (copy.Size() + n > limit)
            throw EStreamError("Page larger than " + IntToStr(limit) + " bytes");
        copy.WriteBuffer(buffer, n);
    }
    // Leaves the copy at its start, ready for a reader.
    copy.SetPosition(0);
}

std::unique_ptr<TTextPage> PageFromCopy(TMemoryStream& copy, const AnsiString& name)
{
    // An empty source is no error but gives no page, so callers have to test the result for null.
    if (copy.Size() == 0)
        return nullptr;
    copy.SetPosition(0);
    return LoadPageFromStream(copy, ExtractFileExt(name), true);
}

TRect ViewerDisplayArea(QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Only the size counts, not the screen's place on the desktop: a second screen of 1280 x 1024
    // at x = 1920 gives 0, 0, 1280, 1024. Without any screen 640 x 480 is assumed.
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 640, 480);
    return TRect{0, 0, g.width(), g.height()};
}

// Draws the page into the image first, then gives its components their parent widget, then starts
// the display on the image's canvas. An exception in any of these steps is logged and goes no
// further, so the caller keeps its page and must still call StopPage before freeing it.
void BuildAndStartPage(TTextPage& page, TImage& image, QWidget* parent, const TRect& area, int32_t startFlags)
{
    page.View = &image;
    try {
        ViewerLog("Creating Image");
        std::unique_ptr<TPageBitmap> bitmap = BuildPageBitmap(&page, true, &area, 0);
        if (bitmap)
            ShowBitmap(image, *bitmap);
        page.SetComponentsParent(parent);
        ViewerLog("Starting Page Display");
        page.StartDisplay(&image.Canvas(), startFlags);
        ViewerLog("Page Display Started");
    } catch (const std::exception& e) {
        ViewerLog("Exception during page build: " + AnsiString(e.what()));
    }
}

void StopPage(TTextPage& page)
{
    // The reverse of the start: the display ends first, then the components leave their parent
    // widget, so that this widget no longer owns them when the page is freed.
    page.StopDisplay();
    page.SetComponentsParent(nullptr);
}

std::vector<AnsiString> PageDependants(TTextPage& page)
{
    std::vector<AnsiString> names;
    for (TTextLine* line = page.FirstLine; line; line = line->Next) {
        // The file name is the line's text up to the first tab: "pic.bmp<tab>3" gives "pic.bmp",
        // and a text without a tab is taken whole. Names come in page order, and a file used twice
        // is listed twice.
        if ((line->Flags & lfPicture) || line->IsSpecial(skMovie))
            names.push_back(line->Text.substr(0, line->Text.find('\t')));
    }
    return names;
}

// --- TfrmSimpleList

TfrmSimpleList::TfrmSimpleList(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmSimpleList");
    setWindowTitle("Simple List");
    resize(339, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnlMain = new QWidget(this);
    pnlMain->setObjectName("pnlMain");
    auto* main = new QVBoxLayout(pnlMain);
    main->setContentsMargins(0, 8, 0, 0);
    lb = new QListWidget(pnlMain);
    lb->setObjectName("lb");
    main->addWidget(lb);
    // The stretch factor gives the list all the spare height, while the button row keeps its fixed
    // one.
    layout->addWidget(pnlMain, 1);
    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName("pnlBottom");
    pnlBottom->setFixedHeight(41);
    auto* bottom = new QHBoxLayout(pnlBottom);
    btnClose = new QPushButton("Close", pnlBottom);
    btnClose->setObjectName("btnClose");
    bottom->addStretch();
    bottom->addWidget(btnClose);
    bottom->addStretch();
    layout->addWidget(pnlBottom);
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
}

// --- The full-screen preview

namespace {

// A black modal window with one centred image, which PreviewPage fills and runs the page on. Any
// key or mouse press accepts the dialog and so ends its exec().
class TPreviewWindow : public QDialog {
public:
    explicit TPreviewWindow(QWidget* parent) : QDialog(parent)
    {
        setObjectName("frmPreview");
        setStyleSheet("background: black");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        Image = new TImage(this);
        Image->SetCenter(true);
        layout->addWidget(Image);
    }
    TImage* Image;

    // Plays the page's sound while the preview shows; a sound that cannot be found or played
    // leaves the preview silent.
    void PlaySound(const QUrl& source)
    {
        // Player stays null for a page without sound, which is why StopSound tests it.
        if (source.isEmpty())
            return;
        // Both objects are children of the dialog, so Qt deletes them with it.
        Audio = new QAudioOutput(this);
        Player = new QMediaPlayer(this);
        Player->setObjectName("PreviewSound");
        Player->setAudioOutput(Audio);
        Player->setSource(source);
        Player->play();
    }
    void StopSound()
    {
        if (Player)
            Player->stop();
    }
    QAudioOutput* Audio = nullptr;
    QMediaPlayer* Player = nullptr;

protected:
    void keyPressEvent(QKeyEvent*) override { accept(); }
    void mousePressEvent(QMouseEvent*) override { accept(); }
};

} // namespace

namespace {

// Where the page's sound is: a web address as it stands, a local name beside the page unless
// it is absolute; empty when there is none or the local file is missing.
QUrl PreviewSoundSource(const AnsiString& pageAddress, const AnsiString& sound)
{
    if (sound.empty())
        return {};
    QString name = AnsiToQString(sound);
    if (name.contains("://"))
        return QUrl(name);
    // Page files may carry Windows separators, which neither QFileInfo nor QUrl would split here.
    name.replace('\\', '/');
    if (!QFileInfo(name).isAbsolute()) {
        QString folder = AnsiToQString(pageAddress);
        folder.replace('\\', '/');
        if (folder.contains("://")) {
            const QUrl url(folder);
            return url.resolved(QUrl(name));
        }
        // The local counterpart: "s/x.wav" for the page "/d/a.mvq" gives "/d/s/x.wav".
        name = QFileInfo(folder).absolutePath() + "/" + name;
    }
    name = QDir::cleanPath(name);
    if (!QFileInfo(name).isFile())
        return {};
    return QUrl::fromLocalFile(name);
}

// Whether the page's display has steps to run: animated or blinking lines and phrases.
bool PageNeedsSteps(TTextPage& page)
{
    constexpr int32_t kLineBlink = 0x100;
    // LoadPage starts Timer1 only when this function answers true. A new kind of moving content
    // has to be tested here too, or it would stand still in the control.
    if (page.AnimatedItems.Count() > 0)
        return true;
    for (TTextLine* line = page.FirstLine; line; line = line->Next) {
        if ((line->Flags & (lfAnimated | kLineBlink)) || line->AnyAnimationEnabled())
            return true;
        for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
            if (phrase->Flags & pfBlink)
                return true;
    }
    return false;
}

} // namespace

// --- TActiveMVQViewer

TActiveMVQViewer::TActiveMVQViewer(QWidget* parent) : QWidget(parent)
{
    ++LiveControls;
    setObjectName("ActiveMVQViewer");
    setWindowTitle("ActiveMVQViewer");
    resize(696, 480);
    // Tells Qt not to clear the background before painting, which saves flicker while the image
    // covers the whole control.
    setAttribute(Qt::WA_OpaquePaintEvent);
    Image1 = new TImage(this);
    Image1->setObjectName("Image1");
    Image1->SetCenter(true);
    Image1->SetStretch(true);
    // Mouse events over the page go to Image1 first, since it fills the control; the filter lets
    // the control see them before the image does.
    Image1->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Image1);
    Timer1 = new QTimer(this);
    // Only the interval is set here; LoadPage starts the timer and UnloadPage stops it.
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TActiveMVQViewer::~TActiveMVQViewer()
{
    // The page is taken down while Image1 still exists, and the control stops counting as alive
    // only after that.
    Timer1->stop();
    UnloadPage();
    --LiveControls;
}

int TActiveMVQViewer::LiveCount()
{
    return LiveControls.load();
}

bool TActiveMVQViewer::DebugOn() const
{
    return DebugParameter;
}

void TActiveMVQViewer::SetDebugOn(bool on)
{
    DebugParameter = on;
}

void TActiveMVQViewer::SetFileName(const AnsiString& fileName)
{
    // There is no test for an unchanged name, so setting the same name again reloads the page.
    FFileName = fileName;
    UnloadPage();
    LoadPage();
}

void TActiveMVQViewer::LoadPage()
{
    const AnsiString address = ViewerPageAddress(FBase, FFileName);
    if (address.empty())
        return;
    try {
        ViewerLog("Loading page: " + address);
        // Held by a pointer so that it can move into FCopy once loading has succeeded.
        auto copy = std::make_unique<TMemoryStream>();
        {
            // The block closes the source before the page is parsed.
            TURLReadStream source(address);
            CopyPageSource(source, *copy);
        }
        // A page that cannot be parsed is logged here and ends in the plain return below. Failures
        // to read the source, such as a page over the size limit, go to the outer handler.
        try {
            FPage = PageFromCopy(*copy, FFileName);
        } catch (const std::exception& e) {
            ViewerLog("Exception: " + AnsiString(e.what()));
            FPage.reset();
        }
        if (!FPage)
            return;
        if (!FBase.empty())
            FPage->RelocateFiles(ViewerPageAddress(FBase, ""));
        if (FThumbnail) {
            // Parsing has moved the stream's position, and the preview is read from the same copy
            // from its start.
            copy->SetPosition(0);
            // Without a stored preview the control stays blank, but the page is kept, so a click
            // still opens the full-screen view.
            if (std::unique_ptr<TDibImage> preview = ReadPagePreview(*copy, ExtractFileExt(FFileName))) {
                TBitmap bitmap;
                bitmap.Image() = *preview;
                ShowBitmap(*Image1, bitmap);
            }
        } else {
            BuildAndStartPage(*FPage, *Image1, this, IsEmptyRect(DisplayArea) ? ViewerDisplayArea(this) : DisplayArea,
                              kNoOwnTimer);
            // Timer1Timer steps the page only while this is set; in thumbnail mode it stays false
            // and no timer runs.
            FDisplaying = true;
            // The 1-ms steps run only for a page that has something to step.
            if (PageNeedsSteps(*FPage))
                Timer1->start();
        }
        // The copy is kept as long as the page; UnloadPage releases it only after the page is
        // gone.
        FCopy = std::move(copy);
    } catch (const std::exception& e) {
        ViewerLog("Page Load Exception: " + AnsiString(e.what()));
        FPage.reset();
        Image1->Picture().SetGraphic(nullptr);
        Image1->update();
    }
}

void TActiveMVQViewer::UnloadPage()
{
    ViewerLog("Destroying Page");
    // The flag and the timer go first, so that no step can reach a page that is being taken down.
    // This also works with no page loaded, as on the first SetFileName.
    FDisplaying = false;
    Timer1->stop();
    if (FPage) {
        StopPage(*FPage);
        FPage.reset();
    }
    FCopy.reset();
    ViewerLog("Destroyed Page");
    Image1->Picture().SetGraphic(nullptr);
    Image1->update();
}

void TActiveMVQViewer::Timer1Timer()
{
    // Steps that change pixels repaint the picture through the page's canvas hook; a static
    // page costs no painting.
    if (FPage && FDisplaying)
        FPage->UpdateAnimation(false);
}

void TActiveMVQViewer::PreviewPage()
{
    if (!FPage)
        return;
    TPreviewWindow preview(this);
    const TRect area = ViewerDisplayArea(this);
    // The same page object is drawn again at screen size and then run on the preview's canvas. The
    // clicks that lead here require thumbnail mode, in which LoadPage has not started the page in
    // the control.
    std::unique_ptr<TPageBitmap> bitmap = BuildPageBitmap(FPage.get(), true, &area, 0);
    if (bitmap)
        ShowBitmap(*preview.Image, *bitmap);
    FPage->SetComponentsParent(preview.Image);
    // Started without kNoOwnTimer, because Timer1 does not step a page in thumbnail mode.
    FPage->StartDisplay(&preview.Image->Canvas(), 0);
    preview.PlaySound(PreviewSoundSource(ViewerPageAddress(FBase, FFileName), FPage->Sound));
    // Since exec() blocks until the window closes, this hook is the last chance for a caller to
    // reach the finished window beforehand.
    if (BeforeModal)
        BeforeModal(preview);
    preview.showFullScreen();
    preview.exec();
    preview.StopSound();
    // Has to run before preview goes out of scope: the components are still children of its image,
    // and Qt would delete them along with it.
    StopPage(*FPage);
}

void TActiveMVQViewer::ShowDependants()
{
    if (!FPage)
        return;
    TfrmSimpleList list(this);
    list.setWindowTitle(AnsiToQString("Dependant files for " + FFileName));
    for (const AnsiString& name : PageDependants(*FPage))
        list.lb->addItem(AnsiToQString(name));
    if (BeforeModal)
        BeforeModal(list);
    list.exec();
}

void TActiveMVQViewer::mousePressEvent(QMouseEvent* event)
{
    // Covers presses that reach the control itself; those on the image are handled in eventFilter.
    if (event->button() == Qt::LeftButton && FThumbnail && FPage)
        PreviewPage();
}

void TActiveMVQViewer::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

bool TActiveMVQViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && FThumbnail && FPage) {
            PreviewPage();
            // Returning true ends the event here. Passed on, a press the image does not accept
            // would travel up to mousePressEvent and could open the preview a second time.
            return true;
        }
        // The list opens when the right button is released, in live and thumbnail mode alike,
        // provided a page is loaded.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && FPage) {
            ShowDependants();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kym
