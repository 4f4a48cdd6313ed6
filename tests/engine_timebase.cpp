/*
 * Checks how the sample rate and tempo a host reports become the internal rate, LFO periods, delay
 * lengths and envelope times. The fixture's CTimeBase keeps reading the fake host it was built on,
 * so a test changes the host's fields and sees the result without rebuilding anything. The
 * oversampling mode takes another path: it sits in process-wide settings and counts only once it
 * is latched, so a changed mode needs a latch before the rate follows.
 */
#include "engine/TimeBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "patch/ProcessSettings.h"

using namespace halvorine;

namespace {

// A rate of 0 stands for a host that has not reported one; CTimeBase then works from 44100 Hz,
// which tests that leave the rate alone rely on.
struct FakeHost : IHostContext
{
    double rate = 0.0;
    bool hasTempo = true;
    double bpm = 120.0;
    // Mutable because hostTempo is const in the interface and still has to count its calls.
    mutable int tempoQueries = 0;

    double hostSampleRate() const override { return rate; }
    bool hostTempo(double& out) const override
    {
        ++tempoQueries;
        if (!hasTempo)
            return false;
        out = bpm;
        return true;
    }
};

class TimeBaseTest : public ::testing::Test
{
protected:
    // The mode is process-wide and outlives the fixture, so a mode left set here would change the
    // rates in later tests.
    void TearDown() override { processSettings().oversamplingMode = kOversamplingNone; }

    // Sets the process-wide mode and latches it, as a block start does.
    void useMode(uint8_t mode)
    {
        processSettings().oversamplingMode = mode;
        time.latchOversamplingMode();
    }

    FakeHost host;
    CTimeBase time { host };
};

} // namespace

TEST_F(TimeBaseTest, InternalRateFollowsHostRateAndMode)
{
    // Modes 0, 1 and 2 multiply the host rate by 0.5, 1 and 2: 48000 Hz gives 24000, 48000 and
    // 96000. A rejected host rate is replaced by 44100 before the factor is applied, hence 22050
    // and 88200 in those rows.
    const struct { double hostRate; uint8_t mode; float expected; } cases[] = {
        { 0.0, 0, 22050.0f },     { 0.0, 1, 44100.0f },     { 0.0, 2, 88200.0f },
        { 48000.0, 0, 24000.0f }, { 48000.0, 1, 48000.0f }, { 48000.0, 2, 96000.0f },
        { 48000.0, 3, 48000.0f }, { 48000.0, 255, 48000.0f },  // unknown modes keep the host rate
        { 96000.0, 2, 192000.0f },
        // A host rate that cannot be right counts as not reported yet.
        { -44100.0, 1, 44100.0f }, { std::numeric_limits<double>::quiet_NaN(), 2, 88200.0f },
        { 1e300, 1, 44100.0f },
        // So does one that gives an internal rate too low for the smoothers
        // (below 256 Hz, in the mode in force); 256 Hz itself is taken.
        { 100.0, 0, 22050.0f }, { 511.0, 0, 22050.0f }, { 512.0, 0, 256.0f }, { 999.0, 0, 499.5f },
        { 1e-300, 1, 44100.0f }, { 255.0, 1, 44100.0f }, { 256.0, 1, 256.0f },
        { 127.0, 2, 88200.0f }, { 128.0, 2, 256.0f }, { 500.0, 2, 1000.0f },
    };
    for (const auto& c : cases)
    {
        host.rate = c.hostRate;
        useMode(c.mode);
        EXPECT_EQ(time.getInternalSampleRate(), c.expected) << "host " << c.hostRate << " mode " << (int)c.mode;
    }
}

TEST_F(TimeBaseTest, ModeChangesReachOnlyTheNextLatch)
{
    host.rate = 44100.0;
    useMode(kOversamplingDouble);
    processSettings().oversamplingMode = kOversamplingHalf;  // the menu, mid-block
    EXPECT_EQ(time.getInternalSampleRate(), 88200.0f);
    // At the default 120 bpm, 88200 * 15 / 120 = 11025, so the latched rate drives tempo lengths
    // too.
    EXPECT_EQ(time.samplesPerSixteenth(), 11025.0f);

    // Another thread's CTimeBase latching does not move this one.
    CTimeBase editorTime(host);
    // A new CTimeBase already uses the mode set when it is built, here half, before any latch of
    // its own.
    EXPECT_EQ(editorTime.getInternalSampleRate(), 22050.0f);
    editorTime.latchOversamplingMode();
    EXPECT_EQ(time.getInternalSampleRate(), 88200.0f);

    EXPECT_EQ(time.latchOversamplingMode(), kOversamplingHalf);
    EXPECT_EQ(time.getInternalSampleRate(), 22050.0f);
}

TEST_F(TimeBaseTest, TempoFallsBackTo120)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { bool hasTempo; double bpm; double expected; } cases[] = {
        { true, 120.0, 120.0 }, { true, 133.3333333333, 133.3333333333 }, { true, 0.0, 120.0 },
        { false, 90.0, 120.0 }, { true, -60.0, 120.0 }, { true, nan, 120.0 }, { true, inf, 120.0 },
    };
    for (const auto& c : cases)
    {
        host.hasTempo = c.hasTempo;
        host.bpm = c.bpm;
        EXPECT_EQ(time.tempoBpm(), c.expected) << "bpm " << c.bpm << (c.hasTempo ? "" : " (no play head)");
        // A sixteenth is a quarter of a beat, so it lasts 60 / bpm / 4 = 15 / bpm seconds.
        const float sixteenth = 44100.0f * 15.0f / (float)c.expected;
        EXPECT_EQ(time.samplesPerSixteenth(), sixteenth) << "bpm " << c.bpm;
    }

    const int before = host.tempoQueries;
    time.samplesPerSixteenth();
    time.samplesPerSixteenth();
    EXPECT_EQ(host.tempoQueries, before + 2) << "the play head is asked at every use";
}

TEST_F(TimeBaseTest, SamplesPerSixteenthAt120)
{
    EXPECT_EQ(time.samplesPerSixteenth(), 5512.5f);
    host.hasTempo = false;
    EXPECT_EQ(time.samplesPerSixteenth(), 5512.5f);
}

TEST_F(TimeBaseTest, LfoPeriods)
{
    const float sixteenth = 5512.5f;
    // Synced periods are floor((1 - x)^2 * 128) sixteenths, with half a sixteenth in place of 0: x
    // = 0.9 gives floor(1.28) = 1. Free periods are 564500 * 2^(-11x) samples at 44100 Hz. Any
    // nonzero sync byte counts as synced.
    const struct { float x; uint8_t sync; float expected; } cases[] = {
        { 1.0f, 1, 0.5f * sixteenth },   // a thirty-second at the top of the knob
        { 0.0f, 1, 128.0f * sixteenth }, // eight bars
        { 0.5f, 1, 32.0f * sixteenth },
        { 0.95f, 7, 0.5f * sixteenth },  // floor(0.0025 * 128) = 0: still a thirty-second
        { 0.9f, 1, 1.0f * sixteenth },
        { 0.0f, 0, 564500.0f },          // 12.8 s
        { 1.0f, 0, 275.634765625f },     // 564500 / 2048: 160 Hz
    };
    for (const auto& c : cases)
        EXPECT_EQ(time.lfoPeriodSamples(c.x, c.sync), c.expected) << "x " << c.x << " sync " << (int)c.sync;

    useMode(kOversamplingDouble);
    EXPECT_EQ(time.lfoPeriodSamples(0.0f, 0), 1129000.0f);  // still 12.8 s at 88.2 kHz
    host.rate = 48000.0;
    useMode(kOversamplingNone);
    // Dividing by the rate gives seconds, which must match the 44100 Hz curve; the tolerance
    // covers float rounding at the other rate.
    EXPECT_NEAR(time.lfoPeriodSamples(0.37f, 0) / 48000.0f, (564500.0 / 44100.0) * std::exp2(-11.0 * 0.37), 1e-5);
}

TEST_F(TimeBaseTest, DelayTimes)
{
    CLayer synced {};
    synced.delaySync = 1;
    CLayer free {};

    // Free times are x * x seconds, so x = 0.5 gives 0.25 * 44100 = 11025 samples. Synced times
    // count sixteenths of 5512.5 samples. Both are truncated and held to 16..65535, and NaN lands
    // on the lower bound.
    const struct { double hostRate; double bpm; float x; bool sync; int32_t expected; } cases[] = {
        { 0.0, 120.0, 0.0f, false, 16 },       // the shortest delay
        { 0.0, 120.0, 0.5f, false, 11025 },
        { 0.0, 120.0, 1.0f, false, 44100 },    // one second
        { 96000.0, 120.0, 1.0f, false, 65535 }, // one second is longer than the line
        { 0.0, 120.0, 0.0f, true, 2756 },      // half a sixteenth, 2756.25 truncated
        { 0.0, 50000.0, 0.0f, true, 16 },      // half a sixteenth shorter than 16 samples
        { 0.0, 120.0, 0.5f, true, 44100 },     // 8 sixteenths
        { 0.0, 120.0, 0.0625f, true, 5512 },   // 1 sixteenth
        { 0.0, 120.0, 1.0f, true, 65535 },     // 16 sixteenths are 88,200 samples
        { 0.0, 120.0, std::numeric_limits<float>::quiet_NaN(), false, 16 },
    };
    for (const auto& c : cases)
    {
        host.rate = c.hostRate;
        host.bpm = c.bpm;
        EXPECT_EQ(time.delayTimeSamples(c.x, c.sync ? synced : free), c.expected)
            << "rate " << c.hostRate << " bpm " << c.bpm << " x " << c.x << (c.sync ? " synced" : "");
        // The overload taking the sync byte and the one taking the layer must agree.
        EXPECT_EQ(time.delayTimeSamples(c.x, synced.delaySync), time.delayTimeSamples(c.x, synced));
    }
}

TEST_F(TimeBaseTest, EnvelopeSecondsDoNotDependOnTheRate)
{
    // The envelope curve is stated in samples at 44100 Hz, so its seconds come from dividing by
    // that fixed rate, whatever the internal rate is.
    const struct { double hostRate; uint8_t mode; } rates[] = { { 0.0, 0 }, { 0.0, 1 }, { 0.0, 2 }, { 48000.0, 2 } };
    for (const auto& r : rates)
    {
        host.rate = r.hostRate;
        useMode(r.mode);
        EXPECT_NEAR(time.envelopeTimeSeconds(0.0f), 86.5f / 44100.0f, 1e-9f) << "rate " << time.getInternalSampleRate();
        EXPECT_NEAR(time.envelopeTimeSeconds(0.0f), 0.00196f, 1e-5f);
        EXPECT_NEAR(time.envelopeTimeSeconds(1.0f), 1417216.0f / 44100.0f, 2e-5f);
        EXPECT_NEAR(time.envelopeTimeSeconds(1.0f), 32.14f, 0.01f);
        EXPECT_NEAR(time.envelopeTimeSeconds(0.5f), 11072.0f / 44100.0f, 1e-6f);
    }
}
