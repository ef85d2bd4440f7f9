// The general utility module: key=value text, data paths and switches, threads and
// semaphores, and the shared text, number, list and stream routines.
#pragma once

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/dutils_threads.h"
