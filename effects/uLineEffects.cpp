/*
 * Gathers the digital, image, bevel-blend and text-animation registrations behind one call, which
 * runs them in that order.
 */
#include "effects/uLineEffects.h"

#include "effects/uBevelBlend.h"
#include "effects/uDigitalEffects.h"
#include "effects/uImageEffects.h"
#include "effects/uTextAnimations.h"

namespace kym {

void RegisterLineEffects()
{
    RegisterDigitalEffects();
    RegisterImageEffects();
    RegisterBevelBlendEffects();
    RegisterTextAnimations();
}

} // namespace kym
