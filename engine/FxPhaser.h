#pragma once
// Eight first-order allpass stages with feedback. One per layer as the
// phaser effect (process, with its own slow LFO), and one inside every voice
// for filter type 7, where the voice drives tick() directly.

#include <cstdint>

namespace halvorine {

struct CPhaserStage
{
    float state = 0.0f;
};

struct CFxPhaser
{
    static constexpr int kNumStages = 8;

    CPhaserStage stages[kNumStages];
    uint32_t lfoPhase = 0;
    int32_t quietCount = 0;
    float feedbackMemory = 0.0f;

    // g sets the stage coefficient (1 - g) / (1 + g); fb scales the chain's
    // previous output back into its input. Returns the chain output plus x.
    inline float tick(float x, float g, float fb)
    {
        const float a = (1.0f - g) / (1.0f + g);
        float u = fb * feedbackMemory + x;
        float y = u;
        for (int k = 0; k < kNumStages; ++k)
        {
            y = stages[k].state - a * u;
            stages[k].state = y * a + u;
            u = y;
        }
        feedbackMemory = y;
        return y + x;
    }

    // The per-layer phaser, in place. rate is the internal sample rate.
    void process(float* buffer, int n, float rate);
};

} // namespace halvorine
