// The parameters and texts of weather gauges, conditions and forecasts over hostile bytes,
// through the rules the three dialogs read and write with: what they write reads back to the
// same text and the same parameter bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "editor/uWeatherFieldRules.h"
#include "foundation/dutils_keyvalue.h"

using namespace kym;

namespace {

void GaugeRoundTrip(const AnsiString& text, int32_t parameter)
{
    // Arbitrary input need not come back unchanged. Reading and writing it once gives a written
    // form, and that form must then survive a second pass as it stands.
    const AnsiString written = GaugeText(ReadGaugeText(text));
    if (GaugeText(ReadGaugeText(written)) != written)
        std::abort();
    const int32_t bits = GaugeParameter(GaugeReading(parameter), 16, GaugeMeasurement(parameter), 16,
                                        GaugeUnits(parameter), 16);
    // The mask limits the comparison to the low twelve bits, so a parameter of 0x12345 has to come
    // back as 0x345.
    if (bits != (parameter & 0xFFF))
        std::abort();
}

void ForecastRoundTrip(const AnsiString& text, int32_t parameter)
{
    const AnsiString written = ForecastText(ForecastTextMax(text), GetKeyValue(text, "TXT"), GetKeyValue(text, "UNIT"));
    const AnsiString again =
        ForecastText(ForecastTextMax(written), GetKeyValue(written, "TXT"), GetKeyValue(written, "UNIT"));
    if (again != written)
        std::abort();
    // The raw parameter is not compared with the result: the first pass may change it, and only
    // its outcome has to be stable.
    const int32_t bits = ForecastParameter(ReadForecastParameter(parameter));
    if (ForecastParameter(ReadForecastParameter(bits)) != bits)
        std::abort();
}

void ConditionRoundTrip(const AnsiString& text)
{
    const int32_t choice = ReadKeyInt(text, "CONDITION", -1);
    const int32_t forecast = ReadKeyInt(text, "FORECAST", -1);
    // A negative index switches the forecast part off in both frames and skips the FORECAST check
    // below.
    const int index = ForecastPeriodIndex(forecast);
    const AnsiString frame = WeatherUnitParameters(GetKeyValue(text, "UNIT"), index >= 0, ForecastPeriodValue(index));
    const AnsiString written = ConditionParameters(frame, choice, GetKeyValue(text, "FORMAT"));
    // The fallback is -2 here but -1 in the read above, so a CONDITION key lost in writing cannot
    // pass for a choice of -1.
    if (ReadKeyInt(written, "CONDITION", -2) != choice)
        std::abort();
    if (index >= 0 && ReadKeyInt(written, "FORECAST", -100) != ForecastPeriodValue(index))
        std::abort();
    const AnsiString again =
        ConditionParameters(WeatherUnitParameters(GetKeyValue(written, "UNIT"), index >= 0, ForecastPeriodValue(index)),
                            choice, GetKeyValue(written, "FORMAT"));
    if (again != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Input shorter than four bytes leaves the parameter at 0. Longer input is used twice, as the
    // parameter and as the start of the text.
    int32_t parameter = 0;
    if (size >= sizeof parameter)
        std::memcpy(&parameter, data, sizeof parameter);
    const AnsiString text(reinterpret_cast<const char*>(data), size);
    GaugeRoundTrip(text, parameter);
    ForecastRoundTrip(text, parameter);
    ConditionRoundTrip(text);
    return 0;
}
