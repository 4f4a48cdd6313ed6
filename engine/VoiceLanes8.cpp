// The eight-lane kernel, for CPUs with AVX2; renderVoiceLanes calls it only
// after asking the CPU. The headers come first so that their inline code
// keeps the plain x86-64 target; only what follows the pragma is built for
// AVX2 (which brings no FMA: every operation stays the written one).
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

// GCC for Windows cannot align stack slots to the 32 bytes that spilled AVX
// vectors need, yet writes aligned moves to them, which fault. The Windows
// build has the assembler encode every aligned vector move as an unaligned
// one (cmake/WindowsBuild.cmake defines HALVORINE_UNALIGNED_VECTOR_MOVES when
// it does); without that the DLL keeps to the four-lane kernel.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) \
    && (! defined(_WIN32) || defined(HALVORINE_UNALIGNED_VECTOR_MOVES))
#pragma GCC push_options
#pragma GCC target("avx2")
#define HALVORINE_LANES 8
#define HALVORINE_LANE_NAMESPACE lanes8
#include "engine/VoiceLanesKernel.h"

namespace halvorine::detail {

void renderVoiceLanes8(const VoiceLaneJob& job)
{
    lanes8::renderLanes(job);
}

} // namespace halvorine::detail
#pragma GCC pop_options
#else
namespace halvorine::detail {
void renderVoiceLanes8(const VoiceLaneJob& job)
{
    renderVoiceLanes4(job);
}
} // namespace halvorine::detail
#endif
