// The block render: the three oversampling modes against the layers' own
// render, the oversampler's filters and levels, its buffer growth, the
// per-block latch of the mode, and the default program's sound and pitch.

#include <cmath>
#include <memory>
#include <vector>

#include "engine/BiquadFPU.h"
#include "support/EngineTestSupport.h"

namespace halvorine::test {
namespace {

// An engine with its own bank, so two can render the same thing side by side.
struct Rig
{
    explicit Rig(double rate = 44100.0)
    {
        host.rate = rate;
        bank = std::make_unique<CBank>();
        std::memset(bank.get(), 0, sizeof(CBank));
        initBank(*bank);
        engine = std::make_unique<CSynthEngine>(*bank, program, host);
        engine->beginBlock();
    }

    CLayer& layer(int l = 0) { return bank->programs[0].layers[l]; }

    FakeHost host;
    uint8_t program = 0;
    std::unique_ptr<CBank> bank;
    std::unique_ptr<CSynthEngine> engine;
};

// The two cascades, typed in once more from their tables.
const float kDecimation[4][5] = {
    { 0.07918577f, 0.14642897f, 0.07918577f, 0.9995846f, -0.30438513f },
    { 0.2453591f, 0.2701692f, 0.2453591f, 0.74891144f, -0.5097988f },
    { 0.49026388f, 0.265128f, 0.49026388f, 0.49469137f, -0.74034715f },
    { 0.67309904f, 0.20456076f, 0.67309904f, 0.36893344f, -0.91969234f },
};
const float kInterpolation[4][5] = {
    { 0.07595242f, 0.13603663f, 0.07595242f, 1.0315722f, -0.31951365f },
    { 0.2494378f, 0.21401681f, 0.2494378f, 0.81704235f, -0.52993476f },
    { 0.5108631f, 0.13126467f, 0.5108631f, 0.6054255f, -0.75841635f },
    { 0.7007037f, 0.017873634f, 0.7007037f, 0.5078665f, -0.9271475f },
};

struct Cascade
{
    explicit Cascade(const float (*rows)[5])
    {
        for (int r = 0; r < 4; ++r)
        {
            const float row[6] = { rows[r][0], rows[r][1], rows[r][2], rows[r][3], rows[r][4], 99.0f };
            sections[r].setCoefficients(row);
        }
    }
    void run(std::vector<float>& x)
    {
        for (CBiquadFPU& s : sections)
            s.processBlock(x.data(), (int) x.size());
    }
    CBiquadFPU sections[4];
};

class BlockRender : public EngineFixture
{
};

void setMode(uint8_t mode, std::initializer_list<CSynthEngine*> engines)
{
    processSettings().oversamplingMode = mode;
    for (CSynthEngine* e : engines)
        e->beginBlock();
}

TEST_F(BlockRender, NoOversamplingIsTheLayerRenderBitForBit)
{
    Rig a, b;
    a.engine->noteOn(60, 100);
    b.engine->noteOn(60, 100);
    for (int n : { 100, 37, 1, 512, 999 })
    {
        std::vector<float> al((size_t) n), ar((size_t) n), bl((size_t) n), br((size_t) n);
        a.engine->renderBlock(al.data(), ar.data(), n);
        b.engine->renderAllLayers(bl.data(), br.data(), n);
        ASSERT_EQ(al, bl) << n;
        ASSERT_EQ(ar, br) << n;
    }
    EXPECT_EQ(a.engine->oversampler.capacity, 0);
    EXPECT_EQ(a.engine->oversampler.bufferLeft, nullptr);
    EXPECT_EQ(a.engine->rateRatio, 1.0f);
}

TEST_F(BlockRender, TwoTimesOversamplingFiltersAndKeepsTheEvenSamples)
{
    Rig a, b;
    setMode(kOversamplingDouble, { a.engine.get(), b.engine.get() });
    a.engine->noteOn(67, 110);
    b.engine->noteOn(67, 110);
    Cascade left(kDecimation), right(kDecimation);
    for (int n : { 3, 4, 1, 64, 301 })
    {
        std::vector<float> al((size_t) n), ar((size_t) n);
        a.engine->renderBlock(al.data(), ar.data(), n);
        std::vector<float> bl((size_t) (2 * n)), br((size_t) (2 * n));
        b.engine->renderAllLayers(bl.data(), br.data(), 2 * n);
        left.run(bl);
        right.run(br);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(bitsOf(al[(size_t) i]), bitsOf(bl[(size_t) (2 * i)])) << n << " " << i;
            ASSERT_EQ(bitsOf(ar[(size_t) i]), bitsOf(br[(size_t) (2 * i)])) << n << " " << i;
        }
    }
    EXPECT_EQ(a.engine->gateClock, b.engine->gateClock);
}

TEST_F(BlockRender, TwoTimesUndersamplingStuffsZerosAndLosesOddSamples)
{
    Rig a, b;
    setMode(kOversamplingHalf, { a.engine.get(), b.engine.get() });
    a.engine->noteOn(48, 90);
    b.engine->noteOn(48, 90);
    Cascade left(kInterpolation), right(kInterpolation);
    uint32_t clock = a.engine->gateClock;
    for (int n : { 5, 4, 1, 7, 1, 256 })
    {
        std::vector<float> al((size_t) n), ar((size_t) n);
        a.engine->renderBlock(al.data(), ar.data(), n);
        clock += (uint32_t) (n / 2);
        EXPECT_EQ(a.engine->gateClock, clock) << "the internal clock loses the odd sample";

        const int m = n / 2;
        std::vector<float> bl((size_t) m + 1), br((size_t) m + 1);
        b.engine->renderAllLayers(bl.data(), br.data(), m);
        std::vector<float> sl((size_t) n, 0.0f), sr((size_t) n, 0.0f);
        for (int i = 0; i < m; ++i)
        {
            sl[(size_t) (2 * i)] = bl[(size_t) i];
            sr[(size_t) (2 * i)] = br[(size_t) i];
        }
        left.run(sl);
        right.run(sr);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(bitsOf(al[(size_t) i]), bitsOf(sl[(size_t) i])) << n << " " << i;
            ASSERT_EQ(bitsOf(ar[(size_t) i]), bitsOf(sr[(size_t) i])) << n << " " << i;
        }
    }
}

TEST_F(BlockRender, SingleSampleUndersampledStretchRendersNothing)
{
    Rig a;
    setMode(kOversamplingHalf, { a.engine.get() });
    a.host.rate = 48000.0;
    float l = 7.0f, r = 7.0f;
    a.engine->renderBlock(&l, &r, 1);
    EXPECT_EQ(a.engine->gateClock, 0u);
    EXPECT_EQ(a.engine->rateRatio, 1.8375f); // set although nothing rendered
    EXPECT_EQ(l, 0.0f);                      // the reset filters' answer to a zero
    EXPECT_EQ(r, 0.0f);
}

TEST_F(BlockRender, ConstantLevelsAfterTheFilters)
{
    struct Row
    {
        int mode;
        float expected;
    };
    const float c = 0.3f;
    for (const Row& row : { Row { COversampler::kModeDecimate, c }, Row { COversampler::kModeInterpolate, c / 2 } })
    {
        COversampler os;
        os.setMode(row.mode);
        ASSERT_TRUE(os.setBufferSize(1024));
        std::vector<float> l(512), r(512);
        for (int block = 0; block < 20; ++block)
        {
            const int internal = row.mode == COversampler::kModeDecimate ? 1024 : 256;
            for (int i = 0; i < internal; ++i)
                os.bufferLeft[i] = os.bufferRight[i] = c;
            os.process(l.data(), r.data(), 512);
        }
        // What is left of the zero-stuffing's image at the internal Nyquist
        // frequency, 75 dB down, rides on the interpolated constant.
        EXPECT_NEAR(l.back(), row.expected, 1e-4f * c) << row.mode;
        EXPECT_NEAR(r.back(), row.expected, 1e-4f * c) << row.mode;
    }
}

TEST_F(BlockRender, RateRatioPerMode)
{
    struct Row
    {
        uint8_t mode;
        float ratio;
    };
    const Row rows[] = { { kOversamplingHalf, 1.8375f }, { kOversamplingNone, 0.91875f }, { kOversamplingDouble, 0.459375f } };
    for (const Row& row : rows)
    {
        Rig a(48000.0);
        setMode(row.mode, { a.engine.get() });
        std::vector<float> l(16), r(16);
        a.engine->renderBlock(l.data(), r.data(), 16);
        EXPECT_EQ(a.engine->rateRatio, row.ratio) << int(row.mode);
    }
}

TEST_F(BlockRender, MasterVolumeScalesBySquare)
{
    struct Row
    {
        float volume, gain;
    };
    for (const Row& row : { Row { 0.5f, 0.25f }, Row { 0.0f, 0.0f } })
    {
        Rig full, scaled;
        full.bank->globals.masterVolume = 1.0f;
        scaled.bank->globals.masterVolume = row.volume;
        full.engine->noteOn(60, 100);
        scaled.engine->noteOn(60, 100);
        std::vector<float> fl(800), fr(800), sl(800), sr(800);
        full.engine->renderBlock(fl.data(), fr.data(), 800);
        scaled.engine->renderBlock(sl.data(), sr.data(), 800);
        for (size_t i = 0; i < fl.size(); ++i)
        {
            ASSERT_EQ(sl[i], fl[i] * row.gain) << i;
            ASSERT_EQ(sr[i], fr[i] * row.gain) << i;
        }
        // The layers run on behind a silent master.
        EXPECT_EQ(scaled.engine->voices[0].ampEnv.level, full.engine->voices[0].ampEnv.level);
    }
}

TEST_F(BlockRender, OversamplerBuffersOnlyGrow)
{
    setMode(kOversamplingDouble, { engine.get() });
    struct Row
    {
        int n;
        int capacity;
    };
    const Row rows[] = { { 512, 1024 }, { 100, 1024 }, { 600, 1200 } };
    for (const Row& row : rows)
    {
        render(row.n);
        EXPECT_EQ(engine->oversampler.capacity, row.capacity) << row.n;
    }
}

TEST_F(BlockRender, ModeChangeWaitsForTheNextBlock)
{
    engine->noteOn(60, 100);
    render(64);
    processSettings().oversamplingMode = kOversamplingDouble;
    // Later slices of the same block keep the host rate.
    render(64);
    EXPECT_EQ(engine->rateRatio, 1.0f);
    EXPECT_EQ(engine->oversampler.capacity, 0);
    engine->beginBlock();
    render(64);
    EXPECT_EQ(engine->rateRatio, 0.5f);
    EXPECT_EQ(engine->oversampler.capacity, 128);
}

TEST_F(BlockRender, HqDistortionAndPolyphonyWaitForTheNextBlock)
{
    // Another instance's constructor may rewrite the process-wide settings
    // while this one renders: the block in flight keeps what it started with.
    Rig a, b; // a: the switch flips inside the block; b: it never flips
    for (Rig* r : { &a, &b })
    {
        r->layer(0).distortionType = kDistBothHalves;
        r->engine->noteOn(60, 100);
    }
    std::vector<float> al(64), ar(64), bl(64), br(64);
    a.engine->renderBlock(al.data(), ar.data(), 64);
    b.engine->renderBlock(bl.data(), br.data(), 64);
    processSettings().hqDistortion = 1;
    processSettings().polyphony = 2;
    a.engine->renderBlock(al.data(), ar.data(), 64);
    processSettings().hqDistortion = 0;
    b.engine->renderBlock(bl.data(), br.data(), 64);
    EXPECT_EQ(al, bl);
    EXPECT_EQ(ar, br);

    // Notes of the same block still find the six voices latched at its start.
    processSettings().polyphony = 2;
    for (uint8_t note : { 62, 64, 65 })
        a.engine->noteOn(note, 100);
    EXPECT_EQ(a.engine->voices[3].note, 65);
    a.engine->beginBlock();
    EXPECT_EQ(a.engine->findFreeVoice(), -1);
    EXPECT_EQ(a.engine->latchedHqDistortion.load(), 0);
}

TEST_F(BlockRender, HostRateBelowTheFloorCountsAsNoRate)
{
    // At an internal rate under 256 Hz the smoothing coefficient 256 / rate
    // passes 1 and LFO 1 rings instead of following its steps; under 128 Hz
    // both coefficients pass 2 and the voice's gain and the LFOs run away.
    // Such a host rate counts as none: the block sounds as at 44.1 kHz.
    for (double hostRate : { 1.0, 100.0, 255.0, 511.0 })
    {
        setMode(kOversamplingHalf, {});
        Rig low(hostRate), none(0.0);
        for (Rig* r : { &low, &none })
        {
            r->layer(0).lfo1Amt = { 1.0f, 0.0f };
            r->layer(0).lfo1Dest = kLfo1ToCutoff;
            r->engine->noteOn(60, 100);
        }
        std::vector<float> ll(2048), lr(2048), nl(2048), nr(2048);
        low.engine->renderBlock(ll.data(), lr.data(), 2048);
        none.engine->renderBlock(nl.data(), nr.data(), 2048);
        EXPECT_EQ(ll, nl) << hostRate;
        for (float v : ll)
            ASSERT_TRUE(std::isfinite(v)) << hostRate;
    }
}

TEST_F(BlockRender, FilterStatesSurviveAPeriodAtTheHostRate)
{
    engine->noteOn(60, 100);
    setMode(kOversamplingDouble, { engine.get() });
    render(300);
    const float y1 = engine->oversampler.sectionsLeft[3].y1;
    ASSERT_NE(y1, 0.0f);
    setMode(kOversamplingNone, { engine.get() });
    render(300);
    EXPECT_EQ(engine->oversampler.sectionsLeft[3].y1, y1);
    EXPECT_EQ(engine->oversampler.mode, COversampler::kModeDecimate);

    // A move to the other conversion reloads and clears the sections.
    setMode(kOversamplingHalf, { engine.get() });
    float l = 0.0f, r = 0.0f;
    engine->renderBlock(&l, &r, 1);
    EXPECT_EQ(engine->oversampler.mode, COversampler::kModeInterpolate);
    EXPECT_EQ(engine->oversampler.sectionsLeft[3].y1, 0.0f);
}

TEST_F(BlockRender, ModeByteOutsideTheSetPlaysAtTheHostRate)
{
    Rig a, b;
    setMode(9, { a.engine.get(), b.engine.get() });
    a.engine->noteOn(60, 100);
    b.engine->noteOn(60, 100);
    std::vector<float> al(300), ar(300), bl(300), br(300);
    a.engine->renderBlock(al.data(), ar.data(), 300);
    b.engine->renderAllLayers(bl.data(), br.data(), 300);
    EXPECT_EQ(al, bl);
    EXPECT_EQ(a.engine->rateRatio, 1.0f);
    EXPECT_EQ(a.engine->oversampler.capacity, 0);
}

// Frequency from the upward zero crossings, each placed between its two
// samples by linear interpolation.
double measureFrequency(const std::vector<float>& x, int skip, double rate)
{
    // A crossing counts only after the wave has been clearly negative since
    // the last one: the sample an odd half-rate stretch drops leaves a small
    // step that can cross zero twice.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    bool armed = false;
    for (size_t i = (size_t) skip + 1; i < x.size(); ++i)
    {
        if (x[i - 1] < -0.02f)
            armed = true;
        if (armed && x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            armed = false;
            const double t = (double) (i - 1) + (double) -x[i - 1] / ((double) x[i] - (double) x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * rate / (last - first);
}

// Magnitude of one frequency over x[from..], Hann-windowed.
double magnitudeAt(const std::vector<float>& x, size_t from, double hz, double rate)
{
    const size_t n = x.size() - from;
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double) i / (double) (n - 1));
        const double phase = 2.0 * M_PI * hz * (double) i / rate;
        re += w * x[from + i] * std::cos(phase);
        im += w * x[from + i] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im);
}

TEST_F(BlockRender, DefaultProgramPlaysASawAtItsPitch)
{
    struct Row
    {
        uint8_t mode;
        int note;
        double hz;
        int slice;
        double clockRatio; // internal time per host time
    };
    const Row rows[] = {
        { kOversamplingNone, 69, 439.94, 441, 1.0 },
        { kOversamplingDouble, 69, 439.94, 441, 1.0 }, // 88,200 Hz inside, the same pitch
        { kOversamplingNone, 57, 219.97, 441, 1.0 },
        { kOversamplingHalf, 45, 109.985, 490, 1.0 },
        // Odd stretches at half rate lose one host sample each: 441-sample
        // slices play 440 samples' worth of time, and the pitch drops with it.
        { kOversamplingHalf, 45, 109.985, 441, 440.0 / 441.0 },
    };
    for (const Row& row : rows)
    {
        Rig a;
        setMode(row.mode, { a.engine.get() });
        a.engine->noteOn((uint8_t) row.note, 100);
        std::vector<float> left(44100), right(44100);
        for (size_t o = 0; o < left.size(); o += (size_t) row.slice)
            a.engine->renderBlock(left.data() + o, right.data() + o, row.slice);

        double energy = 0.0;
        for (size_t i = 4410; i < left.size(); ++i)
            energy += (double) left[i] * left[i];
        const double rms = std::sqrt(energy / (double) (left.size() - 4410));
        EXPECT_GT(rms, 0.05) << "mode " << int(row.mode);
        const double expected = std::pow(2.0, (row.note - 116.95) / 12.0) * 44100.0 / (2.0 * M_PI);
        ASSERT_NEAR(expected, row.hz, 0.005);
        EXPECT_NEAR(measureFrequency(left, 4410, 44100.0), expected * row.clockRatio, 0.05)
            << "mode " << int(row.mode) << " slice " << row.slice;
        EXPECT_NEAR(measureFrequency(right, 4410, 44100.0), expected * row.clockRatio, 0.05)
            << "mode " << int(row.mode) << " slice " << row.slice;

        // A saw: harmonic k at 1/k of the fundamental.
        const double f0 = expected * row.clockRatio;
        const double h1 = magnitudeAt(left, 4410, f0, 44100.0);
        EXPECT_NEAR(magnitudeAt(left, 4410, 2.0 * f0, 44100.0) / h1, 0.5, 0.03) << "mode " << int(row.mode);
        EXPECT_NEAR(magnitudeAt(left, 4410, 3.0 * f0, 44100.0) / h1, 1.0 / 3.0, 0.03) << "mode " << int(row.mode);
    }
}

} // namespace
} // namespace halvorine::test
