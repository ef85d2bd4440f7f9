// The program's FTP client over the command-client base: log-in directly, through an FTP
// proxy (user "@" host) or through an HTTP proxy's CONNECT tunnels; active (PORT) or passive
// (PASV) data connections with a fall-back to passive; the compressed transfer mode "Z".
#pragma once

#include <cstdint>
#include <memory>

#include "net/uSimpleSock.h"

namespace kym {

class TSimpleFTP : public TSimpleCmd {
public:
    TSimpleFTP();
    ~TSimpleFTP() override;

    void SocketConnected(TObject* sender) override;
    void SocketDisconnected(TObject* sender) override;

    bool Connect(const AnsiString& host, int32_t port);
    bool Login(const AnsiString& user, const AnsiString& password);
    bool Account(const AnsiString& account);
    bool Quit();
    bool SetTransferMode(char mode);
    void SetType(char code, uint8_t parameter);
    bool List(TStream& stream, const AnsiString& path);
    bool Retrieve(TStream& stream, const AnsiString& remoteName);
    bool Store(const AnsiString& remoteName, TStream& stream, int64_t size);
    bool SendCommand(const AnsiString& command, int32_t timeOut, bool log);
    bool ReadReply(int32_t timeOut, bool log);
    bool ReadHTTPReply(int32_t timeOut, bool log);

    // A name as it goes into a command: in double quotes (inner ones doubled) when it holds
    // a blank or a double quote.
    static AnsiString QuoteName(const AnsiString& name);

    uint8_t DataConnectionMode = 1;   // 1 active, 2 passive
    int32_t Port = 0;
    AnsiString TargetHost;
    bool Aborted = false;
    bool DataConnected = false;
    char TypeCode = 'A';
    uint8_t TypeParameter = 0;
    char TransferMode = 'S';
    AnsiString ReplyText;
    AnsiString ReplyCode;
    bool ReplyOK = false;
    // Largest size a "Z" transfer may inflate to; more fails the transfer.
    int64_t MaxInflated = 1024ll * 1024 * 1024;
    // Largest download kept in memory (into a memory or string stream; a file is not
    // limited): more fails the transfer.
    int64_t MaxMemoryBody = 64ll * 1024 * 1024;
    // Longest a download may take in all, however its bytes trickle in (0: no limit).
    int32_t MaxTransferSeconds = 3600;

private:
    bool SendType();
    bool OpenDataConnection(const AnsiString& command);
    bool ReceiveData(TStream& stream);
    bool SendData(TStream& stream, int64_t size);
    void HookData(TSimpleSock* socket);
    void CloseData();
    bool ConnectProxyTunnel(TSimpleSock& socket, const AnsiString& host, int32_t port, bool data);

    std::unique_ptr<TSimpleSock> FDataSocket;
    int32_t FProxyKind = -1;
};

} // namespace kym
