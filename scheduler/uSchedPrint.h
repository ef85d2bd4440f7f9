// The schedule print-out: one fixed-pitch text line per entry (two for some kinds), each
// followed by lines for its validity window.
#pragma once

#include <vector>

#include "model/uSched.h"
#include "platform/rtl/types.h"

namespace kym {

// The lines for a schedule file (absolute path; empty for an untitled schedule).
std::vector<AnsiString> ScheduleLines(const AnsiString& fileName, const std::vector<TSched*>& entries);

} // namespace kym
