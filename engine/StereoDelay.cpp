/*
 * Each step reads both delayed samples, writes scaled input plus feedback at the shared position,
 * then adds the echoes to the buffers; position and dither sign carry over, so a signal can
 * continue across calls.
 */
#include "engine/StereoDelay.h"

#include <cstring>

namespace halvorine {

void CStereoDelay::clear()
{
    std::memset(left, 0, sizeof(left));
    std::memset(right, 0, sizeof(right));
    writeIndex = 0;
    lastLeft = 0.0f;
    lastRight = 0.0f;
    dither = 1e-14f;
}

void CStereoDelay::process(float* l, float* r, int n, float level, float feedbackLeft, float feedbackRight,
                           int32_t timeLeft, int32_t timeRight, bool crossFed, bool addEchoes)
{
    const float w = level;
    const float fL = feedbackLeft;
    const float fR = feedbackRight;
    // The counter runs on past 2^31; unsigned arithmetic keeps the position
    // its value modulo the length whatever the sign.
    uint32_t counter = (uint32_t)writeIndex;
    const uint32_t tL = (uint32_t)timeLeft;
    const uint32_t tR = (uint32_t)timeRight;
    float d = dither;

    for (int i = 0; i < n; ++i)
    {
        const uint32_t pos = counter & kMask;
        // Reading comes before the write at pos, so time 0 yields the sample from 65,536 steps
        // ago; pos 10 with time 100 wraps to 65,446.
        const float dL = left[(pos - tL) & kMask];
        const float dR = right[(pos - tR) & kMask];
        lastLeft = dL;
        lastRight = dR;
        if (! crossFed)
        {
            left[pos] = w * l[i] + d + fL * dL;
            right[pos] = w * r[i] + d + fR * dR;
        }
        else
        {
            left[pos] = (w * r[i] + w * l[i]) * 0.5f + d + fL * dR;
            // Fed only by the left line: an input echoes left after timeLeft, then right after
            // timeLeft + timeRight, scaled by fR.
            right[pos] = fR * dL;
        }
        ++counter;
        d = -d;
        if (addEchoes)
        {
            l[i] += dL;
            r[i] += dR;
        }
    }
    writeIndex = (int32_t)counter;
    dither = d;
}

} // namespace halvorine
