// The internet session's part of the shell: its window, its heartbeat poll, the count of
// sessions in progress, and its part of the configuration profile.
#pragma once

namespace kym {

void InstallInternetSession();

} // namespace kym
