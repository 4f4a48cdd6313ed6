#pragma once
// The voices of one layer rendered together, one voice per SIMD lane: four
// lanes on SSE2 (every x86-64 CPU), eight on CPUs with AVX2, chosen when the
// module loads. Every lane performs exactly the single-precision operations
// of CVoice::render in the same order (no FMA, no approximate reciprocals),
// so a voice sounds bit for bit the same whichever way it is rendered. Where
// the scalar code branches per voice, the lanes compute both sides and select
// by a compare mask; where a voice takes a rare slow path (a phase far out of
// range, the sine of the folded distortion) that lane alone runs the scalar
// code.
//
// The voices of a group share their layer record, so the mode bytes are the
// same in every lane and every mode branch is taken once per sample for all
// of them. Lane results are added into the layer's buffer in the group's
// order, and the noise oscillators take their random draws in the order the
// voices would have taken them one after another.

#include <cstdint>

namespace halvorine {

struct CVoice;

constexpr int kMaxVoiceLanes = 8;

// What every voice of a slice reads besides its own record.
struct VoiceLaneInputs
{
    const float* lfo1 = nullptr;
    const float* lfo2 = nullptr;
    const float* gate = nullptr;
    float rate = 44100.0f;
    float rateRatio = 1.0f;
    bool hqDistortion = false;
};

// The values a voice derives from its layer, note and velocity once per
// slice (the morphed knobs, the glide and smoothing coefficients, the pitch
// targets). CVoice::beginSlice computes them for both render paths.
struct CVoiceSlice
{
    float gainTarget;
    float glideCoef;
    float osc1Target;
    float fmTarget;
    float noiseCoef;
    float osc2Target;
    float pwBase;
    float mix;
    float cutoffBase;
    float resonance;
    float envAmt;
    float modDepth; // the modulation envelope's signed, squared amount
    float smooth;
    int32_t noiseTable;
};

// The lane width in use: 8 with AVX2, else 4; 1 when the layer renderer is
// to call CVoice::render for one voice after the other.
int voiceLaneWidth();

// Test and benchmark hook: 4 keeps to SSE2 even where AVX2 runs, 8 asks for
// AVX2 (granted only when the CPU and the system support it), 1 renders one
// voice at a time, 0 goes back to the automatic choice. The environment
// variable HALVORINE_NO_AVX2 (any value but empty or "0"), read once when the
// module loads, forces SSE2 for the whole process.
void setVoiceLaneWidth(int width);

// Renders count voices (1 to kMaxVoiceLanes; SSE2 takes more than four in
// two calls of four) that are sounding and read the same layer record,
// adding each into out in the order given, as count calls of CVoice::render
// would.
void renderVoiceLanes(CVoice* const* voices, int count, float* out, int n, const VoiceLaneInputs& in);

namespace detail {
// One call of a kernel: the group, its slice values in the same order and,
// when the layer's oscillator 2 is free-running noise, each lane's random
// generator state at its first draw.
struct VoiceLaneJob
{
    CVoice* const* voices;
    int count;
    float* out;
    int n;
    const VoiceLaneInputs* in;
    const CVoiceSlice* slices;
    const uint32_t* randomStarts;
};
void renderVoiceLanes4(const VoiceLaneJob& job);
void renderVoiceLanes8(const VoiceLaneJob& job);
} // namespace detail

} // namespace halvorine
