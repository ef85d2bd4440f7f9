// The general utility module: key=value text, data paths and switches, threads and
// semaphores, the shared text, number, list and stream routines, and serial settings text.
#pragma once

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/dutils_serial.h"
#include "foundation/dutils_threads.h"
