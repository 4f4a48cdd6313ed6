/*
 * Pins down CDistortion by taking its stateless shape function as the reference for process.
 * Without HQ, process has to return the same bits as shape. With HQ, a sample also passes through
 * six filter sections that keep state between calls, so those tests feed runs of samples and
 * compare settled values, section states or a hash. The coefficient rows are checked on their own
 * as a frequency response. HQ comes from the third argument or, when that is left out, from a
 * process-wide setting that HqSwitch puts back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "patch/ProcessSettings.h"
#include "engine/Distortion.h"
#include "engine/FastMath.h"
#include "support/GoldenBits.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// Compares only the four delayed samples of each section, not the coefficients. Going by bits
// makes 0.0 and -0.0 count as different, so even a write that keeps the numeric value is noticed.
bool sameSections(const CDistortion& a, const CDistortion& b)
{
    const CBiquadFPU* sa[] = { &a.up1, &a.up2, &a.up3, &a.down1, &a.down2, &a.down3 };
    const CBiquadFPU* sb[] = { &b.up1, &b.up2, &b.up3, &b.down1, &b.down2, &b.down3 };
    for (int i = 0; i < 6; ++i)
        if (bitsOf(sa[i]->x1) != bitsOf(sb[i]->x1) || bitsOf(sa[i]->x2) != bitsOf(sb[i]->x2) ||
            bitsOf(sa[i]->y1) != bitsOf(sb[i]->y1) || bitsOf(sa[i]->y2) != bitsOf(sb[i]->y2))
            return false;
    return true;
}

// Restores the process-wide HQ switch when a test leaves.
struct HqSwitch
{
    // Read at construction, so the object has to exist before the first set call. Its destructor
    // also runs when a failed ASSERT leaves the test early.
    uint8_t saved = processSettings().hqDistortion.load();
    ~HqSwitch() { processSettings().hqDistortion.store(saved); }
    void set(bool on) { processSettings().hqDistortion.store(on ? 1 : 0); }
};

} // namespace

TEST(Distortion, ShapeValues)
{
    struct Case
    {
        uint8_t type;
        float in;
        float expected;
        float tolerance; // 0: exact bits
    };
    // Several inputs appear twice: once against the exact formula, bit for bit, and once against a
    // plain decimal with a tolerance, so that an error in the shared tanh table can't hide on both
    // sides. For type 1 at -0.3, 12 x is -3.6 and half its tanh is about -0.4993.
    const Case cases[] = {
        { 2, 1.0f, 0.5f * tanhf(8.0f), 0.0f },          // tanh(12) is past the table: tanh(8)
        { 2, 1.0f, 0.5f, 1e-6f },
        { 2, -1.0f, -0.5f * tanhf(8.0f), 0.0f },
        { 2, 0.5f / 12.0f, 0.5f * tanhTable[128], 0.0f }, // 12 x = 0.5: an exact table entry
        { 1, 0.3f, 0.3f, 0.0f },                        // positive half untouched
        { 1, 0.0f, 0.0f, 0.0f },
        { 1, -0.3f, 0.5f * tableTanh(-3.6f), 0.0f },
        { 1, -0.3f, -0.4993f, 1e-4f },
        { 3, -0.1f, 0.5f * sinf(-1.2f), 0.0f },
        { 3, -0.1f, -0.466f, 1e-3f },
        { 3, 0.1f, 0.5f * tableTanh(1.2f), 0.0f },
        { 3, -1.0f, 0.5f * sinf(-12.0f), 0.0f },
        { 4, -0.7f, -0.7f, 0.0f },                      // unknown types do not shape
        { 255, 3.0f, 3.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " x " << c.in);
        const float out = CDistortion::shape(c.in, c.type);
        CDistortion d;
        const float viaProcess = d.process(c.in, c.type, false);
        EXPECT_EQ(bitsOf(out), bitsOf(viaProcess));
        if (c.tolerance == 0.0f)
            EXPECT_EQ(bitsOf(out), bitsOf(c.expected)) << out << " vs " << c.expected;
        else
            EXPECT_NEAR(out, c.expected, c.tolerance);
    }
}

TEST(Distortion, TypeZeroIsUntouchedAndLeavesTheSectionsAlone)
{
    for (bool hq : { false, true })
    {
        CDistortion d;
        // Type 2 with HQ on fills the delayed samples with nonzero values. On a fresh instance, a
        // type 0 call that cleared the states could go unnoticed.
        for (int i = 0; i < 20; ++i)
            d.process(0.1f * i, 2, true); // give the sections some state
        const CDistortion before = d;
        // 1e-30 would vanish if even a tiny offset were added on the way, so the bit comparison
        // also rules that out.
        for (float x : { 0.3f, -2.0f, 0.0f, 1e-30f })
            EXPECT_EQ(bitsOf(d.process(x, kDistOff, hq)), bitsOf(x));
        EXPECT_TRUE(sameSections(d, before)) << "hq " << hq;
    }
}

TEST(Distortion, HqSettlesToTheShapeOfAConstant)
{
    struct Case
    {
        uint8_t type;
        float in;
    };
    const Case cases[] = {
        { 1, 0.3f }, { 1, -0.05f }, { 2, 0.02f }, { 2, -0.5f }, { 3, -0.1f }, { 3, 0.04f },
        { 4, 0.6f }, { 200, -0.25f }, // no shaping, but still through all six sections
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " x " << c.in);
        CDistortion d;
        float out = 0.0f;
        // 2000 equal samples let the filter transients die away. The sections pass a constant at
        // gain 1, so what remains is the shaped value.
        for (int i = 0; i < 2000; ++i)
            out = d.process(c.in, c.type, true);
        const float expected = CDistortion::shape(c.in, c.type);
        // The relative part scales with the output, and the 1e-9 term keeps the bound from
        // shrinking to nothing for small values.
        EXPECT_NEAR(out, expected, 1e-6f * std::fabs(expected) + 1e-9f);
    }
}

TEST(Distortion, HqPathDelaysAndBandLimitsUnshapedTypes)
{
    // An impulse through a type above 3 comes back spread over time, not as
    // the input: the six sections run although nothing is shaped.
    CDistortion d;
    const float first = d.process(1.0f, 9, true);
    EXPECT_LT(first, 0.1f);
    // Sums magnitudes, not squares. A constant comes through at its own level, so the impulse
    // response adds up to about 1; with less than 0.1 in the first sample, well over 0.5 has to
    // follow.
    float energyLater = 0.0f;
    for (int i = 0; i < 64; ++i)
        energyLater += std::fabs(d.process(0.0f, 9, true));
    EXPECT_GT(energyLater, 0.5f);
}

TEST(Distortion, HqSwitchIsReadAtEverySampleAndOffKeepsTheState)
{
    HqSwitch hq;
    // One instance takes HQ from the setting through the two-argument call, the other from its
    // argument. Both get the same input, so any difference comes from how the switch is read.
    CDistortion viaSetting, viaArgument;
    hq.set(true);
    for (int i = 0; i < 50; ++i)
    {
        const float x = std::sin(0.3f * i);
        ASSERT_EQ(bitsOf(viaSetting.process(x, 3)), bitsOf(viaArgument.process(x, 3, true)));
    }
    hq.set(false);
    // viaArgument is not called while HQ is off, so it stays at sample 50. The last loop can match
    // only if viaSetting's states also stood still here.
    const CDistortion frozen = viaSetting;
    for (int i = 0; i < 50; ++i)
    {
        const float x = std::sin(0.3f * i);
        ASSERT_EQ(bitsOf(viaSetting.process(x, 3)), bitsOf(CDistortion::shape(x, 3)));
    }
    EXPECT_TRUE(sameSections(viaSetting, frozen));
    hq.set(true);
    // Resumes from the old states, exactly where the other instance stands.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(bitsOf(viaSetting.process(0.2f, 2)), bitsOf(viaArgument.process(0.2f, 2, true)));
}

TEST(Distortion, SectionRowsFormTheBandLimitingLowPass)
{
    // Magnitude of the three rows in series at a fraction of the doubled
    // rate: catches a mistyped coefficient.
    auto gainDb = [](double fraction) {
        // Evaluates the filters on the unit circle: a fraction of 0.25 turns z^-1 by -90 degrees.
        const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * fraction); // z^-1
        std::complex<double> h = 1.0;
        for (const auto& r : kDistortionRows)
        {
            const std::complex<double> num = double(r[0]) + double(r[1]) * z + double(r[2]) * z * z;
            // Entries 3 and 4 of a row are feedback factors that are added in the recursion, hence
            // the minus signs in the denominator. Flipping them would describe a different filter.
            const std::complex<double> den = 1.0 - double(r[3]) * z - double(r[4]) * z * z;
            h *= num / den;
        }
        return 20.0 * std::log10(std::abs(h));
    };
    EXPECT_NEAR(gainDb(0.0), 0.0, 1e-5);
    // Fractions refer to the doubled rate, so 0.2 is 0.4 of the normal rate and 0.25 is its
    // Nyquist limit. The band up to 0.2 stays flat, the next points follow the steep edge, and
    // from 0.3 on less than about 0.0009 of the amplitude is left.
    for (double fr = 0.01; fr <= 0.2; fr += 0.01)
        EXPECT_NEAR(gainDb(fr), 0.0, 0.15) << fr;
    EXPECT_NEAR(gainDb(0.21), -3.7, 0.5);
    EXPECT_NEAR(gainDb(0.22), -11.0, 1.0);
    EXPECT_NEAR(gainDb(0.25), -35.0, 1.5);
    for (double fr = 0.3; fr <= 0.5; fr += 0.01)
        EXPECT_LT(gainDb(fr), -61.0) << fr;

    // The response above uses the table only. These samples, one from each row and spread over up
    // and down sections, tie the table to what the constructor loads.
    CDistortion d;
    EXPECT_EQ(bitsOf(d.up2.b1), bitsOf(kDistortionRows[1][1]));
    EXPECT_EQ(bitsOf(d.down3.fb2), bitsOf(kDistortionRows[2][4]));
    EXPECT_EQ(bitsOf(d.down1.b0), bitsOf(kDistortionRows[0][0]));
}

TEST(Distortion, GoldenRender)
{
    // Types 1 and 2 only: type 3 calls the library sine, whose last bits
    // depend on the CPU.
    struct Case
    {
        uint8_t type;
        bool hq;
        uint64_t expected;
    };
    // Each hash covers the bits of 4096 outputs in order, so a change in the last bit of one
    // sample is meant to show. A mismatch names the case but not the sample.
    const Case cases[] = {
        { 1, false, 0xcdadb3191d054b51ull },
        { 1, true, 0x7b7c7ccb8ea03c73ull },
        { 2, false, 0x7a4fe7e0c3666ebcull },
        { 2, true, 0x6563869c5404a2e4ull },
    };
    for (const auto& c : cases)
    {
        // Stage, input and hash are built anew for each case, so no filter state or input position
        // carries over from the one before.
        CDistortion d;
        GoldenInput in { 2 };
        BitHash hash;
        for (int i = 0; i < 4096; ++i)
            hash.add(d.process(in.next(), c.type, c.hq));
        EXPECT_EQ(hash.h, c.expected) << "type " << int(c.type) << " hq " << c.hq;
    }
}
