// The editor's main menu and its commands, headless: the tree read back
// item by item, every command run by its id.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>

#include "core/RecordOps.h"
#include "core/UnisonPresets.h"
#include "patch/SharedCurves.h"
#include "support/EditorTestSupport.h"
#include "support/TempFolder.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// These settings are reached through processSettings(), not through a rig, so a test that depends
// on them writes its own values before it builds the menu or runs a command.
void setSettings(uint8_t polyphony, uint8_t mode, uint8_t hq)
{
    processSettings().polyphony = polyphony;
    processSettings().oversamplingMode = mode;
    processSettings().hqDistortion = hq;
}

// Compares raw memory, n in bytes. Every field counts, along with any padding between fields, and
// floats are compared by bit pattern, so 0.0f and -0.0f would differ here although == calls them
// equal.
bool sameBytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// Gives the start of the layer's delay block. Callers compare 42 bytes from here, a run that
// begins at dlyLevel and ends with delaySync; gatePattern comes directly after it. Moving, adding
// or resizing a field inside that run changes what the 42 covers.
const uint8_t* delayBytes(const CLayer& l) { return reinterpret_cast<const uint8_t*>(&l) + offsetof(CLayer, dlyLevel); }

// Starts a few notes so a silencing command has something to silence.
void soundNotes(CHalvorine& p)
{
    runBlock(p, 256, { noteOn(0, 60, 100), noteOn(0, 64, 100), noteOn(0, 67, 100) });
    // A fatal assertion in a helper returns from the helper only, and the calling test goes on.
    // That is why a caller checks soundingVoices() again before it relies on the notes.
    ASSERT_GT(p.activeVoiceCount, 0);
}

// Counts from the amplitude envelopes rather than from activeVoiceCount: a voice in any stage
// other than kEnvIdle is counted, so a result of 0 means that every envelope has stopped.
int soundingVoices(CHalvorine& p)
{
    int n = 0;
    for (const CVoice& v : p.engine.voices)
        n += v.ampEnv.state != kEnvIdle ? 1 : 0;
    return n;
}

} // namespace

TEST(EditorMenus, TreeTextsIdsTicksAndSeparators)
{
    EditorRig rig;
    // All the state that decides a tick is fixed before buildMenus(), since the ticks are worked
    // out while the menu is being built. These values should tick 6 Voices and No oversampling and
    // leave HQ Distortion clear.
    setSettings(6, kOversamplingNone, 0);
    // The flag is stored inverted: 0 means velocity to morph is on, so its item is expected with a
    // tick.
    rig.edited().velToMorphOff = 0;
    rig.processor->bank.globals.fxBypass = 0;
    rig.processor->bank.globals.chorusType = 0;
    rig.menus->buildMenus();

    // One line per item in menu order: the path, a trailing slash for a sub-menu, then the id
    // after # and [x] for a tick. Two-letter ids are the first character times 256 plus the
    // second: 'c','g' gives 99 * 256 + 103 = 25447. One-letter ids are the character itself, so 99
    // is 'c'. Voice counts start at 0x10000000 = 268435456 and go up by one per item.
    const std::vector<std::string> expected = {
        "Copy/", "Copy/Layer #99", "Copy/Program #97", "Copy/Gate #25447", "Copy/Delay #25444",
        "Paste/", "Paste/Layer #112", "Paste/Program #115", "Paste/Gate #28775", "Paste/Delay #28772",
        "Randomize/", "Randomize/Layer #114", "Randomize/Layer Morphing #29293", "Randomize/Gate #29287",
        "Randomize/Program #120",
        "Reset/", "Reset/Layer #105", "Reset/Program #103", "Reset/Delay #29284", "Reset/Gate #29281",
        "Reset/Effects #29285", "Reset/Bank... #106",
        "Unison/ (disabled)", // an empty sub-menu shows disabled
        "---",
        "Sync/", "Sync/All #29537", "Sync/LFO 1 #27697", "Sync/LFO 2 #27698", "Sync/Panning #28787", "Sync/Delay #25715",
        "Swap/", "Swap/FX Panel #25708", "Swap/Vel to Morph #25205 [x]",
        "Swap/FX Bypass/", "Swap/FX Bypass/None #25198 [x]", "Swap/FX Bypass/All #25185", "Swap/FX Bypass/---",
        "Swap/FX Bypass/Chorus #25187", "Swap/FX Bypass/Delay #25188", "Swap/FX Bypass/Gate #25191",
        "Swap/FX Bypass/Panning #25200", "Swap/FX Bypass/Phaser #25192",
        "Swap/Classic Chorus #25443",
        "---",
        "Config/", "Config/2 Voices #268435456", "Config/4 Voices #268435457", "Config/6 Voices #268435458 [x]",
        "Config/8 Voices #268435459", "Config/12 Voices #268435460", "Config/16 Voices #268435461",
        "Config/24 Voices #268435462", "Config/32 Voices #268435463", "Config/---",
        "Config/2x undersampling #12336", "Config/No oversampling #57 [x]", "Config/2x oversampling #48", "Config/---",
        "Config/HQ Distortion #26724",
        "Import/", "Import/Import Clavia Nord Lead 2 patch... #26989", "Import/Import Halvorine fxp... #30832",
        "Export/", "Export/Export Program #28267", "Export/Export Bank #29541",
        "Rename... #29294",
    };
    const std::vector<std::string> got = dumpMenu(rig.menus->mainMenu());
    EXPECT_EQ(got, expected);
    // No presets loaded in this process: the unison sub-menu is there, empty.
    EXPECT_EQ(numUnisonPresets(), 0);

    // The config menu shown alone is the same sub-menu.
    std::vector<std::string> config;
    // The expected list for the lone menu is cut from the full one. The rfind test at position 0
    // means "starts with", the bare "Config/" heading is dropped, and the 7-character prefix is
    // removed: "Config/2 Voices #268435456" becomes "2 Voices #268435456".
    for (const std::string& line : expected)
        if (line.rfind("Config/", 0) == 0 && line != "Config/")
            config.push_back(line.substr(7));
    EXPECT_EQ(dumpMenu(rig.menus->configMenu()), config);
}

TEST(EditorMenus, TicksFollowTheStateWhenBuilt)
{
    EditorRig rig;
    CBankGlobals& g = rig.processor->bank.globals;
    // One state and the complete list of items it should tick. The list is compared in order, so
    // ticked must follow the menu from top to bottom.
    struct Case
    {
        uint8_t polyphony, mode, hq, fxBypass, chorusType, velToMorphOff;
        std::vector<std::string> ticked;
    };
    // The bypass values show the difference between 255 and a full set of bits. 255 ticks All
    // alone, while 31 = 1 + 2 + 4 + 8 + 16 ticks the five effects one by one and leaves All clear.
    // 16 | 2 ticks Phaser and Delay. Chorus types 1 and 2 both tick Classic Chorus, and type 0
    // does not.
    const std::vector<Case> cases = {
        { 12, kOversamplingHalf, 1, 255, 1, 1,
          { "Swap/FX Bypass/All", "Swap/Classic Chorus", "Config/12 Voices", "Config/2x undersampling", "Config/HQ Distortion" } },
        { 32, kOversamplingDouble, 0, 31, 2, 0,
          { "Swap/Vel to Morph", "Swap/FX Bypass/Chorus", "Swap/FX Bypass/Delay", "Swap/FX Bypass/Gate",
            "Swap/FX Bypass/Panning", "Swap/FX Bypass/Phaser", "Swap/Classic Chorus", "Config/32 Voices",
            "Config/2x oversampling" } },
        { 2, kOversamplingNone, 0, 16 | 2, 0, 0,
          { "Swap/Vel to Morph", "Swap/FX Bypass/Delay", "Swap/FX Bypass/Phaser", "Config/2 Voices", "Config/No oversampling" } },
    };
    for (const Case& c : cases)
    {
        setSettings(c.polyphony, c.mode, c.hq);
        g.fxBypass = c.fxBypass;
        g.chorusType = c.chorusType;
        rig.edited().velToMorphOff = c.velToMorphOff;
        // The same menu object is rebuilt for each case, so a tick left over from the case before
        // would show up as an extra entry.
        rig.menus->buildMenus();
        std::vector<std::string> ticked;
        // Keeps the lines that end in " [x]". The length test comes first because a separator is
        // only three characters long: size() - 4 is unsigned, would wrap round, and compare()
        // would throw. Cutting at " #" then removes both the id and the tick.
        for (const std::string& line : dumpMenu(rig.menus->mainMenu()))
            if (line.size() > 4 && line.compare(line.size() - 4, 4, " [x]") == 0)
                ticked.push_back(line.substr(0, line.find(" #")));
        // The cast prints the bypass value as a number; a uint8_t would go to the stream as a
        // character.
        EXPECT_EQ(ticked, c.ticked) << int(c.fxBypass);
    }
}

TEST(EditorMenus, UnisonItemsAreThePresetsInTableOrder)
{
    const juce::File root = uniqueTempFolder("halvorine_menu_unison_");
    const juce::File file = root.getChildFile(kUnisonFileName);
    // Three lines go in and two presets must come out, so the line starting with # may not take up
    // a place in the table.
    ASSERT_TRUE(file.replaceWithText("# two presets\nWide 1 1 0 0\nStack 1 1 1 1\n"));
    // The preset table is shared by the whole process. Emptying it before the load makes Wide
    // index 0 and Stack index 1, which the ids below are built on.
    resetUnisonPresetsForTesting();
    loadUnisonPresets(file.getFullPathName().toStdString());
    ASSERT_EQ(numUnisonPresets(), 2);

    {
        // The inner block ends the rig's life before the table is emptied further down, so no
        // editor is left holding a menu built from presets that are gone.
        EditorRig rig;
        rig.menus->buildMenus();
        std::vector<std::string> unison;
        for (const std::string& line : dumpMenu(rig.menus->mainMenu()))
            if (line.rfind("Unison/", 0) == 0)
                unison.push_back(line);
        // A preset's id is 0x20000000 plus its place in the table, so Wide gets 536870912 and
        // Stack gets 536870913.
        EXPECT_EQ(unison, (std::vector<std::string> { "Unison/", "Unison/Wide #536870912", "Unison/Stack #536870913" }));

        // Preset 1 turns all four layers on; an id past the table changes nothing.
        CProgram& program = rig.processor->bank.programs[0];
        // All four layers are switched off first, so that a 1 found afterwards can only have come
        // from the command.
        for (CLayer& l : program.layers)
            l.layerEnabled = 0;
        EXPECT_EQ(rig.menus->handleMenuCommand(0x20000000 + 1), MenuRepaint::now);
        for (const CLayer& l : program.layers)
            EXPECT_EQ(l.layerEnabled, 1);
        // Taken after preset 1 has been applied, so it holds the state that the two ids past the
        // table must leave alone. With two presets loaded, index 2 is the first one that does not
        // exist.
        const CBank before = rig.processor->bank;
        rig.menus->handleMenuCommand(0x20000000 + 2);
        rig.menus->handleMenuCommand(0x20000000 + 63);
        EXPECT_TRUE(sameBytes(&before, &rig.processor->bank, sizeof(CBank)));
    }
    // The table outlives this test, and the menu tree test expects an empty one, so the presets
    // are removed again here.
    resetUnisonPresetsForTesting();
    root.deleteRecursively();
}

// A preset file written in an 8-bit code page: its names are not UTF-8, and
// the menu shows them byte by byte, with '?' outside ASCII.
TEST(EditorMenus, UnisonNamesThatAreNotUtf8)
{
    const juce::File root = uniqueTempFolder("halvorine_menu_unison_latin1_");
    const juce::File file = root.getChildFile(kUnisonFileName);
    root.createDirectory();
    // The first name has a lone E9 byte, which is not valid UTF-8; the second has C3 A9, a valid
    // two-byte sequence. A hex escape takes in every hex digit that follows it, so these work only
    // because 'i' and a space come next; a letter from a to f there would become part of the
    // escape.
    const char text[] = "Br\xe9it 1 1 0 0\r\nCaf\xc3\xa9 1 1 1 1\r\n"; // lines end at CR
    // Written as raw bytes so that neither the encoding nor the line ends are converted. The -1
    // leaves out the string's terminating zero.
    ASSERT_TRUE(file.replaceWithData(text, sizeof(text) - 1));
    resetUnisonPresetsForTesting();
    loadUnisonPresets(file.getFullPathName().toStdString());
    ASSERT_EQ(numUnisonPresets(), 2);
    {
        EditorRig rig;
        rig.menus->buildMenus();
        std::vector<std::string> unison;
        for (const std::string& line : dumpMenu(rig.menus->mainMenu()))
            if (line.rfind("Unison/", 0) == 0)
                unison.push_back(line);
        // The fallback is chosen per name, not per file: the E9 byte turns into one '?', while the
        // valid name beside it keeps both of its bytes.
        EXPECT_EQ(unison, (std::vector<std::string> { "Unison/", "Unison/Br?it #536870912",
                                                      "Unison/Caf\xc3\xa9 #536870913" }));
    }
    resetUnisonPresetsForTesting();
    root.deleteRecursively();
}

// Every command of the menu by its id: what it changes, and how the editor
// is told to repaint.
TEST(EditorMenus, EveryCommand)
{
    using R = MenuRepaint;
    // setUp arranges the state, the command with this id runs and must return repaint, then check
    // looks at the result. The shared loop below adds the comparisons that hold for all the cases.
    struct Case
    {
        const char* what;
        int id;
        R repaint;
        std::function<void(EditorRig&)> setUp;
        std::function<void(EditorRig&)> check;
    };
    // The explicit return type matters: without it the lambda would return a copy of the layer,
    // and writes made through it in setUp would be lost.
    auto layerB = [](EditorRig& r) -> CLayer& { return r.processor->bank.programs[5].layers[1]; };
    // Selects a program and a layer other than the first, so a command that ignored the selection
    // and worked on program 0 or layer 0 would be caught. The values are ones a reset or a paste
    // visibly changes.
    auto onProgram5LayerB = [](EditorRig& r) {
        r.processor->currentProgram = 5;
        r.processor->bank.globals.editedLayer = 1;
        CLayer& l = r.processor->bank.programs[5].layers[1];
        l.lfo1Rate = { 0.125f, -0.25f };
        l.dlyLevel = { 0.3f, 0.1f };
        l.rDlyFdbck = { 0.9f, 0.0f };
        l.delayTopology = 2;
        l.delaySync = 0;
        l.gatLevel = { 0.7f, 0.2f };
        // Turns on steps 0, 3, 6 and so on up to 30. Step 0 has to be on, because the delay cases
        // use gatePattern[0] to see whether a write ran past the delay block.
        for (int s = 0; s < 32; ++s)
            l.gatePattern[s] = uint8_t(s % 3 == 0);
        std::strcpy(r.processor->bank.programs[5].name, "Source");
    };
    // Fills the four clipboards with contents that differ from the source layer, so a paste that
    // did nothing cannot pass.
    auto fillClipboards = [](EditorRig& r) {
        CHalvorine& p = *r.processor;
        // Zeroing comes before initLayer() so that bytes it does not write, such as any padding,
        // have a known value when the layers are compared byte by byte.
        std::memset(&p.layerClipboard, 0, sizeof(CLayer));
        initLayer(p.layerClipboard);
        p.layerClipboard.layerEnabled = 0;
        p.layerClipboard.ampGain = { 0.33f, 0.5f };
        std::memset(&p.programClipboard, 0, sizeof(CProgram));
        initProgram(p.programClipboard);
        std::strcpy(p.programClipboard.name, "Pasted");
        p.programClipboard.layers[2].filFreq = { 0.11f, 0.0f };
        // Steps alternate 0, 1, 0, 1. The pattern starts with 0 where the target layer starts with
        // 1.
        for (int s = 0; s < 32; ++s)
            p.gateClipboard[s] = uint8_t(s & 1);
        // Bytes 1, 2, 3 and so on: none of the first 42 is zero and no two are alike, so a shifted
        // or shortened copy shows. They test the copying only and are not meant as usable delay
        // values.
        for (std::size_t i = 0; i < sizeof(p.delayClipboard); ++i)
            p.delayClipboard[i] = uint8_t(i + 1);
    };
    // The lambdas that capture by reference use the helpers above, which live until the loop over
    // this table ends. Where an item is a toggle, several starting values pin down the rule. The
    // FX panel goes 0 to 1, 1 to 0 and 2 to 1, so it is not a plain "zero or not" flip, which
    // would send 2 to 0.
    const std::vector<Case> cases = {
        { "copy layer", 99, R::none, onProgram5LayerB,
          [&](EditorRig& r) { EXPECT_TRUE(sameBytes(&r.processor->layerClipboard, &layerB(r), sizeof(CLayer))); } },
        { "copy program", 97, R::none, onProgram5LayerB,
          [](EditorRig& r) {
              EXPECT_TRUE(sameBytes(&r.processor->programClipboard, &r.processor->bank.programs[5], sizeof(CProgram)));
              EXPECT_STREQ(r.processor->programClipboard.name, "Source");
          } },
        { "copy gate", 25447, R::none, onProgram5LayerB,
          [&](EditorRig& r) {
              EXPECT_TRUE(sameBytes(r.processor->gateClipboard, layerB(r).gatePattern, 32));
              // No control code is left set, so MIDI controllers keep working.
              EXPECT_EQ(r.processor->activeControl, 0);
          } },
        { "copy delay", 25444, R::none, onProgram5LayerB,
          [&](EditorRig& r) { EXPECT_TRUE(sameBytes(r.processor->delayClipboard, delayBytes(layerB(r)), 42)); } },
        { "paste layer", 112, R::pending,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              fillClipboards(r);
          },
          [&](EditorRig& r) {
              EXPECT_TRUE(sameBytes(&layerB(r), &r.processor->layerClipboard, sizeof(CLayer)));
              EXPECT_EQ(layerB(r).layerEnabled, 0); // on/off comes with the layer
          } },
        { "paste program", 115, R::pending,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              fillClipboards(r);
          },
          [](EditorRig& r) {
              EXPECT_TRUE(sameBytes(&r.processor->bank.programs[5], &r.processor->programClipboard, sizeof(CProgram)));
              EXPECT_STREQ(r.processor->bank.programs[5].name, "Pasted");
          } },
        { "paste gate", 28775, R::none,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              fillClipboards(r);
          },
          [&](EditorRig& r) {
              EXPECT_TRUE(sameBytes(layerB(r).gatePattern, r.processor->gateClipboard, 32));
              // Pasting a gate brings in the 32 steps only; the target layer keeps its own level.
              EXPECT_EQ(layerB(r).gatLevel.value, 0.7f);
              EXPECT_EQ(r.processor->activeControl, 0);
          } },
        { "paste delay", 28772, R::pending,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              fillClipboards(r);
          },
          [&](EditorRig& r) {
              EXPECT_TRUE(sameBytes(delayBytes(layerB(r)), r.processor->delayClipboard, 42));
              EXPECT_EQ(layerB(r).gatePattern[0], 1); // the byte after delaySync is not touched
              EXPECT_EQ(layerB(r).lfo1Rate.value, 0.125f);
          } },
        { "randomize layer", 114, R::pending,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              // The layer starts switched off because randomizing is expected to switch it on as
              // well.
              layerB(r).layerEnabled = 0;
              seedRandom(1);
          },
          [&](EditorRig& r) {
              EXPECT_EQ(layerB(r).layerEnabled, 1);
              EXPECT_EQ(layerB(r).delayTopology, kDelayCrossFed);
          } },
        { "randomize layer morphing", 29293, R::pending,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              layerB(r).layerEnabled = 0;
          },
          [&](EditorRig& r) {
              EXPECT_EQ(layerB(r).layerEnabled, 1);
              EXPECT_EQ(layerB(r).lfo1Rate.value, 0.125f); // values stay, senses move
              EXPECT_NE(layerB(r).lfo1Rate.sense, -0.25f);
          } },
        { "randomize gate", 29287, R::now,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              seedRandom(7);
          },
          [&](EditorRig& r) {
              // Restarts the generator from the seed used in setUp and replays the draws. This
              // holds only while the command takes one random15() per step, in step order, and
              // keeps its lowest bit; one extra draw before the loop would shift all the later
              // steps.
              seedRandom(7);
              for (int s = 0; s < 32; ++s)
                  EXPECT_EQ(layerB(r).gatePattern[s], random15() % 2) << s;
              EXPECT_EQ(layerB(r).gatLevel.value, 0.7f);
          } },
        { "randomize program", 120, R::pending,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              // An unselected layer is switched off to show that this command reaches beyond the
              // edited layer. The program's name has to survive.
              r.processor->bank.programs[5].layers[0].layerEnabled = 0;
          },
          [](EditorRig& r) {
              EXPECT_EQ(r.processor->bank.programs[5].layers[0].layerEnabled, 1);
              EXPECT_STREQ(r.processor->bank.programs[5].name, "Source");
          } },
        { "reset layer", 105, R::pending,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              layerB(r).layerEnabled = 0;
          },
          [&](EditorRig& r) {
              // The expected layer starts as a copy of the result, so fields that initLayer()
              // leaves alone, such as layerEnabled, match by construction. The separate checks
              // below therefore pin the on/off state and one real value.
              CLayer expected = layerB(r);
              initLayer(expected);
              EXPECT_TRUE(sameBytes(&expected, &layerB(r), sizeof(CLayer)));
              EXPECT_EQ(layerB(r).layerEnabled, 0);
              EXPECT_EQ(layerB(r).lfo1Rate.value, 0.0f);
          } },
        { "reset program", 103, R::pending, onProgram5LayerB,
          [&](EditorRig& r) {
              // The selection goes back from layer 1 to layer 0, while layerB still looks at layer
              // 1 to show that the other layers were reset too.
              EXPECT_EQ(r.processor->bank.globals.editedLayer, 0);
              EXPECT_STREQ(r.processor->bank.programs[5].name, "---");
              EXPECT_EQ(layerB(r).gatLevel.value, 0.0f);
          } },
        { "reset delay", 29284, R::pending, onProgram5LayerB,
          [&](EditorRig& r) {
              EXPECT_EQ(layerB(r).delayTopology, kDelayCrossFed);
              EXPECT_EQ(layerB(r).delaySync, 1);
              // The step right behind the delay block is still on, so the reset stopped at
              // delaySync.
              EXPECT_EQ(layerB(r).gatePattern[0], 1);
          } },
        { "reset gate", 29281, R::pending, onProgram5LayerB,
          [&](EditorRig& r) {
              for (int s = 0; s < 32; ++s)
                  EXPECT_EQ(layerB(r).gatePattern[s], 0);
              EXPECT_EQ(layerB(r).gatLevel.value, 0.0f);
              EXPECT_EQ(layerB(r).delayTopology, 2);
          } },
        { "reset effects", 29285, R::pending, onProgram5LayerB,
          [&](EditorRig& r) {
              // Resetting the effects clears both the gate and the delay, while the LFO rate,
              // which belongs to neither, stays.
              EXPECT_EQ(layerB(r).gatePattern[0], 0);
              EXPECT_EQ(layerB(r).delayTopology, kDelayCrossFed);
              EXPECT_EQ(layerB(r).lfo1Rate.value, 0.125f);
          } },
        { "sync all", 29537, R::now,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              // delaySync is already 0 from the shared setup, so all four flags start off and the
              // sum of 4 below means four flags set to 1.
              layerB(r).lfo1Sync = layerB(r).lfo2Sync = layerB(r).panSync = 0;
          },
          [&](EditorRig& r) {
              const CLayer& l = layerB(r);
              EXPECT_EQ(l.lfo1Sync + l.lfo2Sync + l.delaySync + l.panSync, 4);
              EXPECT_EQ(r.processor->bank.programs[5].layers[0].lfo1Sync, 0);
          } },
        { "sync lfo 1 from 2", 27697, R::now,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              // A starting value of 2 shows that anything other than zero counts as on: the toggle
              // gives 0, not 1 or 3.
              layerB(r).lfo1Sync = 2;
          },
          [&](EditorRig& r) { EXPECT_EQ(layerB(r).lfo1Sync, 0); } },
        { "sync lfo 2 from 0", 27698, R::now,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              layerB(r).lfo2Sync = 0;
          },
          [&](EditorRig& r) { EXPECT_EQ(layerB(r).lfo2Sync, 1); } },
        { "sync panning", 28787, R::now,
          [&](EditorRig& r) {
              onProgram5LayerB(r);
              layerB(r).panSync = 1;
          },
          [&](EditorRig& r) { EXPECT_EQ(layerB(r).panSync, 0); } },
        { "sync delay", 25715, R::now, onProgram5LayerB, [&](EditorRig& r) { EXPECT_EQ(layerB(r).delaySync, 1); } },
        { "fx panel 0", 25708, R::now, [](EditorRig& r) { r.processor->fxPanel = 0; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->fxPanel, 1); } },
        { "fx panel 1", 25708, R::now, [](EditorRig& r) { r.processor->fxPanel = 1; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->fxPanel, 0); } },
        { "fx panel 2", 25708, R::now, [](EditorRig& r) { r.processor->fxPanel = 2; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->fxPanel, 1); } },
        { "vel to morph", 25205, R::now, onProgram5LayerB, [&](EditorRig& r) { EXPECT_EQ(layerB(r).velToMorphOff, 1); } },
        { "bypass none", 25198, R::none, [](EditorRig& r) { r.processor->bank.globals.fxBypass = 9; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->bank.globals.fxBypass, 0); } },
        { "bypass all", 25185, R::none, [](EditorRig& r) { r.processor->bank.globals.fxBypass = 9; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->bank.globals.fxBypass, 255); } },
        { "bypass chorus from all", 25187, R::none, [](EditorRig& r) { r.processor->bank.globals.fxBypass = 255; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->bank.globals.fxBypass, 1); } },
        { "bypass gate added", 25191, R::none, [](EditorRig& r) { r.processor->bank.globals.fxBypass = 1; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->bank.globals.fxBypass, 5); } },
        { "bypass panning removed", 25200, R::none, [](EditorRig& r) { r.processor->bank.globals.fxBypass = 8 | 2; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->bank.globals.fxBypass, 2); } },
        { "bypass phaser from none", 25192, R::none, [](EditorRig& r) { r.processor->bank.globals.fxBypass = 0; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->bank.globals.fxBypass, 16); } },
        { "classic chorus", 25443, R::none, [](EditorRig& r) { r.processor->bank.globals.chorusType = 2; },
          [](EditorRig& r) { EXPECT_EQ(r.processor->bank.globals.chorusType, 3); } },
        { "hq distortion on", 26724, R::none, [](EditorRig&) { processSettings().hqDistortion = 0; },
          [](EditorRig&) { EXPECT_EQ(processSettings().hqDistortion.load(), 1); } },
        { "hq distortion off", 26724, R::none, [](EditorRig&) { processSettings().hqDistortion = 1; },
          [](EditorRig&) { EXPECT_EQ(processSettings().hqDistortion.load(), 0); } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets a new rig, so clipboards, selection and bank changes do not carry over.
        // The values behind processSettings() are not part of the rig, which is why the HQ cases
        // set their own start.
        EditorRig rig;
        c.setUp(rig);
        // Taken after setUp, so the comparisons below see only what the command changed and not
        // how the case was arranged.
        const CBank before = rig.processor->bank;
        EXPECT_EQ(rig.menus->handleMenuCommand(c.id), c.repaint) << c.what;
        c.check(rig);
        // Nothing outside the current program and the bank tail moves.
        for (int prog = 0; prog < kNumPrograms; ++prog)
        {
            if (prog != rig.processor->currentProgram)
            {
                EXPECT_TRUE(sameBytes(&before.programs[prog], &rig.processor->bank.programs[prog], sizeof(CProgram)))
                    << "program " << prog;
            }
        }
        // Layer commands stay inside the edited layer.
        if (c.id != 97 && c.id != 115 && c.id != 120 && c.id != 103)
        {
            // These are the layers other than layer 1, the one that onProgram5LayerB selects. The
            // four ids left out are the commands for a whole program: copy, paste, randomize and
            // reset.
            for (int l : { 0, 2, 3 })
            {
                EXPECT_TRUE(sameBytes(&before.programs[5].layers[l], &rig.processor->bank.programs[5].layers[l], sizeof(CLayer)))
                    << "layer " << l;
            }
        }
    }
}

TEST(EditorMenus, VoicesItemsAndIdsPastTheTable)
{
    EditorRig rig;
    const uint8_t expected[8] = { 2, 4, 6, 8, 12, 16, 24, 32 };
    for (int n = 0; n < 8; ++n)
    {
        // Put back to 6 each round, so the count left by the item before cannot pass for this one.
        processSettings().polyphony = 6;
        EXPECT_EQ(rig.menus->handleMenuCommand(0x10000000 + n), MenuRepaint::none);
        EXPECT_EQ(processSettings().polyphony.load(), expected[n]) << n;
    }
    // An index past the table would read past it: it changes nothing.
    for (int n : { 8, 9, 255, 0x0FFFFFFF })
    {
        processSettings().polyphony = 12;
        // The largest index gives 0x10000000 + 0x0FFFFFFF = 0x1FFFFFFF, the last id below
        // 0x20000000, where the unison ids begin.
        rig.menus->handleMenuCommand(0x10000000 + n);
        EXPECT_EQ(processSettings().polyphony.load(), 12) << n;
    }
}

TEST(EditorMenus, FxBypassSequenceAndTicks)
{
    EditorRig rig;
    uint8_t& bypass = rig.processor->bank.globals.fxBypass;
    // Rebuilds before reading because a tick shows the state at build time. "Swap/FX Bypass/" is
    // 15 characters long, so cutting from 15 up to " #" leaves just the item's name.
    auto tickedBypass = [&] {
        rig.menus->buildMenus();
        std::vector<std::string> ticked;
        for (const std::string& line : dumpMenu(rig.menus->mainMenu()))
            if (line.rfind("Swap/FX Bypass/", 0) == 0 && line.find("[x]") != std::string::npos)
                ticked.push_back(line.substr(15, line.find(" #") - 15));
        return ticked;
    };
    bypass = 255;
    EXPECT_EQ(tickedBypass(), std::vector<std::string> { "All" });
    rig.menus->handleMenuCommand(menuCode('b', 'd'));
    // 255 is a state of its own, not eight set bits: choosing one effect from there starts again
    // from zero and gives 2. Flipping the bit in 255 would have left 253.
    EXPECT_EQ(bypass, 2);
    EXPECT_EQ(tickedBypass(), std::vector<std::string> { "Delay" });
    // The second choice of the same effect clears its bit, 2 back to 0, and 0 is shown as None.
    rig.menus->handleMenuCommand(menuCode('b', 'd'));
    EXPECT_EQ(bypass, 0);
    EXPECT_EQ(tickedBypass(), std::vector<std::string> { "None" });
    rig.menus->handleMenuCommand(menuCode('b', 'h'));
    EXPECT_EQ(bypass, 16);
}

TEST(EditorMenus, OversamplingAlwaysSilencesAndRerates)
{
    EditorRig rig;
    struct Case
    {
        int id;
        uint8_t mode;
    };
    // The chorus LFO's step per sample shows the rate the units were given.
    std::map<uint8_t, uint32_t> increment;
    // The first three entries visit each mode once and record its step. The fourth chooses the
    // mode that is already set, and the fifth returns to the first mode, so both are compared with
    // a recorded value.
    for (const Case& c : { Case { 12336, kOversamplingHalf }, Case { 57, kOversamplingNone }, Case { 48, kOversamplingDouble },
                           Case { 48, kOversamplingDouble }, Case { 12336, kOversamplingHalf } })
    {
        // The notes are started again each round because the command in the round before silenced
        // them.
        soundNotes(*rig.processor);
        ASSERT_GT(soundingVoices(*rig.processor), 0);
        EXPECT_EQ(rig.menus->handleMenuCommand(c.id), MenuRepaint::none);
        EXPECT_EQ(processSettings().oversamplingMode.load(), c.mode) << c.id;
        EXPECT_EQ(soundingVoices(*rig.processor), 0) << c.id; // also when the mode was already set
        const uint32_t step = rig.processor->engine.chorusUnits[0].left->lfoIncrement;
        if (increment.count(c.mode) != 0)
        {
            EXPECT_EQ(step, increment[c.mode]) << c.id;
        }
        increment[c.mode] = step;
    }
    // Half the rate: twice the step per sample.
    EXPECT_GT(increment[kOversamplingHalf], increment[kOversamplingNone]);
    EXPECT_GT(increment[kOversamplingNone], increment[kOversamplingDouble]);
}

TEST(EditorMenus, BankResetAsksFirst)
{
    EditorRig rig;
    CBank& bank = rig.processor->bank;
    // The marks cover a program by its name and two of the globals, so the reset has to reach both
    // parts of the bank.
    std::strcpy(bank.programs[9].name, "Keep me");
    bank.globals.editedLayer = 2;
    bank.globals.masterVolume = 0.2f;

    // The scripted answer is Cancel: the question must still be asked once, and the marks must all
    // be left in place.
    rig.modal.ok = false;
    EXPECT_EQ(rig.menus->handleMenuCommand(106), MenuRepaint::none);
    // Fatal on purpose: the next line reads element 0, which must exist. The recorded text is the
    // title and the message joined by '|'.
    ASSERT_EQ(rig.modal.questions.size(), 1u);
    EXPECT_EQ(rig.modal.questions[0], juce::String("Halvorine|Do you want to reset all programs?"));
    EXPECT_STREQ(bank.programs[9].name, "Keep me");
    EXPECT_EQ(bank.globals.editedLayer, 2);

    rig.modal.ok = true;
    EXPECT_EQ(rig.menus->handleMenuCommand(106), MenuRepaint::pending);
    EXPECT_STREQ(bank.programs[9].name, "---");
    EXPECT_EQ(bank.globals.editedLayer, 0);
    EXPECT_EQ(bank.globals.masterVolume, 0.75f);
}

TEST(EditorMenus, AQuestionThatOutlivesItsEditorIsDropped)
{
    auto rig = std::make_unique<EditorRig>();
    CHalvorine& p = *rig->processor;
    std::strcpy(p.bank.programs[0].name, "Keep me");
    // The host closes the editor while the question is up, then the user says OK.
    std::unique_ptr<juce::Component> window = std::make_unique<juce::Component>();
    // A second menu object is used, with a plain component as its owner, so the owner can be
    // destroyed during the question while the menu object and the processor live on.
    CEditorMenus menus(p);
    menus.setOwner(window.get());
    // Runs in place of the dialog: it destroys the owner and then answers OK. The command must
    // notice that its owner is gone after the answer comes back, otherwise the OK would reset the
    // bank.
    rig->modal.script.okCancel = [&](const juce::String&, const juce::String&) {
        window.reset();
        return true;
    };
    EXPECT_EQ(menus.handleMenuCommand(106), MenuRepaint::none);
    EXPECT_STREQ(p.bank.programs[0].name, "Keep me");
}

TEST(EditorMenus, UnknownIdsChangeNothing)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    // Any question would be answered with OK, so an id wrongly taken for the bank reset would
    // really change the bank and be noticed.
    rig.modal.ok = true;
    const CBank before = p.bank;
    const CLayer clip = p.layerClipboard;
    const uint8_t settings[3] = { processSettings().polyphony, processSettings().oversamplingMode, processSettings().hqDistortion };
    // The ids sit around the edges of the ranges: 0x10000008 is the first past the eight voice
    // counts, 0x20000000 - 1 lies just below the unison presets, and the last has only the top bit
    // set, which makes it negative as an int. 'z' and 'z','z' have the form of real commands but
    // belong to none.
    for (int id : { 0, 1, -1, int('z'), menuCode('z', 'z'), 0x0FFFFFFF, 0x10000008, 0x20000000 + 64, 0x20000000 - 1, 0x30000000,
                    0x7FFFFFFF, int(0x80000000u) })
        EXPECT_EQ(rig.menus->handleMenuCommand(id), MenuRepaint::none) << id;
    EXPECT_TRUE(sameBytes(&before, &p.bank, sizeof(CBank)));
    EXPECT_TRUE(sameBytes(&clip, &p.layerClipboard, sizeof(CLayer)));
    EXPECT_EQ(processSettings().polyphony.load(), settings[0]);
    EXPECT_EQ(processSettings().oversamplingMode.load(), settings[1]);
    EXPECT_EQ(processSettings().hqDistortion.load(), settings[2]);
    EXPECT_TRUE(rig.modal.questions.empty());
}

TEST(EditorMenus, FileCommandsWithoutADisplayOpenNothing)
{
    // With a display these commands would open real dialogs and wait for a user, so the test runs
    // only on a machine without one.
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        GTEST_SKIP() << "a display would show the dialogs";
    EditorRig rig;
    const CBank before = rig.processor->bank;
    // In order: import a patch, import an fxp, export the program, export the bank and rename.
    for (int id : { menuCode('i', 'm'), menuCode('x', 'p'), menuCode('n', 'k'), menuCode('s', 'e'), menuCode('r', 'n') })
        EXPECT_EQ(rig.menus->handleMenuCommand(id), MenuRepaint::none) << id;
    EXPECT_TRUE(sameBytes(&before, &rig.processor->bank, sizeof(CBank)));
}

TEST(EditorMenus, GateCopiedOnOneLayerPastesOnAnother)
{
    EditorRig rig;
    CProgram& program = rig.processor->bank.programs[0];
    for (int s = 0; s < 32; ++s)
        program.layers[0].gatePattern[s] = uint8_t((s * 7) % 2);
    program.layers[2].gatLevel = { 0.4f, -0.3f };
    rig.menus->handleMenuCommand(menuCode('c', 'g'));
    // Copy and paste both work on the layer selected when they run, so moving the selection
    // between them is what carries the gate from layer 0 to layer 2.
    rig.processor->bank.globals.editedLayer = 2;
    rig.menus->handleMenuCommand(menuCode('p', 'g'));
    EXPECT_TRUE(sameBytes(program.layers[2].gatePattern, program.layers[0].gatePattern, 32));
    // Layer 2 keeps the level and sense it was given before the paste, as only the steps travel.
    EXPECT_EQ(program.layers[2].gatLevel.value, 0.4f);
    EXPECT_EQ(program.layers[2].gatLevel.sense, -0.3f);
    // The clipboard stays: a second paste elsewhere gives the same steps.
    rig.processor->bank.globals.editedLayer = 3;
    rig.menus->handleMenuCommand(menuCode('p', 'g'));
    EXPECT_TRUE(sameBytes(program.layers[3].gatePattern, program.layers[0].gatePattern, 32));
}
