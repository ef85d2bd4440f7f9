// History and rainfall files with any contents and size: readers answer a value or not
// available, writers leave a file of the one size, nothing reads outside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "effects/uWeather.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

namespace {

TDateTime FixedNow() { return 46183.5; } // 2026-06-10 12:00

// The static initialiser runs once, on the first call, and sets the data root and the fixed clock.
// The entry point therefore takes the folder before it calls a weather function.
const std::string& Folder()
{
    static const std::string folder = [] {
        const std::string& scratch = kym::fuzz::ScratchFolder();
        SetDataRoot(scratch);
        WeatherClock = &FixedNow;
        return scratch + "/";
    }();
    return folder;
}

void Write(const std::string& path, const uint8_t* data, size_t size)
{
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // a reader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = Folder();
    Write(folder + "Barom.wtr", data, size);
    Write(folder + "Rainfall.wtr", data, size);

    const int32_t tendency = ComputePressureTendency(0, 7600);
    if (tendency != kWeatherNotAvailable && (tendency < -1 || tendency > 1))
        std::abort();
    // The indices lie on and just past both ends of 0 to 1023. Success outside that range aborts,
    // while failure inside it is accepted.
    for (int32_t n : {-1, 0, 1, 3, 1023, 1024}) {
        double value = 0, time = 0;
        if (ReadRainfallPair(0, n, value, time) && (n < 0 || n > 1023))
            std::abort();
    }
    ComputeRainTotal(0, 2, 100);

    // Short input leaves zeros in the tail, and longer input is cut at the file size.
    std::vector<double> doubles(kWeatherFileSize / sizeof(double), 0.0);
    std::memcpy(doubles.data(), data, std::min(size, size_t(kWeatherFileSize)));
    RollOverRainfallContents(doubles.data(), int32_t(size % 127001), FixedNow());

    PushHistoryRecord(0, kPressureFile, 7600);
    RecordDailyRain(0, 250);
    // Input of a different length must have been brought to the fixed size by the two writers
    // above.
    if (FileSize(folder + "Barom.wtr") != kWeatherFileSize || FileSize(folder + "Rainfall.wtr") != kWeatherFileSize)
        std::abort();
    return 0;
}
