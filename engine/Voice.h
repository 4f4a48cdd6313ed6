#pragma once
// One sounding note of one layer: two oscillators (or noise), the voice
// filter, the distortion and three envelopes. The engine owns 32 of them,
// shared by the four layers; a voice reads the layer record it was started
// for while it sounds.

#include <atomic>
#include <cstdint>

#include "patch/PatchRecords.h"
#include "engine/Distortion.h"
#include "engine/Envelope.h"
#include "engine/FilterState.h"
#include "engine/FxPhaser.h"
#include "engine/VoiceLanes.h"

namespace halvorine {

struct CVoice
{
    CVoice();
    ~CVoice();

    // note may reach 175 (arpeggiator octaves over a held key). keep is false
    // for a free voice (fresh start: filter states cleared, envelopes from 0)
    // and true for a sounding or stolen one; legato is true when another key
    // was already held. rate is the internal sample rate.
    void start(uint8_t note, uint8_t velocity, uint8_t layerIndex, CLayer& layer, bool keep, bool legato,
               float rate);

    // Adds n samples of this voice into out. lfo1, lfo2 and gate are the
    // layer's modulation buffers for the same stretch.
    void render(float* out, int n, float rate, const float* lfo1, const float* lfo2, const float* gate,
                float rateRatio);

    // The values a render call derives once from the layer, note and
    // velocity; both render paths (this voice alone, or side by side with
    // others in renderVoiceLanes) start from them. Like the first step of a
    // render it also settles the gain and, after a fresh start, the
    // smoothers.
    CVoiceSlice beginSlice(float rate);

    // One sample of the voice filter for the layer's filterType.
    float filterSample(float y, float f, float resonance, float rateRatio);

    bool isActive() const { return ampEnv.state != kEnvIdle; }

    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t layerIndex = 0;
    CLayer* layer = nullptr; // a layer of the current program; null until the first start
    CEnvelope ampEnv;
    CEnvelope filterEnv;
    CEnvelope modEnv; // attack and decay only; never released
    CFilterState filterA;
    CFilterState filterB; // the formant type's second cascade
    CFilterState noiseFilter;
    CFxPhaser phaser; // filter type 7; only its stages and feedback memory are used
    CDistortion distortion;
    float gain = 0.0f;
    uint8_t freshStart = 0;
    // The bank tail's live pitch bend and mod wheel. They point at neutral
    // values until the owner points them at its bank, so a voice is never
    // left with a dangling read.
    const float* pitchBendRef;
    const float* modWheelRef;
    // The HQ distortion switch, read once per render call. A voice on its
    // own follows the process-wide setting; the engine points it at the
    // value it latched for the block, so another instance's constructor
    // rewriting the setting cannot switch it between two slices.
    const std::atomic<uint8_t>* hqDistortionRef;
    float osc1Phase = 0.0f; // radians, in [0, 2 pi)
    float osc2Phase = 0.0f;
    float osc1Pitch = 0.0f; // octaves; 2^pitch radians per sample
    float osc2Pitch = 0.0f;
    float smoothedCutoff = 0.0f;
    float smoothedFm = 0.0f;
    uint8_t gainReset = 0;
    uint8_t noiseIndex = 0; // wraps at 256 by its type
    float glideFactor = 1.0f;
};

} // namespace halvorine
