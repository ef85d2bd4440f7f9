// The picture effects, text effects and text animations of page lines, put into their
// registries by one explicit call (idempotent) from start-up, viewers and tests.
#pragma once

namespace kym {

// The 24 picture effects, the 2 text effects and the animations "Wipe", "Spell", "Travel".
void RegisterLineEffects();

} // namespace kym
