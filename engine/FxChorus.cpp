#include "engine/FxChorus.h"
#include "engine/QuietRun.h"

#include <cmath>

#include "engine/FastMath.h"

namespace halvorine {

namespace {


// The integer part of v taken modulo 2^32, as a phase step. A rate of 0 or
// a non-finite one gives a step of 0 rather than an undefined conversion.
uint32_t phaseStep(double v)
{
    if (!(v > -9.2e18 && v < 9.2e18))
        return 0;
    return (uint32_t)(int64_t)v;
}

} // namespace

void CFxChorus::process(const float* in, float* outLeft, float* outRight, int n, float rate, bool enabled)
{
    if (!enabled)
    {
        for (int i = 0; i < n; ++i)
        {
            const float x = in[i];
            outLeft[i] = x;
            outRight[i] = x;
        }
        return;
    }

    // 2^32 / rate: one cycle per second. The division is single precision,
    // the rest double, and 6.283185 is the single-precision constant widened.
    const uint32_t increment =
        phaseStep((double)(6.2831855f / rate) / (double)6.283185f * 65536.0 * 65536.0);

    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        if (countQuiet(quietCount, x, kQuietRun))
        {
            const float dry = x * 0.66f;
            outLeft[i] = dry;
            outRight[i] = dry;
        }
        else
        {
            const float s = tableSine(lfoPhase);
            outLeft[i] = (delayLeft.process(x, 48.0f + 32.0f * s) + x) * 0.66f;
            outRight[i] = (delayRight.process(x, 48.0f - 18.0f * s) + x) * 0.66f;
        }
        lfoPhase += increment;
    }
}

} // namespace halvorine
