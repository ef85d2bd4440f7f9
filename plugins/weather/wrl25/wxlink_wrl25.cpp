// wxlink_wrl25: the Texas Weather WRL-25M station plug-in.
#include "plugins/weather/common/wxport.h"
#include "plugins/weather/wrl25/wrl25.h"

using namespace kym::wx;

namespace {
// The one station of this plug-in: all the exported calls share its port and readings, so
// WeatherInit has to come before any value can be had.
TWrl25Link Link;
}

KYM_WEATHER_EXPORT KymWeatherBool WeatherInit(int32_t port, const void* config, int32_t configSize, const char* regKey)
{
    return Guarded([&] { return KymWeatherBool(Link.Init(port, config, configSize, regKey)); }, KymWeatherBool(0));
}

KYM_WEATHER_EXPORT void WeatherDone()
{
    Guarded([] { Link.Done(); });
}

// May take seconds, since aged readings are fetched from the station within this call.
KYM_WEATHER_EXPORT int32_t WeatherData(int32_t channel)
{
    return Guarded([&] { return Link.Data(channel); }, kNotAvailable);
}

KYM_WEATHER_EXPORT void WeatherResetDaily()
{
    Guarded([] { Link.ResetDaily(); });
}

// Nothing to do on the heartbeat: the station is asked from WeatherData.
KYM_WEATHER_EXPORT void WeatherTimer() {}

KYM_WEATHER_EXPORT void* WeatherInquire()
{
    return Guarded([] { return MakeInquiry("Texas Weather WRL-25M"); }, static_cast<void*>(nullptr));
}
