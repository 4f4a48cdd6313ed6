#include "engine/Envelope.h"

#include "patch/SharedCurves.h"

namespace halvorine {

void CEnvelope::start(float attack, float decay, float sustain, float release, float rate, bool keepLevel)
{
    if (! keepLevel)
        level = 0.0f;

    const float scale = rate / 44100.0f; // the curve gives samples at 44,100 Hz
    attackSamples = envelopeTimeCurve(attack) * scale;
    decaySamples = envelopeTimeCurve(decay) * scale;
    releaseSamples = envelopeTimeCurve(release) * scale;

    // 1/128 s at least, so a zero knob still gives a click-free fall; the
    // attack keeps its short end (86.5 samples at 44,100 Hz) for percussive
    // starts.
    const float shortest = rate * 0.0078125f;
    if (decaySamples < shortest)
        decaySamples = shortest;
    if (releaseSamples < shortest)
        releaseSamples = shortest;

    sustainLevel = sustain;
    // A sustain below 1/128 counts as none: the note ends after its decay.
    sustainOn = (int) (sustain * 128.0f) != 0 ? 1 : 0;

    state = kEnvAttack;
    step = 1.0f / attackSamples;
}

} // namespace halvorine
