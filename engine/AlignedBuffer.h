#pragma once
// 32-byte-aligned float arrays for the engine's grow-only buffers (the
// oversampler's two channels and the layer renderer's scratch). The audio
// thread allocates only when a stretch arrives that is longer than any before.

#include <cstddef>
#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace halvorine {

// n floats, 32-byte aligned, contents undefined; null when memory is short.
inline float* allocateAlignedBuffer(size_t n)
{
    // aligned_alloc wants a size that is a multiple of the alignment.
    size_t bytes = (n * sizeof(float) + 31) & ~size_t(31);
    if (bytes == 0)
        bytes = 32;
#ifdef _WIN32
    // The Windows C library has no aligned_alloc; its own aligned heap calls pair up.
    return static_cast<float*>(_aligned_malloc(bytes, 32));
#else
    return static_cast<float*>(std::aligned_alloc(32, bytes));
#endif
}

inline void freeAlignedBuffer(float* buffer)
{
    if (buffer != nullptr)
    {
#ifdef _WIN32
        _aligned_free(buffer);
#else
        std::free(buffer);
#endif
    }
}

} // namespace halvorine
