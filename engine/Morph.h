#pragma once
// Reading a control pair through the morph, and the engine's one-pole
// smoother. Both run per block and per sample on the audio thread.

#include <cstdint>

#include "patch/PatchRecords.h"

namespace halvorine {

// value + m x sense, limited to 0..1. m is the velocity (unless the layer
// turns velocity morphing off) plus the mod wheel when the wheel is routed to
// the morph. Host writes and controllers store raw values, so the limit is
// what keeps every engine read in range; a NaN (only a raw host write can
// store one) reads as 0 rather than travelling into pitches and filter states.
inline float morphParam(const CMorphParam& pair, uint8_t velocity, float modWheel, const CLayer& layer)
{
    float m = layer.velToMorphOff != 0 ? 0.0f : (float) velocity / 127.0f;
    if (layer.modWheelDest == kWheelToMorph)
        m = m + modWheel;
    const float r = pair.value + m * pair.sense;
    if (! (r >= 0.0f))
        return 0.0f;
    if (r > 1.0f)
        return 1.0f;
    return r;
}

// The 1e-14 keeps the state from decaying into denormals when it settles on
// a zero target.
inline float smoothTowards(float& state, float target, float coefficient)
{
    state = (target - state + 1e-14f) * coefficient + state;
    return state;
}

} // namespace halvorine
