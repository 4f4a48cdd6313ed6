// The built plug-in, loaded by the render host as a sequencer would, given
// bank chunks of raw random bits, huge host parameter values and random MIDI:
// every sample of the rendered file is a finite number. (NaN parameters and
// program chunks, which the render host cannot send, are fuzzed against the
// processor itself in core_chunk_fuzz.cpp.) Seeded and bounded.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/FxFile.h"
#include "support/HostRun.h"

using namespace halvorine;
using namespace halvorine::test;

TEST(HostChunkFuzz, RawBankBitsHugeParametersAndRandomMidiRenderFinite)
{
    ASSERT_STRNE(HALVORINE_PLUGIN_PATH, "") << "the plug-in target is not part of this build";
    ASSERT_STRNE(HALVORINE_RENDER_HOST_PATH, "") << "the render host target is not part of this build";
    HostSandbox box;
    ASSERT_TRUE(box.ok);

    std::mt19937 rng(0x0b5e55edu);
    auto bank = std::make_unique<CBank>();
    for (int run = 0; run < 4; ++run)
    {
        SCOPED_TRACE(testing::Message() << "run " << run);
        auto* bytes = reinterpret_cast<uint8_t*>(bank.get());
        for (size_t i = 0; i < sizeof(CBank); ++i)
            bytes[i] = uint8_t(rng());
        // The first program sounds: its layers on, their mode bytes in their
        // sets, so the raw floats reach oscillators, filters and effects.
        for (CLayer& L : bank->programs[0].layers)
        {
            L.layerEnabled = 1;
            L.lfo1Wave %= 10;
            L.lfo1Dest %= 5;
            L.lfo2Dest %= 4;
            L.modEnvDest %= 4;
            L.osc1Wave %= 5;
            L.osc2Wave %= 5;
            L.filterType %= 8;
            L.distortionType %= 4;
            L.layerFx %= 4;
            L.voiceMode %= 3;
            L.modWheelDest %= 6;
        }
        const float tails[][3] = { { NAN, INFINITY, NAN }, { 1e30f, 0.5f, -INFINITY }, { 0.75f, NAN, 1e30f },
                                   { -3e38f, -1e30f, 3e38f } };
        bank->globals.masterVolume = tails[run][0];
        bank->globals.pitchBend = tails[run][1];
        bank->globals.modWheel = tails[run][2];
        std::vector<uint8_t> image;
        appendBankFileImage(image, *bank);
        ASSERT_TRUE(box.file("fuzz.fxb").replaceWithData(image.data(), image.size()));

        std::vector<std::pair<double, juce::MidiMessage>> events;
        for (int e = 0; e < 120; ++e)
        {
            const double t = double(rng() % 3000) / 1000.0;
            const int channel = 1 + int(rng() % 16);
            const int a = int(rng() % 128), b = int(rng() % 128);
            switch (rng() % 6)
            {
            case 0: case 1: events.push_back({ t, juce::MidiMessage::noteOn(channel, a, juce::uint8(1 + b % 127)) }); break;
            case 2: events.push_back({ t, juce::MidiMessage::noteOff(channel, a) }); break;
            case 3: case 4:
                // Any controller but the bank load: no banks are listed here.
                events.push_back({ t, juce::MidiMessage::controllerEvent(channel, a == 32 ? 33 : a, b) });
                break;
            default: events.push_back({ t, juce::MidiMessage::pitchWheel(channel, int(rng() % 16384)) }); break;
            }
        }
        ASSERT_TRUE(writeMidiFile(box.file("fuzz.mid"), events));

        std::vector<std::string> args = { "--load-chunk", "fuzz.fxb", "--midi", "fuzz.mid", "--out", "fuzz.wav",
                                          "--tail", "0.5", "--block", std::to_string(64 + int(rng() % 960)) };
        const char* values[] = { "3.4e38", "-3.4e38", "1e30", "-1", "2" };
        for (int k = 0; k < 12; ++k)
        {
            args.push_back("--set-param");
            args.push_back(std::to_string(rng() % 264) + "=" + values[rng() % 5]);
        }
        const RunResult r = box.host(args);
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        const juce::AudioBuffer<float> out = readWav(box.file("fuzz.wav"));
        ASSERT_EQ(out.getNumChannels(), 2);
        ASSERT_GT(out.getNumSamples(), 44100);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE(std::isfinite(out.getSample(c, i))) << "channel " << c << " sample " << i;
    }
}
