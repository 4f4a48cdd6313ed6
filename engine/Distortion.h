#pragma once
// The voice waveshaper, optionally run at twice the internal rate: zero-stuff
// to two samples, three low-pass sections, shape both, three more sections,
// keep the first. The sections belong to the voice for its whole life; no
// note start clears them.

#include <cstdint>

#include "patch/PatchRecords.h"
#include "engine/BiquadFPU.h"

namespace halvorine {

// b0, b1, b2, fb1, fb2, unused: a sixth-order low-pass at the doubled rate,
// about 35 dB down at the internal rate's Nyquist frequency.
extern const float kDistortionRows[3][kBiquadRowSize];

class CDistortion
{
public:
    CDistortion();

    static float shape(float x, uint8_t type);

    // Reads the process-wide HQ switch at every sample, so it acts at once.
    float process(float x, uint8_t type);
    float process(float x, uint8_t type, bool hq)
    {
        if (type == kDistOff)
            return x;
        if (!hq)
            return shape(x, type);
        return processOversampled(x, type);
    }

    CBiquadFPU up1, up2, up3;
    CBiquadFPU down1, down2, down3;

private:
    float processOversampled(float x, uint8_t type);
};

} // namespace halvorine
