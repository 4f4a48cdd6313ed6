/*
 * Draws the shared noise from random15() under a once flag; a draw of 0 becomes -1 and 16384
 * becomes 0.
 */
#include "engine/NoiseTables.h"

#include <mutex>

#include "patch/SharedCurves.h"

namespace halvorine {

float noiseTables[kNumNoiseTables][kNoiseTableSize];

void fillNoiseTablesOnce()
{
    static std::once_flag filled;
    std::call_once(filled, [] {
        // Table 0 first, each value in [-1, 0.99994].
        for (auto& table : noiseTables)
            for (float& v : table)
                v = (float) random15() / 16384.0f - 1.0f;
    });
}

} // namespace halvorine
