#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "engine/VoiceFilter.h"
#include "support/GoldenBits.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

bool sameBits(const CFilterState& a, const CFilterState& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The voice's three filter records, as CVoice holds them.
struct VoiceFilterFixture
{
    CFilterState a, b;
    CFxPhaser phaser;

    float run(uint8_t type, float y, float cutoff, float resonance, float rateRatio = 1.0f)
    {
        const float f = cutoff * cutoff * cutoff * cutoff * rateRatio;
        return voiceFilterSample(a, b, phaser, type, y, f, resonance, rateRatio);
    }
};

} // namespace

TEST(VoiceFilter, ConstantInputSettlesToEachTap)
{
    struct Case
    {
        uint8_t type;
        float gainOfInput; // settled output / input
    };
    const Case cases[] = {
        { kLowPass12, 1.0f },   { kLowPass24, 1.0f },    { kHighPass24, 0.0f },
        { kBandPass24, 0.0f },  { kBandReject24, -1.0f }, { kHighPass12, 0.0f },
    };
    for (const auto& c : cases)
        for (float cutoff : { 0.3f, 0.5f, 0.9f })
            for (float in : { 0.5f, -0.25f })
            {
                SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " cutoff " << cutoff << " in " << in);
                VoiceFilterFixture v;
                float out = 0.0f;
                for (int i = 0; i < 20000; ++i)
                    out = v.run(c.type, in, cutoff, 0.0f);
                EXPECT_NEAR(out, c.gainOfInput * in, 1e-6f);
            }
}

TEST(VoiceFilter, EachTapReadsTheStagesOfThisSample)
{
    // From a cascade still moving (where the previous sample's stages differ
    // from this one's), every tap must combine x' with the stages just
    // computed: a tap read before the step would give last sample's value.
    struct Case
    {
        uint8_t type;
        float (*tap)(const CFilterState& s, float in);
    };
    const Case cases[] = {
        { kLowPass12, [](const CFilterState& s, float) { return s.s2; } },
        { kLowPass24, [](const CFilterState& s, float) { return s.s4; } },
        { kHighPass24, [](const CFilterState& s, float in) { return in - s.s4; } },
        { kBandPass24, [](const CFilterState& s, float) { return 3.0f * (s.s3 - s.s4); } },
        { kBandReject24, [](const CFilterState& s, float in) { return 3.0f * (s.s3 - s.s4) - in; } },
        { kHighPass12, [](const CFilterState& s, float in) { return in - s.s2; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        VoiceFilterFixture v;
        for (int i = 0; i < 7; ++i)
            v.run(c.type, i % 3 == 0 ? 0.9f : -0.4f, 0.6f, 0.5f);
        CFilterState ref = v.a;
        const float f = 0.6f * 0.6f * 0.6f * 0.6f;
        const float in = ref.tick(0.3f, f, 0.5f);
        ASSERT_NE(bitsOf(ref.s4), bitsOf(v.a.s4)); // the step changes the stages
        ASSERT_NE(bitsOf(ref.s2), bitsOf(v.a.s2));
        EXPECT_EQ(bitsOf(v.run(c.type, 0.3f, 0.6f, 0.5f)), bitsOf(c.tap(ref, in)));
    }
}

TEST(VoiceFilter, StagesAreTheOnePoleSectionsInSeries)
{
    // Without resonance the cascade is four copies of
    // g (1 + z^-1) / (1 + (2g - 1) z^-1); compare the impulse response of
    // every stage with that transfer function computed in double precision.
    for (float f : { 0.01f, 0.2f, 0.6f, 1.0f })
    {
        SCOPED_TRACE(f);
        const double q = 1.0 - f;
        const double g = f * 0.8 * q + f;
        double in[5] = {}, out[5] = {}; // per stage: previous input, previous output
        CFilterState s;
        for (int n = 0; n < 200; ++n)
        {
            double x = n == 0 ? 1.0 : 0.0;
            const float xf = static_cast<float>(x);
            s.tick(xf, f, 0.0f);
            const float taps[4] = { s.s1, s.s2, s.s3, s.s4 };
            for (int k = 0; k < 4; ++k)
            {
                const double y = (x + in[k]) * g - (2.0 * g - 1.0) * out[k];
                in[k] = x;
                out[k] = y;
                x = y;
                ASSERT_NEAR(taps[k], y, 2e-6) << "stage " << k + 1 << " sample " << n;
            }
        }
    }
}

TEST(VoiceFilter, FeedbackScaleFollowsTheCoefficient)
{
    // With s4 = 1 and no input, the returned x' is -k x r.
    struct Case
    {
        float f, r, expected;
    };
    const Case cases[] = {
        { 1.0f, 1.0f, -1.0f },        // q = 0: k = 1
        { 0.0f, 1.0f, -3.8f },        // q = 1: k = 3.8
        { 0.5f, 1.0f, -1.475f },      // (5.6/4 + 0.5) x 0.25 + 1
        { 0.5f, 0.5f, -0.7375f },
        { 0.3f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        CFilterState s;
        s.s4 = 1.0f;
        EXPECT_FLOAT_EQ(s.tick(0.0f, c.f, c.r), c.expected) << "f " << c.f << " r " << c.r;
    }
}

TEST(VoiceFilter, FullResonanceRingsAtTheLimitAboveHalfCutoff)
{
    struct Case
    {
        float cutoff;
        bool rings;
    };
    const Case cases[] = { { 0.3f, false }, { 0.5f, true }, { 0.7f, true }, { 0.99f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cutoff);
        VoiceFilterFixture v;
        v.run(kLowPass24, 1.0f, c.cutoff, 1.0f);
        float peak = 0.0f;
        for (int i = 0; i < 40000; ++i)
        {
            v.run(kLowPass24, 0.0f, c.cutoff, 1.0f);
            if (i >= 38000)
                peak = std::max(peak, std::fabs(v.a.s4));
        }
        if (c.rings)
            EXPECT_EQ(peak, 4.0f);
        else
            EXPECT_LT(peak, 1e-6f);
    }
}

TEST(VoiceFilter, EveryTypeKeepsS4WithinFourAndStaysFinite)
{
    // Loud noise with a swept cutoff through every type, also the
    // unfiltered values above 7, so every path runs under the sanitizers.
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> dist(-8.0f, 8.0f);
    for (int type = 0; type < 10; ++type)
        for (float resonance : { 0.0f, 0.6f, 1.0f })
            for (float rateRatio : { 0.5f, 1.0f, 2.0f })
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " res " << resonance << " ratio " << rateRatio);
                VoiceFilterFixture v;
                for (int i = 0; i < 4000; ++i)
                {
                    const float cutoff = 0.01f + 0.98f * (0.5f + 0.5f * std::sin(i * 0.003f));
                    const float out = v.run(static_cast<uint8_t>(type), dist(gen), cutoff, resonance, rateRatio);
                    ASSERT_TRUE(std::isfinite(out)) << i;
                    ASSERT_LE(std::fabs(v.a.s4), 4.0f);
                    ASSERT_LE(std::fabs(v.b.s4), 4.0f);
                }
            }
}

TEST(VoiceFilter, TypesAboveSevenPassThroughAndKeepTheState)
{
    VoiceFilterFixture v;
    for (int i = 0; i < 100; ++i)
        v.run(kFormant24, i % 7 == 0 ? 0.8f : -0.1f, 0.6f, 0.7f);
    v.run(kPhaser8, 0.4f, 0.6f, 0.7f);
    const VoiceFilterFixture before = v;
    for (int type : { 8, 9, 100, 255 })
        for (float y : { 0.3f, -1.7f, 0.0f, 5.0f })
            EXPECT_EQ(bitsOf(v.run(static_cast<uint8_t>(type), y, 0.6f, 0.7f)), bitsOf(y));
    EXPECT_TRUE(sameBits(v.a, before.a));
    EXPECT_TRUE(sameBits(v.b, before.b));
    EXPECT_EQ(std::memcmp(&v.phaser, &before.phaser, sizeof v.phaser), 0);
}

TEST(VoiceFilter, FormantRunsTwoCascadesMovingApart)
{
    // Cascade A gets 0.01 x ratio + 0.1 x f, cascade B 0.1 x ratio - 0.1 x f,
    // both fed the same input; the phaser stays put.
    for (float rateRatio : { 0.5f, 1.0f, 2.0f })
        for (float cutoff : { 0.01f, 0.5f, 0.99f })
        {
            SCOPED_TRACE(testing::Message() << "ratio " << rateRatio << " cutoff " << cutoff);
            VoiceFilterFixture v;
            CFilterState refA, refB;
            const float f = cutoff * cutoff * cutoff * cutoff * rateRatio;
            const float fA = 0.01f * rateRatio + 0.1f * f;
            const float fB = 0.1f * rateRatio - 0.1f * f;
            if (cutoff == 0.01f)
            {
                EXPECT_NEAR(fA, 0.01f * rateRatio, 1e-7f);
                EXPECT_NEAR(fB, 0.1f * rateRatio, 1e-7f);
            }
            for (int i = 0; i < 300; ++i)
            {
                const float y = (i % 50 == 0) ? 1.0f : 0.0f;
                const float out = v.run(kFormant24, y, cutoff, 0.4f, rateRatio);
                refA.tick(y, fA, 0.4f);
                refB.tick(y, fB, 0.4f);
                ASSERT_EQ(bitsOf(out), bitsOf(3.0f * (refA.s3 - refA.s4) + 3.0f * (refB.s3 - refB.s4))) << i;
            }
            EXPECT_TRUE(sameBits(v.a, refA));
            EXPECT_TRUE(sameBits(v.b, refB));
            EXPECT_EQ(v.phaser.feedbackMemory, 0.0f);
        }
}

TEST(VoiceFilter, PhaserTypeUsesTheAllpassChainOnly)
{
    VoiceFilterFixture v;
    CFxPhaser ref;
    for (int i = 0; i < 200; ++i)
    {
        const float y = std::sin(i * 0.1f);
        const float out = v.run(kPhaser8, y, 0.5f, 0.8f);
        ASSERT_EQ(bitsOf(out), bitsOf(ref.tick(0.3f * y, 0.0625f, 0.8f))) << i;
    }
    const CFilterState untouched;
    EXPECT_TRUE(sameBits(v.a, untouched));
    EXPECT_TRUE(sameBits(v.b, untouched));
}

TEST(VoiceFilter, TypeChangeContinuesFromTheCurrentState)
{
    VoiceFilterFixture v, w;
    for (int i = 0; i < 50; ++i)
    {
        v.run(kLowPass24, 0.5f, 0.4f, 0.3f);
        w.run(kHighPass24, 0.5f, 0.4f, 0.3f);
    }
    // Both cascades ran the same arithmetic; only the tap differed.
    EXPECT_TRUE(sameBits(v.a, w.a));
    const float lp = v.run(kLowPass24, 0.5f, 0.4f, 0.3f);
    const float hp = w.run(kHighPass24, 0.5f, 0.4f, 0.3f);
    EXPECT_EQ(bitsOf(lp), bitsOf(v.a.s4));
    EXPECT_EQ(bitsOf(hp), bitsOf(w.a.lastInput - w.a.s4));
}

TEST(VoiceFilter, EditorTextsPerType)
{
    EXPECT_STREQ(kFilterTypePopupTexts[0], "LowPass 12");
    EXPECT_STREQ(kFilterTypePopupTexts[7], "Phaser 8tp");
    EXPECT_STREQ(kFilterTypePanelTexts[5], "[06] Hghpass 12");
    EXPECT_STREQ(kFilterTypePanelTexts[7], "[08] Phaser 8Tp");
}

TEST(VoiceFilter, HeldHighCutoffBelowTheReferenceRateStaysFinite)
{
    // At half rate (ratio 2) a cutoff of 0.84..0.89, and at ratio 4 anything
    // above about 0.87, would put the section poles outside the unit circle.
    for (uint8_t type : { kLowPass12, kLowPass24, kHighPass24, kBandPass24, kBandReject24, kHighPass12, kFormant24 })
        for (float rateRatio : { 2.0f, 4.0f, 11.025f })
            for (float cutoff : { 0.84f, 0.86f, 0.88f, 0.9f, 0.99f })
                for (float resonance : { 0.0f, 1.0f })
                {
                    SCOPED_TRACE(testing::Message() << "type " << int(type) << " ratio " << rateRatio << " cutoff "
                                                    << cutoff << " res " << resonance);
                    VoiceFilterFixture v;
                    for (int i = 0; i < 44100; ++i)
                    {
                        const float out = v.run(type, (i % 100) < 50 ? 0.5f : -0.5f, cutoff, resonance, rateRatio);
                        ASSERT_TRUE(std::isfinite(out)) << i;
                        ASSERT_TRUE(std::isfinite(v.a.s1) && std::isfinite(v.a.s3)) << i;
                        ASSERT_TRUE(std::isfinite(v.b.s1) && std::isfinite(v.b.s3)) << i;
                    }
                }
}

TEST(VoiceFilter, CoefficientLimitNeverActsAtOrAboveTheReferenceRate)
{
    // Every coefficient a rate of 44.1 kHz or more can produce goes to the
    // cascade unchanged: compare with the bare cascade at the top cutoff.
    for (float rateRatio : { 1.0f, 44100.0f / 48000.0f, 0.5f })
        for (float cutoff : { 0.5f, 0.98f, 0.99f })
        {
            SCOPED_TRACE(testing::Message() << "ratio " << rateRatio << " cutoff " << cutoff);
            const float f = cutoff * cutoff * cutoff * cutoff * rateRatio;
            EXPECT_EQ(limitCascadeCoefficient(f), f);
            VoiceFilterFixture v;
            CFilterState bare;
            for (int i = 0; i < 200; ++i)
            {
                const float y = (i % 20) < 10 ? 0.5f : -0.5f;
                const float out = v.run(kLowPass24, y, cutoff, 0.9f, rateRatio);
                bare.tick(y, f, 0.9f);
                ASSERT_EQ(bitsOf(out), bitsOf(bare.s4)) << i;
            }
        }
}

namespace {

// The cascade step as written out in the filter's definition, with no limit
// on the coefficient: the reference the voice filter must match wherever
// this stays bounded.
struct LiteralCascade
{
    float lastInput = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;

    float tick(float x, float f, float r)
    {
        const float q = 1.0f - f;
        const float g = f * 0.8f * q + f;
        const float k = (5.6f * (q * q) + (1.0f - q)) * 0.5f * q + 1.0f;
        const float in = x - k * r * s4;
        const float s1Old = s1, s2Old = s2, s3Old = s3;
        s1 = (in + lastInput) * g - (2.0f * g - 1.0f) * s1;
        s2 = (s1 + s1Old) * g - (2.0f * g - 1.0f) * s2;
        s3 = (s2 + s2Old) * g - (2.0f * g - 1.0f) * s3;
        float out = (s3 + s3Old) * g - (2.0f * g - 1.0f) * s4;
        if (out > 4.0f)
            out = 4.0f;
        if (out < -4.0f)
            out = -4.0f;
        s4 = out;
        lastInput = in;
        return in;
    }
};

// One type of the voice filter from two literal cascades (A, and B for the
// formant), with the unlimited coefficients.
float literalFilter(LiteralCascade& a, LiteralCascade& b, uint8_t type, float y, float f, float r, float rateRatio)
{
    switch (type)
    {
    case kLowPass12: a.tick(y, f, r); return a.s2;
    case kLowPass24: a.tick(y, f, r); return a.s4;
    case kHighPass24: { const float in = a.tick(y, f, r); return in - a.s4; }
    case kBandPass24: a.tick(y, f, r); return 3.0f * (a.s3 - a.s4);
    case kBandReject24: { const float in = a.tick(y, f, r); return 3.0f * (a.s3 - a.s4) - in; }
    case kHighPass12: { const float in = a.tick(y, f, r); return in - a.s2; }
    default:
        a.tick(y, 0.01f * rateRatio + 0.1f * f, r);
        b.tick(y, 0.1f * rateRatio - 0.1f * f, r);
        return 3.0f * (a.s3 - a.s4) + 3.0f * (b.s3 - b.s4);
    }
}

// Where one cascade coefficient puts the sections' pole 1 - 2g outside the
// unit circle, with g formed as in the definition.
bool literalPoleOutside(float f)
{
    const float q = 1.0f - f;
    const float g = f * 0.8f * q + f;
    return std::fabs(1.0f - 2.0f * g) > 1.0f;
}

} // namespace

TEST(VoiceFilter, CoefficientMendActsOnlyWhereTheLiteralCascadeDiverges)
{
    // Sweep of held cutoffs and rate ratios (internal rates from 88.2 kHz
    // down to 8 kHz): wherever the literal cascade's sections are stable the
    // voice filter gives its bits exactly, and wherever the literal cascade
    // runs away the voice filter stays bounded.
    const float ratios[] = { 0.5f, 1.0f, 44100.0f / 48000.0f, 44100.0f / 32000.0f, 2.0f, 44100.0f / 16000.0f, 4.0f,
                             44100.0f / 8000.0f };
    const int kSamples = 4000;
    int mendedAndDiverging = 0;
    int keptAboveOldLimit = 0;
    for (float rateRatio : ratios)
        for (int step = 0; step <= 196; ++step)
        {
            const float cutoff = 0.01f + 0.005f * (float)step;
            const float f = cutoff * cutoff * cutoff * cutoff * rateRatio;
            for (uint8_t type : { kLowPass12, kLowPass24, kHighPass24, kBandPass24, kBandReject24, kHighPass12, kFormant24 })
                for (float resonance : { 0.0f, 1.0f })
                {
                    SCOPED_TRACE(testing::Message() << "type " << int(type) << " ratio " << rateRatio << " cutoff "
                                                    << cutoff << " res " << resonance);
                    const bool unstable = type == kFormant24
                        ? literalPoleOutside(0.01f * rateRatio + 0.1f * f) || literalPoleOutside(0.1f * rateRatio - 0.1f * f)
                        : literalPoleOutside(f);
                    LiteralCascade la, lb;
                    VoiceFilterFixture v;
                    bool same = true, literalBounded = true, mendedBounded = true;
                    for (int i = 0; i < kSamples; ++i)
                    {
                        const float y = (i % 100) < 50 ? 0.5f : -0.5f;
                        const float want = literalFilter(la, lb, type, y, f, resonance, rateRatio);
                        const float got = v.run(type, y, cutoff, resonance, rateRatio);
                        same = same && bitsOf(want) == bitsOf(got);
                        literalBounded = literalBounded && std::fabs(want) < 1000.0f;
                        mendedBounded = mendedBounded && std::fabs(got) < 1000.0f;
                    }
                    if (! unstable)
                    {
                        EXPECT_TRUE(literalBounded);
                        EXPECT_TRUE(same) << "a bounded cascade must keep its bits";
                        if (f > kMaxCascadeCoefficient && type != kFormant24)
                            ++keptAboveOldLimit;
                    }
                    EXPECT_TRUE(mendedBounded);
                    if (! literalBounded)
                        ++mendedAndDiverging;
                }
        }
    // The sweep reaches both kinds: cascades that run away, and coefficients
    // above 0.99^4 whose cascade is stable (f in [1.25, 2.25], or up to 1).
    EXPECT_GT(mendedAndDiverging, 0);
    EXPECT_GT(keptAboveOldLimit, 0);
}

TEST(VoiceFilter, CutoffJustBelowTheUnstableBandKeepsItsBitsAtHalfRate)
{
    // At half of a 44.1 kHz host rate a cutoff of 0.835 stays finite (peak
    // near 0.98), so nothing may change it; 0.86 lies inside the unstable
    // band and must stay bounded.
    for (float cutoff : { 0.835f, 0.86f })
    {
        const float f = cutoff * cutoff * cutoff * cutoff * 2.0f;
        LiteralCascade la, lb;
        VoiceFilterFixture v;
        int differing = 0;
        float peak = 0.0f;
        for (int i = 0; i < 4000; ++i)
        {
            const float y = (i % 100) < 50 ? 0.5f : -0.5f;
            const float want = literalFilter(la, lb, kLowPass24, y, f, 0.5f, 2.0f);
            const float got = v.run(kLowPass24, y, cutoff, 0.5f, 2.0f);
            differing += bitsOf(want) != bitsOf(got);
            peak = std::max(peak, std::fabs(got));
        }
        if (cutoff < 0.84f)
            EXPECT_EQ(differing, 0);
        else
            EXPECT_GT(differing, 0);
        EXPECT_LE(peak, 4.0f) << cutoff;
    }
}

TEST(VoiceFilter, GoldenRenderPerType)
{
    // Pins every operation and its order: a reordered sum, a contracted
    // multiply-add or a changed constant changes these. Regenerate only on
    // purpose.
    const uint64_t expected[kNumFilterTypes] = {
        0x107d4990e9ea3166ull, 0xd95876c1fcba6d73ull, 0xbc484fce94ef1248ull, 0x11f3528a22cc8c35ull,
        0xf1866c93b2e542ebull, 0xc292950ea83e58daull, 0x7cc326292d9101a8ull, 0x33acaee049fdbd20ull,
    };
    for (int type = 0; type < kNumFilterTypes; ++type)
    {
        CFilterState a, b;
        CFxPhaser phaser;
        GoldenInput in { 1 };
        BitHash hash;
        for (int i = 0; i < 4096; ++i)
        {
            const float c = 0.01f + 0.98f * (0.5f + 0.5f * in.next());
            const float f = c * c * c * c * 1.0f;
            hash.add(voiceFilterSample(a, b, phaser, static_cast<uint8_t>(type), in.next(), f, 0.8f, 1.0f));
        }
        EXPECT_EQ(hash.h, expected[type]) << "type " << type;
    }
}
