// The client of the outside event-notification service: messages handed over through the
// service's shared block or, failing that, sent as one UDP datagram, and the service's
// settings that the program reads and carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/uAsStrings.h"
#include "foundation/uNotifyTypes.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"

namespace kym {

class TRegistry;

// Where the service keeps its settings (HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER).
inline constexpr const char* kNotifyRegistryKey = "\\Software\\Corvessa\\Notification System";
// The service's named event and shared block.
inline constexpr const char* kNotifyEventName = "QEL-Event-Notification-System";
inline constexpr const char* kNotifyBlockName = "QEL-Event-Notification-Data";
inline constexpr int32_t kNotifyBlockSize = 4096;
// Data area of the block: state word, record length, record.
inline constexpr int32_t kNotifyBlockHeader = 8;
enum : uint32_t { nbFree = 0, nbHoldsRecord = 1, nbBeingWritten = 2 };

inline constexpr uint32_t kNotifyRecordMagic = 0x00000101;
// Presence bits of the record.
enum : uint32_t {
    npInteger1 = 1u << 0,
    npInteger2 = 1u << 1,
    npCode = 1u << 2,
    npInteger4 = 1u << 3,
    npString1 = 1u << 16,
    npString2 = 1u << 17,
    npString3 = 1u << 18,
    npString4 = 1u << 19,
    npCategory = 1u << 20,
    npSender = 1u << 21,
};

// Results of TNotifySystem::Send.
enum : uint8_t { nsSharedBlock = 1, nsBroadcast = 2, nsNotSent = 3 };

// One message.
class TNotify {
public:
    // Stamped with the current UTC time.
    TNotify();

    // The record that travels, as bytes (little-endian).
    AnsiString SaveToString() const;

    AnsiString Transport; // "FILEMAP" or "UDP" once sent; not part of the record
    AnsiString Sender;
    AnsiString Category;
    AnsiString Strings[4];
    int32_t Integer1 = 0;
    int32_t Integer2 = 0;
    int32_t Code = 0;
    int32_t Integer4 = 0;
    std::u16string Text;
    TDateTime Time = 0; // UTC
};

class TEmailAddr : public TAsStringObject {
public:
    AnsiString GetText() const override;
    void SetText(const AnsiString& text) override;
    std::unique_ptr<TAsStringObject> Create() const override { return std::make_unique<TEmailAddr>(); }

    AnsiString Address;
    int32_t Flags = 0;
};

// The service's settings. Only the port and the broadcast address are used here; the rest is
// carried for the service and its settings editor.
class TNotifyConfig : public TAsStringObject {
public:
    static constexpr int32_t kDefaultPort = 3452;
    static constexpr const char* kDefaultAddress = "255.255.255.255";

    TNotifyConfig();

    AnsiString GetText() const override;
    void SetText(const AnsiString& text) override;
    std::unique_ptr<TAsStringObject> Create() const override { return std::make_unique<TNotifyConfig>(); }

    // Defaults, then the service's key under HKEY_LOCAL_MACHINE and then under
    // HKEY_CURRENT_USER, each when present.
    void Load();
    // Applies the values and subkeys of the key at which the registry stands.
    void LoadFromRegistry(TRegistry& reg);

    int32_t Flags = 0;
    int32_t Port = kDefaultPort;          // "PORT": the broadcast's UDP port, used as 16 bits
    AnsiString Address = kDefaultAddress; // "ADDRESS": the broadcast's IPv4 address
    AnsiString System;
    AnsiString Uplink;
    AnsiString Id;
    AnsiString UplinkId;
    AnsiString EmailServer;
    TObjectList EmailList{true};     // TEmailAddr
    TObjectList Notifications{true}; // TBasicNotification descendants
};

// Sends messages to the service. Send may be called from any thread; the settings are read
// once, when the object is made, and not changed afterwards.
class TNotifySystem {
public:
    // Loads the settings and probes for the service.
    TNotifySystem();
    TNotifySystem(const TNotifySystem&) = delete;
    TNotifySystem& operator=(const TNotifySystem&) = delete;

    // The process-wide client, made on first use.
    static TNotifySystem& Instance();

    // Notes whether the service's named event exists. Nothing is signalled.
    void ProbeService();
    bool ServiceRunning() const { return FServiceRunning.load(); }

    uint8_t SendText(const AnsiString& category, const std::u16string& text);
    uint8_t SendCode(int32_t code, const std::u16string& text);
    // nsSharedBlock, nsBroadcast or nsNotSent; never raises.
    uint8_t Send(TNotify& message);
    // One datagram with exactly the record to the configured address and port.
    bool Broadcast(const AnsiString& record);

    // Set before the first send; nothing in the program sets it.
    const AnsiString& Sender() const { return FSender; }
    void SetSender(const AnsiString& sender) { FSender = sender; }
    TNotifyConfig& Config() { return *FConfig; }

private:
    bool WriteToSharedBlock(const AnsiString& record);

    std::atomic<bool> FServiceRunning{false};
    AnsiString FSender;
    std::unique_ptr<TNotifyConfig> FConfig;
};

} // namespace kym
