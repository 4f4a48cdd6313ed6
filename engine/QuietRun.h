#pragma once
// Effects rest on silence: an input sample is quiet below 2^-16, and after a
// unit's run of quiet samples in a row it passes only its scaled dry signal
// and leaves its state alone until the next sample that is not quiet.

#include <cmath>
#include <cstdint>

namespace halvorine {

constexpr float kQuietLevel = 1.52587890625e-05f; // 2^-16

// Counts one input sample; true once `run` quiet samples have passed in a
// row. The count is only ever compared with the run, so it may stop there.
inline bool countQuiet(int32_t& quietCount, float x, int32_t run)
{
    if (std::fabs(x) < kQuietLevel)
    {
        if (quietCount < run)
            ++quietCount;
    }
    else
    {
        quietCount = 0;
    }
    return quietCount >= run;
}

} // namespace halvorine
