// The editor's controls, headless: synthetic presses, drags, releases and
// timer ticks against the hit tables, the click rules and the drag rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "editor/CHalvorineEditor.h"
#include "support/EditorTestSupport.h"
#include "support/BankFolder.h"
#include "support/TempFolder.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// The comparison is of raw memory, so floats must agree bit for bit: a NaN matches an identical
// NaN, and 0.0 differs from -0.0. The tests use it to show that a whole bank or layer stayed as it
// was, not just the field of interest.
bool sameBytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// Any state other than kEnvIdle counts as sounding, so zero means that no voice's amp envelope is
// still running.
int soundingVoices(CHalvorine& p)
{
    int n = 0;
    for (const CVoice& v : p.engine.voices)
        n += v.ampEnv.state != kEnvIdle ? 1 : 0;
    return n;
}

// The helper gives a test something to silence; without live voices, a later count of zero would
// prove nothing.
void soundNotes(CHalvorine& p)
{
    runBlock(p, 256, { noteOn(0, 60, 100), noteOn(0, 67, 100) });
    // A failed ASSERT leaves this helper only, not the test that called it. The test then goes on
    // and its own expectations report the rest.
    ASSERT_GT(soundingVoices(p), 0);
}

// The byte offsets where two layers differ.
std::vector<std::size_t> changedBytes(const CLayer& a, const CLayer& b)
{
    // Offsets come out in ascending order, so one changed byte field gives a one-element list that
    // can be compared with offsetof. An unchanged layer gives an empty list, and a changed float
    // may give several offsets.
    std::vector<std::size_t> out;
    const auto* pa = reinterpret_cast<const uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const uint8_t*>(&b);
    for (std::size_t i = 0; i < sizeof(CLayer); ++i)
        if (pa[i] != pb[i])
            out.push_back(i);
    return out;
}

} // namespace

// The controls are found by inclusive rectangles: the limiter button answers at x 836 and at 867,
// but not at 835 or 868. The same point can belong to different controls in the two effect views,
// so (600, 300) is 61 in view 0 and 70 in view 1.
TEST(EditorControls, AreasIncludeBothEdgesAndNothingBeyond)
{
    struct Case
    {
        int x, y;
        uint8_t fxPanel;
        // The expected activeControl while the button is down; 0 means that the press took hold of
        // nothing.
        uint8_t code;
    };
    const std::vector<Case> cases = {
        // The limiter button, where it is drawn: 836..867 x 56..70.
        { 836, 56, 0, 25 }, { 867, 70, 0, 25 }, { 868, 70, 0, 0 }, { 867, 71, 0, 0 }, { 835, 63, 0, 0 }, { 850, 55, 0, 0 },
        { 21, 236, 0, 3 }, { 52, 250, 0, 3 }, { 53, 250, 0, 0 }, { 52, 251, 0, 0 },
        { 24, 37, 0, 32 }, { 48, 61, 0, 32 }, { 49, 61, 0, 0 }, { 48, 62, 0, 0 },
        { 293, 300, 0, 33 }, { 301, 382, 0, 33 }, { 302, 382, 0, 0 },
        { 130, 340, 0, 34 }, { 181, 358, 0, 34 }, { 182, 358, 0, 0 },
        { 86, 40, 0, 35 }, { 110, 64, 0, 35 }, { 111, 64, 0, 0 },
        { 527, 284, 1, 60 }, { 551, 308, 0, 60 },
        // The effect panel's controls answer in their own view only.
        { 671, 284, 1, 69 }, { 863, 308, 1, 69 }, { 864, 308, 1, 0 }, { 670, 290, 1, 0 }, { 700, 300, 0, 0 },
        { 585, 294, 1, 70 }, { 656, 308, 1, 71 }, { 600, 300, 0, 61 }, { 600, 300, 1, 70 },
        { 828, 294, 0, 68 }, { 859, 308, 0, 68 }, { 828, 294, 1, 69 },
        { 20, 154, 0, 82 }, { 51, 168, 0, 82 }, { 51, 169, 0, 0 },
        { 450, 284, 0, 67 }, { 474, 308, 1, 67 },
        // Every other control, by its code.
        { 25, 120, 0, 5 }, { 25, 300, 0, 6 }, { 70, 300, 0, 7 }, { 110, 300, 0, 8 }, { 150, 300, 0, 9 },
        { 45, 360, 0, 10 }, { 85, 360, 0, 11 }, { 205, 350, 0, 12 }, { 180, 300, 0, 13 }, { 220, 300, 0, 14 },
        { 260, 300, 0, 15 }, { 130, 70, 0, 16 }, { 190, 70, 0, 17 }, { 130, 145, 0, 18 }, { 190, 145, 0, 19 },
        { 195, 190, 0, 20 }, { 330, 105, 0, 21 }, { 455, 105, 0, 22 }, { 455, 155, 0, 23 }, { 395, 220, 0, 24 },
        { 840, 60, 0, 25 }, { 705, 220, 0, 26 }, { 770, 220, 0, 27 }, { 835, 220, 0, 28 }, { 785, 148, 0, 29 },
        { 825, 148, 0, 30 }, { 30, 262, 0, 4 },
        { 261, 45, 0, 36 }, { 91, 118, 0, 37 }, { 262, 118, 0, 38 }, { 91, 190, 0, 39 }, { 162, 190, 0, 40 },
        { 262, 190, 0, 41 }, { 334, 145, 0, 42 }, { 399, 62, 0, 43 }, { 399, 145, 0, 44 }, { 334, 209, 0, 45 },
        { 456, 209, 0, 46 }, { 533, 50, 0, 47 }, { 599, 50, 0, 48 }, { 665, 50, 0, 49 }, { 729, 50, 0, 50 },
        { 792, 50, 0, 51 }, { 533, 137, 0, 52 }, { 599, 137, 0, 53 }, { 665, 137, 0, 54 }, { 729, 137, 0, 55 },
        { 533, 209, 0, 56 }, { 599, 209, 0, 57 }, { 664, 209, 0, 58 }, { 262, 260, 0, 59 }, { 598, 289, 0, 61 },
        { 664, 289, 0, 62 }, { 728, 289, 0, 63 }, { 791, 289, 0, 64 }, { 334, 289, 0, 65 }, { 398, 289, 0, 66 },
    };
    for (const Case& c : cases)
    {
        // A press without a release leaves its control held, so each point gets a new rig.
        EditorRig rig;
        // The view must be set before the press, because it decides which controls of the effect
        // panel can be hit.
        rig.processor->fxPanel = c.fxPanel;
        rig.press(c.x, c.y);
        // The cast prints the view as a number; a uint8_t sent to the stream would come out as a
        // character.
        EXPECT_EQ(rig.processor->activeControl, c.code) << c.x << ", " << c.y << " view " << int(c.fxPanel);
    }
}

// One click can do two things here, because the next arrow and the list share the column at x 366.
// The cases pin down the order: the bank steps first, then the list opens on the new bank.
TEST(EditorControls, BankArrowsAndTheSharedColumn)
{
    { auto warm = makeProcessor(); } // the wave tables load once per process, from the usual folder
    const juce::File root = makeBankFolder("halvorine_editor_banks_", { "A.fxb", "B.fxb", "C.fxb" });
    // The wraps below count on exactly three banks: previous from bank 0 gives 2, and the tick is
    // worked out modulo 3.
    ASSERT_EQ(numBanks(), 3);

    {
        // The rig lives in an inner block, so its processor is gone before the data folder is
        // reset and deleted.
        EditorRig rig;
        CHalvorine& p = *rig.processor;
        ASSERT_EQ(p.currentBank, 0);
        // The rows share one rig and run in order, each starting from the bank that the row before
        // left.
        struct Case
        {
            int x;
            int answer; // of the bank list, which opens from x 366 on
            uint8_t bank;
        };
        // From bank 0 the rows go 1, 2, 2, 0, 2, 1, 2. At x 366 the answer 0 dismisses the list,
        // but the step from 1 to 2 has already happened and stays. An answer counts from 1, so
        // answer 3 chooses bank 2.
        const std::vector<Case> cases = {
            { 365, 0, 1 }, // the next arrow alone
            { 366, 0, 2 }, // arrow and name: the step, then the list
            { 367, 0, 2 }, // the list alone, dismissed
            { 367, 1, 0 }, // its first entry chosen
            { 348, 0, 2 }, // previous from bank 0 wraps to the last
            { 354, 0, 1 },
            { 465, 3, 2 },
        };
        for (const Case& c : cases)
        {
            // Popups pile up in shown, so it is emptied before each click to let the size below
            // count this click's popup alone.
            rig.modal.shown.clear();
            rig.modal.answers = { c.answer };
            // The bank must be noted before the click, since the click may change it and the
            // expected tick depends on the old one.
            const uint8_t before = p.currentBank;
            rig.click(c.x, 360);
            EXPECT_EQ(p.currentBank, c.bank) << c.x;
            // The name of the first program shows that the bank's contents were loaded, not just
            // that the index moved.
            EXPECT_STREQ(p.bank.programs[0].name, bankName(c.bank).c_str()) << c.x;
            EXPECT_EQ(rig.modal.shown.empty(), c.x < 366) << c.x;
            if (c.x >= 366)
            {
                ASSERT_EQ(rig.modal.shown.size(), 1u) << c.x;
                // The list is the data folder's, with the bank of the press ticked.
                const std::vector<std::string> items = dumpMenu(rig.modal.shown[0]);
                // At x 366 the list opens after the step, so the tick is one bank on: from bank 1
                // it is (1 + 1) % 3 = 2. Further right there is no step and the bank of the press
                // is ticked.
                const uint8_t tickedBank = c.x == 366 ? uint8_t((before + 1) % 3) : before;
                std::vector<std::string> expected;
                // Item ids are the index plus 1, which keeps 0 free to mean that the list was
                // dismissed.
                for (int d = 0; d < 3; ++d)
                    expected.push_back(bankName(d) + " #" + std::to_string(d + 1) + (d == tickedBank ? " [x]" : ""));
                EXPECT_EQ(items, expected) << c.x;
                EXPECT_TRUE(rig.controls->isRepaintPending()); // whether or not a bank was chosen
            }
        }
    }
    // The data folder setting outlives the rig, so it is cleared before the folder it points into
    // is deleted.
    setDataFolderOwner(juce::File());
    root.deleteRecursively();
}

// A program step silences the voices and returns to layer A, but a press that cannot step does
// neither. At program 127 the up button leaves notes sounding and layer 2 selected.
TEST(EditorControls, ProgramButtons)
{
    struct Case
    {
        uint8_t program;
        int y; // 240 up, 262 down
        uint8_t expected;
        uint8_t code;
        // True where the program really changes; it decides both the voice count and the edited
        // layer expected below.
        bool silenced;
    };
    const std::vector<Case> cases = {
        { 0, 240, 1, 3, true }, { 127, 240, 127, 3, false }, { 0, 262, 0, 4, false }, { 5, 262, 4, 4, true },
    };
    for (const Case& c : cases)
    {
        EditorRig rig;
        CHalvorine& p = *rig.processor;
        p.currentProgram = c.program;
        // A layer other than 0, so that a return to layer A can be told from no change.
        p.bank.globals.editedLayer = 2;
        soundNotes(p);
        rig.press(30, c.y);
        EXPECT_EQ(p.currentProgram, c.expected);
        EXPECT_EQ(p.activeControl, c.code); // lit while held, also at the ends
        // Voices are counted right after the press with no block rendered in between, so the
        // silence must come from the press itself and not from notes that faded.
        EXPECT_EQ(soundingVoices(p) == 0, c.silenced);
        EXPECT_EQ(p.bank.globals.editedLayer, c.silenced ? 0 : 2);
        rig.release(30, c.y);
        EXPECT_EQ(p.activeControl, 0);
    }
}

// Holding the button steps once at the press, again at tick 17 and then every third tick. Starting
// at 120 leaves room for the press and six repeats before the last program, 127.
TEST(EditorControls, AutoRepeatFromProgram120)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    p.currentProgram = 120;
    rig.press(30, 240);
    EXPECT_EQ(p.currentProgram, 121);
    std::vector<int> stepTicks;
    // Forty ticks go past the last step at 32. Repeats would also fall on ticks 35 and 38, and
    // their absence shows that the program stops at 127 without wrapping.
    for (int tick = 1; tick <= 40; ++tick)
    {
        const int before = p.currentProgram;
        rig.controls->timerTick();
        if (p.currentProgram != before)
        {
            stepTicks.push_back(tick);
            EXPECT_EQ(p.currentProgram, before + 1);
        }
    }
    // The press gave 121, and these six steps of one bring it to 127.
    EXPECT_EQ(stepTicks, (std::vector<int> { 17, 20, 23, 26, 29, 32 }));
    EXPECT_EQ(p.currentProgram, 127);
    EXPECT_EQ(p.activeControl, 3);

    // The count stays when the button is let go; the next press starts over.
    rig.release(30, 240);
    // The count is read after the release; a tick with nothing held must leave it alone.
    const uint8_t count = rig.controls->getAutoRepeatTicks();
    rig.controls->timerTick();
    EXPECT_EQ(rig.controls->getAutoRepeatTicks(), count);
    rig.press(30, 262);
    // If the old count were kept, the new press would start repeating too early.
    EXPECT_EQ(rig.controls->getAutoRepeatTicks(), 0);
    EXPECT_EQ(p.currentProgram, 126);
}

// A layer's button acts on two things: on the edited layer it toggles the layer, on another it
// selects that layer and makes sure it is on. The small LEDs toggle a layer without selecting it
// or becoming a held control.
TEST(EditorControls, LayerButtonsAndLayerLeds)
{
    struct Case
    {
        const char* what;
        // The four layer switches are packed into one number, so a row also shows that the other
        // three layers were left alone.
        uint8_t edited, enabledBits; // bit i: layer i on
        int x, y;
        uint8_t expectEdited, expectBits, code;
    };
    // Button C with just layer A on turns 0x1 into 0x5, bits 0 and 2. The LED of layer B clears
    // bit 1 of 0xF and gives 0xD, while layer A stays selected.
    const std::vector<Case> cases = {
        { "own button switches off", 0, 0xF, 21, 294, 0, 0xE, 6 },
        { "own button switches on", 0, 0xE, 52, 308, 0, 0xF, 6 },
        { "another button selects and switches on", 0, 0x1, 98, 294, 2, 0x5, 8 },
        { "another button keeps it on", 0, 0xF, 136, 300, 3, 0xF, 9 },
        { "LED toggles without selecting", 0, 0xF, 73, 287, 0, 0xD, 0 },
        { "LED toggles back on", 3, 0x7, 150, 287, 3, 0xF, 0 },
    };
    for (const Case& c : cases)
    {
        EditorRig rig;
        CProgram& program = rig.processor->bank.programs[0];
        rig.processor->bank.globals.editedLayer = c.edited;
        for (int i = 0; i < 4; ++i)
            program.layers[i].layerEnabled = (c.enabledBits >> i) & 1;
        rig.press(c.x, c.y);
        uint8_t bits = 0;
        // The switches are gathered back into bits in the same order in which they were set.
        for (int i = 0; i < 4; ++i)
            bits |= uint8_t((program.layers[i].layerEnabled & 1) << i);
        EXPECT_EQ(rig.processor->bank.globals.editedLayer, c.expectEdited) << c.what;
        EXPECT_EQ(bits, c.expectBits) << c.what;
        EXPECT_EQ(rig.processor->activeControl, c.code) << c.what;
    }
}

// Presses that change one byte of the edited layer: the cycles, wraps and
// LED rules, with the byte before and after.
TEST(EditorControls, ButtonAndLedRules)
{
    struct Case
    {
        const char* what;
        // The byte's offset in CLayer. It serves to set the value before the press and to check
        // that no other byte moved.
        std::size_t field;
        uint8_t before;
        int x, y;
        uint8_t after;
        // The default lets a row leave the view out; such a row is pressed in view 0.
        uint8_t fxPanel = 0;
    };
    // Buttons step a value and wrap or stop at its end: bend range 48 goes up to 1, octave 4 stays
    // 4. An LED picks a value, flips a bit or toggles between values: oscFlags 1 with bit 2
    // flipped is 3. Stored values outside the normal range are covered too, as lfo1Wave 9 steps to
    // 0.
    const std::vector<Case> cases = {
        // Every button and field that changes a byte of the edited layer.
        { "octave down", offsetof(CLayer, octave), 2, 45, 360, 1 },
        { "octave up", offsetof(CLayer, octave), 2, 85, 360, 3 },
        { "wheel destination from none", offsetof(CLayer, modWheelDest), 5, 205, 350, 0 },
        { "layer effects", offsetof(CLayer, layerFx), 1, 180, 300, 2 },
        { "voice mode", offsetof(CLayer, voiceMode), 2, 220, 300, 0 },
        { "portamento", offsetof(CLayer, portaMode), 0, 260, 300, 1 },
        { "lfo 1 wave", offsetof(CLayer, lfo1Wave), 3, 130, 70, 4 },
        { "lfo 1 destination", offsetof(CLayer, lfo1Dest), 4, 190, 70, 0 },
        { "mod env destination", offsetof(CLayer, modEnvDest), 2, 195, 190, 3 },
        { "osc 1 wave", offsetof(CLayer, osc1Wave), 4, 330, 105, 0 },
        { "osc 2 wave", offsetof(CLayer, osc2Wave), 1, 455, 105, 2 },
        { "osc 2 keytrack", offsetof(CLayer, osc2KeyTrack), 1, 455, 155, 0 },
        { "sync/ring", offsetof(CLayer, oscFlags), 3, 395, 220, 0 },
        { "limiter", offsetof(CLayer, limiterOn), 0, 840, 60, 1 },
        { "velocity to filter env", offsetof(CLayer, velToFilterEnv), 1, 705, 220, 0 },
        { "filter keytrack", offsetof(CLayer, filterKeyTrack), 2, 770, 220, 3 },
        { "distortion", offsetof(CLayer, distortionType), 3, 835, 220, 0 },
        { "filter previous", offsetof(CLayer, filterType), 3, 785, 148, 2 },
        { "filter next", offsetof(CLayer, filterType), 3, 825, 148, 4 },
        { "cross-feed", offsetof(CLayer, delayTopology), 1, 835, 300, 0 },
        { "lfo 1 sync LED", offsetof(CLayer, lfo1Sync), 0, 70, 51, 1 },
        { "lfo 2 sync LED", offsetof(CLayer, lfo2Sync), 1, 70, 124, 0 },
        { "pan sync LED", offsetof(CLayer, panSync), 1, 377, 294, 0 },
        { "vel to morph LED", offsetof(CLayer, velToMorphOff), 0, 295, 286, 1 },
        // Every LED click rule.
        { "delay sync LED", offsetof(CLayer, delaySync), 1, 637, 295, 0 },
        { "vel to filter env LED", offsetof(CLayer, velToFilterEnv), 0, 700, 207, 1 },
        { "filter keytrack bit 1", offsetof(CLayer, filterKeyTrack), 2, 777, 207, 3 },
        { "distortion bit 1", offsetof(CLayer, distortionType), 0, 843, 207, 1 },
        { "distortion bit 2", offsetof(CLayer, distortionType), 1, 843, 196, 3 },
        { "limiter LED", offsetof(CLayer, limiterOn), 1, 840, 48, 0 },
        { "osc 2 keytrack LED", offsetof(CLayer, osc2KeyTrack), 0, 452, 142, 1 },
        { "sync/ring bit 1", offsetof(CLayer, oscFlags), 2, 391, 207, 3 },
        { "sync/ring bit 2", offsetof(CLayer, oscFlags), 1, 391, 196, 3 },
        { "osc 1 wave LED 0", offsetof(CLayer, osc1Wave), 4, 329, 79, 0 },
        { "osc 1 wave LED 1", offsetof(CLayer, osc1Wave), 4, 329, 67, 1 },
        { "osc 1 wave LED 2", offsetof(CLayer, osc1Wave), 4, 329, 55, 2 },
        { "osc 1 wave LED 3", offsetof(CLayer, osc1Wave), 4, 329, 43, 3 },
        { "osc 2 wave LED 0", offsetof(CLayer, osc2Wave), 4, 452, 67, 0 },
        { "osc 2 wave LED 1", offsetof(CLayer, osc2Wave), 4, 452, 55, 1 },
        { "osc 2 wave LED 2", offsetof(CLayer, osc2Wave), 4, 452, 43, 2 },
        { "octave LED 0", offsetof(CLayer, octave), 4, 40, 342, 0 },
        { "octave LED 1", offsetof(CLayer, octave), 4, 57, 342, 1 },
        { "octave LED 2", offsetof(CLayer, octave), 4, 74, 342, 2 },
        { "octave LED 3", offsetof(CLayer, octave), 4, 91, 342, 3 },
        { "glide LED", offsetof(CLayer, portaMode), 0, 254, 287, 1 },
        { "voice mode LED 0", offsetof(CLayer, voiceMode), 2, 213, 287, 0 },
        { "voice mode LED 1", offsetof(CLayer, voiceMode), 2, 213, 275, 1 },
        { "layer effects bit 1", offsetof(CLayer, layerFx), 0, 180, 287, 1 },
        { "layer effects bit 2", offsetof(CLayer, layerFx), 1, 180, 275, 3 },
        { "arpeggiator LED", offsetof(CLayer, arpOn), 0, 140, 131, 1 },
        { "lfo 1 destination 4, led 1", offsetof(CLayer, lfo1Dest), 4, 197, 59, 0 },
        { "lfo 1 destination 0, led 3", offsetof(CLayer, lfo1Dest), 0, 197, 35, 4 },
        // Edges of the rules.
        { "bend range down wraps", offsetof(CLayer, bendRange), 1, 140, 368, 48 },
        { "bend range up wraps", offsetof(CLayer, bendRange), 48, 152, 368, 1 },
        { "bend range down", offsetof(CLayer, bendRange), 2, 138, 364, 1 },
        { "filter next wraps", offsetof(CLayer, filterType), 7, 820, 145, 0 },
        { "filter previous wraps", offsetof(CLayer, filterType), 0, 780, 145, 7 },
        { "lfo 1 wave from 9", offsetof(CLayer, lfo1Wave), 9, 130, 70, 0 },
        { "wheel destination cycles through none", offsetof(CLayer, modWheelDest), 4, 205, 350, 5 },
        { "octave down stops at 0", offsetof(CLayer, octave), 0, 45, 360, 0 },
        { "octave up stops at 4", offsetof(CLayer, octave), 4, 85, 360, 4 },
        { "layer effects mask", offsetof(CLayer, layerFx), 3, 180, 300, 0 },
        { "distortion mask", offsetof(CLayer, distortionType), 2, 830, 220, 3 },
        { "portamento not", offsetof(CLayer, portaMode), 7, 260, 300, 0 },
        { "cross-feed button: 2 by not", offsetof(CLayer, delayTopology), 2, 835, 300, 0 },
        { "cross-feed LED: 2 by XOR", offsetof(CLayer, delayTopology), 2, 829, 287, 3 },
        { "filter keytrack bit 2", offsetof(CLayer, filterKeyTrack), 1, 777, 196, 3 },
        { "osc 1 wave LED", offsetof(CLayer, osc1Wave), 0, 329, 91, 4 },
        { "osc 2 wave LED", offsetof(CLayer, osc2Wave), 4, 452, 79, 3 },
        { "octave LED", offsetof(CLayer, octave), 0, 109, 342, 4 },
        { "voice mode LED", offsetof(CLayer, voiceMode), 0, 213, 263, 2 },
        // Three-LED selectors (lfo1Wave at x 139, led 1 lowest).
        { "selector 2, led 1", offsetof(CLayer, lfo1Wave), 2, 140, 59, 1 },
        { "selector 1, led 1", offsetof(CLayer, lfo1Wave), 1, 140, 59, 2 },
        { "selector 1, led 3", offsetof(CLayer, lfo1Wave), 1, 140, 35, 4 },
        { "selector 4, led 3", offsetof(CLayer, lfo1Wave), 4, 140, 35, 4 },
        { "selector 5, led 3", offsetof(CLayer, lfo1Wave), 5, 140, 35, 4 },
        { "selector 6, led 3", offsetof(CLayer, lfo1Wave), 6, 140, 35, 5 },
        { "selector 8, led 1", offsetof(CLayer, lfo1Wave), 8, 140, 59, 0 },
        { "selector 3, led 2", offsetof(CLayer, lfo1Dest), 3, 197, 47, 4 },
        { "with off: 4, led 3", offsetof(CLayer, modWheelDest), 4, 229, 342, 5 },
        { "with off: 0, led 1", offsetof(CLayer, modWheelDest), 0, 229, 366, 5 },
        { "with off: 5, led 3", offsetof(CLayer, modWheelDest), 5, 229, 342, 4 },
        { "with off: 1, led 2", offsetof(CLayer, modWheelDest), 1, 229, 354, 0 },
        // The two mod-envelope LEDs.
        { "mod env 3, lower", offsetof(CLayer, modEnvDest), 3, 213, 202, 0 },
        { "mod env 0, lower", offsetof(CLayer, modEnvDest), 0, 213, 202, 3 },
        { "mod env 0, upper", offsetof(CLayer, modEnvDest), 0, 213, 190, 2 },
        { "mod env 2, upper", offsetof(CLayer, modEnvDest), 2, 213, 190, 0 },
    };
    for (const Case& c : cases)
    {
        EditorRig rig;
        rig.processor->fxPanel = c.fxPanel;
        // The reference points into the live layer, so it shows the value after the press without
        // being fetched again.
        uint8_t& b = reinterpret_cast<uint8_t*>(&rig.edited())[c.field];
        b = c.before;
        // The copy is taken after the start value is written; otherwise that write would count as
        // a change made by the press.
        const CLayer before = rig.edited();
        rig.press(c.x, c.y);
        EXPECT_EQ(int(b), int(c.after)) << c.what;
        const std::vector<std::size_t> changed = changedBytes(before, rig.edited());
        // An empty list is allowed because some presses rightly change nothing, such as octave
        // down at 0. If something did change, it must be this one byte.
        EXPECT_TRUE(changed.empty() || (changed.size() == 1 && changed[0] == c.field)) << c.what;
    }
}

// The button and its LED both switch senseMode, by different operations that agree for 0 and 1 but
// not for other values. From 2 the LED gives 2 XOR 1 = 3, and the button then turns 3 into 0.
TEST(EditorControls, MorphAssignButtonAndLed)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    p.senseMode = 0;
    // A press without a release, because the held code 5 would already be back to 0 after a full
    // click.
    rig.press(25, 120);
    EXPECT_EQ(p.senseMode, 1);
    EXPECT_EQ(p.activeControl, 5);
    rig.release(25, 120);
    rig.click(20, 109);
    EXPECT_EQ(p.senseMode, 0);
    p.senseMode = 2; // the button's not, the LED's XOR
    rig.click(20, 109);
    EXPECT_EQ(p.senseMode, 3);
    rig.click(25, 120);
    EXPECT_EQ(p.senseMode, 0);
}

// These are the rules behind the three-LED selectors, tried without a mouse. Reading diff as the
// current value minus k, with k 0, 2 or 4 from the lowest LED up, agrees with the clicks in
// ButtonAndLedRules: value 2 on LED 1 is diff 2, k 0, and gives 1.
TEST(EditorControls, SelectorArithmetic)
{
    struct Case
    {
        int diff, k;
        // The second function differs in these rows where diff is 0: instead of keeping k it gives
        // 5, the value for nothing selected.
        uint8_t value, valueOff;
    };
    // Results are bytes, so diff -1 with k 0 gives -2, stored as 254. Distances that match no
    // special step give k itself, right out to 127 and -128.
    const std::vector<Case> cases = {
        { 2, 0, 1, 1 }, { 1, 0, 2, 2 }, { 1, 4, 4, 4 }, { -2, 2, 1, 1 }, { -1, 4, 2, 2 }, { -1, 0, 254, 254 },
        { 0, 2, 2, 5 }, { 0, 4, 4, 5 }, { 3, 0, 0, 0 }, { -3, 4, 4, 4 }, { 127, 2, 2, 2 }, { -128, 0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        // The difference is handed over as a byte, so -2 arrives as 254 and must be read as a
        // signed step again.
        EXPECT_EQ(CEditorControls::nextSelectorValue(uint8_t(c.diff), c.k), c.value) << c.diff << " " << c.k;
        EXPECT_EQ(CEditorControls::nextSelectorValueOff(uint8_t(c.diff), c.k), c.valueOff) << c.diff << " " << c.k;
    }
}

// One button and one set of three LEDs serve two fields. With the arpeggiator on they change
// arpMode, with it off lfo2Dest, and the field not in use must keep its value.
TEST(EditorControls, ArpeggiatorButtonsAndLeds)
{
    EditorRig rig;
    CLayer& l = rig.edited();
    l.arpOn = 1;
    l.lfo2Dest = 1;
    l.arpMode = 4;
    // The mode is at its last value, 4, so the step also shows the wrap to 0.
    rig.click(190, 145); // arpeggiator on: the mode cycles
    EXPECT_EQ(l.arpMode, 0);
    rig.click(130, 145); // off: no LFO 2 destination lit
    EXPECT_EQ(l.arpOn, 0);
    EXPECT_EQ(l.lfo2Dest, kLfo2ToNone);
    // With no destination lit, the button starts again at destination 0.
    rig.click(190, 145);
    EXPECT_EQ(l.lfo2Dest, 0);
    // This is the middle LED, k 2. From value 0 the difference is -2, which gives 1.
    rig.click(197, 119); // arpeggiator off: the LEDs pick the destination
    EXPECT_EQ(l.lfo2Dest, 1);
    EXPECT_EQ(l.arpMode, 0);
    // The arpeggiator LED turns it on; the same three LEDs then pick the mode.
    rig.click(140, 131);
    EXPECT_EQ(l.arpOn, 1);
    // The top LED, k 4, takes mode 0 straight to 4. The destination chosen before stays at 1.
    rig.click(197, 107);
    EXPECT_EQ(l.arpMode, 4);
    EXPECT_EQ(l.lfo2Dest, 1);
}

// A press on the strip flips one step and remembers the result in gatePaintValue. Drags then write
// that same value into the steps under the pointer, so one gesture either switches on or switches
// off.
TEST(EditorControls, GateStripColumnsAndPainting)
{
    // The strip is 193 columns wide, but 32 steps of 6 columns fill just 192. Column 863 would
    // come out as step 192 / 6 = 32, so it is counted with step 31.
    for (int x = 671; x <= 863; ++x)
    {
        EditorRig rig;
        rig.processor->fxPanel = 1;
        const CLayer before = rig.edited();
        rig.press(x, 290);
        const int step = x <= 676 ? 0 : (x >= 857 ? 31 : (x - 671) / 6);
        const std::vector<std::size_t> changed = changedBytes(before, rig.edited());
        // Exactly one byte may change, and its offset must be that of the expected step.
        ASSERT_EQ(changed, std::vector<std::size_t> { offsetof(CLayer, gatePattern) + std::size_t(step) }) << x;
        EXPECT_EQ(rig.processor->gatePaintValue, rig.edited().gatePattern[step]);
        // Together with the loop's own increment this moves 18 columns, three whole steps, at a
        // time.
        if (x > 680 && x < 850)
            x += 17; // the middle columns follow the same division
    }

    EditorRig rig;
    rig.processor->fxPanel = 1;
    uint8_t* steps = rig.edited().gatePattern;
    // Step 12 is on beforehand to tell painting from toggling: a drag that toggled would switch it
    // off.
    steps[12] = 1;
    rig.press(671 + 5 * 6 + 2, 290); // step 5 on: drags paint 1
    ASSERT_EQ(steps[5], 1);
    // Column 707 is (707 - 671) / 6 = step 6.
    rig.drag(671 + 6 * 6, 290);
    rig.drag(671 + 7 * 6 + 5, 300);
    rig.drag(671 + 8 * 6, 283); // above the strip: nothing
    rig.drag(671 + 9 * 6, 309); // below
    // The pointer left the strip and came back without a new press, and the painting must carry
    // on. The strip's rows are 284 to 308, both included.
    rig.drag(671 + 10 * 6, 284); // back on the top edge
    rig.drag(671 + 12 * 6 + 1, 284);
    rig.drag(900, 290); // past the right edge
    // Steps 8 and 9 were crossed above and below the strip. Step 11 lies between two drag points
    // and stays off, since a drag paints the step it lands on and does not fill the gap.
    const std::vector<int> expected = { 5, 6, 7, 10, 12 };
    std::vector<int> on;
    for (int s = 0; s < 32; ++s)
        if (steps[s] != 0)
            on.push_back(s);
    EXPECT_EQ(on, expected);
    // A press that turns a step off paints 0.
    rig.release(900, 290);
    // Step 6 was painted on above, so this press switches it off and the drag carries the 0 on to
    // step 7.
    rig.press(671 + 6 * 6, 290);
    rig.drag(671 + 7 * 6, 290);
    EXPECT_EQ(steps[6] + steps[7], 0);
}

// The same points are pressed in both views to show that a hidden control does not answer. Column
// 840 in the gate view is (840 - 671) / 6 = step 28; in the delay view it is the cross-feed
// button.
TEST(EditorControls, EffectPanelPressesInBothViews)
{
    struct Case
    {
        uint8_t fxPanel;
        int x, y;
        std::size_t changedField;
        uint8_t code;
    };
    const std::vector<Case> cases = {
        { 1, 840, 300, offsetof(CLayer, gatePattern) + 28, 69 },
        { 0, 840, 300, offsetof(CLayer, delayTopology), 68 },
        { 0, 638, 296, offsetof(CLayer, delaySync), 0 },
    };
    for (const Case& c : cases)
    {
        EditorRig rig;
        rig.processor->fxPanel = c.fxPanel;
        const CLayer before = rig.edited();
        rig.press(c.x, c.y);
        EXPECT_EQ(changedBytes(before, rig.edited()), std::vector<std::size_t> { c.changedField }) << c.x;
        EXPECT_EQ(rig.processor->activeControl, c.code) << c.x;
    }

    // (638, 296) in the gate view is the Paste button: the clipboard's steps,
    // delaySync untouched.
    EditorRig rig;
    rig.processor->fxPanel = 1;
    // An alternating pattern, so that a paste of the wrong length or from the wrong place shows
    // up.
    for (int s = 0; s < 32; ++s)
        rig.processor->gateClipboard[s] = uint8_t(s % 2);
    // The delay sync LED lies under the same point in the other view, so its value is kept to show
    // that it did not react.
    const uint8_t sync = rig.edited().delaySync;
    rig.press(638, 296);
    EXPECT_TRUE(sameBytes(rig.edited().gatePattern, rig.processor->gateClipboard, 32));
    EXPECT_EQ(rig.edited().delaySync, sync);
    EXPECT_EQ(rig.processor->activeControl, 71);
    // And Copy takes them back.
    rig.edited().gatePattern[3] = 7;
    // The 7 written just above differs from the clipboard's 1 at that step, so finding it there
    // proves that the step was copied by this press.
    rig.press(590, 300);
    EXPECT_EQ(rig.processor->gateClipboard[3], 7);
    EXPECT_EQ(rig.processor->activeControl, 70);
}

// Pressing a layer knob with Ctrl and Alt sets its sense to 0 and leaves its value alone. Controls
// that do not belong to a layer must ignore the combination, though they are still held as usual.
TEST(EditorControls, CtrlAltClearsTheSenseOfALayerKnobOnly)
{
    struct Case
    {
        const char* what;
        int x, y;
        uint8_t fxPanel;
        // An offset into CLayer; the level knob needs two rows, because it stands for dlyLevel in
        // one view and gatLevel in the other.
        std::size_t cleared; // 0: nothing is cleared
        uint8_t code;
    };
    const std::vector<Case> cases = {
        { "lfo 1 rate", 90, 45, 0, offsetof(CLayer, lfo1Rate), 35 },
        { "mod env amount", 260, 190, 0, offsetof(CLayer, modEnvAmount), 41 },
        { "level, delay view", 530, 290, 0, offsetof(CLayer, dlyLevel), 60 },
        { "level, gate view", 530, 290, 1, offsetof(CLayer, gatLevel), 60 },
        { "pan amount", 455, 290, 0, offsetof(CLayer, panLfoAmt), 67 },
        { "master volume", 30, 45, 0, 0, 32 },
        { "wheel", 295, 320, 0, 0, 33 },
        { "stick", 150, 345, 0, 0, 34 },
        { "a button", 30, 160, 0, 0, 82 },
    };
    for (const Case& c : cases)
    {
        EditorRig rig;
        rig.processor->fxPanel = c.fxPanel;
        CLayer& l = rig.edited();
        // Non-zero senses everywhere, so that clearing one is visible and clearing a wrong one is
        // caught.
        for (int id = 0; id < kNumParamIds; ++id)
            layerParam(l, id) = { 0.5f, 0.25f };
        l.modEnvAmount = { 0.5f, 0.25f };
        const CBankGlobals globals = rig.processor->bank.globals;
        // The expected layer is a copy with a single sense set to 0. Comparing whole layers then
        // checks the kept value of 0.5 and the other parameters in one go.
        CLayer expected = l;
        if (c.cleared != 0)
            reinterpret_cast<CMorphParam*>(reinterpret_cast<uint8_t*>(&expected) + c.cleared)->sense = 0.0f;
        rig.press(c.x, c.y, kLeft | kCtrl | kAlt);
        EXPECT_EQ(rig.processor->activeControl, c.code) << c.what;
        EXPECT_TRUE(sameBytes(&expected, &l, sizeof(CLayer))) << c.what;
        EXPECT_TRUE(sameBytes(&globals, &rig.processor->bank.globals, sizeof(globals))) << c.what;
    }

    // The knob stays held: a drag that follows edits it.
    EditorRig rig;
    rig.press(90, 45, kLeft | kCtrl | kAlt);
    // Without Ctrl the drag moves the value, not the sense: 10 pixels up at 0.004 each give 0.04.
    rig.drag(90, 35, kLeft);
    EXPECT_FLOAT_EQ(rig.edited().lfo1Rate.value, 0.04f);
}

// A quick second click counts as a full press. Both switches flip twice and end where they began;
// if the second press were swallowed they would end at 1 and 0.
TEST(EditorControls, ADoubleClickTogglesTwice)
{
    EditorRig rig;
    CLayer& l = rig.edited();
    l.portaMode = 0;
    l.limiterOn = 1;
    for (int i = 0; i < 2; ++i)
    {
        rig.click(260, 300);
        rig.click(840, 48); // the limiter LED
    }
    EXPECT_EQ(l.portaMode, 0);
    EXPECT_EQ(l.limiterOn, 1);
}

// A drag moves a value by 0.004 for each pixel, or 0.0008 with Shift, upwards being more, and the
// result is held between 0 and 1. So 10 pixels up from 0.5 give 0.54, or 0.508 with Shift.
TEST(EditorControls, DragRatesAndLimits)
{
    struct Case
    {
        const char* what;
        int x, y; // the control's press point
        float start;
        int dy; // positive: down
        int mods;
        float expected;
    };
    // The limit rows would overshoot without clamping: 0.99 + 0.04 stops at 1, and 0.01 - 0.04
    // stops at 0. A NaN is replaced by 0, because adding to it would give NaN for good.
    const std::vector<Case> cases = {
        { "knob up", 90, 45, 0.5f, -10, 0, 0.54f },
        { "knob up with Shift", 90, 45, 0.5f, -10, kShift, 0.508f },
        { "knob down", 90, 45, 0.5f, 10, 0, 0.46f },
        { "master at 0.99 up", 30, 45, 0.99f, -10, 0, 1.0f },
        { "master at 0.01 down", 30, 45, 0.01f, 10, 0, 0.0f },
        { "master NaN from a file: movable again", 30, 45, std::nanf(""), -10, 0, 0.0f },
        { "wheel up", 295, 320, 0.25f, -25, 0, 0.35f },
        { "wheel past the top", 295, 320, 0.9f, -100, 0, 1.0f },
        { "delay time", 600, 290, 0.2f, -5, 0, 0.22f },
    };
    for (const Case& c : cases)
    {
        EditorRig rig;
        // The press point picks the field to watch: x 30, 295 and 600 are the master volume, the
        // wheel and the delay time, and the rest use the LFO rate.
        float* field = &rig.edited().lfo1Rate.value;
        if (c.x == 30)
            field = &rig.processor->bank.globals.masterVolume;
        else if (c.x == 295)
            field = &rig.processor->bank.globals.modWheel;
        else if (c.x == 600)
            field = &rig.edited().lDlyTime.value;
        *field = c.start;
        rig.press(c.x, c.y);
        // The 7 pixels sideways must not count; these controls follow vertical movement.
        rig.drag(c.x + 7, c.y + c.dy, kLeft | c.mods);
        // A NaN result fails this check as well, since a NaN is not within any tolerance.
        EXPECT_NEAR(*field, c.expected, 1e-6f) << c.what;
    }

    // Ctrl moves the sense, Alt moves all four layers alike.
    EditorRig rig;
    CProgram& program = rig.processor->bank.programs[0];
    rig.press(90, 45);
    rig.drag(90, 35, kLeft | kCtrl);
    EXPECT_FLOAT_EQ(program.layers[0].lfo1Rate.sense, 0.04f);
    // Movement is measured from the last drag, not from the press. From y 35 to 25 is 10 pixels
    // and gives 0.04; measured from the press at 45 it would be 0.08. The modifier is read anew
    // too, so one gesture can go from sense to value.
    rig.drag(90, 25, kLeft | kAlt);
    for (const CLayer& l : program.layers)
        EXPECT_FLOAT_EQ(l.lfo1Rate.value, 0.04f);
}

// Moving the mouse with a button held must not edit anything, neither the knob used last nor one
// the pointer passes over. The points are three buttons and an empty corner.
TEST(EditorControls, DragsAfterButtonsOrNothingChangeNothing)
{
    for (const auto& at : std::vector<std::pair<int, int>> { { 30, 160 }, { 260, 300 }, { 5, 5 }, { 600, 300 } })
    {
        EditorRig rig;
        rig.processor->fxPanel = at.first == 600 ? 1 : 0; // the gate Copy button
        rig.press(at.first, at.second);
        // The copy is taken after the press, because the press itself may change the bank, as
        // portamento does.
        const CBank before = rig.processor->bank;
        rig.drag(at.first, at.second - 40);
        rig.drag(at.first + 30, at.second + 40);
        EXPECT_TRUE(sameBytes(&before, &rig.processor->bank, sizeof(CBank))) << at.first;
    }
}

// The stick follows the pointer's column rather than its movement: bend is (x - 130) / 50 held
// between 0 and 1, so 155 is the centre at 0.5 and 180 is full bend.
TEST(EditorControls, PitchStickFollowsXAndSpringsBack)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    float& bend = p.bank.globals.pitchBend;
    rig.press(155, 349);
    for (const auto& [x, expected] : std::vector<std::pair<int, float>> { { 100, 0.0f }, { 130, 0.0f }, { 155, 0.5f }, { 180, 1.0f }, { 200, 1.0f } })
    {
        // The row shifts by up to 6 pixels to show that height plays no part.
        rig.drag(x, 349 + x % 7);
        EXPECT_FLOAT_EQ(bend, expected) << x;
    }
    // While the stick is held, MIDI pitch bend does not move it.
    runBlock(p, 64, { pitchBend(0, 0, 0) });
    // The block above carried a full downward bend. Had it been taken, the value would have left
    // 1.0.
    EXPECT_FLOAT_EQ(bend, 1.0f);
    // The right button's release lets nothing go; the left one springs back.
    rig.release(200, 349, kRight);
    EXPECT_EQ(p.activeControl, 34);
    EXPECT_FLOAT_EQ(bend, 1.0f);
    rig.release(200, 349, kLeft);
    EXPECT_EQ(p.activeControl, 0);
    EXPECT_FLOAT_EQ(bend, 0.5f);
    // The release asks for a repaint, which stays pending until the next timer tick deals with it.
    EXPECT_TRUE(rig.controls->isRepaintPending());
    rig.controls->timerTick();
    EXPECT_FALSE(rig.controls->isRepaintPending());
}

// A held control blocks some MIDI input, so an editor that closes in the middle of a drag must let
// go of it, or the block would outlast the window. The stick must spring back as well.
TEST(EditorControls, ClosingTheEditorLetsGoOfAHeldControl)
{
    for (const auto& [x, y] : std::vector<std::pair<int, int>> { { 155, 349 }, { 90, 45 } })
    {
        EditorRig rig;
        CHalvorine& p = *rig.processor;
        rig.press(x, y);
        // For the stick, column 180 is full bend, so a return to 0.5 can be seen. The knob's row
        // does not change, so its drag moves nothing.
        rig.drag(180, y);
        ASSERT_NE(p.activeControl, 0);
        rig.controls.reset(); // the editor's destructor
        EXPECT_EQ(p.activeControl, 0);
        EXPECT_FLOAT_EQ(p.bank.globals.pitchBend, 0.5f);
        // MIDI controllers reach the program again.
        runBlock(p, 64, { cc(0, 0, 7, 127), pitchBend(0, 0, 127) });
        // Controller 7 at 127 comes out as a gain of 1.0, and the full bend below gets through
        // because the stick is no longer held.
        EXPECT_FLOAT_EQ(p.bank.programs[0].layers[0].ampGain.value, 1.0f);
        EXPECT_FLOAT_EQ(p.bank.globals.pitchBend, 1.0f);
    }
}

// Each popup is opened by a click and answered by the script. The shown items prove that the menu
// was built from the state at the press; the check proves that the answer was applied, or ignored
// for 0 and for ids outside the list.
TEST(EditorControls, PopupsShowTheStateOfThePressAndApplyTheChoice)
{
    struct Case
    {
        const char* what;
        int x, y;
        // Runs before the click, since labels and ticks are taken from the state at that moment.
        std::function<void(EditorRig&)> setUp;
        int answer;
        // Text as dumpMenu writes it: the label, # with the item's id, and [x] for a tick.
        std::vector<std::string> firstItems; // the popup's first items, as shown
        std::function<void(EditorRig&)> check;
    };
    // Ids relate to values in different ways. A bend range is its own id, while filter types and
    // programs use the index plus 1, so answer 8 gives filter type 7. Two-letter commands pack
    // their letters into one number: 'c' and 'g' are 99 * 256 + 103 = 25447.
    const std::vector<Case> cases = {
        { "bend range", 165, 367, [](EditorRig& r) { r.edited().bendRange = 2; }, 24,
          { "1 #1", "2 #2 [x]", "3 #3" }, [](EditorRig& r) { EXPECT_EQ(r.edited().bendRange, 24); } },
        { "bend range dismissed", 165, 367, [](EditorRig& r) { r.edited().bendRange = 48; }, 0,
          { "1 #1", "2 #2", "3 #3" }, [](EditorRig& r) { EXPECT_EQ(r.edited().bendRange, 48); } },
        { "filter type", 800, 128, [](EditorRig& r) { r.edited().filterType = 1; }, 8,
          { "LowPass 12 #1", "LowPass 24 #2 [x]", "HghPass 24 #3", "BndPass 24 #4", "BndRjct 24 #5", "HghPass 12 #6",
            "Formant 24 #7", "Phaser 8tp #8" },
          [](EditorRig& r) { EXPECT_EQ(r.edited().filterType, 7); } },
        { "program list", 80, 260,
          [](EditorRig& r) {
              r.processor->currentProgram = 1;
              // A layer other than 0 shows that choosing a program goes back to layer A.
              r.processor->bank.globals.editedLayer = 3;
              // The name fills its 32 bytes without a terminator; the list must stop after 31
              // characters and not read on into the next field.
              std::memset(r.processor->bank.programs[0].name, 'N', 32); // no terminator
              std::strcpy(r.processor->bank.programs[2].name, "Bright");
          },
          3,
          { "001: " + std::string(31, 'N') + " #1", "002: --- #2 [x]", "003: Bright #3", "004: --- #4" },
          [](EditorRig& r) {
              EXPECT_EQ(r.processor->currentProgram, 2);
              EXPECT_EQ(r.processor->bank.globals.editedLayer, 0);
          } },
        { "program list, an answer past the list", 80, 260, [](EditorRig&) {}, 129,
          { "001: --- #1 [x]", "002: --- #2", "003: --- #3", "004: --- #4" },
          [](EditorRig& r) { EXPECT_EQ(r.processor->currentProgram, 0); } },
        { "config menu alone from the voice digits", 140, 260, [](EditorRig&) { processSettings().polyphony = 8; },
          0x10000000 + 7, { "2 Voices #268435456", "4 Voices #268435457", "6 Voices #268435458", "8 Voices #268435459 [x]" },
          [](EditorRig&) { EXPECT_EQ(processSettings().polyphony.load(), 32); } },
        { "main menu from the edit button", 30, 195, [](EditorRig& r) { r.processor->fxPanel = 0; }, menuCode('d', 'l'),
          { "Copy/", "Copy/Layer #99", "Copy/Program #97", "Copy/Gate #25447" },
          [](EditorRig& r) { EXPECT_EQ(r.processor->fxPanel, 1); } },
    };
    for (const Case& c : cases)
    {
        EditorRig rig;
        c.setUp(rig);
        rig.modal.answers = { c.answer };
        rig.click(c.x, c.y);
        ASSERT_EQ(rig.modal.shown.size(), 1u) << c.what;
        std::vector<std::string> items = dumpMenu(rig.modal.shown[0]);
        // Long menus are compared by their first items. Taking the smaller size avoids padding a
        // short menu with empty strings, and such a menu still fails the comparison.
        items.resize(std::min(items.size(), c.firstItems.size()));
        EXPECT_EQ(items, c.firstItems) << c.what;
        c.check(rig);
        // A popup must leave no control held after it closes.
        EXPECT_EQ(rig.processor->activeControl, 0) << c.what;
    }
}

// The right button opens the main menu wherever it is pressed, and the control below must not
// react. Commands chosen there must not leave a held code behind either.
TEST(EditorControls, RightClickOpensTheMainMenuAnywhere)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    rig.edited().velToMorphOff = 0;
    rig.modal.answers = { menuCode('b', 'u') };
    rig.press(600, 380, kRight);
    ASSERT_EQ(rig.modal.shown.size(), 1u);
    EXPECT_EQ(dumpMenu(rig.modal.shown[0]).back(), "Rename... #29294");
    EXPECT_EQ(rig.edited().velToMorphOff, 1);

    // Over a button the right press opens the menu only: the button stays.
    const CBank before = p.bank;
    // This point is the portamento button, which a left press would toggle, so the unchanged bank
    // shows that the right press passed it by.
    rig.press(260, 300, kRight);
    rig.release(260, 300, kRight);
    EXPECT_TRUE(sameBytes(&before, &p.bank, sizeof(CBank)));
    EXPECT_EQ(p.activeControl, 0);
    // The gate commands from the menu leave no code behind that would make the
    // MIDI intake drop the sustain pedal's release.
    rig.modal.answers = { menuCode('c', 'g') };
    rig.press(600, 380, kRight);
    EXPECT_EQ(p.activeControl, 0);
    // The pedal goes down and the note is released while it is held, then the pedal comes up at
    // sample 20. If that last event were dropped, sustainDown would stay set and the note would
    // hang.
    runBlock(p, 64, { cc(0, 0, 64, 127), noteOn(0, 60, 100), noteOff(10, 60), cc(20, 0, 64, 0) });
    EXPECT_EQ(p.engine.sustainDown, 0);
}

// A popup can outlive its editor, so the code that waited for the answer may wake up with its own
// object destroyed. It must notice this before it touches a member or applies the answer.
TEST(EditorControls, AnEditorClosedDuringAPopupIsLeftAlone)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    // These stand apart from the rig's own controls so that the script can destroy them in the
    // middle of a press.
    auto window = std::make_unique<juce::Component>();
    auto menus = std::make_unique<CEditorMenus>(p);
    auto controls = std::make_unique<CEditorControls>(*window, p, *menus);
    // The host closes the window while the popup is up; the editor takes its
    // controls and menus with it. The answer must change nothing.
    rig.modal.script.menu = [&](const juce::PopupMenu&) {
        // The controls go first, because they were built on references to the menus and the
        // window.
        controls.reset();
        menus.reset();
        window.reset();
        return 24;
    };
    rig.edited().bendRange = 2;
    // The smart pointer is emptied during the call, so the call goes through a plain pointer. That
    // pointer dangles afterwards and must not be used again.
    auto* raw = controls.get();
    // The event names the rig's window, which survives; the window made above is gone before the
    // handler returns.
    raw->mouseDown(mouseEvent(rig.window, 165, 367, juce::ModifierKeys(kLeft)));
    EXPECT_EQ(rig.edited().bendRange, 2);
    EXPECT_EQ(controls, nullptr);
}

// On a machine without a screen, the clicks that open menus must return without waiting for an
// answer and change nothing.
TEST(EditorControls, WithoutADisplayNothingModalOpens)
{
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        GTEST_SKIP() << "a display would show the menus";
    EditorRig rig;
    // The script is removed after the rig is made, so the presses below meet the real popup code
    // instead of prepared answers.
    CEditorModal::setScript(nullptr);
    const CBank before = rig.processor->bank;
    rig.press(400, 200, kRight);
    rig.click(30, 195);
    rig.click(165, 367);
    rig.click(80, 260);
    EXPECT_TRUE(sameBytes(&before, &rig.processor->bank, sizeof(CBank)));
}

// The real editor component is driven through its own mouse and timer handlers, to show that they
// reach the same control logic the other tests call directly.
TEST(EditorControls, TheEditorWindowHandsItsEventsToTheControls)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    auto* editor = dynamic_cast<CHalvorineEditor*>(p.createEditor());
    ASSERT_NE(editor, nullptr);
    // Takes the handler as a member pointer, so one helper serves presses, drags and releases,
    // with positions relative to the editor.
    auto send = [&](void (CHalvorineEditor::*handler)(const juce::MouseEvent&), int x, int y, int mods) {
        (editor->*handler)(mouseEvent(*editor, x, y, juce::ModifierKeys(mods)));
    };

    send(&CHalvorineEditor::mouseDown, 70, 300, kLeft); // layer B
    send(&CHalvorineEditor::mouseUp, 70, 300, kLeft);
    EXPECT_EQ(p.bank.globals.editedLayer, 1);

    rig.modal.answers = { menuCode('d', 'l') };
    send(&CHalvorineEditor::mouseDown, 600, 20, kRight);
    ASSERT_EQ(rig.modal.shown.size(), 1u);
    EXPECT_EQ(p.fxPanel, 1);

    p.currentProgram = 120;
    send(&CHalvorineEditor::mouseDown, 30, 240, kLeft);
    // The press steps to 121 and the seventeenth tick brings the first repeat, 122. One tick fewer
    // would still show 121.
    for (int tick = 0; tick < 17; ++tick)
        editor->timerCallback();
    EXPECT_EQ(p.currentProgram, 122);
    send(&CHalvorineEditor::mouseUp, 30, 240, kLeft);

    // Closed with the stick held: the stick springs back, controllers work again.
    send(&CHalvorineEditor::mouseDown, 150, 345, kLeft);
    send(&CHalvorineEditor::mouseDrag, 175, 345, kLeft);
    // Column 175 is (175 - 130) / 50 = 0.9.
    EXPECT_FLOAT_EQ(p.bank.globals.pitchBend, 0.9f);
    // The processor has to hear that its editor is going before the object is deleted. The test
    // owns the editor, as createEditor hands it to the caller.
    p.editorBeingDeleted(editor);
    delete editor;
    EXPECT_EQ(p.activeControl, 0);
    EXPECT_FLOAT_EQ(p.bank.globals.pitchBend, 0.5f);
}
