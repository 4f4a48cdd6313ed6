// The engine's note entry points and the voice allocator. They run on the
// audio thread between two render slices (the driver applies each MIDI event
// at its sample position); allSoundOff also comes from the editor, which calls
// it under the processor's callback lock, so it never meets a running slice.
// None of them allocates or locks.

#include <cstring>

#include "patch/SharedCurves.h"
#include "engine/Morph.h"
#include "engine/SynthEngine.h"

namespace halvorine {

CLayer& CSynthEngine::programLayer(int layerIndex)
{
    // currentProgram is a byte; a value the processor never sets still
    // addresses a real program.
    return bank.programs[currentProgram & (kNumPrograms - 1)].layers[layerIndex & (kNumLayers - 1)];
}

// The rate of the running block: the oversampling mode was latched at its
// start, so a menu change never gives two voices of one block different rates.
float CSynthEngine::voiceStartRate() const
{
    return timeBase.getInternalSampleRate();
}

void CSynthEngine::clearLayerDelayLines()
{
    for (int l = 0; l < kNumLayers; ++l)
    {
        fxChorus[l].clearDelayLines();
        stereoDelay[l].clear();
    }
}

bool CSynthEngine::anyKeyHeld() const
{
    for (uint8_t k : heldKeys)
        if (k != 0)
            return true;
    return false;
}

void CSynthEngine::noteOn(uint8_t note, uint8_t velocity)
{
    lastVelocity = velocity;
    const bool anyHeld = anyKeyHeld(); // the new key is not counted yet
    if (! anyHeld)
        gateClock = 0; // a new phrase starts the gate pattern again

    for (int l = 0; l < kNumLayers; ++l)
    {
        CLayer& L = programLayer(l);
        if (L.arpOn != 0)
        {
            // The arpeggiator plays the held keys from its own clock; the
            // first key of a phrase restarts it at its first step. Disabled
            // layers are reset too, so they start in step when switched on.
            if (! anyHeld)
            {
                L.arpCounter = 0;
                L.arpPosition = 0;
                L.arpDirection = 0;
            }
        }
        else
        {
            layerNoteOn(note, velocity, (uint8_t) l, anyHeld);
        }
    }

    if (note < 128)
        heldKeys[note] = 1;
}

void CSynthEngine::layerNoteOn(uint8_t note, uint8_t velocity, uint8_t layerIndex, bool legato)
{
    CLayer& L = programLayer(layerIndex);
    if (L.layerEnabled == 0)
        return;

    // Key-synced LFO 1 waves restart with every note, even one that finds no
    // voice.
    if (L.lfo1Wave > kLfoSmoothRandom)
    {
        const float wheel = bank.globals.modWheel;
        float amount = morphParam(L.lfo1Amt, velocity, wheel, L);
        if (L.modWheelDest == kWheelToLfo1Amt)
            amount = amount + wheel * wheel;
        if (amount > 1.0f)
            amount = 1.0f;
        const float f = amountCurve(amount);
        L.lfo1Counter = 0;
        if (L.lfo1Wave == kLfoRetriggerBase + kLfoFallingSaw)
        {
            L.lfo1Value = f;
            L.lfo1Target = f;
        }
        else if (L.lfo1Wave == kLfoRetriggerBase + kLfoTriangle)
        {
            L.lfo1Value = -f;
            L.lfo1Target = -f;
        }
    }

    if (L.voiceMode == kVoicePoly)
    {
        const int freeVoice = findFreeVoice();
        if (freeVoice >= 0)
        {
            voices[freeVoice].start(note, velocity, layerIndex, L, false, legato, voiceStartRate());
            return;
        }
        // Steal across all 32 voices and all layers: releasing voices first,
        // then sustaining, decaying, attacking; the lowest index within a stage.
        static const int32_t kStealOrder[] = { kEnvRelease, kEnvSustain, kEnvDecay, kEnvAttack };
        for (int32_t stage : kStealOrder)
            for (CVoice& v : voices)
                if (v.ampEnv.state == stage)
                {
                    v.start(note, velocity, layerIndex, L, true, legato, voiceStartRate());
                    return;
                }
        return;
    }

    // Mono, legato and any other mode byte: the layer plays a single voice,
    // the lowest-numbered one it has sounding.
    for (CVoice& v : voices)
        if (v.ampEnv.state != kEnvIdle && v.layerIndex == layerIndex)
        {
            v.start(note, velocity, layerIndex, L, true, legato, voiceStartRate());
            return;
        }
    const int freeVoice = findFreeVoice();
    if (freeVoice >= 0)
        voices[freeVoice].start(note, velocity, layerIndex, L, false, legato, voiceStartRate());
    // No free voice: the note is dropped; these modes never steal.
}

int CSynthEngine::findFreeVoice() const
{
    int polyphony = latchedPolyphony;
    if (polyphony > kNumVoices)
        polyphony = kNumVoices;
    for (int i = 0; i < polyphony; ++i)
        if (voices[i].ampEnv.state == kEnvIdle)
            return i;
    return -1;
}

void CSynthEngine::noteOff(uint8_t note)
{
    // Notes above 127 come back from arpeggiated voices on a pedal release
    // and have no key of their own.
    if (note < 128)
        heldKeys[note] = 0;
    if (sustainDown != 0)
        return; // the pedal release hands the voices' notes back later

    const bool anyHeld = anyKeyHeld();
    for (CVoice& v : voices)
    {
        if (v.ampEnv.state == kEnvIdle || v.layer == nullptr)
            continue;
        CLayer& R = *v.layer;
        if (R.arpOn != 0)
        {
            // An arpeggiated layer ends only with the last key, whatever it plays.
            if (! anyHeld)
            {
                v.filterEnv.release();
                v.ampEnv.release();
            }
            continue;
        }
        if (v.note != note)
            continue;
        if ((R.voiceMode == kVoiceMono || R.voiceMode == kVoiceLegato) && anyHeld)
        {
            // Fall back to the held keys in ascending order; the voice ends on
            // the highest, and a glide into it starts from the next lower one.
            for (int k = 0; k < 128; ++k)
                if (heldKeys[k] != 0)
                    v.start((uint8_t) k, v.velocity, v.layerIndex, R, true, true, voiceStartRate());
        }
        else
        {
            v.filterEnv.release();
            v.ampEnv.release();
        }
    }
}

void CSynthEngine::setSustain(bool down)
{
    sustainDown = down ? 1 : 0;
    if (down)
        return;
    for (const CVoice& v : voices)
    {
        const uint8_t note = v.note;
        if (note >= 128 || heldKeys[note] == 0)
            noteOff(note);
    }
}

void CSynthEngine::allNotesOff()
{
    std::memset(heldKeys, 0, sizeof(heldKeys));
    for (CVoice& v : voices)
    {
        v.filterEnv.release();
        v.ampEnv.release();
    }
}

void CSynthEngine::allSoundOff()
{
    std::memset(heldKeys, 0, sizeof(heldKeys));
    // An idle amplitude envelope is all the renderer and the allocator look at;
    // levels and the other envelopes stay as they are.
    for (CVoice& v : voices)
        v.ampEnv.state = kEnvIdle;
    clearLayerDelayLines();
}

} // namespace halvorine
