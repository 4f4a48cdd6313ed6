// The MIDI driver: event order, slice boundaries, the controller map.
#include <gtest/gtest.h>

#include <cstring>

#include "support/ProcessorFixture.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// Hooks itself in as the processor's one slice observer for its own lifetime. A second recorder on
// the same processor takes the pointer over, and any recorder going out of scope clears it. The
// processor must outlive the recorder, so tests declare it first.
struct SliceRecorder : CHalvorine::SliceObserver
{
    explicit SliceRecorder(CHalvorine& p) : processor(p) { p.sliceObserver = this; }
    ~SliceRecorder() override { processor.sliceObserver = nullptr; }
    // Reads the current program at the moment of the call. Tests send program changes as markers
    // and use this to see which events had been applied when a slice was reported.
    void sliceRendered(int start, int count) override
    {
        slices.push_back({ start, count });
        programAtSlice.push_back(processor.currentProgram);
    }
    CHalvorine& processor;
    std::vector<std::pair<int, int>> slices;
    std::vector<int> programAtSlice;
};

// Looks up the current program on each call, so after a program change the same layer number
// reaches a different layer. The layer number is 0 to 3 and is not checked.
CLayer& layerOf(CHalvorine& p, int layer) { return p.bank.programs[p.currentProgram].layers[layer]; }

} // namespace

TEST(Driver, CutsBlockAtEachDistinctPositionInside)
{
    struct Case
    {
        std::vector<int> positions; // given in this buffer order
        std::vector<std::pair<int, int>> slices;
    };
    // Each distinct position strictly inside the block starts a new slice. Position 0 adds no
    // empty slice, and 512 or more lies past the last sample, so it cuts nothing. In the last case
    // 50 splits the block into 50 and 462 samples, while 600 leaves no trace.
    const std::vector<Case> cases = {
        { {}, { { 0, 512 } } },
        { { 0 }, { { 0, 512 } } },
        { { 100 }, { { 0, 100 }, { 100, 412 } } },
        { { 100, 100, 300 }, { { 0, 100 }, { 100, 200 }, { 300, 212 } } },
        { { 300, 100 }, { { 0, 100 }, { 100, 200 }, { 300, 212 } } }, // sorted by position
        { { 511 }, { { 0, 511 }, { 511, 1 } } },
        { { 512 }, { { 0, 512 } } },
        { { 600, 50 }, { { 0, 50 }, { 50, 462 } } },
    };
    // One processor serves all the cases. The program it is left on does not matter, since only
    // the slices are compared.
    auto p = makeProcessor();
    for (const Case& c : cases)
    {
        SliceRecorder rec(*p);
        std::vector<TimedMessage> events;
        for (int pos : c.positions)
            events.push_back(programChange(pos, 1));
        runBlock(*p, 512, events);
        EXPECT_EQ(rec.slices, c.slices) << "events at " << ::testing::PrintToString(c.positions);
        // The queue has to be empty after a block, even when events lay past its end, or the next
        // case would see them again.
        EXPECT_EQ(p->numMidiEvents, 0);
    }
}

TEST(Driver, EventsAtOnePositionApplyInBufferOrderWithNothingBetween)
{
    auto p = makeProcessor();
    SliceRecorder rec(*p);
    runBlock(*p, 256, { programChange(40, 3), programChange(40, 7), programChange(200, 9), programChange(40, 5) });
    // The sort is stable: 3, 7, 5 at 40 keep their buffer order, 9 comes last.
    ASSERT_EQ(rec.slices.size(), 3u);
    // The slices start at 0, 40 and 200. The first still runs on program 0, the second sees only
    // the last of the three changes at 40, and the third sees 9. An unstable sort could leave 3 or
    // 7 in the middle.
    EXPECT_EQ(rec.programAtSlice, (std::vector<int> { 0, 5, 9 }));
    EXPECT_EQ(p->currentProgram, 9);
}

TEST(Driver, EventsAtPositionZeroActBeforeTheFirstSample)
{
    auto p = makeProcessor();
    SliceRecorder rec(*p);
    // The controller comes first in the buffer, so it still addresses program 0, and the program
    // change then moves on to 4.
    runBlock(*p, 64, { cc(0, 0, 7, 0), programChange(0, 4) });
    ASSERT_EQ(rec.slices.size(), 1u);
    EXPECT_EQ(rec.programAtSlice[0], 4);
    // Goes to program 0 directly, because layerOf would now look in program 4.
    EXPECT_EQ(p->bank.programs[0].layers[0].ampGain.value, 0.0f);
}

TEST(Driver, EventPastTheBlockAppliesAfterItsLastSample)
{
    auto p = makeProcessor();
    SliceRecorder rec(*p);
    // The late event is neither dropped nor kept for the next block: the whole slice runs on
    // program 0, and the change to 2 is in place once the block returns.
    runBlock(*p, 512, { programChange(600, 2) });
    EXPECT_EQ(rec.slices, (std::vector<std::pair<int, int>> { { 0, 512 } }));
    EXPECT_EQ(rec.programAtSlice[0], 0);
    EXPECT_EQ(p->currentProgram, 2);

    // A block of length 0 applies its events and renders nothing.
    SliceRecorder none(*p);
    // The new recorder has replaced the first as observer, so its empty list shows that no slice
    // was reported for this block.
    runBlock(*p, 0, { programChange(0, 6) });
    EXPECT_TRUE(none.slices.empty());
    EXPECT_EQ(p->currentProgram, 6);
}

TEST(Driver, KeepsOnlyTheFirst16384EventsOfABlock)
{
    auto p = makeProcessor();
    std::vector<TimedMessage> events;
    // The values cycle through 0 to 127, so the final program tells which event was applied last.
    // Index 16383 gives 127, whereas applying all 20000 would end on 19999 % 128 = 31.
    for (int i = 0; i < 20000; ++i)
        events.push_back(programChange(0, i % 128));
    runBlock(*p, 32, events);
    EXPECT_EQ(p->currentProgram, 16383 % 128);
}

// Every pair row of the controller map: controller -> pair offset in CLayer.
TEST(Driver, ControllerPairRowsStoreValueOver127OnTheChannelsLayer)
{
    // Byte offsets let one loop check every row without naming the fields again. Each offset must
    // be that of a value and sense pair, as the loop casts it to CMorphParam.
    const std::vector<std::pair<int, size_t>> rows = {
        { 5, offsetof(CLayer, portTime) }, { 7, offsetof(CLayer, ampGain) }, { 8, offsetof(CLayer, oscMix) },
        { 19, offsetof(CLayer, lfo1Rate) }, { 22, offsetof(CLayer, lfo1Amt) }, { 23, offsetof(CLayer, lfo2Rate) },
        { 25, offsetof(CLayer, lfo2Amt) }, { 26, offsetof(CLayer, modEnvAttack) }, { 27, offsetof(CLayer, modEnvDecay) },
        { 29, offsetof(CLayer, modEnvAmount) }, { 33, offsetof(CLayer, osc2Finetune) }, { 36, offsetof(CLayer, ampDecay) },
        { 37, offsetof(CLayer, ampSustain) }, { 39, offsetof(CLayer, filDecay) }, { 40, offsetof(CLayer, filSustain) },
        { 41, offsetof(CLayer, filRelease) }, { 42, offsetof(CLayer, filResonance) }, { 43, offsetof(CLayer, filEnvAmt) },
        { 70, offsetof(CLayer, osc1FmAmt) }, { 72, offsetof(CLayer, ampRelease) }, { 73, offsetof(CLayer, ampAttack) },
        { 74, offsetof(CLayer, filFreq) }, { 79, offsetof(CLayer, oscPWidth) }, { 81, offsetof(CLayer, dlyLevel) },
        { 82, offsetof(CLayer, lDlyTime) }, { 83, offsetof(CLayer, rDlyTime) }, { 84, offsetof(CLayer, lDlyFdbck) },
        { 85, offsetof(CLayer, rDlyFdbck) }, { 86, offsetof(CLayer, panPosition) }, { 87, offsetof(CLayer, panLfoRate) },
        { 88, offsetof(CLayer, panLfoAmt) }, { 89, offsetof(CLayer, filAttack) },
    };
    for (const auto& [controller, offset] : rows)
    {
        // The low two bits of the zero-based channel choose the layer: 5 & 3 = 1, 10 & 3 = 2 and
        // 15 & 3 = 3. These four channels reach each layer once.
        for (int channel : { 0, 5, 10, 15 }) // layers A, B, C, D
        {
            // A new processor for each combination keeps earlier controllers out of the comparison
            // with the saved bank.
            auto p = makeProcessor();
            const CBank before = p->bank;
            // Length 0: the events apply and nothing renders, so the running
            // state the engine keeps in the layers stays put.
            runBlock(*p, 0, { cc(0, channel, controller, 127), cc(0, channel, controller, 51) });
            // Two values were sent at the same position, so the later one, 51, must be what
            // remains.
            const int layer = channel & 3;
            const auto* pair = reinterpret_cast<const CMorphParam*>(reinterpret_cast<const uint8_t*>(&layerOf(*p, layer)) + offset);
            const auto* old = reinterpret_cast<const CMorphParam*>(reinterpret_cast<const uint8_t*>(&before.programs[0].layers[layer]) + offset);
            // Compared without a tolerance: the driver has to arrive at exactly the float that 51
            // / 127 gives here, about 0.4016.
            EXPECT_EQ(pair->value, 51.0f / 127.0f) << "controller " << controller;
            // A controller moves only the value half of the pair. The sense half keeps what the
            // program had.
            EXPECT_EQ(pair->sense, old->sense) << "controller " << controller;
            // Nothing else in the bank moved.
            CBank expected = before;
            // Copies just the first float of the pair into the saved bank. A change to the sense,
            // to another layer or to another program would still make the byte comparison fail.
            std::memcpy(reinterpret_cast<uint8_t*>(&expected.programs[0].layers[layer]) + offset, pair, sizeof(float));
            EXPECT_EQ(std::memcmp(&expected, &p->bank, sizeof(CBank)), 0) << "controller " << controller;
        }
    }
}

TEST(Driver, ControllerByteRowsStoreTheDataByte)
{
    // These fields are single bytes that take the data byte unscaled, unlike the pair rows, which
    // divide by 127.
    const std::vector<std::pair<int, size_t>> rows = {
        { 15, offsetof(CLayer, voiceMode) }, { 16, offsetof(CLayer, layerFx) }, { 18, offsetof(CLayer, modWheelDest) },
        { 20, offsetof(CLayer, lfo1Wave) }, { 21, offsetof(CLayer, lfo1Dest) }, { 28, offsetof(CLayer, modEnvDest) },
        { 30, offsetof(CLayer, osc1Wave) }, { 31, offsetof(CLayer, osc2Wave) }, { 34, offsetof(CLayer, osc2KeyTrack) },
        { 35, offsetof(CLayer, oscFlags) }, { 44, offsetof(CLayer, filterType) }, { 45, offsetof(CLayer, velToFilterEnv) },
        { 46, offsetof(CLayer, filterKeyTrack) }, { 65, offsetof(CLayer, portaMode) }, { 80, offsetof(CLayer, distortionType) },
    };
    for (const auto& [controller, offset] : rows)
    {
        // The byte sent is 205, and masking it with 0x7F gives 77. Channel 2 addresses layer 2.
        auto p = makeProcessor();
        // A data byte with its top bit set is read as 7 bits.
        runBlock(*p, 16, { cc(0, 2, controller, 0x80 | 77) });
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&layerOf(*p, 2))[offset], 77) << "controller " << controller;
    }
}

TEST(Driver, ControllersWithTheirOwnRules)
{
    // The steps share one processor, so each starts from what the step before left behind.
    auto p = makeProcessor();
    runBlock(*p, 16, { cc(0, 5, 7, 127) }); // channel 6 addresses layer B
    EXPECT_EQ(layerOf(*p, 1).ampGain.value, 1.0f);

    // The octave has a ceiling: 9 is stored as 4, while 3 is below it and is stored unchanged.
    runBlock(*p, 16, { cc(0, 0, 17, 9) });
    EXPECT_EQ(layerOf(*p, 0).octave, 4);
    runBlock(*p, 16, { cc(0, 0, 17, 3) });
    EXPECT_EQ(layerOf(*p, 0).octave, 3);

    // This controller divides by 120 instead of 127, so 60 gives exactly 0.5. The result is not
    // clamped, and 127 ends slightly above 1, at about 1.058.
    runBlock(*p, 16, { cc(0, 0, 78, 60) });
    EXPECT_EQ(layerOf(*p, 0).osc2Coarse.value, 0.5f);
    runBlock(*p, 16, { cc(0, 0, 78, 127) });
    EXPECT_EQ(layerOf(*p, 0).osc2Coarse.value, 127.0f / 120.0f);
    // Walks through the remaining values with exact comparison, so a different divisor or a
    // rounded step would show up.
    for (int v = 0; v < 120; ++v)
    {
        runBlock(*p, 1, { cc(0, 0, 78, v) });
        EXPECT_EQ(layerOf(*p, 0).osc2Coarse.value, float(v) / 120.0f);
    }

    // The wheel is stored in the bank's globals and not in a layer, so channel 3 does not steer it
    // to layer 3.
    runBlock(*p, 16, { cc(0, 3, 1, 127) }); // the mod wheel on any channel
    EXPECT_EQ(p->bank.globals.modWheel, 1.0f);

    // Here the controller number picks the layer, 111 for layer 0 up to 114 for layer 3. Channel 9
    // would otherwise mean layer 1.
    for (int c = 111; c <= 114; ++c)
    {
        runBlock(*p, 16, { cc(0, 9, c, 1) }); // whatever the channel
        EXPECT_EQ(layerOf(*p, c - 111).layerEnabled, 1);
    }
    runBlock(*p, 16, { cc(0, 0, 111, 0) });
    EXPECT_EQ(layerOf(*p, 0).layerEnabled, 0);

    // Unlisted controllers leave the bank alone.
    const CBank before = p->bank;
    // Blocks of length 0 keep rendering from touching the layers, so any byte that differs
    // afterwards was written by a controller.
    for (int c : { 0, 2, 3, 4, 6, 9, 38, 47, 63, 66, 71, 75, 90, 110, 115, 119, 121, 127 })
        runBlock(*p, 0, { cc(0, 0, c, 99) });
    EXPECT_EQ(std::memcmp(&before, &p->bank, sizeof(CBank)), 0);
}

TEST(Driver, Controller24SelectsLfo2OrArpeggiator)
{
    // One row holds the controller value sent and the three fields expected afterwards.
    struct Row { int v; int arpOn; int arpMode; int lfo2Dest; };
    // Starting from arpOn 7, arpMode 9, lfo2Dest 9: what each value leaves.
    const Row rows[] = {
        { 0, 1, 0, 9 }, { 1, 1, 2, 9 }, { 2, 1, 1, 9 }, { 3, 0, 9, 1 }, { 4, 0, 9, 2 },
        { 5, 1, 3, 9 }, { 6, 1, 4, 9 }, { 7, 0, 9, 0 }, { 8, 0, 9, 3 }, { 9, 7, 9, 9 }, { 127, 7, 9, 9 },
    };
    // No row writes the starting values 7 and 9, so a field that still shows them was left alone.
    // Arpeggiator rows set arpOn to 1 and keep lfo2Dest; LFO rows set arpOn to 0 and keep arpMode.
    // The order is not linear: value 1 selects mode 2 and value 2 selects mode 1. From 9 up
    // nothing changes.
    for (const Row& r : rows)
    {
        auto p = makeProcessor();
        // The reference stays good for the whole case because no program change is sent. Channel 1
        // addresses this same layer.
        CLayer& L = layerOf(*p, 1);
        L.arpOn = 7;
        L.arpMode = 9;
        L.lfo2Dest = 9;
        runBlock(*p, 8, { cc(0, 1, 24, r.v) });
        EXPECT_EQ(L.arpOn, r.arpOn) << "value " << r.v;
        EXPECT_EQ(L.arpMode, r.arpMode) << "value " << r.v;
        EXPECT_EQ(L.lfo2Dest, r.lfo2Dest) << "value " << r.v;
    }
}

TEST(Driver, HeldEditorControlBlocksControllersAndPitchStickBlocksBend)
{
    auto p = makeProcessor();
    // Taking the flag also clears it, so the checks below see only what the following blocks post.
    p->takePendingChange();
    // A nonzero activeControl means an editor control is being held. While it is, incoming
    // controllers must not overwrite the bank: the wheel stays at 0 and the gain at 1.
    p->activeControl = 40;
    runBlock(*p, 16, { cc(0, 0, 1, 100), cc(0, 0, 7, 0) });
    EXPECT_EQ(p->bank.globals.modWheel, 0.0f);
    EXPECT_EQ(layerOf(*p, 0).ampGain.value, 1.0f);
    EXPECT_TRUE(p->takePendingChange()); // still posts

    runBlock(*p, 16, { pitchBend(0, 0, 100) });
    EXPECT_EQ(p->bank.globals.pitchBend, 100.0f / 127.0f); // only the pitch stick holds the bend

    // Control 34 is the pitch stick. The bend of 10 is refused and the earlier 100 / 127 stays,
    // yet the change is still posted.
    p->activeControl = 34;
    runBlock(*p, 16, { pitchBend(0, 0, 10) });
    EXPECT_EQ(p->bank.globals.pitchBend, 100.0f / 127.0f);
    EXPECT_TRUE(p->takePendingChange());

    p->activeControl = 0;
    // Only the high data byte counts, so 64 / 127, about 0.504, is stored although the low byte is
    // at its maximum.
    runBlock(*p, 16, { pitchBend(0, 127, 64) }); // the low byte is ignored
    EXPECT_EQ(p->bank.globals.pitchBend, 64.0f / 127.0f);
}

TEST(Driver, ProgramChangeKeepsTheEditedLayerAndNotesPostNoChange)
{
    auto p = makeProcessor();
    // A nonzero layer is needed to see that a MIDI program change keeps it, since
    // setCurrentProgram puts it back to 0.
    p->bank.globals.editedLayer = 2;
    p->takePendingChange();
    runBlock(*p, 16, { noteOn(0, 60, 100), noteOff(4, 60) });
    EXPECT_FALSE(p->takePendingChange());
    // The program number is also read as 7 bits: 0x85 becomes 5.
    runBlock(*p, 16, { programChange(3, 0x80 | 5) });
    EXPECT_EQ(p->currentProgram, 5);
    EXPECT_EQ(p->bank.globals.editedLayer, 2);
    EXPECT_TRUE(p->takePendingChange());
    // Channel pressure, a status byte with a single data byte. It posts a change just as a program
    // change does, while notes do not.
    runBlock(*p, 16, { { 0, { 0xD0, 10 } } });
    EXPECT_TRUE(p->takePendingChange());
}

TEST(Driver, NoteOnWithVelocityZeroIsANoteOff)
{
    auto p = makeProcessor();
    runBlock(*p, 16, { noteOn(0, 61, 90) });
    EXPECT_EQ(p->engine.heldKeys[61], 1);
    EXPECT_EQ(p->engine.lastVelocity, 90);
    runBlock(*p, 16, { noteOn(0, 61, 0) });
    EXPECT_EQ(p->engine.heldKeys[61], 0);
}

TEST(Driver, AllNotesOffClearsHeldKeysAndReleasesEnvelopes)
{
    auto p = makeProcessor();
    runBlock(*p, 0, { noteOn(0, 60, 100), noteOn(0, 64, 100) });
    // Puts every voice in a known state by hand, so the result does not depend on which voices the
    // two notes were given.
    for (CVoice& v : p->engine.voices)
    {
        for (CEnvelope* e : { &v.ampEnv, &v.filterEnv, &v.modEnv })
        {
            e->level = 1.0f;
            e->releaseSamples = 1000.0f;
        }
        v.ampEnv.state = kEnvSustain;
        v.filterEnv.state = kEnvDecay;
        v.modEnv.state = kEnvDecay;
    }
    // An idle voice must stay idle. Moving it to release would wake a silent voice and count it as
    // active.
    p->engine.voices[3].ampEnv.state = kEnvIdle;
    // With the pedal down, the release must happen all the same, and the pedal state itself must
    // not change.
    p->engine.sustainDown = 1;
    // A block of length 0 applies the event and renders nothing, so the
    // states are seen exactly as the controller left them.
    runBlock(*p, 0, { cc(0, 0, 123, 0) });
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(p->engine.heldKeys[k], 0);
    for (int i = 0; i < kNumVoices; ++i)
    {
        // Voice 3 keeps its idle amplitude envelope, but its filter envelope is released like the
        // others. The modulation envelopes are not touched and stay in decay.
        EXPECT_EQ(p->engine.voices[i].ampEnv.state, i == 3 ? kEnvIdle : kEnvRelease);
        EXPECT_EQ(p->engine.voices[i].filterEnv.state, kEnvRelease);
        EXPECT_EQ(p->engine.voices[i].modEnv.state, kEnvDecay);
    }
    EXPECT_EQ(p->engine.sustainDown, 1);
    // All the voices except the idle voice 3. The count is brought up to date even though the
    // block renders nothing.
    EXPECT_EQ(p->activeVoiceCount, 31); // releasing voices count as active
}

TEST(Driver, SustainReleaseSendsANoteOffForEveryVoiceWhoseKeyIsUp)
{
    auto p = makeProcessor();
    p->bank.programs[0].layers[0].ampRelease.value = 1.0f; // long releases stay visible
    // The pedal goes down before the notes at the same position. Keys 60 and 64 come up at sample
    // 10, while 67 stays down for the second half of the test.
    runBlock(*p, 64, { cc(0, 0, 64, 127), noteOn(0, 60, 100), noteOn(0, 64, 100), noteOn(0, 67, 100), noteOff(10, 60), noteOff(10, 64) });
    EXPECT_EQ(p->engine.sustainDown, 1);
    int sounding = 0;
    for (const CVoice& v : p->engine.voices)
        if (v.ampEnv.state != kEnvIdle && v.ampEnv.state != kEnvRelease)
            ++sounding;
    EXPECT_EQ(sounding, 3); // the pedal holds the released keys

    // Lifting the pedal must release 60 and 64, whose keys are already up, and leave 67 playing.
    runBlock(*p, 64, { cc(0, 0, 64, 0) });
    EXPECT_EQ(p->engine.sustainDown, 0);
    for (const CVoice& v : p->engine.voices)
    {
        if (v.ampEnv.state == kEnvIdle)
            continue;
        // Checks both directions at once: a voice on another note must be releasing, and a voice
        // on 67 must not be.
        EXPECT_EQ(v.ampEnv.state == kEnvRelease, v.note != 67) << "note " << int(v.note);
    }
}

TEST(Driver, OneOutputChannelGetsThePlainSum)
{
    // The pan change at sample 100 makes the left and right channels differ, so the sum cannot be
    // confused with twice one channel.
    const std::vector<TimedMessage> events = { noteOn(0, 57, 120), cc(100, 0, 86, 0) /* pan hard left */ };
    // Two processors start from the same state and get the same events, so only the channel count
    // can make their output differ.
    auto stereo = makeProcessor();
    auto mono = makeProcessor();
    const auto two = runBlock(*stereo, 512, events, 2);
    const auto one = runBlock(*mono, 512, events, 1);
    float energy = 0.0f;
    for (int i = 0; i < 512; ++i)
    {
        // Exact equality: the mono channel is left plus right, with no halving or other scaling.
        EXPECT_EQ(one.getSample(0, i), two.getSample(0, i) + two.getSample(1, i)) << i;
        energy += std::abs(one.getSample(0, i));
    }
    // Silence would pass the comparison above, so this makes sure the note really sounded.
    EXPECT_GT(energy, 1.0f);
}
