#pragma once
// A 256-sample delay line read at a fractional distance with a four-point
// (Catmull-Rom) curve; the two lines of the classic chorus.

#include <cstdint>

namespace halvorine {

class CFxVariableDelay
{
public:
    static constexpr int kLength = 256;

    CFxVariableDelay() = default;
    virtual ~CFxVariableDelay() = default;

    void clear();

    // Writes x and returns the line d samples behind the write position.
    // Whole d from 2 to 256 give exactly the input of d - 1 calls earlier:
    // the curve starts one sample in, and the read comes before the write.
    float process(float x, float d);

    float ring[kLength] = {};
    uint8_t writeIndex = 0; // wraps by itself, so indexes never leave the ring
};

} // namespace halvorine
