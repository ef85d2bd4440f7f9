/*
 * Reads a weather station's memory over a serial line when a value is asked for, and turns the raw
 * words and bytes into channel values. Data picks the bank and address for a channel, ReadWord and
 * ReadByte build the command, and ReadStation sends it, waits for the ACK and collects the bytes.
 * Calibration values are fetched on first need and kept in Cache. The calls wait for the station,
 * so a silent one holds the caller until the tries are used up. Init comes first; without an open
 * port Data gives kNotAvailable and reads and writes return false.
 */
#include "plugins/weather/davis/davis.h"

#include "plugins/weather/common/wxport.h"
#include "platform/sys/clock.h"

namespace kym::wx {

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kRefused = '!';
constexpr uint8_t kCR = 0x0D;

// Tenths of a degree Fahrenheit, corrected, become hundredths of a degree Celsius plus 27316: 725
// gives 405 * 50 / 9 = 2250, so 29566. The two extreme raw values mean no reading.
int32_t Temperature(int16_t raw, int16_t calibration)
{
    if (raw == 0x7FFF || raw == INT16_MIN)
        return kNotAvailable;
    const int16_t value = int16_t(raw + calibration);
    return RoundValue((value - 320) * 50 / 9.0) + 27316;
}

int32_t Humidity(uint8_t raw, int16_t calibration)
{
    if (raw == 255)
        return kNotAvailable;
    // The corrected percentage is held within 1 to 100 and then scaled to hundredths: 55 with +3
    // gives 5800, 99 with +4 gives 10000.
    int32_t sum = raw + calibration;
    sum = sum < 1 ? 1 : sum > 100 ? 100 : sum;
    return sum * 100;
}

} // namespace

TBytes DavisRead(uint8_t bank, uint8_t address)
{
    return {'W', 'R', 'D', bank, address, kCR};
}

TBytes DavisWrite(std::initializer_list<uint8_t> bytes)
{
    TBytes command;
    command.reserve(bytes.size() + 4);
    for (uint8_t c : {uint8_t('W'), uint8_t('W'), uint8_t('R')})
        command.push_back(c);
    for (uint8_t c : bytes)
        command.push_back(c);
    command.push_back(kCR);
    return command;
}

bool TDavisLink::Init(int32_t port, const void* config, int32_t configSize, const char* regKey)
{
    // Closes a port left from an earlier Init, whose handle would otherwise be lost when FPort is
    // overwritten.
    Done();
    FPort = OpenWeatherPort(port, config, configSize, "WXLINK_DAVIS", regKey);
    return FPort >= 0;
}

void TDavisLink::Done()
{
    CloseWeatherPort(FPort);
}

void TDavisLink::SendCommand(const TBytes& command)
{
    for (uint8_t byte : command) {
        Sleep(0);
        WritePort(FPort, &byte, 1);
        FlushPort(FPort);
    }
}

// Bytes other than ACK and '!' are skipped. Reading one byte at a time leaves the data that
// follows the ACK in the port for ReadStation. refused tells a refusal from a timeout.
bool TDavisLink::WaitForAck(bool& refused)
{
    refused = false;
    uint32_t start = GetTickCount();
    for (;;) {
        uint8_t byte;
        while (ReadPort(FPort, &byte, 1) == 1) {
            if (byte == kAck)
                return true;
            if (byte == kRefused) {
                refused = true;
                return false;
            }
        }
        const uint32_t elapsed = Elapsed(start);
        if (elapsed >= kReplyTimeoutMs)
            return false;
        WaitForInput(FPort, kReplyTimeoutMs - elapsed);
    }
}

// A refusal, a timeout and a short answer each lead to another try, so a silent station costs 3 *
// 1500 = 4500 ms of waiting before false. data holds exactly count bytes on success and is empty
// once the tries have failed.
bool TDavisLink::ReadStation(const TBytes& command, size_t count, TBytes& data)
{
    if (FPort < 0)
        return false;
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        Sleep(0);
        FlushPort(FPort);
        // Left-over input must go before the command is sent, or an old byte could be taken for
        // the ACK.
        PurgePort(FPort, false);
        SendCommand(command);
        bool refused;
        if (!WaitForAck(refused))
            continue;
        data.assign(count, 0);
        size_t got = 0;
        uint32_t start = GetTickCount();
        while (got < count) {
            const size_t n = ReadPort(FPort, data.data() + got, count - got);
            if (n > 0) {
                got += n;
                start = GetTickCount(); // the limit starts again whenever bytes arrive
                continue;
            }
            const uint32_t elapsed = Elapsed(start);
            if (elapsed >= kReplyTimeoutMs)
                break;
            WaitForInput(FPort, kReplyTimeoutMs - elapsed);
        }
        if (got == count)
            return true;
    }
    data.clear();
    return false;
}

// A lost ACK makes the same command go out again, so a command must bear being carried out more
// than once.
bool TDavisLink::WriteAcknowledged(const TBytes& command)
{
    if (FPort < 0)
        return false;
    for (int attempt = 0; attempt < kWriteTries; ++attempt) {
        FlushPort(FPort);
        PurgePort(FPort, false);
        SendCommand(command);
        bool refused;
        if (WaitForAck(refused))
            return true;
    }
    return false;
}

bool TDavisLink::ReadWord(uint8_t bank, uint8_t address, int16_t& value)
{
    TBytes data;
    if (!ReadStation(DavisRead(bank, address), 2, data))
        return false;
    // Low byte first: 0xD5, 0x02 gives 0x02D5 = 725, and 0xFF, 0xFF gives -1.
    value = int16_t(uint16_t(data[0] | (data[1] << 8)));
    return true;
}

bool TDavisLink::ReadByte(uint8_t bank, uint8_t address, uint8_t& value)
{
    TBytes data;
    if (!ReadStation(DavisRead(bank, address), 1, data))
        return false;
    value = data[0];
    return true;
}

// Asks the station only while the slot is kUnread. A failed read, or an answer of 0x7FFF, leaves
// it so, and the next call asks again.
int16_t TDavisLink::Calibration(TCache cache, uint8_t bank, uint8_t address)
{
    if (Cache[cache] == kUnread) {
        int16_t value;
        if (ReadWord(bank, address, value))
            Cache[cache] = value;
    }
    // A calibration that could not be read leaves the value uncorrected.
    return Cache[cache] == kUnread ? int16_t(0) : Cache[cache];
}

int32_t TDavisLink::Data(int32_t channel)
{
    if (FPort < 0)
        return kNotAvailable;
    // Channels that need one read and no calibration: Word picks a temperature word, otherwise a
    // humidity byte.
    struct TPlain {
        int32_t Channel;
        uint8_t Bank, Address;
        bool Word;
    };
    int16_t word = 0;
    uint8_t byte = 0;
    switch (channel) {
    case 10: {
        if (!ReadWord(0x44, 0x30, word))
            return kNotAvailable;
        return Temperature(word, Calibration(IndoorTempCal, 0x44, 0x52));
    }
    case 20: {
        if (!ReadWord(0x44, 0x56, word))
            return kNotAvailable;
        return Temperature(word, Calibration(OutdoorTempCal, 0x44, 0x78));
    }
    case 40: {
        if (!ReadWord(0x44, 0x00, word) || word == 0x7FFF)
            return kNotAvailable;
        // The correction is subtracted here, while temperature and humidity add theirs. A
        // corrected 29921 gives 29921 / 3.9370078, rounded 7600.
        const int16_t value = int16_t(word - Calibration(BarometerCal, 0x44, 0x2C));
        return RoundValue(value / 3.9370078);
    }
    case 80: {
        if (!ReadByte(0x24, 0x98, byte) || byte == 255)
            return kNotAvailable;
        return Humidity(byte, Calibration(OutdoorHumidityCal, 0x44, 0xDA));
    }
    case 50:
    case 60:
    case 51:
    case 61: {
        const bool current = channel == 50 || channel == 60;
        if (!ReadByte(0x22, current ? 0x5E : 0x60, byte))
            return kNotAvailable;
        // 10 gives 160.9, rounded 161; the largest byte, 255, gives 4103, so the speed fits the
        // high 16 bits.
        const int32_t speed = RoundValue(byte * 16.09);
        int16_t direction = 0;
        // Channels 51 and 61 carry direction 0, and so do 50 and 60 when the direction cannot be
        // read; the speed is still reported.
        if (current && !ReadWord(0x44, 0xB4, direction))
            direction = 0;
        return int32_t((uint32_t(speed) << 16) | uint16_t(direction));
    }
    case 90: {
        int16_t clicks, perInch;
        if (!ReadWord(0x44, 0xD2, clicks) || !ReadWord(0x44, 0xD6, perInch) || clicks == 0x7FFF || perInch == 0x7FFF)
            return kNotAvailable;
        // Avoids dividing by zero. Otherwise 50 clicks at 100 per inch give 0.5 * 2540 = 1270.
        if (perInch == 0)
            return 0;
        return RoundValue(double(clicks) / perInch * 2540);
    }
    default: break;
    }
    static constexpr TPlain kPlain[] = {
        {11, 0x44, 0x34, true}, {12, 0x44, 0x38, true}, {21, 0x44, 0x5A, true}, {22, 0x44, 0x5E, true},
        {30, 0x42, 0x8A, true}, {53, 0x42, 0xA8, true}, {63, 0x42, 0xAC, true}, {70, 0x24, 0x80, false},
        {71, 0x24, 0x82, false}, {72, 0x24, 0x84, false}, {81, 0x24, 0x9A, false}, {82, 0x24, 0x9C, false},
    };
    for (const TPlain& plain : kPlain) {
        if (plain.Channel != channel)
            continue;
        if (plain.Word)
            return ReadWord(plain.Bank, plain.Address, word) ? Temperature(word, 0) : kNotAvailable;
        return ReadByte(plain.Bank, plain.Address, byte) ? Humidity(byte, 0) : kNotAvailable;
    }
    return kNotAvailable;
}

void TDavisLink::ResetDaily()
{
    if (FPort < 0)
        return;
    static const TBytes kWrites[] = {
        DavisWrite({0x21, 0x60, 0x00, 0x80}), DavisWrite({0x41, 0x8E, 0x00, 0x80}),
        DavisWrite({0x41, 0x92, 0xFF, 0x7F}), DavisWrite({0x41, 0xAC, 0xFF, 0x7F}),
        DavisWrite({0x43, 0x34, 0x00, 0x80}), DavisWrite({0x43, 0x38, 0xFF, 0x7F}),
        DavisWrite({0x43, 0x5A, 0x00, 0x80}), DavisWrite({0x43, 0x5E, 0xFF, 0x7F}),
        DavisWrite({0x23, 0x82, 0x80}),       DavisWrite({0x23, 0x84, 0x7F}),
        DavisWrite({0x23, 0x9A, 0x80}),       DavisWrite({0x23, 0x9C, 0x7F}),
        DavisWrite({0x43, 0xD2, 0x00, 0x00}),
    };
    for (const TBytes& command : kWrites)
        WriteAcknowledged(command); // a failed write does not stop the others
}

} // namespace kym::wx
