// The panel display, painted offscreen and read back: every element is an
// unscaled copy of a skin-image rectangle, so what was drawn can be decoded
// by comparing pixels with the skin's own frames, sprites and glyphs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "editor/CHalvorineEditor.h"
#include "editor/EditorGeometry.h"
#include "support/ProcessorFixture.h"

using namespace halvorine;
using namespace halvorine::test;
namespace geo = halvorine::geometry;

namespace {

// Compares the w by h block at (ax, ay) in `a` with the one at (bx, by) in `b` for exact ARGB
// equality and stops at the first differing pixel. Nothing is clipped, so the caller must keep
// both blocks inside their images. Screenshots are RGB and therefore read as opaque: a source
// pixel with any transparency can never match one.
bool sameRect(const juce::Image& a, int ax, int ay, const juce::Image& b, int bx, int by, int w, int h)
{
    // Each image is mapped once per call; asking the image for single pixels would map it again
    // for every one, and the decoders below make thousands of comparisons.
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (da.getPixelColour(ax + x, ay + y).getARGB() != db.getPixelColour(bx + x, by + y).getARGB())
                return false;
    return true;
}

// Gives each test its own processor and editor. A test writes state straight into the processor,
// calls paint() and hands the returned image to one of the decode functions, so no window or
// message loop takes part.
struct PanelFixture : ::testing::Test
{
    void SetUp() override
    {
        processor = makeProcessor();
        // The fixture takes ownership of the raw pointer. The cast is unchecked, so it depends on
        // createEditor() returning a CHalvorineEditor.
        editor.reset(static_cast<CHalvorineEditor*>(processor->createEditor()));
        // A failed ASSERT here skips the test body, but googletest still runs TearDown, which is
        // why that function checks the editor for null.
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(skin().backgroundImage.isValid());
    }
    void TearDown() override
    {
        // The modifier state is a JUCE global. Without this reset a ctrl key set by one test would
        // still be down in the next.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        // The order matters: the processor must drop its pointer to the active editor before the
        // editor is deleted, and the editor must go before the processor it refers to.
        if (editor != nullptr)
            processor->editorBeingDeleted(editor.get());
        editor.reset();
        processor.reset();
    }

    const CSkinImages& skin() const { return editor->skinImages(); }
    // Returns the layer the panel is showing, as a reference into the bank. It is looked up at the
    // time of the call, so a reference kept across a change of currentProgram or editedLayer still
    // points at the old layer.
    CLayer& layer()
    {
        // An edited layer above 3 falls back to layer 0, so 9 gives layers[0]. currentProgram gets
        // no such check and must already be a valid index into the bank.
        const uint8_t edited = processor->bank.globals.editedLayer;
        return processor->bank.programs[processor->currentProgram].layers[edited < 4 ? edited : 0];
    }

    // Calls the editor's paint() directly, so child components are not drawn. The image starts
    // cleared to black, which makes an area that paint leaves alone come out the same each time.
    juce::Image paint()
    {
        juce::Image image(juce::Image::RGB, geo::kWindowWidth, geo::kWindowHeight, true);
        juce::Graphics g(image);
        editor->paint(g);
        return image;
    }

    // A knob frame with a morph indicator over it, as drawKnob composes them.
    juce::Image composite(int knobFrame, int morphFrame) const
    {
        // The frames are drawn over black here but over the panel in a screenshot, so the two
        // agree only where the knob frame covers its whole cell.
        juce::Image image(juce::Image::RGB, 24, 24, true);
        juce::Graphics g(image);
        g.drawImage(skin().knobStrip, 0, 0, 24, 24, 24 * knobFrame, 0, 24, 24, false);
        // A negative morphFrame leaves the indicator out.
        if (morphFrame >= 0)
            g.drawImage(skin().morphIndicatorStrip, 0, 0, 24, 24, 24 * morphFrame, 0, 24, 24, false);
        return image;
    }

    // The (knob, morph) frames drawn at `at`, or {-1, -1}.
    std::pair<int, int> decodeKnob(const juce::Image& shot, geo::Point at) const
    {
        // The pointer and the value arc sit inside the morph indicator's
        // reach, so try the pairs; the knob frame is found first on the
        // pixels the indicator never touches (the centre).
        for (int k = 0; k < 129; ++k)
        {
            // Tests the centre 4 by 4 pixels first, columns and rows 10 to 13 of the 24. Without
            // this filter an undecodable knob would cost 129 * 129 = 16641 composites.
            if (!sameRect(shot, at.x + 10, at.y + 10, skin().knobStrip, 24 * k + 10, 10, 4, 4))
                continue;
            // Several knob frames may share the same centre, so a candidate for which no morph
            // frame fits only moves the search on to the next knob frame.
            for (int m = 0; m < 129; ++m)
                if (sameRect(shot, at.x, at.y, composite(k, m), 0, 0, 24, 24))
                    return { k, m };
        }
        return { -1, -1 };
    }

    // For controls drawn as one plain frame with no indicator. Frames lie side by side, w pixels
    // apart, and the lowest matching index wins; -1 means that no frame matches, for example
    // because nothing was drawn.
    int decodeStrip(const juce::Image& shot, geo::Point at, const juce::Image& strip, int w, int h) const
    {
        for (int k = 0; k < 129; ++k)
            if (sameRect(shot, at.x, at.y, strip, w * k, 0, w, h))
                return k;
        return -1;
    }

    // The background image has its origin at the panel's origin, so the same coordinates serve
    // both sides.
    bool showsBackground(const juce::Image& shot, int x, int y, int w, int h) const
    {
        return sameRect(shot, x, y, skin().backgroundImage, x, y, w, h);
    }

    // `unknown` means that none of the three sprites matches, which keeps an LED that was never
    // drawn apart from one drawn unlit.
    enum class Led
    {
        unlit,
        lit,
        alt,
        unknown
    };
    Led decodeLed(const juce::Image& shot, geo::Point p) const
    {
        // The three 4 by 4 sprites are stacked in column 90 of the sheet as lit, unlit, alt, which
        // is not the order of the enum.
        if (sameRect(shot, p.x, p.y, skin().spriteSheet, 90, 0, 4, 4))
            return Led::lit;
        if (sameRect(shot, p.x, p.y, skin().spriteSheet, 90, 4, 4, 4))
            return Led::unlit;
        if (sameRect(shot, p.x, p.y, skin().spriteSheet, 90, 8, 4, 4))
            return Led::alt;
        return Led::unknown;
    }

    int decodeDigit(const juce::Image& shot, int x, int y) const
    {
        // Digits are 16 by 32 cells starting at x = 94, so an 8 is read from x = 94 + 128 = 222.
        // The result is -1 if no digit matches.
        for (int d = 0; d < 10; ++d)
            if (sameRect(shot, x, y, skin().spriteSheet, 94 + 16 * d, 0, 16, 32))
                return d;
        return -1;
    }

    // `cells` glyph cells from (x, y): the character drawn in each, '\1' for
    // a cell that shows what lay under it (`under`).
    std::string decodeText(const juce::Image& shot, int x, int y, int cells, const juce::Image& under) const
    {
        std::string text;
        for (int i = 0; i < cells; ++i)
        {
            char c = 0;
            // Glyphs are stored from code 32 upwards, 6 pixels apart, so 'A' (65) lies at x = 33 *
            // 6 = 198. Only 5 columns are compared because drawing leaves the sixth one untouched.
            for (int code = 32; code <= 126 && c == 0; ++code)
                if (sameRect(shot, x + 6 * i, y, skin().bitmapFont, (code - 32) * 6, 0, 5, 10))
                    c = char(code);
            // Glyphs are tried before the ground, so an untouched cell is reported as '\1' only if
            // the ground there looks like no glyph, the space included.
            if (c == 0 && sameRect(shot, x + 6 * i, y, under, x + 6 * i, y, 5, 10))
                c = '\1';
            // A '?' stands both for an unrecognised cell and for a real question mark. None of the
            // expected strings contains one, so either reading fails the comparison.
            text += c == 0 ? '?' : c;
        }
        return text;
    }

    // Declared before the editor so that default destruction, which runs in reverse, also removes
    // the editor first.
    std::unique_ptr<CHalvorine> processor;
    std::unique_ptr<CHalvorineEditor> editor;
};

// Fills `s` with spaces to n characters. `s` must not be longer than n: the subtraction is
// unsigned and would wrap to a huge length.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

} // namespace

TEST_F(PanelFixture, KnobFramesAndMorphIndicator)
{
    struct Case
    {
        float value, sense;
        int knob, morph;
    };
    // The knob frame is value * 128 cut to an integer and held to 0..128; the morph frame does the
    // same with value + sense. One step is 1/128 = 0.0078125, so 0.0078 gives 0 and 0.0079 gives
    // 1. With 0.3 and 0.5 the knob is int(38.4) = 38 and the morph int(102.4) = 102. NaN is
    // expected to give frame 0.
    const Case cases[] = {
        { 0.0078f, 0.0f, 0, 0 },     { 0.0079f, 0.0f, 1, 1 },  { 1.0f, 0.0f, 128, 128 },
        { 1.5f, 0.0f, 128, 128 },    { -0.3f, 0.0f, 0, 0 },    { 0.3f, 0.5f, 38, 102 },
        { 0.5f, 1.0f, 64, 128 },     { 0.5f, -1.0f, 64, 0 },   { std::nanf(""), 0.0f, 0, 0 },
        { 1e30f, -1e30f, 128, 0 },   { -1e30f, 0.0f, 0, 0 },
    };
    for (const Case& c : cases)
    {
        layer().lfo1Rate = { c.value, c.sense };
        const auto [knob, morph] = decodeKnob(paint(), { 85, 40 });
        EXPECT_EQ(knob, c.knob) << c.value << " " << c.sense;
        EXPECT_EQ(morph, c.morph) << c.value << " " << c.sense;
    }
}

TEST_F(PanelFixture, EveryLayerKnobShowsItsOwnField)
{
    // Each knob gets a value of its own; each must show it at its place.
    CLayer& L = layer();
    // The counter runs on through all three tables, so no two knobs share a value. The steps are
    // 1/40 * 128 = 3.2 frames, giving 3, 6, 9 and so on, so a swapped pair of knobs shows.
    // Together the tables may hold at most 40 knobs: a 41st would be 1.025, past the last frame.
    int i = 0;
    for (const auto& k : geo::draw::kLayerKnobs)
        (L.*k.field) = { float(i++ + 1) / 40.0f, 0.0f };
    for (const auto& k : geo::draw::kDelayKnobs)
        (L.*k.field) = { float(i++ + 1) / 40.0f, 0.0f };
    for (const auto& k : geo::draw::kPanKnobs)
        (L.*k.field) = { float(i++ + 1) / 40.0f, 0.0f };
    const juce::Image shot = paint();
    auto check = [&](const geo::draw::Knob& k) {
        // The same truncation as in the drawing, without limits, which is enough while the values
        // stay within 0 to 1.
        const int expected = int((L.*k.field).value * 128.0f);
        EXPECT_EQ(decodeKnob(shot, k.at).first, expected) << k.at.x << "," << k.at.y;
    };
    for (const auto& k : geo::draw::kLayerKnobs)
        check(k);
    for (const auto& k : geo::draw::kDelayKnobs)
        check(k);
    for (const auto& k : geo::draw::kPanKnobs)
        check(k);

    L.gatLevel = { 0.75f, 0.0f };
    // The gate level knob is looked for in the other effect view, so it needs a paint of its own.
    // 0.75 * 128 = 96.
    processor->fxPanel = 1;
    EXPECT_EQ(decodeKnob(paint(), geo::draw::kGateLevelKnob.at).first, 96);
}

TEST_F(PanelFixture, MasterKnobWheelAndStickAreNotLimited)
{
    struct Case
    {
        float v;
        int frame; // -1: nothing drawn
    };
    // The frame is again int(v * 128), but one outside 0..128 is not drawn at all. Truncation goes
    // toward zero, so -0.005 gives int(-0.64) = 0 and is drawn while -0.01 gives int(-1.28) = -1
    // and is not. At the top 1.0077 gives 128.99, still frame 128, and 1.008 gives 129.02, one too
    // many.
    const Case cases[] = { { 1.5f, -1 }, { -0.01f, -1 }, { -0.005f, 0 }, { 1.0f, 128 }, { 0.5f, 64 },
                           { std::nanf(""), -1 }, { 1e30f, -1 }, { 1.0077f, 128 }, { 1.008f, -1 } };
    for (const Case& c : cases)
    {
        CBankGlobals& g = processor->bank.globals;
        g.masterVolume = g.modWheel = g.pitchBend = c.v;
        const juce::Image shot = paint();
        if (c.frame < 0)
        {
            // These are the cells of the master knob, the wheel and the stick. Bare background
            // proves that the control was left out and not drawn with a neighbouring or limited
            // frame.
            EXPECT_TRUE(showsBackground(shot, 23, 37, 24, 24)) << c.v;
            EXPECT_TRUE(showsBackground(shot, 293, 300, 7, 82)) << c.v;
            EXPECT_TRUE(showsBackground(shot, 130, 340, 51, 18)) << c.v;
        }
        else
        {
            EXPECT_EQ(decodeStrip(shot, geo::draw::kMasterKnob, skin().knobStrip, 24, 24), c.frame) << c.v;
            EXPECT_EQ(decodeStrip(shot, geo::draw::kModWheel, skin().modWheelStrip, 7, 82), c.frame) << c.v;
            EXPECT_EQ(decodeStrip(shot, geo::draw::kPitchStick, skin().pitchStickStrip, 51, 18), c.frame) << c.v;
        }
    }
}

TEST_F(PanelFixture, ProgramAndVoiceDigits)
{
    struct Case
    {
        uint8_t program, voices;
        int digits[5];
    };
    // The program is shown as its index plus one in three digits, so 255 must become 256 and not
    // wrap to 0. The voice count has two digits and keeps its last two: 255 shows as 55.
    const Case cases[] = { { 0, 7, { 0, 0, 1, 0, 7 } }, { 127, 32, { 1, 2, 8, 3, 2 } }, { 9, 0, { 0, 1, 0, 0, 0 } },
                           { 255, 255, { 2, 5, 6, 5, 5 } } };
    for (const Case& c : cases)
    {
        processor->currentProgram = c.program;
        processor->activeVoiceCount = c.voices;
        const juce::Image shot = paint();
        EXPECT_EQ(decodeDigit(shot, 74, 248), c.digits[0]);
        EXPECT_EQ(decodeDigit(shot, 90, 248), c.digits[1]);
        EXPECT_EQ(decodeDigit(shot, 106, 248), c.digits[2]);
        EXPECT_EQ(decodeDigit(shot, 133, 248), c.digits[3]);
        EXPECT_EQ(decodeDigit(shot, 149, 248), c.digits[4]);
    }
}

TEST_F(PanelFixture, LedRules)
{
    using L = Led;
    using namespace geo::draw;
    // `expected` runs parallel to `leds` and is indexed by its size, so it must be at least as
    // long.
    struct Case
    {
        const char* what;
        std::function<void(CLayer&)> set;
        std::vector<geo::Point> leds;
        std::vector<Led> expected;
    };
    const std::vector<geo::Point> lfo1 = { kLfo1WaveLeds[0], kLfo1WaveLeds[1], kLfo1WaveLeds[2] };
    const std::vector<geo::Point> wheel = { kWheelDestLeds[0], kWheelDestLeds[1], kWheelDestLeds[2] };
    const std::vector<geo::Point> lfo2 = { kLfo2Leds[0], kLfo2Leds[1], kLfo2Leds[2] };
    const std::vector<geo::Point> modEnv = { kModEnvLeds[0], kModEnvLeds[1] };
    // All rows run on the same layer, and what one row sets stays for the next. A row therefore
    // sets the fields its LEDs depend on: the LFO 2 LEDs follow arpMode while arpOn is set and
    // lfo2Dest otherwise, which is why value 3 lights two LEDs in one case and none in the other.
    // "lfo2Dest 1" relies on arpMode being 0 from the row before. Values past the last known
    // choice, such as wave 10 or octave 7, leave the group dark.
    const Case cases[] = {
        { "lfo1Wave 1", [](CLayer& l) { l.lfo1Wave = 1; }, lfo1, { L::lit, L::lit, L::unlit } },
        { "lfo1Wave 6", [](CLayer& l) { l.lfo1Wave = 6; }, lfo1, { L::alt, L::alt, L::unlit } },
        { "lfo1Wave 9", [](CLayer& l) { l.lfo1Wave = 9; }, lfo1, { L::unlit, L::unlit, L::alt } },
        { "lfo1Wave 10", [](CLayer& l) { l.lfo1Wave = 10; }, lfo1, { L::unlit, L::unlit, L::unlit } },
        { "modWheelDest 5", [](CLayer& l) { l.modWheelDest = 5; }, wheel, { L::unlit, L::unlit, L::unlit } },
        { "modWheelDest 3", [](CLayer& l) { l.modWheelDest = 3; }, wheel, { L::unlit, L::lit, L::lit } },
        { "arpMode 3", [](CLayer& l) { l.arpOn = 1, l.arpMode = 3, l.lfo2Dest = 0; }, lfo2, { L::unlit, L::lit, L::lit } },
        { "lfo2Dest 3", [](CLayer& l) { l.arpOn = 0, l.arpMode = 0, l.lfo2Dest = 3; }, lfo2, { L::unlit, L::unlit, L::unlit } },
        { "lfo2Dest 1", [](CLayer& l) { l.arpOn = 0, l.lfo2Dest = 1; }, lfo2, { L::unlit, L::lit, L::unlit } },
        { "modEnvDest 2", [](CLayer& l) { l.modEnvDest = 2; }, modEnv, { L::lit, L::lit } },
        { "modEnvDest 1", [](CLayer& l) { l.modEnvDest = 1; }, modEnv, { L::unlit, L::lit } },
        { "modEnvDest 3", [](CLayer& l) { l.modEnvDest = 3; }, modEnv, { L::unlit, L::unlit } },
        { "coarse 0.5", [](CLayer& l) { l.osc2Coarse.value = 0.5f; }, { kOctaveStepLed }, { L::lit } },
        { "coarse 0.55", [](CLayer& l) { l.osc2Coarse.value = 0.55f; }, { kOctaveStepLed }, { L::unlit } },
        { "coarse 0.6", [](CLayer& l) { l.osc2Coarse.value = 0.6f; }, { kOctaveStepLed }, { L::lit } },
        { "coarse NaN", [](CLayer& l) { l.osc2Coarse.value = std::nanf(""); }, { kOctaveStepLed }, { L::unlit } },
        { "coarse -0.1", [](CLayer& l) { l.osc2Coarse.value = -0.1f; }, { kOctaveStepLed }, { L::lit } },
        { "layerFx 3", [](CLayer& l) { l.layerFx = 3; }, { kLayerFxLeds[0], kLayerFxLeds[1] }, { L::lit, L::lit } },
        { "osc2Wave 3", [](CLayer& l) { l.osc2Wave = 3; },
          { kOsc2WaveLeds[0], kOsc2WaveLeds[3], kOsc2WaveLeds[4] }, { L::unlit, L::lit, L::unlit } },
        { "velToMorphOff 0", [](CLayer& l) { l.velToMorphOff = 0; }, { kVelToMorphLed }, { L::lit } },
        { "velToMorphOff 2", [](CLayer& l) { l.velToMorphOff = 2; }, { kVelToMorphLed }, { L::unlit } },
        { "octave 7", [](CLayer& l) { l.octave = 7; },
          { kOctaveLeds[0], kOctaveLeds[1], kOctaveLeds[2], kOctaveLeds[3], kOctaveLeds[4] },
          { L::unlit, L::unlit, L::unlit, L::unlit, L::unlit } },
    };
    for (const Case& c : cases)
    {
        c.set(layer());
        const juce::Image shot = paint();
        // The cast to int lets a failed comparison print the values as numbers.
        for (size_t i = 0; i < c.leds.size(); ++i)
            EXPECT_EQ(int(decodeLed(shot, c.leds[i])), int(c.expected[i])) << c.what << " led " << i;
    }
}

TEST_F(PanelFixture, ButtonsShowTheHeldControl)
{
    const juce::Image& sheet = skin().spriteSheet;
    // Plain buttons are 31 by 14 sprites in the top row of the sheet, released at x = 0 and
    // pressed at x = 31. The lit layer buttons use the same two columns in the row at y = 14.
    auto pressed = [&](const juce::Image& shot, geo::Point p) { return sameRect(shot, p.x, p.y, sheet, 31, 0, 31, 14); };
    auto released = [&](const juce::Image& shot, geo::Point p) { return sameRect(shot, p.x, p.y, sheet, 0, 0, 31, 14); };

    processor->activeControl = 3;
    juce::Image shot = paint();
    EXPECT_TRUE(pressed(shot, geo::draw::kProgramUpButton));
    EXPECT_TRUE(released(shot, geo::draw::kProgramDownButton));
    EXPECT_TRUE(released(shot, geo::draw::kEditButton));

    // Layer buttons: the edited one shows the lit layer sprite, pressed while held.
    processor->bank.globals.editedLayer = 2;
    // Control 8 is the button of layer 2, at x = 98, so edited and held coincide and the pressed
    // lit sprite is expected.
    processor->activeControl = 8;
    shot = paint();
    EXPECT_TRUE(sameRect(shot, 98, 294, sheet, 31, 14, 31, 14));
    // Holding control 6, the button at x = 21, separates the two states: layer 2 stays lit but
    // released, while the held button shows the plain pressed sprite because its layer is not the
    // edited one.
    processor->activeControl = 6;
    shot = paint();
    EXPECT_TRUE(sameRect(shot, 98, 294, sheet, 0, 14, 31, 14));
    EXPECT_TRUE(pressed(shot, { 21, 294 }));
    EXPECT_TRUE(released(shot, { 59, 294 }));

    // A stored layer above 3 shows (and is edited as) layer A.
    processor->bank.globals.editedLayer = 9;
    processor->activeControl = 0;
    shot = paint();
    EXPECT_TRUE(sameRect(shot, 21, 294, sheet, 0, 14, 31, 14));
    EXPECT_TRUE(released(shot, { 98, 294 }));

    // The switches.
    processor->activeControl = 12;
    shot = paint();
    // Switches are 14 by 31 sprites, at rest at x = 62 and held at x = 76. Checking a second
    // switch shows that only the held one changes.
    EXPECT_TRUE(sameRect(shot, 203, 339, sheet, 76, 0, 14, 31));
    EXPECT_TRUE(sameRect(shot, 191, 181, sheet, 62, 0, 14, 31));
}

TEST_F(PanelFixture, BendRangeAndFilterName)
{
    struct Case
    {
        uint8_t range;
        const char* text;
    };
    // Values below 100 get two digits with a leading zero and a trailing space, so 2 is "02 ".
    // From 100 on, three digits fill the same width, and the eight cells are always covered.
    for (const Case& c : { Case { 2, " < > 02 " }, Case { 48, " < > 48 " }, Case { 100, " < > 100" },
                           Case { 255, " < > 255" } })
    {
        layer().bendRange = c.range;
        EXPECT_EQ(decodeText(paint(), 132, 364, 8, skin().backgroundImage), c.text) << int(c.range);
    }

    // The index is the filterType and the bracketed number is one more. The text is compared
    // letter by letter, so "HghPass" and "Hghpass" are different expectations.
    const char* names[8] = { "[01] LowPass 12", "[02] LowPass 24", "[03] HghPass 24", "[04] BndPass 24",
                             "[05] BndRjct 24", "[06] Hghpass 12", "[07] Formant 24", "[08] Phaser 8Tp" };
    for (int t = 0; t < 8; ++t)
    {
        layer().filterType = uint8_t(t);
        EXPECT_EQ(decodeText(paint(), 767, 125, 16, skin().backgroundImage), padded(names[t], 16));
    }
    // A type without a name still shows its number plus one, computed without wrapping: 200 gives
    // 201.
    layer().filterType = 200;
    EXPECT_EQ(decodeText(paint(), 767, 125, 16, skin().backgroundImage), padded("[201] Undefined", 16));
}

TEST_F(PanelFixture, EffectPanelViews)
{
    CLayer& L = layer();
    // Alternating values make neighbouring cells come from different rows of the cell image, so an
    // off-by-one in the position shows up.
    for (int i = 0; i < 32; ++i)
        L.gatePattern[i] = uint8_t(i & 1);
    L.gatePattern[31] = 2; // out of range: the panel shows through
    processor->fxPanel = 1;
    juce::Image shot = paint();
    EXPECT_EQ(int(decodeLed(shot, geo::draw::kGateViewLed)), int(Led::lit));
    EXPECT_EQ(int(decodeLed(shot, geo::draw::kDelayViewLed)), int(Led::unlit));
    // Cell i takes its column from its position and its row from its value. Cell 5, with value 1,
    // is drawn at x = 671 + 30 = 701 from (30, 23) in the cell image.
    for (int i = 0; i < 31; ++i)
        EXPECT_TRUE(sameRect(shot, 671 + 6 * i, 285, skin().gateCellsImage, 6 * i, 23 * (i & 1), 6, 23)) << i;
    // The effect panel image sits at (572, 270) in the window, hence the subtraction and row 285 -
    // 270 = 15. The last cell, at x = 857, must show column 285 of the gate panel.
    EXPECT_TRUE(sameRect(shot, 671 + 6 * 31, 285, skin().gatePanelImage, 671 + 6 * 31 - 572, 15, 6, 23));
    // The gate cells cover the places of the cross-feed button and LED, which
    // the gate view does not draw: the cell checks above see them untouched.

    processor->fxPanel = 0;
    L.delaySync = 1;
    L.delayTopology = 0;
    shot = paint();
    EXPECT_EQ(int(decodeLed(shot, geo::draw::kDelayViewLed)), int(Led::lit));
    EXPECT_EQ(int(decodeLed(shot, geo::draw::kGateViewLed)), int(Led::unlit));
    EXPECT_EQ(int(decodeLed(shot, geo::draw::kDelaySyncLed)), int(Led::lit));
    EXPECT_EQ(int(decodeLed(shot, geo::draw::kCrossFeedLed)), int(Led::unlit));
    // A patch that must come from the delay panel image, which shows that the panel itself was
    // swapped and not just the LEDs.
    EXPECT_TRUE(sameRect(shot, 640, 285, skin().delayPanelImage, 640 - 572, 15, 6, 23));
}

TEST_F(PanelFixture, DrawTextCellsAndCodesOutsideTheFont)
{
    // An opaque flat colour, so that a cell drawText skips decodes as '\1'. decode() fills its
    // reference image with the same colour.
    const juce::Colour ground(0xff102030);
    auto draw = [&](const char* text, int width) {
        juce::Image image(juce::Image::RGB, 200, 10, false);
        image.clear(image.getBounds(), ground);
        juce::Graphics g(image);
        editor->drawText(g, 0, 0, text, width);
        return image;
    };
    auto decode = [&](const juce::Image& image, int cells) {
        juce::Image under(juce::Image::RGB, 200, 10, false);
        under.clear(under.getBounds(), ground);
        return decodeText(image, 0, 0, cells, under);
    };
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    // The width counts cells, not pixels: 26 of the 30 letters are drawn and the last four cells
    // keep the ground.
    EXPECT_EQ(decode(draw(thirty.c_str(), 26), 30), thirty.substr(0, 26) + "\1\1\1\1");
    // Text shorter than the width is filled up with space glyphs, which is how a shorter line
    // wipes out what was there. The ninth cell lies outside the width and is untouched.
    EXPECT_EQ(decode(draw("abc", 8), 9), "abc     \1");
    // Codes 31, 127 and 200 have no glyph. They draw nothing but still take up a cell, so the
    // letters after them keep their places. char(200) is negative where char is signed, so this
    // also covers an index below the font.
    const char odd[] = { 'a', 31, 'b', 127, 'c', char(200), 'd', 0 };
    EXPECT_EQ(decode(draw(odd, 8), 8), "a\1b\1c\1d ");
    // The sixth column of a cell is never drawn.
    const juce::Image full = draw("WWWW", 4);
    for (int i = 0; i < 4; ++i)
        for (int y = 0; y < 10; ++y)
            EXPECT_EQ(full.getPixelAt(6 * i + 5, y).getARGB(), ground.getARGB());

    // Every glyph is told apart, and the space glyph from the field behind text.
    const juce::Image& font = skin().bitmapFont;
    // There are 95 glyphs, codes 32 to 126. decodeText takes the first match, so two equal glyphs
    // would make it report the wrong character without any sign of it.
    for (int a = 0; a < 95; ++a)
        for (int b = a + 1; b < 95; ++b)
            ASSERT_FALSE(sameRect(font, 6 * a, 0, font, 6 * b, 0, 5, 10)) << a + 32 << " " << b + 32;
    // The origins of the two status lines, the bend range and the filter name, each sampled at its
    // sixth cell. If the field looked like the space glyph, the padding checks would pass even
    // when no padding was drawn.
    for (const auto& [x, y] : { std::pair { 324, 347 }, std::pair { 324, 358 }, std::pair { 132, 364 }, std::pair { 767, 125 } })
        EXPECT_FALSE(sameRect(skin().backgroundImage, x + 5 * 6, y, font, 0, 0, 5, 10)) << x << "," << y;
}

TEST_F(PanelFixture, StatusLinesAreDrawnLast)
{
    std::strcpy(processor->bank.programs[0].name, "Glass Pad");
    processor->currentProgram = 0;
    juce::Image shot = paint();
    EXPECT_EQ(decodeText(shot, 324, 347, 26, skin().backgroundImage), padded("Prg 001: Glass Pad", 26));

    // A name that fills its field is cut by the 26 cells, never read beyond.
    std::memset(processor->bank.programs[5].name, 'N', 32);
    // The 32 bytes written above leave no terminator in the name. "Prg 006: " takes 9 cells, which
    // leaves 17 for the letters.
    processor->currentProgram = 5;
    shot = paint();
    EXPECT_EQ(decodeText(shot, 324, 347, 26, skin().backgroundImage), "Prg 006: " + std::string(17, 'N'));

    // With a control active, the first line changes from the program name to the control's caption
    // and the second shows its value.
    processor->activeControl = 32;
    processor->bank.globals.masterVolume = 0.75f;
    shot = paint();
    EXPECT_EQ(decodeText(shot, 324, 347, 26, skin().backgroundImage), padded("Master Volume", 26));
    EXPECT_EQ(decodeText(shot, 324, 358, 26, skin().backgroundImage), padded("75.0%", 26));

    // The longest caption is cut by the line's 26 cells.
    processor->activeControl = 43;
    // The sense mode adds to the caption, which makes it longer than the line; the cut falls
    // inside the added word.
    processor->senseMode = 1;
    shot = paint();
    EXPECT_EQ(decodeText(shot, 324, 347, 26, skin().backgroundImage), "Osc2 Coarse/Noise/Wave Sen");
}

// Paint copies what it shows under the callback lock: a change made under the
// lock (as the audio thread's are) is seen whole or not at all.
TEST_F(PanelFixture, PaintReadsUnderTheCallbackLock)
{
    // Set only once the writer has the lock, so when the wait below ends, the lock is known to
    // have been taken before paint() starts.
    std::atomic<bool> holding { false };
    std::thread writer([&] {
        const juce::ScopedLock lock(processor->getCallbackLock());
        holding = true;
        layer().lfo1Rate = { 0.2f, 0.0f };
        // Holds the lock with the half-finished value in place, long enough for paint() to start
        // and run into it. A paint that read without the lock would find 0.2 and show frame
        // int(25.6) = 25.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        layer().lfo1Rate = { 0.9f, 0.0f };
    });
    while (!holding)
        std::this_thread::yield();
    const juce::Image shot = paint();
    // The thread has to be joined before its object is destroyed, otherwise the program
    // terminates.
    writer.join();
    // int(0.9 * 128) = int(115.2) = 115, the value written last.
    EXPECT_EQ(decodeKnob(shot, { 85, 40 }).first, 115);
}

// Random bytes everywhere paint reads: nothing may crash or read out of
// bounds (run under the address and undefined-behaviour sanitizers).
TEST_F(PanelFixture, RandomBankPaints)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(20261227);
    // Writing raw bytes requires CBank to stay plain data: a pointer or a string object inside it
    // would be overwritten with random bits.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&processor->bank);
    for (int round = 0; round < 12; ++round)
    {
        for (size_t i = 0; i < sizeof(CBank); ++i)
            bytes[i] = uint8_t(random());
        // Some float patterns worth meeting on purpose.
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 3e-39f };
        // The slots are chosen over the whole bank, so the special patterns also land in bytes
        // that are not floats. 3e-39 is a denormal, below the smallest normal float of about
        // 1.2e-38.
        float* floats = reinterpret_cast<float*>(&processor->bank);
        for (int i = 0; i < 4000; ++i)
            floats[random() % (sizeof(CBank) / 4)] = specials[random() % 6];
        processor->currentProgram = uint8_t(random());
        processor->currentBank = uint8_t(random());
        processor->senseMode = uint8_t(random());
        // About half of the rounds keep view 0, since a random byte alone would almost never
        // select it.
        processor->fxPanel = uint8_t(random() & 1 ? random() : 0);
        processor->activeVoiceCount = uint8_t(random());
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(random() & 1 ? juce::ModifierKeys::ctrlModifier : 0);
        // The bank stays the same through this list, so each control's caption and value text is
        // formatted from the same random data.
        for (int code : { 0, 32, 33, 34, 35, 38, 42, 43, 60, 61, 62, 66, 67, 68, 69, 82, 200, 255 })
        {
            processor->activeControl = uint8_t(code);
            const juce::Image shot = paint();
            ASSERT_TRUE(shot.isValid());
        }
    }
}

TEST(EditorLifetime, OpenAndCloseTwiceLeavesNothingBehind)
{
    // The counters are compared with their values at the start because objects from elsewhere in
    // the test program may still be alive.
    const int editorsBefore = CHalvorineEditor::liveEditors();
    const int looksBefore = HalvorineLookAndFeel::liveInstances();
    const int skinsBefore = CSkinImages::liveSets();
    // Unlike the live counts, this one grows with each decoding and does not fall again, so it can
    // reveal a second decoding.
    const int decodedBefore = CSkinImages::decodedSets();
    {
        auto processor = makeProcessor();
        EXPECT_TRUE(processor->hasEditor());
        for (int round = 0; round < 2; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->getWidth(), 890);
            EXPECT_EQ(editor->getHeight(), 400);
            EXPECT_EQ(HalvorineLookAndFeel::liveInstances(), looksBefore + 1);
            EXPECT_NE(dynamic_cast<HalvorineLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
            EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel()
                          .findColour(juce::PopupMenu::highlightedBackgroundColourId),
                      juce::Colour(69, 133, 212));
            EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().getPopupMenuFont().getHeight(), 13.0f);
            // As in the fixture, the processor is told first and the editor deleted afterwards.
            processor->editorBeingDeleted(editor.get());
            editor.reset();
            EXPECT_EQ(CHalvorineEditor::liveEditors(), editorsBefore);
            EXPECT_EQ(HalvorineLookAndFeel::liveInstances(), looksBefore);
            // Closing must also take the look-and-feel out of JUCE's default slot, or later menus
            // would use a deleted object.
            EXPECT_EQ(dynamic_cast<HalvorineLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
            // A change message after the close reaches no editor (a listener
            // left behind would be a use after free under the sanitizer).
            processor->sendSynchronousChangeMessage();
        }
        // Decoded once for the processor, kept for its next window.
        EXPECT_EQ(CSkinImages::decodedSets(), decodedBefore + 1);
        // No editor is open here, so the set still alive belongs to the processor.
        EXPECT_EQ(CSkinImages::liveSets(), skinsBefore + 1);
    }
    // Leaving the block destroyed the processor, and the images must go with it.
    EXPECT_EQ(CSkinImages::liveSets(), skinsBefore);
}

TEST(EditorLifetime, TwoEditorsShareOneLookAndFeel)
{
    auto first = makeProcessor();
    auto second = makeProcessor();
    const int looksBefore = HalvorineLookAndFeel::liveInstances();
    std::unique_ptr<juce::AudioProcessorEditor> a(first->createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> b(second->createEditor());
    // One more for two open editors: the second uses the instance the first one created.
    EXPECT_EQ(HalvorineLookAndFeel::liveInstances(), looksBefore + 1);
    first->editorBeingDeleted(a.get());
    a.reset();
    // Still the default while the second window can open menus.
    EXPECT_NE(dynamic_cast<HalvorineLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    // The last editor to close takes the shared instance with it, which the final count checks.
    second->editorBeingDeleted(b.get());
    b.reset();
    EXPECT_EQ(HalvorineLookAndFeel::liveInstances(), looksBefore);
}
