/*
 * Shows a movie on a page through one of three players: an animation engine, a media control taken
 * from a pool (the "WMP" mode), or the window's own control (the "MCI" mode). PrepareDisplay
 * chooses one and gives it the file, StartDisplay plays it, and Tick or the player's reports lead
 * to MovieDone, which calls OnDone once per start. A media control joins a backend, hosted or
 * local Qt Multimedia, to a video view. Controls that are done go back to the pool under their
 * parent widget's number, so the next movie there can reuse them.
 */
#include "model/uAnimWindow.h"

#include <map>

#include <QAudioOutput>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVideoSink>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "model/uAnimAPI.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/format.h"
#include "platform/ui/qtstrings.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

// The first three are passed to PlayStateChange, the last two to OpenStateChange. The two
// functions number their states separately.
constexpr int32_t kStopped = 1;
constexpr int32_t kPaused = 2;
constexpr int32_t kPlaying = 3;
constexpr int32_t kNoMedia = 6;
constexpr int32_t kMediaOpen = 13;

TDebugInfo* AnimLog()
{
    static TDebugInfo* target = Debug->OpenLog(".\\ANIM.LOG");
    return target;
}

AnsiString Id(const void* p)
{
    // Low 32 bits only, which is enough to follow one object through the log.
    return "$" + IntToHex(uint32_t(reinterpret_cast<uintptr_t>(p)), 8);
}

int32_t MediaUsers = 0;
// Stays true after the last release. WmpMode depends on it, so windows use the own control until
// AcquireMediaSupport has been called once.
bool MediaCreated = false;
int32_t NextPoolNumber = 0;

// Holds idle players only: PrepareWmp takes a holder out while it is in use and ClosePlayer puts
// it back.
std::map<int32_t, std::unique_ptr<TWMPHolder>>& Pool()
{
    static std::map<int32_t, std::unique_ptr<TWMPHolder>> pool;
    return pool;
}

QUrl MediaUrl(const AnsiString& fileName)
{
    const AnsiString path = ExpandDataPath(fileName);
    // An address with a scheme is used as it stands. A plain path must go through fromLocalFile,
    // since QUrl would read the drive letter in front of the colon as a scheme.
    if (path.find("://") != AnsiString::npos)
        return QUrl(AnsiToQString(path));
    return QUrl::fromLocalFile(AnsiToQString(path));
}

// A refused movie host is logged once in a while, not for every player made (each movie makes
// one or two).
void LogHostRefusal(const AnsiString& refusal)
{
    constexpr uint64_t kQuietMs = 10 * 60 * 1000;
    static AnsiString last;
    static uint64_t lastTick = 0;
    const uint64_t now = GetTickCount64();
    // The same refusal is kept back for 600000 ms, ten minutes. A suppressed one does not move
    // lastTick, so a steady stream of refusals still gives a line about every ten minutes; a
    // different text is logged at once.
    if (refusal == last && now - lastTick < kQuietMs)
        return;
    last = refusal;
    lastTick = now;
    LogStatus(refusal + "; the movie plays in the program");
}

int32_t MonitorNumberOf(QWidget* parent)
{
    if (!parent)
        return -1;
    QScreen* screen = parent->screen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Counts from 0 in Qt's screen list; -1 stands for no parent or no screen.
    return screen ? int32_t(screens.indexOf(screen)) : -1;
}

} // namespace

// --- TVideoView

TVideoView::TVideoView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background, so paintEvent has to cover the whole widget on every
    // path.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QVideoSink* TVideoView::Sink()
{
    // Made on first request and owned by the view. A view that is fed through ShowImage alone
    // never gets one.
    if (!FSink) {
        FSink = new QVideoSink(this);
        QObject::connect(FSink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            FFrame = frame;
            // Image and frame exclude each other: the latest to arrive drops the other. Without
            // this an old image would hide the new frames, as paintEvent looks at the image first.
            FImage = QImage();
            update();
        });
    }
    return FSink;
}

void TVideoView::SetAspectRatioMode(Qt::AspectRatioMode mode)
{
    if (FMode == mode)
        return;
    FMode = mode;
    update();
}

void TVideoView::ShowImage(const QImage& image)
{
    FImage = image;
    FFrame = QVideoFrame();
    update();
}

void TVideoView::Clear()
{
    FFrame = QVideoFrame();
    FImage = QImage();
    update();
}

void TVideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!FImage.isNull()) {
        // Scaled as a frame of the sink would be: its shape kept on black, or stretched.
        QRect target = rect();
        if (FMode == Qt::KeepAspectRatio) {
            // A 640x480 image in a 1920x1080 view becomes 1440x1080 and starts at (1920 - 1440) /
            // 2 = 240, leaving black bars of 240 pixels left and right.
            const QSize size = FImage.size().scaled(rect().size(), Qt::KeepAspectRatio);
            target = QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
            painter.fillRect(rect(), Qt::black);
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, FImage);
        return;
    }
    // Before the first frame and after Clear the view is plain black.
    if (!FFrame.isValid()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    QVideoFrame::PaintOptions options;
    options.backgroundColor = Qt::black;
    options.aspectRatioMode = FMode;
    FFrame.paint(&painter, rect(), options);
}

// --- Players

TMediaBackend::~TMediaBackend()
{
    *FAlive = false;
}

void TMediaBackend::Watch(QObject* context, TStatusWatch status, TStateWatch state)
{
    // Adds to the watches already there; they stay until Disconnect removes all of them.
    FWatches.push_back(TWatch{context, std::move(status), std::move(state)});
}

void TMediaBackend::Disconnect()
{
    FWatches.clear();
}

void TMediaBackend::ReportStatus(QMediaPlayer::MediaStatus status)
{
    // A watch may end in ClosePlayer, which can free the control and this backend with it. The
    // shared flag outlives the backend, whose destructor sets it to false, so the loop can stop
    // before the next watch.
    const std::shared_ptr<bool> alive = FAlive;
    // Works on a copy, because a watch may call Disconnect or Watch and change FWatches. The copy
    // also keeps the running function alive. A watch removed during the report can still receive
    // this one.
    const std::vector<TWatch> watches = FWatches;
    for (const TWatch& watch : watches) {
        if (!*alive)
            return;
        if (watch.Context && watch.Status)
            watch.Status(status);
    }
}

void TMediaBackend::ReportState(QMediaPlayer::PlaybackState state)
{
    // The same protection as in ReportStatus; here it matters most, since the stopped state leads
    // to MovieDone.
    const std::shared_ptr<bool> alive = FAlive;
    const std::vector<TWatch> watches = FWatches;
    for (const TWatch& watch : watches) {
        if (!*alive)
            return;
        if (watch.Context && watch.State)
            watch.State(state);
    }
}

namespace {

// Qt Multimedia in this process.
class TLocalMedia final : public TMediaBackend {
public:
    explicit TLocalMedia(TVideoView* video)
    {
        FPlayer.setAudioOutput(&FAudio);
        FPlayer.setVideoOutput(video->Sink());
        QObject::connect(&FPlayer, &QMediaPlayer::mediaStatusChanged, &FPlayer,
                         [this](QMediaPlayer::MediaStatus status) { ReportStatus(status); });
        QObject::connect(&FPlayer, &QMediaPlayer::playbackStateChanged, &FPlayer,
                         [this](QMediaPlayer::PlaybackState state) { ReportState(state); });
    }
    ~TLocalMedia() override
    {
        // Watches go first, so that the stop below is not reported to a window as the end of its
        // movie.
        Disconnect();
        FPlayer.stop();
        // The cast picks one overload, as a bare null would fit several. The player lets go of the
        // sink here, while the view still exists.
        FPlayer.setVideoOutput(static_cast<QObject*>(nullptr));
    }

    void SetSource(const QUrl& url) override { FPlayer.setSource(url); }
    QUrl Source() const override { return FPlayer.source(); }
    void Play() override { FPlayer.play(); }
    void Pause() override { FPlayer.pause(); }
    void Stop() override { FPlayer.stop(); }
    QMediaPlayer::PlaybackState PlaybackState() const override { return FPlayer.playbackState(); }
    int64_t Position() const override { return FPlayer.position(); }
    int64_t Duration() const override { return FPlayer.duration(); }
    int Error() const override { return int(FPlayer.error()); }
    AnsiString ErrorText() const override { return QStringToAnsi(FPlayer.errorString()); }
    void SetMuted(bool muted) override { FAudio.setMuted(muted); }
    void SetVolume(float volume) override { FAudio.setVolume(volume); }

private:
    QAudioOutput FAudio;
    QMediaPlayer FPlayer; // after the output it uses: it goes first
};

} // namespace

// --- TMediaControl

TMediaControl::TMediaControl() : Video(new TVideoView())
{
    // The hosted player is tried first; when none comes back, the movie plays in this process. A
    // refusal text is logged but does not by itself decide which one is used.
    AnsiString refusal;
    Player = MakeHostedMedia(Video.data(), refusal);
    if (!refusal.empty())
        LogHostRefusal(refusal);
    if (!Player)
        Player = std::make_unique<TLocalMedia>(Video.data());
    // The picture takes neither mouse nor keyboard, so input goes to the widgets around it.
    Video->setAttribute(Qt::WA_TransparentForMouseEvents);
    Video->setFocusPolicy(Qt::NoFocus);
    Video->hide();
}

TMediaControl::~TMediaControl()
{
    Disconnect();
    // The player goes before the view, because it still delivers frames to the view's sink.
    Player.reset();
    delete Video.data();
}

void TMediaControl::SetStretch(bool stretch)
{
    // Stretching fills the rectangle whatever the movie's shape; otherwise the shape is kept on
    // black.
    Video->SetAspectRatioMode(stretch ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
}

void TMediaControl::Disconnect()
{
    Player->Disconnect();
}

void TMediaControl::Close()
{
    // Empties the control but keeps the player for the next file. The callers disconnect first, so
    // that this stop does not come back to them as an event.
    Player->Stop();
    Player->SetSource(QUrl());
    // The view is given to other widgets as a child, and Qt deletes children with their parent, so
    // it may be gone already.
    if (Video)
        Video->Clear();
}

// --- The pool and media support

int32_t PoolNumberOf(QWidget* parent)
{
    // The number is kept as a property on the widget itself: the first parent gets 1, the next 2,
    // and later calls return the same number. Numbers are not given out again.
    QVariant index = parent->property("WMPIndex");
    if (!index.isValid()) {
        index = ++NextPoolNumber;
        parent->setProperty("WMPIndex", index);
    }
    return index.toInt();
}

int PooledPlayerCount()
{
    return int(Pool().size());
}

void FreePooledPlayers()
{
    Pool().clear();
}

void AcquireMediaSupport(const AnsiString& sampleRate)
{
    // The rate goes to the engines only when the first user arrives; later users share it whatever
    // they pass.
    if (MediaUsers == 0 && !sampleRate.empty())
        SetEnginesSampleRate(StrToIntDef(sampleRate, 0));
    ++MediaUsers;
    MediaCreated = true;
}

void ReleaseMediaSupport()
{
    // A release too many is ignored, so the count never goes below 0.
    if (MediaUsers > 0)
        --MediaUsers;
}

int32_t MediaUserCount()
{
    return MediaUsers;
}

bool MediaSupportCreated()
{
    return MediaCreated;
}

// --- TAnimationWindow

TAnimationWindow::TAnimationWindow(TTextPage* page, QWidget* owner) : TDisplayComponent(page, owner)
{
    ++FLiveCount;
    Log("Create TAnimationWindow " + Id(this));
    setCursor(Qt::BlankCursor);
    // Made for every window, also when an engine or a pooled player will show the movie; the
    // fallback branches use it without a test.
    MciPlayer = std::make_unique<TMediaControl>();
    AllowWmp = !HasSwitch("NOWMP");
    DisplayRect = DisplayAreaRect;
}

TAnimationWindow::~TAnimationWindow()
{
    SkipStop = 0;
    Log("Destroy TAnimationWindow " + Id(this) + " [" + ShortName() + "]");
    AnimPlayer.reset();
    // A holder still held here is freed. Only ClosePlayer returns one to the pool.
    Holder.reset();
    MciPlayer.reset();
    Log("Destroyed " + Id(this));
    --FLiveCount;
}

void TAnimationWindow::Log(const AnsiString& text) const
{
    Debug->LogTo(AnimLog(), text);
}

AnsiString TAnimationWindow::ShortName() const
{
    return ExtractFileName(FileName);
}

bool TAnimationWindow::WmpMode() const
{
    return AllowWmp && MediaCreated;
}

void TAnimationWindow::SetCanvasPlacement(TCanvas* canvas, int32_t mode, const TRect& rect)
{
    TDisplayComponent::SetCanvasPlacement(canvas, mode, rect);
    SetBoundsRect(rect);
    DisplayRect = rect;
}

void TAnimationWindow::SetDisplayRect(const TRect& rect)
{
    DisplayRect = rect;
    SetBoundsRect(rect);
}

void TAnimationWindow::SetParentControl(QWidget* parent)
{
    Log("SetParent of " + Id(this) + " to " + Id(parent));
    // A migrated window keeps its running movie, and giving the picture a new parent would hide
    // it.
    if (Migrated) {
        Log("(Skipped)");
        return;
    }
    if (!WmpMode() || !parent)
        MciPlayer->Video->setParent(parent);
    else if (Holder && Holder->ParentWindow != parent) {
        // The parent is changed only when it differs, since setParent hides a widget even if the
        // parent stays the same. Without a holder there is nothing to move: PrepareWmp reads the
        // parent itself.
        Holder->Control->Video->setParent(parent);
        Holder->ParentWindow = parent;
    }
    TDisplayComponent::SetParentControl(parent);
}

void TAnimationWindow::PrepareDisplay()
{
    Prepared = 1;
    // A movie still running in the engine player is stopped before a file is loaded again.
    if (AnimPlayer)
        AnimPlayer->HideAndStop();
    Log("StartDisplay [" + ShortName() + "]");
    if (Migrated) {
        Log("(Skipped)");
        return;
    }
    StoppedByUs = 0;
    try {
        if (!HasSwitch("NOAPI")) {
            // The engine is looked up once and kept, so a later change of FileName does not choose
            // another one.
            if (!Engine)
                Engine = FindAnimationEngine(FileName);
            if (Engine) {
                // SkipStop is not needed on this path: a stop before the start reaches
                // HideAndStop, which does nothing to a player that is not playing.
                PrepareEngine();
                return;
            }
        }
        if (!WmpMode()) {
            PrepareMci();
            // The page stops its components before it starts them: that stop must not close
            // the player just given its file (as with the pooled player below).
            SkipStop = 1;
            return;
        }
        PrepareWmp();
        SkipStop = 1;
    } catch (const std::exception& e) {
        Log("PrepareDisplay Exception: " + AnsiString(e.what()));
    }
}

void TAnimationWindow::PrepareEngine()
{
    if (AnimPlayer) {
        Log("Re-Using AnimAPIPlayer");
    } else {
        Log("Creating AnimAPIPlayer");
        AnimPlayer = Engine->CreatePlayer();
    }
    // The settings are joined as bits: Loop and Mute together give 0x20 | 0x80 = 0xA0.
    int32_t flags = 0;
    if (FullScreen)
        flags |= anFullScreen;
    if (Loop)
        flags |= anLoop;
    if (Stretch)
        flags |= anStretch;
    if (Mute)
        flags |= anMute;
    Log("Calling AnimAPIPlayer.Load");
    // winId makes Qt create a native window if there is none yet, as the library draws into a
    // handle. The rectangle is therefore relative to this window and starts at 0,0.
    AnimPlayer->LoadFile(KymHWND(winId()), TRect{0, 0, width(), height()}, ExpandDataPath(FileName), flags);
    hide();
}

void TAnimationWindow::ConnectControl(TMediaControl& control)
{
    // Translates Qt's reports into the numbers used here. Loading, buffering and end-of-media
    // statuses are not passed on: the end arrives as a playback state, where whatever is neither
    // playing nor paused counts as stopped.
    control.Player->Watch(
        this,
        [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::NoMedia)
                OpenStateChange(kNoMedia);
            else if (status == QMediaPlayer::LoadedMedia)
                OpenStateChange(kMediaOpen);
        },
        [this](QMediaPlayer::PlaybackState state) {
            PlayStateChange(state == QMediaPlayer::PlayingState  ? kPlaying
                            : state == QMediaPlayer::PausedState ? kPaused
                                                                 : kStopped);
        });
}

void TAnimationWindow::PrepareMci()
{
    TMediaControl& mci = *MciPlayer;
    mci.SetStretch(Stretch);
    mci.Player->SetMuted(Mute);
    Log("Open");
    mci.Player->SetSource(MediaUrl(FileName));
    // Both branches put the picture inside this window. When it had a parent, the window is first
    // moved to DisplayRect, so that the picture is sized from the new width and height.
    if (QWidget* parent = mci.Video->parentWidget()) {
        (void)parent;
        SetBoundsRect(DisplayRect);
        mci.Video->setParent(this);
        mci.Video->setGeometry(0, 0, width(), height());
    } else {
        mci.Video->setParent(this);
        mci.Video->setGeometry(0, 0, width(), height());
    }
    // Qt opens media in the background, so the length logged here can still be 0.
    Log("Open Pos: " + IntToStr(mci.Player->Position()) + " Length: " + IntToStr(mci.Player->Duration()));
    mci.Player->Watch(this, [this](QMediaPlayer::MediaStatus s) {
        // A file that cannot be played ends the movie just as its real end does, so the page can
        // go on.
        if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia)
            MovieDone();
    });
}

void TAnimationWindow::PrepareWmp()
{
    Log("Playing using TWindowsMediaPlayer");
    Log(Format("DisplayRect: %d,%d->%d,%d", int(DisplayRect.Left), int(DisplayRect.Top), int(DisplayRect.Right),
               int(DisplayRect.Bottom)));
    QWidget* parent = parentWidget();
    // Without a parent there is no pool number to look under. An empty pool is tested first, so
    // that no number is given out for a search that cannot succeed.
    if (!Holder && parent && !Pool().empty()) {
        auto it = Pool().find(PoolNumberOf(parent));
        if (it != Pool().end()) {
            Holder = std::move(it->second);
            // The entry is removed and not just emptied, because ClosePlayer takes an existing key
            // as a taken place and would free the player instead of returning it.
            Pool().erase(it);
            Log("Using pre-existing media player " + Id(Holder->Control.get()) + " (Monitor #" +
                IntToStr(Holder->MonitorNum) + ")");
        }
    }
    if (!Holder) {
        Holder = std::make_unique<TWMPHolder>();
        Holder->MonitorNum = MonitorNumberOf(parent);
        Holder->Rect = DisplayRect;
        Holder->ParentWindow = parent;
        Log("Using newly created media player " + Id(Holder->Control.get()));
    }
    PlayerSettings(0);
    TMediaControl& control = *Holder->Control;
    if (parent) {
        // The picture becomes a sibling of this window, so hiding the window does not hide the
        // picture.
        control.Video->setParent(parent);
        hide();
        Log("Creating using Parent");
    } else {
        control.Video->setParent(this);
        control.Video->setGeometry(0, 0, width(), height());
        hide();
        Log("Creating using No Parent");
    }
    control.Video->setEnabled(false);
    // Connected before the file is set, so that reports made while it opens already reach this
    // window.
    ConnectControl(control);
    PlayerSettings(1);
    control.Player->SetMuted(Mute);
    control.Player->SetSource(MediaUrl(FileName));
    Log("URL: " + QStringToAnsi(control.Player->Source().toString()));
    PlayerSettings(2);
}

void TAnimationWindow::PlayerSettings(int32_t stage)
{
    // Once the movie is done its picture is left alone; a late event must not show it again.
    if (Done || !Holder)
        return;
    Log("Settings Player Settings");
    TMediaControl& control = *Holder->Control;
    // Stages 0 and 1 hide and place the picture, 3 shows it on top, and 4 hides it and takes it
    // off its parent. Stage 2 does no more than set the stretching, which is applied at every
    // stage.
    if (stage == 0 || stage == 1) {
        control.Video->hide();
        control.Video->setParent(parentWidget());
        control.Video->setGeometry(DisplayRect.Left, DisplayRect.Top, DisplayRect.Width(), DisplayRect.Height());
    } else if (stage == 4) {
        control.Video->hide();
        control.Video->setParent(nullptr);
    }
    control.SetStretch(Stretch);
    if (stage == 3) {
        Log("Showing Player");
        control.Video->show();
        control.Video->raise();
    }
}

void TAnimationWindow::StartDisplay()
{
    // Opens a new run: MovieDone may report again, and Tick has to see the movie playing before it
    // can take a standstill for the end.
    Done = 0;
    SeenPlaying = 0;
    if (!Prepared)
        PrepareDisplay();
    if (AnimPlayer) {
        AnimPlayer->Show();
        show();
        // 0 means that no volume was set and leaves the player's own; silence is the job of Mute.
        // The engine gets three times the value, so 50 is passed as 150.0.
        if (Volume != 0)
            AnimPlayer->SetVolume(Volume * 3.0);
        AnimPlayer->StartAndShow();
        Started = 1;
    } else if (WmpMode() && Holder) {
        // Set ahead of the player's own report, so IsPlaying is true while the movie is still
        // opening.
        WmpPlaying = 1;
        // With a parent the picture stays hidden until the player reports playing and
        // PlayerSettings(3) shows it, which avoids a black box in between. Without one it is a
        // window of its own and is shown at once.
        if (!parentWidget())
            Holder->Control->Video->show();
        // The media players take 0 to 1, so a volume of 50 is passed as 0.5.
        if (Volume != 0)
            Holder->Control->Player->SetVolume(float(Volume) / 100.0f);
        Holder->Control->Player->Play();
        Started = 1;
    } else {
        show();
        MciPlayer->Video->show();
        if (Volume != 0)
            MciPlayer->Player->SetVolume(float(Volume) / 100.0f);
        MciPlayer->Player->Play();
        Started = 1;
        Log("Play Error:" + IntToStr(MciPlayer->Player->Error()) + " " + MciPlayer->Player->ErrorText());
    }
    // From here on the movie is really running, and the next StopDisplay must act.
    SkipStop = 0;
}

void TAnimationWindow::StopDisplay()
{
    Log("StopDisplay " + Id(this) + " [" + ShortName() + "]");
    // Leaves everything as it is, Started included, so a prepared or migrated movie goes on.
    if (SkipStop) {
        Log("(Skipped)");
        return;
    }
    try {
        hide();
        StoppedByUs = 1;
        if (AnimPlayer) {
            Log("Calling AnimAPIPlayer.Stop");
            AnimPlayer->HideAndStop();
            Log("Called AnimAPIPlayer.Stop");
        } else if (WmpMode()) {
            if (Holder) {
                Log("Stopping");
                // The watches are removed before the player stops, so this stop is not taken for
                // the end of the movie and OnDone is not called.
                DetachPlayer();
                Log("Hiding");
                Holder->Control->Video->hide();
                Log("Closing");
                ClosePlayer();
                Log("Closed");
            } else {
                Log("Redundant close");
            }
        } else {
            Log("No WMP interface");
            MciPlayer->Disconnect();
            MciPlayer->Close();
        }
    } catch (const std::exception& e) {
        Log("StopDisplay Exception: " + AnsiString(e.what()));
    }
    // Also reached after an exception, so that Tick no longer looks for an end.
    Started = 0;
}

void TAnimationWindow::PauseDisplay()
{
    if (AnimPlayer) {
        AnimPlayer->Pause();
        // An engine player is taken off the screen while paused; the media players keep their last
        // picture standing.
        AnimPlayer->Hide();
        hide();
    } else if (WmpMode() && Holder) {
        Holder->Control->Player->Pause();
    } else {
        MciPlayer->Player->Pause();
    }
}

void TAnimationWindow::ResumeDisplay()
{
    if (AnimPlayer) {
        AnimPlayer->Resume();
        AnimPlayer->Show();
        show();
    } else if (WmpMode() && Holder) {
        Holder->Control->Player->Play();
    } else {
        MciPlayer->Player->Play();
    }
}

void TAnimationWindow::HideDisplay()
{
    Log("TAnimationWindow.Hide " + Id(this));
    // The window's own control needs no branch: PrepareMci has made its picture a child of this
    // window, so it hides and shows with it.
    if (AnimPlayer)
        AnimPlayer->Hide();
    else if (Holder)
        Holder->Control->Video->hide();
    TDisplayComponent::HideDisplay();
    Log("TAnimationWindow.Hidden " + Id(this));
}

void TAnimationWindow::ShowDisplay()
{
    TDisplayComponent::ShowDisplay();
    if (AnimPlayer)
        AnimPlayer->Show();
    else if (Holder)
        Holder->Control->Video->show();
}

// The polling is needed for engine players, as no OnStop handler is set on them here: their
// IsPlaying notices the end while this call asks.
void TAnimationWindow::Tick(bool)
{
    if (!Started || Done)
        return;
    // A player starts asynchronously: until it has been seen playing, not playing yet is no end
    // (its end-of-media and invalid-media reports still end it).
    if (IsPlaying())
        SeenPlaying = 1;
    else if (SeenPlaying)
        MovieDone();
}

bool TAnimationWindow::IsPlaying()
{
    if (AnimPlayer)
        return AnimPlayer->IsPlaying();
    // In this mode the answer is the flag kept by StartDisplay and the player's events, not a
    // question to the player.
    if (WmpMode() && Holder)
        return WmpPlaying;
    return MciPlayer->Player->PlaybackState() == QMediaPlayer::PlayingState;
}

void TAnimationWindow::MovieDone()
{
    // One report per start: the end can be seen by the player's event and by Tick.
    if (Done)
        return;
    Done = 1;
    Log("MovieDone " + IntToStr(int(StoppedByUs ? 2 : 0)) + (StoppedByUs ? " nvAborted" : " nvSuccessful"));
    if (WmpMode() && Holder) {
        // Gives the holder away; Holder is null afterwards.
        ClosePlayer();
    } else {
        MciPlayer->Disconnect();
        MciPlayer->Close();
        MciPlayer->Video->hide();
    }
    // Comes last, because the handler may go on to the next content; no member is used after it.
    if (OnDone)
        OnDone(*this);
}

void TAnimationWindow::OpenStateChange(int32_t state)
{
    Log("OpenStateChange of " + Id(this) + " to " + IntToStr(state) + " [" + ShortName() + "]");
    if (state == kNoMedia) {
        Log("^^^ No Media");
        // Does not end the movie by itself. The next Tick finds it no longer playing and calls
        // MovieDone, provided it was seen playing before.
        WmpPlaying = 0;
    } else if (state == kMediaOpen) {
        Log("^^^ Media OPen");
    }
}

void TAnimationWindow::PlayStateChange(int32_t state)
{
    AnsiString text = "PlayStateChange of " + Id(this) + " to " + IntToStr(state) + " [" + ShortName() + "]";
    if (Holder) {
        const QRect g = Holder->Control->Video->geometry();
        // QRect's right and bottom are the last pixels inside: left 100 and width 640 give right()
        // 739, and the logged edge is 740.
        text += Format(" %d,%d->%d,%d", g.left(), g.top(), g.right() + 1, g.bottom() + 1);
    }
    Log(text);
    if (state == kStopped) {
        WmpPlaying = 0;
        Adjusted = 0;
        if (Holder) {
            Log("Hiding Window");
            PlayerSettings(4);
            Holder->Control->Video->hide();
        }
        Log(StoppedByUs ? "Terminated before end of file" : "Played until end of file");
        StoppedByUs = 1;
        // Kept as the last step, since it gives the holder away and runs the owner's handler.
        MovieDone();
    } else if (state == kPlaying && Holder && !Adjusted) {
        // Placed and raised once per run, so going on after a pause does not lift the picture
        // above the others again. A stop clears the flag.
        Adjusted = 1;
        Log("Playing, Adjusting Window Position");
        PlayerSettings(3);
        Log("wmppsPlaying-Done");
    }
}

void TAnimationWindow::ClosePlayer()
{
    if (!Holder)
        return;
    TMediaControl& control = *Holder->Control;
    // Must come before Close, whose stop would otherwise be reported and lead back into MovieDone.
    control.Disconnect();
    control.Close();
    control.Video->hide();
    control.Video->setEnabled(false);
    QWidget* parent = parentWidget();
    if (parent) {
        Log("Transferring to available list");
        const int32_t number = PoolNumberOf(parent);
        // Taken off the parent, because Qt would delete the picture with that widget while the
        // pool still holds its control.
        control.Video->setParent(nullptr);
        Holder->ParentWindow = nullptr;
        // One holder per pool number: one returned under a taken number is freed.
        if (Pool().count(number) == 0)
            Pool()[number] = std::move(Holder);
        // Does nothing when the holder has just moved to the pool. With two movies on one parent,
        // the first to close takes the place and the second is freed here.
        Holder.reset();
        Log("Transferred");
    } else {
        Log("Freeing player");
        Holder.reset();
    }
}

void TAnimationWindow::DetachPlayer()
{
    // Only silences and stops the player; the holder stays, so that StopDisplay can still hide the
    // picture and then close it.
    if (Holder) {
        Holder->Control->Disconnect();
        Holder->Control->Player->Stop();
    }
    MciPlayer->Disconnect();
}

bool TAnimationWindow::SameContent(TDisplayComponent& other)
{
    auto* window = dynamic_cast<TAnimationWindow*>(&other);
    if (!window)
        return false;
    // A pooled movie that no longer plays has nothing to carry on, so it is never treated as the
    // same content.
    if (WmpMode() && !WmpPlaying)
        return false;
    // File names are compared without case: "INTRO.MPG" and "intro.mpg" match if the rectangles
    // are equal too.
    return DisplayRect == window->DisplayRect && AnsiLowerCase(FileName) == AnsiLowerCase(window->FileName);
}

int32_t TAnimationWindow::Migrate(TDisplayComponent&)
{
    Log("Migrate");
    // From now on PrepareDisplay and SetParentControl leave this window's movie alone, and
    // StopDisplay does so until the next StartDisplay clears SkipStop. This lets the movie run on
    // across the change.
    Migrated = 1;
    SkipStop = 1;
    return 1;
}

void InstallAnimationWindows()
{
    SetMediaPlayerTextHook(&MoviePlayerText);
    CreateMovieComponentHook = [](TTextPage& page, const TMovieLineSettings& settings)
        -> std::unique_ptr<TDisplayComponent> {
        auto window = std::make_unique<TAnimationWindow>(&page, nullptr);
        window->FileName = settings.FileName;
        window->Stretch = settings.Stretch;
        window->Mute = settings.Mute;
        window->Volume = settings.Volume;
        window->SetDisplayRect(settings.DisplayRect);
        if (settings.OnDone) {
            // The handler is copied into the window's own function, because settings is only
            // borrowed for this call while the movie ends much later.
            auto done = settings.OnDone;
            window->OnDone = [done](TAnimationWindow& sender) { done(sender); };
        }
        return window;
    };
}

} // namespace kym
