// The built plug-in plays in tune: pitches measured from audio rendered
// through the VST 2.4 interface by the render host.
#include <gtest/gtest.h>

#include <cmath>

#include "support/HostRun.h"

using namespace halvorine::test;

namespace {

// Frequency from the upward zero crossings of a steady stretch, each crossing
// placed by linear interpolation between its two samples.
double measureFrequency(const juce::AudioBuffer<float>& audio, double rate, double fromSeconds, double toSeconds)
{
    const float* x = audio.getReadPointer(0);
    // The end is clamped to the buffer, so a short recording is measured as far as it goes. The
    // loop starts one past the first sample because each step looks back at x[i - 1].
    const int from = int(fromSeconds * rate), to = std::min(audio.getNumSamples(), int(toSeconds * rate));
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // The pair brackets zero, negative on the left and not negative on the right, so the
            // divisor is above zero. For -0.2 followed by 0.6 the crossing lies 0.2 / 0.8 = 0.25
            // of a sample after i - 1.
            const double at = (i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 periods. Fewer than two give 0.0, which avoids a division by zero
    // and misses every expected pitch, so silence fails the test.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

struct PitchCase
{
    const char* what;
    int oversamplingMode; // written into the settings file before the instance starts
    std::vector<juce::MidiMessage> setup;
    int note;
    double expectedHz;
};

} // namespace

TEST(HostPitch, NotesSoundAtTheirFrequencyAtEveryInternalRate)
{
    const std::vector<juce::MidiMessage> osc2Fixed = {
        juce::MidiMessage::controllerEvent(1, 34, 0),  // oscillator 2 ignores the key
        juce::MidiMessage::controllerEvent(1, 8, 127), // and is all that is heard
    };
    // The three fixed cases play different keys yet expect the 261.59 Hz of note 60, which shows
    // that the key has no influence.
    const std::vector<PitchCase> cases = {
        { "note 69", 1, {}, 69, 439.94 },
        { "note 69, 2x oversampling", 2, {}, 69, 439.94 },
        { "note 60", 1, {}, 60, 261.59 },
        { "oscillator 2 fixed, key 40", 1, osc2Fixed, 40, 261.59 },
        { "oscillator 2 fixed, key 69", 1, osc2Fixed, 69, 261.59 },
        { "oscillator 2 fixed, key 96", 1, osc2Fixed, 96, 261.59 },
    };
    juce::AudioBuffer<float> hostRate, doubleRate;
    for (const PitchCase& c : cases)
    {
        HostSandbox box;
        ASSERT_TRUE(box.ok);
        // The folder must exist before the settings file can be written into it, and the file must
        // be there before the host process starts the plug-in.
        box.dataFolder().createDirectory();
        const uint8_t settings[4] = { 6, uint8_t(c.oversamplingMode), 0, 1 };
        ASSERT_TRUE(box.dataFolder().getChildFile("halvorine.cfg").replaceWithData(settings, 4));

        // Set-up controllers go in at 0.0 s, ahead of the note that sounds from 0.01 to 1.5 s. The
        // stretch measured below, 0.3 to 1.4 s, lies wholly inside it.
        std::vector<std::pair<double, juce::MidiMessage>> events;
        for (const auto& m : c.setup)
            events.push_back({ 0.0, m });
        events.push_back({ 0.01, juce::MidiMessage::noteOn(1, c.note, uint8_t(100)) });
        events.push_back({ 1.5, juce::MidiMessage::noteOff(1, c.note) });
        ASSERT_TRUE(writeMidiFile(box.file("note.mid"), events));

        const RunResult r = box.host({ "--midi", "note.mid", "--out", "note.wav", "--rate", "44100", "--tail", "0.1" });
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << describe(r);
        double rate = 0.0;
        const auto audio = readWav(box.file("note.wav"), &rate);
        ASSERT_EQ(rate, 44100.0) << c.what;
        EXPECT_NEAR(measureFrequency(audio, rate, 0.3, 1.4), c.expectedHz, 0.02) << c.what;
        // One fixed-oscillator case also plays note 69 but has set-up messages, so just the two
        // plain renderings are kept for the comparison after the loop.
        if (c.note == 69 && c.setup.empty())
            (c.oversamplingMode == 2 ? doubleRate : hostRate) = audio;
    }
    // The setting really changed the internal rate: same pitch, other samples.
    ASSERT_EQ(hostRate.getNumSamples(), doubleRate.getNumSamples());
    bool differ = false;
    for (int i = 0; i < hostRate.getNumSamples() && ! differ; ++i)
        differ = hostRate.getSample(0, i) != doubleRate.getSample(0, i);
    EXPECT_TRUE(differ);
}

TEST(HostPitch, TheDemoAndARealMidiFileRenderToSound)
{
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    for (const std::vector<std::string>& args : { std::vector<std::string> { "--out", "demo.wav" },
                                                  std::vector<std::string> { "--out", "song.wav", "--midi", std::string(HALVORINE_TESTDATA_DIR) + "/midi/bach_format0.mid" } })
    {
        const RunResult r = box.host(args);
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        const auto audio = readWav(box.file(args[1]));
        ASSERT_GT(audio.getNumSamples(), 44100);
        double energy = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float s = audio.getSample(ch, i);
                // Checked before the sum, because a single NaN or infinity would make the energy
                // meaningless.
                ASSERT_TRUE(std::isfinite(s));
                energy += double(s) * s;
            }
        EXPECT_GT(std::sqrt(energy / audio.getNumSamples()), 0.01) << args[1];
    }
}
