#pragma once
// The stereo delay at the end of every layer's effect chain: two lines of
// 65,536 samples, either independent (left into left, right into right) or
// cross-fed as a ping-pong, where the mixed input enters the left line only.

#include <cstdint>

namespace halvorine {

struct CStereoDelay
{
    static constexpr int kLength = 65536;
    static constexpr uint32_t kMask = kLength - 1;

    int32_t writeIndex = 0; // only its value modulo kLength addresses the lines
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    float dither = 1e-14f; // sign flips every sample; keeps denormals out of the feedback
    float left[kLength];
    float right[kLength];

    CStereoDelay() { clear(); }

    // Empty lines and the starting dither: the state after construction and
    // after all sound off.
    void clear();

    // In place on the layer's two channels. level scales what enters the
    // lines; the dry signal passes at full level and the echoes are added at
    // unity unless addEchoes is false (the lines keep running either way).
    // Times are whole samples; any value is taken modulo the line length.
    void process(float* l, float* r, int n, float level, float feedbackLeft, float feedbackRight,
                 int32_t timeLeft, int32_t timeRight, bool crossFed, bool addEchoes);
};

} // namespace halvorine
