#pragma once
// Where everything of the 890 x 400 editor window sits, in window pixels with
// the origin top-left. Two tables that are kept apart on purpose: where the
// panel draws a control (`draw`) and where a press hits it (`hit`). They
// agree for most controls but not for all (most knobs answer one pixel to the
// right of where they are drawn), so neither may be computed from the other.
// The skin generator, the paint code and the hit tests all read this file.

#include <cstdint>

#include "patch/PatchRecords.h"

namespace halvorine::geometry {

struct Point
{
    int x, y;
};

// (left, top, width, height); a hit area contains both edges.
struct Rect
{
    int left, top, width, height;
};

constexpr int kWindowWidth = 890;
constexpr int kWindowHeight = 400;

// --- Skin image sizes and frame layouts --------------------------------------
namespace skin {
constexpr int kKnobFrames = 129;
constexpr int kKnobSize = 24;
constexpr int kPanelWidth = 308, kPanelHeight = 62; // delay and gate views
constexpr int kGateCellWidth = 6, kGateCellHeight = 23, kGateCells = 32;
constexpr int kGateCellsImageWidth = 193, kGateCellsImageHeight = 46;
constexpr int kStickWidth = 51, kStickHeight = 18;
constexpr int kWheelWidth = 7, kWheelHeight = 82;
constexpr int kSpriteSheetWidth = 254, kSpriteSheetHeight = 32;
constexpr int kGlyphWidth = 5, kGlyphHeight = 10, kGlyphAdvance = 6, kGlyphs = 95;
constexpr int kFontWidth = kGlyphs * kGlyphAdvance; // 570

constexpr int kButtonWidth = 31, kButtonHeight = 14;
constexpr int kSwitchWidth = 14, kSwitchHeight = 31;
constexpr int kLedSize = 4;
constexpr int kDigitWidth = 16, kDigitHeight = 32;

// Source rectangles in the sprite sheet.
constexpr Rect kButtonReleased { 0, 0, 31, 14 };
constexpr Rect kButtonPressed { 31, 0, 31, 14 };
constexpr Rect kLayerButtonReleased { 0, 14, 31, 14 };
constexpr Rect kLayerButtonPressed { 31, 14, 31, 14 };
constexpr Rect kSwitchReleased { 62, 0, 14, 31 };
constexpr Rect kSwitchPressed { 76, 0, 14, 31 };
constexpr Rect kLedLit { 90, 0, 4, 4 };
constexpr Rect kLedUnlit { 90, 4, 4, 4 };
constexpr Rect kLedAlt { 90, 8, 4, 4 };
constexpr int kDigitX0 = 94; // digit d at x 94 + 16d, y 0
} // namespace skin

// --- Draw positions ---------------------------------------------------------------
namespace draw {

constexpr Point kDelayPanel { 572, 270 }; // both effect-panel views

// Bank and program level.
constexpr Point kModWheel { 293, 300 };
constexpr Point kBendText { 132, 364 };
constexpr int kBendTextCells = 8;
constexpr Point kPitchStick { 130, 340 };
constexpr Point kSenseModeLed { 19, 108 };
constexpr Point kVelToMorphLed { 295, 286 };
constexpr Point kMorphButton { 20, 118 };
constexpr Point kEditButton { 20, 190 };
constexpr Point kPanicButton { 20, 154 };
constexpr Point kProgramUpButton { 21, 236 };
constexpr Point kProgramDownButton { 21, 259 };
constexpr int kDigitsY = 248;
constexpr int kProgramDigitX[3] = { 74, 90, 106 };
constexpr int kVoiceDigitX[2] = { 133, 149 };
constexpr Point kLayerLeds[4] = { { 35, 286 }, { 72, 286 }, { 111, 286 }, { 149, 286 } };
constexpr int kLayerButtonX[4] = { 21, 59, 98, 136 };
constexpr int kLayerButtonY = 294;

// Octave, wheel destination, voice.
constexpr Point kOctaveLeds[5] = { { 39, 341 }, { 56, 341 }, { 73, 341 }, { 90, 341 }, { 108, 341 } };
constexpr Point kOctaveDownButton { 41, 355 };
constexpr Point kOctaveUpButton { 79, 355 };
constexpr Point kWheelDestSwitch { 203, 339 };
constexpr Point kWheelDestLeds[3] = { { 228, 365 }, { 228, 353 }, { 228, 341 } }; // lower, middle, upper
constexpr Point kLayerFxLeds[2] = { { 179, 286 }, { 179, 274 } };               // chorus, phaser
constexpr Point kLayerFxButton { 175, 294 };
constexpr Point kVoiceModeLeds[3] = { { 212, 286 }, { 212, 274 }, { 212, 262 } }; // mono, legato, poly
constexpr Point kVoiceModeButton { 213, 294 };
constexpr Point kGlideLed { 253, 286 };
constexpr Point kGlideButton { 252, 294 };

// LFOs, arpeggiator, modulation envelope.
constexpr Point kLfo1WaveLeds[3] = { { 139, 58 }, { 139, 46 }, { 139, 34 } };
constexpr Point kLfo1WaveButton { 124, 67 };
constexpr Point kLfo1DestLeds[3] = { { 196, 58 }, { 196, 46 }, { 196, 34 } };
constexpr Point kLfo1DestButton { 182, 67 };
constexpr Point kArpLed { 139, 130 };
constexpr Point kArpButton { 124, 139 };
constexpr Point kLfo2Leds[3] = { { 196, 130 }, { 196, 118 }, { 196, 106 } };
constexpr Point kLfo2Button { 182, 139 };
constexpr Point kModEnvLeds[2] = { { 212, 201 }, { 212, 189 } }; // lower, upper
constexpr Point kModEnvSwitch { 191, 181 };

// Oscillators. The wave LEDs are listed by value, not by height.
constexpr Point kOsc1WaveLeds[5] = { { 328, 78 }, { 328, 66 }, { 328, 54 }, { 328, 42 }, { 328, 90 } };
constexpr Point kOsc1WaveButton { 325, 100 };
constexpr Point kOsc2WaveLeds[5] = { { 451, 66 }, { 451, 54 }, { 451, 42 }, { 451, 78 }, { 451, 90 } };
constexpr Point kOsc2WaveButton { 448, 100 };
constexpr Point kOctaveStepLed { 403, 34 };
constexpr Point kOsc2KeyTrackLed { 451, 141 };
constexpr Point kKeyTrackButton { 448, 150 };
constexpr Point kSyncRingLeds[2] = { { 390, 206 }, { 390, 195 } }; // sync, ring
constexpr Point kSyncRingButton { 388, 214 };

// Amplifier and filter.
constexpr Point kLimiterLed { 839, 47 };
constexpr Point kLimiterButton { 836, 56 };
constexpr Point kVelToFilterEnvLed { 699, 206 };
constexpr Point kVelToFilterEnvButton { 699, 214 };
constexpr Point kFilterKeyTrackLeds[2] = { { 776, 206 }, { 776, 195 } };
constexpr Point kFilterKeyTrackButton { 763, 214 };
constexpr Point kDistortionLeds[2] = { { 842, 206 }, { 842, 195 } };
constexpr Point kDistortionButton { 828, 214 };
constexpr Point kFilterDownButton { 778, 142 };
constexpr Point kFilterUpButton { 818, 142 };
constexpr Point kFilterName { 767, 125 };
constexpr int kFilterNameCells = 16;

// Tempo-sync LEDs.
constexpr Point kLfo1SyncLed { 70, 51 };
constexpr Point kLfo2SyncLed { 70, 124 };
constexpr Point kPanSyncLed { 377, 294 };

constexpr Point kMasterKnob { 23, 37 };

struct Knob
{
    CMorphParam CLayer::*field;
    Point at;
};

// The layer knobs in the order they are drawn.
constexpr Knob kLayerKnobs[] = {
    { &CLayer::portTime, { 256, 255 } },     { &CLayer::lfo1Rate, { 85, 40 } },
    { &CLayer::lfo1Amt, { 255, 40 } },       { &CLayer::lfo2Rate, { 85, 113 } },
    { &CLayer::lfo2Amt, { 256, 113 } },      { &CLayer::modEnvAttack, { 85, 185 } },
    { &CLayer::modEnvDecay, { 156, 185 } },  { &CLayer::modEnvAmount, { 256, 185 } },
    { &CLayer::osc1FmAmt, { 328, 140 } },    { &CLayer::osc2Coarse, { 393, 57 } },
    { &CLayer::osc2Finetune, { 393, 140 } }, { &CLayer::oscPWidth, { 328, 204 } },
    { &CLayer::oscMix, { 450, 204 } },       { &CLayer::ampAttack, { 527, 45 } },
    { &CLayer::ampDecay, { 593, 45 } },      { &CLayer::ampSustain, { 659, 45 } },
    { &CLayer::ampRelease, { 723, 45 } },    { &CLayer::ampGain, { 786, 45 } },
    { &CLayer::filAttack, { 527, 132 } },    { &CLayer::filDecay, { 593, 132 } },
    { &CLayer::filSustain, { 659, 132 } },   { &CLayer::filRelease, { 723, 132 } },
    { &CLayer::filFreq, { 527, 204 } },      { &CLayer::filResonance, { 593, 204 } },
    { &CLayer::filEnvAmt, { 658, 204 } },
};

// Effect panel, delay view.
constexpr Knob kDelayKnobs[] = {
    { &CLayer::dlyLevel, { 527, 284 } },  { &CLayer::lDlyTime, { 593, 284 } }, { &CLayer::rDlyTime, { 659, 284 } },
    { &CLayer::lDlyFdbck, { 724, 284 } }, { &CLayer::rDlyFdbck, { 786, 284 } },
};
constexpr Point kDelayViewLed { 519, 260 };
constexpr Point kGateViewLed { 579, 260 };
constexpr Point kCrossFeedButton { 828, 294 };
constexpr Point kCrossFeedLed { 828, 286 };
constexpr Point kDelaySyncLed { 636, 294 };

// Effect panel, gate view.
constexpr Knob kGateLevelKnob { &CLayer::gatLevel, { 527, 284 } };
constexpr Point kGateCells { 671, 285 }; // cell i at x 671 + 6i
constexpr Point kGateCopyButton { 585, 294 };
constexpr Point kGatePasteButton { 625, 294 };

constexpr Knob kPanKnobs[] = {
    { &CLayer::panPosition, { 329, 284 } },
    { &CLayer::panLfoRate, { 393, 284 } },
    { &CLayer::panLfoAmt, { 450, 284 } },
};

// Status lines, 26 cells each.
constexpr Point kStatusLine1 { 324, 347 };
constexpr Point kStatusLine2 { 324, 358 };
constexpr int kStatusCells = 26;

// The two voice-count cells the timer refreshes on its own.
constexpr Rect kVoiceDigitCells[2] = { { 133, 248, 16, 32 }, { 149, 248, 16, 32 } };

} // namespace draw

// --- Hit areas ------------------------------------------------------------------------
namespace hit {

// A press at (x, y) lies in `r`, both edges included.
constexpr bool hitRect(int x, int y, const Rect& r)
{
    return x >= r.left && x <= r.left + r.width && y >= r.top && y <= r.top + r.height;
}

// The click square of an LED drawn at `led`.
constexpr Rect ledArea(Point led) { return { led.x - 2, led.y - 2, 8, 8 }; }

// Buttons and fields, in test order.
constexpr Rect kEditButton { 20, 190, 31, 14 };
constexpr Rect kProgramDigits { 74, 248, 48, 32 };
constexpr Rect kVoiceDigits { 132, 248, 32, 32 };
constexpr Rect kProgramUp { 21, 236, 31, 14 };
constexpr Rect kProgramDown { 21, 259, 31, 14 };
constexpr Rect kBankPrevious { 348, 358, 6, 8 };
constexpr Rect kBankNext { 360, 358, 6, 8 };
constexpr Rect kBankName { 366, 358, 100, 8 };
constexpr Rect kMorphAssign { 20, 118, 31, 14 };
constexpr Rect kLayerButtons[4] = { { 21, 294, 31, 14 }, { 59, 294, 31, 14 }, { 98, 294, 31, 14 }, { 136, 294, 31, 14 } };
constexpr Rect kOctaveDown { 41, 355, 31, 14 };
constexpr Rect kOctaveUp { 79, 355, 31, 14 };
constexpr Rect kBendDown { 138, 364, 6, 10 };
constexpr Rect kBendUp { 150, 364, 6, 10 };
constexpr Rect kBendNumber { 159, 363, 20, 11 };
constexpr Rect kWheelDestSwitch { 203, 339, 14, 31 };
constexpr Rect kLayerFx { 175, 294, 31, 14 };
constexpr Rect kVoiceMode { 213, 294, 31, 14 };
constexpr Rect kPortaMode { 252, 294, 31, 14 };
constexpr Rect kLfo1Wave { 124, 67, 31, 14 };
constexpr Rect kLfo1Dest { 182, 67, 31, 14 };
constexpr Rect kArp { 124, 139, 31, 14 };
constexpr Rect kLfo2 { 182, 139, 31, 14 };
constexpr Rect kModEnvSwitch { 191, 181, 14, 31 };
constexpr Rect kOsc1Wave { 325, 100, 31, 14 };
constexpr Rect kOsc2Wave { 448, 100, 31, 14 };
constexpr Rect kOsc2KeyTrack { 448, 150, 31, 14 };
constexpr Rect kSyncRing { 388, 214, 31, 14 };
constexpr Rect kLimiter { 836, 56, 31, 14 };
constexpr Rect kVelToFilterEnv { 699, 214, 31, 14 };
constexpr Rect kFilterKeyTrack { 763, 214, 31, 14 };
constexpr Rect kDistortion { 828, 214, 31, 14 };
constexpr Rect kFilterPrevious { 778, 142, 31, 14 };
constexpr Rect kFilterNext { 818, 142, 31, 14 };
constexpr Rect kFilterName { 766, 124, 96, 11 };
constexpr Rect kCrossFeed { 828, 294, 31, 14 }; // delay view only
constexpr Rect kPanic { 20, 154, 31, 14 };
constexpr Rect kLfo1SyncLed { 68, 49, 8, 8 };
constexpr Rect kLfo2SyncLed { 68, 122, 8, 8 };
constexpr Rect kPanSyncLed { 375, 292, 8, 8 };
constexpr Rect kVelToMorphLed { 293, 284, 8, 8 };
constexpr Rect kDelayViewLed { 517, 260, 8, 8 };
constexpr Rect kGateViewLed { 577, 260, 8, 8 };

// The LEDs of the click rules, by their drawn top-left corner; the click
// square is ledArea().
constexpr Point kDelaySyncLed { 636, 294 }; // delay view only
constexpr Point kCrossFeedLed { 828, 286 }; // delay view only
constexpr Point kVelToFilterEnvLed { 699, 206 };
constexpr Point kFilterKeyTrackLeds[2] = { { 776, 206 }, { 776, 195 } }; // bit 1, bit 2
constexpr Point kDistortionLeds[2] = { { 842, 206 }, { 842, 195 } };
constexpr Point kLimiterLed { 839, 47 };
constexpr Point kOsc2KeyTrackLed { 451, 141 };
constexpr Point kSyncRingLeds[2] = { { 390, 206 }, { 390, 195 } };
constexpr Point kOsc1WaveLeds[5] = { { 328, 78 }, { 328, 66 }, { 328, 54 }, { 328, 42 }, { 328, 90 } }; // value 0..4
constexpr Point kOsc2WaveLeds[5] = { { 451, 66 }, { 451, 54 }, { 451, 42 }, { 451, 78 }, { 451, 90 } };
constexpr Point kWheelDestLeds[3] = { { 228, 365 }, { 228, 353 }, { 228, 341 } }; // led 1, 2, 3
constexpr Point kOctaveLeds[5] = { { 39, 341 }, { 56, 341 }, { 73, 341 }, { 90, 341 }, { 108, 341 } };
constexpr Point kGlideLed { 253, 286 };
constexpr Point kVoiceModeLeds[3] = { { 212, 286 }, { 212, 274 }, { 212, 262 } };
constexpr Point kLayerFxLeds[2] = { { 179, 286 }, { 179, 274 } };
constexpr Point kLayerLeds[4] = { { 35, 286 }, { 72, 286 }, { 111, 286 }, { 149, 286 } };
constexpr Point kModEnvLeds[2] = { { 212, 201 }, { 212, 189 } }; // bit 1, bit 2
constexpr Point kArpLed { 139, 130 };
constexpr Point kLfo2Leds[3] = { { 196, 130 }, { 196, 118 }, { 196, 106 } };
constexpr Point kLfo1DestLeds[3] = { { 196, 58 }, { 196, 46 }, { 196, 34 } };
constexpr Point kLfo1WaveLeds[3] = { { 139, 58 }, { 139, 46 }, { 139, 34 } };
constexpr Point kSenseModeLed { 19, 108 };

struct Knob
{
    uint8_t code;
    CMorphParam CLayer::*field; // code 60 names dlyLevel; the gate view uses gatLevel
    Rect area;
};

// Master knob, wheel and stick (codes 32 to 34) edit bank fields.
constexpr Rect kMasterKnob { 24, 37, 24, 24 };
constexpr Rect kModWheel { 293, 300, 8, 82 };
constexpr Rect kPitchStick { 130, 340, 51, 18 };

// Codes 35 to 60 in test order.
constexpr Knob kLayerKnobs[] = {
    { 35, &CLayer::lfo1Rate, { 86, 40, 24, 24 } },      { 36, &CLayer::lfo1Amt, { 256, 40, 24, 24 } },
    { 37, &CLayer::lfo2Rate, { 86, 113, 24, 24 } },     { 38, &CLayer::lfo2Amt, { 257, 113, 24, 24 } },
    { 39, &CLayer::modEnvAttack, { 86, 185, 24, 24 } }, { 40, &CLayer::modEnvDecay, { 157, 185, 24, 24 } },
    { 41, &CLayer::modEnvAmount, { 257, 185, 24, 24 } }, { 42, &CLayer::osc1FmAmt, { 329, 140, 24, 24 } },
    { 43, &CLayer::osc2Coarse, { 394, 57, 24, 24 } },   { 44, &CLayer::osc2Finetune, { 394, 140, 24, 24 } },
    { 45, &CLayer::oscPWidth, { 329, 204, 24, 24 } },   { 46, &CLayer::oscMix, { 451, 204, 24, 24 } },
    { 47, &CLayer::ampAttack, { 528, 45, 24, 24 } },    { 48, &CLayer::ampDecay, { 594, 45, 24, 24 } },
    { 49, &CLayer::ampSustain, { 660, 45, 24, 24 } },   { 50, &CLayer::ampRelease, { 724, 45, 24, 24 } },
    { 51, &CLayer::ampGain, { 787, 45, 24, 24 } },      { 52, &CLayer::filAttack, { 528, 132, 24, 24 } },
    { 53, &CLayer::filDecay, { 594, 132, 24, 24 } },    { 54, &CLayer::filSustain, { 660, 132, 24, 24 } },
    { 55, &CLayer::filRelease, { 724, 132, 24, 24 } },  { 56, &CLayer::filFreq, { 528, 204, 24, 24 } },
    { 57, &CLayer::filResonance, { 594, 204, 24, 24 } }, { 58, &CLayer::filEnvAmt, { 659, 204, 24, 24 } },
    { 59, &CLayer::portTime, { 257, 255, 24, 24 } },    { 60, &CLayer::dlyLevel, { 527, 284, 24, 24 } },
};

// The effect panel and the pan knobs, tested last.
constexpr Rect kGateStrip { 671, 284, 192, 24 }; // code 69, gate view
constexpr Rect kGateCopy { 585, 294, 31, 14 };   // code 70, gate view
constexpr Rect kGatePaste { 625, 294, 31, 14 };  // code 71, gate view
constexpr Knob kDelayKnobs[] = {
    { 61, &CLayer::lDlyTime, { 593, 284, 24, 24 } },
    { 62, &CLayer::rDlyTime, { 659, 284, 24, 24 } },
    { 63, &CLayer::lDlyFdbck, { 723, 284, 24, 24 } },
    { 64, &CLayer::rDlyFdbck, { 786, 284, 24, 24 } },
};
constexpr Knob kPanKnobs[] = {
    { 65, &CLayer::panPosition, { 329, 284, 24, 24 } },
    { 66, &CLayer::panLfoRate, { 393, 284, 24, 24 } },
    { 67, &CLayer::panLfoAmt, { 450, 284, 24, 24 } },
};

} // namespace hit

} // namespace halvorine::geometry
