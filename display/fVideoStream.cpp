/*
 * Shows pictures from a list of network addresses, one address at a time. Open fills FURLs and
 * queues Reconnect, which plays rtsp through a media player, or checks an http host on a worker
 * thread and then opens the stream in FClient. Stream data goes through FParts to ShowPart, which
 * leaves the newest picture in FShown for paintEvent. Poll has to be called regularly: it pumps
 * the client, starts retries and moves on from ended, stalled or expired streams. FActive permits
 * one queued Reconnect to run, and FConnected marks an open http stream.
 */
#include "display/fVideoStream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QPainter>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <fstream>
#include <set>
#include <thread>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "model/uExtGraphic.h"
#include "model/uGif.h"
#include "net/uSimpleWeb.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Windows alive on the GUI thread: a connection check that ends after its window went away
// finds it missing here.
std::set<const TfrmVideoStream*>& LiveWindows()
{
    // The constructor inserts and the destructor erases; the lookup is queued to the GUI thread
    // too, so the set needs no lock.
    static std::set<const TfrmVideoStream*> windows;
    return windows;
}

AnsiString Scheme(const AnsiString& text)
{
    const size_t colon = text.find("://");
    return colon == AnsiString::npos ? AnsiString() : LowerCase(text.substr(0, colon));
}

bool IsStreamAddress(const AnsiString& text)
{
    const AnsiString scheme = Scheme(Trim(text));
    return scheme == "http" || scheme == "rtsp";
}

// Whether a TCP connection to the host opens within the time; run off the GUI thread.
bool CanConnect(const std::string& host, int port, uint32_t timeoutMs)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        // The socket does not block, so connect returns at once with EINPROGRESS and poll below
        // does the waiting, with a limit.
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, int(timeoutMs)) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                // A socket also becomes writable when the connect has failed, so only SO_ERROR
                // tells success from refusal.
                ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

} // namespace

// With an owner the window is a plain child inside it. Without one it is a frameless top-level
// window that stays on top, except while debugging is enabled: Qt::Widget is zero and adds no
// flag.
TfrmVideoStream::TfrmVideoStream(QWidget* owner)
    : QWidget(owner, owner ? Qt::Widget
                           : Qt::Window | Qt::FramelessWindowHint |
                                 (Debug->Enabled() ? Qt::Widget : Qt::WindowStaysOnTopHint))
{
    setObjectName("frmVideoStream");
    setWindowTitle("Video Stream");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    LiveWindows().insert(this);
}

TfrmVideoStream::~TfrmVideoStream()
{
    // Taken out first, so that a connection check ending later no longer finds this window.
    LiveWindows().erase(this);
    FActive = false;
    // The player goes before the sink because it was handed a raw pointer to it.
    FPlayer.reset();
    FSink.reset();
    if (FClient && FClient->Connected())
        FClient->CloseStream();
    FClient.reset();
}

AnsiString TfrmVideoStream::MaskAddress(const AnsiString& address)
{
    const size_t scheme = address.find("://");
    if (scheme == AnsiString::npos)
        return address;
    const size_t hostStart = scheme + 3;
    const size_t pathStart = address.find('/', hostStart);
    const size_t at = address.rfind('@', pathStart == AnsiString::npos ? AnsiString::npos : pathStart);
    if (at == AnsiString::npos || at < hostStart)
        return address;
    return address.substr(0, hostStart) + "***@" + address.substr(at + 1);
}

void TfrmVideoStream::Log(const AnsiString& text)
{
    // Several lines come with every picture; with logging off none of them is masked.
    if (!Debug->Enabled())
        return;
    Debug->LogTo(FLog, MaskSecrets(text));
}

int32_t TfrmVideoStream::NextIndex() const
{
    // Wraps round: with three addresses, index 2 is followed by 0. The empty case is taken out
    // first because the remainder by zero is undefined.
    return FURLs.empty() ? 0 : (FIndex + 1) % int32_t(FURLs.size());
}

void TfrmVideoStream::Open(const AnsiString& addressOrList, int32_t seconds)
{
    FLog = Debug->OpenLog(".\\vidstream.log");
    FSeconds = seconds;
    FURLs.clear();
    // The text is taken as an address, else as the name of a list file, else stored as it stands.
    // In the last case Reconnect finds no usable scheme and treats it as a failed address.
    if (IsStreamAddress(addressOrList)) {
        FURLs.push_back(Trim(addressOrList));
    } else {
        const AnsiString path = ExpandDataPath(addressOrList);
        if (FileExists(path)) {
            // Lines that are not http or rtsp addresses are skipped. A list without one leaves
            // FURLs empty, which Reconnect handles as a failed address.
            std::ifstream in(path, std::ios::binary);
            std::string line;
            while (in && std::getline(in, line))
                if (IsStreamAddress(line))
                    FURLs.push_back(Trim(line));
        } else {
            FURLs.push_back(addressOrList);
        }
    }
    FClient = std::make_unique<TSimpleWeb>(false);
    FClient->OnHeader = [this](TObject*, const AnsiString& name, const AnsiString& value) { StreamHeader(name, value); };
    FClient->OnTransfer = [this](TObject*, int64_t, const char* data, int64_t length) { StreamData(data, length); };
    FParts.OnLog = [this](const AnsiString& line) { Log(line); };
    // Must be set before the queued call runs, because Reconnect does nothing while it is false.
    FActive = true;
    show();
    PostReconnect(FIndex);
}

void TfrmVideoStream::PostReconnect(int32_t index)
{
    // Queued, so the caller finishes first and a chain of failing addresses goes through the event
    // loop instead of recursing. Qt drops the call if the window is destroyed before it runs.
    QMetaObject::invokeMethod(this, [this, index] { Reconnect(index); }, Qt::QueuedConnection);
}

void TfrmVideoStream::Reconnect(int32_t index)
{
    if (!FClient || !FActive)
        return;
    // Uses up the permission: if two reconnects are queued, the second returns at the test above
    // unless something has set FActive again.
    FActive = false;
    FPlayer.reset();
    FSink.reset();
    Log("Reconnecting");
    FIndex = index;
    // An index outside the list gives an empty address, which ends in AddressFailed below.
    const AnsiString address = index >= 0 && index < int32_t(FURLs.size()) ? FURLs[size_t(index)] : AnsiString();
    if (Scheme(address) == "rtsp") {
        FSink = std::make_unique<QVideoSink>();
        FPlayer = std::make_unique<QMediaPlayer>();
        FPlayer->setVideoSink(FSink.get());
        QObject::connect(FSink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            FShown = frame.toImage();
            ++FPictures;
            update();
        });
        QObject::connect(FPlayer.get(), &QMediaPlayer::errorOccurred, this,
                         [this](QMediaPlayer::Error, const QString& text) {
                             Log("Player error: " + QStringToAnsi(text));
                         });
        FPlayer->setSource(QUrl(AnsiToQString(address)));
        FPlayer->play();
        FConnectTick = GetTickCount();
        FLastDataTick = FConnectTick;
        return;
    }
    const QUrl url(AnsiToQString(address));
    if (address.empty() || Scheme(address) != "http" || url.host().isEmpty()) {
        AddressFailed();
        return;
    }
    // An unreachable camera must not hold the display for the connect time-out: the address
    // is tried on a worker thread first, and the stream is opened when it answers.
    const uint64_t generation = ++FGeneration;
    const std::string host = url.host().toStdString();
    // An address without a port is checked on 80, the http default.
    const int port = url.port(80);
    const TfrmVideoStream* self = this;
    // The thread gets copies and never dereferences self. Its result is posted to qApp, which does
    // not depend on this window, and self is used only after it is found in LiveWindows.
    std::thread([self, index, generation, host, port] {
        const bool reachable = CanConnect(host, port, kConnectCheckMs);
        QMetaObject::invokeMethod(
            qApp,
            [self, index, generation, reachable] {
                if (LiveWindows().count(self))
                    const_cast<TfrmVideoStream*>(self)->ConnectChecked(index, generation, reachable);
            },
            Qt::QueuedConnection);
    }).detach();
}

void TfrmVideoStream::ConnectChecked(int32_t index, uint64_t generation, bool reachable)
{
    // Only the newest check counts: if check 5 was started while 4 was still running, the result
    // of 4 is dropped here.
    if (generation != FGeneration || !FClient)
        return;
    const AnsiString address = FURLs[size_t(index)];
    if (!reachable) {
        Log("Cannot reach " + MaskAddress(address));
        AddressFailed();
        return;
    }
    try {
        OpenHttp(address);
    } catch (const std::exception& e) {
        Log(AnsiString("Reconnect Exception: ") + e.what());
        // An exception skips the count in AddressFailed; Poll goes to the next address after
        // kErrorRetryMs.
        FErrorPending = true;
        FErrorTick = GetTickCount();
    }
}

void TfrmVideoStream::OpenHttp(const AnsiString& address)
{
    // Cleared before opening, because a Content-Type header that arrives during it goes to FParts.
    // StreamConnected resets the other part fields afterwards and leaves the boundary alone.
    FParts.FBoundary.clear();
    if (FClient->OpenStream(address, -1)) {
        FConnectTick = GetTickCount();
        FFailures = 0;
        StreamConnected();
        return;
    }
    Log("Cannot open " + MaskAddress(address));
    AddressFailed();
}

// Goes straight to the next address until as many have failed in a row as the list holds. With
// three addresses, the first two failures move on at once; the third sets FErrorPending, and Poll
// starts again after 5 seconds. An empty list counts as one address, so it waits every time.
void TfrmVideoStream::AddressFailed()
{
    // A whole round of failing (or no) addresses waits before the next round.
    if (++FFailures >= int32_t(std::max<size_t>(FURLs.size(), 1))) {
        FFailures = 0;
        FErrorPending = true;
        FErrorTick = GetTickCount();
        return;
    }
    FIndex = NextIndex();
    FActive = true;
    PostReconnect(FIndex);
}

void TfrmVideoStream::StreamConnected()
{
    Log("Stream Connected");
    FParts.FInPartHeaders = false;
    FParts.FPartType.clear();
    FParts.FExpected = -1;
    FConnected = true;
    // Makes the first StreamData call start the parser with the content type and length that
    // FClient holds by then.
    FFirstData = true;
    FLastDataTick = GetTickCount();
}

void TfrmVideoStream::StreamHeader(const AnsiString& name, const AnsiString& value)
{
    Log("Header: " + name + ": " + value);
    if (SameText(name, "Content-Type"))
        FParts.TakeContentType(value);
}

void TfrmVideoStream::StreamData(const char* data, int64_t length)
{
    Log("Data:In:" + IntToStr(length) + " Bytes");
    FLastDataTick = GetTickCount();
    if (FFirstData) {
        FFirstData = false;
        FParts.Start(FClient->ContentType, FClient->ContentLength);
    }
    const TStreamParts::TResult result =
        FParts.Feed(std::string_view(data, size_t(length)),
                    [this](const AnsiString& type, std::string_view bytes) { ShowPart(type, bytes); });
    Log("Data:Out:" + IntToStr(int64_t(FParts.FBuffer.size())) + " Bytes");
    if (result == TStreamParts::TResult::Broken)
        Log("Stream refused, taking the next address");
    // This runs inside a callback of FClient, and MoveOn closes that client's stream, so it is
    // queued until the callback has returned.
    if (result != TStreamParts::TResult::Wait)
        QMetaObject::invokeMethod(this, [this] { MoveOn(); }, Qt::QueuedConnection);
}

void TfrmVideoStream::ShowPart(const AnsiString& type, std::string_view bytes)
{
    AnsiString head;
    for (size_t i = 0; i < std::min<size_t>(20, bytes.size()); ++i)
        head += IntToHex(uint8_t(bytes[i]), 2) + " ";
    Log("Got Image: " + type + " " + head);
    int32_t w = 0, h = 0;
    if (!PeekPictureSize(type, bytes, w, h))
        return; // another type, or not a picture of its type
    // Tested on the size read from the picture's data, before decoding allocates memory for it:
    // 9000x100 is dropped because 9000 exceeds 8192.
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
        Log("Picture of " + IntToStr(w) + "x" + IntToStr(h) + " dropped");
        return;
    }
    // A picture that fails to decode is only logged; FShown keeps the previous one and the stream
    // goes on.
    try {
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        std::unique_ptr<TGraphic> picture;
        AnsiString kind = "JPEG";
        if (SameText(type, "image/gif")) {
            picture = std::make_unique<TGif>();
            kind = "GIF";
        } else if (SameText(type, "image/png")) {
            picture = std::make_unique<TPngImage>();
            kind = "PNG";
        } else {
            picture = std::make_unique<TJPEGImage>();
        }
        Log("Loading " + kind + " Image of " + IntToStr(int64_t(bytes.size())) + " bytes");
        picture->LoadFromStream(stream);
        Log("Image size is " + IntToStr(picture->Width()) + "x" + IntToStr(picture->Height()));
        TBitmap pending(picture->Width(), picture->Height(), pf32bit);
        pending.Canvas().Draw(0, 0, *picture);
        Log("Processing new image");
        // The copy owns its pixels; the view points into pending, which is gone at the end of this
        // block.
        FShown = pending.Image().ConstView().copy();
        ++FPictures;
        update();
    } catch (const std::exception& e) {
        Log(AnsiString("Picture not shown: ") + e.what());
    }
}

void TfrmVideoStream::StreamDisconnected()
{
    Log("Stream Disconnected");
    // Comes before the reconnect, so a picture still held by the parser can be shown before FParts
    // is reset for the next stream.
    FParts.Finish([this](const AnsiString& type, std::string_view bytes) { ShowPart(type, bytes); });
    FConnected = false;
    if (FActive) {
        FIndex = NextIndex();
        PostReconnect(FIndex);
    }
}

void TfrmVideoStream::MoveOn()
{
    // StreamData can queue several calls. The first clears FConnected through StreamDisconnected,
    // so a second one finds nothing to close.
    if (!FConnected || !FClient)
        return;
    // Reconnect cleared this when the stream was opened; without it StreamDisconnected would not
    // queue the next address.
    FActive = true;
    FClient->CloseStream();
    StreamDisconnected();
}

void TfrmVideoStream::Poll()
{
    // A playing rtsp stream needs no pumping, and the time limits below are not applied to it.
    if (FPlayer && FPlayer->playbackState() == QMediaPlayer::PlayingState)
        return;
    const uint32_t now = GetTickCount();
    // The unsigned difference stays right when the 32-bit tick count wraps round to zero.
    if (FErrorPending && now - FErrorTick > kErrorRetryMs) {
        FErrorPending = false;
        FIndex = NextIndex();
        FActive = true;
        PostReconnect(FIndex);
    }
    if (!FConnected || !FClient)
        return;
    // Rotation needs a second address and a non-zero time; 30 seconds are compared as 30000 ms
    // since the connection was made.
    if (FURLs.size() > 1 && FSeconds != 0 && now - FConnectTick > uint32_t(FSeconds) * 1000) {
        MoveOn();
        return;
    }
    // Asking the client also pumps it, so StreamHeader and StreamData can run before this returns.
    if (!FClient->StreamActive() || !FClient->Connected()) {
        MoveOn();
        return;
    }
    // The pump above may have taken data after `now` was read: measured from `now`, such data
    // would look to have come in the future, and the unsigned difference would end a stream
    // that flows.
    if (GetTickCount() - FLastDataTick > kStallMs)
        MoveOn();
}

void TfrmVideoStream::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (FShown.isNull())
        return;
    // Fits the picture without distortion and centres it: 640x480 in a 1920x1080 window becomes
    // 1440x1080, starting at x = 240.
    const QSize size = FShown.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter.drawImage(target, FShown);
}

void TfrmVideoStream::keyPressEvent(QKeyEvent* event)
{
    // Without a handler, Escape takes the usual Qt path like other keys.
    if (event->key() == Qt::Key_Escape && FOnEscape) {
        FOnEscape(this, 27);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kym
