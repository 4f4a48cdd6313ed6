#pragma once
// The classic chorus: mono in, stereo out, two short lines swept in opposite
// directions by one 1 Hz LFO. The sweep is in samples and does not follow
// the rate; only the LFO speed does.

#include <cstdint>

#include "engine/FxVariableDelay.h"

namespace halvorine {

class CFxChorus
{
public:
    // Quiet input samples in a row after which only the dry signal passes.
    static constexpr int32_t kQuietRun = 300;

    CFxChorus() = default;
    virtual ~CFxChorus() = default;

    // in may be outLeft itself: each input sample is read before the left
    // output of its index is written. With enabled false the input is copied
    // to both outputs and nothing of the unit changes.
    void process(const float* in, float* outLeft, float* outRight, int n, float rate, bool enabled);

    // What all sound off clears: the rings, not the LFO or the quiet count.
    void clearDelayLines()
    {
        delayLeft.clear();
        delayRight.clear();
    }

    CFxVariableDelay delayLeft;
    CFxVariableDelay delayRight;
    uint32_t lfoPhase = 0;
    int32_t quietCount = 0;
};

} // namespace halvorine
