// Blocking-style internet clients: TSocketControl, the line-oriented base; THTTPControl, an
// HTTP/1.0 client (GET, PUT, POST of form data, CONNECT through a proxy, Basic
// authorisation); TFTPControl, an FTP client (proxy login forms, passive or active data,
// STOR, RETR, APPE, CWD, MKD, DELE). Each call waits for its result in short poll slices,
// calling OnPump on every pass so that a GUI caller keeps serving its windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/net/net.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

KYM_DECLARE_EXCEPTION(ESocketError, Exception)

using TControlDebugEvent = std::function<void(TObject* sender, const AnsiString& text)>;

class TSocketControl : public TObject {
public:
    TSocketControl();
    ~TSocketControl() override;
    TSocketControl(const TSocketControl&) = delete;
    TSocketControl& operator=(const TSocketControl&) = delete;

    virtual bool Handshake() { return true; }
    virtual bool Connect();
    virtual void CheckConnected();
    virtual void Pump();
    virtual void SendText(const AnsiString& text);
    virtual bool Command(const AnsiString& text, bool log, int32_t timeOut);
    virtual bool ConnectTo(const AnsiString& host);
    virtual void Close();
    virtual void ReadReply(int32_t timeOut);
    virtual bool ReplyOK();

    bool IsConnected() const { return FConnected || !Buffer.empty(); }
    void SendBuffer(const void* bytes, int64_t count);
    void DrainInput();
    AnsiString ReadUntil(const AnsiString& delimiter, int32_t timeOut);
    AnsiString ReadLine(int32_t timeOut) { return ReadUntil("\n", timeOut); }
    AnsiString ReadHeaderLines();
    void ReadToStream(TStream& stream);
    void Debug(const AnsiString& text);
    // The peer address of the control connection (the address it reached).
    bool PeerAddress(TSockAddrIn& address) const;
    bool LocalAddress(TSockAddrIn& address) const;

    AnsiString Host;
    AnsiString Proxy;
    AnsiString LastReply;
    AnsiString LastHeaders;
    int32_t TimeOut = 60;
    int32_t DefaultPort = 0;
    int32_t LastError = 0;
    TControlDebugEvent OnDebug;
    // Called on every pass of a wait, before the socket is polled.
    std::function<void()> OnPump;
    AnsiString Buffer;
    uint64_t LastActivity = 0;
    bool Failed = false;

protected:
    void CloseSocket();

    TSocket FSocket = INVALID_SOCKET;
    bool FConnected = false;
    bool FConnecting = false;
};

class THTTPControl : public TSocketControl {
public:
    THTTPControl() { DefaultPort = 80; }

    bool Handshake() override;
    void Close() override;
    bool ReplyOK() override;

    // The response headers; the body goes into the stream (empty unless the reply is OK).
    AnsiString Get(const AnsiString& path, const AnsiString& extraHeaders, TStream& stream);
    // Takes the stream and frees it in every case.
    bool Put(const AnsiString& path, const AnsiString& extraHeaders, std::unique_ptr<TStream> stream);
    AnsiString PostForm(const AnsiString& path, const AnsiString& extraHeaders, const AnsiString& data);
    AnsiString RequestURI(const AnsiString& path) const;
    AnsiString HostHeader() const;

    AnsiString Credentials;
    int32_t ProxyForm = 0;

private:
    bool Refused(const AnsiString& path, const AnsiString& extraHeaders);
    bool SendRequest(const AnsiString& verb, const AnsiString& path, const AnsiString& extraHeaders,
                     const AnsiString& data, bool form);
};

class TFTPControl : public TSocketControl {
public:
    TFTPControl() { DefaultPort = 21; }
    ~TFTPControl() override;

    // ProxyForm 4 (an HTTP proxy): the control connection and every data connection go
    // through CONNECT tunnels of the proxy; data connections are then always passive.
    bool Handshake() override;
    void CheckConnected() override;
    bool Command(const AnsiString& text, bool log, int32_t timeOut) override;
    bool ConnectTo(const AnsiString& host) override;
    void Close() override;
    void ReadReply(int32_t timeOut) override;

    bool Login(const AnsiString& user, const AnsiString& password, const AnsiString& account);
    bool OpenDataChannel();
    bool TransferCommand(const AnsiString& text, bool log, int32_t timeOut);
    bool WaitDataConnection();
    void CloseDataChannel();
    bool ReceiveData(TStream& stream);
    // Takes the source and frees it in every case.
    bool SendData(std::unique_ptr<TStream> source);
    bool Store(const AnsiString& name, std::unique_ptr<TStream> stream, char type);
    bool Retrieve(const AnsiString& name, TStream& stream, char type);
    bool Append(const AnsiString& name, const AnsiString& text);
    bool ChangeDir(const AnsiString& path);
    bool MakeDir(const AnsiString& path);
    bool Delete(const AnsiString& name);
    bool ForceDir(const AnsiString& path);
    bool Stopped() const { return Stop; }

    char TransferType = 'A';
    bool Passive = true;
    bool DataOpen = false;
    bool DataClosed = false;
    bool LoggedIn = false;
    TStream* Sink = nullptr;
    int64_t Received = 0;
    uint64_t DataActivity = 0;
    int32_t ProxyForm = -1;
    AnsiString ProxyUser;
    AnsiString ProxyPassword;
    bool Stop = false;
    bool Receiving = false;

private:
    void CloseData();
    bool ConnectPassiveData();
    bool OpenDataTunnel();
    bool Tunnel() const { return ProxyForm == 4 && !Proxy.empty(); }

    TSocket FDataSocket = INVALID_SOCKET;   // the data connection
    TSocket FDataServer = INVALID_SOCKET;   // the listener of active mode
    TSockAddrIn FPassiveAddress{};
    bool FPassivePending = false;
    int32_t FTunnelPort = 0;
    AnsiString FDataPending;   // data that came with the proxy's answer on a tunnel
};

} // namespace kym
