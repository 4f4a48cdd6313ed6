#include "engine/BiquadFPU.h"

namespace halvorine {

void CBiquadFPU::processBlock(float* buffer, int n)
{
    // Same arithmetic as tick(), with the state held in locals: the buffer
    // may alias the members as far as the compiler knows, which would force
    // a reload of all nine floats on every sample.
    const float c0 = b0, c1 = b1, c2 = b2, f1 = fb1, f2 = fb2;
    float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    for (int i = 0; i < n; ++i)
    {
        const float x = buffer[i];
        const float y = flushToZero(c1 * sx1 + c0 * x + c2 * sx2 + f1 * sy1 + f2 * sy2);
        sx2 = sx1;
        sx1 = x;
        sy2 = sy1;
        sy1 = y;
        buffer[i] = y;
    }
    x1 = sx1;
    x2 = sx2;
    y1 = sy1;
    y2 = sy2;
}

} // namespace halvorine
