// A movie window's player in the movie host (plugins/movie/kymmoviehost): the host is started
// when a file is given, gets its commands a line at a time on its input and answers on its
// output; its frames arrive in a shared memory file this side makes and hands it as
// descriptor 3, and are copied into the window's picture. Closing the file (or the player)
// closes the host's input: it ends, and the decoders' memory with it.
#include "model/uMovieHost.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <QProcess>
#include <QTimer>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "model/uAnimWindow.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

std::atomic<int> LiveHosts{0};

// The time the host has to end once its input is closed; then it is killed.
constexpr int kHostEndMs = 5000;
// An event line longer than this is nonsense from the host: dropped.
constexpr qsizetype kMaxLine = 512;
// The largest frame file mapped: two of the largest frames.
constexpr int64_t kMaxFileBytes = 2 * kMovieMaxFrameBytes;

class THostedMedia final : public TMediaBackend {
public:
    THostedMedia(TVideoView* video, const AnsiString& program) : FVideo(video), FProgram(program) {}
    ~THostedMedia() override
    {
        Disconnect();
        EndHost();
    }

    void SetSource(const QUrl& url) override
    {
        EndHost();
        FSource = url;
        FDuration = 0;
        FError = 0;
        FErrorText.clear();
        FState = QMediaPlayer::StoppedState;
        if (url.isEmpty())
            return;
        StartHost();
        Send("mute " + QByteArray(FMuted ? "1" : "0"));
        if (FVolumeSet)
            Send("volume " + QByteArray::number(double(FVolume) * 100));
        Send("open " + url.toEncoded().toPercentEncoding());
    }
    QUrl Source() const override { return FSource; }
    void Play() override
    {
        FWanted = QMediaPlayer::PlayingState;
        Send("play");
    }
    void Pause() override
    {
        FWanted = QMediaPlayer::PausedState;
        Send("pause");
    }
    void Stop() override
    {
        FWanted = QMediaPlayer::StoppedState;
        Send("stop");
        // As a player in this process, stopped at once.
        SetState(QMediaPlayer::StoppedState);
    }
    QMediaPlayer::PlaybackState PlaybackState() const override { return FState; }
    int64_t Position() const override { return 0; }
    int64_t Duration() const override { return FDuration; }
    int Error() const override { return FError; }
    AnsiString ErrorText() const override { return FErrorText; }
    void SetMuted(bool muted) override
    {
        FMuted = muted;
        Send("mute " + QByteArray(muted ? "1" : "0"));
    }
    void SetVolume(float volume) override
    {
        FVolume = volume;
        FVolumeSet = true;
        Send("volume " + QByteArray::number(double(volume) * 100));
    }

private:
    void StartHost()
    {
        FFrames = memfd_create("kym-movie-frames", MFD_CLOEXEC);
        if (FFrames < 0) {
            Fail("no frame memory: " + AnsiString(std::strerror(errno)));
            return;
        }
        FHost = new QProcess; // not a child of anything: it outlives the player until the host ends
        FHost->setProgram(QString::fromLocal8Bit(FProgram.c_str()));
        FHost->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int frames = FFrames;
        FHost->setChildProcessModifier([frames] {
            // The frame file as the host's descriptor 3, open across the exec.
            if (frames == kMovieFramesFd)
                fcntl(frames, F_SETFD, 0);
            else
                dup2(frames, kMovieFramesFd);
        });
        QProcess* host = FHost;
        QObject::connect(host, &QProcess::readyReadStandardOutput, host, [this] { ReadEvents(); });
        QObject::connect(host, &QProcess::errorOccurred, host, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart || error == QProcess::Crashed)
                Fail("the movie host " + FProgram + (error == QProcess::Crashed ? " ended" : " could not be started"));
        });
        // It ends only when told to (its input closed, which first drops these connections).
        QObject::connect(host, &QProcess::finished, host, [this] { Fail("the movie host " + FProgram + " ended"); });
        ++LiveHosts;
        host->start();
    }

    // Closes the host's input (it ends; one that does not in time is killed) and the frames.
    void EndHost()
    {
        if (FHost) {
            QProcess* host = FHost;
            FHost = nullptr;
            // Every connection goes, this player's and the count's alike; the count's comes back.
            QObject::disconnect(host, nullptr, nullptr, nullptr);
            QObject::connect(host, &QProcess::finished, host, &QObject::deleteLater);
            QObject::connect(host, &QObject::destroyed, [] { --LiveHosts; });
            if (host->state() == QProcess::NotRunning) {
                host->deleteLater();
            } else {
                host->closeWriteChannel();
                QTimer::singleShot(kHostEndMs, host, [host] { host->kill(); });
            }
        }
        Unmap();
        if (FFrames >= 0)
            close(FFrames);
        FFrames = -1;
        FPending.clear();
        FImages[0] = FImages[1] = QImage();
    }

    void Unmap()
    {
        if (FBase)
            munmap(FBase, size_t(FMapped));
        FBase = nullptr;
        FMapped = 0;
    }

    void Send(const QByteArray& line)
    {
        if (FHost)
            FHost->write(line + '\n');
    }

    // The host could not play (or ended unasked): logged, and reported as a file that can't
    // be played that has stopped, so that the movie ends and the schedule goes on.
    void Fail(const AnsiString& text)
    {
        FError = int(QMediaPlayer::ResourceError);
        FErrorText = text;
        LogStatus("Error playing movie " + QStringToAnsi(FSource.toString()) + ": " + text);
        const bool wasStopped = FState == QMediaPlayer::StoppedState;
        EndHost();
        FState = QMediaPlayer::StoppedState;
        FWanted = QMediaPlayer::StoppedState;
        // A watcher may end this player's owner, and the player with it.
        const std::shared_ptr<bool> alive = AliveToken();
        ReportStatus(QMediaPlayer::InvalidMedia);
        if (*alive && !wasStopped)
            ReportState(QMediaPlayer::StoppedState);
    }

    void SetState(QMediaPlayer::PlaybackState state)
    {
        if (state == FState)
            return;
        FState = state;
        ReportState(state);
    }

    void ReadEvents()
    {
        if (!FHost)
            return;
        FPending += FHost->readAllStandardOutput();
        // An event may end the movie, and a watcher this player.
        const std::shared_ptr<bool> alive = AliveToken();
        for (qsizetype end; FHost && (end = FPending.indexOf('\n')) >= 0;) {
            const QByteArray line = FPending.left(end);
            FPending.remove(0, end + 1);
            Event(line);
            if (!*alive)
                return;
        }
        if (FPending.size() > kMaxLine)
            FPending.clear();
    }

    void Event(const QByteArray& line)
    {
        const qsizetype blank = line.indexOf(' ');
        const QByteArray name = line.left(blank);
        const QByteArray rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
        bool ok = false;
        if (name == "frame") {
            Frame(rest);
        } else if (name == "status") {
            const int status = rest.toInt(&ok);
            if (ok && status >= QMediaPlayer::NoMedia && status <= QMediaPlayer::InvalidMedia)
                ReportStatus(QMediaPlayer::MediaStatus(status));
        } else if (name == "state") {
            const int state = rest.toInt(&ok);
            if (!ok || state < QMediaPlayer::StoppedState || state > QMediaPlayer::PausedState)
                return;
            // A report of playing or paused sent before a later stop is out of date.
            if (state != QMediaPlayer::StoppedState && FWanted == QMediaPlayer::StoppedState)
                return;
            SetState(QMediaPlayer::PlaybackState(state));
        } else if (name == "duration") {
            const qlonglong ms = rest.toLongLong(&ok);
            if (ok && ms >= 0)
                FDuration = ms;
        } else if (name == "error") {
            const qsizetype space = rest.indexOf(' ');
            const int error = rest.left(space).toInt(&ok);
            if (ok) {
                FError = error;
                FErrorText = space < 0 ? AnsiString() : QStringToAnsi(QString::fromUtf8(rest.mid(space + 1)));
            }
        }
    }

    // "frame <offset> <width> <height> <bytes a line>": copied into the picture (checked against
    // the file first), and its slot handed back.
    void Frame(const QByteArray& text)
    {
        const QList<QByteArray> fields = text.split(' ');
        if (fields.size() != 4 || FFrames < 0)
            return;
        bool ok[4] = {};
        const qulonglong offset = fields[0].toULongLong(&ok[0]);
        const int width = fields[1].toInt(&ok[1]);
        const int height = fields[2].toInt(&ok[2]);
        const qlonglong stride = fields[3].toLongLong(&ok[3]);
        // The slot goes back once its frame has been taken (or refused).
        struct TFree {
            THostedMedia& Media;
            const QByteArray& Offset;
            ~TFree() { Media.Send("free " + Offset); }
        } free{*this, fields[0]};
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || width <= 0 || height <= 0 || stride < int64_t(width) * 4 ||
            stride % 4 != 0 || stride > kMovieMaxFrameBytes || stride * height > kMovieMaxFrameBytes ||
            offset > uint64_t(kMaxFileBytes))
            return;
        const int64_t end = int64_t(offset) + stride * height;
        if (!Map(end))
            return;
        // Two pictures in turn: the one the view shows and the one filled next, made once a
        // movie (and size) rather than once a frame.
        FShown = 1 - FShown;
        QImage& image = FImages[FShown];
        if (image.width() != width || image.height() != height)
            image = QImage(width, height, QImage::Format_RGB32);
        if (image.isNull())
            return;
        const auto* from = static_cast<const uchar*>(FBase) + offset;
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), from + int64_t(y) * stride, size_t(width) * 4);
        if (FVideo)
            FVideo->ShowImage(image);
    }

    // The frame file mapped whole, at least up to end; false when it is shorter or too long.
    bool Map(int64_t end)
    {
        struct stat file {};
        if (fstat(FFrames, &file) != 0 || file.st_size < end || file.st_size > kMaxFileBytes)
            return false;
        if (FBase && FMapped == file.st_size)
            return true;
        Unmap();
        void* base = mmap(nullptr, size_t(file.st_size), PROT_READ, MAP_SHARED, FFrames, 0);
        if (base == MAP_FAILED)
            return false;
        FBase = base;
        FMapped = file.st_size;
        return true;
    }

    QPointer<TVideoView> FVideo;
    AnsiString FProgram;
    QProcess* FHost = nullptr;
    int FFrames = -1;
    void* FBase = nullptr;
    int64_t FMapped = 0;
    QByteArray FPending;
    QImage FImages[2];
    int FShown = 0;
    QUrl FSource;
    QMediaPlayer::PlaybackState FState = QMediaPlayer::StoppedState;
    QMediaPlayer::PlaybackState FWanted = QMediaPlayer::StoppedState;
    int64_t FDuration = 0;
    int FError = 0;
    AnsiString FErrorText;
    bool FMuted = false;
    float FVolume = 1;
    bool FVolumeSet = false;
};

} // namespace

namespace {

// The movie host that may be run, or empty (with the reason in refusal when one is installed
// but may not be run).
AnsiString RunnableMovieHost(AnsiString& refusal)
{
    refusal.clear();
    const AnsiString host = FindPluginFile("", kMovieHostProgram);
    if (host.empty())
        return AnsiString();
    // Held to the rules of a module loaded from the same folders: a host others could have
    // replaced is not run.
    AnsiString reason;
    if (!IsTrustedModuleFile(host, &reason)) {
        refusal = "The movie host " + host + " is not run: " + reason;
        return AnsiString();
    }
    if (access(host.c_str(), X_OK) != 0)
        return AnsiString();
    return host;
}

} // namespace

std::unique_ptr<TMediaBackend> MakeHostedMedia(TVideoView* video, AnsiString& refusal)
{
    const AnsiString host = RunnableMovieHost(refusal);
    if (host.empty())
        return nullptr;
    return std::make_unique<THostedMedia>(video, host);
}

AnsiString MoviePlayerText()
{
    AnsiString refusal;
    const AnsiString host = RunnableMovieHost(refusal);
    const AnsiString multimedia = AnsiString("Qt Multimedia ") + qVersion();
    if (host.empty())
        return multimedia + " in " + ProgramFileName();
    return host + " " + FileVersionText(host, true) + " (" + multimedia + ")";
}

int MovieHostCount()
{
    return LiveHosts.load();
}

} // namespace kym
