// Condition texts and forecast records from station plug-ins: the mapping keeps to the
// caller's record and to its fields, and an icon code never names a file outside ".\weather\".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effects/uWeatherText.h"
#include "platform/rtl/types.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t flags = data[0] & 0x7;
    const int32_t callerSize = int32_t(data[1]) * 2; // 0 .. 510: short, whole and too big records
    data += 2;
    size -= 2;
    KymWeatherForecast forecast{};
    const size_t recordBytes = size >= sizeof forecast ? sizeof forecast : 0;
    std::memcpy(&forecast, data, recordBytes);
    AnsiString text(reinterpret_cast<const char*>(data + recordBytes), size - recordBytes);
    if (text.empty())
        text.assign(reinterpret_cast<const char*>(forecast.Condition + 1),
                    std::min<size_t>(forecast.Condition[0], sizeof forecast.Condition - 1));

    uint8_t buffer[KYM_WEATHER_CONDITION_SIZE + 64];
    std::memset(buffer, 0xA5, sizeof buffer);
    auto* record = reinterpret_cast<KymWeatherCondition*>(buffer);
    record->Size = callerSize;
    MapConditionToIcon(record, text, flags, &forecast);
    const size_t limit = size_t(std::min(callerSize, KYM_WEATHER_CONDITION_SIZE));
    for (size_t i = std::max<size_t>(limit, 4); i < sizeof buffer; ++i)
        if (buffer[i] != 0xA5)
            std::abort(); // written past the caller's record
    if (limit == KYM_WEATHER_CONDITION_SIZE) {
        if (record->Description[0] > 63)
            std::abort();
        const AnsiString icon(reinterpret_cast<const char*>(record->Icon + 1), record->Icon[0]);
        if (!(record->Flags & KYM_WEATHER_CONDITION_RESOURCE) &&
            (icon.rfind(".\\weather\\", 0) != 0 || icon.find("..") != AnsiString::npos ||
             icon.find('/') != AnsiString::npos || icon.find('\\', 10) != AnsiString::npos))
            std::abort();
    }
    IsNightForecast(forecast);
    return 0;
}
