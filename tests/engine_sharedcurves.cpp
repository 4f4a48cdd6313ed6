// The envelope and amount curves and the per-thread random numbers.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "patch/SharedCurves.h"

using namespace halvorine;

TEST(SharedCurves, CurveEnds)
{
    EXPECT_EQ(envelopeTimeCurve(0.0f), 86.5f);
    EXPECT_EQ(envelopeTimeCurve(0.5f), 11072.0f);
    EXPECT_EQ(envelopeTimeCurve(1.0f), 1417216.0f);
    EXPECT_EQ(amountCurve(0.0f), 0.0f);
    EXPECT_EQ(amountCurve(1.0f), 0.899999976f);
    EXPECT_EQ(amountCurve(0.5f), 0.1125f);
}

TEST(SharedCurves, RandomStaysInFifteenBitsAndRepeatsFromASeed)
{
    seedRandom(42);
    std::vector<int32_t> first;
    int32_t lo = 32767, hi = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const int32_t r = random15();
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        if (i < 16)
            first.push_back(r);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);
    seedRandom(42);
    for (int32_t r : first)
        EXPECT_EQ(random15(), r);

    for (int i = 0; i < 100000; ++i)
    {
        const float f = randomFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 0.999969482421875f);
    }
}

TEST(SharedCurves, EachThreadDrawsFromItsOwnGenerator)
{
    // A seed on one thread does not move another thread's sequence, and two
    // threads drawing at once never share (or race on) one state.
    seedRandom(7);
    const int32_t expected = random15();
    seedRandom(7);
    std::vector<int32_t> other;
    std::thread t([&] {
        seedRandom(99);
        for (int i = 0; i < 1000; ++i)
            other.push_back(random15());
    });
    t.join();
    EXPECT_EQ(random15(), expected);
    seedRandom(99);
    for (int32_t r : other)
        EXPECT_EQ(random15(), r);
}
