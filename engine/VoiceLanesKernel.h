// The lane kernel of renderVoiceLanes, written once for any lane width.
// VoiceLanes4.cpp includes it with HALVORINE_LANES 4 (SSE2) and
// VoiceLanes8.cpp with HALVORINE_LANES 8 (compiled for AVX2). Everything here
// has internal linkage inside a namespace of its own width, so the AVX2
// instructions of one copy can never be linked in place of the other.
//
// Each step mirrors its scalar counterpart (CVoice::render, the oscillator
// reads, the fast math, CFilterState, CFxPhaser, CDistortion, CBiquadFPU,
// CEnvelope) operation for operation; the comments there say why.

#ifndef HALVORINE_LANES
#error "define HALVORINE_LANES (4 or 8) before including this file"
#endif

// VoiceLanes8.cpp includes each of these before its AVX2 pragma, so that
// their inline functions are built for plain x86-64 there too; one added
// here only would come out as AVX2 code the linker may pick for every caller.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/FastMath.h"
#include "engine/NoiseTables.h"
#include "engine/PhaseWrap.h"
#include "engine/Voice.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceLanes.h"
#include "engine/WaveTables.h"

namespace halvorine {
namespace HALVORINE_LANE_NAMESPACE {
namespace {

// Vector widths, mask tests and padding loops below are all sized from W: 4 lanes in 16-byte
// vectors or 8 lanes in 32-byte ones. A mask with all lanes set therefore reads (1 << W) - 1,
// which is 15 or 255.
constexpr int W = HALVORINE_LANES;

// The helpers pass whole vectors; out of line they would go through memory.
#define HALVORINE_LANE_INLINE inline __attribute__((always_inline))
// GCC vector types: operators work lane by lane, and a comparison yields a vi whose lanes are -1
// for true and 0 for false. That is why ~, & and | on comparisons act as logic on masks.
typedef float vf __attribute__((vector_size(4 * W)));
typedef int32_t vi __attribute__((vector_size(4 * W)));
// Unsigned lanes wrap modulo 2^32 and shift right with zeros, as the random generator and the
// float bit fields need. Right shifts of vi copy the sign instead, which floorByRoundingV relies
// on.
typedef uint32_t vu __attribute__((vector_size(4 * W)));

constexpr float kTwoPi = 6.2831855f;
// One float step below the nearest float to pi (3.1415927), and the next constant is exactly half
// of it. Rounding either one up would change result bits.
constexpr float kPiBelow = 3.1415925f;
constexpr float kHalfPiBelow = 1.5707963f;
// 2^-20 and, below, 2^-60. They are chosen together: an FM amount under the first, raised to the
// fifth power, is under 2^-100, too small to alter an increment of at least the second. See the
// shortcut test in renderLanes.
constexpr float kFmNegligible = 9.5367431640625e-07f;
constexpr float kIncrementFloor = 8.673617379884035e-19f;

HALVORINE_LANE_INLINE vf splat(float x)
{
    return vf {} + x;
}

HALVORINE_LANE_INLINE vi splati(int32_t x)
{
    return vi {} + x;
}

HALVORINE_LANE_INLINE vf toFloat(vi x)
{
    return __builtin_convertvector(x, vf);
}

HALVORINE_LANE_INLINE vf absv(vf x)
{
    // Clears the sign bit, so -0 becomes +0 and a NaN stays a NaN.
    return (vf) ((vu) x & 0x7FFFFFFFu);
}

// m is a compare mask (every lane all ones or all zeros). The vector ?:
// would test it against zero once more before blending.
#if HALVORINE_LANES == 8
HALVORINE_LANE_INLINE vf select(vi m, vf a, vf b)
{
    // blendv takes its second operand where the mask's top bit is set, hence b before a.
    return (vf) _mm256_blendv_ps((__m256) b, (__m256) a, (__m256) m);
}
#else
HALVORINE_LANE_INLINE vf select(vi m, vf a, vf b)
{
    // SSE2 has no blend instruction, so the two sides are masked and merged bit by bit. A mask
    // lane that is neither all ones nor all zeros would mix the bits of a and b.
    return (vf) _mm_or_ps(_mm_and_ps((__m128) m, (__m128) a), _mm_andnot_ps((__m128) m, (__m128) b));
}
#endif

HALVORINE_LANE_INLINE vi selecti(vi m, vi a, vi b)
{
    // The casts reinterpret the bits without converting, so integers pass through the float select
    // unchanged.
    return (vi) select(m, (vf) a, (vf) b);
}

#if HALVORINE_LANES == 8
HALVORINE_LANE_INLINE vi roundToInt(vf x)
{
    // Rounds by the current rounding mode, by default to nearest with ties to even. NaN and values
    // outside int32 give 0x80000000, so callers must limit the input or override the result.
    return (vi) _mm256_cvtps_epi32((__m256) x);
}
HALVORINE_LANE_INLINE vi truncToInt(vf x)
{
    // Drops the fraction whatever the rounding mode; NaN and out-of-range values again give
    // 0x80000000.
    return (vi) _mm256_cvttps_epi32((__m256) x);
}
HALVORINE_LANE_INLINE int laneBits(vi m)
{
    // Bit j is the top bit of lane j, so lane 0 lands in the lowest bit.
    return _mm256_movemask_ps((__m256) m);
}
// Element loads: on the CPUs measured they beat the AVX2 gather instruction.
HALVORINE_LANE_INLINE vf gather(const float* base, vi index)
{
    alignas(32) int32_t k[8];
    std::memcpy(k, &index, sizeof k);
    return vf { base[k[0]], base[k[1]], base[k[2]], base[k[3]], base[k[4]], base[k[5]], base[k[6]], base[k[7]] };
}
#else
HALVORINE_LANE_INLINE vi roundToInt(vf x)
{
    return (vi) _mm_cvtps_epi32((__m128) x);
}
HALVORINE_LANE_INLINE vi truncToInt(vf x)
{
    return (vi) _mm_cvttps_epi32((__m128) x);
}
HALVORINE_LANE_INLINE int laneBits(vi m)
{
    return _mm_movemask_ps((__m128) m);
}
HALVORINE_LANE_INLINE vf gather(const float* base, vi index)
{
    return vf { base[index[0]], base[index[1]], base[index[2]], base[index[3]] };
}
#endif

HALVORINE_LANE_INLINE bool any(vi m)
{
    return laneBits(m) != 0;
}

// Entries index..index+3 of each lane as four vectors (one 16-byte load per
// lane and a transpose instead of sixteen element loads), and entries
// index, index+1 as two; the caller keeps every entry inside the array.
#if HALVORINE_LANES == 8
// The eight indices through memory: one store and eight plain loads cost
// less than extracting each lane from the register. The empty asm keeps the
// compiler from turning the loads back into extracts.
HALVORINE_LANE_INLINE void laneIndices(int32_t (&k)[8], vi index)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), (__m256i) index);
    asm("" : "+m"(k));
}

HALVORINE_LANE_INLINE void loadRuns4(const float* base, vi index, vf& p0, vf& p1, vf& p2, vf& p3)
{
    alignas(32) int32_t k[8];
    laneIndices(k, index);
    // Unpack and shuffle work inside each 128-bit half, so lane j is paired with lane j + 4 in one
    // register. With that pairing the results come out in lane order 0 to 7 without a permute
    // across the halves.
    const __m256 r0 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + k[0])), _mm_loadu_ps(base + k[4]), 1);
    const __m256 r1 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + k[1])), _mm_loadu_ps(base + k[5]), 1);
    const __m256 r2 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + k[2])), _mm_loadu_ps(base + k[6]), 1);
    const __m256 r3 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + k[3])), _mm_loadu_ps(base + k[7]), 1);
    // Within a half, with runs a, b, c and d, t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1. Shuffle
    // 0x44 joins the low pairs into a0 b0 c0 d0, which is p0, and 0xEE the high pairs into a1 b1
    // c1 d1, which is p1. t1 and t3 give entries 2 and 3 the same way.
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    p0 = (vf) _mm256_shuffle_ps(t0, t2, 0x44);
    p1 = (vf) _mm256_shuffle_ps(t0, t2, 0xEE);
    p2 = (vf) _mm256_shuffle_ps(t1, t3, 0x44);
    p3 = (vf) _mm256_shuffle_ps(t1, t3, 0xEE);
}

HALVORINE_LANE_INLINE __m128 loadPair(const float* p)
{
    // Loads exactly eight bytes, so index + 1 may be the last entry of the array; a full 16-byte
    // load would read two floats beyond it.
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

HALVORINE_LANE_INLINE void loadRuns2(const float* base, vi index, vf& e0, vf& e1)
{
    alignas(32) int32_t k[8];
    laneIndices(k, index);
    const __m256 ab = _mm256_unpacklo_ps(
        _mm256_insertf128_ps(_mm256_castps128_ps256(loadPair(base + k[0])), loadPair(base + k[4]), 1),
        _mm256_insertf128_ps(_mm256_castps128_ps256(loadPair(base + k[1])), loadPair(base + k[5]), 1));
    const __m256 cd = _mm256_unpacklo_ps(
        _mm256_insertf128_ps(_mm256_castps128_ps256(loadPair(base + k[2])), loadPair(base + k[6]), 1),
        _mm256_insertf128_ps(_mm256_castps128_ps256(loadPair(base + k[3])), loadPair(base + k[7]), 1));
    e0 = (vf) _mm256_shuffle_ps(ab, cd, 0x44);
    e1 = (vf) _mm256_shuffle_ps(ab, cd, 0xEE);
}
#else
HALVORINE_LANE_INLINE void laneIndices(int32_t (&k)[4], vi index)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(k), (__m128i) index);
    asm("" : "+m"(k));
}

HALVORINE_LANE_INLINE void loadRuns4(const float* base, vi index, vf& p0, vf& p1, vf& p2, vf& p3)
{
    alignas(16) int32_t k[4];
    laneIndices(k, index);
    __m128 r0 = _mm_loadu_ps(base + k[0]);
    __m128 r1 = _mm_loadu_ps(base + k[1]);
    __m128 r2 = _mm_loadu_ps(base + k[2]);
    __m128 r3 = _mm_loadu_ps(base + k[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    p0 = (vf) r0;
    p1 = (vf) r1;
    p2 = (vf) r2;
    p3 = (vf) r3;
}

HALVORINE_LANE_INLINE __m128 loadPair(const float* p)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

HALVORINE_LANE_INLINE void loadRuns2(const float* base, vi index, vf& e0, vf& e1)
{
    alignas(16) int32_t k[4];
    laneIndices(k, index);
    // ab becomes a0 b0 a1 b1 and cd becomes c0 d0 c1 d1, so the low halves joined are entry 0 of
    // the four lanes and the high halves entry 1. movehl puts the high half of its second operand
    // first, hence cd before ab.
    const __m128 ab = _mm_unpacklo_ps(loadPair(base + k[0]), loadPair(base + k[1]));
    const __m128 cd = _mm_unpacklo_ps(loadPair(base + k[2]), loadPair(base + k[3]));
    e0 = (vf) _mm_movelh_ps(ab, cd);
    e1 = (vf) _mm_movehl_ps(cd, ab);
}
#endif

// Floor without SSE4.1's floor instruction: round 2x - 0.5, then halve with a sign-keeping shift.
// 2.75 gives 5.0, then 5 >> 1 = 2; -0.25 gives -1, then -1 >> 1 = -1. A whole number gives a tie
// that goes to the even 2x: 3 gives 5.5, then 6, then 3. This needs the default rounding mode and
// 2x within int32.
HALVORINE_LANE_INLINE vi floorByRoundingV(vf x)
{
    // A value a hair below a whole number can come out as that number: for -1e-10 the sum rounds
    // to -0.5, which rounds to 0. Callers must bear a fraction of about zero there instead of one
    // just under 1.
    const vf twice = (x + x) - 0.5f;
    return roundToInt(twice) >> 1;
}

// Builds 2^x from its bits: the floor of x goes into the exponent, and the fraction selects a
// mantissa from a table with linear interpolation. For x = 3.5, n is 3 and m is 1.5, so the table
// is read at k = 128 with r = 0 and the exponent field is 127 + 3. There is no range check here;
// pitchToIncrementV supplies it.
HALVORINE_LANE_INLINE vf fastExp2V(vf x)
{
    const vi n = floorByRoundingV(x);
    // Adding 1 to the fraction puts m between 1 and 2, where its mantissa bits are the fraction
    // itself.
    const vf m = x - toFloat(n - 1);
    const vu mBits = (vu) m;
    // Taken from m and not assumed to be 127, because m can round up to exactly 2. For x = -6e-8,
    // n is -1 and m becomes 2.0; its exponent 128 plus n gives 127, the exponent of 1.0, as it
    // should be.
    const vu exponentField = mBits & 0x7F800000u;
    const vu mantissa = mBits & 0x007FFFFFu;
    // The top 8 of the 23 mantissa bits pick the entry and the low 15 the position between it and
    // the next. k reaches 255, so entry 256 must exist.
    const vi k = (vi) (mantissa >> 15);
    const vu r = mantissa & 0x7FFFu;
    vf e0f, e1f;
    loadRuns2(reinterpret_cast<const float*>(exp2MantissaTable), k, e0f, e1f);
    const vu e0 = (vu) e0f;
    const vu e1 = (vu) e1f;
    // Unsigned arithmetic: the table must not descend, and neighbouring entries must differ by
    // less than 2^17, or the product with the 15-bit r would overflow.
    const vu q = e0 + (((e1 - e0) * r) >> 15);
    // A negative n wraps in the shift, and the addition wraps back to the right exponent. The OR
    // requires q to stay inside the mantissa's 23 bits.
    const vu bits = (((vu) n << 23) + exponentField) | q;
    return (vf) bits;
}

// Pitch is the base-2 logarithm of the phase increment in radians per sample, so adding 1 raises
// the tone by an octave. The limits keep the exponent field of fastExp2V between 1 and 254, away
// from denormals and infinity.
HALVORINE_LANE_INLINE vf pitchToIncrementV(vf pitch)
{
    const vi high = pitch > 127.0f;
    // Written as not >= so that a NaN pitch counts as low and becomes -126, the smallest
    // increment, before it can reach an integer conversion.
    const vi low = ~high & ~(pitch >= -126.0f);
    pitch = select(high, splat(127.0f), pitch);
    pitch = select(low, splat(-126.0f), pitch);
    return fastExp2V(pitch);
}

// tableOffset: the first entry of each lane's table, relative to base.
HALVORINE_LANE_INLINE vf wavetableReadV(vf phase, const float* base, vi tableOffset)
{
    // The factor is 2048 / 2 pi, so one period of phase spans the table: a phase of pi gives y =
    // 1024.
    const vf y = phase * 325.94931f;
    const vi i = floorByRoundingV(y);
    const vf f = y - toFloat(i);
    const vi u = i;
    // The mask wraps negative indices too: -1 becomes 2047.
    const vi first = u & 2047;
    vf p0, p1, p2, p3;
    // A four-entry load stays inside the table up to length - 4. One lane beyond that sends the
    // whole vector through the slower reads; there, first = 2045 takes entries 2045, 2046, 2047
    // and 0.
    if (! any(first > kWaveTableLength - 4))
    {
        loadRuns4(base, tableOffset + first, p0, p1, p2, p3);
    }
    else
    {
        // A lane reads across the end of its table and wraps to the start.
        p0 = gather(base, tableOffset + first);
        p1 = gather(base, tableOffset + ((u + 1) & 2047));
        p2 = gather(base, tableOffset + ((u + 2) & 2047));
        p3 = gather(base, tableOffset + ((u + 3) & 2047));
    }
    // Cubic Hermite interpolation between p1 and p2, with slopes (p2 - p0) / 2 and (p3 - p1) / 2
    // at the ends. f = 0 gives p1 and f near 1 approaches p2, so the sample lies between entries
    // first + 1 and first + 2. Keep the grouping of the terms: another order rounds differently.
    const vf c = (p2 - p0) * 0.5f;
    const vf w = c + (p1 - p2);
    const vf a = w + (p1 - p2) + 0.5f * (p3 - p1);
    return ((a * f - (w + a)) * f + c) * f + p1;
}

// bandLimitedTableIndex, times the table length.
HALVORINE_LANE_INLINE vi bandTableOffsetV(vf increment)
{
    // The number of multiples of the increment that fit below pi, that is, how many harmonics stay
    // under half the sample rate. An increment of 0.1 gives 31.4, so table 31 and offset 31 * 2048
    // = 63488.
    const vf q = kPiBelow / increment;
    vi t = truncToInt(q);
    t = selecti(q >= 1024.0f, splati(kWaveTablesPerBank - 1), t);
    // This select must come second. An increment of 0 makes q infinite, which also passes the 1024
    // test above, yet ends at table 1. NaN, negative q and q below 1 go there too, which discards
    // the meaningless integers of the truncation.
    t = selecti(~(q >= 1.0f) | (q >= 2147483648.0f), splati(1), t);
    return t << 11;
}

// offset: bandTableOffsetV of the lanes' increments (unused by the sine).
HALVORINE_LANE_INLINE vf oscSampleV(uint8_t wave, vf phase, vi offset, vf width)
{
    const WaveTables& t = detail::waveTableStore;
    switch (wave)
    {
    case kWavePulse:
    {
        // A pulse is a saw minus the same saw shifted by the width. At width 0 the two reads would
        // cancel into silence, so the width is kept within fixed limits. phase + width may pass 2
        // pi; the read wraps it.
        width = select(width < kPulseWidthMin, splat(kPulseWidthMin), width);
        width = select(width > kPulseWidthMax, splat(kPulseWidthMax), width);
        const float* saw = &t.sawBank[0][0];
        return wavetableReadV(phase, saw, offset) - wavetableReadV(phase + width, saw, offset);
    }
    case kWaveSaw: return wavetableReadV(phase, &t.sawBank[0][0], offset);
    case kWaveTriangle: return wavetableReadV(phase, &t.triangleBank[0][0], offset);
    case kWaveSineOrNoise: return wavetableReadV(phase, t.sineTable, splati(0));
    case kWaveSquare: return wavetableReadV(phase, &t.squareBank[0][0], offset);
    default: return splat(0.0f);
    }
}

// The increment and table choice of a pitch, kept while the pitch holds: a
// settled glide without pitch modulation leaves every lane's pitch the same
// float from sample to sample, and the same bits give the same results.
struct PitchMemo
{
    // Compared as integers so that a NaN pitch matches itself and is not recomputed at each
    // sample.
    vi pitchBits;
    vf increment;
    // Needed because a zeroed memo would otherwise match a first pitch of 0.0, whose bits are all
    // zero, and return an increment of 0.
    bool valid;

    HALVORINE_LANE_INLINE vf of(vf pitch)
    {
        const vi bits = (vi) pitch;
        // One changed lane recomputes all lanes; the unchanged ones get the same bits again.
        if (! valid || laneBits(bits == pitchBits) != (1 << W) - 1)
        {
            increment = pitchToIncrementV(pitch);
            pitchBits = bits;
            valid = true;
        }
        return increment;
    }
};

// Separate from PitchMemo because FM can change oscillator 1's increment while its pitch stands
// still. It saves the division in bandTableOffsetV.
struct TableMemo
{
    vi incrementBits;
    vi offset;
    bool valid;

    HALVORINE_LANE_INLINE vi of(vf increment)
    {
        const vi bits = (vi) increment;
        if (! valid || laneBits(bits == incrementBits) != (1 << W) - 1)
        {
            offset = bandTableOffsetV(increment);
            incrementBits = bits;
            valid = true;
        }
        return offset;
    }
};

HALVORINE_LANE_INLINE vf tableTanhV(vf x)
{
    const vi negative = x < 0.0f;
    const vf ax = absv(x);
    const vi inside = ax < 8.0f;
    // The table holds 256 entries per unit: x = -0.5 reads entry 128 and negates it, tanh being
    // odd.
    const vf y = ax * 256.0f;
    // Lanes at 8 or beyond, NaN included, read entry 0 so that the load stays inside the table;
    // their result is replaced by tanh(8) below. Inside lanes reach at most entry 2047 and its
    // successor 2048.
    const vi c = selecti(inside, floorByRoundingV(y), splati(0));
    vf e0, e1;
    loadRuns2(tanhTable, c, e0, e1);
    vf t = e0 + (e1 - e0) * (y - toFloat(c));
    t = select(inside, t, splat(tanhf(8.0f)));
    return select(negative, -t, t);
}

HALVORINE_LANE_INLINE vf shapeV(vf x, uint8_t type)
{
    switch (type)
    {
    case kDistNegativeHalf: return select(x < 0.0f, 0.5f * tableTanhV(12.0f * x), x);
    case kDistBothHalves: return 0.5f * tableTanhV(12.0f * x);
    case kDistPositiveFolded:
    {
        vf r = 0.5f * tableTanhV(12.0f * x);
        // The table result stands for the lanes at or above 0. Negative lanes take a sine that
        // folds back as the input grows: x = -0.1 gives 0.5 * sin(-1.2), about -0.466.
        const vi negative = x < 0.0f;
        if (any(negative))
            for (int j = 0; j < W; ++j)
                if (negative[j])
                    r[j] = 0.5f * std::sin(12.0f * x[j]);
        return r;
    }
    default: return x;
    }
}

struct Biquad
{
    // fb1 and fb2 are added in tick, so they hold the feedback coefficients with their sign
    // already turned.
    vf b0, b1, b2, fb1, fb2;
    vf x1, x2, y1, y2;

    HALVORINE_LANE_INLINE vf tick(vf x)
    {
        // The sum must keep this order of terms, since float addition in another order rounds
        // differently.
        vf y = b1 * x1 + b0 * x + b2 * x2 + fb1 * y1 + fb2 * y2;
        // An exponent field of zero means zero or a denormal. Flushing those to 0 keeps a decaying
        // tail from circulating denormals, which are slow on many CPUs.
        y = select(((vi) y & 0x7F800000) == 0, splat(0.0f), y);
        // The older value moves first; the other way round, x2 would receive the new input.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Four one-pole low-pass stages in series with feedback from the last stage to the input. Callers
// pick the response from the taps after tick: s2 after two stages, s4 after four, and high passes
// by subtracting a tap from the returned input.
struct Cascade
{
    vf lastInput, s1, s2, s3, s4, prevS3, prevS2;

    HALVORINE_LANE_INLINE vf tick(vf x, vf f, vf r)
    {
        const vf q = 1.0f - f;
        // Bends the coefficient upward in mid-range: f = 0.5 gives g = 0.7 and k = 1.475, while f
        // = 1 leaves both at 1.
        const vf g = f * 0.8f * q + f;
        const vf k = (5.6f * (q * q) + (1.0f - q)) * 0.5f * q + 1.0f;
        // s4 is still the previous sample's output here; that one-sample delay is what lets the
        // feedback loop be computed step by step.
        const vf in = x - k * r * s4;
        // With this pole a stage passes a constant input at gain 1, whatever g is: 2g / (1 + pole)
        // = 1. It stays stable while g lies between 0 and 1, which limitCascadeV ensures.
        const vf pole = 2.0f * g - 1.0f;

        // Each stage adds its input of this sample to that of the previous one, so the old s1, s2
        // and s3 must be saved before they are overwritten.
        prevS2 = s2;
        const vf s1Old = s1;
        s1 = (in + lastInput) * g - pole * s1;
        s2 = (s1 + s1Old) * g - pole * s2;
        prevS3 = s3;
        s3 = (s2 + prevS2) * g - pole * s3;
        vf out = (s3 + prevS3) * g - pole * s4;
        // The limit of 4 applies to the stored state, so it also bounds what the feedback can
        // return at the next sample.
        const vi high = out > 4.0f;
        const vi low = ~high & (out < -4.0f);
        out = select(high, splat(4.0f), out);
        out = select(low, splat(-4.0f), out);
        s4 = out;
        // Stores the input after the feedback was subtracted, because that is what the first stage
        // saw.
        lastInput = in;
        return in;
    }
};

// A chain of first-order all-pass stages whose output is fed back one sample later, scaled by fb.
// The stages change phase but not level, so adding the dry x at the end cancels the frequencies
// that arrive in opposite phase: the phaser's notches.
struct Allpass
{
    vf stage[CFxPhaser::kNumStages];
    vf feedbackMemory;

    HALVORINE_LANE_INLINE vf tick(vf x, vf g, vf fb)
    {
        const vf a = (1.0f - g) / (1.0f + g);
        vf u = fb * feedbackMemory + x;
        vf y = u;
        for (int k = 0; k < CFxPhaser::kNumStages; ++k)
        {
            y = stage[k] - a * u;
            // Uses the new y together with the stage's own input u, so u may move on to y only
            // afterwards.
            stage[k] = y * a + u;
            u = y;
        }
        feedbackMemory = y;
        return y + x;
    }
};

struct Envelope
{
    vi state;
    // step is the change per sample and is positive in all three moving states; advance adds it in
    // the attack and subtracts it in decay and release.
    vf level, step, decaySamples, sustainLevel;
    vi sustainOn;
    // Some lane attacks, decays or releases. A sustained or ended envelope
    // stands still, and most samples of a held chord find all of them so.
    bool moving;

    HALVORINE_LANE_INLINE vi movingLanes() const
    {
        return (state == (int32_t) kEnvAttack) | (state == (int32_t) kEnvDecay) | (state == (int32_t) kEnvRelease);
    }

    HALVORINE_LANE_INLINE void advance()
    {
        if (! moving)
            return;
        // Both masks are taken before any state changes, so a lane makes at most one transition
        // per sample.
        const vi attack = state == (int32_t) kEnvAttack;
        const vi falling = (state == (int32_t) kEnvDecay) | (state == (int32_t) kEnvRelease);
        const vf risen = level + step;
        const vf fallen = level - step;
        level = select(attack, risen, select(falling, fallen, level));

        const vi peak = attack & (level >= 1.0f);
        if (any(peak))
        {
            level = select(peak, splat(1.0f), level);
            state = selecti(peak, splati(kEnvDecay), state);
            // Spreads the fall over the decay time: a sustain level of 0.25 and 1000 decay samples
            // give a step of 0.00075. The test above spares the other samples this division.
            step = select(peak, (1.0f - sustainLevel) / decaySamples, step);
        }
        // Excludes lanes that reached their peak just now. Their state already reads decay, and
        // with a sustain level of 1 they would otherwise sustain one sample early.
        const vi sustained = (~attack & (state == (int32_t) kEnvDecay)) & (level <= sustainLevel);
        const vi released = (state == (int32_t) kEnvRelease) & (level <= 0.0f);
        if (any(sustained | released))
        {
            // A decay that arrives with sustainOn at 0 ends the envelope instead of holding it.
            // The selects for ends come last so that they override the sustain level and state.
            const vi ends = released | (sustained & (sustainOn == 0));
            level = select(sustained, sustainLevel, level);
            state = selecti(sustained, splati(kEnvSustain), state);
            level = select(ends, splat(0.0f), level);
            state = selecti(ends, splati(kEnvIdle), state);
            // Only these two transitions can bring a lane to rest, since peak to decay keeps it
            // moving, so the flag is refreshed here alone.
            moving = any(movingLanes());
        }
    }
};

// The one-voice wraps on a lane's value (a vector element is no lvalue).
HALVORINE_LANE_INLINE float wrappedDown(float phase)
{
    wrapDown(phase);
    return phase;
}

HALVORINE_LANE_INLINE float wrappedUp(float phase)
{
    wrapUp(phase);
    return phase;
}

// wrapDown for the lanes in `wrap` (those not below 2 pi, NaN included).
HALVORINE_LANE_INLINE void wrapDownV(vf& phase, vi wrap)
{
    // The lanes far out (NaN included) take the one-voice wrap's single step.
    const vi far = wrap & ~(phase < kPhaseWrapLoopLimit);
    if (any(far))
        for (int j = 0; j < W; ++j)
            if (far[j])
                phase[j] = wrappedDown(phase[j]);
    // Subtracts 2 pi one turn at a time, and lanes drop out of m once they are in range: 13.0
    // becomes 6.7168 and then 0.4336. The far lanes must stay out: where a float's spacing exceeds
    // the step, the subtraction changes nothing and the loop would not end.
    vi m = wrap & ~far;
    while (any(m))
    {
        phase = select(m, phase - kTwoPi, phase);
        m = m & (phase >= kTwoPi);
    }
}

// wrapUp for the lanes in `wrap` (those below 0).
HALVORINE_LANE_INLINE void wrapUpV(vf& phase, vi wrap)
{
    const vi far = wrap & ~(phase > -kPhaseWrapLoopLimit);
    if (any(far))
        for (int j = 0; j < W; ++j)
            if (far[j])
                phase[j] = wrappedUp(phase[j]);
    const vi near = wrap & ~far;
    vi m = near;
    while (any(m))
    {
        phase = select(m, phase + kTwoPi, phase);
        m = m & (phase < 0.0f);
    }
    // A tiny negative phase plus 2 pi can round to 2 pi itself: -1e-8 becomes 6.2831855. That
    // would break the rule that a wrapped phase is below 2 pi, so it becomes 0.
    phase = select(near & (phase >= kTwoPi), splat(0.0f), phase);
}

// Lane j of a vector member from voice j (lanes past the group repeat the
// first voice, so they compute on sane values and are never stored).
template <typename Get> HALVORINE_LANE_INLINE vf loadLanes(CVoice* const* v, int count, Get get)
{
    vf r;
    for (int j = 0; j < W; ++j)
        r[j] = get(*v[j < count ? j : 0]);
    return r;
}

template <typename Get> HALVORINE_LANE_INLINE vi loadLanesi(CVoice* const* v, int count, Get get)
{
    vi r;
    for (int j = 0; j < W; ++j)
        r[j] = (int32_t) get(*v[j < count ? j : 0]);
    return r;
}

// The member pointer names the section, so one function serves all six. Coefficients are loaded
// per lane, as voices need not share them.
HALVORINE_LANE_INLINE void loadBiquad(Biquad& b, CVoice* const* v, int count, CBiquadFPU CDistortion::*section)
{
    b.b0 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).b0; });
    b.b1 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).b1; });
    b.b2 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).b2; });
    b.fb1 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).fb1; });
    b.fb2 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).fb2; });
    b.x1 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).x1; });
    b.x2 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).x2; });
    b.y1 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).y1; });
    b.y2 = loadLanes(v, count, [&](CVoice& x) { return (x.distortion.*section).y2; });
}

HALVORINE_LANE_INLINE void storeBiquad(const Biquad& b, CVoice* const* v, int count, CBiquadFPU CDistortion::*section)
{
    for (int j = 0; j < count; ++j)
    {
        // The coefficients are not written back, since tick changes only the four history values.
        CBiquadFPU& s = v[j]->distortion.*section;
        s.x1 = b.x1[j];
        s.x2 = b.x2[j];
        s.y1 = b.y1[j];
        s.y2 = b.y2[j];
    }
}

HALVORINE_LANE_INLINE void loadCascade(Cascade& c, CVoice* const* v, int count, CFilterState CVoice::*member)
{
    c.lastInput = loadLanes(v, count, [&](CVoice& x) { return (x.*member).lastInput; });
    c.s1 = loadLanes(v, count, [&](CVoice& x) { return (x.*member).s1; });
    c.s2 = loadLanes(v, count, [&](CVoice& x) { return (x.*member).s2; });
    c.s3 = loadLanes(v, count, [&](CVoice& x) { return (x.*member).s3; });
    c.s4 = loadLanes(v, count, [&](CVoice& x) { return (x.*member).s4; });
    c.prevS3 = loadLanes(v, count, [&](CVoice& x) { return (x.*member).prevS3; });
    c.prevS2 = loadLanes(v, count, [&](CVoice& x) { return (x.*member).prevS2; });
}

HALVORINE_LANE_INLINE void storeCascade(const Cascade& c, CVoice* const* v, int count, CFilterState CVoice::*member)
{
    for (int j = 0; j < count; ++j)
    {
        CFilterState& s = v[j]->*member;
        s.lastInput = c.lastInput[j];
        s.s1 = c.s1[j];
        s.s2 = c.s2[j];
        s.s3 = c.s3[j];
        s.s4 = c.s4[j];
        s.prevS3 = c.prevS3[j];
        s.prevS2 = c.prevS2[j];
    }
}

HALVORINE_LANE_INLINE void loadEnvelope(Envelope& e, CVoice* const* v, int count, CEnvelope CVoice::*member)
{
    e.state = loadLanesi(v, count, [&](CVoice& x) { return (x.*member).state; });
    e.level = loadLanes(v, count, [&](CVoice& x) { return (x.*member).level; });
    e.step = loadLanes(v, count, [&](CVoice& x) { return (x.*member).step; });
    e.decaySamples = loadLanes(v, count, [&](CVoice& x) { return (x.*member).decaySamples; });
    e.sustainLevel = loadLanes(v, count, [&](CVoice& x) { return (x.*member).sustainLevel; });
    e.sustainOn = loadLanesi(v, count, [&](CVoice& x) { return (x.*member).sustainOn; });
    e.moving = any(e.movingLanes());
}

// Writes back just what advance can change; the decay time, sustain level and sustain switch are
// read-only during a call.
HALVORINE_LANE_INLINE void storeEnvelope(const Envelope& e, CVoice* const* v, int count, CEnvelope CVoice::*member)
{
    for (int j = 0; j < count; ++j)
    {
        CEnvelope& s = v[j]->*member;
        s.state = e.state[j];
        s.level = e.level[j];
        s.step = e.step[j];
    }
}

// The voices' lane state for one call.
struct Lanes
{
    vf osc1Phase, osc2Phase, osc1Pitch, osc2Pitch, smoothedCutoff, smoothedFm, gain;
    vi noiseIndex;
    vu random;
    Cascade noiseFilter, filterA, filterB;
    Allpass phaser;
    Biquad up1, up2, up3, down1, down2, down3;
    Envelope modEnv, filterEnv, ampEnv;
};

// CDistortion::process over m samples, x to r (which may be the same
// array). With HQ on, the six sections run as a software pipeline: in one
// step the last section takes the sample the one before it finished in the
// previous step, and so on back to the first, which takes a new sample.
// Every section still sees its own inputs in their order, so each result is
// the scalar one, but the six chains of a step are independent and run side
// by side instead of one after the other.
HALVORINE_LANE_INLINE void distortRun(Lanes& s, vf* r, const vf* x, int m, uint8_t type, bool hq)
{
    // With the distortion off, or without HQ, the six sections are not run and their history stays
    // as it was.
    if (type == kDistOff)
    {
        for (int i = 0; i < m; ++i)
            r[i] = x[i];
        return;
    }
    if (! hq)
    {
        for (int i = 0; i < m; ++i)
            r[i] = shapeV(x[i], type);
        return;
    }
    // Copies to work on; they must be written back at the end, or the filters would lose their
    // history between chunks.
    Biquad u1 = s.up1, u2 = s.up2, u3 = s.up3, d1 = s.down1, d2 = s.down2, d3 = s.down3;
    // The values between two sections, in pairs because the HQ path runs at twice the sample rate.
    // a0 and a1 go from up1 to up2, b0 and b1 to up3, s0 and s1 to down1, e0 and e1 to down2, f0
    // and f1 to down3.
    vf a0 {}, a1 {}, b0 {}, b1 {}, s0 {}, s1 {}, e0 {}, e1 {}, f0 {}, f1 {};
    // Five extra steps drain the pipeline: with m = 64, sample 0 enters at t = 0 and is written to
    // r[0] at t = 5, and sample 63 leaves at t = 68. A write trails its read by five steps, which
    // is why r and x may be one array.
    for (int t = 0; t < m + 5; ++t)
    {
        // Sections run from last to first within a step, so each takes its input before the
        // section ahead of it overwrites the pair.
        if (t >= 5)
        {
            r[t - 5] = d3.tick(f0);
            // The second output of the doubled rate is dropped, but it must still be computed to
            // advance the section's history.
            d3.tick(f1);
        }
        // The upper bound stops the section after the last sample; one more tick on stale input
        // would corrupt the history kept for the next chunk.
        if (t >= 4 && t - 4 < m)
        {
            f0 = d2.tick(e0);
            f1 = d2.tick(e1);
        }
        if (t >= 3 && t - 3 < m)
        {
            e0 = d1.tick(s0);
            e1 = d1.tick(s1);
        }
        if (t >= 2 && t - 2 < m)
        {
            s0 = shapeV(u3.tick(b0), type);
            s1 = shapeV(u3.tick(b1), type);
        }
        if (t >= 1 && t - 1 < m)
        {
            b0 = u2.tick(a0);
            b1 = u2.tick(a1);
        }
        if (t < m)
        {
            // Doubles the rate by inserting a zero after each sample. The factor 2 makes up for
            // the halved average level.
            a0 = u1.tick(2.0f * x[t]);
            a1 = u1.tick(splat(0.0f));
        }
    }
    s.up1 = u1;
    s.up2 = u2;
    s.up3 = u3;
    s.down1 = d1;
    s.down2 = d2;
    s.down3 = d3;
}

HALVORINE_LANE_INLINE vf limitCascadeV(vf f)
{
    const vf q = 1.0f - f;
    // The same g as in Cascade::tick, tested directly because it is not monotonic in f: f = 1.1
    // gives 1.012 and is replaced. Outside 0 to 1 a stage's pole has a magnitude above 1 and the
    // filter would grow without bound.
    const vf g = f * 0.8f * q + f;
    return select((g > 1.0f) | (g < 0.0f), splat(kMaxCascadeCoefficient), f);
}

// Runs the filter of the layer for one sample and returns the chosen mix of its taps. A type
// without a case passes y through unfiltered.
HALVORINE_LANE_INLINE vf voiceFilterV(Lanes& s, uint8_t filterType, vf y, vf f, vf resonance, float rateRatio)
{
    if (filterType < kFormant24)
        f = limitCascadeV(f);
    switch (filterType)
    {
    case kLowPass12: s.filterA.tick(y, f, resonance); return s.filterA.s2;
    case kLowPass24: s.filterA.tick(y, f, resonance); return s.filterA.s4;
    case kHighPass24:
    {
        const vf in = s.filterA.tick(y, f, resonance);
        return in - s.filterA.s4;
    }
    // The difference between the third and fourth stage leaves a band around the cutoff, raised by
    // 3; band reject subtracts the input from that same signal.
    case kBandPass24: s.filterA.tick(y, f, resonance); return 3.0f * (s.filterA.s3 - s.filterA.s4);
    case kBandReject24:
    {
        const vf in = s.filterA.tick(y, f, resonance);
        return 3.0f * (s.filterA.s3 - s.filterA.s4) - in;
    }
    case kHighPass12:
    {
        const vf in = s.filterA.tick(y, f, resonance);
        return in - s.filterA.s2;
    }
    case kFormant24:
    {
        // Two band passes that move in opposite directions as f rises. With rateRatio 1, f = 0
        // gives 0.01 and 0.1, f = 0.45 puts both at 0.055, and f = 0.9 gives 0.1 and 0.01.
        const vf fA = limitCascadeV(0.01f * rateRatio + 0.1f * f);
        const vf fB = limitCascadeV(0.1f * rateRatio - 0.1f * f);
        s.filterA.tick(y, fA, resonance);
        s.filterB.tick(y, fB, resonance);
        return 3.0f * (s.filterA.s3 - s.filterA.s4) + 3.0f * (s.filterB.s3 - s.filterB.s4);
    }
    case kPhaser8: return s.phaser.tick(0.3f * y, f, resonance);
    default: return y;
    }
}

// Samples per pass. It bounds the stack buffers of renderLanes, at most 2048 bytes each with eight
// lanes, so any n works without allocation.
constexpr int kChunk = 64;

// Copies the voices' state into vectors, renders chunk by chunk (oscillators and filter, then
// distortion and amplitude, then the sum into out) and copies the state back. Requires 1 to W
// voices: the first one supplies the layer and fills the spare lanes, and the store loops index by
// count.
void renderLanes(const detail::VoiceLaneJob& job)
{
    CVoice* const* v = job.voices;
    const int count = job.count;
    const int n = job.n;
    const VoiceLaneInputs& in = *job.in;
    const CLayer& L = *v[0]->layer;

    const uint8_t osc1Wave = L.osc1Wave;
    const uint8_t osc2Wave = L.osc2Wave;
    const bool sync = (L.oscFlags & kOscSync) != 0;
    const bool ring = (L.oscFlags & kOscRing) != 0;
    const uint8_t lfo1Dest = L.lfo1Dest;
    const uint8_t lfo2Dest = L.lfo2Dest;
    const uint8_t modEnvDest = L.modEnvDest;
    const uint8_t distortionType = L.distortionType;
    const uint8_t filterType = L.filterType;
    const bool hq = in.hqDistortion;
    const float rateRatio = in.rateRatio;

    const CVoiceSlice* k = job.slices;
    // Spreads one slice value over the lanes with the same padding as loadLanes; these stay fixed
    // for the whole call.
    auto constant = [&](float CVoiceSlice::*m) {
        vf r;
        for (int j = 0; j < W; ++j)
            r[j] = k[j < count ? j : 0].*m;
        return r;
    };
    const vf gainTarget = constant(&CVoiceSlice::gainTarget);
    const vf glideCoef = constant(&CVoiceSlice::glideCoef);
    const vf osc1Target = constant(&CVoiceSlice::osc1Target);
    const vf fmTarget = constant(&CVoiceSlice::fmTarget);
    const vf noiseCoef = constant(&CVoiceSlice::noiseCoef);
    const vf osc2Target = constant(&CVoiceSlice::osc2Target);
    const vf pwBase = constant(&CVoiceSlice::pwBase);
    const vf mix = constant(&CVoiceSlice::mix);
    const vf cutoffBase = constant(&CVoiceSlice::cutoffBase);
    const vf resonance = constant(&CVoiceSlice::resonance);
    const vf envAmt = constant(&CVoiceSlice::envAmt);
    const vf X = constant(&CVoiceSlice::modDepth);
    const vf smooth = constant(&CVoiceSlice::smooth);
    // Offset of each lane's table within the flattened noise tables, so that one gather can read
    // from different tables.
    vi noiseBase;
    for (int j = 0; j < W; ++j)
        noiseBase[j] = k[j < count ? j : 0].noiseTable * kNoiseTableSize;

    Lanes s;
    s.osc1Phase = loadLanes(v, count, [](CVoice& x) { return x.osc1Phase; });
    s.osc2Phase = loadLanes(v, count, [](CVoice& x) { return x.osc2Phase; });
    s.osc1Pitch = loadLanes(v, count, [](CVoice& x) { return x.osc1Pitch; });
    s.osc2Pitch = loadLanes(v, count, [](CVoice& x) { return x.osc2Pitch; });
    s.smoothedCutoff = loadLanes(v, count, [](CVoice& x) { return x.smoothedCutoff; });
    s.smoothedFm = loadLanes(v, count, [](CVoice& x) { return x.smoothedFm; });
    s.gain = loadLanes(v, count, [](CVoice& x) { return x.gain; });
    s.noiseIndex = loadLanesi(v, count, [](CVoice& x) { return x.noiseIndex; });
    for (int j = 0; j < W; ++j)
        s.random[j] = job.randomStarts != nullptr ? job.randomStarts[j < count ? j : 0] : 0u;
    loadCascade(s.noiseFilter, v, count, &CVoice::noiseFilter);
    loadCascade(s.filterA, v, count, &CVoice::filterA);
    loadCascade(s.filterB, v, count, &CVoice::filterB);
    for (int st = 0; st < CFxPhaser::kNumStages; ++st)
        s.phaser.stage[st] = loadLanes(v, count, [&](CVoice& x) { return x.phaser.stages[st].state; });
    s.phaser.feedbackMemory = loadLanes(v, count, [](CVoice& x) { return x.phaser.feedbackMemory; });
    loadBiquad(s.up1, v, count, &CDistortion::up1);
    loadBiquad(s.up2, v, count, &CDistortion::up2);
    loadBiquad(s.up3, v, count, &CDistortion::up3);
    loadBiquad(s.down1, v, count, &CDistortion::down1);
    loadBiquad(s.down2, v, count, &CDistortion::down2);
    loadBiquad(s.down3, v, count, &CDistortion::down3);
    loadEnvelope(s.modEnv, v, count, &CVoice::modEnv);
    loadEnvelope(s.filterEnv, v, count, &CVoice::filterEnv);
    loadEnvelope(s.ampEnv, v, count, &CVoice::ampEnv);

    const float* noiseFlat = &noiseTables[0][0];
    // One row per sample with a column per lane, so the voices can be added one by one after the
    // vector work.
    alignas(32) float contribution[kChunk][W];
    vf filtered[kChunk]; // the voices after their filters, before the distortion
    vf amp[kChunk];      // the amplitude envelope at each sample

    // Declared outside the chunk loop so that a steady pitch stays cached across chunks; zeroing
    // leaves valid false.
    PitchMemo pitch1 {}, pitch2 {};
    TableMemo table1 {}, table2 {};
    for (int start = 0; start < n; start += kChunk)
    {
        // Compares the remainder instead of start + kChunk, which could overflow for n near the
        // int limit. With n = 100 the chunks are 0 to 64 and 64 to 100.
        const int end = n - start < kChunk ? n : start + kChunk;
        for (int i = start; i < end; ++i)
        {
            const float l1 = in.lfo1[i];
            const float l2 = in.lfo2[i];
            // All three envelopes are read at the level before this sample's step; they advance at
            // the end of the loop body.
            const vf me = s.modEnv.level;

            vf pw = pwBase;
            if (lfo1Dest == kLfo1ToPulseWidth)
                pw = pw - kHalfPiBelow * l1;
            if (modEnvDest == kModEnvToPulseWidth)
                pw = pw - kHalfPiBelow * X * me;

            vf o2;
            if (osc2Wave == kWaveSineOrNoise)
            {
                // With sync on, the noise comes from a repeating 256-entry table that oscillator 1
                // restarts, which gives it a pitch; without sync it is drawn from the random
                // generator and filtered.
                if (sync)
                {
                    o2 = gather(noiseFlat, noiseBase + s.noiseIndex);
                    s.noiseIndex = (s.noiseIndex + 1) & 255;
                }
                else
                {
                    vf P = noiseCoef;
                    if (modEnvDest == kModEnvToOsc2Pitch)
                        P = noiseCoef * (1.0f + me * me * X);
                    P = select(P > 0.999f, splat(0.999f), P);
                    // Written as not >= so that NaN also ends at the lower limit.
                    P = select(~(P >= 0.001f), splat(0.001f), P);
                    // Must use the constants of skipDraws, which computed each lane's starting
                    // state, and must step before use, as that state lies just before the lane's
                    // first draw. The final states are not written back: renderVoiceLanes has
                    // already moved the shared generator past all draws.
                    s.random = s.random * 1103515245u + 12345u;
                    // Fifteen upper bits, 0 to 32767, map to -1 up to just under 1; 16384 gives 0.
                    const vi r = (vi) ((s.random >> 16) & 0x7FFFu);
                    const vf white = toFloat(r) / 16384.0f - 1.0f;
                    s.noiseFilter.tick(white, P, splat(0.0f));
                    o2 = s.noiseFilter.s2;
                }
            }
            else
            {
                // Glides by a fixed share of the remaining distance: with a coefficient of 0.1,
                // going from 0 to 1 passes 0.1 and then 0.19.
                s.osc2Pitch = (osc2Target - s.osc2Pitch + 1e-14f) * glideCoef + s.osc2Pitch;
                // Modulation is added to a copy; added to the state, it would accumulate from
                // sample to sample.
                vf p2 = s.osc2Pitch;
                if (lfo1Dest == kLfo1ToOsc2Pitch || lfo1Dest == kLfo1ToBothPitches)
                    p2 = p2 + 8.0f * l1;
                if (lfo2Dest == kLfo2ToBothPitches)
                    p2 = p2 + 8.0f * l2;
                if (modEnvDest == kModEnvToOsc2Pitch)
                    p2 = p2 + 8.0f * X * me;
                const vf inc2 = pitch2.of(p2);
                // A wave number past kWaveSquare is silent, though its phase still advances.
                o2 = osc2Wave <= kWaveSquare && osc2Wave != kWaveSineOrNoise
                         ? oscSampleV(osc2Wave, s.osc2Phase, table2.of(inc2), pw)
                         : splat(0.0f);
                s.osc2Phase += inc2;
                // NaN included: the scalar wrap takes it to 0 by its far branch.
                const vi wrap = ~(s.osc2Phase < kTwoPi);
                if (any(wrap))
                    wrapDownV(s.osc2Phase, wrap);
            }

            s.osc1Pitch = (osc1Target - s.osc1Pitch + 1e-14f) * glideCoef + s.osc1Pitch;
            vf p1 = s.osc1Pitch;
            if (lfo1Dest == kLfo1ToBothPitches)
                p1 = p1 + 8.0f * l1;
            if (lfo2Dest == kLfo2ToBothPitches)
                p1 = p1 + 8.0f * l2;
            // Read before the smoothing step, so a sample uses the previous FM value. The cutoff
            // below is used after its step; both orders matter for identical bits.
            vf fmNow = s.smoothedFm;
            s.smoothedFm = (fmTarget - s.smoothedFm + 1e-14f) * smooth + s.smoothedFm;
            if (lfo1Dest == kLfo1ToFm)
                fmNow = fmNow + l1;
            if (modEnvDest == kModEnvToFm)
                fmNow = fmNow + X * me;
            const vf pitchInc = pitch1.of(p1);
            // Lanes where FM cannot change the increment: its term is below 2^-97 here, while half
            // a rounding step of the increment is at least 2^-84. A NaN in any operand fails the
            // test and takes the full formula.
            const vi shortcut = (absv(fmNow) < kFmNegligible) & (pitchInc >= kIncrementFloor) & (absv(o2) <= 4.0f);
            vf inc1 = pitchInc;
            // The fifth power keeps the sign of the FM amount and leaves small amounts subtle: 0.5
            // with o2 = 1 adds about 0.049 radians. The result can be negative, so the phase may
            // run backwards; hence absv for the table choice and the upward wrap.
            if (laneBits(shortcut) != (1 << W) - 1)
                inc1 = select(shortcut, pitchInc, pitchInc + fmNow * fmNow * fmNow * fmNow * fmNow * o2 * kHalfPiBelow);
            const vf o1 = oscSampleV(osc1Wave, s.osc1Phase, table1.of(absv(inc1)), pw);
            s.osc1Phase += inc1;
            const vi up = s.osc1Phase >= kTwoPi;
            // Below 0, or NaN (an FM term that overflowed): wrapped up, a NaN to 0.
            const vi down = ~up & ~(s.osc1Phase >= 0.0f);
            if (any(up))
            {
                wrapDownV(s.osc1Phase, up);
                // Hard sync: when oscillator 1 completes a period forwards, oscillator 2 restarts
                // at 0. Its sample was already read, so the restart is heard from the next one. A
                // backward wrap does not trigger it.
                if (sync)
                {
                    s.osc2Phase = select(up, splat(0.0f), s.osc2Phase);
                    s.noiseIndex = selecti(up, splati(0), s.noiseIndex);
                }
            }
            if (any(down))
                wrapUpV(s.osc1Phase, down);

            // Comes after the FM term, which therefore sees oscillator 2 before ring modulation.
            if (ring)
                o2 = o2 * o1;

            vf y = o1 * (1.0f - mix) + o2 * mix;

            s.smoothedCutoff = (cutoffBase - s.smoothedCutoff + 1e-14f) * smooth + s.smoothedCutoff;
            vf c = envAmt * s.filterEnv.level + s.smoothedCutoff;
            if (lfo1Dest == kLfo1ToCutoff)
                c = c + l1;
            if (lfo2Dest == kLfo2ToCutoff)
                c = c + l2;
            // Limits the cutoff control before the fourth power; NaN becomes 0.01. A control of
            // 0.5 gives f = 0.0625 times rateRatio, and 0.99 about 0.96 times.
            c = select(c > 0.99f, splat(0.99f), c);
            c = select(~(c >= 0.01f), splat(0.01f), c);
            const vf f = c * c * c * c * rateRatio;
            y = voiceFilterV(s, filterType, y, f, resonance, rateRatio);

            // Indexed from the start of the chunk, not of the buffer. The envelope is saved
            // alongside because it will have moved on by the time the output loop runs.
            filtered[i - start] = y;
            amp[i - start] = s.ampEnv.level;

            s.modEnv.advance();
            s.filterEnv.advance();
            s.ampEnv.advance();
        }
        // The distortion and the output stage in a loop of their own: the
        // twelve sections of the HQ distortion are one long chain within a
        // sample but only a short one from sample to sample, so with the
        // oscillators and the filter out of the way the CPU overlaps the
        // chains of successive samples.
        distortRun(s, filtered, filtered, end - start, distortionType, hq);
        for (int i = start; i < end; ++i)
        {
            vf y = filtered[i - start];

            // The LFO's magnitude lowers the level: 0.5 and -0.5 both halve it.
            if (lfo2Dest == kLfo2ToAmplitude)
                y = y * (1.0f - std::fabs(in.lfo2[i]));

            const vf a = amp[i - start];
            // The envelope multiplies twice, so its level acts squared: 0.5 gives a quarter of the
            // amplitude. The order of the factors decides the rounding and must stay.
            const vf added = a * y * a * s.gain * in.gate[i];
            std::memcpy(contribution[i - start], &added, sizeof added);

            // The gain is used before it moves. The small constant keeps a fade toward 0 from
            // sinking into denormals.
            s.gain = s.gain + (gainTarget - s.gain) * smooth + 1e-14f;
        }
        // In voice order, as one voice after the other would have added.
        float* out = job.out;
        for (int i = start; i < end; ++i)
        {
            float o = out[i];
            // Starts from the value already in out and adds lane by lane; summing the lanes first
            // would round differently. Stopping at count leaves out the padding lanes.
            for (int j = 0; j < count; ++j)
                o += contribution[i - start][j];
            out[i] = o;
        }
    }

    for (int j = 0; j < count; ++j)
    {
        CVoice& x = *v[j];
        x.osc1Phase = s.osc1Phase[j];
        x.osc2Phase = s.osc2Phase[j];
        x.osc1Pitch = s.osc1Pitch[j];
        x.osc2Pitch = s.osc2Pitch[j];
        x.smoothedCutoff = s.smoothedCutoff[j];
        x.smoothedFm = s.smoothedFm[j];
        x.gain = s.gain[j];
        // Fits because the index is masked to 0 to 255 or reset to 0.
        x.noiseIndex = (uint8_t) s.noiseIndex[j];
        for (int st = 0; st < CFxPhaser::kNumStages; ++st)
            x.phaser.stages[st].state = s.phaser.stage[st][j];
        x.phaser.feedbackMemory = s.phaser.feedbackMemory[j];
    }
    // Filters that the layer did not use go back with the values they were loaded with.
    storeCascade(s.noiseFilter, v, count, &CVoice::noiseFilter);
    storeCascade(s.filterA, v, count, &CVoice::filterA);
    storeCascade(s.filterB, v, count, &CVoice::filterB);
    storeBiquad(s.up1, v, count, &CDistortion::up1);
    storeBiquad(s.up2, v, count, &CDistortion::up2);
    storeBiquad(s.up3, v, count, &CDistortion::up3);
    storeBiquad(s.down1, v, count, &CDistortion::down1);
    storeBiquad(s.down2, v, count, &CDistortion::down2);
    storeBiquad(s.down3, v, count, &CDistortion::down3);
    storeEnvelope(s.modEnv, v, count, &CVoice::modEnv);
    storeEnvelope(s.filterEnv, v, count, &CVoice::filterEnv);
    storeEnvelope(s.ampEnv, v, count, &CVoice::ampEnv);
}

} // namespace
#undef HALVORINE_LANE_INLINE
} // namespace HALVORINE_LANE_NAMESPACE
} // namespace halvorine
