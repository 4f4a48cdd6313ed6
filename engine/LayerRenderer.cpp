// One layer of the current program for one slice at the internal rate: the
// modulation sources the voices read (gate, LFO 2 or the arpeggiator, LFO 1),
// the voices, then the layer's effect chain, added into the outputs. Running
// state lives in the layer record so it travels with programs and banks.

#include <cmath>
#include <cstring>

#include "patch/SharedCurves.h"
#include "engine/AlignedBuffer.h"
#include "engine/FastMath.h"
#include "engine/Morph.h"
#include "engine/SynthEngine.h"
#include "engine/VoiceLanes.h"

namespace halvorine {

namespace {

constexpr float kTwoPi = 6.2831855f;          // 2 pi in single precision
constexpr double kTwoPiWide = 6.283185005187988; // the float 6.283185 widened

// Integer part of a double, taken modulo 2^32. Out-of-range values (a
// corrupt stored phase, an absurd period) give 0 instead of undefined
// behaviour in the conversion.
inline uint32_t wrapToPhase(double x)
{
    if (! (x > -9.0e18 && x < 9.0e18))
        return 0u;
    return (uint32_t)(uint64_t)(int64_t)x;
}

// The integer part of a period in samples. A host tempo near zero can make a
// synced period larger than any int; it then counts as the longest one
// instead of reaching a conversion that is undefined out of range.
inline int32_t wholeSamples(float x)
{
    if (! (x > -2147483648.0f))
        return 0;
    if (x >= 2147483647.0f)
        return 2147483647;
    return (int32_t)x;
}

// A bank file can carry any bit pattern in the running fields. A NaN or an
// infinity there would never leave (every update adds to it) and would reach
// the voices and the delay lines; it restarts from the initialiser's value.
// Finite values are used as stored.
inline void restartIfNotFinite(float& field, float initial)
{
    if (! std::isfinite(field))
        field = initial;
}

// LFO 1 moves its target within +-amountCurve(1) = 0.9 and its output only
// part of the way towards it, so the engine never leaves [-1, 1]. A stored
// value beyond (a foreign file: 3e38 routed to FM makes the oscillator's
// increment overflow) restarts at the initialiser's 0.
constexpr float kLfo1Reach = 1.0f;

inline void restartIfOutside(float& field, float reach)
{
    if (! (std::fabs(field) <= reach))
        field = 0.0f;
}

// LFO 2 wraps its phase once per sample into [0, 2 pi). A stored phase far
// outside would stick: from about 2^24 radians on neither the step nor the
// wrap changes the float any more. It restarts at 0, as does a NaN.
inline void restartPhaseIfOutside(float& phase)
{
    if (! (phase >= 0.0f && phase < kTwoPi))
        phase = 0.0f;
}

// The counters count up from 0 and restart at 0; a stored negative count
// would hold the LFO's target or the arpeggio's step for up to 2^31 samples.
inline void restartIfNegative(int32_t& counter)
{
    if (counter < 0)
        counter = 0;
}

// Counters stored in the record may hold anything a loaded bank carried;
// unsigned arithmetic keeps their increment defined at the top of the range.
inline int32_t incremented(int32_t c)
{
    return (int32_t)((uint32_t)c + 1u);
}

} // namespace

bool CSynthEngine::growScratch(int n)
{
    if (n <= scratchCapacity)
        return true;
    freeAlignedBuffer(scratchStorage);
    scratchStorage = nullptr;
    scratchCapacity = 0;
    // Five arrays in one allocation, each starting on a 32-byte boundary.
    const size_t stride = ((size_t)n + 7) & ~size_t(7);
    float* p = allocateAlignedBuffer(stride * kNumScratch);
    if (p == nullptr)
        return false;
    scratchStorage = p;
    scratchStride = stride;
    scratchCapacity = n;
    return true;
}

void CSynthEngine::renderLayer(float* outLeft, float* outRight, int n, int layerIndex)
{
    CLayer& L = programLayer(layerIndex);

    if (L.layerEnabled == 0)
    {
        // Off means silent at once: no release tail, and the layer's
        // modulation and effect state stays where it was.
        for (CVoice& v : voices)
        {
            if (v.ampEnv.state != kEnvIdle && v.layerIndex == layerIndex)
            {
                v.modEnv.state = kEnvIdle;
                v.filterEnv.state = kEnvIdle;
                v.ampEnv.state = kEnvIdle;
            }
        }
        return;
    }
    if (n < 0)
        return;
    // Memory for a longer stretch than any before may be missing: the layer
    // then adds nothing for this slice and none of its state moves. An empty
    // slice still runs every stage (with no samples), as the stored pan
    // phase goes through its fixed-point form even then.
    if (! growScratch(n > 0 ? n : 1))
        return;

    restartIfOutside(L.lfo1Value, kLfo1Reach);
    restartIfOutside(L.lfo1Target, kLfo1Reach);
    restartIfNegative(L.lfo1Counter);
    restartPhaseIfOutside(L.lfo2Phase);
    restartIfNegative(L.arpCounter);

    float* scratchMono = scratchStorage;
    float* scratchRight = scratchStorage + scratchStride;
    float* scratchLfo1 = scratchStorage + 2 * scratchStride;
    float* scratchGate = scratchStorage + 3 * scratchStride;
    float* scratchLfo2 = scratchStorage + 4 * scratchStride;
    const size_t bytes = sizeof(float) * (size_t)n;
    std::memset(scratchGate, 0, bytes);
    std::memset(scratchLfo1, 0, bytes);
    std::memset(scratchLfo2, 0, bytes);

    renderGate(scratchGate, n, layerIndex, L);
    if (L.arpOn == 0)
        renderLfo2(scratchLfo2, n, L);
    else
        runArpeggiator(n, layerIndex, L);
    renderLfo1(scratchLfo1, n, L);

    std::memset(scratchMono, 0, bytes);
    const float rate = getInternalSampleRate();
    renderVoices(scratchMono, n, layerIndex, rate, scratchLfo1, scratchLfo2, scratchGate);

    runEffectChain(scratchMono, scratchRight, n, layerIndex);
    for (int i = 0; i < n; ++i)
    {
        outLeft[i] += scratchMono[i];
        outRight[i] += scratchRight[i];
    }
}

// --- the voices --------------------------------------------------------------

void CSynthEngine::renderVoices(float* out, int n, int layerIndex, float rate, const float* lfo1,
                                const float* lfo2, const float* gate)
{
    if (voiceLaneWidth() == 1)
    {
        for (CVoice& v : voices)
        {
            if (v.ampEnv.state != kEnvIdle && v.layerIndex == layerIndex)
                v.render(out, n, rate, lfo1, lfo2, gate, rateRatio);
        }
        return;
    }

    VoiceLaneInputs in;
    in.lfo1 = lfo1;
    in.lfo2 = lfo2;
    in.gate = gate;
    in.rate = rate;
    in.rateRatio = rateRatio;
    in.hqDistortion = latchedHqDistortion.load(std::memory_order_relaxed) != 0;

    // Groups of sounding voices in voice order. A group shares one layer
    // record (after a program change a voice still plays the record it
    // started with), so a new record, or a full group, starts the next one;
    // the groups add into out one after the other, in voice order.
    // A voice on its own is cheaper without the lanes it would leave empty.
    CVoice* group[kMaxVoiceLanes];
    int count = 0;
    auto flush = [&] {
        if (count == 1)
            group[0]->render(out, n, rate, lfo1, lfo2, gate, rateRatio);
        else if (count > 1)
            renderVoiceLanes(group, count, out, n, in);
        count = 0;
    };
    for (CVoice& v : voices)
    {
        if (v.ampEnv.state == kEnvIdle || v.layerIndex != layerIndex || v.layer == nullptr)
            continue;
        if (count == kMaxVoiceLanes || (count > 0 && group[0]->layer != v.layer))
            flush();
        group[count++] = &v;
    }
    flush();
}

// --- the 32-step gate ------------------------------------------------------------

void CSynthEngine::renderGate(float* gate, int n, int layerIndex, const CLayer& L)
{
    const float level = morph(L.gatLevel, L);
    const float floorLevel = level * level;
    const float rate = getInternalSampleRate();
    const double tempo = timeBase.tempoBpm();
    const double stepLength = (double)rate * 7.5 / tempo; // a thirty-second note
    const float rise = 44100.0f / (rate * 64.0f);
    const float fall = 44100.0f / (rate * 512.0f);
    const bool bypassed = (bank.globals.fxBypass & kBypassGate) != 0;

    float g = gateLevel[layerIndex];
    for (int i = 0; i < n; ++i)
    {
        // The clock is read as a signed number, so past 2^31 samples the
        // step index runs negative; only its low five bits pick the step.
        const double position = (double)(int32_t)(gateClock + (uint32_t)i) / stepLength;
        int64_t stepIndex = 0;
        if (position > -9.0e18 && position < 9.0e18)
            stepIndex = (int64_t)position;
        const int step = (int)(stepIndex & 31);
        if (L.gatePattern[step] != 0)
            g -= fall;
        else
            g += rise;
        if (g < floorLevel)
            g = floorLevel;
        if (g > 1.0f)
            g = 1.0f;
        // The level follows the pattern while bypassed, so clearing the
        // bypass picks up where the pattern is.
        gate[i] = bypassed ? 1.0f : g;
    }
    gateLevel[layerIndex] = g;
}

// --- LFO 2 -----------------------------------------------------------------------

void CSynthEngine::renderLfo2(float* lfo2, int n, CLayer& L)
{
    const float a = morph(L.lfo2Amt, L);
    if (! (a > 0.0f))
        return;
    const float amount = amountCurve(a);
    const float period = timeBase.lfoPeriodSamples(morph(L.lfo2Rate, L), L.lfo2Sync);
    const float step = kTwoPi / period;
    float phase = L.lfo2Phase;
    for (int i = 0; i < n; ++i)
    {
        lfo2[i] = sinf(phase) * amount;
        phase += step;
        if (phase >= kTwoPi)
            phase -= kTwoPi;
    }
    L.lfo2Phase = phase;
}

// --- the arpeggiator -------------------------------------------------------------

void CSynthEngine::runArpeggiator(int n, int layerIndex, CLayer& L)
{
    const int32_t s = wholeSamples(timeBase.lfoPeriodSamples(morph(L.lfo2Rate, L), L.lfo2Sync));
    const int32_t octaves = 1 + (int32_t)(4.0f * morph(L.lfo2Amt, L));
    int32_t k = 0;
    for (int key = 0; key < 128; ++key)
        if (heldKeys[key] != 0)
            ++k;
    // No key held: the arpeggio pauses where it is.
    if (k == 0)
        return;
    const int32_t p = k * octaves;

    for (int i = 0; i < n; ++i)
    {
        if (L.arpCounter == 0)
        {
            // P is taken afresh every slice, so a changed chord or range knob
            // lands on the next step; a stored position out of range wraps.
            if (L.arpPosition >= p)
            {
                L.arpPosition = 0;
                L.arpDirection = 0;
            }
            else if (L.arpPosition < 0)
            {
                L.arpPosition = p - 1;
                L.arpDirection = 1;
            }

            const int32_t nth = L.arpPosition % k;
            int key = 0;
            for (int seen = 0; key < 128; ++key)
            {
                if (heldKeys[key] != 0)
                {
                    if (seen == nth)
                        break;
                    ++seen;
                }
            }
            const uint8_t note = (uint8_t)(key + 12 * (L.arpPosition / k));

            for (CVoice& v : voices)
            {
                if (v.ampEnv.state != kEnvIdle && v.layer == &L)
                {
                    v.filterEnv.release();
                    v.ampEnv.release();
                }
            }
            layerNoteOn(note, lastVelocity, (uint8_t)layerIndex, false);

            switch (L.arpMode)
            {
            case kArpDown:
                L.arpPosition -= 1;
                break;
            case kArpUpDown:
                if (L.arpDirection == 0)
                {
                    L.arpPosition += 1;
                    if (L.arpPosition >= p - 1)
                        L.arpDirection = 1;
                }
                else
                {
                    // Any direction but 0 counts as going down.
                    L.arpPosition -= 1;
                    if (L.arpPosition <= 0)
                        L.arpDirection = 0;
                }
                break;
            case kArpUp:
                L.arpPosition += 1;
                break;
            case kArpRandom:
                L.arpPosition = random15() % p;
                break;
            case kArpRandomWalk:
                if ((random15() & 1) == 0)
                    L.arpPosition += 1;
                else
                    L.arpPosition -= 1;
                break;
            default:
                // A mode byte outside the set holds the position: the same
                // note repeats at every step.
                break;
            }
        }
        L.arpCounter = incremented(L.arpCounter);
        if (L.arpCounter >= s)
            L.arpCounter = 0;
    }
}

// --- LFO 1 -----------------------------------------------------------------------

void CSynthEngine::renderLfo1(float* lfo1, int n, CLayer& L)
{
    int wave = L.lfo1Wave;
    if (wave >= 5 && wave <= 9)
        wave -= 5; // the key-synced waves run as their free forms; layerNoteOn restarts them
    else if (wave > 9)
        return; // no such wave: no signal, and the LFO stands still

    float amount = morph(L.lfo1Amt, L);
    if (L.modWheelDest == kWheelToLfo1Amt)
        amount += bank.globals.modWheel * bank.globals.modWheel;
    if (amount > 1.0f)
        amount = 1.0f;
    if (! (amount > 0.0f))
        return;

    const float f = amountCurve(amount);
    const float rate = getInternalSampleRate();
    const float smoothing = 256.0f / rate;
    int32_t b = wholeSamples(timeBase.lfoPeriodSamples(morph(L.lfo1Rate, L), L.lfo1Sync));
    // Only an absurd host rate gives a period under one sample; one sample
    // keeps the steps below finite.
    if (b < 1)
        b = 1;
    const float coefficient = (wave == kLfoSmoothRandom) ? 1.0f / (float)b : smoothing;

    float value = L.lfo1Value;
    float v = L.lfo1Target;
    int32_t c = L.lfo1Counter;

    switch (wave)
    {
    case kLfoStepRandom:
    case kLfoSmoothRandom:
        for (int i = 0; i < n; ++i)
        {
            lfo1[i] = value;
            value += (v - value) * coefficient;
            c = incremented(c);
            if (c >= b)
            {
                v = ((float)random15() / 16384.0f - 1.0f) * f;
                c = 0;
            }
        }
        break;
    case kLfoFallingSaw:
    {
        const float step = 2.0f * f / (float)b;
        const float wrap = 2.0f * f;
        for (int i = 0; i < n; ++i)
        {
            lfo1[i] = value;
            value += (v - value) * coefficient;
            v -= step;
            if (v <= -f)
                v += wrap;
        }
        break;
    }
    case kLfoTriangle:
    {
        const float step = 4.0f * f / (float)b;
        for (int i = 0; i < n; ++i)
        {
            lfo1[i] = value;
            value += (v - value) * coefficient;
            if (c == 0)
                v += step;
            else if (c == 1)
                v -= step;
            if (v >= f)
            {
                v = f;
                c = 1;
            }
            if (v <= -f)
            {
                v = -f;
                c = 0;
            }
        }
        break;
    }
    case kLfoSquare:
    {
        const int32_t half = b / 2;
        for (int i = 0; i < n; ++i)
        {
            lfo1[i] = value;
            value += (v - value) * coefficient;
            v = (c < half) ? f : -f;
            c = incremented(c);
            if (c >= b)
                c = 0;
        }
        break;
    }
    default:
        break;
    }

    L.lfo1Value = value;
    L.lfo1Target = v;
    L.lfo1Counter = c;
}

// --- the effect chain ------------------------------------------------------------

void CSynthEngine::runEffectChain(float* m, float* r, int n, int layerIndex)
{
    CLayer& L = programLayer(layerIndex);
    const uint8_t bypass = bank.globals.fxBypass;

    if (L.limiterOn != 0)
        fxLimiter[layerIndex].process(m, n, getInternalSampleRate());

    if ((L.layerFx & kLayerFxPhaser) != 0 && (bypass & kBypassPhaser) == 0)
        fxPhaser[layerIndex].process(m, n, getInternalSampleRate());

    if ((L.layerFx & kLayerFxChorus) != 0 && (bypass & kBypassChorus) == 0)
    {
        if (bank.globals.chorusType == kChorusUnitPair)
        {
            // The right unit reads the mono signal before the left unit
            // overwrites it in place.
            CChorusUnit::processPair(*chorusUnits[layerIndex].right, *chorusUnits[layerIndex].left, r, m, m, n);
        }
        else
        {
            fxChorus[layerIndex].process(m, m, r, n, getInternalSampleRate(), true);
        }
    }
    else
    {
        fxChorus[layerIndex].process(m, m, r, n, getInternalSampleRate(), false);
    }

    // Auto-pan: the smoothing and the LFO run whatever the bypass bit says.
    {
        restartIfNotFinite(L.panLfoPhase, 0.0f);
        restartIfNotFinite(L.panSmoothed, 1.0f);
        const float centre = 2.0f * morph(L.panPosition, L);
        const float amount = amountCurve(morph(L.panLfoAmt, L));
        const float k = 256.0f / getInternalSampleRate();
        const float period = timeBase.lfoPeriodSamples(morph(L.panLfoRate, L), L.panSync);
        const uint32_t increment = wrapToPhase((double)(kTwoPi / period) / kTwoPiWide * 65536.0 * 65536.0);
        uint32_t phase = wrapToPhase((double)L.panLfoPhase / kTwoPiWide * 65536.0 * 65536.0);
        const bool applyPan = (bypass & kBypassAutoPan) == 0;
        float smoothed = L.panSmoothed;
        for (int i = 0; i < n; ++i)
        {
            const float lfo = (amount == 0.0f) ? 0.0f : tableSine(phase) * amount;
            smoothTowards(smoothed, lfo + centre, k);
            phase += increment;
            const float p = smoothed;
            float gl = 2.0f - p;
            float gr = p;
            if (gl < 0.0f)
                gl = 0.0f;
            if (gl > 1.0f)
                gl = 1.0f;
            if (gr < 0.0f)
                gr = 0.0f;
            if (gr > 1.0f)
                gr = 1.0f;
            if (applyPan)
            {
                m[i] *= gl;
                r[i] *= gr;
            }
        }
        L.panSmoothed = smoothed;
        L.panLfoPhase = (float)((double)phase * (1.0 / 4294967296.0) * kTwoPiWide);
    }

    // The stereo delay runs in every call of an enabled layer, so its tail
    // keeps circulating while its output is bypassed or its level is 0.
    {
        const float level = morph(L.dlyLevel, L);
        const float feedbackLeft = morph(L.lDlyFdbck, L) * 0.99f;
        const float feedbackRight = morph(L.rDlyFdbck, L) * 0.99f;
        const int32_t timeLeft = timeBase.delayTimeSamples(morph(L.lDlyTime, L), L);
        const int32_t timeRight = timeBase.delayTimeSamples(morph(L.rDlyTime, L), L);
        stereoDelay[layerIndex].process(m, r, n, level, feedbackLeft, feedbackRight, timeLeft, timeRight,
                                        L.delayTopology != kDelayIndependent, (bypass & kBypassDelay) == 0);
    }
}

} // namespace halvorine
