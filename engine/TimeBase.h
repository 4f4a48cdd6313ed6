#pragma once
// The engine's internal sample rate and the host tempo, and the conversions
// of time knobs into samples and seconds that every rate- or tempo-dependent
// time in the synthesizer comes from.
//
// The internal rate depends on the process-wide oversampling mode, which the
// editor's menu can change at any moment. A render block must see one mode
// throughout, so a CTimeBase works from the mode it latched last: the block
// render owns one and latches at the start of each block; message-thread code
// (editor displays, the chorus-unit rate update) uses its own CTimeBase and
// latches before it reads, which never moves the audio thread's value.

#include <atomic>
#include <cstdint>

#include "patch/PatchRecords.h"
#include "engine/HostContext.h"

namespace halvorine {

class CTimeBase
{
public:
    // Latches the current mode, so a fresh object is ready to use.
    explicit CTimeBase(const IHostContext& host);

    // Takes the current process-wide oversampling mode for the following reads
    // and returns it.
    uint8_t latchOversamplingMode();
    uint8_t latchedOversamplingMode() const { return latchedMode.load(std::memory_order_relaxed); }

    // Hz: the host's rate (44,100 until it reports one), halved, kept or doubled.
    float getInternalSampleRate() const;

    // Beats per minute; 120 when the host has no tempo to give. The play head
    // is asked anew at every call.
    double tempoBpm() const;

    float samplesPerSixteenth() const;

    // x is a morphed rate knob (0..1); a nonzero sync counts in sixteenths of
    // the host tempo instead of free time.
    float lfoPeriodSamples(float x, uint8_t sync) const;

    // x is a morphed time knob (0..1); 16..65,535 whole samples, the length of
    // the delay lines.
    int32_t delayTimeSamples(float x, const CLayer& layer) const;
    int32_t delayTimeSamples(float x, uint8_t delaySync) const;

    // Seconds of an envelope stage with knob x; the same at every internal rate.
    float envelopeTimeSeconds(float x) const;

    static constexpr int32_t kMinDelaySamples = 16;
    static constexpr int32_t kMaxDelaySamples = 65535;

private:
    float tempoSingle() const;

    const IHostContext& host;
    std::atomic<uint8_t> latchedMode;
};

} // namespace halvorine
