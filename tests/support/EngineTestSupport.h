#pragma once
// A headless engine for the engine tests: a bank with the default program,
// a host that reports a fixed rate and tempo, and the settings put back
// after each test.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "engine/SynthEngine.h"
#include "engine/WaveTables.h"

namespace halvorine::test {

class FakeHost : public IHostContext
{
public:
    double hostSampleRate() const override { return rate; }
    bool hostTempo(double& bpm) const override
    {
        if (! tempoKnown)
            return false;
        bpm = tempo;
        return true;
    }

    double rate = 44100.0;
    double tempo = 120.0;
    bool tempoKnown = true;
};

class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The real band-limited tables, built in memory (a fraction of a
        // second); the first call in the process does the work.
        loadOrBuildWaveTables("");
        savedPolyphony = processSettings().polyphony.load();
        savedOversampling = processSettings().oversamplingMode.load();
        savedHq = processSettings().hqDistortion.load();
        processSettings().polyphony = 6;
        processSettings().oversamplingMode = kOversamplingNone;
        processSettings().hqDistortion = 0;
        bank = std::make_unique<CBank>();
        std::memset(bank.get(), 0, sizeof(CBank));
        initBank(*bank);
        makeEngine();
    }

    void TearDown() override
    {
        engine.reset();
        processSettings().polyphony = savedPolyphony;
        processSettings().oversamplingMode = savedOversampling;
        processSettings().hqDistortion = savedHq;
    }

    void makeEngine()
    {
        engine.reset();
        engine = std::make_unique<CSynthEngine>(*bank, program, host);
        engine->beginBlock();
    }

    CLayer& layer(int l = 0) { return bank->programs[program].layers[l]; }

    // Renders n host samples in one slice and returns them, left then right.
    void render(int n, std::vector<float>& left, std::vector<float>& right)
    {
        left.assign((size_t) n, 0.0f);
        right.assign((size_t) n, 0.0f);
        engine->renderBlock(left.data(), right.data(), n);
    }

    void render(int n)
    {
        std::vector<float> l, r;
        render(n, l, r);
    }

    FakeHost host;
    uint8_t program = 0;
    std::unique_ptr<CBank> bank;
    std::unique_ptr<CSynthEngine> engine;

private:
    uint8_t savedPolyphony = 6;
    uint8_t savedOversampling = kOversamplingNone;
    uint8_t savedHq = 0;
};

inline uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace halvorine::test
