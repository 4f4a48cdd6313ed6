/*
 * Renders one voice sample by sample into a buffer that it adds to, with the state carried between
 * calls held in the voice record. renderVoice first turns the layer's knobs into fixed targets for
 * the call, then runs each sample through oscillator 2, oscillator 1, the mix, filter, distortion
 * and gain. Oscillator 2 goes first because its output modulates the frequency of oscillator 1.
 * The envelopes step last, so a sample hears the levels left by the one before. Noise also draws
 * from the shared random generator, so two renders agree only if their draws come in the same
 * order.
 */
#pragma once
// The voice render as it stood before the voices were rendered side by side:
// one voice at a time, every step a plain scalar function of its own. It is
// frozen here, with private copies of the oscillator reads, the filter
// cascade, the allpass chain, the distortion with its sections and the
// envelope step, so that a rewrite of any of those in the engine is still
// compared against this form, sample for sample and state for state. It
// reads only the engine's tables (wave, tanh, exponent and noise tables) and
// the shared random generator.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "patch/PatchRecords.h"
#include "patch/SharedCurves.h"
#include "engine/FastMath.h"
#include "engine/NoiseTables.h"
#include "engine/Voice.h"
#include "engine/WaveTables.h"

namespace halvorine::reference {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPiBelow = 3.1415925f;
constexpr float kHalfPiBelow = 1.5707963f;
// Note number whose pitch is one radian per sample at 44.1 kHz: 44100 / 2 pi is about 7019 Hz,
// just under note 117 at 7040 Hz. Pitches below are octaves relative to this point.
constexpr float kNoteAtOneRadian = 116.95f;
// (116.95 - 60) / 12, so an oscillator 2 that ignores the keyboard sounds as note 60.
constexpr float kFixedOsc2Offset = 4.7458334f;
constexpr float kFmNegligible = 9.5367431640625e-07f;
constexpr float kIncrementFloor = 8.673617379884035e-19f;
// Past 256 turns the wraps use fmod: a long loop would be slow, and on a huge float subtracting
// one turn changes nothing, so it would never end.
constexpr float kWrapLoopLimit = kTwoPi * 256.0f;
constexpr float kMaxCascadeCoefficient = 0.960596085f;

// Floor for the default round-to-nearest-even mode: 2.75 gives 5, shifted to 2; 3.0 gives 5.5,
// which rounds to 6 and shifts to 3; -0.25 gives -1, and the arithmetic shift keeps -1.
inline int floorByRounding(float x)
{
    const float twice = (x + x) - 0.5f;
    return _mm_cvtss_si32(_mm_set_ss(twice)) >> 1;
}

// Splits x into a whole power n and m = 1 + fraction, whose mantissa bits index the table. For x =
// 3.5, n is 3, m is 1.5 and k is 128, and the exponent field becomes 127 + 3, a scale of 8. Using
// m's own exponent field also covers m rounding up to 2.0.
inline float fastExp2(float x)
{
    const int n = floorByRounding(x);
    const float m = x - (float) (n - 1);
    const uint32_t mBits = floatToBits(m);
    const uint32_t exponentField = mBits & 0x7F800000u;
    const uint32_t mantissa = mBits & 0x007FFFFFu;
    const uint32_t k = mantissa >> 15;
    const uint32_t r = mantissa & 0x7FFFu;
    const uint32_t e0 = exp2MantissaTable[k];
    // Interpolates in integers between neighbours; k reaches 255, so the table needs a 257th
    // entry.
    const uint32_t q = e0 + (((exp2MantissaTable[k + 1] - e0) * r) >> 15);
    return bitsToFloat((((uint32_t) n << 23) + exponentField) | q);
}

// Works on the magnitude with 256 steps per unit, so 0.5 reads entry 128, and restores the sign at
// the end. Magnitudes from 8 up take a constant, and so does NaN, which fails the comparison
// before it can become an index.
inline float tableTanh(float x)
{
    const bool negative = x < 0.0f;
    const float ax = std::fabs(x);
    float t;
    if (ax < 8.0f)
    {
        const float y = ax * 256.0f;
        const int c = floorByRounding(y);
        const float e0 = tanhTable[c];
        t = e0 + (tanhTable[c + 1] - e0) * (y - (float) c);
    }
    else
    {
        t = tanhf(8.0f);
    }
    return negative ? -t : t;
}

// Cubic interpolation over 2048 entries per turn. At f = 0 the result is p1, so phase 0 lands on
// entry 1, not entry 0. The masks wrap the index, which lets oscPulse pass a phase beyond one
// turn.
inline float wavetableRead(float phase, const float* table)
{
    const float y = phase * 325.94931f;
    const int i = floorByRounding(y);
    const float f = y - (float) i;
    const unsigned u = (unsigned) i;
    const float p0 = table[u & 2047u];
    const float p1 = table[(u + 1u) & 2047u];
    const float p2 = table[(u + 2u) & 2047u];
    const float p3 = table[(u + 3u) & 2047u];
    const float c = (p2 - p0) * 0.5f;
    const float w = c + (p1 - p2);
    const float a = w + (p1 - p2) + 0.5f * (p3 - p1);
    return ((a * f - (w + a)) * f + c) * f + p1;
}

// pi / increment is the number of harmonics that fit below half the sample rate: 0.1 gives 31.4,
// hence table 31. The tests come before the cast so that zero, NaN or huge increments pick table 1
// instead of overflowing the int.
inline int bandLimitedTableIndex(float increment)
{
    const float q = 3.1415925f / increment;
    if (! (q >= 1.0f) || q >= 2147483648.0f)
        return 1;
    if (q >= 1024.0f)
        return kWaveTablesPerBank - 1;
    return (int) q;
}

inline float oscBank(const float (*bank)[kWaveTableLength], float phase, float increment)
{
    return wavetableRead(phase, bank[bandLimitedTableIndex(increment)]);
}

// Subtracts two saws set apart by the width, so the ramps cancel and a pulse remains. At width 0
// they would cancel to silence, hence the lower clamp.
inline float oscPulse(float phase, float increment, float width)
{
    if (width < 0.04f)
        width = 0.04f;
    if (width > 3.14f)
        width = 3.14f;
    return oscBank(waveTables().sawBank, phase, increment) - oscBank(waveTables().sawBank, phase + width, increment);
}

inline float oscSample(uint8_t wave, bool second, float phase, float inc, float width)
{
    switch (wave)
    {
    case kWavePulse: return oscPulse(phase, inc, width);
    case kWaveSaw: return oscBank(waveTables().sawBank, phase, inc);
    case kWaveTriangle: return oscBank(waveTables().triangleBank, phase, inc);
    // For oscillator 2 this wave is noise, which renderVoice makes itself without coming here.
    case kWaveSineOrNoise: return second ? 0.0f : wavetableRead(phase, waveTables().sineTable);
    case kWaveSquare: return oscBank(waveTables().squareBank, phase, inc);
    default: return 0.0f;
    }
}

inline float pitchToIncrement(float pitch)
{
    // The limits keep the result a normal float: 2^127 is the top exponent and 2^-126 the bottom
    // one. The negated test also sends NaN to the lower limit.
    if (pitch > 127.0f)
        pitch = 127.0f;
    else if (! (pitch >= -126.0f))
        pitch = -126.0f;
    return fastExp2(pitch);
}

inline bool wrapDown(float& phase)
{
    if (phase < kTwoPi)
        return false;
    if (phase < kWrapLoopLimit)
    {
        do
            phase -= kTwoPi;
        while (phase >= kTwoPi);
    }
    else
    {
        // NaN and infinity reach this branch and restart the phase at 0, so a bad value cannot
        // stay in the voice.
        phase = std::isfinite(phase) ? std::fmod(phase, kTwoPi) : 0.0f;
    }
    return true;
}

// The phase must be negative or NaN on entry, since the loop adds a turn before it tests.
inline void wrapUp(float& phase)
{
    if (phase > -kWrapLoopLimit)
    {
        do
            phase += kTwoPi;
        while (phase < 0.0f);
        // A tiny negative phase such as -1e-9 plus one turn rounds to exactly one turn, which is
        // outside the range.
        if (phase >= kTwoPi)
            phase = 0.0f;
    }
    else
    {
        phase = std::isfinite(phase) ? std::fmod(phase, kTwoPi) + kTwoPi : 0.0f;
        if (phase >= kTwoPi)
            phase = 0.0f;
    }
}

// Moves the state a fixed share of the way to the target. The tiny offset keeps a decay towards
// zero from sinking into denormals.
inline float smoothTowards(float& state, float target, float coefficient)
{
    state = (target - state + 1e-14f) * coefficient + state;
    return state;
}

// Shifts a knob by velocity and perhaps the wheel, scaled by its sense, then clamps to 0..1. Value
// 0.5 with sense 0.4 gives 0.9 at velocity 127; NaN gives 0.
inline float morph(const CMorphParam& pair, uint8_t velocity, float modWheel, const CLayer& layer)
{
    float m = layer.velToMorphOff != 0 ? 0.0f : (float) velocity / 127.0f;
    if (layer.modWheelDest == kWheelToMorph)
        m = m + modWheel;
    const float r = pair.value + m * pair.sense;
    if (! (r >= 0.0f))
        return 0.0f;
    if (r > 1.0f)
        return 1.0f;
    return r;
}

// Four one-pole sections in series, each fed the sum of its present and previous input. The
// previous outputs are saved before they are overwritten because the next section needs them.
// Feedback uses s4 from the last sample, and the clamp at 4 bounds it. Callers build high-pass and
// reject outputs from the returned input, which already has the feedback taken off.
inline float cascadeTick(CFilterState& s, float x, float f, float r)
{
    const float q = 1.0f - f;
    const float g = f * 0.8f * q + f;
    const float k = (5.6f * (q * q) + (1.0f - q)) * 0.5f * q + 1.0f;
    const float in = x - k * r * s.s4;
    const float pole = 2.0f * g - 1.0f;
    s.prevS2 = s.s2;
    const float s1Old = s.s1;
    s.s1 = (in + s.lastInput) * g - pole * s.s1;
    s.s2 = (s.s1 + s1Old) * g - pole * s.s2;
    s.prevS3 = s.s3;
    s.s3 = (s.s2 + s.prevS2) * g - pole * s.s3;
    float out = (s.s3 + s.prevS3) * g - pole * s.s4;
    if (out > 4.0f)
        out = 4.0f;
    else if (out < -4.0f)
        out = -4.0f;
    s.s4 = out;
    s.lastInput = in;
    return in;
}

// Each stage feeds the next, and the last output returns as feedback one sample later. Adding the
// dry input at the end makes the phase shifts cancel at some frequencies.
inline float allpassTick(CFxPhaser& p, float x, float g, float fb)
{
    const float a = (1.0f - g) / (1.0f + g);
    float u = fb * p.feedbackMemory + x;
    float y = u;
    for (int k = 0; k < CFxPhaser::kNumStages; ++k)
    {
        y = p.stages[k].state - a * u;
        p.stages[k].state = y * a + u;
        u = y;
    }
    p.feedbackMemory = y;
    return y + x;
}

// The test is on the derived gain g, not on f: f = 1.1 gives g = 1.012 and is replaced by the cap.
inline float limitCascade(float f)
{
    const float q = 1.0f - f;
    const float g = f * 0.8f * q + f;
    return (g > 1.0f || g < 0.0f) ? kMaxCascadeCoefficient : f;
}

inline float voiceFilter(CVoice& v, uint8_t type, float y, float f, float resonance, float rateRatio)
{
    // Relies on the numeric order of the filter types. The formant filter limits its own two
    // coefficients, and the phaser takes f as it is.
    if (type < kFormant24)
        f = limitCascade(f);
    switch (type)
    {
    case kLowPass12: cascadeTick(v.filterA, y, f, resonance); return v.filterA.s2;
    case kLowPass24: cascadeTick(v.filterA, y, f, resonance); return v.filterA.s4;
    case kHighPass24:
    {
        const float in = cascadeTick(v.filterA, y, f, resonance);
        return in - v.filterA.s4;
    }
    case kBandPass24: cascadeTick(v.filterA, y, f, resonance); return 3.0f * (v.filterA.s3 - v.filterA.s4);
    case kBandReject24:
    {
        const float in = cascadeTick(v.filterA, y, f, resonance);
        return 3.0f * (v.filterA.s3 - v.filterA.s4) - in;
    }
    case kHighPass12:
    {
        const float in = cascadeTick(v.filterA, y, f, resonance);
        return in - v.filterA.s2;
    }
    case kFormant24:
    {
        // The two bands move in opposite directions as f rises: with a rate ratio of 1, f = 0.5
        // gives 0.06 and 0.05.
        const float fA = limitCascade(0.01f * rateRatio + 0.1f * f);
        const float fB = limitCascade(0.1f * rateRatio - 0.1f * f);
        cascadeTick(v.filterA, y, fA, resonance);
        cascadeTick(v.filterB, y, fB, resonance);
        return 3.0f * (v.filterA.s3 - v.filterA.s4) + 3.0f * (v.filterB.s3 - v.filterB.s4);
    }
    case kPhaser8: return allpassTick(v.phaser, 0.3f * y, f, resonance);
    default: return y;
    }
}

inline float biquadTick(CBiquadFPU& s, float x)
{
    float y = s.b1 * s.x1 + s.b0 * x + s.b2 * s.x2 + s.fb1 * s.y1 + s.fb2 * s.y2;
    // A zero exponent field means zero or a denormal; clearing it keeps denormals out of the
    // feedback terms.
    if ((floatToBits(y) & 0x7F800000u) == 0)
        y = 0.0f;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// Negative and positive halves are treated separately. For 0.1, the tanh branch gives 0.5 *
// tanh(1.2), about 0.42; an unknown type passes the input through.
inline float shape(float x, uint8_t type)
{
    switch (type)
    {
    case kDistNegativeHalf: return x < 0.0f ? 0.5f * tableTanh(12.0f * x) : x;
    case kDistBothHalves: return 0.5f * tableTanh(12.0f * x);
    case kDistPositiveFolded: return x < 0.0f ? 0.5f * std::sin(12.0f * x) : 0.5f * tableTanh(12.0f * x);
    default: return x;
    }
}

inline float distort(CDistortion& d, float x, uint8_t type, bool hq)
{
    if (type == kDistOff)
        return x;
    if (! hq)
        return shape(x, type);
    // Doubles the rate by inserting a zero after each sample; the factor 2 makes up for the level
    // this loses. Both halves must pass through the same sections in time order.
    const float a0 = biquadTick(d.up1, 2.0f * x);
    const float a1 = biquadTick(d.up1, 0.0f);
    const float b0 = biquadTick(d.up2, a0);
    const float b1 = biquadTick(d.up2, a1);
    const float c0 = biquadTick(d.up3, b0);
    const float c1 = biquadTick(d.up3, b1);
    const float s0 = shape(c0, type);
    const float s1 = shape(c1, type);
    const float d0 = biquadTick(d.down1, s0);
    const float d1 = biquadTick(d.down1, s1);
    const float e0 = biquadTick(d.down2, d0);
    const float e1 = biquadTick(d.down2, d1);
    const float r0 = biquadTick(d.down3, e0);
    // The result is dropped to return to the host rate, but the section must still take this
    // sample or its history would be wrong next time.
    biquadTick(d.down3, e1);
    return r0;
}

inline void envelopeAdvance(CEnvelope& e)
{
    switch (e.state)
    {
    case kEnvAttack:
        e.level += e.step;
        if (e.level >= 1.0f)
        {
            e.level = 1.0f;
            e.state = kEnvDecay;
            // The decay slope is fixed at the peak: sustain 0.6 over 1000 samples gives 0.0004 per
            // sample.
            e.step = (1.0f - e.sustainLevel) / e.decaySamples;
        }
        break;
    case kEnvDecay:
        e.level -= e.step;
        if (e.level <= e.sustainLevel)
        {
            e.level = e.sustainLevel;
            e.state = kEnvSustain;
            // Without sustain the envelope ends here, even if the key is still held.
            if (e.sustainOn == 0)
            {
                e.level = 0.0f;
                e.state = kEnvIdle;
            }
        }
        break;
    case kEnvRelease:
        e.level -= e.step;
        if (e.level <= 0.0f)
        {
            e.level = 0.0f;
            e.state = kEnvIdle;
        }
        break;
    default: break;
    }
}

// CVoice::render of one voice; hq is the HQ distortion switch for the call.
inline void renderVoice(CVoice& vc, float* out, int n, float rate, const float* lfo1, const float* lfo2,
                        const float* gate, float rateRatio, bool hq)
{
    if (vc.ampEnv.state == kEnvIdle || vc.layer == nullptr)
        return;
    const CLayer& L = *vc.layer;
    const float wheel = *vc.modWheelRef;
    auto m = [&](const CMorphParam& p) { return morph(p, vc.velocity, wheel, L); };
    const uint8_t osc1Wave = L.osc1Wave;
    const uint8_t osc2Wave = L.osc2Wave;
    const bool sync = (L.oscFlags & kOscSync) != 0;
    const bool ring = (L.oscFlags & kOscRing) != 0;

    const float v = (float) vc.velocity / 127.0f;
    // Minus the octaves above 44.1 kHz: at 88.2 kHz it is -1, which halves the increments.
    const float h = (float) -(std::log10((double) rate / 44100.0) / std::log10(2.0));
    const float u = 2.0f * *vc.pitchBendRef - 1.0f;
    // The signed square makes the bend finer near the centre: a wheel at 0.75 gives u = 0.5, a
    // quarter of the range, so 3 semitones of 12.
    const float bend = std::fabs(u) * u / 12.0f * (float) L.bendRange;
    const float gainTarget = m(L.ampGain);
    const float glideBase = 1.0f - 0.8f * m(L.portTime);
    const float glideCoef = glideBase * glideBase * glideBase * glideBase * 32.0f * vc.glideFactor / rate;
    const float fm = m(L.osc1FmAmt);
    const float base1 = ((float) vc.note - kNoteAtOneRadian) / 12.0f + (float) ((int) L.octave - 2);
    float osc1Target = base1 + bend + h;
    // With ring modulation on, the FM knob raises oscillator 1's pitch by up to an octave instead
    // of setting FM depth.
    if (ring)
        osc1Target = osc1Target + fm;
    float fmTarget = ring ? 0.0f : fm;
    if (L.modWheelDest == kWheelToFm)
        fmTarget = fmTarget + wheel;
    const float coarseKnob = m(L.osc2Coarse);
    const float noiseCoef = powf(2.0f, (coarseKnob - 1.0f) * 10.0f);
    const float w = L.modWheelDest == kWheelToOsc2Pitch ? wheel * 72.0f : 0.0f;
    // The knob moves in whole semitones from -60 to 60, while the wheel is added after the floor
    // and so sweeps smoothly.
    const float coarse = (std::floor(coarseKnob * 120.0f) + w - 60.0f) / 12.0f;
    const float fine = (m(L.osc2Finetune) - 0.5f) / 12.0f;
    // The mask turns index 8, reached with the knob at 1.0, into table 0.
    const float* noiseTable = noiseTables[(int) (coarseKnob * 8.0f) & 7];
    const float osc2Target =
        L.osc2KeyTrack != 0 ? base1 + coarse + fine + bend + h : coarse - kFixedOsc2Offset + fine + h;
    const float pwBase = kPiBelow - m(L.oscPWidth) * kPiBelow;
    const float mix = m(L.oscMix);
    // The key-track byte is a factor here, not just a flag; at 1, note 100 adds 0.1.
    float cutoffBase = m(L.filFreq) + (float) L.filterKeyTrack * ((float) vc.note * 0.001f);
    if (L.modWheelDest == kWheelToCutoff)
        cutoffBase = cutoffBase + wheel;
    const float resonance = m(L.filResonance);
    float envAmt = m(L.filEnvAmt);
    if (L.velToFilterEnv != 0)
        envAmt = envAmt * v;
    const float smooth = 128.0f / rate;
    const float d = 2.0f * m(L.modEnvAmount) - 1.0f;
    // Signed square again: an amount of 0.5 means no modulation, and 0.75 gives 0.25.
    const float X = d * std::fabs(d);

    if (vc.gainReset != 0)
    {
        vc.gain = gainTarget;
        vc.gainReset = 0;
    }
    // A new note starts at its targets instead of sliding from the last note's values; later calls
    // smooth as usual.
    if (vc.freshStart != 0)
    {
        vc.smoothedCutoff = cutoffBase;
        vc.smoothedFm = fmTarget;
        vc.freshStart = 0;
    }

    for (int i = 0; i < n; ++i)
    {
        const float l1 = lfo1[i];
        const float l2 = lfo2[i];
        const float me = vc.modEnv.level;

        float pw = pwBase;
        if (L.lfo1Dest == kLfo1ToPulseWidth)
            pw = pw - kHalfPiBelow * l1;
        if (L.modEnvDest == kModEnvToPulseWidth)
            pw = pw - kHalfPiBelow * X * me;

        float o2;
        if (osc2Wave == kWaveSineOrNoise)
        {
            if (sync)
            {
                o2 = noiseTable[vc.noiseIndex];
                ++vc.noiseIndex;
            }
            else
            {
                float P = noiseCoef;
                if (L.modEnvDest == kModEnvToOsc2Pitch)
                    P = noiseCoef * (1.0f + me * me * X);
                // Keeps the filter coefficient in range; the negated test below also catches NaN.
                if (P > 0.999f)
                    P = 0.999f;
                if (! (P >= 0.001f))
                    P = 0.001f;
                const float white = (float) random15() / 16384.0f - 1.0f;
                cascadeTick(vc.noiseFilter, white, P, 0.0f);
                o2 = vc.noiseFilter.s2;
            }
        }
        else
        {
            smoothTowards(vc.osc2Pitch, osc2Target, glideCoef);
            float p2 = vc.osc2Pitch;
            if (L.lfo1Dest == kLfo1ToOsc2Pitch || L.lfo1Dest == kLfo1ToBothPitches)
                p2 = p2 + 8.0f * l1;
            if (L.lfo2Dest == kLfo2ToBothPitches)
                p2 = p2 + 8.0f * l2;
            if (L.modEnvDest == kModEnvToOsc2Pitch)
                p2 = p2 + 8.0f * X * me;
            const float inc2 = pitchToIncrement(p2);
            o2 = oscSample(osc2Wave, true, vc.osc2Phase, inc2, pw);
            vc.osc2Phase += inc2;
            wrapDown(vc.osc2Phase);
        }

        smoothTowards(vc.osc1Pitch, osc1Target, glideCoef);
        float p1 = vc.osc1Pitch;
        if (L.lfo1Dest == kLfo1ToBothPitches)
            p1 = p1 + 8.0f * l1;
        if (L.lfo2Dest == kLfo2ToBothPitches)
            p1 = p1 + 8.0f * l2;
        // Taken before the smoothing step, so the depth in use lags one sample; swapping the two
        // lines would change the output.
        float fmNow = vc.smoothedFm;
        smoothTowards(vc.smoothedFm, fmTarget, smooth);
        if (L.lfo1Dest == kLfo1ToFm)
            fmNow = fmNow + l1;
        if (L.modEnvDest == kModEnvToFm)
            fmNow = fmNow + X * me;
        const float pitchInc = pitchToIncrement(p1);
        float inc1;
        // Below 2^-20 the fifth power is under 2^-100, too small to alter an increment of at least
        // 2^-60, so skipping it gives the same bits.
        if (std::fabs(fmNow) < kFmNegligible && pitchInc >= kIncrementFloor && std::fabs(o2) <= 4.0f)
            inc1 = pitchInc;
        else
            inc1 = pitchInc + fmNow * fmNow * fmNow * fmNow * fmNow * o2 * kHalfPiBelow;
        // Deep FM can run the phase backwards, while the table choice needs the size of the step.
        const float o1 = oscSample(osc1Wave, false, vc.osc1Phase, std::fabs(inc1), pw);
        vc.osc1Phase += inc1;
        if (vc.osc1Phase >= kTwoPi)
        {
            wrapDown(vc.osc1Phase);
            // Hard sync acts only on a forward wrap, and is first heard in the next sample since
            // o2 is already read.
            if (sync)
            {
                vc.osc2Phase = 0.0f;
                vc.noiseIndex = 0;
            }
        }
        else if (! (vc.osc1Phase >= 0.0f))
        {
            wrapUp(vc.osc1Phase);
        }

        if (ring)
            o2 = o2 * o1;

        float y = o1 * (1.0f - mix) + o2 * mix;

        smoothTowards(vc.smoothedCutoff, cutoffBase, smooth);
        float c = envAmt * vc.filterEnv.level + vc.smoothedCutoff;
        if (L.lfo1Dest == kLfo1ToCutoff)
            c = c + l1;
        if (L.lfo2Dest == kLfo2ToCutoff)
            c = c + l2;
        if (c > 0.99f)
            c = 0.99f;
        if (! (c >= 0.01f))
            c = 0.01f;
        // The fourth power gives finer control at low cutoffs: 0.5 becomes 0.0625 before the rate
        // ratio.
        const float f = c * c * c * c * rateRatio;
        y = voiceFilter(vc, L.filterType, y, f, resonance, rateRatio);
        y = distort(vc.distortion, y, L.distortionType, hq);

        if (L.lfo2Dest == kLfo2ToAmplitude)
            y = y * (1.0f - std::fabs(l2));

        const float a = vc.ampEnv.level;
        // The amplitude level counts twice, so 0.5 scales by 0.25. The sum keeps what other voices
        // wrote.
        out[i] += a * y * a * vc.gain * gate[i];
        // Not a call to smoothTowards, which scales the tiny offset too and would round
        // differently.
        vc.gain = vc.gain + (gainTarget - vc.gain) * smooth + 1e-14f;

        envelopeAdvance(vc.modEnv);
        envelopeAdvance(vc.filterEnv);
        // If the voice turns idle here, the loop still runs to the end at level 0, moving phases
        // and drawing noise.
        envelopeAdvance(vc.ampEnv);
    }
}

} // namespace halvorine::reference
