#pragma once
// The patch records. Their layouts are file formats: a bank or program is
// written to disk and read back as raw bytes, so every field keeps its offset
// and every gap is a named spare. Natural alignment already gives exactly
// these offsets on every target we build for; the static_asserts below pin
// them so a change to a record cannot silently break stored files.

#include <cstddef>
#include <cstdint>

namespace halvorine {

struct CMorphParam
{
    float value; // nominally 0..1; stored as given, limited when read
    float sense; // nominally -1..1
};

struct CLayer
{
    uint8_t layerEnabled;
    uint8_t spare1[3];
    CMorphParam lfo1Rate;
    uint8_t lfo1Wave;
    uint8_t lfo1Dest;
    uint8_t spare14[2];
    CMorphParam lfo1Amt;
    uint8_t lfo1Sync;
    uint8_t spare25[3];
    float lfo1Value;     // running state
    float lfo1Target;    // running state
    int32_t lfo1Counter; // running state
    CMorphParam lfo2Rate;
    uint8_t arpOn;
    uint8_t arpMode;
    uint8_t lfo2Dest;
    uint8_t spare51;
    CMorphParam lfo2Amt;
    uint8_t lfo2Sync;
    uint8_t spare61[3];
    float lfo2Phase;      // running state
    int32_t arpCounter;   // running state
    int32_t arpPosition;  // running state
    int32_t arpDirection; // running state, 1 = going down
    CMorphParam modEnvAttack;
    CMorphParam modEnvDecay;
    uint8_t modEnvDest;
    uint8_t spare97[3];
    CMorphParam modEnvAmount; // the only pair that is not a host parameter
    uint8_t osc1Wave;
    uint8_t spare109[3];
    CMorphParam osc1FmAmt;
    uint8_t osc2Wave;
    uint8_t spare121[3];
    CMorphParam osc2Coarse;
    CMorphParam osc2Finetune;
    uint8_t osc2KeyTrack;
    uint8_t spare141[3];
    CMorphParam oscPWidth;
    uint8_t oscFlags;
    uint8_t spare153[3];
    CMorphParam oscMix;
    CMorphParam ampAttack;
    CMorphParam ampDecay;
    CMorphParam ampSustain;
    CMorphParam ampRelease;
    CMorphParam ampGain;
    uint8_t limiterOn;
    uint8_t spare205[3];
    CMorphParam filAttack;
    CMorphParam filDecay;
    CMorphParam filSustain;
    CMorphParam filRelease;
    uint8_t filterType;
    uint8_t spare241[3];
    CMorphParam filFreq;
    CMorphParam filResonance;
    CMorphParam filEnvAmt;
    uint8_t velToFilterEnv;
    uint8_t filterKeyTrack;
    uint8_t distortionType;
    uint8_t spare271;
    CMorphParam panPosition;
    CMorphParam panLfoRate;
    CMorphParam panLfoAmt;
    float panLfoPhase; // running state
    float panSmoothed; // running state, 0..2, 1 = centre
    uint8_t panSync;
    uint8_t spare305; // cleared by the initialiser and the effects reset
    uint8_t layerFx;
    uint8_t voiceMode;
    CMorphParam portTime;
    uint8_t portaMode;
    uint8_t modWheelDest;
    uint8_t octave;
    uint8_t bendRange;
    CMorphParam dlyLevel;
    CMorphParam lDlyTime;
    CMorphParam rDlyTime;
    CMorphParam lDlyFdbck;
    CMorphParam rDlyFdbck;
    uint8_t delayTopology;
    uint8_t delaySync;
    uint8_t lastNote; // running state: the glide source
    uint8_t gatePattern[32];
    uint8_t spare395;
    CMorphParam gatLevel;
    uint8_t velToMorphOff;
    uint8_t spare405[87];
};

struct CProgram
{
    char name[32]; // NUL-terminated when written by us; files may hold anything
    CLayer layers[4];
};

struct CBankGlobals
{
    float masterVolume;
    float pitchBend;
    float modWheel;
    float spare12;
    uint8_t editedLayer;
    uint8_t chorusType;
    uint8_t fxBypass;
    uint8_t spare19;
};

struct CBank
{
    CProgram programs[128];
    CBankGlobals globals;
};

constexpr int kNumLayers = 4;
constexpr int kNumPrograms = 128;
constexpr int kNumParamIds = 33;
constexpr int kNumHostParameters = kNumLayers * kNumParamIds * 2; // 264

static_assert(sizeof(CMorphParam) == 8, "CMorphParam layout");
static_assert(sizeof(CLayer) == 492, "CLayer layout");
static_assert(sizeof(CProgram) == 2000, "CProgram layout");
static_assert(sizeof(CBankGlobals) == 20, "CBankGlobals layout");
static_assert(sizeof(CBank) == 256020, "CBank layout");
static_assert(offsetof(CProgram, layers) == 32, "CProgram layout");
static_assert(offsetof(CBank, globals) == 256000, "CBank layout");
static_assert(offsetof(CLayer, lfo1Rate) == 4 && offsetof(CLayer, lfo1Amt) == 16, "CLayer layout");
static_assert(offsetof(CLayer, lfo1Value) == 28 && offsetof(CLayer, lfo2Rate) == 40, "CLayer layout");
static_assert(offsetof(CLayer, arpDirection) == 76 && offsetof(CLayer, modEnvAmount) == 100, "CLayer layout");
static_assert(offsetof(CLayer, ampGain) == 196 && offsetof(CLayer, filterType) == 240, "CLayer layout");
static_assert(offsetof(CLayer, panSmoothed) == 300 && offsetof(CLayer, voiceMode) == 307, "CLayer layout");
static_assert(offsetof(CLayer, bendRange) == 319 && offsetof(CLayer, delaySync) == 361, "CLayer layout");
static_assert(offsetof(CLayer, gatePattern) == 363 && offsetof(CLayer, gatLevel) == 396, "CLayer layout");
static_assert(offsetof(CLayer, velToMorphOff) == 404 && offsetof(CLayer, spare405) == 405, "CLayer layout");
static_assert(offsetof(CBankGlobals, editedLayer) == 16 && offsetof(CBankGlobals, spare19) == 19, "CBankGlobals layout");

// The 33 host-visible pairs of a layer, in record order, without modEnvAmount.
enum ParamId : int
{
    kLfo1Rate = 0, kLfo1Amt, kLfo2Rate, kLfo2Amt, kModEnvAttack, kModEnvDecay,
    kOsc1FmAmt, kOsc2Coarse, kOsc2Finetune, kOscPWidth, kOscMix,
    kAmpAttack, kAmpDecay, kAmpSustain, kAmpRelease, kAmpGain,
    kFilAttack, kFilDecay, kFilSustain, kFilRelease, kFilFreq, kFilResonance, kFilEnvAmt,
    kPanPosition, kPanLfoRate, kPanLfoAmt, kPortTime,
    kDlyLevel, kLDlyTime, kRDlyTime, kLDlyFdbck, kRDlyFdbck, kGatLevel
};

struct ParamInfo
{
    const char* hostName;
    uint16_t offset; // of the pair in CLayer
};

extern const ParamInfo kParamInfo[kNumParamIds];

// The pair a ParamId names, inside a layer.
inline CMorphParam& layerParam(CLayer& layer, int paramId)
{
    return *reinterpret_cast<CMorphParam*>(reinterpret_cast<uint8_t*>(&layer) + kParamInfo[paramId].offset);
}
inline const CMorphParam& layerParam(const CLayer& layer, int paramId)
{
    return *reinterpret_cast<const CMorphParam*>(reinterpret_cast<const uint8_t*>(&layer) + kParamInfo[paramId].offset);
}

// Value sets of the mode bytes. A stored byte can lie outside its set (MIDI,
// imports and files store what they get); readers decide what that does.
enum LfoWave : uint8_t { kLfoStepRandom = 0, kLfoFallingSaw, kLfoTriangle, kLfoSquare, kLfoSmoothRandom, kLfoRetriggerBase = 5 };
enum Lfo1Destination : uint8_t { kLfo1ToPulseWidth = 0, kLfo1ToCutoff, kLfo1ToOsc2Pitch, kLfo1ToBothPitches, kLfo1ToFm };
enum ArpMode : uint8_t { kArpDown = 0, kArpUpDown, kArpUp, kArpRandom, kArpRandomWalk };
enum Lfo2Destination : uint8_t { kLfo2ToCutoff = 0, kLfo2ToAmplitude, kLfo2ToBothPitches, kLfo2ToNone };
enum ModEnvDestination : uint8_t { kModEnvToOsc2Pitch = 0, kModEnvToFm, kModEnvToPulseWidth, kModEnvToNone };
enum OscWave : uint8_t { kWavePulse = 0, kWaveSaw, kWaveTriangle, kWaveSineOrNoise, kWaveSquare };
enum OscFlags : uint8_t { kOscSync = 1, kOscRing = 2 };
enum FilterType : uint8_t { kLowPass12 = 0, kLowPass24, kHighPass24, kBandPass24, kBandReject24, kHighPass12, kFormant24, kPhaser8 };
enum DistortionType : uint8_t { kDistOff = 0, kDistNegativeHalf, kDistBothHalves, kDistPositiveFolded };
enum LayerFx : uint8_t { kLayerFxChorus = 1, kLayerFxPhaser = 2 };
enum VoiceMode : uint8_t { kVoiceMono = 0, kVoiceLegato, kVoicePoly };
enum ModWheelDestination : uint8_t { kWheelToCutoff = 0, kWheelToFm, kWheelToOsc2Pitch, kWheelToLfo1Amt, kWheelToMorph, kWheelToNone };
enum DelayTopology : uint8_t { kDelayIndependent = 0, kDelayCrossFed = 1 };
enum ChorusType : uint8_t { kChorusUnitPair = 0, kChorusClassic = 1 };
enum FxBypass : uint8_t { kBypassChorus = 1, kBypassDelay = 2, kBypassGate = 4, kBypassAutoPan = 8, kBypassPhaser = 16 };

void initLayer(CLayer& layer);
void initProgram(CProgram& program);
void initBank(CBank& bank);

// The bank tail as it enters from a file or a host chunk, which may carry any
// bits. Non-finite values, and a master volume or mod wheel so large that the
// output's square law or the FM's fifth power would overflow, take their
// initBank defaults; every other value, out of 0..1 or not, stays as stored,
// as does every byte. True when a field was replaced.
bool repairBankGlobals(CBankGlobals& globals);

} // namespace halvorine
