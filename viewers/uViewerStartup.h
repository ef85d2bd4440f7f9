// The start-up both page viewers share: the program's page classes, live components, movie
// windows, the overlay host, URL streams for pictures, and the picture formats.
#pragma once

namespace kym {

// Idempotent.
void InitViewerModules();

} // namespace kym
