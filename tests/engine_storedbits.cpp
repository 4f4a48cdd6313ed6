// Programs made of raw random bits, as a foreign bank file or host chunk can
// hold them, played through the engine in every mode: no output sample may
// be anything but a finite number, and a plain program afterwards must sound
// clean through the same voices and effects. Seeded and bounded.

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/EngineTestSupport.h"
#include "support/RandomProgram.h"

namespace halvorine::test {
namespace {

class StoredBits : public EngineFixture
{
protected:
    void fillRandom(void* p, size_t bytes, std::mt19937& rng)
    {
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < bytes; i += 4)
        {
            const uint32_t w = rng();
            std::memcpy(b + i, &w, std::min<size_t>(4, bytes - i));
        }
    }

    void steerIntoUse(CLayer& L, std::mt19937& rng)
    {
        steerRawLayer(L, rng);
        // Running state: raw bits, huge, or in reach.
        float* running[] = { &L.lfo1Value, &L.lfo1Target, &L.lfo2Phase, &L.panLfoPhase, &L.panSmoothed };
        for (float* f : running)
        {
            const uint32_t pick = rng() % 3;
            if (pick == 1)
                *f = (rng() % 2 ? 3e38f : -3e38f);
            else if (pick == 2)
                *f = (float) (rng() % 2001) / 1000.0f - 1.0f;
        }
    }

    // Renders n samples in slices of the given size, asserting every sample.
    ::testing::AssertionResult renderFinite(int n, int slice, float& peak)
    {
        std::vector<float> left((size_t) slice), right((size_t) slice);
        for (int done = 0; done < n; done += slice)
        {
            engine->renderBlock(left.data(), right.data(), slice);
            for (int i = 0; i < slice; ++i)
            {
                if (! std::isfinite(left[(size_t) i]) || ! std::isfinite(right[(size_t) i]))
                    return ::testing::AssertionFailure() << "sample " << done + i;
                peak = std::max({ peak, std::fabs(left[(size_t) i]), std::fabs(right[(size_t) i]) });
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(StoredBits, RandomProgramsAndTailsKeepEveryOutputFinite)
{
    const uint8_t polyphonies[] = { 2, 4, 6, 8, 12, 16, 24, 32 };
    std::mt19937 rng(20261227u);
    for (int round = 0; round < 240; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        processSettings().oversamplingMode = (uint8_t) (round % 3);
        processSettings().hqDistortion = (uint8_t) ((round / 3) % 2);
        processSettings().polyphony = polyphonies[rng() % 8];
        engine->beginBlock();

        fillRandom(&bank->programs[program], sizeof(CProgram), rng);
        fillRandom(&bank->globals, sizeof(CBankGlobals), rng);
        repairBankGlobals(bank->globals); // as every way into the bank image does
        for (int l = 0; l < kNumLayers; ++l)
            if (rng() % 4 != 0)
                steerIntoUse(bank->programs[program].layers[l], rng);
        // Keep one layer on at least, so the effects see the random voices.
        bank->programs[program].layers[round % 4].layerEnabled = 1;

        float peak = 0.0f;
        for (int burst = 0; burst < 6; ++burst)
        {
            for (int k = 0; k < 3; ++k)
                engine->noteOn((uint8_t) (rng() % 128), (uint8_t) (1 + rng() % 127));
            if (rng() % 4 == 0)
                engine->noteOff((uint8_t) (rng() % 128));
            if (rng() % 8 == 0)
                engine->allSoundOff();
            ASSERT_TRUE(renderFinite(512, 64 + (int) (rng() % 4) * 64, peak));
        }
    }

    // A plain program through the same voices and effect units.
    processSettings().oversamplingMode = kOversamplingNone;
    processSettings().hqDistortion = 0;
    engine->beginBlock();
    engine->allSoundOff();
    std::memset(bank.get(), 0, sizeof(CBank));
    initBank(*bank);
    layer(0).layerFx = kLayerFxChorus | kLayerFxPhaser;
    engine->noteOn(60, 100);
    float peak = 0.0f;
    ASSERT_TRUE(renderFinite(8192, 256, peak));
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 4.0f);
}

} // namespace
} // namespace halvorine::test
