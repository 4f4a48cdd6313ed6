/*
 * Reads four neighbouring ring slots around a fractional position, then stores the new sample and
 * blends the four.
 */
#include "engine/FxVariableDelay.h"

#include <cstring>

#include "engine/FastMath.h"

namespace halvorine {

void CFxVariableDelay::clear()
{
    std::memset(ring, 0, sizeof ring);
    writeIndex = 0;
}

float CFxVariableDelay::process(float x, float d)
{
    const int w = writeIndex;
    float p = (float)w - d;
    // With w = 10 and d = 48, -38 wraps to 218, so r1 is slot 219, written 47 calls earlier.
    if (p < 0.0f)
        p += 256.0f;
    const int i = floorByRounding(p);
    const float t = p - (float)i;
    const float r0 = ring[i & 255];
    const float r1 = ring[(i + 1) & 255];
    const float r2 = ring[(i + 2) & 255];
    const float r3 = ring[(i + 3) & 255];
    ring[w] = x;
    writeIndex = (uint8_t)(w + 1);

    const float c1 = 0.5f * (r2 - r0);
    const float c2 = r0 - 2.5f * r1 + 2.0f * r2 - 0.5f * r3;
    const float c3 = 1.5f * (r1 - r2) + 0.5f * (r3 - r0);
    // The curve runs from r1 at t = 0 towards r2 at t = 1.
    return ((c3 * t + c2) * t + c1) * t + r1;
}

} // namespace halvorine
