// The voice envelope: segment lengths from the knob curve at two rates, the
// sustain threshold that ends a held note, releases from any level, and the
// restart rules.

#include <gtest/gtest.h>

#include "patch/SharedCurves.h"
#include "engine/Envelope.h"

using namespace halvorine;

namespace {

// Advances until the state changes; returns the number of advances it took.
int samplesInState(CEnvelope& e, int32_t state, int limit = 4000000)
{
    // The advance that leaves the state is counted too. If the envelope is not in the given state,
    // the result is 0. The limit ends the loop for a state that holds, such as sustain, and lies
    // above the longest segment tested here, 2834432 samples.
    int count = 0;
    while (e.state == state && count < limit)
    {
        e.advance();
        ++count;
    }
    return count;
}

} // namespace

TEST(Envelope, SegmentLengthsFollowTheKnobCurveAndTheRate)
{
    struct Row
    {
        float rate;
        float knob;
        float attack;      // expected attackSamples
        float decayOrRel;  // expected decaySamples and releaseSamples
    };
    // At 44100 the curve grows by a factor of 128 per half turn of the knob: 86.5, 11072, 1417216.
    // Lengths scale with the rate, so 88200 doubles them. Only decay and release have the floor of
    // 1/128 second, which at 22050 is 172.265625 samples; the attack may be shorter.
    const Row rows[] = {
        { 44100.0f, 0.0f, 86.5f, 344.53125f },     // decay and release raised to rate / 128
        { 88200.0f, 0.0f, 173.0f, 689.0625f },
        { 44100.0f, 0.5f, 11072.0f, 11072.0f },
        { 88200.0f, 0.5f, 22144.0f, 22144.0f },
        { 44100.0f, 1.0f, 1417216.0f, 1417216.0f },
        { 88200.0f, 1.0f, 2834432.0f, 2834432.0f },
        { 22050.0f, 0.0f, 43.25f, 172.265625f },
    };
    for (const Row& r : rows)
    {
        CEnvelope e;
        // The arguments are attack, decay, sustain and release, then the rate, and last whether
        // the current level is kept.
        e.start(r.knob, r.knob, 1.0f, r.knob, r.rate, false);
        EXPECT_FLOAT_EQ(e.attackSamples, r.attack) << r.rate << " " << r.knob;
        EXPECT_FLOAT_EQ(e.decaySamples, r.decayOrRel) << r.rate << " " << r.knob;
        EXPECT_FLOAT_EQ(e.releaseSamples, r.decayOrRel) << r.rate << " " << r.knob;
        EXPECT_EQ(e.state, kEnvAttack);
        EXPECT_EQ(e.step, 1.0f / e.attackSamples);
    }
}

TEST(Envelope, CountedSegmentsLastTheirLengthAtBothRates)
{
    for (float rate : { 44100.0f, 88200.0f })
    {
        const float k = rate / 44100.0f;
        CEnvelope e;
        e.start(0.0f, 0.0f, 0.5f, 0.0f, rate, false);
        // Lengths are fractional but advances are whole, so a count may be off by one. The level
        // is then exactly 1, because the end of the attack sets it rather than leaving the rounded
        // sum of steps.
        EXPECT_NEAR(samplesInState(e, kEnvAttack), 86.5 * k, 1.0) << rate;
        EXPECT_EQ(e.level, 1.0f);
        // The decay slope spans 1 to the sustain level over the whole length.
        EXPECT_NEAR(samplesInState(e, kEnvDecay), 344.53125 * k, 1.0) << rate;
        EXPECT_EQ(e.state, kEnvSustain);
        EXPECT_EQ(e.level, 0.5f);
        // Released from 0.5, yet the full 344.53125 samples are expected, since the slope is
        // worked out from the level at the moment of release.
        e.release();
        EXPECT_NEAR(samplesInState(e, kEnvRelease), 344.53125 * k, 1.0) << rate;
        EXPECT_EQ(e.state, kEnvIdle);
        EXPECT_EQ(e.level, 0.0f);
    }
}

TEST(Envelope, SustainBelowOne128thEndsTheNoteAfterTheDecay)
{
    struct Row
    {
        float sustain;
        int32_t stateAfterDecay;
        float levelAfterDecay;
    };
    // 0.0078 lies just under 1/128 = 0.0078125 and marks the side on which the note ends. The
    // level then drops to 0 instead of staying at the sustain value.
    const Row rows[] = {
        { 0.0f, kEnvIdle, 0.0f },
        { 0.0078f, kEnvIdle, 0.0f },
        { 0.0078125f, kEnvSustain, 0.0078125f }, // exactly 1/128 holds
        { 0.5f, kEnvSustain, 0.5f },
    };
    for (const Row& r : rows)
    {
        CEnvelope e;
        e.start(0.0f, 0.0f, r.sustain, 0.0f, 44100.0f, false);
        // The order matters: counting the decay first would return 0 at once and leave the
        // envelope in its attack.
        samplesInState(e, kEnvAttack);
        samplesInState(e, kEnvDecay);
        EXPECT_EQ(e.state, r.stateAfterDecay) << r.sustain;
        EXPECT_EQ(e.level, r.levelAfterDecay) << r.sustain;
    }
}

TEST(Envelope, ReleaseFromTheAttackTakesTheFullReleaseTime)
{
    // From level 0.3 in the attack and from level 1 in the sustain the
    // release reaches 0 after the same number of samples.
    CEnvelope fromAttack;
    // Knob 0.5 gives an attack of 11072 samples, so level 0.3 is reached after about 3322
    // advances, far from the end of the segment.
    fromAttack.start(0.5f, 0.0f, 1.0f, 0.3f, 44100.0f, false);
    while (fromAttack.level < 0.3f)
        fromAttack.advance();
    ASSERT_EQ(fromAttack.state, kEnvAttack);
    fromAttack.release();
    EXPECT_EQ(fromAttack.state, kEnvRelease);
    EXPECT_EQ(fromAttack.step, fromAttack.level / fromAttack.releaseSamples);
    const int fromAttackCount = samplesInState(fromAttack, kEnvRelease);

    CEnvelope fromSustain;
    fromSustain.start(0.0f, 0.0f, 1.0f, 0.3f, 44100.0f, false);
    samplesInState(fromSustain, kEnvAttack);
    samplesInState(fromSustain, kEnvDecay);
    ASSERT_EQ(fromSustain.state, kEnvSustain);
    fromSustain.release();
    const int fromSustainCount = samplesInState(fromSustain, kEnvRelease);

    // The curve value serves directly as a sample count because the rate is 44100; at another rate
    // it would need scaling.
    EXPECT_NEAR(fromAttackCount, envelopeTimeCurve(0.3f), 1.0);
    EXPECT_NEAR(fromAttackCount, fromSustainCount, 1);
}

TEST(Envelope, ReleaseLeavesIdleAndReleasingEnvelopesAlone)
{
    CEnvelope idle;
    idle.release();
    EXPECT_EQ(idle.state, kEnvIdle);

    CEnvelope releasing;
    releasing.start(0.0f, 0.0f, 1.0f, 0.5f, 44100.0f, false);
    samplesInState(releasing, kEnvAttack);
    releasing.release();
    // After 100 of 11072 release samples the level is about 0.991. A slope recomputed from there
    // would be about 0.9 percent flatter and would stretch the release, which the exact comparison
    // below detects.
    for (int i = 0; i < 100; ++i)
        releasing.advance();
    const float step = releasing.step;
    releasing.release(); // a second release must not recompute the slope
    EXPECT_EQ(releasing.step, step);
}

TEST(Envelope, RestartKeepsTheLevelAndRisesWithTheAttackStep)
{
    CEnvelope e;
    e.start(0.0f, 0.0f, 1.0f, 0.5f, 44100.0f, false);
    samplesInState(e, kEnvAttack);
    e.release();
    // 1000 of 11072 release samples bring the level from 1 to about 0.91, clearly inside the range
    // the two asserts require.
    for (int i = 0; i < 1000; ++i)
        e.advance();
    const float levelBefore = e.level;
    ASSERT_GT(levelBefore, 0.0f);
    ASSERT_LT(levelBefore, 1.0f);

    e.start(0.2f, 0.0f, 1.0f, 0.5f, 44100.0f, true);
    EXPECT_EQ(e.state, kEnvAttack);
    EXPECT_EQ(e.level, levelBefore);
    e.advance();
    // The step is that of a full rise from 0 to 1, not one fitted to the remaining distance, so a
    // restart from a high level reaches the top sooner than the attack time.
    EXPECT_EQ(e.level, levelBefore + 1.0f / e.attackSamples);

    // Without the keep flag the level falls to 0 at once, even in the middle of an attack.
    e.start(0.2f, 0.0f, 1.0f, 0.5f, 44100.0f, false);
    EXPECT_EQ(e.level, 0.0f);
}
