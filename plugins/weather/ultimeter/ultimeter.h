// The Ultimeter station driver: the station pushes records; every heartbeat drains the port,
// frames the records and keeps the latest, from which the readings are answered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kym::wx {

// Framing of the received bytes and answers from the kept record, apart from the port.
class TUltimeterFramer {
public:
    static constexpr size_t kBufferSize = 512;
    static constexpr size_t kBufferUse = 511;
    static constexpr size_t kGiveUp = 100;

    void Clear() { FCount = FRecordLength = 0; }
    // Room left for the next read; when the buffer is full its last 5 bytes are kept and no
    // room is given this time.
    size_t PrepareRead();
    uint8_t* ReadTarget() { return FBuffer + FCount; }
    // Takes the n bytes just read into ReadTarget(); false when receiving stops for this tick.
    bool Received(size_t n);
    // Receiving as the heartbeat does it, from a reader of what has arrived.
    template <typename R>
    void Receive(R&& read)
    {
        size_t room = PrepareRead();
        while (room > 0) {
            const size_t n = read(ReadTarget(), room);
            if (n == 0 || !Received(n))
                return;
            room = kBufferUse - FCount;
        }
    }
    int32_t Data(int32_t channel) const;

    size_t Count() const { return FCount; }
    const uint8_t* Record() const { return FRecord; }
    size_t RecordLength() const { return FRecordLength; }

private:
    void Remove(size_t at, size_t n);
    void Keep(size_t at, size_t n);
    void KeepTail();

    uint8_t FBuffer[kBufferSize] = {};
    size_t FCount = 0;
    uint8_t FRecord[kBufferSize] = {};
    size_t FRecordLength = 0;
};

class TUltimeterLink {
public:
    bool Init(int32_t port, const void* config, int32_t configSize, const char* regKey);
    void Done();
    bool IsOpen() const { return FPort >= 0; }
    void Timer();
    int32_t Data(int32_t channel) const;
    const TUltimeterFramer& Framer() const { return FFramer; }

private:
    int FPort = -1;
    TUltimeterFramer FFramer;
};

} // namespace kym::wx
