// The movie host: a program of its own in which Qt Multimedia decodes and plays one movie for
// kym, so that the decoders, GStreamer's plug-ins, the OpenGL driver they may bring and all
// their memory go when the movie does. Its sound plays from here; its frames go to kym through
// the shared memory file kym hands it as descriptor 3, two frames at most in it at a time.
// kym starts it for a movie and closes its input when the schedule leaves the movie; the host
// then ends.
//
// Input, a command a line: "open <address, percent-encoded>", "play", "pause", "stop",
// "mute 0|1", "volume <0..100>", "free <offset>" (kym has taken the frame at offset).
// Output, an event a line: "status <media status>", "state <playback state>" (Qt Multimedia's
// numbers), "duration <ms>", "error <number> <text>", "frame <offset> <width> <height>
// <bytes a line>" (a 32-bit RGB frame at offset in the shared file).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <QAudioOutput>
#include <QGuiApplication>
#include <QImage>
#include <QMediaPlayer>
#include <QSocketNotifier>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include "model/uMovieHost.h"

namespace {

void Tell(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Commands are short; a line longer than this is dropped whole.
constexpr qsizetype kMaxLine = 64 * 1024;

// The shared file: two slots of one frame's size each, the file grown (never shrunk, so that
// kym's mapping of it stays whole) when a larger frame comes.
class TFrames {
public:
    explicit TFrames(int fd) : FFd(fd) {}
    ~TFrames()
    {
        if (FBase)
            munmap(FBase, FMapped);
    }

    // Puts the frame in a free slot and tells kym; false when kym holds both (the frame then
    // waits for the next free one) or the file can't hold it.
    bool Put(const QImage& image)
    {
        const qsizetype bytes = image.sizeInBytes();
        if (bytes <= 0 || bytes > kym::kMovieMaxFrameBytes)
            return true; // never fits: dropped
        if (bytes > FSlotBytes) {
            // A new layout only once kym holds no frame of the old one.
            if (FBusy[0] || FBusy[1])
                return false;
            if (!Grow(size_t(bytes)))
                return true;
        }
        int slot = FBusy[0] ? (FBusy[1] ? -1 : 1) : 0;
        if (slot < 0)
            return false;
        const size_t offset = size_t(slot) * size_t(FSlotBytes);
        std::memcpy(static_cast<char*>(FBase) + offset, image.constBits(), size_t(bytes));
        FBusy[slot] = true;
        Tell("frame " + QByteArray::number(qulonglong(offset)) + ' ' + QByteArray::number(image.width()) + ' ' +
             QByteArray::number(image.height()) + ' ' + QByteArray::number(image.bytesPerLine()));
        return true;
    }

    void Free(qulonglong offset)
    {
        for (int slot = 0; slot < 2; ++slot)
            if (FSlotBytes > 0 && offset == qulonglong(slot) * qulonglong(FSlotBytes))
                FBusy[slot] = false;
    }

private:
    bool Grow(size_t slotBytes)
    {
        const size_t size = slotBytes * 2;
        if (ftruncate(FFd, off_t(size)) != 0)
            return false;
        if (FBase)
            munmap(FBase, FMapped);
        FBase = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
        if (FBase == MAP_FAILED) {
            FBase = nullptr;
            FMapped = 0;
            FSlotBytes = 0;
            return false;
        }
        FMapped = size;
        FSlotBytes = qsizetype(slotBytes);
        return true;
    }

    int FFd;
    void* FBase = nullptr;
    size_t FMapped = 0;
    qsizetype FSlotBytes = 0;
    bool FBusy[2] = {false, false};
};

class THost {
public:
    THost() : FInput(STDIN_FILENO, QSocketNotifier::Read), FFrames(kym::kMovieFramesFd)
    {
        FPlayer.setAudioOutput(&FAudio);
        FPlayer.setVideoOutput(&FSink);
        QObject::connect(&FSink, &QVideoSink::videoFrameChanged, [this](const QVideoFrame& frame) { Frame(frame); });
        QObject::connect(&FPlayer, &QMediaPlayer::mediaStatusChanged,
                         [](QMediaPlayer::MediaStatus status) { Tell("status " + QByteArray::number(int(status))); });
        QObject::connect(&FPlayer, &QMediaPlayer::playbackStateChanged,
                         [](QMediaPlayer::PlaybackState state) { Tell("state " + QByteArray::number(int(state))); });
        QObject::connect(&FPlayer, &QMediaPlayer::durationChanged,
                         [](qint64 ms) { Tell("duration " + QByteArray::number(ms)); });
        QObject::connect(&FPlayer, &QMediaPlayer::errorOccurred, [](QMediaPlayer::Error error, const QString& text) {
            Tell("error " + QByteArray::number(int(error)) + ' ' + text.simplified().toUtf8().left(200));
        });
        QObject::connect(&FInput, &QSocketNotifier::activated, [this] { ReadInput(); });
    }

private:
    void Frame(const QVideoFrame& frame)
    {
        QImage image = frame.toImage();
        if (image.isNull())
            return;
        if (image.format() != QImage::Format_RGB32)
            image = image.convertToFormat(QImage::Format_RGB32);
        // Only the latest frame waits for a slot.
        FWaiting = FFrames.Put(image) ? QImage() : image;
    }

    void ReadInput()
    {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // kym closed the pipe (or is gone): the movie is over.
            FInput.setEnabled(false);
            FPlayer.stop();
            QCoreApplication::quit();
            return;
        }
        FPending.append(buffer, qsizetype(n));
        for (qsizetype end; (end = FPending.indexOf('\n')) >= 0;) {
            Command(FPending.left(end));
            FPending.remove(0, end + 1);
        }
        if (FPending.size() > kMaxLine)
            FPending.clear();
    }

    void Command(const QByteArray& line)
    {
        if (line.startsWith("free ")) {
            bool ok = false;
            const qulonglong offset = line.mid(5).toULongLong(&ok);
            if (ok)
                FFrames.Free(offset);
            if (!FWaiting.isNull() && FFrames.Put(FWaiting))
                FWaiting = QImage();
        } else if (line.startsWith("open ")) {
            FPlayer.setSource(QUrl::fromEncoded(QByteArray::fromPercentEncoding(line.mid(5))));
        } else if (line == "play") {
            FPlayer.play();
        } else if (line == "pause") {
            FPlayer.pause();
        } else if (line == "stop") {
            FPlayer.stop();
        } else if (line.startsWith("mute ")) {
            FAudio.setMuted(line.mid(5) == "1");
        } else if (line.startsWith("volume ")) {
            bool ok = false;
            const float volume = line.mid(7).toFloat(&ok);
            if (ok && volume >= 0 && volume <= 100)
                FAudio.setVolume(volume / 100.0f);
        }
    }

    QSocketNotifier FInput;
    QByteArray FPending;
    TFrames FFrames;
    QImage FWaiting;
    QAudioOutput FAudio;
    QVideoSink FSink;
    QMediaPlayer FPlayer; // last: it goes before the outputs it uses
};

} // namespace

int main(int argc, char** argv)
{
    // No window of its own: the picture is kym's to draw. Without a windowing platform the
    // decoders hand over frames in memory and no OpenGL driver is loaded.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    struct stat frames {};
    if (fstat(kym::kMovieFramesFd, &frames) != 0) {
        std::fprintf(stderr, "kymmoviehost: started without its frame file (descriptor %d)\n", kym::kMovieFramesFd);
        return 2;
    }
    QGuiApplication app(argc, argv);
    THost host;
    return app.exec();
}
