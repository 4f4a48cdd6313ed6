#pragma once
// The linear envelope of a voice: attack to 1, decay to the sustain level,
// sustain, and a release that reaches 0 in its set time from any level.

#include <cstdint>

namespace halvorine {

enum EnvelopeState : int32_t
{
    kEnvIdle = 0,
    kEnvAttack = 1,
    kEnvDecay = 2,
    kEnvSustain = 3,
    kEnvRelease = 4
};

struct CEnvelope
{
    int32_t state = kEnvIdle; // an EnvelopeState
    float level = 0.0f;
    float step = 0.0f; // per-sample change of the current segment
    float attackSamples = 0.0f;
    float decaySamples = 0.0f;
    float sustainLevel = 0.0f;
    float releaseSamples = 0.0f;
    uint8_t sustainOn = 0; // 0: the envelope ends after the decay

    // attack, decay and release are time knobs 0..1 and sustain a level 0..1,
    // all already morphed; rate is the internal sample rate. keepLevel lets a
    // restart rise from where the envelope stands instead of from 0.
    void start(float attack, float decay, float sustain, float release, float rate, bool keepLevel);

    void release()
    {
        if (state == kEnvAttack || state == kEnvDecay || state == kEnvSustain)
        {
            state = kEnvRelease;
            step = level / releaseSamples;
        }
    }

    inline void advance()
    {
        switch (state)
        {
        case kEnvAttack:
            level += step;
            if (level >= 1.0f)
            {
                level = 1.0f;
                state = kEnvDecay;
                step = (1.0f - sustainLevel) / decaySamples;
            }
            break;
        case kEnvDecay:
            level -= step;
            if (level <= sustainLevel)
            {
                level = sustainLevel;
                state = kEnvSustain;
                if (sustainOn == 0)
                {
                    level = 0.0f;
                    state = kEnvIdle;
                }
            }
            break;
        case kEnvRelease:
            level -= step;
            if (level <= 0.0f)
            {
                level = 0.0f;
                state = kEnvIdle;
            }
            break;
        default:
            break;
        }
    }
};

} // namespace halvorine
