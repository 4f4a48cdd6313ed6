// The two status lines: default texts, the held control's caption and value
// in its own units, the sense texts, and the edge cases of the conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "editor/StatusLines.h"
#include "patch/ProcessSettings.h"

using namespace halvorine;

namespace {

// Builds a panel snapshot by hand, formats it and compares the returned lines with literal text. A
// test changes fields of s and calls lines(), or calls knob(), which stores one layer value,
// selects its control and formats in one go. Within a test, s keeps its changes from one check to
// the next. googletest makes a new fixture for each test, so s does not carry over; the
// oversampling mode is process-wide and would, which is why it is saved and put back.
struct Status : ::testing::Test
{
    void SetUp() override
    {
        savedMode = processSettings().oversamplingMode.load();
        processSettings().oversamplingMode = 1;
        // Has to come first: zeroing the program after initLayer or after the name is copied would
        // wipe them.
        std::memset(&s.program, 0, sizeof s.program);
        for (auto& l : s.program.layers)
            initLayer(l);
        std::strcpy(s.program.name, "Init");
        s.sampleRate = 44100.0;
        s.tempoBpm = 120.0;
        s.numBanks = 1;
        std::strcpy(s.bankName, "Factory.fxb");
    }
    void TearDown() override { processSettings().oversamplingMode = savedMode; }

    CLayer& L() { return s.program.layers[0]; }

    std::pair<std::string, std::string> lines(bool ctrl = false)
    {
        CStatusLines::Line a, b;
        CStatusLines::format(s, ctrl, a, b);
        return { a, b };
    }

    // Holds layer knob `code` with value v (sense 0) and returns both lines.
    std::pair<std::string, std::string> knob(int code, float v)
    {
        s.activeControl = uint8_t(code);
        s.senseMode = 0;
        auto set = [&](CMorphParam& p) { p = { v, 0.0f }; };
        CLayer& l = L();
        // Listed in the order of control codes 35 to 67, with code - 35 as the index: 47 gives 12,
        // ampAttack. A code outside that range would index outside the array. Code 60 serves two
        // fields: with fxPanel set, the value goes to gatLevel instead of dlyLevel.
        CMorphParam* fields[33] = { &l.lfo1Rate,     &l.lfo1Amt,      &l.lfo2Rate,    &l.lfo2Amt,    &l.modEnvAttack,
                                    &l.modEnvDecay,  &l.modEnvAmount, &l.osc1FmAmt,   &l.osc2Coarse, &l.osc2Finetune,
                                    &l.oscPWidth,    &l.oscMix,       &l.ampAttack,   &l.ampDecay,   &l.ampSustain,
                                    &l.ampRelease,   &l.ampGain,      &l.filAttack,   &l.filDecay,   &l.filSustain,
                                    &l.filRelease,   &l.filFreq,      &l.filResonance, &l.filEnvAmt,  &l.portTime,
                                    &l.dlyLevel,     &l.lDlyTime,     &l.rDlyTime,    &l.lDlyFdbck,  &l.rDlyFdbck,
                                    &l.panPosition,  &l.panLfoRate,   &l.panLfoAmt };
        set(code == 60 && s.fxPanel != 0 ? l.gatLevel : *fields[code - 35]);
        return lines();
    }

    CPanelSnapshot s;
    uint8_t savedMode = 1;
};

using Lines = std::pair<std::string, std::string>;

} // namespace

TEST_F(Status, DefaultLines)
{
    EXPECT_EQ(lines(), Lines("Prg 001: Init", "Bnk < >: Factory"));
    s.currentProgram = 127;
    EXPECT_EQ(lines().first, "Prg 128: Init");

    struct Bank
    {
        int count;
        const char* file;
        const char* line2;
    };
    // A bank count of 0 wins over a file name that is present. Names no longer than the four
    // characters of the extension leave an empty text, whether or not they contain it. The percent
    // signs must come out unchanged, which fails if the name is ever used as a format string.
    for (const Bank& b : { Bank { 1, "A.fxb", "Bnk < >: A" }, Bank { 0, "A.fxb", "No banks available" },
                           Bank { 1, "ab", "Bnk < >: " }, Bank { 1, ".fxb", "Bnk < >: " },
                           Bank { 1, "", "Bnk < >: " }, Bank { 1, "100%s%d.fxb", "Bnk < >: 100%s%d" },
                           Bank { 3, "A very long bank file name indeed.fxb", "Bnk < >: A very long bank file name indeed" } })
    {
        s.numBanks = b.count;
        std::strcpy(s.bankName, b.file);
        EXPECT_EQ(lines().second, b.line2) << b.file;
    }

    // A name filling its whole field is read to the field's end, not beyond.
    std::memset(s.program.name, 'x', sizeof s.program.name);
    // The name now has no terminating zero. Should the reader run on into the layer, the y bytes
    // would appear in the text, which must hold exactly 32 x characters.
    std::memset(&s.program.layers[0], 'y', 8);
    EXPECT_EQ(lines().first, "Prg 128: " + std::string(32, 'x'));

    // Buttons, switches and gate painting keep the defaults.
    for (int code : { 0, 3, 12, 30, 31, 68, 69, 70, 82, 255 })
    {
        // Codes 31 and 68 lie directly beside the range 32 to 67 that has texts of its own, so a
        // bound that is off by one shows here.
        s.activeControl = uint8_t(code);
        EXPECT_EQ(lines().first, "Prg 128: " + std::string(32, 'x')) << code;
    }
}

TEST_F(Status, BankLevelControls)
{
    struct Case
    {
        int code;
        float masterVolume, modWheel, pitchBend;
        Lines expected;
    };
    // Pitch bend is stored from 0 to 1 with its centre at 0.5 and shown as (v - 0.5) * 200, so 0
    // gives -100.0%. The other two are plain percentages.
    const Case cases[] = {
        { 32, 0.75f, 0, 0.5f, { "Master Volume", "75.0%" } },
        { 33, 0, 0.5f, 0.5f, { "Modulation Wheel", "50.0%" } },
        { 34, 0, 0, 0.0f, { "Pitchbend Stick", "-100.0%" } },
        { 34, 0, 0, 0.5f, { "Pitchbend Stick", "0.0%" } },
        { 34, 0, 0, 1.0f, { "Pitchbend Stick", "100.0%" } },
    };
    for (const Case& c : cases)
    {
        s.activeControl = uint8_t(c.code);
        s.globals.masterVolume = c.masterVolume;
        s.globals.modWheel = c.modWheel;
        s.globals.pitchBend = c.pitchBend;
        // The sense mode and Ctrl do not change the bank-level texts.
        s.senseMode = 1;
        EXPECT_EQ(lines(true), c.expected);
    }
}

TEST_F(Status, EveryLayerKnobCaption)
{
    const char* sense[33] = { "Lfo1 Period Sense", "Lfo1 Amount Sense", "Lfo2/Arp Period Sense", "Lfo2/Arp Amt/Rng Sense",
                              "Mod Env Attack Sense", "Mod Env Decay Sense", "Mod Env Amount Sense",
                              "Osc1 FM/AM Tune Sense", "Osc2 Coarse/Noise/Wave Sense", "Osc2 Finetune Sense",
                              "Osc(s) Pulse Width Sense", "Osc(s) Mix Sense", "Amp Attack Sense", "Amp Decay Sense",
                              "Amp Sustain Sense", "Amp Release Sense", "Amp Gain Sense", "Flt Attack Sense",
                              "Flt Decay Sense", "Flt Sustain Sense", "Flt Release Sense", "Flt Freq Sense",
                              "Flt Resonance Sense", "Flt Envelope Sense", "Glide/Portamento Sense", "Delay Level Sense",
                              "Delay L Time Sense", "Delay R Time Sense", "Delay L Fdbk Sense", "Delay R Fdbk Sense",
                              "Pan Position Sense", "Pan Mod Rate Sense", "Pan Mod Amount Sense" };
    // These captions hold for a layer as initLayer leaves it. Some follow the layer's modes: code
    // 38 reads "Arpeggiator range" once arpOn is 1, as ValueTexts checks.
    const char* value[33] = { "Lfo1 Period", "LFO1 Amount", "Lfo2/Arp Period", "Lfo2 Amount", "Mod Env Attack time",
                              "Mod Env Decay time", "Mod Env Amount", "Osc2->Osc1 FM Amount", "Osc2 Coarse",
                              "Osc2 Finetune", "Osc(s) Pulse Width", "Osc(s) Mix", "Amp Attack Time", "Amp Decay Time",
                              "Amp Sustain Level", "Amp Release Time", "Amp Gain", "Flt Attack Time", "Flt Decay Time",
                              "Flt Sustain Level", "Flt Release Time", "Flt Freq", "Flt Resonance",
                              "Flt Envelope Amount", "Glide/Portamento", "Dly Level", "Left Delay Time",
                              "Right Delay Time", "Dly Feedback L", "Dly Feedback R", "Pan Position",
                              "Pan Modulation Period", "Pan Mod Amount" };
    for (int code = 35; code <= 67; ++code)
    {
        EXPECT_EQ(knob(code, 0.5f).first, value[code - 35]) << code;
        // Switches to the sense caption for the same control. The next knob() call sets the mode
        // back to 0, so each turn starts with the value caption.
        s.senseMode = 1;
        EXPECT_EQ(lines().first, sense[code - 35]) << code;
    }
    s.fxPanel = 1;
    EXPECT_EQ(knob(60, 0.5f), Lines("Gate Level", "50.0%"));
    s.senseMode = 1;
    EXPECT_EQ(lines().first, "Gate Level Sense");
}

TEST_F(Status, SenseModeAndCtrl)
{
    L().ampGain = { 0.5f, -0.25f };
    s.activeControl = 51;
    s.senseMode = 0;
    EXPECT_EQ(lines(false), Lines("Amp Gain", "50.0%"));
    // Ctrl inverts the sense mode for as long as it is held: mode 0 with Ctrl shows the sense, and
    // mode 1 with Ctrl shows the value.
    EXPECT_EQ(lines(true), Lines("Amp Gain Sense", "-25.0%"));
    s.senseMode = 1;
    EXPECT_EQ(lines(false), Lines("Amp Gain Sense", "-25.0%"));
    EXPECT_EQ(lines(true), Lines("Amp Gain", "50.0%"));
    // Level knob: the pair follows the view.
    L().dlyLevel = { 0.1f, 0.2f };
    // Four different numbers, so the text tells which field was read. The sense mode is still 1
    // from above, hence 0.2 and 0.4 are expected, not 0.1 and 0.3.
    L().gatLevel = { 0.3f, 0.4f };
    s.activeControl = 60;
    s.fxPanel = 0;
    EXPECT_EQ(lines(), Lines("Delay Level Sense", "20.0%"));
    s.fxPanel = 1;
    EXPECT_EQ(lines(), Lines("Gate Level Sense", "40.0%"));
}

TEST_F(Status, ValueTexts)
{
    struct Case
    {
        const char* what;
        // Sets the modes that pick caption and unit. With oscFlags 1, code 42 is an FM amount in
        // percent; with 2 it is a tune in semitones. With osc2Wave 3, code 43 is a sync wave
        // number or a noise colour, again by oscFlags.
        std::function<void(CLayer&)> setup;
        int code;
        float v;
        Lines expected;
    };
    const auto none = [](CLayer&) {};
    // Some results traced: a free LFO at 0 has a period of 12.8 s, and 1 / 12.8 is 0.078 Hz.
    // Coarse tune is (v - 0.5) * 120, so 0 gives -60 semitones. Pan position is 2v - 1, so 0.25
    // gives -0.50. NaN for the arpeggiator range must give the lowest range, 1 octave.
    const Case cases[] = {
        { "lfo1 free 0", [](CLayer& l) { l.lfo1Sync = 0; }, 35, 0.0f, { "Lfo1 Period", "0.078 Hz (12.800 S)" } },
        { "lfo1 sync 0", [](CLayer& l) { l.lfo1Sync = 1; }, 35, 0.0f, { "Lfo1 Period", "128.0 Tick(s)" } },
        { "lfo1 sync 1", [](CLayer& l) { l.lfo1Sync = 1; }, 35, 1.0f, { "Lfo1 Period", "0.5 Tick(s)" } },
        { "lfo2 sync 0", [](CLayer& l) { l.lfo2Sync = 1; }, 37, 0.0f, { "Lfo2/Arp Period", "128.0 Tick(s)" } },
        { "pan free 0", [](CLayer& l) { l.panSync = 0; }, 66, 0.0f, { "Pan Modulation Period", "0.078 Hz (12.800 S)" } },
        { "delay free", [](CLayer& l) { l.delaySync = 0; }, 61, 0.5f, { "Left Delay Time", "0.250 Second(s)" } },
        { "delay sync", [](CLayer& l) { l.delaySync = 1; }, 62, 0.5f, { "Right Delay Time", "8.0 Tick(s)" } },
        { "envelope 1", none, 47, 1.0f, { "Amp Attack Time", "32.136 Second(s)" } },
        { "envelope 0.5", none, 52, 0.5f, { "Flt Attack Time", "0.251 Second(s)" } },
        { "mod env attack", none, 39, 1.0f, { "Mod Env Attack time", "32.136 Second(s)" } },
        { "arp range 1", [](CLayer& l) { l.arpOn = 1; }, 38, 1.0f, { "Arpeggiator range", "5 Octave(s)" } },
        { "arp range 0", [](CLayer& l) { l.arpOn = 1; }, 38, 0.0f, { "Arpeggiator range", "1 Octave(s)" } },
        { "arp range NaN", [](CLayer& l) { l.arpOn = 1; }, 38, std::nanf(""), { "Arpeggiator range", "1 Octave(s)" } },
        { "lfo2 amount", [](CLayer& l) { l.arpOn = 0; }, 38, 0.25f, { "Lfo2 Amount", "25.0%" } },
        { "mod env amount", none, 41, 0.25f, { "Mod Env Amount", "-50.0%" } },
        { "fm", [](CLayer& l) { l.oscFlags = 1; }, 42, 0.5f, { "Osc2->Osc1 FM Amount", "50.0%" } },
        { "ring tune", [](CLayer& l) { l.oscFlags = 2; }, 42, 0.5f, { "Osc1 Tune", "6.0 Semitone(s)" } },
        { "coarse 0", [](CLayer& l) { l.osc2Wave = 1; }, 43, 0.0f, { "Osc2 Coarse", "-60.0 Semitone(s)" } },
        { "coarse 1", [](CLayer& l) { l.osc2Wave = 1; }, 43, 1.0f, { "Osc2 Coarse", "60.0 Semitone(s)" } },
        { "sync wave", [](CLayer& l) { l.osc2Wave = 3, l.oscFlags = 1; }, 43, 1.0f, { "Osc2 Sync Wave", "8" } },
        { "noise colour", [](CLayer& l) { l.osc2Wave = 3, l.oscFlags = 2; }, 43, 0.5f, { "Osc2 Noise Colour", "50.0%" } },
        { "finetune", none, 44, 0.25f, { "Osc2 Finetune", "-0.250 Semitone(s)" } },
        { "pulse width", none, 45, 0.25f, { "Osc(s) Pulse Width", "75.0%" } },
        { "mix", none, 46, 0.25f, { "Osc(s) Mix", "OSC1 75.0%:25.0% OSC2" } },
        { "pan position", none, 65, 0.25f, { "Pan Position", "-0.50" } },
        { "glide", none, 59, 0.125f, { "Glide/Portamento", "12.5%" } },
    };
    for (const Case& c : cases)
    {
        // Clears the modes and the value left by the case before; setup and then knob() change the
        // layer from there.
        initLayer(L());
        c.setup(L());
        EXPECT_EQ(knob(c.code, c.v), c.expected) << c.what;
    }
}

TEST_F(Status, TimesDoNotDependOnTheInternalRate)
{
    L().lfo1Sync = 0;
    for (uint8_t mode : { 0, 1, 2 })
    {
        processSettings().oversamplingMode = mode;
        EXPECT_EQ(knob(35, 0.0f).second, "0.078 Hz (12.800 S)") << int(mode);
        EXPECT_EQ(knob(50, 1.0f).second, "32.136 Second(s)") << int(mode);
    }
}

TEST_F(Status, TempoComesFromTheSnapshot)
{
    // Eight sixteenths: 44,100 samples at 120 BPM; at 60 BPM the delay line's
    // 65,535 samples cut it short.
    L().delaySync = 1;
    s.tempoBpm = 120.0;
    EXPECT_EQ(knob(61, 0.5f).second, "8.0 Tick(s)");
    // A sixteenth now lasts 0.25 s, or 11,025 samples, and eight would need 88,200. The limit of
    // 65,535 samples divided by 11,025 gives 5.9.
    s.tempoBpm = 60.0;
    EXPECT_EQ(knob(61, 0.5f).second, "5.9 Tick(s)");
    // No tempo published yet: 120 BPM, as without a play head.
    s.tempoBpm = 0.0;
    EXPECT_EQ(knob(61, 0.5f).second, "8.0 Tick(s)");
}

TEST_F(Status, OutOfRangeValuesFormatWithinTheLine)
{
    for (float v : { std::nanf(""), 1e30f, -1e30f, std::numeric_limits<float>::infinity(), 3e38f })
        for (int code = 32; code <= 67; ++code)
            for (uint8_t flags : { 0, 1, 2, 3 })
            {
                initLayer(L());
                L().oscFlags = flags;
                L().arpOn = flags & 1;
                L().osc2Wave = flags & 2 ? 3 : 0;
                L().lfo1Sync = L().lfo2Sync = L().panSync = L().delaySync = flags & 1;
                s.globals.masterVolume = s.globals.modWheel = s.globals.pitchBend = v;
                // knob() takes no code below 35, so for the bank-level controls 35 stands in and
                // the real code is selected afterwards. Those controls read the globals, which
                // hold v already.
                const auto [a, b] = knob(code < 35 ? 35 : code, v);
                s.activeControl = uint8_t(code);
                const auto [c, d] = lines();
                // Each text has to stay below 64 characters. Printed in full, 3e38 has 39 digits
                // before the point, and the oscillator mix shows two numbers in one line, so it
                // would pass the limit unless the values are bounded first.
                EXPECT_LT(a.size(), 64u);
                EXPECT_LT(b.size(), 64u);
                EXPECT_LT(d.size(), 64u);
            }
}
