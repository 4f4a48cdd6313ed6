#pragma once
// The oscillator phase wraps, in one place for the one-voice render and for
// the lanes of the lane kernel that need more than one step, so that both
// keep the same bits.

#include <cmath>

namespace halvorine {

constexpr float kPhaseCycle = 6.2831855f; // 2 pi in single precision

// Bound of the cycle-by-cycle wrap. With every pitch route turned up at once
// (LFOs, modulation envelope, wheel, coarse, octave and bend on a high key) an
// increment can reach thousands of radians per sample, far past the Nyquist
// increment of pi. One cycle at a time such a phase would take thousands of
// steps per sample, and from about 2^27 radians subtracting 2 pi no longer
// changes the float at all, so the loop would never end. Up to 256 cycles the
// wrap is the plain repeated subtraction; beyond, the remainder is taken in
// one step.
constexpr float kPhaseWrapLoopLimit = kPhaseCycle * 256.0f;

// Brings the phase below 2 pi by whole cycles; true when cycles were taken off.
inline bool wrapDown(float& phase)
{
    if (phase < kPhaseCycle)
        return false;
    if (phase < kPhaseWrapLoopLimit)
    {
        do
            phase -= kPhaseCycle;
        while (phase >= kPhaseCycle);
    }
    else
    {
        phase = std::isfinite(phase) ? std::fmod(phase, kPhaseCycle) : 0.0f;
    }
    return true;
}

inline void wrapUp(float& phase)
{
    if (phase > -kPhaseWrapLoopLimit)
    {
        do
            phase += kPhaseCycle;
        while (phase < 0.0f);
        // A tiny negative phase plus 2 pi rounds to 2 pi itself: that is 0.
        if (phase >= kPhaseCycle)
            phase = 0.0f;
    }
    else
    {
        phase = std::isfinite(phase) ? std::fmod(phase, kPhaseCycle) + kPhaseCycle : 0.0f;
        if (phase >= kPhaseCycle)
            phase = 0.0f;
    }
}

} // namespace halvorine
