#pragma once
// The synthesis engine of one instance: voices, note state, per-layer effects
// and the block render. Plain C++: the processor glue feeds it MIDI and host
// facts; tests drive it directly.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "patch/PatchRecords.h"
#include "engine/ChorusUnit.h"
#include "engine/FxChorus.h"
#include "engine/FxLimiter.h"
#include "engine/FxPhaser.h"
#include "engine/HostContext.h"
#include "engine/Morph.h"
#include "engine/Oversampler.h"
#include "engine/StereoDelay.h"
#include "engine/TimeBase.h"
#include "engine/Voice.h"

namespace halvorine {

constexpr int kNumVoices = 32;

class CSynthEngine
{
public:
    // bank and currentProgram belong to the processor; the engine plays the
    // current program's layers and writes their running state back into them.
    CSynthEngine(CBank& bank, const uint8_t& currentProgram, const IHostContext& host);
    ~CSynthEngine();

    CSynthEngine(const CSynthEngine&) = delete;
    CSynthEngine& operator=(const CSynthEngine&) = delete;

    // Called once per host block, before its first slice: latches what must
    // stay fixed over the block (the oversampling mode, hence the internal
    // rate; the HQ distortion switch; the polyphony). The driver renders a
    // block in several slices, one per MIDI event, and a change of the
    // process-wide settings (the menu, another instance's constructor
    // reading the settings file) must not land between two of them.
    void beginBlock();

    // Grows the layer scratch and the oversampler's buffers for host slices
    // of up to maximumBlock samples, so a host that keeps to its announced
    // block size never makes the audio thread allocate. Call it where the
    // work buffers are grown (prepareToPlay, under the callback lock).
    void prepare(int maximumBlock);

    // Writes exactly n host-rate samples into both buffers, continuing all
    // running state from the previous call.
    void renderBlock(float* left, float* right, int n);

    // n samples at the internal rate: the four layers, then the master volume.
    void renderAllLayers(float* left, float* right, int n);

    // Adds one layer of the current program into both outputs.
    void renderLayer(float* outLeft, float* outRight, int n, int layerIndex);

    // The layer's effect chain, in place on its mono sum (which becomes the
    // left channel) and its right channel: limiter, phaser, chorus, auto-pan,
    // stereo delay. Public so the chain can be driven without voices.
    void runEffectChain(float* mono, float* right, int n, int layerIndex);

    // Gives the eight chorus units the internal rate of the current setting.
    // The constructor calls it last; the editor calls it after it changes the
    // oversampling mode (with the callback lock held, as the units' state is
    // the audio thread's).
    void setChorusUnitSampleRate();

    // The internal rate of the running block.
    float getInternalSampleRate() const { return timeBase.getInternalSampleRate(); }

    void noteOn(uint8_t note, uint8_t velocity);
    void noteOff(uint8_t note);
    void allSoundOff();
    // The sustain pedal. Letting it up (even when it was up already) hands
    // every voice whose key is up its note-off, sounding or not, one call
    // per voice: arpeggiated voices above key 127 included.
    void setSustain(bool down);
    // Forgets the held keys and releases every voice's filter and amplitude
    // envelopes; the pedal, the voices' notes and the modulation envelopes
    // stay as they are.
    void allNotesOff();

    // Starts note on one layer of the current program (poly: a free voice
    // within the polyphony, else a stolen one; other modes: the layer's own
    // voice). The arpeggiator calls it for each step; its notes reach 175.
    void layerNoteOn(uint8_t note, uint8_t velocity, uint8_t layerIndex, bool legato);
    // The first idle voice among the first `polyphony` voices, or -1.
    int findFreeVoice() const;

    CBank& bank;
    const uint8_t& currentProgram;
    const IHostContext& host;
    // Latched by beginBlock; every rate and tempo conversion of the render.
    CTimeBase timeBase;
    // Latched by beginBlock with the mode; the voices read the first, note
    // allocation the second.
    std::atomic<uint8_t> latchedHqDistortion { 0 };
    uint8_t latchedPolyphony = 6;

    // Members in the order they are built: voices, then per layer the chorus
    // unit pair, stereo delay, classic chorus, phaser and limiter, then the
    // oversampler.
    CVoice voices[kNumVoices];
    uint8_t heldKeys[128] = {};
    uint8_t lastVelocity = 0;
    int32_t sustainDown = 0;
    uint32_t gateClock = 0;
    float gateLevel[kNumLayers] = { 1.0f, 1.0f, 1.0f, 1.0f };
    float rateRatio = 1.0f;

    // Creates the four chorus unit pairs when constructed, so they come
    // into being in their place among the members.
    struct LayerChorusUnits
    {
        LayerChorusUnits();
        ChorusUnitPair& operator[](int l) { return pairs[l]; }
        ChorusUnitPair pairs[kNumLayers];
    };
    LayerChorusUnits chorusUnits;
    CStereoDelay stereoDelay[kNumLayers];
    CFxChorus fxChorus[kNumLayers];
    CFxPhaser fxPhaser[kNumLayers];
    CFxLimiter fxLimiter[kNumLayers];
    COversampler oversampler;

private:
    // Layer renderer.
    float morph(const CMorphParam& pair, const CLayer& layer) const
    {
        return morphParam(pair, lastVelocity, bank.globals.modWheel, layer);
    }
    bool growScratch(int n);
    // The layer's sounding voices, added into out: side by side in SIMD
    // lanes, or one after the other when the lane width is 1.
    void renderVoices(float* out, int n, int layerIndex, float rate, const float* lfo1, const float* lfo2,
                      const float* gate);
    void renderGate(float* gate, int n, int layerIndex, const CLayer& L);
    void renderLfo2(float* lfo2, int n, CLayer& L);
    void runArpeggiator(int n, int layerIndex, CLayer& L);
    void renderLfo1(float* lfo1, int n, CLayer& L);

    // The five arrays of the layer renderer (mono sum, right channel, LFO 1,
    // gate, LFO 2) in one grow-only allocation of five 32-byte-aligned
    // strides; nothing in them carries from one call to the next.
    static constexpr int kNumScratch = 5;
    float* scratchStorage = nullptr;
    size_t scratchStride = 0;
    int scratchCapacity = 0;

    void latchSettings();

    // Note handling helpers.
    CLayer& programLayer(int layerIndex);
    bool anyKeyHeld() const;
    float voiceStartRate() const; // the internal rate for CVoice::start
    void clearLayerDelayLines();  // the chorus rings and stereo delay lines
};

} // namespace halvorine
