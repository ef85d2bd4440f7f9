// The loopback HTTP server of the network benchmarks (a thread of the benchmark program): "/"
// and any other path answer a 64 MiB body with a Content-Length, "/chunked" the same body in
// 64 KiB chunks.
#pragma once

#include <cstddef>

constexpr size_t kLoopBodySize = 64 * 1024 * 1024;

// The server's port, starting it on first use.
int LoopServerPort();
