// The Texas Weather WRL-25M driver: the station answers one-letter commands with lines of
// text ("m" minima and maxima, "R" current readings, "M" resets the daily values). The copies
// are refreshed at most every 9 seconds, when a value is asked for.
#pragma once

#include <cstdint>
#include <map>

#include "platform/rtl/types.h"

namespace kym::wx {

// Token n (from 0) of a reading line.
AnsiString WRLToken(const AnsiString& text, int n);

// The readings and their conversions, apart from the port.
class TWrl25Readings {
public:
    void Clear();
    // The "m" reply: the min/max table and the Min and Max lines built from it (an empty reply
    // keeps the table).
    void TakeMinMax(const AnsiString& reply);
    // The "R" reply: the current line (a reply without a blank keeps it).
    void TakeCurrent(const AnsiString& reply);
    int32_t Data(int32_t channel);

    AnsiString Current, Min, Max;
    std::map<AnsiString, AnsiString> Table; // row name -> value
    char PressureUnit = 0;                  // '"' inches of mercury, 'M' millibars, 0 none yet

private:
    void BuildLines();
    int32_t Pressure(const AnsiString& token, bool current);
};

class TWrl25Link {
public:
    static constexpr uint32_t kRefreshMs = 9000;
    static constexpr uint32_t kReplyTimeoutMs = 1000;
    static constexpr int kTries = 3;

    bool Init(int32_t port, const void* config, int32_t configSize, const char* regKey);
    void Done();
    bool IsOpen() const { return FPort >= 0; }
    int32_t Data(int32_t channel);
    void ResetDaily();

    // Sends the command letter and collects the reply until it holds count line ends (3 tries;
    // the last try's reply, possibly incomplete, is the result).
    AnsiString Transact(char command, char lineEnd, int count);
    void RefreshReadings();

    TWrl25Readings Readings;
    int Refreshes = 0; // how often the station was asked, for the tests

private:
    int FPort = -1;
    uint32_t FLastRefresh = 0;
};

} // namespace kym::wx
