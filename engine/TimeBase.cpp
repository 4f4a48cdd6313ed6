#include "engine/TimeBase.h"

#include <cfloat>
#include <cmath>

#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"

namespace halvorine {

namespace {

constexpr double kFallbackTempo = 120.0;

// The lowest internal rate taken as reported. The smoothers of the voice,
// of LFO 1 and of the auto-pan step by 128 / rate and 256 / rate of the way
// to their targets. Below 256 Hz the larger step passes the target: the
// smoother no longer smooths but rings at half the rate, LFO 1 leaves the
// reach its stored state is held to, and at 128 Hz the ringing no longer
// dies away (below, it grows). No host runs this slowly: a host rate that
// gives a lower internal rate is a wrong report and counts as none.
constexpr float kMinInternalSampleRate = 256.0f;

float oversampled(float hostRate, uint8_t mode)
{
    switch (mode)
    {
    case kOversamplingHalf: return hostRate * 0.5f;
    case kOversamplingDouble: return hostRate * 2.0f;
    default: return hostRate;
    }
}

} // namespace

CTimeBase::CTimeBase(const IHostContext& hostContext)
    : host(hostContext)
    , latchedMode(processSettings().oversamplingMode.load(std::memory_order_relaxed))
{
}

uint8_t CTimeBase::latchOversamplingMode()
{
    const uint8_t mode = processSettings().oversamplingMode.load(std::memory_order_relaxed);
    latchedMode.store(mode, std::memory_order_relaxed);
    return mode;
}

float CTimeBase::getInternalSampleRate() const
{
    // A host that reports a negative, NaN, absurdly low or absurdly high rate
    // is treated like one that has not reported yet: those rates would reach
    // delay-line lengths, smoothing and filter coefficients.
    const double hostRate = host.hostSampleRate();
    const uint8_t mode = latchedOversamplingMode();
    if (hostRate > 0.0 && hostRate <= (double)FLT_MAX)
    {
        const float r = oversampled((float)hostRate, mode);
        if (r >= kMinInternalSampleRate)
            return r;
    }
    return oversampled(44100.0f, mode);
}

double CTimeBase::tempoBpm() const
{
    double bpm = 0.0;
    if (!host.hostTempo(bpm))
        return kFallbackTempo;
    // Zero is the host's "no tempo". Negative, NaN and infinite tempos count
    // the same, so every synced time stays finite and positive.
    if (!(bpm > 0.0 && bpm <= (double)FLT_MAX))
        return kFallbackTempo;
    return bpm;
}

float CTimeBase::tempoSingle() const { return (float)tempoBpm(); }

float CTimeBase::samplesPerSixteenth() const { return getInternalSampleRate() * 15.0f / tempoSingle(); }

float CTimeBase::lfoPeriodSamples(float x, uint8_t sync) const
{
    const float rate = getInternalSampleRate();
    if (sync != 0)
    {
        // Whole sixteenths from 128 down to 1, then a thirty-second at the top.
        float m = std::floor((1.0f - x) * (1.0f - x) * 128.0f);
        if (m < 0.5f)
            m = 0.5f;
        return samplesPerSixteenth() * m;
    }
    // 12.8 s down to 6.25 ms over the knob, the same times at any rate.
    return (rate / 44100.0f) * (std::pow(2.0f, ((1.0f - x) - 1.0f) * 11.0f) * 564500.0f);
}

int32_t CTimeBase::delayTimeSamples(float x, const CLayer& layer) const
{
    return delayTimeSamples(x, layer.delaySync);
}

int32_t CTimeBase::delayTimeSamples(float x, uint8_t delaySync) const
{
    float samples;
    if (delaySync != 0)
    {
        float m = std::floor(16.0f * x);
        if (m < 0.5f)
            m = 0.5f;
        samples = samplesPerSixteenth() * m;
    }
    else
    {
        samples = getInternalSampleRate() * (x * x);
    }
    // Limited before the conversion, which is undefined outside int range;
    // a NaN lands on the short end.
    if (!(samples >= (float)kMinDelaySamples))
        return kMinDelaySamples;
    if (samples >= (float)kMaxDelaySamples)
        return kMaxDelaySamples;
    return (int32_t)samples;
}

float CTimeBase::envelopeTimeSeconds(float x) const
{
    const float rate = getInternalSampleRate();
    return ((rate / 44100.0f) * envelopeTimeCurve(x)) / rate;
}

} // namespace halvorine
