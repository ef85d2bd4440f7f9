// Forecast templates from page files: any text expands without reading past its end, nesting
// stays bounded and the count never goes negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effects/uForecast.h"
#include "platform/rtl/types.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TForecastComponent* forecast = new TForecastComponent(nullptr, nullptr);
    // The first bytes, when there are enough, stand for the forecast record's texts.
    KymWeatherForecast& record = forecast->Forecast();
    std::memset(&record, 0, sizeof record);
    const size_t recordBytes = size >= sizeof record ? sizeof record : 0;
    std::memcpy(&record, data, recordBytes);
    const AnsiString text(reinterpret_cast<const char*>(data + recordBytes), size - recordBytes);
    int32_t count = -1;
    const AnsiString expanded = forecast->ExpandTemplate(text, count);
    if (count < 0)
        std::abort();
    return 0;
}
