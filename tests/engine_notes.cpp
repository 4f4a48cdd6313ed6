// Note handling: voice allocation and stealing, the mono and legato key
// order, the sustain pedal, arpeggiated layers, all notes off and all sound
// off.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"
#include "engine/Morph.h"
#include "engine/SynthEngine.h"

using namespace halvorine;

namespace {

struct FixedHost : IHostContext
{
    double hostSampleRate() const override { return 44100.0; }
    bool hostTempo(double& bpm) const override
    {
        bpm = 120.0;
        return true;
    }
};

struct NotesFixture : ::testing::Test
{
    std::unique_ptr<CBank> bank = std::make_unique<CBank>();
    uint8_t currentProgram = 0;
    FixedHost host;
    std::unique_ptr<CSynthEngine> engine;
    uint8_t savedPolyphony = 0;

    void SetUp() override
    {
        std::memset(bank.get(), 0, sizeof(CBank));
        initBank(*bank);
        savedPolyphony = processSettings().polyphony.load();
        processSettings().polyphony = 6;
        engine = std::make_unique<CSynthEngine>(*bank, currentProgram, host);
    }
    void TearDown() override { processSettings().polyphony = savedPolyphony; }

    CLayer& layer(int l) { return bank->programs[currentProgram].layers[l]; }
    CVoice& voice(int i) { return engine->voices[i]; }

    // Busy voices as "index:note" in index order, e.g. "0:60 3:64".
    std::string busy()
    {
        std::string s;
        for (int i = 0; i < kNumVoices; ++i)
            if (voice(i).ampEnv.state != kEnvIdle)
                s += (s.empty() ? "" : " ") + std::to_string(i) + ":" + std::to_string(voice(i).note);
        return s;
    }
    // Voices not releasing, same format: what is still held down.
    std::string sounding()
    {
        std::string s;
        for (int i = 0; i < kNumVoices; ++i)
        {
            const int32_t st = voice(i).ampEnv.state;
            if (st != kEnvIdle && st != kEnvRelease)
                s += (s.empty() ? "" : " ") + std::to_string(i) + ":" + std::to_string(voice(i).note);
        }
        return s;
    }
};

} // namespace

TEST_F(NotesFixture, PolyNotesTakeFreeVoicesInOrder)
{
    for (uint8_t k = 60; k < 66; ++k)
        engine->noteOn(k, 100);
    EXPECT_EQ(busy(), "0:60 1:61 2:62 3:63 4:64 5:65");
    EXPECT_EQ(voice(0).freshStart, 1);
    EXPECT_EQ(engine->lastVelocity, 100);
    EXPECT_EQ(engine->findFreeVoice(), -1); // only the first six count
}

TEST_F(NotesFixture, StealingPrefersReleaseThenSustainThenDecayThenAttack)
{
    struct Row
    {
        const char* name;
        int32_t states[kNumVoices]; // amplitude envelope states of the voices
        int expectedVictim;
    };
    const int32_t R = kEnvRelease, S = kEnvSustain, D = kEnvDecay, A = kEnvAttack;
    const Row rows[] = {
        { "two releasing among sustaining", { S, R, S, S, R, S }, 1 },
        { "release beats an earlier decay", { D, D, A, S, S, R }, 5 },
        { "sustain beats decay and attack", { A, D, A, S, D, S }, 3 },
        { "decay beats attack", { A, A, D, A, A, D }, 2 },
        { "all attacking: the lowest", { A, A, A, A, A, A }, 0 },
        // The setting was lowered from 32 while voice 20 still released.
        { "voice above the polyphony", { S, S, S, S, S, S, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, R }, 20 },
    };
    for (const Row& r : rows)
    {
        engine->allSoundOff();
        for (int i = 0; i < kNumVoices; ++i)
        {
            if (r.states[i] == kEnvIdle)
                continue;
            voice(i).start(40, 100, 0, layer(0), false, false, 44100.0f);
            voice(i).ampEnv.state = r.states[i];
            voice(i).ampEnv.level = 0.3f;
        }
        engine->noteOn(90, 80);
        const CVoice& v = voice(r.expectedVictim);
        EXPECT_EQ(v.note, 90) << r.name;
        EXPECT_EQ(v.ampEnv.state, kEnvAttack) << r.name;
        EXPECT_EQ(v.ampEnv.level, 0.3f) << r.name; // restarted from its present level
        EXPECT_EQ(v.gainReset, 0) << r.name;
        int moved = 0;
        for (int i = 0; i < kNumVoices; ++i)
            moved += voice(i).note == 90;
        EXPECT_EQ(moved, 1) << r.name;
        engine->noteOff(90);
    }
}

TEST_F(NotesFixture, MonoAndLegatoFollowTheKeyOrder)
{
    struct Step
    {
        bool on;
        uint8_t key;
        const char* sounding; // voices not releasing afterwards
    };
    const std::vector<Step> monoCase = {
        { true, 60, "0:60" }, { true, 64, "0:64" },  { true, 67, "0:67" },
        { false, 67, "0:64" }, { false, 64, "0:60" }, { false, 60, "" },
    };
    const std::vector<Step> notTheSoundingKey = {
        { true, 60, "0:60" }, { true, 64, "0:64" }, { false, 60, "0:64" }, { false, 64, "" },
    };
    const std::vector<Step> ascendingFallback = {
        { true, 60, "0:60" }, { true, 62, "0:62" }, { true, 64, "0:64" },
        { true, 67, "0:67" }, { false, 67, "0:64" },
    };
    for (uint8_t mode : { (uint8_t) kVoiceMono, (uint8_t) kVoiceLegato })
        for (const auto* seq : { &monoCase, &notTheSoundingKey, &ascendingFallback })
        {
            SetUp();
            layer(0).voiceMode = mode;
            for (const Step& s : *seq)
            {
                if (s.on)
                    engine->noteOn(s.key, 100);
                else
                    engine->noteOff(s.key);
                EXPECT_EQ(sounding(), s.sounding) << "mode " << (int) mode << (s.on ? " on " : " off ") << (int) s.key;
            }
            TearDown();
        }
}

TEST_F(NotesFixture, FallbackGlidesIntoTheHighestHeldKeyFromTheNextLower)
{
    layer(0).voiceMode = kVoiceMono;
    layer(0).portTime.value = 0.5f;
    for (uint8_t k : { 60, 62, 64, 67 })
        engine->noteOn(k, 100);
    engine->noteOff(67);
    EXPECT_EQ(voice(0).note, 64);
    EXPECT_EQ(layer(0).lastNote, 64);
    EXPECT_EQ(voice(0).glideFactor, 3.0f); // from 62, the start before the last
}

TEST_F(NotesFixture, ModeBytesOutsideTheSetPlayOneVoiceWithoutFallback)
{
    layer(0).voiceMode = 5;
    engine->noteOn(60, 100);
    engine->noteOn(64, 100);
    EXPECT_EQ(busy(), "0:64");
    engine->noteOff(64); // 60 still held, but no fallback in this mode
    EXPECT_EQ(sounding(), "");
    EXPECT_EQ(voice(0).ampEnv.state, kEnvRelease);
}

TEST_F(NotesFixture, MonoDropsTheNoteWhenNoVoiceIsFree)
{
    layer(0).voiceMode = kVoiceMono;
    for (int i = 0; i < 6; ++i)
    {
        voice(i).start(40, 100, 1, layer(1), false, false, 44100.0f);
        voice(i).ampEnv.state = kEnvSustain;
    }
    engine->noteOn(60, 100);
    for (int i = 0; i < kNumVoices; ++i)
        EXPECT_NE(voice(i).note, 60);
}

TEST_F(NotesFixture, FirstKeyOfAPhraseRestartsTheGateAndLegatoFollows)
{
    layer(0).voiceMode = kVoiceLegato;
    engine->gateClock = 1234;
    engine->noteOn(60, 100);
    EXPECT_EQ(engine->gateClock, 0u);
    voice(0).ampEnv.state = kEnvSustain;
    voice(0).filterEnv.state = kEnvSustain;
    engine->gateClock = 500;
    engine->noteOn(64, 100); // legato: a key is held
    EXPECT_EQ(engine->gateClock, 500u);
    EXPECT_EQ(voice(0).note, 64);
    EXPECT_EQ(voice(0).ampEnv.state, kEnvSustain); // legato leaves a held envelope alone
    engine->noteOn(64, 100); // the same key twice counts as held
    EXPECT_EQ(engine->gateClock, 500u);
    EXPECT_EQ(engine->heldKeys[64], 1);
}

TEST_F(NotesFixture, SustainPedalOnlyClearsTheKey)
{
    engine->noteOn(60, 100);
    engine->sustainDown = 1;
    engine->noteOff(60);
    EXPECT_EQ(engine->heldKeys[60], 0);
    EXPECT_EQ(sounding(), "0:60");
    engine->allSoundOff();
    EXPECT_EQ(engine->sustainDown, 1);
    EXPECT_EQ(busy(), "");
}

TEST_F(NotesFixture, LettingThePedalUpEndsTheVoicesWhoseKeysAreUp)
{
    // Poly layer A: keys let go under the pedal end when it comes up.
    engine->setSustain(true);
    EXPECT_EQ(engine->sustainDown, 1);
    for (uint8_t k : { 60, 64, 67 })
        engine->noteOn(k, 100);
    engine->noteOff(60);
    engine->noteOff(64);
    EXPECT_EQ(sounding(), "0:60 1:64 2:67");
    engine->setSustain(false);
    EXPECT_EQ(engine->sustainDown, 0);
    EXPECT_EQ(sounding(), "2:67");
    // Up again while up: the voices of keys still down sound on.
    engine->setSustain(false);
    EXPECT_EQ(sounding(), "2:67");

    // A mono layer falls back to the key still held, as on a note-off.
    engine->allSoundOff();
    layer(0).voiceMode = kVoiceMono;
    engine->setSustain(true);
    engine->noteOn(60, 100);
    engine->noteOn(64, 100);
    engine->noteOff(64);
    EXPECT_EQ(sounding(), "0:64");
    engine->setSustain(false);
    EXPECT_EQ(sounding(), "0:60");

    // Arpeggiated voices above key 127 are handed back too: here every
    // voice holds such a note (the idle ones from an earlier high arpeggio),
    // so only those notes can end it.
    engine->allSoundOff();
    layer(0).layerEnabled = 0;
    layer(1).layerEnabled = 1;
    layer(1).arpOn = 1;
    for (int i = 0; i < kNumVoices; ++i)
        voice(i).note = uint8_t(140 + i);
    engine->setSustain(true);
    engine->layerNoteOn(160, 100, 1, false);
    EXPECT_EQ(sounding(), "0:160");
    engine->setSustain(false);
    EXPECT_EQ(sounding(), "");
}

TEST_F(NotesFixture, AllNotesOffReleasesFilterAndAmpEnvelopesOnly)
{
    for (uint8_t k : { 60, 64 })
        engine->noteOn(k, 100);
    engine->setSustain(true);
    voice(1).filterEnv.state = kEnvRelease;
    voice(1).filterEnv.step = 0.25f; // a release under way keeps its slope
    const int32_t modStates[] = { voice(0).modEnv.state, voice(1).modEnv.state };
    engine->allNotesOff();
    for (uint8_t k : engine->heldKeys)
        EXPECT_EQ(k, 0);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(voice(i).ampEnv.state, kEnvRelease) << i;
        EXPECT_EQ(voice(i).filterEnv.state, kEnvRelease) << i;
        EXPECT_EQ(voice(i).modEnv.state, modStates[i]) << i;
    }
    EXPECT_EQ(voice(1).filterEnv.step, 0.25f);
    EXPECT_EQ(busy(), "0:60 1:64"); // notes kept, releasing
    EXPECT_EQ(voice(2).ampEnv.state, kEnvIdle);
    EXPECT_EQ(engine->sustainDown, 1);
}

TEST_F(NotesFixture, ArpeggiatedLayersGetNoVoiceAndRestartWithAPhrase)
{
    layer(1).arpOn = 1;
    layer(1).layerEnabled = 0; // reset happens on disabled layers too
    layer(2).arpOn = 1;
    layer(2).layerEnabled = 1;
    for (int l : { 1, 2 })
    {
        layer(l).arpCounter = 77;
        layer(l).arpPosition = 3;
        layer(l).arpDirection = 1;
    }
    engine->noteOn(60, 100);
    EXPECT_EQ(busy(), "0:60"); // only layer A (not arpeggiated) started a voice
    for (int l : { 1, 2 })
    {
        EXPECT_EQ(layer(l).arpCounter, 0);
        EXPECT_EQ(layer(l).arpPosition, 0);
        EXPECT_EQ(layer(l).arpDirection, 0);
        layer(l).arpCounter = 55;
    }
    engine->noteOn(64, 100); // not the first key: the arpeggio runs on
    EXPECT_EQ(layer(2).arpCounter, 55);
}

TEST_F(NotesFixture, ArpeggiatedVoicesEndWithTheLastKeyWhateverTheirNote)
{
    layer(0).layerEnabled = 0;
    layer(1).layerEnabled = 1;
    layer(1).arpOn = 1;
    // The arpeggiator starts voices itself; its notes reach past 127.
    engine->layerNoteOn(160, 100, 1, false);
    engine->layerNoteOn(64, 100, 1, false);
    engine->heldKeys[60] = 1;
    engine->heldKeys[62] = 1;
    engine->noteOff(60);
    EXPECT_EQ(sounding(), "0:160 1:64"); // a key is still held
    engine->sustainDown = 1;
    engine->noteOff(62);
    EXPECT_EQ(sounding(), "0:160 1:64"); // the pedal holds them
    engine->sustainDown = 0;
    engine->noteOff(160); // the pedal release hands back a voice's note
    EXPECT_EQ(engine->heldKeys[60] + engine->heldKeys[62], 0);
    EXPECT_EQ(sounding(), "");
}

TEST_F(NotesFixture, KeySyncedLfo1RestartsOnEveryLayerNote)
{
    struct Row
    {
        uint8_t wave;
        float expectedValue; // written into value and target, or the old value kept
    };
    CLayer& L = layer(0);
    L.lfo1Amt.value = 0.5f;
    const float f = amountCurve(0.5f);
    const Row rows[] = { { 5, 9.0f }, { 6, f }, { 7, -f }, { 8, 9.0f }, { 9, 9.0f }, { 4, 9.0f }, { 200, 9.0f } };
    for (const Row& r : rows)
    {
        L.lfo1Wave = r.wave;
        L.lfo1Counter = 999;
        L.lfo1Value = 9.0f;
        L.lfo1Target = 9.0f;
        engine->layerNoteOn(60, 100, 0, true);
        EXPECT_EQ(L.lfo1Counter, r.wave > 4 ? 0 : 999) << (int) r.wave;
        EXPECT_EQ(L.lfo1Value, r.expectedValue) << (int) r.wave;
        EXPECT_EQ(L.lfo1Target, r.expectedValue) << (int) r.wave;
    }

    // The squared wheel adds to the amount, limited to 1.
    L.lfo1Wave = 6;
    L.modWheelDest = kWheelToLfo1Amt;
    bank->globals.modWheel = 0.9f;
    engine->layerNoteOn(60, 100, 0, true);
    EXPECT_EQ(L.lfo1Value, amountCurve(1.0f));

    // Also when no voice can be found, and never on a disabled layer.
    L.voiceMode = kVoiceMono;
    for (int i = 0; i < 6; ++i)
    {
        voice(i).start(40, 100, 1, layer(1), false, false, 44100.0f);
        voice(i).ampEnv.state = kEnvSustain;
    }
    L.lfo1Counter = 5;
    engine->layerNoteOn(61, 100, 0, false);
    EXPECT_EQ(L.lfo1Counter, 0);
    L.layerEnabled = 0;
    L.lfo1Counter = 5;
    engine->layerNoteOn(62, 100, 0, false);
    EXPECT_EQ(L.lfo1Counter, 5);
}

TEST_F(NotesFixture, AllSoundOffIdlesEveryVoiceAndForgetsTheKeys)
{
    for (uint8_t k = 60; k < 64; ++k)
        engine->noteOn(k, 100);
    voice(2).filterEnv.level = 0.4f;
    engine->allSoundOff();
    EXPECT_EQ(busy(), "");
    for (uint8_t k : engine->heldKeys)
        EXPECT_EQ(k, 0);
    EXPECT_EQ(voice(2).filterEnv.level, 0.4f); // only the amplitude state is touched
    EXPECT_EQ(engine->findFreeVoice(), 0);
}

TEST_F(NotesFixture, AllSoundOffEmptiesTheDelayLinesButNotTheLfos)
{
    for (int l = 0; l < kNumLayers; ++l)
    {
        CStereoDelay& d = engine->stereoDelay[l];
        d.left[100] = 0.5f;
        d.right[65535] = -0.5f;
        d.writeIndex = 4321;
        d.lastLeft = d.lastRight = 0.25f;
        d.dither = -1e-14f;
        CFxChorus& c = engine->fxChorus[l];
        c.delayLeft.ring[3] = 0.5f;
        c.delayRight.ring[255] = 0.5f;
        c.delayLeft.writeIndex = c.delayRight.writeIndex = 17;
        c.lfoPhase = 12345;
        c.quietCount = 12;
        engine->fxPhaser[l].lfoPhase = 999;
    }
    engine->allSoundOff();
    for (int l = 0; l < kNumLayers; ++l)
    {
        const CStereoDelay& d = engine->stereoDelay[l];
        EXPECT_EQ(d.left[100], 0.0f);
        EXPECT_EQ(d.right[65535], 0.0f);
        EXPECT_EQ(d.writeIndex, 0);
        EXPECT_EQ(d.lastLeft, 0.0f);
        EXPECT_EQ(d.lastRight, 0.0f);
        EXPECT_EQ(d.dither, 1e-14f);
        const CFxChorus& c = engine->fxChorus[l];
        EXPECT_EQ(c.delayLeft.ring[3], 0.0f);
        EXPECT_EQ(c.delayRight.ring[255], 0.0f);
        EXPECT_EQ(c.delayLeft.writeIndex, 0);
        EXPECT_EQ(c.delayRight.writeIndex, 0);
        EXPECT_EQ(c.lfoPhase, 12345u);
        EXPECT_EQ(c.quietCount, 12);
        EXPECT_EQ(engine->fxPhaser[l].lfoPhase, 999u);
    }
}
