// wxlink_ws14: the Weather Port WS-14E station plug-in.
#include "plugins/weather/common/wxport.h"
#include "plugins/weather/ws14/ws14.h"

using namespace kym::wx;

namespace {
// Shared by all the exported calls: WeatherTimer fills it and WeatherData reads from it.
TWS14Link Link;
}

KYM_WEATHER_EXPORT KymWeatherBool WeatherInit(int32_t port, const void* config, int32_t configSize, const char* regKey)
{
    return Guarded([&] { return KymWeatherBool(Link.Init(port, config, configSize, regKey)); }, KymWeatherBool(0));
}

KYM_WEATHER_EXPORT void WeatherDone()
{
    Guarded([] { Link.Done(); });
}

// Answers from the kept frame without reading the port, so values change only through
// WeatherTimer.
KYM_WEATHER_EXPORT int32_t WeatherData(int32_t channel)
{
    return Guarded([&] { return Link.Data(channel); }, kNotAvailable);
}

KYM_WEATHER_EXPORT void WeatherResetDaily() {}

// Has to be called regularly: no other export takes in what the station sends.
KYM_WEATHER_EXPORT void WeatherTimer()
{
    Guarded([] { Link.Timer(); });
}

KYM_WEATHER_EXPORT void* WeatherInquire()
{
    return Guarded([] { return MakeInquiry("Weather Port WS-14E"); }, static_cast<void*>(nullptr));
}
