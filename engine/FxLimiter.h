#pragma once
// Per-layer limiter: a gain that falls towards 0.75 / |x| with 3 ms whenever
// a sample exceeds 0.75 and recovers towards 1 with 150 ms. It follows single
// samples, not an envelope, so fast transients can still pass above 0.75.

namespace halvorine {

class CFxLimiter
{
public:
    CFxLimiter() = default;
    virtual ~CFxLimiter() = default;

    // In place; rate is the internal sample rate.
    void process(float* buffer, int n, float rate);

    // Starts at 0: a layer fades in from silence the first time it runs.
    float gain = 0.0f;
};

} // namespace halvorine
