/*
 * Checks the fast sine, tanh, power-of-two and floor routines in two ways: exact bits at chosen
 * inputs, and a tolerance against the C library over a sweep. The lookup tables are pinned first,
 * and later cases take their expected values from those entries, so a wrong table entry can fail
 * several tests at once.
 */
#include "engine/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace halvorine;

namespace {

// Unlike ==, this tells -0 from +0 and accepts a NaN that has the same bits.
bool sameBits(float a, float b) { return floatToBits(a) == floatToBits(b); }

} // namespace

TEST(FloorByRounding, MatchesFloorAcrossIntegerEdges)
{
    const float cases[] = { 0.0f, -0.0f, 0.25f, 0.5f, 0.9999999f, 1.0f, 1.5f, 2.5f, -0.5f, -1.0f,
                            -1.5f, -1e-7f, 1e-30f, 2047.9999f, 127.99999f, -126.00001f, 1e6f };
    // -1e-7f is well beyond the 2^-26 limit (about 1.5e-8) of the next test, so it must still give
    // -1.
    for (float x : cases)
        EXPECT_EQ(floorByRounding(x), (int)std::floor(x)) << "x = " << x;
}

TEST(FloorByRounding, TinyNegativesRoundToZero)
{
    // In single precision 2x - 0.5 is exactly -0.5 once |x| <= 2^-26, and -0.5
    // converts to 0. Every caller tolerates it (fastExp2 still gives 1.0).
    for (float x : { -0.00000001f, -1e-30f, -1.4e-45f })
        EXPECT_EQ(floorByRounding(x), 0) << "x = " << x;
}

TEST(LookupTables, PinnedEntries)
{
    EXPECT_EQ(sineQuarterTable[0], 0.0f);
    EXPECT_EQ(sineQuarterTable[512], 1.0f);
    EXPECT_EQ(sineQuarterTable[1], 0.0030679565f);
    // Entries are 1/256 apart: entry 128 is x = 0.5 and entry 2048 is x = 8.
    EXPECT_EQ(tanhTable[0], 0.0f);
    EXPECT_EQ(tanhTable[128], tanhf(0.5f));
    EXPECT_EQ(tanhTable[2048], 0.99999976f);

    // Entry i is 2^(i/256) - 1 in units of 2^-23, rounded down: entry 1 is 22743.8, stored as
    // 22743, and entry 256 is a full 2^23.
    const struct { int index; uint32_t value; } exp2Cases[] = {
        { 0, 0u }, { 1, 22743u }, { 128, 3474675u }, { 255, 8343243u }, { 256, 8388608u }
    };
    for (const auto& c : exp2Cases)
        EXPECT_EQ(exp2MantissaTable[c.index], c.value) << "entry " << c.index;

    uint32_t rebuilt[kExp2Entries] = {};
    EXPECT_EQ(buildExp2Table(rebuilt), rebuilt);
    for (int i = 0; i < kExp2Entries; ++i)
        EXPECT_EQ(rebuilt[i], exp2MantissaTable[i]) << "entry " << i;
}

TEST(TableSine, PinnedPhases)
{
    // A whole turn is 2^32, so a quarter is 2^30, or 512 table steps of 2^21 each.
    const struct { uint32_t phase; float expected; } cases[] = {
        { 0u, 0.0f },
        { 1u << 21, 0.0030679565f },  // index 1, no fraction: entry 1 itself
        { 1u << 30, 1.0f },
        { 1u << 31, -0.0f },          // the negated +0 of entry 0
        { 3u << 30, -1.0f },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameBits(tableSine(c.phase), c.expected))
            << "phase " << c.phase << " gave " << tableSine(c.phase);
}

TEST(TableSine, FollowsTheSineInEveryQuadrant)
{
    // A swapped mirror or sign in one quadrant shows up as an error near 1.
    for (uint64_t p = 0; p < (1ull << 32); p += 0x00F1F1F1ull)
    {
        // The 64-bit p can pass 2^32 and end the loop; a 32-bit counter would wrap and run
        // forever.
        const double expected = std::sin(2.0 * M_PI * (double)p / 4294967296.0);
        EXPECT_NEAR(tableSine((uint32_t)p), expected, 2e-5) << "phase " << p;
    }
}

TEST(TableTanh, PinnedInputs)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float t8 = tanhf(8.0f);
    EXPECT_EQ(t8, 0.99999976f);
    // Inputs past 8 are held at the last entry, and NaN must land there too.
    const struct { float x; float expected; } cases[] = {
        { 0.5f, tanhTable[128] }, { -0.5f, -tanhTable[128] }, { 8.0f, t8 },
        { 100.0f, t8 },           { nan, t8 },                { -8.0f, -t8 },
        { 0.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameBits(tableTanh(c.x), c.expected)) << "x = " << c.x << " gave " << tableTanh(c.x);
}

TEST(TableTanh, InterpolatesCloseToTanh)
{
    // The step is 1.5 table steps, so x falls alternately on an entry and halfway between two.
    for (float x = -9.0f; x <= 9.0f; x += 0.001953125f * 3.0f)
        EXPECT_NEAR(tableTanh(x), std::tanh((double)x), 3e-6) << "x = " << x;
    EXPECT_NEAR(tableTanh(7.9999995f), std::tanh(7.9999995), 1e-6);  // the last step reads entry 2048
}

TEST(FastExp2, PinnedInputs)
{
    const struct { float x; float expected; } cases[] = {
        { 0.0f, 1.0f },   { 1.0f, 2.0f },       { -1.0f, 0.5f },
        { 10.0f, 1024.0f }, { 0.5f, 1.4142135f }, { -0.00000001f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameBits(fastExp2(c.x), c.expected)) << "x = " << c.x << " gave " << fastExp2(c.x);
    EXPECT_EQ(fastExp2(0.5f), (float)std::sqrt(2.0));
}

TEST(FastExp2, CloseToExp2OverThePitchRange)
{
    for (float x = -40.0f; x < 20.0f; x += 0.0137f)
    {
        const double expected = std::exp2((double)x);
        // The ratio keeps the check meaningful at 2^-40, where an absolute tolerance would accept
        // zero.
        EXPECT_NEAR(fastExp2(x) / expected, 1.0, 1.5e-6) << "x = " << x;
    }
}
