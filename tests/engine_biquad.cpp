/*
 * Checks the second-order filter section bit for bit: tick, the in-place processBlock, reset and
 * the loading of coefficients. Each test loads a row, feeds samples in order and compares the
 * outputs or the running state in x1, x2, y1 and y2, which carries the signal from one call to the
 * next. Comparisons go through bitsOf where the sign of a zero, a denormal or the rounding of a
 * single operation matters, since a plain float comparison treats +0 and -0 as equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/BiquadFPU.h"
#include "support/GoldenBits.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// The first row of the voice distortion's low-pass: realistic coefficients
// whose impulse response rings for a while.
const float kRow[kBiquadRowSize] = { 0.10123333f, 0.17833292f, 0.10123333f, 0.881616f, -0.26241556f, 0.0f };

std::vector<float> noise(int n, unsigned seed) { return uniformNoise(n, seed, 1.0f); }

// Compares bits, so a +0 in one section and a -0 in the other count as different. EXPECT instead
// of ASSERT lets all four values report in one run.
void expectSameState(const CBiquadFPU& a, const CBiquadFPU& b)
{
    EXPECT_EQ(bitsOf(a.x1), bitsOf(b.x1));
    EXPECT_EQ(bitsOf(a.x2), bitsOf(b.x2));
    EXPECT_EQ(bitsOf(a.y1), bitsOf(b.y1));
    EXPECT_EQ(bitsOf(a.y2), bitsOf(b.y2));
}

} // namespace

TEST(BiquadFPU, FreshSectionOutputsZero)
{
    CBiquadFPU s;
    for (float x : { 1.0f, -3.5f, 1e30f, 0.25f, 0.0f })
        EXPECT_EQ(bitsOf(s.tick(x)), 0u) << x;
}

TEST(BiquadFPU, IdentityPassesNormalsAndFlushesTheRestToPlusZero)
{
    const float identity[kBiquadRowSize] = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const float minNormal = std::numeric_limits<float>::min();
    struct Case
    {
        float in;
        uint32_t expectedBits;
    };
    const Case cases[] = {
        { 1.0f, bitsOf(1.0f) },
        { -0.75f, bitsOf(-0.75f) },
        { minNormal, bitsOf(minNormal) },
        { -minNormal, bitsOf(-minNormal) },
        { std::numeric_limits<float>::max(), bitsOf(std::numeric_limits<float>::max()) },
        { 0.0f, 0u },
        { -0.0f, 0u },
        { floatOf(0x00000001u), 0u },  // smallest denormal
        { floatOf(0x807FFFFFu), 0u },  // largest negative denormal
        { floatOf(0x00400000u), 0u },
    };
    // One section runs through the whole list, because its zero factors cancel whatever earlier
    // cases left behind. An infinity in the list would break this: multiplied by zero it becomes
    // NaN and spoils the cases after it.
    CBiquadFPU s;
    s.setCoefficients(identity);
    for (const auto& c : cases)
    {
        const float out = s.tick(c.in);
        EXPECT_EQ(bitsOf(out), c.expectedBits) << "input bits " << std::hex << bitsOf(c.in);
        // The state must keep the flushed value too, or a denormal would return through the
        // feedback.
        EXPECT_EQ(bitsOf(s.y1), c.expectedBits);
    }
}

TEST(BiquadFPU, DecayingImpulseEndsInExactPlusZeroWithoutDenormals)
{
    struct Case
    {
        const char* name;
        float row[kBiquadRowSize];
    };
    const Case cases[] = {
        { "one pole", { 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f } },
        { "negative pole", { 1.0f, 0.0f, 0.0f, -0.7f, 0.0f, 0.0f } },
        { "resonant pair", { 1.0f, 0.0f, 0.0f, 1.8f, -0.81f, 0.0f } },
        { "distortion row", { 0.10123333f, 0.17833292f, 0.10123333f, 0.881616f, -0.26241556f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CBiquadFPU s;
        s.setCoefficients(c.row);
        float out = s.tick(1.0f);
        int zerosInARow = 0;
        // A single zero can be a passing one, so sixteen in a row are asked for and a non-zero
        // sample restarts the count. With the 0.5 pole, sample i is 2^-(i+1): i = 125 gives
        // 2^-126, the smallest normal float, i = 126 is flushed to +0, and the loop ends after i =
        // 141.
        for (int i = 0; i < 20000 && zerosInARow < 16; ++i)
        {
            out = s.tick(0.0f);
            ASSERT_FALSE(isDenormalOrNegZero(out)) << "sample " << i;
            ASSERT_FALSE(isDenormalOrNegZero(s.y1));
            ASSERT_FALSE(isDenormalOrNegZero(s.y2));
            zerosInARow = bitsOf(out) == 0 ? zerosInARow + 1 : 0;
        }
        EXPECT_EQ(zerosInARow, 16) << "the response never reached +0";
        EXPECT_EQ(bitsOf(s.y1), 0u);
        EXPECT_EQ(bitsOf(s.y2), 0u);
    }
}

TEST(BiquadFPU, ProcessBlockEqualsTickSampleBySample)
{
    std::vector<float> in = noise(1000, 7);
    // Mix in the values the flush cares about.
    in[10] = -0.0f;
    in[11] = floatOf(0x00000003u);
    in[12] = floatOf(0x80012345u);
    // Length 0 must leave the state as it was, which the comparison at the end of the round
    // checks.
    for (int n : { 0, 1, 2, 63, 1000 })
    {
        SCOPED_TRACE(n);
        CBiquadFPU byTick, byBlock;
        byTick.setCoefficients(kRow);
        byBlock.setCoefficients(kRow);
        // Start both from the same non-trivial state.
        for (float x : { 0.3f, -0.2f, 0.9f })
        {
            byTick.tick(x);
            byBlock.tick(x);
        }
        std::vector<float> expected(in.begin(), in.begin() + n);
        for (auto& x : expected)
            x = byTick.tick(x);
        std::vector<float> buffer(in.begin(), in.begin() + n);
        byBlock.processBlock(buffer.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(bitsOf(buffer[i]), bitsOf(expected[i])) << "sample " << i;
        expectSameState(byTick, byBlock);
    }
}

TEST(BiquadFPU, ProcessBlockSplitAnywhereGivesTheSameSignal)
{
    const std::vector<float> in = noise(512, 11);
    CBiquadFPU whole, split;
    whole.setCoefficients(kRow);
    split.setCoefficients(kRow);
    std::vector<float> a = in, b = in;
    whole.processBlock(a.data(), 512);
    split.processBlock(b.data(), 100);
    // The empty call sits between the parts, 100 + 0 + 412 = 512, and must not disturb the state
    // the last part continues from.
    split.processBlock(b.data() + 100, 0);
    split.processBlock(b.data() + 100, 412);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << i;
}

TEST(BiquadFPU, ResetThenSilenceIsSilenceWithCoefficientsKept)
{
    // The second row has its poles at a radius of about 0.997, so it still rings strongly after 64
    // samples and shows an incomplete reset. Negative factors times zero give -0, yet the output
    // must be +0.
    const float rows[][kBiquadRowSize] = {
        { 0.10123333f, 0.17833292f, 0.10123333f, 0.881616f, -0.26241556f, 0.0f },
        { 2.0f, -3.0f, 4.0f, 1.99f, -0.995f, 0.0f },
        { -1.0f, 1.0f, -1.0f, -1.5f, -0.9f, 123.0f },
    };
    for (const auto& row : rows)
    {
        CBiquadFPU s;
        s.setCoefficients(row);
        for (float x : noise(64, 3))
            s.tick(x);
        s.reset();
        // These checks are needed because the silence below would also pass if reset had cleared
        // the coefficients.
        EXPECT_EQ(bitsOf(s.b0), bitsOf(row[0]));
        EXPECT_EQ(bitsOf(s.fb2), bitsOf(row[4]));
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(bitsOf(s.tick(0.0f)), 0u);
    }
}

TEST(BiquadFPU, SetCoefficientsKeepsStateAndIgnoresSixthValue)
{
    float rowA[kBiquadRowSize], rowB[kBiquadRowSize];
    std::memcpy(rowA, kRow, sizeof rowA);
    std::memcpy(rowB, kRow, sizeof rowB);
    rowA[5] = 0.0f;
    // NaN survives arithmetic, so if the sixth value entered a sum, the outputs of b would differ
    // from those of a.
    rowB[5] = std::numeric_limits<float>::quiet_NaN();

    CBiquadFPU a, b;
    a.setCoefficients(rowA);
    b.setCoefficients(rowB);
    const std::vector<float> in = noise(300, 5);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(bitsOf(a.tick(in[i])), bitsOf(b.tick(in[i])));
    // Reloading mid-stream must not disturb the running state.
    const float y1 = a.y1, x1 = a.x1;
    // Only a is reloaded; b runs on undisturbed. The second half therefore compares a reloaded
    // section with an uninterrupted one, and so covers x2 and y2 as well.
    a.setCoefficients(rowA);
    EXPECT_EQ(bitsOf(a.y1), bitsOf(y1));
    EXPECT_EQ(bitsOf(a.x1), bitsOf(x1));
    for (int i = 150; i < 300; ++i)
        ASSERT_EQ(bitsOf(a.tick(in[i])), bitsOf(b.tick(in[i])));
}

TEST(BiquadFPU, AdditionOrderIsTheWrittenOne)
{
    // Values chosen so that a different association of the five products
    // rounds differently: 1e8 + 1 - 1e8 is 0 left to right, 1 otherwise.
    CBiquadFPU s;
    const float row[kBiquadRowSize] = { 1.0f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f };
    s.setCoefficients(row);
    // The state is written directly instead of ticking 1e8 in twice. Floats near 1e8 are 8 apart,
    // which is why the added 1 is lost.
    s.x1 = 1e8f; // b1*x1 = 1e8
    s.x2 = 1e8f; // b2*x2 = -1e8
    // b1*x1 + b0*x = 1e8 + 1 = 1e8 (rounded), then - 1e8 = 0.
    EXPECT_EQ(s.tick(1.0f), 0.0f);
}

TEST(BiquadFPU, GoldenRenderOfACascade)
{
    const float rows[3][kBiquadRowSize] = {
        { 0.10123333f, 0.17833292f, 0.10123333f, 0.881616f, -0.26241556f, 0.0f },
        { 0.31715098f, 0.25590208f, 0.31715098f, 0.65957814f, -0.54978222f, 0.0f },
        { 0.57823688f, 0.19072722f, 0.57823688f, 0.50818837f, -0.85538936f, 0.0f },
    };
    CBiquadFPU sections[3];
    for (int k = 0; k < 3; ++k)
        sections[k].setCoefficients(rows[k]);
    GoldenInput in { 3 };
    std::vector<float> buffer(4096);
    for (auto& x : buffer)
        x = in.next();
    // Each section filters the whole buffer before the next starts. The result equals sending
    // sample after sample through all three, since a section depends on its own input and state
    // alone.
    for (auto& s : sections)
        s.processBlock(buffer.data(), 4096);
    BitHash hash;
    for (float x : buffer)
        hash.add(x);
    EXPECT_EQ(hash.h, 0x7f44017359b9e6a9ull);
}
