// The fuzz targets the one replay program of a plain build knows by name.
#pragma once
#include <cstddef>
#include <cstdint>

struct KymFuzzReplayTarget {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
};

// Ends with a null name.
extern const KymFuzzReplayTarget kKymFuzzReplayTargets[];
