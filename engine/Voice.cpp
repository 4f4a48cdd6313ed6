#include "engine/Voice.h"

#include <cmath>

#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"
#include "engine/FastMath.h"
#include "engine/Morph.h"
#include "engine/NoiseTables.h"
#include "engine/PhaseWrap.h"
#include "engine/VoiceFilter.h"
#include "engine/WaveTables.h"

namespace halvorine {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPiBelow = 3.1415925f;     // one step below the float nearest pi
constexpr float kHalfPiBelow = 1.5707963f; // one step below the float nearest pi/2
constexpr float kNoteAtOneRadian = 116.95f; // one radian per sample at 44,100 Hz
constexpr float kFixedOsc2Offset = 4.7458334f; // (116.95 - 60) / 12: note 60 without key tracking

// Bounds of the FM shortcut in the render loop.
constexpr float kFmNegligible = 9.5367431640625e-07f; // 2^-20
constexpr float kIncrementFloor = 8.673617379884035e-19f; // 2^-60

// Neutral wheel and bend for a voice nobody has pointed at a bank yet.
const float kCentreBend = 0.5f;
const float kWheelAtRest = 0.0f;

// Pitch term that keeps frequencies independent of the internal rate.
float rateOctaves(float rate)
{
    return (float) -(std::log10((double) rate / 44100.0) / std::log10(2.0));
}

float bendOctaves(float pitchBend, uint8_t bendRange)
{
    const float u = 2.0f * pitchBend - 1.0f;
    // Squared curve: fine control near the centre, the full range at the ends.
    return std::fabs(u) * u / 12.0f * (float) bendRange;
}

// fastExp2 is only defined while the exponent stays that of a normal float.
// Every pitch the editor can set stays far inside; controller-written octave
// or bend bytes and runaway modulation can leave it, and then the increment
// would be garbage bits. Holding the argument at the limits keeps it a number.
inline float pitchToIncrement(float pitch)
{
    if (pitch > 127.0f)
        pitch = 127.0f;
    else if (! (pitch >= -126.0f))
        pitch = -126.0f;
    return fastExp2(pitch);
}

// pitchToIncrement of the last pitch seen, kept while the pitch's bits hold.
struct PitchIncrement
{
    uint32_t pitchBits = 0;
    float increment = 0.0f;
    bool valid = false;

    inline float of(float pitch)
    {
        const uint32_t bits = floatToBits(pitch);
        if (! valid || bits != pitchBits)
        {
            increment = pitchToIncrement(pitch);
            pitchBits = bits;
            valid = true;
        }
        return increment;
    }
};

// OscWave of oscillator 1. Values above 4 (never written by the editor) are
// silent.
inline float osc1Sample(uint8_t wave, float phase, float inc, float width)
{
    switch (wave)
    {
    case kWavePulse: return oscPulse(phase, inc, width);
    case kWaveSaw: return oscSaw(phase, inc);
    case kWaveTriangle: return oscTriangle(phase, inc);
    case kWaveSineOrNoise: return oscSine(phase);
    case kWaveSquare: return oscSquare(phase, inc);
    default: return 0.0f;
    }
}

// The tonal waves of oscillator 2 (3 is noise and handled by the caller).
// Values above 4 are silent, while pitch and phase still run.
inline float osc2Sample(uint8_t wave, float phase, float inc, float width)
{
    switch (wave)
    {
    case kWavePulse: return oscPulse(phase, inc, width);
    case kWaveSaw: return oscSaw(phase, inc);
    case kWaveTriangle: return oscTriangle(phase, inc);
    case kWaveSquare: return oscSquare(phase, inc);
    default: return 0.0f;
    }
}

} // namespace

CVoice::CVoice()
    : pitchBendRef(&kCentreBend), modWheelRef(&kWheelAtRest), hqDistortionRef(&processSettings().hqDistortion)
{
    fillNoiseTablesOnce();
}

// The distortion's sections are members and go with the voice; nothing else
// is owned.
CVoice::~CVoice() = default;

float CVoice::filterSample(float y, float f, float resonance, float rateRatio)
{
    return voiceFilterSample(filterA, filterB, phaser, layer->filterType, y, f, resonance, rateRatio);
}

void CVoice::start(uint8_t newNote, uint8_t newVelocity, uint8_t newLayerIndex, CLayer& newLayer, bool keep,
                   bool legato, float rate)
{
    note = newNote;
    velocity = newVelocity;
    layerIndex = newLayerIndex;
    layer = &newLayer;
    CLayer& L = newLayer;
    if (L.layerEnabled == 0)
        return;

    if (! keep)
    {
        freshStart = 1;
        noiseFilter.clear();
        filterA.clear();
        filterB.clear();
    }

    const float h = rateOctaves(rate);
    const float wheel = *modWheelRef;
    auto morph = [&](const CMorphParam& p) { return morphParam(p, velocity, wheel, L); };

    const float port = morph(L.portTime);
    const uint8_t source = (port > 0.0f && (L.portaMode == 0 || legato)) ? L.lastNote : note;
    glideFactor = std::fabs((float) note - (float) source) + 1.0f;

    const float base = ((float) source - kNoteAtOneRadian) / 12.0f + (float) ((int) L.octave - 2);
    const float bend = bendOctaves(*pitchBendRef, L.bendRange);

    // Without the ring transposition: a ring-mode note glides up into it.
    osc1Pitch = base + bend + h;

    const float w = L.modWheelDest == kWheelToOsc2Pitch ? 72.0f * wheel : 0.0f;
    const float coarse = (std::floor(120.0f * morph(L.osc2Coarse)) + w - 60.0f) / 12.0f;
    const float fine = (morph(L.osc2Finetune) - 0.5f) / 12.0f;
    if (L.osc2KeyTrack != 0)
        osc2Pitch = base + coarse + fine + bend + h;
    else
        osc2Pitch = coarse - kFixedOsc2Offset + fine + h;

    L.lastNote = note;

    const float modA = morph(L.modEnvAttack);
    const float modD = morph(L.modEnvDecay);
    const float filA = morph(L.filAttack);
    const float filD = morph(L.filDecay);
    const float filS = morph(L.filSustain);
    const float filR = morph(L.filRelease);
    const float ampA = morph(L.ampAttack);
    const float ampD = morph(L.ampDecay);
    const float ampS = morph(L.ampSustain);
    const float ampR = morph(L.ampRelease);

    if (keep)
    {
        gainReset = 0; // the gain glides on from where it is
        if (L.voiceMode == kVoiceLegato && legato)
        {
            // Legato: only envelopes that were already letting go pick up again.
            if (modEnv.state == kEnvRelease)
                modEnv.start(modA, modD, 0.0f, 0.0f, rate, true);
            if (filterEnv.state == kEnvRelease)
                filterEnv.start(filA, filD, filS, filR, rate, true);
            if (ampEnv.state == kEnvRelease)
                ampEnv.start(ampA, ampD, ampS, ampR, rate, true);
        }
        else
        {
            modEnv.start(modA, modD, 0.0f, 0.0f, rate, true);
            filterEnv.start(filA, filD, filS, filR, rate, true);
            ampEnv.start(ampA, ampD, ampS, ampR, rate, true);
        }
    }
    else
    {
        gainReset = 1;
        modEnv.start(modA, modD, 0.0f, 0.0f, rate, false);
        filterEnv.start(filA, filD, filS, filR, rate, false);
        ampEnv.start(ampA, ampD, ampS, ampR, rate, false);
    }
}

CVoiceSlice CVoice::beginSlice(float rate)
{
    const CLayer& L = *layer;
    const float wheel = *modWheelRef;
    auto morph = [&](const CMorphParam& p) { return morphParam(p, velocity, wheel, L); };
    const bool ring = (L.oscFlags & kOscRing) != 0;

    CVoiceSlice k;
    const float v = (float) velocity / 127.0f;
    const float h = rateOctaves(rate);
    const float bend = bendOctaves(*pitchBendRef, L.bendRange);
    k.gainTarget = morph(L.ampGain);
    const float glideBase = 1.0f - 0.8f * morph(L.portTime);
    k.glideCoef = glideBase * glideBase * glideBase * glideBase * 32.0f * glideFactor / rate;
    const float fm = morph(L.osc1FmAmt);
    const float base1 = ((float) note - kNoteAtOneRadian) / 12.0f + (float) ((int) L.octave - 2);
    k.osc1Target = base1 + bend + h;
    if (ring)
        k.osc1Target = k.osc1Target + fm;
    k.fmTarget = ring ? 0.0f : fm;
    if (L.modWheelDest == kWheelToFm)
        k.fmTarget = k.fmTarget + wheel;
    const float coarseKnob = morph(L.osc2Coarse);
    k.noiseCoef = powf(2.0f, (coarseKnob - 1.0f) * 10.0f);
    const float w = L.modWheelDest == kWheelToOsc2Pitch ? wheel * 72.0f : 0.0f;
    const float coarse = (std::floor(coarseKnob * 120.0f) + w - 60.0f) / 12.0f;
    const float fine = (morph(L.osc2Finetune) - 0.5f) / 12.0f;
    k.noiseTable = (int) (coarseKnob * 8.0f) & 7;
    k.osc2Target = L.osc2KeyTrack != 0 ? base1 + coarse + fine + bend + h : coarse - kFixedOsc2Offset + fine + h;
    k.pwBase = kPiBelow - morph(L.oscPWidth) * kPiBelow;
    k.mix = morph(L.oscMix);
    k.cutoffBase = morph(L.filFreq) + (float) L.filterKeyTrack * ((float) note * 0.001f);
    if (L.modWheelDest == kWheelToCutoff)
        k.cutoffBase = k.cutoffBase + wheel;
    k.resonance = morph(L.filResonance);
    k.envAmt = morph(L.filEnvAmt);
    if (L.velToFilterEnv != 0)
        k.envAmt = k.envAmt * v;
    k.smooth = 128.0f / rate;
    const float d = 2.0f * morph(L.modEnvAmount) - 1.0f;
    k.modDepth = d * std::fabs(d);

    if (gainReset != 0)
    {
        gain = k.gainTarget;
        gainReset = 0;
    }
    if (freshStart != 0)
    {
        smoothedCutoff = k.cutoffBase;
        smoothedFm = k.fmTarget;
        freshStart = 0;
    }
    return k;
}

void CVoice::render(float* out, int n, float rate, const float* lfo1, const float* lfo2, const float* gate,
                    float rateRatio)
{
    if (ampEnv.state == kEnvIdle || layer == nullptr)
        return;

    const CLayer& L = *layer;

    // The mode bytes: every writer of the layer record (editor, host, MIDI)
    // reaches it only between render slices, so a value read here holds for
    // every sample of the call.
    const uint8_t osc1Wave = L.osc1Wave;
    const uint8_t osc2Wave = L.osc2Wave;
    const bool sync = (L.oscFlags & kOscSync) != 0;
    const bool ring = (L.oscFlags & kOscRing) != 0;
    const uint8_t lfo1Dest = L.lfo1Dest;
    const uint8_t lfo2Dest = L.lfo2Dest;
    const uint8_t modEnvDest = L.modEnvDest;
    const uint8_t distortionType = L.distortionType;
    const bool hqDistortion = hqDistortionRef->load(std::memory_order_relaxed) != 0;

    const CVoiceSlice k = beginSlice(rate);
    const float gainTarget = k.gainTarget;
    const float glideCoef = k.glideCoef;
    const float osc1Target = k.osc1Target;
    const float fmTarget = k.fmTarget;
    const float noiseCoef = k.noiseCoef;
    const float* noiseTable = noiseTables[k.noiseTable];
    const float osc2Target = k.osc2Target;
    const float pwBase = k.pwBase;
    const float mix = k.mix;
    const float cutoffBase = k.cutoffBase;
    const float resonance = k.resonance;
    const float envAmt = k.envAmt;
    const float smooth = k.smooth;
    const float X = k.modDepth;

    // A settled glide with no pitch modulation gives the same pitch float
    // at every sample, and the same bits the same increment: the exponent is
    // taken again only when the pitch moves.
    PitchIncrement increment1, increment2;

    for (int i = 0; i < n; ++i)
    {
        const float l1 = lfo1[i];
        const float l2 = lfo2[i];
        const float me = modEnv.level;

        float pw = pwBase;
        if (lfo1Dest == kLfo1ToPulseWidth)
            pw = pw - kHalfPiBelow * l1;
        if (modEnvDest == kModEnvToPulseWidth)
            pw = pw - kHalfPiBelow * X * me;

        float o2;
        if (osc2Wave == kWaveSineOrNoise)
        {
            if (sync)
            {
                // Pitched noise: the table restarts at every osc 1 cycle.
                o2 = noiseTable[noiseIndex];
                ++noiseIndex;
            }
            else
            {
                float P = noiseCoef;
                if (modEnvDest == kModEnvToOsc2Pitch)
                    P = noiseCoef * (1.0f + me * me * X);
                if (P > 0.999f)
                    P = 0.999f;
                if (! (P >= 0.001f))
                    P = 0.001f;
                const float white = (float) random15() / 16384.0f - 1.0f;
                noiseFilter.tick(white, P, 0.0f);
                o2 = noiseFilter.s2;
            }
        }
        else
        {
            smoothTowards(osc2Pitch, osc2Target, glideCoef);
            float p2 = osc2Pitch;
            if (lfo1Dest == kLfo1ToOsc2Pitch || lfo1Dest == kLfo1ToBothPitches)
                p2 = p2 + 8.0f * l1;
            if (lfo2Dest == kLfo2ToBothPitches)
                p2 = p2 + 8.0f * l2;
            if (modEnvDest == kModEnvToOsc2Pitch)
                p2 = p2 + 8.0f * X * me;
            const float inc2 = increment2.of(p2);
            o2 = osc2Sample(osc2Wave, osc2Phase, inc2, pw);
            osc2Phase += inc2;
            wrapDown(osc2Phase);
        }

        smoothTowards(osc1Pitch, osc1Target, glideCoef);
        float p1 = osc1Pitch;
        if (lfo1Dest == kLfo1ToBothPitches)
            p1 = p1 + 8.0f * l1;
        if (lfo2Dest == kLfo2ToBothPitches)
            p1 = p1 + 8.0f * l2;
        float fmNow = smoothedFm;
        smoothTowards(smoothedFm, fmTarget, smooth);
        if (lfo1Dest == kLfo1ToFm)
            fmNow = fmNow + l1;
        if (modEnvDest == kModEnvToFm)
            fmNow = fmNow + X * me;
        // The fifth power keeps the sign and leaves the low half of the knob gentle.
        const float pitchInc = increment1.of(p1);
        float inc1;
        if (std::fabs(fmNow) < kFmNegligible && pitchInc >= kIncrementFloor && std::fabs(o2) <= 4.0f)
        {
            // With FM off the smoother rests near 1e-14, whose fifth power
            // passes through denormals (a slow path on x86) only to vanish
            // against the increment: below 2^-20 the term is under 2^-97,
            // far less than half a unit of any increment above 2^-60, so the
            // sum is the increment itself, bit for bit.
            inc1 = pitchInc;
        }
        else
        {
            inc1 = pitchInc + fmNow * fmNow * fmNow * fmNow * fmNow * o2 * kHalfPiBelow;
        }
        const float o1 = osc1Sample(osc1Wave, osc1Phase, std::fabs(inc1), pw);
        osc1Phase += inc1;
        if (osc1Phase >= kTwoPi)
        {
            wrapDown(osc1Phase);
            if (sync)
            {
                osc2Phase = 0.0f;
                noiseIndex = 0;
            }
        }
        else if (! (osc1Phase >= 0.0f))
        {
            // A negative FM swing runs the phase backwards: no sync reset.
            // A NaN (an FM term that overflowed) fails both tests above and
            // would stay for every later note; wrapUp turns it into 0.
            wrapUp(osc1Phase);
        }

        if (ring)
            o2 = o2 * o1;

        float y = o1 * (1.0f - mix) + o2 * mix;

        smoothTowards(smoothedCutoff, cutoffBase, smooth);
        float c = envAmt * filterEnv.level + smoothedCutoff;
        if (lfo1Dest == kLfo1ToCutoff)
            c = c + l1;
        if (lfo2Dest == kLfo2ToCutoff)
            c = c + l2;
        if (c > 0.99f)
            c = 0.99f;
        if (! (c >= 0.01f)) // NaN included: the cascade must never see one
            c = 0.01f;
        const float f = c * c * c * c * rateRatio;
        y = filterSample(y, f, resonance, rateRatio);

        y = distortion.process(y, distortionType, hqDistortion);

        if (lfo2Dest == kLfo2ToAmplitude)
            y = y * (1.0f - std::fabs(l2));

        // The envelope enters squared: a linear segment sounds like a smooth fade.
        const float a = ampEnv.level;
        out[i] += a * y * a * gain * gate[i];

        gain = gain + (gainTarget - gain) * smooth + 1e-14f;

        modEnv.advance();
        filterEnv.advance();
        ampEnv.advance();
    }
}

} // namespace halvorine
