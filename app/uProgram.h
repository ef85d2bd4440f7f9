#pragma once
// The program's one start-up: every library above the display fills the joins it owns.

namespace kym {

// Fills every hook and seam that a higher library owes a lower one. kym's main calls it once
// before RunKym; the program's tests call it too and check that nothing is left empty.
void InstallProgram();

} // namespace kym
