#pragma once
// Seeded random layers for the render comparisons and the golden renders:
// every control pair random, every mode byte over all its values (and now
// and then a byte the editor never writes), from a generator of our own so
// the programs do not depend on the standard library.

#include <cstdint>

#include "patch/PatchRecords.h"

namespace halvorine::test {

struct ProgramRandom
{
    uint32_t state;

    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    float unit() { return (float) below(100001) / 100000.0f; }
    // Mostly a value in 0..count-1; one time in sixteen any byte at all.
    uint8_t mode(uint32_t count) { return (uint8_t) (below(16) == 0 ? below(256) : below(count)); }
};

inline void randomLayer(CLayer& L, ProgramRandom& r)
{
    initLayer(L);
    L.layerEnabled = 1;
    for (int p = 0; p < kNumParamIds; ++p)
    {
        layerParam(L, p).value = r.unit();
        layerParam(L, p).sense = r.unit() * 2.0f - 1.0f;
    }
    L.modEnvAmount = { r.unit(), r.unit() * 2.0f - 1.0f };
    // Short envelopes now and then, so attack, decay, sustain, release and
    // the end of a note all fall inside a short render.
    if (r.below(2) == 0)
    {
        L.ampAttack.value *= 0.2f;
        L.ampDecay.value *= 0.3f;
        L.ampRelease.value *= 0.3f;
        L.filAttack.value *= 0.3f;
        L.modEnvAttack.value *= 0.3f;
    }
    L.lfo1Wave = r.mode(10);
    L.lfo1Dest = r.mode(5);
    L.lfo1Sync = r.mode(2);
    L.arpOn = (uint8_t) (r.below(8) == 0 ? 1 : 0);
    L.arpMode = r.mode(5);
    L.lfo2Dest = r.mode(4);
    L.lfo2Sync = r.mode(2);
    L.modEnvDest = r.mode(4);
    L.osc1Wave = r.mode(5);
    L.osc2Wave = r.mode(5);
    L.osc2KeyTrack = r.mode(2);
    L.oscFlags = r.mode(4);
    L.limiterOn = r.mode(2);
    L.filterType = r.mode(8);
    L.velToFilterEnv = r.mode(2);
    L.filterKeyTrack = r.mode(2);
    L.distortionType = r.mode(4);
    L.panSync = r.mode(2);
    L.layerFx = r.mode(4);
    L.voiceMode = (uint8_t) (r.below(4) == 0 ? r.below(2) : (uint32_t) kVoicePoly);
    L.portaMode = r.mode(2);
    L.modWheelDest = r.mode(6);
    L.octave = (uint8_t) r.below(5);
    L.bendRange = (uint8_t) (1 + r.below(24));
    L.delayTopology = r.mode(2);
    L.delaySync = r.mode(2);
    L.velToMorphOff = r.mode(2);
    for (uint8_t& step : L.gatePattern)
        step = (uint8_t) r.below(2);
}

// A layer of raw bits, as a foreign file or a host chunk may carry, seldom
// selects a wave or a destination at all. Its mode bytes folded into their
// sets and about half its knobs put in range, the odd running state it
// carries reaches a sound instead of a byte that selects nothing.
template <typename Generator> inline void steerRawLayer(CLayer& L, Generator& rng)
{
    auto fold = [](uint8_t& b, uint32_t count) { b = (uint8_t) (b % count); };
    fold(L.lfo1Wave, 10);
    fold(L.lfo1Dest, 5);
    fold(L.arpOn, 2);
    fold(L.arpMode, 5);
    fold(L.lfo2Dest, 4);
    fold(L.modEnvDest, 4);
    fold(L.osc1Wave, 5);
    fold(L.osc2Wave, 5);
    fold(L.oscFlags, 4);
    fold(L.filterType, 8);
    fold(L.distortionType, 4);
    fold(L.layerFx, 4);
    fold(L.voiceMode, 3);
    fold(L.modWheelDest, 6);
    fold(L.octave, 5);
    for (int p = 0; p < kNumParamIds; ++p)
        if (rng() % 2 == 0)
            layerParam(L, p) = { (float) (rng() % 1001) / 1000.0f, (float) (rng() % 2001) / 1000.0f - 1.0f };
}

} // namespace halvorine::test
