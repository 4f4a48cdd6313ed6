#pragma once
// One second-order recursive section in single precision. Owners (the
// oversampler, the voice distortion) load it from a static coefficient row
// and chain several; the state runs on across calls so a cascade filters a
// continuous signal over block boundaries.

#include <cstdint>
#include <cstring>

namespace halvorine {

// A coefficient row: b0, b1, b2, fb1, fb2 and a sixth value nothing reads.
// fb1 and fb2 are added, i.e. they hold -a1 and -a2 of the usual form.
constexpr int kBiquadRowSize = 6;

class CBiquadFPU
{
public:
    CBiquadFPU() = default;
    virtual ~CBiquadFPU() = default;

    void setCoefficients(const float* row)
    {
        b0 = row[0];
        b1 = row[1];
        b2 = row[2];
        fb1 = row[3];
        fb2 = row[4];
    }

    void reset() { x1 = x2 = y1 = y2 = 0.0f; }

    // Every output whose exponent field is 0 (a denormal or -0) becomes +0: a
    // decaying tail would otherwise sink into denormals and stay in the
    // recursion, costing a hundred cycles per operation on x86.
    static inline float flushToZero(float y)
    {
        uint32_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        return (bits & 0x7F800000u) == 0 ? 0.0f : y;
    }

    inline float tick(float x)
    {
        const float y = flushToZero(b1 * x1 + b0 * x + b2 * x2 + fb1 * y1 + fb2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void processBlock(float* buffer, int n);

    float fb1 = 0.0f;
    float fb2 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

} // namespace halvorine
