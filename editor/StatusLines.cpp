/*
 * Turns a panel snapshot into the two text lines of the status display. format() first writes the
 * program and bank lines, then overwrites both if the active control is a global one or a layer
 * knob. For a layer knob, a table row names the field, the captions and the kind of text, and
 * valueText() works out the value. Times are computed through a CTimeBase built on the same
 * snapshot, so both lines describe one moment.
 */
#include "editor/StatusLines.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/EditorCommands.h"
#include "engine/TimeBase.h"

namespace halvorine {

namespace {

// Bounded formatting: a result longer than the line is cut at 63 characters.
void put(CStatusLines::Line& line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, CStatusLines::kLineBytes, format, args);
    va_end(args);
}

void copyText(CStatusLines::Line& line, const char* text)
{
    // The text is an argument and not the format, so a percent sign in it is printed as it stands.
    std::snprintf(line, CStatusLines::kLineBytes, "%s", text);
}

// Selects the conversion in valueText(). The stored value alone is not always enough: some kinds
// also read switches of the layer, and may then replace the caption.
enum class Shows
{
    percent,
    seconds,
    period,
    delay,
    lfo2Amount,
    modEnvAmount,
    osc1Fm,
    osc2Coarse,
    finetune,
    pulseWidth,
    mix,
    panPosition,
};

// One row per knob. The member pointers let the same code read the field from whichever layer is
// being edited. syncByte is dereferenced for Shows::period without a null check, so each period
// row must supply one.
struct KnobText
{
    CMorphParam CLayer::*field;
    const char* senseCaption;
    const char* valueCaption;
    Shows shows;
    uint8_t CLayer::*syncByte; // of the period texts
};

// Codes 35 to 67. Code 60 is listed with the delay view; the gate view's
// pair and captions replace it below.
const KnobText kKnobTexts[33] = {
    { &CLayer::lfo1Rate, "Lfo1 Period Sense", "Lfo1 Period", Shows::period, &CLayer::lfo1Sync },
    { &CLayer::lfo1Amt, "Lfo1 Amount Sense", "LFO1 Amount", Shows::percent, nullptr },
    { &CLayer::lfo2Rate, "Lfo2/Arp Period Sense", "Lfo2/Arp Period", Shows::period, &CLayer::lfo2Sync },
    { &CLayer::lfo2Amt, "Lfo2/Arp Amt/Rng Sense", "Lfo2 Amount", Shows::lfo2Amount, nullptr },
    { &CLayer::modEnvAttack, "Mod Env Attack Sense", "Mod Env Attack time", Shows::seconds, nullptr },
    { &CLayer::modEnvDecay, "Mod Env Decay Sense", "Mod Env Decay time", Shows::seconds, nullptr },
    { &CLayer::modEnvAmount, "Mod Env Amount Sense", "Mod Env Amount", Shows::modEnvAmount, nullptr },
    { &CLayer::osc1FmAmt, "Osc1 FM/AM Tune Sense", "Osc2->Osc1 FM Amount", Shows::osc1Fm, nullptr },
    { &CLayer::osc2Coarse, "Osc2 Coarse/Noise/Wave Sense", "Osc2 Coarse", Shows::osc2Coarse, nullptr },
    { &CLayer::osc2Finetune, "Osc2 Finetune Sense", "Osc2 Finetune", Shows::finetune, nullptr },
    { &CLayer::oscPWidth, "Osc(s) Pulse Width Sense", "Osc(s) Pulse Width", Shows::pulseWidth, nullptr },
    { &CLayer::oscMix, "Osc(s) Mix Sense", "Osc(s) Mix", Shows::mix, nullptr },
    { &CLayer::ampAttack, "Amp Attack Sense", "Amp Attack Time", Shows::seconds, nullptr },
    { &CLayer::ampDecay, "Amp Decay Sense", "Amp Decay Time", Shows::seconds, nullptr },
    { &CLayer::ampSustain, "Amp Sustain Sense", "Amp Sustain Level", Shows::percent, nullptr },
    { &CLayer::ampRelease, "Amp Release Sense", "Amp Release Time", Shows::seconds, nullptr },
    { &CLayer::ampGain, "Amp Gain Sense", "Amp Gain", Shows::percent, nullptr },
    { &CLayer::filAttack, "Flt Attack Sense", "Flt Attack Time", Shows::seconds, nullptr },
    { &CLayer::filDecay, "Flt Decay Sense", "Flt Decay Time", Shows::seconds, nullptr },
    { &CLayer::filSustain, "Flt Sustain Sense", "Flt Sustain Level", Shows::percent, nullptr },
    { &CLayer::filRelease, "Flt Release Sense", "Flt Release Time", Shows::seconds, nullptr },
    { &CLayer::filFreq, "Flt Freq Sense", "Flt Freq", Shows::percent, nullptr },
    { &CLayer::filResonance, "Flt Resonance Sense", "Flt Resonance", Shows::percent, nullptr },
    { &CLayer::filEnvAmt, "Flt Envelope Sense", "Flt Envelope Amount", Shows::percent, nullptr },
    { &CLayer::portTime, "Glide/Portamento Sense", "Glide/Portamento", Shows::percent, nullptr },
    { &CLayer::dlyLevel, "Delay Level Sense", "Dly Level", Shows::percent, nullptr },
    { &CLayer::lDlyTime, "Delay L Time Sense", "Left Delay Time", Shows::delay, nullptr },
    { &CLayer::rDlyTime, "Delay R Time Sense", "Right Delay Time", Shows::delay, nullptr },
    { &CLayer::lDlyFdbck, "Delay L Fdbk Sense", "Dly Feedback L", Shows::percent, nullptr },
    { &CLayer::rDlyFdbck, "Delay R Fdbk Sense", "Dly Feedback R", Shows::percent, nullptr },
    { &CLayer::panPosition, "Pan Position Sense", "Pan Position", Shows::panPosition, nullptr },
    { &CLayer::panLfoRate, "Pan Mod Rate Sense", "Pan Modulation Period", Shows::period, &CLayer::panSync },
    { &CLayer::panLfoAmt, "Pan Mod Amount Sense", "Pan Mod Amount", Shows::percent, nullptr },
};
// Stands in for the table's delay level row while fxPanel is nonzero.
const KnobText kGateLevelText { &CLayer::gatLevel, "Gate Level Sense", "Gate Level", Shows::percent, nullptr };

// The value is not clamped: 0.25 reads 25.0%, and a stored 1.5 reads 150.0%.
void percent(CStatusLines::Line& line, float v) { put(line, "%.1f%%", (double)(v * 100.0f)); }

// The octave count 1 - trunc(-4v), with the product kept inside int range
// before the conversion (a stored value can be anything, NaN included).
int octaves(float v)
{
    // For v = 0.6, t is -2.4, which truncates to -2 and gives 3 octaves; v = 0 gives 1.
    float t = v * -4.0f;
    // The negated test also catches NaN, for which every comparison is false: it becomes 0 and
    // shows 1 octave. Converting NaN or an out-of-range float to int would be undefined.
    if (!(t > -1.0e6f))
        t = t < 0.0f ? -1.0e6f : 0.0f;
    else if (t > 1.0e6f)
        t = 1.0e6f;
    return 1 - (int)t;
}

void valueText(CStatusLines::Line& caption, CStatusLines::Line& text, const KnobText& k, const CLayer& L,
               const CTimeBase& time)
{
    const float v = (L.*k.field).value;
    // The table's caption goes in first; the cases below overwrite it where a layer switch gives
    // the knob another meaning.
    copyText(caption, k.valueCaption);
    switch (k.shows)
    {
    case Shows::percent:
        percent(text, v);
        break;
    case Shows::seconds:
        put(text, "%.3f Second(s)", (double)time.envelopeTimeSeconds(v));
        break;
    case Shows::period:
    {
        const uint8_t sync = L.*k.syncByte;
        // The period comes back in samples whether synced or free; only the unit it is divided
        // into differs below.
        const float samples = time.lfoPeriodSamples(v, sync);
        if (sync != 0)
        {
            // One tick is a sixteenth note, so a period of four sixteenths reads 4.0.
            put(text, "%.1f Tick(s)", (double)samples / (double)time.samplesPerSixteenth());
        }
        else
        {
            // Uses the internal rate, not the host's. At 48000, a period of 24000 samples reads
            // "2.000 Hz (0.500 S)".
            const float rate = time.getInternalSampleRate();
            put(text, "%.3f Hz (%.3f S)", (double)rate / (double)samples, (double)samples / (double)rate);
        }
        break;
    }
    case Shows::delay:
    {
        // Left and right delay times share the layer's one delaySync byte, which is why their
        // table rows carry no syncByte.
        const int32_t n = time.delayTimeSamples(v, L);
        if (L.delaySync != 0)
            put(text, "%.1f Tick(s)", (double)n / (double)time.samplesPerSixteenth());
        else
            put(text, "%.3f Second(s)", (double)n / (double)time.getInternalSampleRate());
        break;
    }
    case Shows::lfo2Amount:
        if (L.arpOn != 0)
        {
            copyText(caption, "Arpeggiator range");
            put(text, "%d Octave(s)", octaves(v));
        }
        else
        {
            percent(text, v);
        }
        break;
    case Shows::modEnvAmount:
        // Centred on 0.5: 0 reads -100.0%, 0.5 reads 0.0% and 0.75 reads 50.0%.
        put(text, "%.1f%%", (double)((v - 0.5f) * 200.0f));
        break;
    case Shows::osc1Fm:
        // With the ring flag set the same field is shown as a tuning, 0.5 reading 6.0 semitones.
        if (L.oscFlags & kOscRing)
        {
            copyText(caption, "Osc1 Tune");
            put(text, "%.1f Semitone(s)", (double)(v * 12.0f));
        }
        else
        {
            percent(text, v);
        }
        break;
    case Shows::osc2Coarse:
        // The sync case must be tested before the plain noise case, whose condition would match it
        // too. Here v = 0.3 becomes 2.4 and shows wave 2.
        if (L.osc2Wave == kWaveSineOrNoise && (L.oscFlags & kOscSync))
        {
            copyText(caption, "Osc2 Sync Wave");
            put(text, "%.0f", (double)std::floor(v * 8.0f));
        }
        else if (L.osc2Wave == kWaveSineOrNoise)
        {
            copyText(caption, "Osc2 Noise Colour");
            percent(text, v);
        }
        else
        {
            // floor() rounds down on both sides of the centre: 0.52 gives 2.4 and shows 2.0, while
            // 0.48 gives -2.4 and shows -3.0.
            put(text, "%.1f Semitone(s)", (double)std::floor((v - 0.5f) * 120.0f));
        }
        break;
    case Shows::finetune:
        put(text, "%.3f Semitone(s)", (double)(v - 0.5f));
        break;
    case Shows::pulseWidth:
        // The scale runs backwards: a stored 0.25 reads 75.0%.
        put(text, "%.1f%%", (double)((1.0f - v) * 100.0f));
        break;
    case Shows::mix:
        // The two shares add up to 100%: 0.3 reads 70.0% for OSC1 and 30.0% for OSC2.
        put(text, "OSC1 %.1f%%:%.1f%% OSC2", (double)((1.0f - v) * 100.0f), (double)(v * 100.0f));
        break;
    case Shows::panPosition:
        // Maps 0 to 1 onto -1.00 to 1.00, with the centre at 0.00.
        put(text, "%.2f", (double)((v - 0.5f) * 2.0f));
        break;
    }
}

} // namespace

void CStatusLines::format(const CPanelSnapshot& s, bool ctrlHeld, Line& line1, Line& line2)
{
    // The name is read up to its terminator, never past its 32-byte field.
    char name[sizeof(s.program.name) + 1];
    const size_t nameLength = strnlen(s.program.name, sizeof(s.program.name));
    std::memcpy(name, s.program.name, nameLength);
    name[nameLength] = 0;
    // Programs count from 0 inside and from 1 on screen, padded to three digits: index 4 shows
    // "Prg 005".
    put(line1, "Prg %.3d: %s", s.currentProgram + 1, name);

    if (s.numBanks != 0)
    {
        // Without its four-character extension; a shorter name leaves nothing.
        char bank[sizeof(s.bankName)];
        const size_t length = strnlen(s.bankName, sizeof(s.bankName) - 1);
        // The lengths are unsigned, so subtracting 4 from a shorter one would wrap to a huge copy
        // size. An eight-character name keeps its first four.
        const size_t kept = length > 4 ? length - 4 : 0;
        std::memcpy(bank, s.bankName, kept);
        bank[kept] = 0;
        put(line2, "Bnk < >: %s", bank);
    }
    else
    {
        copyText(line2, "No banks available");
    }

    const CBankGlobals& g = s.globals;
    // Global controls have no sense value, so they return before senseMode and Ctrl are looked at.
    switch (s.activeControl)
    {
    case kControlMasterVolume:
        copyText(line1, "Master Volume");
        percent(line2, g.masterVolume);
        return;
    case kControlModWheel:
        copyText(line1, "Modulation Wheel");
        percent(line2, g.modWheel);
        return;
    case kControlPitchStick:
        copyText(line1, "Pitchbend Stick");
        put(line2, "%.1f%%", (double)((g.pitchBend - 0.5f) * 200.0f));
        return;
    default:
        break;
    }
    // Keeps the table index below within its 33 rows. For any other code the program and bank
    // lines written above remain.
    if (s.activeControl < kControlFirstLayerKnob || s.activeControl > kControlLastLayerKnob)
        return;

    // One control code serves both effect panels, so fxPanel decides which level field is read.
    const KnobText& k = (s.activeControl == kControlLevelKnob && s.fxPanel != 0)
                            ? kGateLevelText
                            : kKnobTexts[s.activeControl - kControlFirstLayerKnob];
    const CLayer& L = s.layer();
    // Ctrl inverts the mode for this call only: it shows the sense in value mode and the value in
    // sense mode.
    bool showSense = s.senseMode != 0;
    if (ctrlHeld)
        showSense = !showSense;
    if (showSense)
    {
        copyText(line1, k.senseCaption);
        percent(line2, (L.*k.field).sense);
        return;
    }
    // The snapshot is itself the IHostContext, so sample rate and tempo come from the copied
    // fields.
    const CTimeBase time(s);
    valueText(line1, line2, k, L, time);
}

} // namespace halvorine
