// The Davis station driver: every reading is a memory read over the serial line at the moment
// a value is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kym::wx {

using TBytes = std::vector<uint8_t>;

class TDavisLink {
public:
    static constexpr uint32_t kReplyTimeoutMs = 1500;
    static constexpr int kReadTries = 3;
    static constexpr int kWriteTries = 5;
    static constexpr int16_t kUnread = 0x7FFF;
    enum TCache { BarometerCal, OutdoorTempCal, IndoorTempCal, OutdoorHumidityCal, CacheCount };

    bool Init(int32_t port, const void* config, int32_t configSize, const char* regKey);
    void Done();
    bool IsOpen() const { return FPort >= 0; }
    int32_t Data(int32_t channel);
    void ResetDaily();

    // The station's protocol: one byte at a time with a flush after each; a read answered by
    // ACK and n data bytes (3 tries); a write answered by ACK (5 tries).
    void SendCommand(const TBytes& command);
    bool ReadStation(const TBytes& command, size_t count, TBytes& data);
    bool WriteAcknowledged(const TBytes& command);

    // Calibration values, kept for the life of the library (kUnread until read).
    int16_t Cache[CacheCount] = {kUnread, kUnread, kUnread, kUnread};

private:
    bool ReadWord(uint8_t bank, uint8_t address, int16_t& value);
    bool ReadByte(uint8_t bank, uint8_t address, uint8_t& value);
    int16_t Calibration(TCache cache, uint8_t bank, uint8_t address);
    bool WaitForAck(bool& refused);

    int FPort = -1;
};

// The read and write commands.
TBytes DavisRead(uint8_t bank, uint8_t address);
TBytes DavisWrite(std::initializer_list<uint8_t> bytes);

} // namespace kym::wx
