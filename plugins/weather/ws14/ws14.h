// The Weather Port WS-14E station driver: the station pushes frames of comma-separated fields
// between STX and ETX; every heartbeat takes at most one complete frame and keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kym::wx {

class TWS14Framer {
public:
    static constexpr size_t kBufferSize = 512;
    static constexpr size_t kBufferUse = 511;

    void Clear() { FCount = FFrameLength = 0; }
    // Receiving as the heartbeat does it, from a reader of what has arrived. A frame that
    // came in with the one taken last time is taken now, whether or not more arrives.
    template <typename R>
    void Receive(R&& read)
    {
        bool fresh = FCount > 0;
        for (;;) {
            const size_t room = kBufferUse - FCount;
            const size_t n = room ? read(FBuffer + FCount, room) : 0;
            if (n == 0 && !fresh)
                return;
            fresh = false;
            FCount += n;
            if (!Scan())
                return;
        }
    }
    int32_t Data(int32_t channel) const;
    // Field n (from 1) of the kept frame; false when there is none.
    bool Field(int n, std::string_view& field) const;

    size_t Count() const { return FCount; }
    std::string_view Frame() const { return {reinterpret_cast<const char*>(FFrame), FFrameLength}; }

private:
    // Takes a complete frame out of the buffer; false when receiving stops for this tick.
    bool Scan();

    uint8_t FBuffer[kBufferSize] = {};
    size_t FCount = 0;
    uint8_t FFrame[kBufferSize] = {};
    size_t FFrameLength = 0;
};

class TWS14Link {
public:
    bool Init(int32_t port, const void* config, int32_t configSize, const char* regKey);
    void Done();
    bool IsOpen() const { return FPort >= 0; }
    void Timer();
    int32_t Data(int32_t channel) const;
    const TWS14Framer& Framer() const { return FFramer; }

private:
    int FPort = -1;
    TWS14Framer FFramer;
};

} // namespace kym::wx
