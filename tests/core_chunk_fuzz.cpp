// Whatever a host stores and sends, the output stays a number. Bank and
// program chunks carry raw random bits in every float (running state, knobs,
// the bank tail), host parameters get NaN, infinities and huge values, and
// random MIDI (notes, every controller, program changes, bends, sysex) plays
// through the real processor in every oversampling mode and at host rates
// from absurdly low to high. Every sample must be
// finite, and a plain bank loaded afterwards must sound clean through the
// same voices and effect units. Seeded and bounded.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "patch/ProcessSettings.h"
#include "support/ProcessorFixture.h"
#include "support/RandomProgram.h"
#include "support/TempFolder.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

class ChunkFuzz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ProcessSettings& s = processSettings();
        saved[0] = s.polyphony;
        saved[1] = s.oversamplingMode;
        saved[2] = s.hqDistortion;
    }
    void TearDown() override
    {
        ProcessSettings& s = processSettings();
        s.polyphony = saved[0];
        s.oversamplingMode = saved[1];
        s.hqDistortion = saved[2];
    }

    float anyFloat()
    {
        switch (rng() % 6)
        {
        case 0: return bitsToFloat(uint32_t(rng()));
        case 1: return std::numeric_limits<float>::quiet_NaN();
        case 2: return (rng() % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
        case 3: return (rng() % 2 ? 3e38f : -3e38f);
        default: return float(rng() % 2001) / 1000.0f - 0.5f;
        }
    }

    static float bitsToFloat(uint32_t b)
    {
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }

    void randomBytes(void* p, size_t n)
    {
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(rng());
    }

    // Raw bits everywhere; in most layers the mode bytes folded into their
    // sets and some floats replaced by the special values, so the odd state
    // reaches a sounding destination rather than a byte that selects nothing.
    void randomProgram(CProgram& program)
    {
        randomBytes(&program, sizeof(program));
        for (CLayer& L : program.layers)
        {
            if (rng() % 4 == 0)
                continue;
            L.layerEnabled = 1;
            steerRawLayer(L, rng);
            for (float* f : { &L.lfo1Value, &L.lfo1Target, &L.lfo2Phase, &L.panLfoPhase, &L.panSmoothed })
                if (rng() % 2 == 0)
                    *f = anyFloat();
        }
    }

    juce::MidiBuffer randomMidi(int n)
    {
        juce::MidiBuffer midi;
        const int events = int(rng() % 24);
        for (int e = 0; e < events; ++e)
        {
            const int at = int(rng() % uint32_t(n + 8)); // some at or past the end
            const uint8_t channel = uint8_t(rng() % 16);
            uint8_t m[3] = { 0, uint8_t(rng() % 128), uint8_t(rng() % 128) };
            switch (rng() % 7)
            {
            case 0: case 1: m[0] = uint8_t(0x90 | channel); break;
            case 2: m[0] = uint8_t(0x80 | channel); break;
            case 3: case 4: m[0] = uint8_t(0xB0 | channel); break;
            case 5: m[0] = uint8_t(0xE0 | channel); break;
            default:
            {
                uint8_t sysex[24];
                randomBytes(sysex, sizeof(sysex));
                sysex[0] = 0xF0;
                for (int i = 1; i < 23; ++i)
                    sysex[i] &= 0x7F;
                sysex[23] = 0xF7;
                midi.addEvent(sysex, sizeof(sysex), at);
                continue;
            }
            }
            midi.addEvent(m, 3, at);
        }
        if (rng() % 16 == 0)
        {
            const uint8_t change[2] = { 0xC0, uint8_t(rng() % 128) };
            midi.addEvent(change, 2, 0);
        }
        return midi;
    }

    // One block; false (with the place) at the first sample that is not finite.
    ::testing::AssertionResult renderFinite(CHalvorine& p, int n, const juce::MidiBuffer& midi, float* peak = nullptr)
    {
        juce::AudioBuffer<float> out(2, n);
        out.clear();
        juce::MidiBuffer events(midi);
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(out, events);
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float v = out.getSample(c, i);
                if (! std::isfinite(v))
                    return ::testing::AssertionFailure() << "channel " << c << " sample " << i << " of " << n;
                if (peak != nullptr)
                    *peak = std::max(*peak, std::fabs(v));
            }
        return ::testing::AssertionSuccess();
    }

    std::mt19937 rng { 0x5eedf00du };
    uint8_t saved[3] = {};
};

} // namespace

TEST_F(ChunkFuzz, StoredBitsHostValuesAndMidiKeepEveryOutputFinite)
{
    const uint8_t polyphonies[] = { 2, 4, 6, 8, 12, 16, 24, 32 };
    auto p = makeProcessor();
    p->setRateAndBufferSizeDetails(44100.0, 1024);
    p->prepareToPlay(44100.0, 1024);

    auto bank = std::make_unique<CBank>();
    for (int round = 0; round < 600; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ProcessSettings& s = processSettings();
        s.oversamplingMode = uint8_t(rng() % 3);
        s.hqDistortion = uint8_t(rng() % 2);
        s.polyphony = polyphonies[rng() % 8];
        // Host rates too, absurd ones included (the smoothers' coefficients
        // grow as the rate falls).
        const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 512.0, 100.0, 1.0 };
        p->setRateAndBufferSizeDetails(rates[rng() % 8], 1024);

        switch (rng() % 4)
        {
        case 0:
        {
            // A bank chunk: raw bits in the whole image and in the tail.
            randomBytes(bank.get(), sizeof(CBank));
            for (int k = 0; k < 4; ++k)
                randomProgram(bank->programs[rng() % kNumPrograms]);
            randomProgram(bank->programs[0]);
            float* tail[] = { &bank->globals.masterVolume, &bank->globals.pitchBend, &bank->globals.modWheel };
            for (float* f : tail)
                if (rng() % 2 == 0)
                    *f = anyFloat();
            std::vector<uint8_t> image;
            appendBankFileImage(image, *bank);
            p->setStateInformation(image.data(), int(image.size()));
            break;
        }
        case 1:
        {
            CProgram program;
            randomProgram(program);
            std::vector<uint8_t> image;
            appendProgramFileImage(image, program);
            p->setCurrentProgramStateInformation(image.data(), int(image.size()));
            break;
        }
        default:
            for (int k = 0; k < 24; ++k)
                p->setParameter(int(rng() % uint32_t(p->getNumParameters())), anyFloat());
            break;
        }

        for (int b = 0; b < 3; ++b)
        {
            const int n = 1 + int(rng() % 1024);
            ASSERT_TRUE(renderFinite(*p, n, randomMidi(n)));
        }
    }

    // A plain bank through the same voices, filters and effect units: every
    // layer on with chorus and phaser, a chord held over several blocks.
    p->setRateAndBufferSizeDetails(44100.0, 1024);
    processSettings().oversamplingMode = kOversamplingNone;
    processSettings().hqDistortion = 0;
    std::memset(bank.get(), 0, sizeof(CBank));
    initBank(*bank);
    for (CLayer& L : bank->programs[0].layers)
    {
        L.layerEnabled = 1;
        L.layerFx = kLayerFxChorus | kLayerFxPhaser;
        L.dlyLevel.value = 0.3f;
    }
    std::vector<uint8_t> image;
    appendBankFileImage(image, *bank);
    p->setStateInformation(image.data(), int(image.size()));
    {
        juce::MidiBuffer allOff;
        const uint8_t off[3] = { 0xB0, 120, 0 };
        allOff.addEvent(off, 3, 0);
        ASSERT_TRUE(renderFinite(*p, 64, allOff));
    }
    juce::MidiBuffer chord;
    for (uint8_t note : { 48, 55, 60, 64 })
    {
        const uint8_t on[3] = { 0x90, note, 100 };
        chord.addEvent(on, 3, 0);
    }
    float peak = 0.0f;
    ASSERT_TRUE(renderFinite(*p, 512, chord, &peak));
    for (int b = 0; b < 40; ++b)
        ASSERT_TRUE(renderFinite(*p, 512, {}, &peak));
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 8.0f);
}

TEST(BankTail, FloatsThatWouldBreakTheOutputTakeTheirDefaultsWhereTheyEnter)
{
    // Through a host chunk and through a bank file (the load controller 32
    // and the editor use). Non-finite values, and a volume or wheel whose
    // square or fifth power would overflow, take the initBank values; every
    // other stored value stays, in range or not.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float stored[3]; // masterVolume, pitchBend, modWheel
        float loaded[3];
    } rows[] = {
        { { nan, nan, nan }, { 0.75f, 0.5f, 0.0f } },
        { { inf, -inf, inf }, { 0.75f, 0.5f, 0.0f } },
        { { 1e30f, 1e30f, -1e30f }, { 0.75f, 1e30f, 0.0f } },
        { { 65537.0f, -3.0f, 65537.0f }, { 0.75f, -3.0f, 0.0f } },
        { { 2.0f, 0.25f, -1.0f }, { 2.0f, 0.25f, -1.0f } },
        { { -65536.0f, 1.0f, 65536.0f }, { -65536.0f, 1.0f, 65536.0f } },
    };
    const juce::File root = uniqueTempFolder("halvorine_tail_");
    ASSERT_TRUE(root.isDirectory());
    setDataFolderOwner(root.getChildFile("HalvorineDemo.so"));
    auto p = makeProcessor();
    auto bank = std::make_unique<CBank>();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.stored[0] << " " << row.stored[1] << " " << row.stored[2]);
        std::memset(bank.get(), 0, sizeof(CBank));
        initBank(*bank);
        bank->globals.masterVolume = row.stored[0];
        bank->globals.pitchBend = row.stored[1];
        bank->globals.modWheel = row.stored[2];
        bank->programs[0].layers[0].modWheelDest = kWheelToFm;
        std::vector<uint8_t> image;
        appendBankFileImage(image, *bank);
        ASSERT_TRUE(root.getChildFile(kDataFolderName).getChildFile("tail.fxb").replaceWithData(image.data(), image.size()));
        rescanDataFolder();

        for (bool viaFile : { false, true })
        {
            if (viaFile)
                p->loadBank(0);
            else
                p->setStateInformation(image.data(), int(image.size()));
            const CBankGlobals& g = p->bank.globals;
            EXPECT_EQ(g.masterVolume, row.loaded[0]) << viaFile;
            EXPECT_EQ(g.pitchBend, row.loaded[1]) << viaFile;
            EXPECT_EQ(g.modWheel, row.loaded[2]) << viaFile;
        }
        if (std::fabs(row.loaded[0]) <= 2.0f)
        {
            const auto out = runBlock(*p, 256, { noteOn(0, 60, 100) });
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(out.getSample(0, i))) << i;
            runBlock(*p, 16, { cc(0, 0, 120, 0) });
        }
    }
    p.reset();
    setDataFolderOwner(juce::File());
    root.deleteRecursively();
}
