#include "engine/TimeBase.h"

#include <cfloat>
#include <cmath>

#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"

namespace halvorine {

namespace {

constexpr double kFallbackTempo = 120.0;

// The lowest host rate taken as reported. The smoothers of the voice and the
// LFOs step by 128 / rate and 256 / rate of the way to their targets; at
// internal rates below 128 Hz (a host rate below 256 Hz at half rate) they
// overshoot by more than the whole step and run away. No host runs this
// slowly: a rate below 1 kHz is a wrong report and counts as none, which
// keeps the coefficients at 0.52 and below in every mode.
constexpr double kMinHostSampleRate = 1000.0;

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
    float r = (hostRate >= kMinHostSampleRate && hostRate <= (double)FLT_MAX) ? (float)hostRate : 0.0f;
    if (r == 0.0f)
        r = 44100.0f;
    switch (latchedOversamplingMode())
    {
    case kOversamplingHalf: return r * 0.5f;
    case kOversamplingDouble: return r * 2.0f;
    default: return r;
    }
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
