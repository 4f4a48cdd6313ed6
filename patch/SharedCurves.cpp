#include "patch/SharedCurves.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace halvorine {

float envelopeTimeCurve(float x)
{
    return powf(2.0f, (x - 1.0f) * 14.0f) * 1417216.0f;
}

float amountCurve(float x)
{
    return ((x * x) * x) * 0.9f;
}

namespace {

// Threads started within the same second would otherwise share a seed.
std::atomic<uint32_t> seedSalt { 0 };

uint32_t clockSeed()
{
    const uint32_t salt = seedSalt.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
    return (uint32_t) std::time(nullptr) ^ salt;
}

// A linear congruential step of the classic library kind: cheap, no
// allocation, and the 15 bits we hand out come from the well-mixed top half.
struct ThreadGenerator
{
    uint32_t state = clockSeed();

    int32_t next()
    {
        state = state * 1103515245u + 12345u;
        return (int32_t) ((state >> 16) & 0x7FFFu);
    }
};

// A plug-in is loaded with dlopen, and glibc gives a dynamically loaded
// module's thread-local storage to each thread lazily, with malloc, at the
// thread's first touch: the audio thread's first noise sample would allocate.
// The initial-exec model puts these few bytes in the static block that glibc
// keeps for loaded modules instead, so no thread ever allocates for them.
#if defined(__GNUC__) && ! defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ThreadGenerator generator;

} // namespace

int32_t random15()
{
    return generator.next();
}

float randomFloat()
{
    return (float) random15() * 0.000030517578125f;
}

void seedRandom(unsigned seed)
{
    generator.state = seed;
}

uint32_t randomState()
{
    return generator.state;
}

} // namespace halvorine
