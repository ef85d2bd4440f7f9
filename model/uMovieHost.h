// The movie host: a program of its own (plugins/movie/kymmoviehost) that decodes and plays one
// movie for a movie window, its sound included, and hands its frames over in shared memory for
// the window to draw as before. Its decoders, GStreamer's plug-ins and their memory are never
// this process's: they end with the host, which ends when the movie is closed.
//
// The constants below are all the host and the program share.
#pragma once

#include <cstdint>

namespace kym {

// The host's file name, looked for in the plug-in folders installed with the program.
inline constexpr const char* kMovieHostProgram = "kymmoviehost";
// The descriptor the host finds its frame file on (shared memory, two frames at most).
inline constexpr int kMovieFramesFd = 3;
// The largest frame handed over (8K at 32 bits a pixel); a larger one is not shown.
inline constexpr int64_t kMovieMaxFrameBytes = int64_t(7680) * 4320 * 4;

} // namespace kym
