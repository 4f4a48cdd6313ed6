#pragma once
// One resonant cascade of four one-pole sections, the building block of the
// voice filter and of the noise colouring. The voice owns three of these and
// keeps them across samples; only a fresh note start zeroes them.

namespace halvorine {

struct CFilterState
{
    float lastInput = 0.0f; // input after feedback, previous sample
    float s1 = 0.0f;
    float s2 = 0.0f;
    float s3 = 0.0f;
    float s4 = 0.0f;
    float prevS3 = 0.0f;
    float prevS2 = 0.0f;
    float spare = 0.0f;

    void clear()
    {
        lastInput = s1 = s2 = s3 = s4 = prevS3 = prevS2 = spare = 0.0f;
    }

    // One sample: returns the input after resonance feedback (the high-pass
    // taps need it) and leaves s1..s4 for the caller to tap. f is the section
    // coefficient, r the resonance (0 for the noise colouring).
    inline float tick(float x, float f, float r)
    {
        const float q = 1.0f - f;
        const float g = f * 0.8f * q + f;
        // Feedback has to grow as the sections' gain near the corner falls,
        // so self-oscillation starts at about the same knob at every cutoff.
        const float k = (5.6f * (q * q) + (1.0f - q)) * 0.5f * q + 1.0f;
        const float in = x - k * r * s4;
        const float pole = 2.0f * g - 1.0f;

        prevS2 = s2;
        const float s1Old = s1;
        s1 = (in + lastInput) * g - pole * s1;
        s2 = (s1 + s1Old) * g - pole * s2;
        prevS3 = s3;
        s3 = (s2 + prevS2) * g - pole * s3;
        float out = (s3 + prevS3) * g - pole * s4;
        // The only bound in the loop: it turns runaway resonance into a
        // steady oscillation instead of letting the feedback grow without end.
        if (out > 4.0f)
            out = 4.0f;
        else if (out < -4.0f)
            out = -4.0f;
        s4 = out;
        lastInput = in;
        return in;
    }
};

static_assert(sizeof(CFilterState) == 8 * sizeof(float), "eight floats, as the voice record lays them out");

} // namespace halvorine
