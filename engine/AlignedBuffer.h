#pragma once
// 32-byte-aligned float arrays for the engine's grow-only buffers (the
// oversampler's two channels and the layer renderer's scratch). The audio
// thread allocates only when a stretch arrives that is longer than any before.

#include <cstddef>
#include <cstdlib>

namespace halvorine {

// n floats, 32-byte aligned, contents undefined; null when memory is short.
inline float* allocateAlignedBuffer(size_t n)
{
    // aligned_alloc wants a size that is a multiple of the alignment.
    size_t bytes = (n * sizeof(float) + 31) & ~size_t(31);
    if (bytes == 0)
        bytes = 32;
    return static_cast<float*>(std::aligned_alloc(32, bytes));
}

inline void freeAlignedBuffer(float* buffer)
{
    if (buffer != nullptr)
        std::free(buffer);
}

} // namespace halvorine
