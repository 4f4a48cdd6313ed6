#include "engine/VoiceLanes.h"

#include <atomic>
#include <cstdlib>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) \
    && (! defined(_WIN32) || defined(HALVORINE_UNALIGNED_VECTOR_MOVES))
#include <cpuid.h>
#endif

#include "patch/SharedCurves.h"
#include "engine/Voice.h"

namespace halvorine {

namespace {

bool cpuHasAvx2()
{
    // On Windows the eight-lane kernel exists only where it is safe to run
    // (see VoiceLanes8.cpp).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) \
    && (! defined(_WIN32) || defined(HALVORINE_UNALIGNED_VECTOR_MOVES))
    // Asked directly rather than through the compiler's feature cache, which
    // is filled by a constructor that need not have run before this module's
    // own. The CPU having AVX2 is not enough: the kernel must also have
    // enabled saving the wide registers (OSXSAVE, then XCR0's SSE and AVX
    // state bits), or the first eight-lane instruction would fault.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((c & osxsave) == 0 || (c & avx) == 0)
        return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6u) != 6u)
        return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    return (b & (1u << 5)) != 0;
#else
    return false;
#endif
}

bool avx2ForbiddenByEnvironment()
{
    const char* v = std::getenv("HALVORINE_NO_AVX2");
    return v != nullptr && v[0] != '\0' && ! (v[0] == '0' && v[1] == '\0');
}

// Read once when the module loads (getenv and the CPU query are not for the
// audio thread); the hook below may narrow it later.
const int kWidestLanes = (cpuHasAvx2() && ! avx2ForbiddenByEnvironment()) ? 8 : 4;
std::atomic<int> laneWidth { kWidestLanes };

// The generator of random15 is a linear congruential step; k steps of it are
// again one such step, with multiplier A^k and increment c(A^(k-1) + ... + 1).
// That gives each lane the state its voice would have found after the voices
// before it had drawn their samples.
uint32_t skipDraws(uint32_t state, uint64_t k)
{
    uint32_t multiplier = 1103515245u, increment = 12345u;
    uint32_t accMul = 1u, accAdd = 0u;
    while (k != 0)
    {
        if (k & 1u)
        {
            accMul = accMul * multiplier;
            accAdd = accAdd * multiplier + increment;
        }
        increment = increment * multiplier + increment;
        multiplier = multiplier * multiplier;
        k >>= 1;
    }
    return state * accMul + accAdd;
}

} // namespace

int voiceLaneWidth()
{
    return laneWidth.load(std::memory_order_relaxed);
}

void setVoiceLaneWidth(int width)
{
    int w = kWidestLanes;
    if (width == 1 || width == 4)
        w = width;
    else if (width == 8)
        w = kWidestLanes; // 4 without AVX2 or with HALVORINE_NO_AVX2 set
    laneWidth.store(w, std::memory_order_relaxed);
}

void renderVoiceLanes(CVoice* const* voices, int count, float* out, int n, const VoiceLaneInputs& in)
{
    if (count <= 0 || n < 0)
        return;
    if (count > kMaxVoiceLanes)
        count = kMaxVoiceLanes;

    CVoiceSlice slices[kMaxVoiceLanes];
    for (int j = 0; j < count; ++j)
        slices[j] = voices[j]->beginSlice(in.rate);

    const CLayer& L = *voices[0]->layer;
    const bool drawsNoise = L.osc2Wave == kWaveSineOrNoise && (L.oscFlags & kOscSync) == 0;
    uint32_t starts[kMaxVoiceLanes];
    if (drawsNoise)
    {
        // The draws of one voice run back to back, voice after voice.
        const uint32_t first = randomState();
        for (int j = 0; j < count; ++j)
            starts[j] = skipDraws(first, (uint64_t) j * (uint64_t) n);
        seedRandom(skipDraws(first, (uint64_t) count * (uint64_t) n));
    }

    const detail::VoiceLaneJob job { voices, count, out, n, &in, slices, drawsNoise ? starts : nullptr };
    if (voiceLaneWidth() == 8)
        detail::renderVoiceLanes8(job);
    else
        detail::renderVoiceLanes4(job);
}

} // namespace halvorine
