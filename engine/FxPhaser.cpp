#include "engine/FxPhaser.h"
#include "engine/QuietRun.h"

#include <cmath>

#include "patch/SharedCurves.h"
#include "engine/FastMath.h"

namespace halvorine {

namespace {

constexpr int32_t kQuietRun = 5000;

uint32_t phaseStep(double v)
{
    if (!(v > -9.2e18 && v < 9.2e18))
        return 0;
    return (uint32_t)(int64_t)v;
}

} // namespace

void CFxPhaser::process(float* buffer, int n, float rate)
{
    // 2^32 / (pi x rate): an LFO of 1/pi Hz.
    const uint32_t increment = phaseStep((double)(2.0f / rate) / (double)6.283185f * 65536.0 * 65536.0);

    for (int i = 0; i < n; ++i)
    {
        const float x = buffer[i];
        if (countQuiet(quietCount, x, kQuietRun))
        {
            buffer[i] = x * 0.5f;
        }
        else
        {
            // A trace of noise keeps the allpass states out of denormals
            // while a note dies away.
            const int32_t r = random15();
            const float s = tableSine(lfoPhase);
            const float y = tick(x + (float)r * 1e-14f, 0.125f + 0.063281245f * s, 0.05625f);
            buffer[i] = y * 0.5f + x * 0.5f;
        }
        lfoPhase += increment;
    }
}

} // namespace halvorine
