/*
 * Multiplies each sample by a gain that chases its target exponentially and is carried across
 * calls, so consecutive blocks join smoothly.
 */
#include "engine/FxLimiter.h"

#include <cmath>

namespace halvorine {

void CFxLimiter::process(float* buffer, int n, float rate)
{
    if (n <= 0)
        return;
    const float samplesPerMs = rate / 1000.0f;
    const float attack = std::exp(-1.0f / (samplesPerMs * 3.0f));
    const float release = std::exp(-1.0f / (samplesPerMs * 150.0f));
    float g = gain;
    for (int i = 0; i < n; ++i)
    {
        const float x = buffer[i];
        const float m = std::fabs(x);
        // For |x| = 1.5 the target is 0.5; at or below 0.75 it is 1, so silence never divides by
        // zero.
        const float target = m > 0.75f ? 0.75f / m : 1.0f;
        if (g > target)
            g = (1.0f - attack) * target + g * attack;
        else
            g = (1.0f - release) * target + g * release;
        buffer[i] = x * g;
    }
    gain = g;
}

} // namespace halvorine
