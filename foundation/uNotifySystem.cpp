#include "foundation/uNotifySystem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "foundation/dutils_keyvalue.h"
#include "foundation/uSharedData.h"
#include "platform/rtl/format.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/ipc.h"
#include "platform/sys/registry.h"

namespace kym {

namespace {

const TTextFormClassRegistration<TNotifyConfig> kNotifyConfigClass("TNotifyConfig");
const TTextFormClassRegistration<TEmailAddr> kEmailAddrClass("TEmailAddr");

void WriteCounted(TStream& stream, const AnsiString& bytes)
{
    stream.WriteValue<int32_t>(int32_t(bytes.size()));
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// Closes a socket on every path out.
class TSocketHandle {
public:
    explicit TSocketHandle(int fd) : FFd(fd) {}
    ~TSocketHandle()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

} // namespace

// --- TNotify

TNotify::TNotify() : Time(UtcNow())
{
}

AnsiString TNotify::SaveToString() const
{
    uint32_t flags = 0;
    const int32_t integers[] = {Integer1, Integer2, Code, Integer4};
    for (int i = 0; i < 4; ++i)
        if (integers[i] != 0)
            flags |= 1u << i;
    const AnsiString* strings[] = {&Strings[0], &Strings[1], &Strings[2], &Strings[3], &Category, &Sender};
    for (int i = 0; i < 6; ++i)
        if (!strings[i]->empty())
            flags |= 1u << (16 + i);

    TStringStream out;
    out.WriteValue<uint32_t>(kNotifyRecordMagic);
    out.WriteValue<double>(Time);
    WriteCounted(out, WideToUtf8(Text));
    out.WriteValue<uint32_t>(flags);
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i))
            out.WriteValue<int32_t>(integers[i]);
    for (int i = 0; i < 6; ++i)
        if (flags & (1u << (16 + i)))
            WriteCounted(out, *strings[i]);
    out.WriteValue<uint32_t>(0);
    return out.DataString();
}

// --- TEmailAddr

AnsiString TEmailAddr::GetText() const
{
    return Format("ADDR=%s FLAGS=%d", QuoteValue(Address).c_str(), Flags);
}

void TEmailAddr::SetText(const AnsiString& text)
{
    Flags = ReadKeyInt(text, "FLAGS", 0);
    Address = GetKeyValue(text, "ADDR");
}

// --- TNotifyConfig

TNotifyConfig::TNotifyConfig() = default;

AnsiString TNotifyConfig::GetText() const
{
    AnsiString text = Format("FLAGS=%d PORT=%d SYSTEM=%s UPLINK=%s ID=%s UPLINKID=%s EMAILSERVER=%s", Flags, Port,
        QuoteValue(System).c_str(), QuoteValue(Uplink).c_str(), QuoteValue(Id).c_str(), QuoteValue(UplinkId).c_str(),
        QuoteValue(EmailServer).c_str());
    // Written only when changed, so that the service's own form stays as it knows it.
    if (Address != kDefaultAddress)
        text += " ADDRESS=" + QuoteValue(Address);
    text += " EMAIL=(" + ObjectListToText(&EmailList) + ") NOTIFICATIONS=(" + ObjectListToText(&Notifications) + ")";
    return text;
}

void TNotifyConfig::SetText(const AnsiString& text)
{
    Flags = ReadKeyInt(text, "FLAGS", 0);
    Port = ReadKeyInt(text, "PORT", kDefaultPort);
    Address = Trim(ReadKeyValue(text, "ADDRESS", kDefaultAddress));
    if (Address.empty())
        Address = kDefaultAddress;
    System = GetKeyValue(text, "SYSTEM");
    Uplink = GetKeyValue(text, "UPLINK");
    Id = GetKeyValue(text, "ID");
    UplinkId = GetKeyValue(text, "UPLINKID");
    EmailServer = GetKeyValue(text, "EMAILSERVER");

    AnsiString email = GetKeyValue(text, "EMAIL");
    if (!email.empty()) {
        EmailList.Clear();
        TextToListOfClass(EmailList, email, AsStringClassOf<TEmailAddr>);
    }
    AnsiString conditions = GetKeyValue(text, "NOTIFICATIONS");
    if (!conditions.empty()) {
        Notifications.Clear();
        // Any registered class can be named in an item; only conditions belong in this list.
        TObjectList made(true);
        TextToObjectList(made, conditions);
        while (made.Count() > 0) {
            TObject* obj = made.Extract(0);
            if (dynamic_cast<TBasicNotification*>(obj))
                Notifications.Add(obj);
            else
                delete obj;
        }
    }
}

void TNotifyConfig::Load()
{
    Port = kDefaultPort;
    for (THKey root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        try {
            TRegistry reg(root);
            if (reg.OpenKeyReadOnly(kNotifyRegistryKey))
                LoadFromRegistry(reg);
        } catch (const std::exception&) {
            // A damaged registry file leaves what was read so far.
        }
    }
}

void TNotifyConfig::LoadFromRegistry(TRegistry& reg)
{
    SetText(RegistryToKeyText(reg));
}

// --- TNotifySystem

TNotifySystem::TNotifySystem() : FConfig(std::make_unique<TNotifyConfig>())
{
    FConfig->Load();
    ProbeService();
}

TNotifySystem& TNotifySystem::Instance()
{
    // Never freed: log lines may be written while the process shuts down.
    static TNotifySystem* instance = new TNotifySystem();
    return *instance;
}

void TNotifySystem::ProbeService()
{
    // The service's named event is a named semaphore here, under the same per-user name as
    // the shared blocks.
    AnsiString name = SharedMemoryObjectName(kNotifyEventName);
    sem_t* event = ::sem_open(name.c_str(), 0);
    if (event != SEM_FAILED) {
        FServiceRunning = true;
        ::sem_close(event);
    }
}

uint8_t TNotifySystem::SendText(const AnsiString& category, const std::u16string& text)
{
    TNotify message;
    message.Category = category;
    message.Text = text;
    return Send(message);
}

uint8_t TNotifySystem::SendCode(int32_t code, const std::u16string& text)
{
    TNotify message;
    message.Code = code;
    message.Text = text;
    return Send(message);
}

uint8_t TNotifySystem::Send(TNotify& message)
{
    try {
        ProbeService();
        message.Sender = FSender;
        AnsiString record = message.SaveToString();
        if (WriteToSharedBlock(record)) {
            message.Transport = "FILEMAP";
            return nsSharedBlock;
        }
        if (Broadcast(record)) {
            message.Transport = "UDP";
            return nsBroadcast;
        }
    } catch (...) {
        // Notifications come from log lines; a failure here must never reach the writer.
    }
    return nsNotSent;
}

bool TNotifySystem::WriteToSharedBlock(const AnsiString& record)
{
    const int64_t length = int64_t(record.size());
    if (length <= 0 || length + kNotifyBlockHeader > kNotifyBlockSize)
        return false;
    try {
        TFileMapping block(kNotifyBlockName, kNotifyBlockSize, true);
        uint8_t* data = block.Memory();
        if (data == nullptr || block.DataSize() < length + kNotifyBlockHeader)
            return false;
        // The service takes a record and sets the word back to free; a writer that does not
        // find it free leaves it exactly as it was and uses the broadcast. A compare-exchange
        // does that in one step, so no other writer's state is ever overwritten.
        std::atomic_ref<uint32_t> state(*reinterpret_cast<uint32_t*>(data));
        uint32_t expected = nbFree;
        if (!state.compare_exchange_strong(expected, nbBeingWritten))
            return false;
        const uint32_t size = uint32_t(length);
        std::memcpy(data + 4, &size, sizeof(size));
        std::memcpy(data + kNotifyBlockHeader, record.data(), record.size());
        state.store(nbHoldsRecord);
        return true;
    } catch (const std::exception&) {
        // Above all: the service has not made its block.
        return false;
    }
}

bool TNotifySystem::Broadcast(const AnsiString& record)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(FConfig->Port));
    if (::inet_pton(AF_INET, FConfig->Address.c_str(), &to.sin_addr) != 1)
        return false;
    TSocketHandle sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (sock.Get() < 0)
        return false;
    int on = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    ssize_t sent = ::sendto(sock.Get(), record.data(), record.size(), 0, reinterpret_cast<const sockaddr*>(&to),
        sizeof(to));
    return sent >= 0;
}

} // namespace kym
