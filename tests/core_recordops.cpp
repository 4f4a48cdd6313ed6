// Record operations of the editor: partial resets, the knob edit with its
// sense mode and layer link, and the randomizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/CHalvorine.h"
#include "core/EditorCommands.h"
#include "core/RecordOps.h"
#include "patch/SharedCurves.h"

using namespace halvorine;

namespace {

// The memset runs before initProgram so that bytes it may leave alone are zero and not stack
// garbage. The tests count on the start state this gives: ampDecay holds value 0.2 and sense 0.
CProgram freshProgram()
{
    CProgram p;
    std::memset(&p, 0, sizeof(p));
    initProgram(p);
    return p;
}

// Uses the numbering applyParamDelta takes: 0 is the value, anything else the sense. The test
// reaches the untouched half of the pair as 1 - component.
float& component(CLayer& l, int c) { return c == 0 ? l.ampDecay.value : l.ampDecay.sense; }

} // namespace

// The linked edit keeps the distances between layers. It shortens the one shared delta until no
// layer passes a bound, where a single edit just clamps its own result.
TEST(ApplyParamDelta, LinkedAndSingleEdits)
{
    struct Case
    {
        const char* what;
        std::vector<float> before;
        int component;
        float delta;
        bool link;
        bool shift;
        int edited;
        std::vector<float> after;
    };
    // In the first row the highest layer, 0.9, has room for only 0.1 of the 0.3 asked, so every
    // layer moves by 0.1. With Shift the edited layer's result is copied instead: 0.4 + 0.1 gives
    // 0.5 everywhere. Values stop at 0 and senses at -1. A spread that already fills 0..1 leaves
    // no room either way, so nothing moves.
    const std::vector<Case> cases = {
        { "linked, stops at the top", { 0.2f, 0.9f, 0.5f, 0.5f }, 0, 0.3f, true, false, 0, { 0.3f, 1.0f, 0.6f, 0.6f } },
        { "linked, stops at the bottom", { 0.2f, 0.9f, 0.9f, 0.9f }, 0, -0.5f, true, false, 0, { 0.0f, 0.7f, 0.7f, 0.7f } },
        { "linked senses, bound -1", { -0.8f, 0.1f, 0.3f, 0.0f }, 1, -0.5f, true, false, 2, { -1.0f, -0.1f, 0.1f, -0.2f } },
        { "linked with Shift sets all", { 0.9f, 0.4f, 0.0f, 0.7f }, 0, 0.1f, true, true, 1, { 0.5f, 0.5f, 0.5f, 0.5f } },
        { "linked with Shift, clamped", { 0.9f, 0.95f, 0.0f, 0.7f }, 0, 0.1f, true, true, 1, { 1.0f, 1.0f, 1.0f, 1.0f } },
        { "span 0..1 does not move up", { 0.0f, 1.0f, 0.5f, 0.3f }, 0, 0.2f, true, false, 0, { 0.0f, 1.0f, 0.5f, 0.3f } },
        { "span 0..1 does not move down", { 0.0f, 1.0f, 0.5f, 0.3f }, 0, -0.2f, true, false, 0, { 0.0f, 1.0f, 0.5f, 0.3f } },
        // A stored 1.2 pulls d below zero; the lower limit is applied second and wins.
        { "both limits, the lower wins", { 1.2f, 0.1f, 0.5f, 0.5f }, 0, 0.3f, true, false, 0, { 1.1f, 0.0f, 0.4f, 0.4f } },
        { "alone, clamped to 1", { 0.95f, 0.5f, 0.5f, 0.5f }, 0, 0.1f, false, false, 0, { 1.0f, 0.5f, 0.5f, 0.5f } },
        { "alone, clamped to 0", { 0.5f, 0.05f, 0.5f, 0.5f }, 0, -0.1f, false, false, 1, { 0.5f, 0.0f, 0.5f, 0.5f } },
        { "alone sense, clamped to -1", { 0.0f, 0.0f, -0.95f, 0.0f }, 1, -0.1f, false, true, 2, { 0.0f, 0.0f, -1.0f, 0.0f } },
    };
    for (const Case& c : cases)
    {
        CProgram prog = freshProgram();
        for (int l = 0; l < 4; ++l)
            component(prog.layers[l], c.component) = c.before[size_t(l)];
        CLayer& edited = prog.layers[c.edited];
        // Both the layer and the parameter are references into prog, so the linked edit can change
        // the edited layer along with its neighbours in place.
        applyParamDelta(prog, edited, edited.ampDecay, c.delta, c.link, c.component, c.shift);
        for (int l = 0; l < 4; ++l)
            EXPECT_NEAR(component(prog.layers[l], c.component), c.after[size_t(l)], 1e-6f) << c.what << ", layer " << l;
        // The other component never moves.
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(component(prog.layers[l], 1 - c.component), c.component == 0 ? 0.0f : 0.2f) << c.what;
    }
}

// Each case checks both halves of the pair on all four layers, so an edit that lands on the wrong
// layer or the wrong half fails as surely as one that is lost.
TEST(EditLayerPair, SenseModeCtrlAltAndShift)
{
    struct Case
    {
        const char* what;
        int senseMode;
        int modifiers;
        bool alt;
        // Which layers' value and sense move by the delta.
        std::vector<int> valueMoved, senseMoved;
    };
    using MK = juce::ModifierKeys;
    // Ctrl alone swaps value and sense, and Alt alone links the four layers. Together they don't
    // simply add up: in value mode Ctrl+Alt edits the linked values, not the senses, and in sense
    // mode it edits one value without the link.
    const std::vector<Case> cases = {
        { "value mode", 0, 0, false, { 1 }, {} },
        { "value mode, Ctrl: the sense", 0, MK::ctrlModifier, false, {}, { 1 } },
        { "value mode, Ctrl+Alt: linked values", 0, MK::ctrlModifier, true, { 0, 1, 2, 3 }, {} },
        { "value mode, Alt: linked values", 0, 0, true, { 0, 1, 2, 3 }, {} },
        { "sense mode", 1, 0, false, {}, { 1 } },
        { "sense mode, Ctrl: the value", 1, MK::ctrlModifier, false, { 1 }, {} },
        { "sense mode, Ctrl+Alt: this value alone", 1, MK::ctrlModifier, true, { 1 }, {} },
        { "sense mode, Alt: linked senses", 1, 0, true, {}, { 0, 1, 2, 3 } },
    };
    auto p = std::make_unique<CHalvorine>();
    CEditorCommands commands(*p); // the editor's knob drag
    for (const Case& c : cases)
    {
        // The command gets no program or layer argument; it finds its target through this state.
        // Program 5 and layer 1 are both nonzero, so an edit that ignored them and went to the
        // first program or layer would show.
        p->currentProgram = 5;
        p->bank.globals.editedLayer = 1;
        p->senseMode = uint8_t(c.senseMode);
        CProgram& prog = p->bank.programs[5];
        for (CLayer& l : prog.layers)
            l.filFreq = { 0.5f, 0.0f };
        // 0.5, 0.125 and their sum 0.625 are exact in binary, which is why the checks below can
        // compare with EXPECT_EQ.
        commands.editLayerPair(&CLayer::filFreq, 0.125f, c.alt, MK(c.modifiers));
        for (int l = 0; l < 4; ++l)
        {
            // A layer missing from the case's list is expected to stay put, so an empty list means
            // that half moves on no layer.
            const bool vm = std::find(c.valueMoved.begin(), c.valueMoved.end(), l) != c.valueMoved.end();
            const bool sm = std::find(c.senseMoved.begin(), c.senseMoved.end(), l) != c.senseMoved.end();
            EXPECT_EQ(prog.layers[l].filFreq.value, vm ? 0.625f : 0.5f) << c.what << ", layer " << l;
            EXPECT_EQ(prog.layers[l].filFreq.sense, sm ? 0.125f : 0.0f) << c.what << ", layer " << l;
        }
    }

    // Shift with the link sets the field of every layer from the edited one.
    p->senseMode = 0;
    CProgram& prog = p->bank.programs[5];
    const float start[] = { 0.1f, 0.4f, 0.9f, 0.0f };
    for (int l = 0; l < 4; ++l)
        prog.layers[l].filFreq.value = start[l];
    // Layer 1 is still the edited one: 0.4 + 0.1 gives 0.5, which replaces the other layers' 0.1,
    // 0.9 and 0.0.
    commands.editLayerPair(&CLayer::filFreq, 0.1f, true, MK(MK::shiftModifier));
    for (const CLayer& l : prog.layers)
        EXPECT_FLOAT_EQ(l.filFreq.value, 0.5f);
    // Without the link Shift changes nothing; Ctrl still clamps the sense.
    for (CLayer& l : prog.layers)
        l.filFreq.sense = 0.0f;
    prog.layers[1].filFreq.sense = 0.95f;
    // In value mode Ctrl picks the sense. 0.95 + 0.1 would be 1.05 and stops at 1; the zero on
    // layer 0 shows that Shift did not bring in the link.
    commands.editLayerPair(&CLayer::filFreq, 0.1f, false, MK(MK::ctrlModifier | MK::shiftModifier));
    EXPECT_EQ(prog.layers[1].filFreq.sense, 1.0f);
    EXPECT_EQ(prog.layers[0].filFreq.sense, 0.0f);

    // An edited-layer byte out of range (a bank file stores it unexamined)
    // edits layer A, the layer the panel shows for it.
    p->bank.globals.editedLayer = 5;
    for (CLayer& l : prog.layers)
        l.filFreq = { 0.5f, 0.0f };
    commands.editLayerPair(&CLayer::filFreq, 0.125f, false, MK());
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ(prog.layers[l].filFreq.value, l == 0 ? 0.625f : 0.5f) << "layer " << l;
}

// The layer starts with a fill pattern, not a valid patch, so a field the reset forgets keeps the
// pattern and fails its check, and a field it should not touch can be compared with the copy.
TEST(LayerResets, WriteTheirFieldsAndKeepTheRest)
{
    CLayer l;
    std::memset(&l, 0x5A, sizeof(l)); // every byte something no reset writes
    const CLayer before = l;
    resetLayerEffects(l);
    EXPECT_EQ(l.dlyLevel.value, 0.0f);
    EXPECT_EQ(l.lDlyTime.value, 0.15f);
    EXPECT_EQ(l.rDlyTime.value, 0.2f);
    EXPECT_EQ(l.lDlyFdbck.value, 0.25f);
    EXPECT_EQ(l.rDlyFdbck.value, 0.25f);
    EXPECT_EQ(l.rDlyFdbck.sense, 0.0f);
    EXPECT_EQ(l.delayTopology, 1);
    EXPECT_EQ(l.delaySync, 1);
    for (uint8_t s : l.gatePattern)
        EXPECT_EQ(s, 0);
    EXPECT_EQ(l.gatLevel.value, 0.0f);
    EXPECT_EQ(l.gatLevel.sense, 0.0f);
    EXPECT_EQ(l.panPosition.value, 0.5f);
    EXPECT_EQ(l.panLfoRate.value, 0.5f);
    EXPECT_EQ(l.panLfoRate.sense, 0.0f);
    EXPECT_EQ(l.panLfoPhase, 0.0f);
    EXPECT_EQ(l.panSmoothed, 1.0f);
    EXPECT_EQ(l.panSync, 1);
    EXPECT_EQ(l.spare305, 0);
    EXPECT_EQ(l.layerFx, 0);
    EXPECT_EQ(l.distortionType, 0);
    EXPECT_EQ(l.limiterOn, 0);
    // The LFO amount is the pan field this reset leaves alone, although it writes the position,
    // rate, phase and sync around it.
    EXPECT_EQ(std::memcmp(&l.panLfoAmt, &before.panLfoAmt, sizeof(CMorphParam)), 0);
    // Compares every byte declared before limiterOn, so the check depends on the field order of
    // CLayer. Moving a field that the reset writes ahead of limiterOn would make it fail.
    EXPECT_EQ(std::memcmp(&l, &before, offsetof(CLayer, limiterOn)), 0); // the oscillator half untouched
    EXPECT_EQ(l.layerEnabled, before.layerEnabled);
    EXPECT_EQ(l.lastNote, before.lastNote);

    CMorphParam m { 0.3f, -0.4f };
    clearParamSense(m);
    EXPECT_EQ(m.value, 0.3f);
    EXPECT_EQ(m.sense, 0.0f);
}

// Two things are checked: each draw stays in its range, and over many draws the collected sets
// show that the whole range is reached.
TEST(Randomize, LayerStaysInsideItsSetsOverManyDraws)
{
    // The fixed seed makes the run repeatable, so a failing draw comes back on the next run.
    seedRandom(2024);
    std::set<int> filterTypes, lfo1Waves, octaves, wheelDests, flags;
    std::set<int> enabled;
    for (int i = 0; i < 4000; ++i)
    {
        CLayer l;
        // The fill byte is 165, above every mode limit checked below, and as a float it is a tiny
        // negative number. A field the randomizer skipped therefore fails its range check instead
        // of passing by luck.
        std::memset(&l, 0xA5, sizeof(l));
        const CLayer before = l;
        randomizeLayer(l);
        filterTypes.insert(l.filterType);
        lfo1Waves.insert(l.lfo1Wave);
        octaves.insert(l.octave);
        wheelDests.insert(l.modWheelDest);
        flags.insert(l.oscFlags);
        enabled.insert(l.layerEnabled);
        ASSERT_LT(l.filterType, 6);
        ASSERT_LT(l.lfo1Wave, 5);
        ASSERT_LT(l.lfo1Dest, 5);
        ASSERT_LT(l.arpOn, 2);
        ASSERT_LT(l.arpMode, 5);
        ASSERT_LT(l.lfo2Dest, 3);
        ASSERT_LT(l.modEnvDest, 3);
        ASSERT_LT(l.osc1Wave, 5);
        ASSERT_LT(l.osc2Wave, 5);
        ASSERT_LT(l.oscFlags, 3);
        ASSERT_LT(l.filterKeyTrack, 4);
        ASSERT_LT(l.distortionType, 3);
        ASSERT_LT(l.layerFx, 3);
        ASSERT_LT(l.voiceMode, 3);
        ASSERT_LT(l.modWheelDest, 6);
        ASSERT_LT(l.octave, 5);
        ASSERT_EQ(l.lfo1Sync, 0);
        ASSERT_EQ(l.lfo2Sync, 0);
        ASSERT_EQ(l.delayTopology, 1);
        for (uint8_t s : l.gatePattern)
            ASSERT_LT(s, 2);
        // These four pairs are scaled by 0.8, in the value and the sense alike, so they never
        // reach the top of their range.
        for (const CMorphParam* m : { &l.ampAttack, &l.ampRelease, &l.lDlyFdbck, &l.rDlyFdbck })
        {
            ASSERT_GE(m->value, 0.0f);
            ASSERT_LT(m->value, 0.8f);
            ASSERT_GE(m->sense, 0.0f);
            ASSERT_LT(m->sense, 0.8f);
        }
        // The gain is drawn from the upper half only, so a random layer is never silent through
        // its gain.
        ASSERT_GE(l.ampGain.value, 0.5f);
        ASSERT_LT(l.ampGain.value, 1.0f);
        ASSERT_GE(l.modEnvAmount.sense, 0.0f);
        ASSERT_LT(l.modEnvAmount.sense, 1.0f);
        // Left as they were.
        ASSERT_EQ(l.limiterOn, before.limiterOn);
        ASSERT_EQ(l.bendRange, before.bendRange);
        ASSERT_EQ(l.delaySync, before.delaySync);
        ASSERT_EQ(l.panSync, before.panSync);
        ASSERT_EQ(l.velToMorphOff, before.velToMorphOff);
        ASSERT_EQ(l.lastNote, before.lastNote);
        // The byte counts here and in the next checks span several neighbouring fields: three
        // pairs of 8 bytes plus two floats make 32. Reordering or inserting fields in CLayer
        // changes what they cover.
        ASSERT_EQ(std::memcmp(&l.panPosition, &before.panPosition, 32), 0); // three pan pairs, phase, smoothed
        ASSERT_EQ(std::memcmp(&l.lfo1Value, &before.lfo1Value, 12), 0);
        ASSERT_EQ(std::memcmp(&l.lfo2Phase, &before.lfo2Phase, 16), 0);
        ASSERT_EQ(std::memcmp(l.spare405, before.spare405, sizeof(l.spare405)), 0);
    }
    // With 4000 draws the chance of missing one of six values by luck is practically nil, so a gap
    // means that the randomizer cannot produce that value.
    EXPECT_EQ(filterTypes, (std::set<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(lfo1Waves, (std::set<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ(octaves, (std::set<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ(wheelDests.size(), 6u);
    EXPECT_EQ(flags, (std::set<int> { 0, 1, 2 }));
    EXPECT_EQ(enabled, (std::set<int> { 0, 1 }));
}

// Pins which draw feeds which field. Adding, dropping or swapping a draw shifts all the later
// ones, and the same seed would then give a different layer.
TEST(Randomize, DrawsInTheFixedOrder)
{
    // 20 mode draws, 31 values, 31 senses, 32 gate steps.
    seedRandom(77);
    std::vector<int32_t> seq;
    for (int i = 0; i < 114; ++i)
        seq.push_back(random15());
    // Seeding again with the same number replays the sequence just recorded, so seq[n] is the draw
    // the randomizer gets at its step n.
    seedRandom(77);
    CLayer l;
    std::memset(&l, 0, sizeof(l));
    randomizeLayer(l);
    EXPECT_EQ(l.layerEnabled, seq[0] % 2);
    EXPECT_EQ(l.lfo1Wave, seq[1] % 5);
    EXPECT_EQ(l.arpMode, seq[4] % 5);
    EXPECT_EQ(l.filterType, seq[11] % 6);
    EXPECT_EQ(l.octave, seq[19] % 5);
    // The values start after the 20 mode draws, at index 20. Dividing by 32768 keeps the result
    // below 1.
    EXPECT_EQ(l.lfo1Rate.value, float(seq[20]) * (1.0f / 32768.0f));
    // The gain is the value at offset 16, squeezed into the upper half: a draw of 16384 becomes
    // 0.5 and then 0.75.
    EXPECT_EQ(l.ampGain.value, float(seq[20 + 16]) * (1.0f / 32768.0f) * 0.5f + 0.5f);
    EXPECT_EQ(l.gatLevel.value, float(seq[50]) * (1.0f / 32768.0f));
    // The senses start at 20 + 31 = 51 and the gate steps at 51 + 31 = 82, which puts the last of
    // the 32 steps at 113.
    EXPECT_EQ(l.lfo1Rate.sense, float(seq[51]) * (1.0f / 32768.0f));
    EXPECT_EQ(l.rDlyFdbck.sense, float(seq[80]) * (1.0f / 32768.0f) * 0.8f);
    EXPECT_EQ(l.gatePattern[0], seq[82] % 2);
    EXPECT_EQ(l.gatePattern[31], seq[113] % 2);
}

// A single layer may be drawn switched off, but a whole program must keep layer A on. Over 200
// programs an unforced on/off draw would not pass by chance, while the other layers must show both
// states.
TEST(Randomize, ProgramKeepsLayerAOnAndItsName)
{
    seedRandom(5);
    std::set<int> others;
    for (int i = 0; i < 200; ++i)
    {
        CProgram p = freshProgram();
        std::strcpy(p.name, "Keep me");
        randomizeProgram(p);
        ASSERT_EQ(p.layers[0].layerEnabled, 1);
        ASSERT_STREQ(p.name, "Keep me");
        for (int l = 1; l < 4; ++l)
            others.insert(p.layers[l].layerEnabled);
    }
    EXPECT_EQ(others, (std::set<int> { 0, 1 }));
}

TEST(Randomize, MorphTouchesOnlyTheSenses)
{
    seedRandom(9);
    CLayer l;
    std::memset(&l, 0, sizeof(l));
    initLayer(l);
    // Not const, because the drawn senses are copied into it at the end to make the two layers
    // comparable.
    CLayer before = l;
    randomizeLayerMorph(l);
    // The pan pairs stay; every other pair keeps its value.
    EXPECT_EQ(std::memcmp(&l.panPosition, &before.panPosition, 24), 0);
    EXPECT_EQ(l.ampGain.value, before.ampGain.value);
    EXPECT_EQ(l.filFreq.value, before.filFreq.value);
    EXPECT_EQ(l.filterType, before.filterType);
    // The gain's sense is held to the same upper half as its value is in randomizeLayer.
    EXPECT_GE(l.ampGain.sense, 0.5f);
    EXPECT_LT(l.lDlyFdbck.sense, 0.8f);
    // Put the senses back and nothing else differs.
    for (int id = 0; id < kNumParamIds; ++id)
        layerParam(before, id).sense = layerParam(l, id).sense;
    // This sense is copied by name, apart from the loop over the parameter ids, so that its new
    // draw does not count as a difference below.
    before.modEnvAmount.sense = l.modEnvAmount.sense;
    // With the senses made equal, comparing the whole struct also catches changes in fields that
    // no check names. A pan sense copied by the loop would be hidden here, which is why the pan
    // pairs are compared before it.
    EXPECT_EQ(std::memcmp(&l, &before, sizeof(CLayer)), 0);
}
