// The video stream window: a live network camera inside a display window or screen region.
// HTTP server-push streams of JPEG, GIF or PNG pictures (multipart or one picture per
// response) come through the program's HTTP client, pumped by the schedule runner's Poll;
// "rtsp" addresses play through Qt Multimedia. With several addresses the window moves on to
// the next when the stream ends, stalls or has been shown long enough.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QWidget>

#include "display/uStreamParts.h"
#include "platform/rtl/types.h"

class QMediaPlayer;
class QVideoSink;

namespace kym {

class TDebugInfo;
class TSimpleWeb;

class TfrmVideoStream : public QWidget {
public:
    // Pictures larger than this either way are dropped.
    static constexpr int32_t kMaxPictureSide = 8192;
    static constexpr uint32_t kErrorRetryMs = 5000;
    static constexpr uint32_t kStallMs = 300000;
    // How long the connection check of an address may take, off the GUI thread.
    static constexpr uint32_t kConnectCheckMs = 10000;

    explicit TfrmVideoStream(QWidget* owner = nullptr);
    ~TfrmVideoStream() override;
    TfrmVideoStream(const TfrmVideoStream&) = delete;
    TfrmVideoStream& operator=(const TfrmVideoStream&) = delete;

    std::function<void(TfrmVideoStream* sender, int key)> FOnEscape;
    TDebugInfo* FLog = nullptr;
    std::unique_ptr<TSimpleWeb> FClient;
    std::vector<AnsiString> FURLs;
    int32_t FIndex = 0;
    int32_t FSeconds = 0;
    std::unique_ptr<QMediaPlayer> FPlayer;
    std::unique_ptr<QVideoSink> FSink;
    TStreamParts FParts;
    bool FConnected = false;
    bool FFirstData = false;
    bool FActive = false;
    bool FErrorPending = false;
    uint32_t FErrorTick = 0;
    uint32_t FConnectTick = 0;
    uint32_t FLastDataTick = 0;
    int32_t FFailures = 0; // addresses that failed in a row
    int64_t FPictures = 0; // pictures shown
    QImage FShown;

    void Open(const AnsiString& addressOrList, int32_t seconds);
    void Poll();
    // The address shown in logs: without user name and password.
    static AnsiString MaskAddress(const AnsiString& address);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PostReconnect(int32_t index);
    void Reconnect(int32_t index);
    void ConnectChecked(int32_t index, uint64_t generation, bool reachable);
    void OpenHttp(const AnsiString& address);
    void AddressFailed();
    void StreamConnected();
    void StreamHeader(const AnsiString& name, const AnsiString& value);
    void StreamData(const char* data, int64_t length);
    void StreamDisconnected();
    void MoveOn();
    void ShowPart(const AnsiString& type, std::string_view bytes);
    void Log(const AnsiString& text);
    int32_t NextIndex() const;

    uint64_t FGeneration = 0; // connection checks of older reconnects are ignored
};

} // namespace kym
