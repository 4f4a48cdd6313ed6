#pragma once
// Converts the engine's internal-rate render to the host rate: by two down
// (decimation, for "2x oversampling") or by two up (zero-stuffing and
// interpolation, for "2x undersampling"). Each channel runs an eighth-order
// elliptic low-pass of four biquad sections at the higher of the two rates.

#include <cstdint>

#include "engine/BiquadFPU.h"

namespace halvorine {

class COversampler
{
public:
    static constexpr int kNumSections = 4;
    enum Mode : int32_t { kModeDecimate = 1, kModeInterpolate = 2 };

    COversampler();
    virtual ~COversampler();

    COversampler(const COversampler&) = delete;
    COversampler& operator=(const COversampler&) = delete;

    // Replaces both buffers by ones of m floats (contents undefined). When
    // memory is short both stay empty, capacity drops to 0 and false comes back.
    bool setBufferSize(int m);

    // Loads the decimation set for 1 and the interpolation set for anything
    // else, and clears the filter states, but only when the mode changes: the
    // cascades filter one continuous signal across the driver's stretches.
    void setMode(int k);

    // n host-rate samples from the internal-rate render in bufferLeft and
    // bufferRight: n / 2 of them when interpolating, 2n when decimating.
    void process(float* left, float* right, int n);

    int32_t mode = 0;
    int32_t capacity = 0;
    float* bufferLeft = nullptr;
    float* bufferRight = nullptr;
    CBiquadFPU sectionsLeft[kNumSections];
    CBiquadFPU sectionsRight[kNumSections];
};

} // namespace halvorine
