#pragma once
// Golden renders: a fixed input that does not depend on the standard
// library's distributions, and a hash of output bit patterns, so a reordered
// sum, a contracted multiply-add or a changed constant shows as a new hash.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/FastMath.h"

namespace halvorine::test {

struct GoldenInput
{
    uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float)(int32_t)state * (1.0f / 2147483648.0f);
    }
};

struct BitHash
{
    uint64_t h = 1469598103934665603ull;
    void add(float x)
    {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        for (int i = 0; i < 4; ++i)
        {
            h ^= (b >> (8 * i)) & 255u;
            h *= 1099511628211ull;
        }
    }
};

inline uint32_t bitsOf(float x) { return floatToBits(x); }
inline float floatOf(uint32_t b) { return bitsToFloat(b); }

inline bool isDenormalOrNegZero(float x)
{
    const uint32_t b = bitsOf(x);
    return (b & 0x7F800000u) == 0 && b != 0;
}

// Uniform noise in [-level, level] from a fixed seed.
inline std::vector<float> uniformNoise(int n, unsigned seed, float level)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-level, level);
    std::vector<float> v(size_t(n > 0 ? n : 0));
    for (auto& x : v)
        x = dist(gen);
    return v;
}

} // namespace halvorine::test
