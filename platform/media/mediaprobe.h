// The length of a movie or sound file, measured synchronously by reading its container.
#pragma once

#include <cstddef>

#include "platform/rtl/types.h"

namespace kym {

// The play length of a media file (native path) in seconds; 0 when the file is missing, is
// no media file or carries no length. A file is opened at most once for the same path,
// modification time and size: later calls answer from a cache, so that saving or cloning a
// page that shows movies does not reopen every movie. Only local files are read: names that
// look like network addresses or other media protocols give 0. Safe from any thread.
double MediaDuration(const AnsiString& fileName);

// The measurement itself, without the cache.
double ProbeMediaDuration(const AnsiString& fileName);

// For tests: how many files were actually opened since the start, and emptying the cache.
size_t MediaProbeCount();
void ClearMediaDurationCache();

} // namespace kym
