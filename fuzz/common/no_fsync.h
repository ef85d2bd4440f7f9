// Included by the fuzz targets whose inputs are saved through the file-backed registry or the
// page writer: their files are the process's scratch, so flushing each one to the disk, as the
// program must, only slows the fuzzing down (one fsync per registry value). The program's own
// calls reach this definition in place of the C library's. (The one replay program of a plain
// build defines it once for all its targets.)
#pragma once

#ifndef KYM_FUZZ_REPLAY_PROGRAM
extern "C" int fsync(int) { return 0; }
#endif
