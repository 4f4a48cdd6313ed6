/*
 * Sets patch records to their starting values, maps parameter ids to pairs inside a layer, and
 * mends bank globals that arrive from outside. Initialisation nests: initBank runs initProgram on
 * its programs, which runs initLayer on its layers and then sets the layerEnabled flags. Records
 * are written in place, so bytes that these functions skip keep whatever the caller's storage
 * held. repairBankGlobals stands apart from that path but repeats three of initBank's defaults.
 */
#include "patch/PatchRecords.h"

#include <cmath>
#include <cstring>

namespace halvorine {

// Rows are indexed by ParamId, so their order must match that enum: kOsc2Coarse is 7, and row 7
// leads layerParam to byte 124 of the layer. A row too few would still compile, leaving a null
// name and offset 0, which is layerEnabled and not a pair.
const ParamInfo kParamInfo[kNumParamIds] = {
    { "Lfo1_Rate", offsetof(CLayer, lfo1Rate) },
    { "Lfo1_Amt", offsetof(CLayer, lfo1Amt) },
    { "Lfo2_Rate", offsetof(CLayer, lfo2Rate) },
    { "Lfo2_Amt", offsetof(CLayer, lfo2Amt) },
    { "ModEnv_Attack", offsetof(CLayer, modEnvAttack) },
    { "ModEnv_Decay", offsetof(CLayer, modEnvDecay) },
    { "Osc1_FM_Amt", offsetof(CLayer, osc1FmAmt) },
    { "Osc2_Coarse", offsetof(CLayer, osc2Coarse) },
    { "Osc2_Finetune", offsetof(CLayer, osc2Finetune) },
    { "Osc_PWidth", offsetof(CLayer, oscPWidth) },
    { "Osc_Mix", offsetof(CLayer, oscMix) },
    { "Amp_Attack", offsetof(CLayer, ampAttack) },
    { "Amp_Decay", offsetof(CLayer, ampDecay) },
    { "Amp_Sustain", offsetof(CLayer, ampSustain) },
    { "Amp_Release", offsetof(CLayer, ampRelease) },
    { "Amp_Gain", offsetof(CLayer, ampGain) },
    { "Fil_Attack", offsetof(CLayer, filAttack) },
    { "Fil_Decay", offsetof(CLayer, filDecay) },
    { "Fil_Sustain", offsetof(CLayer, filSustain) },
    { "Fil_Release", offsetof(CLayer, filRelease) },
    { "Fil_Freq", offsetof(CLayer, filFreq) },
    { "Fil_Resonance", offsetof(CLayer, filResonance) },
    { "Fil_Env_Amt", offsetof(CLayer, filEnvAmt) },
    { "Pan_Position", offsetof(CLayer, panPosition) },
    { "Pan_Lfo_Rate", offsetof(CLayer, panLfoRate) },
    { "Pan_Lfo_Amt", offsetof(CLayer, panLfoAmt) },
    { "Port_Time", offsetof(CLayer, portTime) },
    { "Dly_Level", offsetof(CLayer, dlyLevel) },
    { "L_Dly_Time", offsetof(CLayer, lDlyTime) },
    { "R_Dly_Time", offsetof(CLayer, rDlyTime) },
    { "L_Dly_Fdbck", offsetof(CLayer, lDlyFdbck) },
    { "R_Dly_Fdbck", offsetof(CLayer, rDlyFdbck) },
    { "Gat_Level", offsetof(CLayer, gatLevel) },
};

// Leaving out the sense clears it, so a reset also removes any sense stored earlier.
static void setPair(CMorphParam& pair, float value, float sense = 0.0f)
{
    pair.value = value;
    pair.sense = sense;
}

void initLayer(CLayer& l)
{
    // layerEnabled, lastNote and the spare bytes other than 305 and 405..491
    // keep what they held: the layer reset of the editor relies on that.
    setPair(l.lfo1Rate, 0.0f);
    l.lfo1Wave = 0;
    l.lfo1Dest = 0;
    setPair(l.lfo1Amt, 0.0f);
    l.lfo1Sync = 0;
    l.lfo1Value = 0.0f;
    l.lfo1Target = 0.0f;
    l.lfo1Counter = 0;
    setPair(l.lfo2Rate, 0.0f);
    l.arpOn = 0;
    l.arpMode = 0;
    l.lfo2Dest = 0;
    setPair(l.lfo2Amt, 0.0f);
    l.lfo2Sync = 0;
    l.lfo2Phase = 0.0f;
    l.arpCounter = 0;
    l.arpPosition = 0;
    l.arpDirection = 0;
    setPair(l.modEnvAttack, 0.0f);
    setPair(l.modEnvDecay, 0.0f);
    l.modEnvDest = 0;
    // The one pair that starts with a nonzero sense.
    setPair(l.modEnvAmount, 0.5f, 0.5f);
    l.osc1Wave = 1;
    setPair(l.osc1FmAmt, 0.0f);
    l.osc2Wave = 2;
    setPair(l.osc2Coarse, 0.5f);
    setPair(l.osc2Finetune, 0.5f);
    l.osc2KeyTrack = 1;
    setPair(l.oscPWidth, 0.0f);
    l.oscFlags = 0;
    setPair(l.oscMix, 0.0f);
    setPair(l.ampAttack, 0.0f);
    // Put through envelopeTimeCurve, 0.2 gives about 602 samples, while the attack's 0 gives about
    // 86.5.
    setPair(l.ampDecay, 0.2f);
    setPair(l.ampSustain, 1.0f);
    setPair(l.ampRelease, 0.2f);
    setPair(l.ampGain, 1.0f);
    l.limiterOn = 0;
    setPair(l.filAttack, 0.0f);
    setPair(l.filDecay, 0.2f);
    setPair(l.filSustain, 0.5f);
    setPair(l.filRelease, 0.2f);
    l.filterType = 0;
    setPair(l.filFreq, 1.0f);
    setPair(l.filResonance, 0.0f);
    setPair(l.filEnvAmt, 0.0f);
    l.velToFilterEnv = 0;
    l.filterKeyTrack = 0;
    l.distortionType = 0;
    setPair(l.panPosition, 0.5f);
    setPair(l.panLfoRate, 0.5f);
    setPair(l.panLfoAmt, 0.0f);
    l.panLfoPhase = 0.0f;
    // Centre on the 0..2 scale, in step with panPosition at 0.5.
    l.panSmoothed = 1.0f;
    l.panSync = 1;
    l.spare305 = 0;
    l.layerFx = 0;
    l.voiceMode = kVoicePoly;
    setPair(l.portTime, 0.0f);
    l.portaMode = 0;
    l.modWheelDest = 0;
    l.octave = 2;
    l.bendRange = 2;
    setPair(l.dlyLevel, 0.0f);
    setPair(l.lDlyTime, 0.15f);
    setPair(l.rDlyTime, 0.2f);
    setPair(l.lDlyFdbck, 0.25f);
    setPair(l.rDlyFdbck, 0.25f);
    l.delayTopology = kDelayCrossFed;
    l.delaySync = 1;
    std::memset(l.gatePattern, 0, sizeof(l.gatePattern));
    setPair(l.gatLevel, 0.0f);
    l.velToMorphOff = 0;
    std::memset(l.spare405, 0, sizeof(l.spare405));
}

void initProgram(CProgram& program)
{
    // Four bytes take in the terminating NUL, so the name reads as "---" whatever follows it.
    std::memcpy(program.name, "---", 4); // the rest of the name field is left as it is
    for (CLayer& layer : program.layers)
        initLayer(layer);
    // Has to be set here because initLayer leaves layerEnabled alone; only the first layer starts
    // switched on.
    program.layers[0].layerEnabled = 1;
    program.layers[1].layerEnabled = 0;
    program.layers[2].layerEnabled = 0;
    program.layers[3].layerEnabled = 0;
}

void initBank(CBank& bank)
{
    for (CProgram& program : bank.programs)
        initProgram(program);
    // repairBankGlobals repeats this default and the next two, so a change here must be made there
    // too.
    bank.globals.masterVolume = 0.75f;
    bank.globals.pitchBend = 0.5f;
    bank.globals.modWheel = 0.0f;
    bank.globals.spare12 = 0.0f;
    bank.globals.editedLayer = 0;
    bank.globals.chorusType = 0;
    bank.globals.fxBypass = 0;
    bank.globals.spare19 = 0;
}

namespace {

// Far beyond any level the editor or a controller writes (0..1), far below
// where 65,536^2 times the loudest layer sum, or its fifth power times pi/2,
// would leave the float range.
constexpr float kTailFloatReach = 65536.0f;

// Hands the verdict back so that the caller can add up whether anything changed.
bool replaceIf(bool bad, float& field, float initial)
{
    if (bad)
        field = initial;
    return bad;
}

} // namespace

bool repairBankGlobals(CBankGlobals& g)
{
    bool replaced = false;
    // The negated comparison also catches NaN, which fails every ordered comparison. 65536 itself
    // stays, while 70000 or an infinity becomes 0.75. The |= does not short-circuit, so later
    // fields are still checked after a replacement.
    replaced |= replaceIf(! (std::fabs(g.masterVolume) <= kTailFloatReach), g.masterVolume, 0.75f);
    // Only NaN and infinities are replaced here; a finite bend of any size stays.
    replaced |= replaceIf(! std::isfinite(g.pitchBend), g.pitchBend, 0.5f);
    replaced |= replaceIf(! (std::fabs(g.modWheel) <= kTailFloatReach), g.modWheel, 0.0f);
    return replaced;
}

} // namespace halvorine
