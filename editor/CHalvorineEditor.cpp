/*
 * Draws the instrument panel from images and hands user input on. Mouse events and a 100 ms timer
 * go straight to the controls object, while a change message from the processor leads to a repaint
 * of the whole window. A paint first copies the processor's state into a snapshot, then draws from
 * that copy in a fixed order, background first and status text last, because later pieces cover
 * earlier ones. Stored values become frame numbers or LED patterns, and the drawing helpers all
 * end in one sprite routine that drops a source rectangle lying outside its image.
 */
#include "editor/CHalvorineEditor.h"

#include <cstdio>

#include "core/CHalvorine.h"
#include "editor/EditorGeometry.h"
#include "editor/StatusLines.h"

namespace halvorine {

namespace {

using namespace geometry;

// Frame of a knob strip for a stored float, clamped to 0..128. The float is
// range-checked before the conversion: a file, a chunk or the host can store
// NaN or 1e30 there, whose conversion to int is undefined. NaN shows frame 0.
int clampedFrame(float v)
{
    // The product is truncated, not rounded: 0.5 gives frame 64 and 0.999 gives 127.87, so frame
    // 127. Only 1.0 and above reach frame 128, which makes 129 frames in a full strip.
    const float p = v * 128.0f;
    // Written as a negated comparison so that NaN takes this branch too. The plainer p <= 0 is
    // false for NaN and would let it through to the cast.
    if (!(p > 0.0f))
        return 0;
    // Infinity and huge values end here, before the cast.
    if (p >= 128.0f)
        return 128;
    return (int)p;
}

// Frame of an unlimited strip (master knob, wheel, stick): trunc of the
// product, or -1 (draw nothing) when that lies outside 0..128.
int unlimitedFrame(float v)
{
    // Used where a stored value out of range should show no picture at all instead of sticking at
    // an end stop as clampedFrame does.
    const float p = v * 128.0f;
    // The limits are open at -1 and 129 because the cast truncates toward zero: -0.64 still
    // becomes frame 0 and 128.64 becomes frame 128. NaN fails both comparisons and gives -1.
    if (!(p > -1.0f && p < 129.0f))
        return -1;
    return (int)p;
}

// These three tests spread one value over three LEDs: 0 lights the lower, 1 lower and middle, 2
// the middle, 3 middle and upper, 4 the upper. Any other value lights none. The ranges overlap on
// purpose at 1 and 3, so a change to one test needs the matching change in its neighbour.
bool lowerOf3(int v) { return v == 0 || v == 1; }
bool middleOf3(int v) { return v >= 1 && v <= 3; }
bool upperOf3(int v) { return v == 3 || v == 4; }

// Indexed by the stored filterType, so the order is bound to the values in saved patches. The
// number in brackets is the index plus one.
const char* const kFilterTypeNames[8] = {
    "[01] LowPass 12", "[02] LowPass 24", "[03] HghPass 24", "[04] BndPass 24",
    "[05] BndRjct 24", "[06] Hghpass 12", "[07] Formant 24", "[08] Phaser 8Tp",
};

} // namespace

// Number of editors in existence, raised as the last step of construction and lowered as the last
// step of the destructor body.
std::atomic<int> CHalvorineEditor::live { 0 };

CHalvorineEditor::CHalvorineEditor(CHalvorine& owner, std::shared_ptr<const void>& skinKeeper)
    : juce::AudioProcessorEditor(owner), processor(owner), menus(owner), controls(*this, owner, menus)
{
    // JUCE keeps one default look-and-feel for the whole process, so this also reaches components
    // outside this editor. It is set before the menus are built.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel.get());
    // JUCE delivers timer calls on the message thread, the same one that builds editors, so no
    // tick arrives until the constructor has returned, even though the skin is not set yet at this
    // point.
    startTimer(100);
    menus.buildMenus();
    skin = CSkinImages::shared(skinKeeper);
    processor.addChangeListener(this);
    // Sizing comes after the skin is fetched, because painting uses the skin pointer without a
    // null check.
    setSize(kWindowWidth, kWindowHeight);
    ++live;
}

CHalvorineEditor::~CHalvorineEditor()
{
    // The timer and the listener registration go first, so neither callback can reach the controls
    // while the members are being destroyed. The processor outlives its editors and would
    // otherwise keep a dangling pointer in its listener list.
    stopTimer();
    processor.removeChangeListener(this);
    // The last editor leaves the framework without a default of ours, so the
    // shared look-and-feel is never deleted while it is the default.
    if (lookAndFeel.getReferenceCount() == 1 && &juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    --live;
}

void CHalvorineEditor::mouseDown(const juce::MouseEvent& e) { controls.mouseDown(e); }
void CHalvorineEditor::mouseDrag(const juce::MouseEvent& e) { controls.mouseDrag(e); }
void CHalvorineEditor::mouseUp(const juce::MouseEvent& e) { controls.mouseUp(e); }

void CHalvorineEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The pending mark is cleared on every change message, whoever sent it, and the whole window
    // is invalidated; JUCE may merge several such requests into one paint.
    controls.clearRepaintPending();
    repaint();
}

void CHalvorineEditor::timerCallback() { controls.timerTick(); }

// --- primitives -------------------------------------------------------------------------

void CHalvorineEditor::drawSprite(juce::Graphics& g, int x, int y, int w, int h, int srcX, int srcY,
                                  const juce::Image& image) const
{
    // The sprite is drawn whole or not at all, never cropped. Callers rely on this for odd frames
    // and characters. With 24-pixel frames on a strip 3096 wide, frame 128 starts at 3072 and just
    // fits, while frame 129 would start at 3096 and is dropped. Subtracting w from the image width
    // avoids an overflow that srcX + w could cause.
    if (!image.isValid() || srcX < 0 || srcY < 0 || w <= 0 || h <= 0 || srcX > image.getWidth() - w
        || srcY > image.getHeight() - h)
        return;
    // Source and destination have the same size, so pixels are copied without scaling. The final
    // false keeps the image's own colours instead of using its alpha channel as a mask for the
    // current brush.
    g.drawImage(image, x, y, w, h, srcX, srcY, w, h, false);
}

void CHalvorineEditor::drawFrame24(juce::Graphics& g, int x, int y, int srcX, const juce::Image& image) const
{
    // The srcX argument is a pixel offset, so callers multiply the frame number by 24 themselves.
    drawSprite(g, x, y, 24, 24, srcX, 0, image);
}

void CHalvorineEditor::drawButton(juce::Graphics& g, int x, int y, bool lit) const
{
    const Rect& r = lit ? skin::kButtonPressed : skin::kButtonReleased;
    drawSprite(g, x, y, r.width, r.height, r.left, r.top, skin->spriteSheet);
}

void CHalvorineEditor::drawLayerButton(juce::Graphics& g, int x, bool pressed) const
{
    const Rect& r = pressed ? skin::kLayerButtonPressed : skin::kLayerButtonReleased;
    drawSprite(g, x, draw::kLayerButtonY, r.width, r.height, r.left, r.top, skin->spriteSheet);
}

void CHalvorineEditor::drawSwitch(juce::Graphics& g, int x, int y, bool pressed) const
{
    const Rect& r = pressed ? skin::kSwitchPressed : skin::kSwitchReleased;
    drawSprite(g, x, y, r.width, r.height, r.left, r.top, skin->spriteSheet);
}

void CHalvorineEditor::drawLed(juce::Graphics& g, int x, int y, bool lit) const
{
    const Rect& r = lit ? skin::kLedLit : skin::kLedUnlit;
    drawSprite(g, x, y, r.width, r.height, r.left, r.top, skin->spriteSheet);
}

void CHalvorineEditor::drawLedAlt(juce::Graphics& g, int y) const
{
    const Rect& r = skin::kLedAlt;
    // The column is fixed at 139, and only the LFO 1 wave LEDs use this picture. Moving that
    // column in the geometry table means changing this number as well.
    drawSprite(g, 139, y, r.width, r.height, r.left, r.top, skin->spriteSheet);
}

void CHalvorineEditor::drawKnob(juce::Graphics& g, int x, int y, const CMorphParam& pair) const
{
    // The knob shows the value alone; the indicator, drawn over it in the same cell, shows value
    // plus sense, where the full morph ends. Value 0.25 with sense 0.5 gives knob frame 32 and
    // indicator frame 96. With value 0.75 the sum 1.25 is clamped to frame 128.
    drawFrame24(g, x, y, 24 * clampedFrame(pair.value), skin->knobStrip);
    drawMorphIndicator(g, x, y, clampedFrame(pair.value + pair.sense));
}

void CHalvorineEditor::drawMorphIndicator(juce::Graphics& g, int x, int y, int frame) const
{
    drawFrame24(g, x, y, 24 * frame, skin->morphIndicatorStrip);
}

void CHalvorineEditor::drawMasterKnob(juce::Graphics& g, float masterVolume) const
{
    // A volume of 1.5 gives 192, outside the strip, so the background stays visible and no false
    // end position is shown.
    const int frame = unlimitedFrame(masterVolume);
    if (frame >= 0)
        drawFrame24(g, draw::kMasterKnob.x, draw::kMasterKnob.y, 24 * frame, skin->knobStrip);
}

void CHalvorineEditor::drawDigit(juce::Graphics& g, int x, int y, int digit) const
{
    // Digits sit 16 pixels apart on the sheet. The remainder keeps a number of ten or more on a
    // digit picture: 12 shows as 2.
    drawSprite(g, x, y, skin::kDigitWidth, skin::kDigitHeight, skin::kDigitX0 + 16 * (digit % 10), 0,
               skin->spriteSheet);
}

void CHalvorineEditor::drawText(juce::Graphics& g, int x, int y, const char* text, int width) const
{
    // The text ends at its terminator or after width cells, whichever comes first, so longer text
    // is cut. The index carries on into the second loop, which fills the remaining cells.
    int i = 0;
    for (; i < width && text[i] != 0; ++i)
    {
        // Codes outside 32..126 (taken as signed bytes) fall outside the font
        // and leave their cell to the background.
        const int c = (signed char)text[i];
        // The font starts at the space, code 32, with 6 pixels per character: 'A' is 65, so its
        // glyph starts at 33 * 6 = 198.
        drawSprite(g, x + 6 * i, y, skin::kGlyphWidth, skin::kGlyphHeight, (c - 32) * 6, 0, skin->bitmapFont);
    }
    for (; i < width; ++i)
        drawSprite(g, x + 6 * i, y, skin::kGlyphWidth, skin::kGlyphHeight, 0, 0, skin->bitmapFont);
}

// --- paint --------------------------------------------------------------------------------

void CHalvorineEditor::paint(juce::Graphics& g)
{
    // One copy serves the whole paint, so a value that changes meanwhile cannot appear in two
    // different states within one picture.
    CPanelSnapshot s;
    s.take(processor);
    paintPanel(g, s);
}

void CHalvorineEditor::paintPanel(juce::Graphics& g, const CPanelSnapshot& s) const
{
    using namespace draw;
    const CLayer& L = s.layer();
    const CBankGlobals& globals = s.globals;
    // A button is drawn pressed while its control id equals this one, so at most one control looks
    // held at a time.
    const uint8_t active = s.activeControl;

    // 1-2. Background; the status texts are formatted here and drawn last.
    drawSprite(g, 0, 0, kWindowWidth, kWindowHeight, 0, 0, skin->backgroundImage);
    CStatusLines::Line line1, line2;
    // Ctrl is read live here, not from the snapshot, so pressing it alters the status text only
    // once something causes a paint.
    CStatusLines::format(s, juce::ModifierKeys::getCurrentModifiers().isCtrlDown(), line1, line2);

    // 3. Bank and program level.
    const int wheelFrame = unlimitedFrame(globals.modWheel);
    if (wheelFrame >= 0)
        drawSprite(g, kModWheel.x, kModWheel.y, skin::kWheelWidth, skin::kWheelHeight, skin::kWheelWidth * wheelFrame,
                   0, skin->modWheelStrip);
    char bend[64];
    // The precision pads to two digits, so a range of 2 reads " < > 02".
    std::snprintf(bend, sizeof bend, " < > %.2d", L.bendRange);
    drawText(g, kBendText.x, kBendText.y, bend, kBendTextCells);
    const int stickFrame = unlimitedFrame(globals.pitchBend);
    if (stickFrame >= 0)
        drawSprite(g, kPitchStick.x, kPitchStick.y, skin::kStickWidth, skin::kStickHeight,
                   skin::kStickWidth * stickFrame, 0, skin->pitchStickStrip);
    drawLed(g, kSenseModeLed.x, kSenseModeLed.y, s.senseMode != 0);
    // The stored flag means off, so this LED is lit when the field is 0.
    drawLed(g, kVelToMorphLed.x, kVelToMorphLed.y, L.velToMorphOff == 0);
    drawButton(g, kMorphButton.x, kMorphButton.y, active == kControlMorphAssign);
    drawButton(g, kEditButton.x, kEditButton.y, false);
    drawButton(g, kPanicButton.x, kPanicButton.y, active == kControlPanic);
    drawButton(g, kProgramUpButton.x, kProgramUpButton.y, active == kControlProgramUp);
    drawButton(g, kProgramDownButton.x, kProgramDownButton.y, active == kControlProgramDown);
    // Programs are stored from 0 and shown from 1, always with three digits: index 0 reads 001 and
    // index 127 reads 128.
    const int n = s.currentProgram + 1;
    drawDigit(g, kProgramDigitX[0], kDigitsY, n / 100);
    drawDigit(g, kProgramDigitX[1], kDigitsY, (n / 10) % 10);
    drawDigit(g, kProgramDigitX[2], kDigitsY, n % 10);
    drawDigit(g, kVoiceDigitX[0], kDigitsY, (s.activeVoiceCount / 10) % 10);
    drawDigit(g, kVoiceDigitX[1], kDigitsY, s.activeVoiceCount % 10);
    for (int i = 0; i < kNumLayers; ++i)
        drawLed(g, kLayerLeds[i].x, kLayerLeds[i].y, s.program.layers[i].layerEnabled != 0);
    for (int i = 0; i < kNumLayers; ++i)
    {
        // The four layer ids must stay consecutive and in layer order for this sum to hold.
        const bool held = active == kControlLayerA + i;
        if (i == s.editedLayerIndex())
            drawLayerButton(g, kLayerButtonX[i], held);
        else
            drawButton(g, kLayerButtonX[i], kLayerButtonY, held);
    }

    // 4. Octave, wheel destination, voice.
    for (int v = 0; v < 5; ++v)
        drawLed(g, kOctaveLeds[v].x, kOctaveLeds[v].y, L.octave == v);
    drawButton(g, kOctaveDownButton.x, kOctaveDownButton.y, active == kControlOctaveDown);
    drawButton(g, kOctaveUpButton.x, kOctaveUpButton.y, active == kControlOctaveUp);
    drawSwitch(g, kWheelDestSwitch.x, kWheelDestSwitch.y, active == kControlWheelDest);
    drawLed(g, kWheelDestLeds[0].x, kWheelDestLeds[0].y, lowerOf3(L.modWheelDest));
    drawLed(g, kWheelDestLeds[1].x, kWheelDestLeds[1].y, middleOf3(L.modWheelDest));
    drawLed(g, kWheelDestLeds[2].x, kWheelDestLeds[2].y, upperOf3(L.modWheelDest));
    // Two bits, one per LED, so a value of 3 lights both. oscFlags, filterKeyTrack and
    // distortionType are shown the same way below.
    drawLed(g, kLayerFxLeds[0].x, kLayerFxLeds[0].y, (L.layerFx & 1) != 0);
    drawLed(g, kLayerFxLeds[1].x, kLayerFxLeds[1].y, (L.layerFx & 2) != 0);
    drawButton(g, kLayerFxButton.x, kLayerFxButton.y, active == kControlLayerFx);
    for (int v = 0; v < 3; ++v)
        drawLed(g, kVoiceModeLeds[v].x, kVoiceModeLeds[v].y, L.voiceMode == v);
    drawButton(g, kVoiceModeButton.x, kVoiceModeButton.y, active == kControlVoiceMode);
    drawLed(g, kGlideLed.x, kGlideLed.y, L.portaMode != 0);
    drawButton(g, kGlideButton.x, kGlideButton.y, active == kControlGlideMode);

    // 5. LFOs, arpeggiator, modulation envelope.
    {
        const int w = L.lfo1Wave;
        if (w <= 4)
        {
            drawLed(g, kLfo1WaveLeds[0].x, kLfo1WaveLeds[0].y, lowerOf3(w));
            drawLed(g, kLfo1WaveLeds[1].x, kLfo1WaveLeds[1].y, middleOf3(w));
            drawLed(g, kLfo1WaveLeds[2].x, kLfo1WaveLeds[2].y, upperOf3(w));
        }
        else
        {
            // Key-synced waves: the same pattern in the second colour.
            const int k = w - 5; // 5..9 give 0..4, from 10 nothing is lit
            // Wave 6 gives k = 1, which lights the lower and middle LEDs in the second colour.
            // LEDs that stay dark use the ordinary unlit picture.
            const bool lit[3] = { lowerOf3(k), middleOf3(k), upperOf3(k) };
            for (int i = 0; i < 3; ++i)
            {
                if (lit[i])
                    drawLedAlt(g, kLfo1WaveLeds[i].y);
                else
                    drawLed(g, kLfo1WaveLeds[i].x, kLfo1WaveLeds[i].y, false);
            }
        }
    }
    drawButton(g, kLfo1WaveButton.x, kLfo1WaveButton.y, active == kControlLfo1Wave);
    drawLed(g, kLfo1DestLeds[0].x, kLfo1DestLeds[0].y, lowerOf3(L.lfo1Dest));
    drawLed(g, kLfo1DestLeds[1].x, kLfo1DestLeds[1].y, middleOf3(L.lfo1Dest));
    drawLed(g, kLfo1DestLeds[2].x, kLfo1DestLeds[2].y, upperOf3(L.lfo1Dest));
    drawButton(g, kLfo1DestButton.x, kLfo1DestButton.y, active == kControlLfo1Dest);
    drawLed(g, kArpLed.x, kArpLed.y, L.arpOn != 0);
    drawButton(g, kArpButton.x, kArpButton.y, active == kControlArp);
    // The same three LEDs serve two settings. With the arpeggiator on they show its mode, 0 to 4
    // with pairs lit at 1 and 3; with it off they show the LFO 2 destination, one LED for each of
    // 0 to 2.
    if (L.arpOn != 0)
    {
        drawLed(g, kLfo2Leds[0].x, kLfo2Leds[0].y, lowerOf3(L.arpMode));
        drawLed(g, kLfo2Leds[1].x, kLfo2Leds[1].y, middleOf3(L.arpMode));
        drawLed(g, kLfo2Leds[2].x, kLfo2Leds[2].y, upperOf3(L.arpMode));
    }
    else
    {
        for (int v = 0; v < 3; ++v)
            drawLed(g, kLfo2Leds[v].x, kLfo2Leds[v].y, L.lfo2Dest == v);
    }
    drawButton(g, kLfo2Button.x, kLfo2Button.y, active == kControlLfo2);
    // Destination 2 means both, so it lights this LED and the next one.
    drawLed(g, kModEnvLeds[0].x, kModEnvLeds[0].y, L.modEnvDest == 0 || L.modEnvDest == 2);
    drawLed(g, kModEnvLeds[1].x, kModEnvLeds[1].y, L.modEnvDest == 1 || L.modEnvDest == 2);
    drawSwitch(g, kModEnvSwitch.x, kModEnvSwitch.y, active == kControlModEnvDest);

    // 6. Oscillators.
    for (int v = 0; v < 5; ++v)
        drawLed(g, kOsc1WaveLeds[v].x, kOsc1WaveLeds[v].y, L.osc1Wave == v);
    drawButton(g, kOsc1WaveButton.x, kOsc1WaveButton.y, active == kControlOsc1Wave);
    for (int v = 0; v < 5; ++v)
        drawLed(g, kOsc2WaveLeds[v].x, kOsc2WaveLeds[v].y, L.osc2Wave == v);
    drawButton(g, kOsc2WaveButton.x, kOsc2WaveButton.y, active == kControlOsc2Wave);
    {
        // Whole octaves of the coarse tune; checked in float before the
        // conversion, an unconvertible value lights nothing.
        const float semis = L.osc2Coarse.value * 120.0f;
        // The tune is truncated to whole semitones first, so 0.5 gives 60 and lights the LED, 60.9
        // semitones lights it too, and 62 does not. NaN fails the first comparison and is never
        // converted.
        const bool onOctave = semis > -1.0e9f && semis < 1.0e9f && ((long long)semis) % 12 == 0;
        drawLed(g, kOctaveStepLed.x, kOctaveStepLed.y, onOctave);
    }
    drawLed(g, kOsc2KeyTrackLed.x, kOsc2KeyTrackLed.y, L.osc2KeyTrack != 0);
    drawButton(g, kKeyTrackButton.x, kKeyTrackButton.y, active == kControlOsc2KeyTrack);
    drawLed(g, kSyncRingLeds[0].x, kSyncRingLeds[0].y, (L.oscFlags & 1) != 0);
    drawLed(g, kSyncRingLeds[1].x, kSyncRingLeds[1].y, (L.oscFlags & 2) != 0);
    drawButton(g, kSyncRingButton.x, kSyncRingButton.y, active == kControlSyncRing);

    // 7. Amplifier and filter.
    drawLed(g, kLimiterLed.x, kLimiterLed.y, L.limiterOn != 0);
    drawButton(g, kLimiterButton.x, kLimiterButton.y, active == kControlLimiter);
    drawLed(g, kVelToFilterEnvLed.x, kVelToFilterEnvLed.y, L.velToFilterEnv != 0);
    drawButton(g, kVelToFilterEnvButton.x, kVelToFilterEnvButton.y, active == kControlVelToFilterEnv);
    drawLed(g, kFilterKeyTrackLeds[0].x, kFilterKeyTrackLeds[0].y, (L.filterKeyTrack & 1) != 0);
    drawLed(g, kFilterKeyTrackLeds[1].x, kFilterKeyTrackLeds[1].y, (L.filterKeyTrack & 2) != 0);
    drawButton(g, kFilterKeyTrackButton.x, kFilterKeyTrackButton.y, active == kControlFilterKeyTrack);
    drawLed(g, kDistortionLeds[0].x, kDistortionLeds[0].y, (L.distortionType & 1) != 0);
    drawLed(g, kDistortionLeds[1].x, kDistortionLeds[1].y, (L.distortionType & 2) != 0);
    drawButton(g, kDistortionButton.x, kDistortionButton.y, active == kControlDistortion);
    drawButton(g, kFilterDownButton.x, kFilterDownButton.y, active == kControlFilterPrevious);
    drawButton(g, kFilterUpButton.x, kFilterUpButton.y, active == kControlFilterNext);
    {
        // A type above 7 has no name of its own; it shows its number.
        char name[64];
        // The bound must match the length of the name table. Type 8, the first without an entry,
        // reads "[09] Undefined".
        if (L.filterType < 8)
            std::snprintf(name, sizeof name, "%s", kFilterTypeNames[L.filterType]);
        else
            std::snprintf(name, sizeof name, "[%.2d] Undefined", L.filterType + 1);
        drawText(g, kFilterName.x, kFilterName.y, name, kFilterNameCells);
    }

    // 8. Tempo-sync LEDs.
    drawLed(g, kLfo1SyncLed.x, kLfo1SyncLed.y, L.lfo1Sync != 0);
    drawLed(g, kLfo2SyncLed.x, kLfo2SyncLed.y, L.lfo2Sync != 0);
    drawLed(g, kPanSyncLed.x, kPanSyncLed.y, L.panSync != 0);

    // 9-10. Master knob, then the layer knobs.
    drawMasterKnob(g, globals.masterVolume);
    // Each table row pairs a position with a pointer to a member of the layer, so a new knob needs
    // only a new row. The delay and pan knobs work the same way.
    for (const auto& k : kLayerKnobs)
        drawKnob(g, k.at.x, k.at.y, L.*k.field);

    // 11-12. Effect panel.
    if (s.fxPanel == 0)
    {
        // The panel picture covers the whole effect area, so it must come before the LEDs, knobs
        // and buttons placed on it. Any fxPanel value other than 0 selects the gate view, drawn at
        // this same position.
        drawSprite(g, kDelayPanel.x, kDelayPanel.y, skin::kPanelWidth, skin::kPanelHeight, 0, 0, skin->delayPanelImage);
        drawLed(g, kDelayViewLed.x, kDelayViewLed.y, true);
        drawLed(g, kGateViewLed.x, kGateViewLed.y, false);
        for (const auto& k : kDelayKnobs)
            drawKnob(g, k.at.x, k.at.y, L.*k.field);
        drawButton(g, kCrossFeedButton.x, kCrossFeedButton.y, active == kControlCrossFeed);
        drawLed(g, kCrossFeedLed.x, kCrossFeedLed.y, L.delayTopology != 0);
        drawLed(g, kDelaySyncLed.x, kDelaySyncLed.y, L.delaySync != 0);
    }
    else
    {
        drawSprite(g, kDelayPanel.x, kDelayPanel.y, skin::kPanelWidth, skin::kPanelHeight, 0, 0, skin->gatePanelImage);
        drawLed(g, kDelayViewLed.x, kDelayViewLed.y, false);
        drawLed(g, kGateViewLed.x, kGateViewLed.y, true);
        drawKnob(g, kGateLevelKnob.at.x, kGateLevelKnob.at.y, L.*kGateLevelKnob.field);
        // Each step has its own column in the image and its level picks the row: step 3 at level 2
        // starts at x 18, two cell heights down. A level beyond the last row leaves the cell
        // undrawn, through the check in drawSprite.
        for (int i = 0; i < skin::kGateCells; ++i)
            drawSprite(g, kGateCells.x + 6 * i, kGateCells.y, skin::kGateCellWidth, skin::kGateCellHeight, 6 * i,
                       skin::kGateCellHeight * L.gatePattern[i], skin->gateCellsImage);
        drawButton(g, kGateCopyButton.x, kGateCopyButton.y, active == kControlGateCopy);
        drawButton(g, kGatePasteButton.x, kGatePasteButton.y, active == kControlGatePaste);
    }

    // 13. Pan knobs.
    for (const auto& k : kPanKnobs)
        drawKnob(g, k.at.x, k.at.y, L.*k.field);

    // 14. Status lines, last.
    drawText(g, kStatusLine1.x, kStatusLine1.y, line1, kStatusCells);
    drawText(g, kStatusLine2.x, kStatusLine2.y, line2, kStatusCells);
}

} // namespace halvorine
