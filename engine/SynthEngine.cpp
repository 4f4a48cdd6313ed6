#include "engine/SynthEngine.h"

#include <cstring>

#include "patch/ProcessSettings.h"
#include "engine/AlignedBuffer.h"

namespace halvorine {

CSynthEngine::LayerChorusUnits::LayerChorusUnits()
{
    for (ChorusUnitPair& pair : pairs)
        createChorusUnitPair(pair);
}

CSynthEngine::CSynthEngine(CBank& bankRef, const uint8_t& program, const IHostContext& hostRef)
    : bank(bankRef), currentProgram(program), host(hostRef), timeBase(hostRef)
{
    latchSettings();
    for (CVoice& v : voices)
    {
        v.pitchBendRef = &bank.globals.pitchBend;
        v.modWheelRef = &bank.globals.modWheel;
        v.hqDistortionRef = &latchedHqDistortion;
    }
    // The host has reported no rate yet, so the units start at 44,100 Hz
    // times the oversampling factor set now. The processor reads the stored
    // setting only after its members are built, and so sets the rate again
    // as its own last step.
    setChorusUnitSampleRate();
}

CSynthEngine::~CSynthEngine()
{
    freeAlignedBuffer(scratchStorage);
}

void CSynthEngine::latchSettings()
{
    const ProcessSettings& s = processSettings();
    latchedHqDistortion.store(s.hqDistortion.load(std::memory_order_relaxed), std::memory_order_relaxed);
    latchedPolyphony = s.polyphony.load(std::memory_order_relaxed);
}

void CSynthEngine::beginBlock()
{
    timeBase.latchOversamplingMode();
    latchSettings();
}

void CSynthEngine::prepare(int maximumBlock)
{
    if (maximumBlock <= 0)
        return;
    // Failures here are not fatal: the render tries again when it needs the
    // memory and stays silent while it cannot get it.
    growScratch(2 * maximumBlock);
    if (2 * maximumBlock > oversampler.capacity)
        oversampler.setBufferSize(2 * maximumBlock);
}

void CSynthEngine::setChorusUnitSampleRate()
{
    // Its own time base, latched now: the caller has just changed the setting,
    // and the audio thread's latch must not move in the middle of a block.
    CTimeBase now(host);
    halvorine::setChorusUnitSampleRate(chorusUnits.pairs, kNumLayers, now.getInternalSampleRate());
}

void CSynthEngine::renderBlock(float* left, float* right, int n)
{
    if (n < 0)
        return;

    switch (timeBase.latchedOversamplingMode())
    {
    case kOversamplingDouble:
    {
        const int m = 2 * n;
        if (m > oversampler.capacity && ! oversampler.setBufferSize(m))
        {
            // Out of memory for a stretch this long: silence, nothing advances.
            std::memset(left, 0, sizeof(float) * (size_t)n);
            std::memset(right, 0, sizeof(float) * (size_t)n);
            return;
        }
        renderAllLayers(oversampler.bufferLeft, oversampler.bufferRight, m);
        oversampler.setMode(COversampler::kModeDecimate);
        oversampler.process(left, right, n);
        break;
    }
    case kOversamplingHalf:
    {
        // An odd stretch renders the time of n - 1 host samples: the internal
        // clock falls one host sample behind for each odd stretch.
        const int m = n / 2;
        if (m > oversampler.capacity && ! oversampler.setBufferSize(m))
        {
            std::memset(left, 0, sizeof(float) * (size_t)n);
            std::memset(right, 0, sizeof(float) * (size_t)n);
            return;
        }
        renderAllLayers(oversampler.bufferLeft, oversampler.bufferRight, m);
        oversampler.setMode(COversampler::kModeInterpolate);
        oversampler.process(left, right, n);
        break;
    }
    default:
        // "No oversampling", and any byte outside the set, which the internal
        // rate also treats as the host rate: the layers render straight into
        // the outputs and the oversampler is not touched.
        renderAllLayers(left, right, n);
        break;
    }
}

void CSynthEngine::renderAllLayers(float* left, float* right, int n)
{
    rateRatio = 44100.0f / getInternalSampleRate();
    if (n > 0)
    {
        std::memset(left, 0, sizeof(float) * (size_t)n);
        std::memset(right, 0, sizeof(float) * (size_t)n);
    }
    for (int l = 0; l < kNumLayers; ++l)
        renderLayer(left, right, n, l);
    gateClock += (uint32_t)n;

    const float g = bank.globals.masterVolume * bank.globals.masterVolume;
    for (int i = 0; i < n; ++i)
    {
        left[i] *= g;
        right[i] *= g;
    }
}

} // namespace halvorine
