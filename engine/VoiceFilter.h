#pragma once
// The voice filter: the eight filter types of a layer, tapped from the
// four-section cascade of CFilterState (two of them for the formant type)
// or, for type 7, the voice's allpass chain.

#include <cstdint>

#include "patch/PatchRecords.h"
#include "engine/FilterState.h"
#include "engine/FxPhaser.h"

namespace halvorine {

constexpr int kNumFilterTypes = 8;

// Texts the editor shows: the filter-type popup and the panel's name field.
// The panel's "Hghpass 12" and "8Tp" differ from the popup on purpose.
extern const char* const kFilterTypePopupTexts[kNumFilterTypes];
extern const char* const kFilterTypePanelTexts[kNumFilterTypes];

// Below an internal rate of 44.1 kHz, f = cutoff^4 x rateRatio passes 1. The
// sections' pole 1 - 2g lies outside the unit circle exactly where the
// section gain g leaves [0, 1]: for 1 < f < 1.25 and for f > 2.25. There a
// held cutoff drives the cascade to infinity and NaN within a fraction of a
// second (NaN that then reaches the layer's effects), so only there the
// coefficient is held at the largest value it takes at 44.1 kHz (cutoff
// 0.99). Every coefficient whose cascade stays bounded, at any rate, goes
// through unchanged. g is formed exactly as CFilterState::tick forms it, so
// the test and the cascade agree to the last bit.
constexpr float kMaxCascadeCoefficient = 0.960596085f; // 0.99^4 in single precision

inline bool cascadeDiverges(float f)
{
    const float q = 1.0f - f;
    const float g = f * 0.8f * q + f;
    return g > 1.0f || g < 0.0f;
}

inline float limitCascadeCoefficient(float f)
{
    return cascadeDiverges(f) ? kMaxCascadeCoefficient : f;
}

// One sample of the voice filter for the layer's filterType byte. a is the
// main cascade, b the formant's second one, phaser the voice's allpass chain.
// f is the cutoff coefficient (cutoff^4 x rateRatio). Types above 7 return y
// and leave every state alone.
inline float voiceFilterSample(CFilterState& a, CFilterState& b, CFxPhaser& phaser, uint8_t filterType,
                               float y, float f, float resonance, float rateRatio)
{
    if (filterType < kFormant24)
        f = limitCascadeCoefficient(f);
    switch (filterType)
    {
    case kLowPass12:
        a.tick(y, f, resonance);
        return a.s2;
    case kLowPass24:
        a.tick(y, f, resonance);
        return a.s4;
    case kHighPass24: {
        // The tap is this sample's s4: tick must run before s4 is read, and
        // the operands of one subtraction come in no fixed order.
        const float in = a.tick(y, f, resonance);
        return in - a.s4;
    }
    case kBandPass24:
        a.tick(y, f, resonance);
        return 3.0f * (a.s3 - a.s4);
    case kBandReject24: {
        const float in = a.tick(y, f, resonance);
        return 3.0f * (a.s3 - a.s4) - in;
    }
    case kHighPass12: {
        const float in = a.tick(y, f, resonance);
        return in - a.s2;
    }
    case kFormant24: {
        // Two band-passes moving in opposite directions with the cutoff.
        const float fA = limitCascadeCoefficient(0.01f * rateRatio + 0.1f * f);
        const float fB = limitCascadeCoefficient(0.1f * rateRatio - 0.1f * f);
        a.tick(y, fA, resonance);
        b.tick(y, fB, resonance);
        return 3.0f * (a.s3 - a.s4) + 3.0f * (b.s3 - b.s4);
    }
    case kPhaser8:
        return phaser.tick(0.3f * y, f, resonance);
    default:
        return y;
    }
}

} // namespace halvorine
