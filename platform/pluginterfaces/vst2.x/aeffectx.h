// Our own declaration of the VST 2.4 binary interface, part 2: the extended
// opcodes, events, time information, pins, speakers and categories.
//
// Same rules as aeffect.h: included inside a namespace, no system header,
// natural alignment only. Numbers are written out in full so that each can be
// checked against the interface on its own.

#ifndef HALVORINE_VST2_AEFFECTX_H
#define HALVORINE_VST2_AEFFECTX_H

#include "aeffect.h"

// --- opcodes ------------------------------------------------------------------

// Host to plug-in, continuing the numbering of AEffectOpcodes.
enum AEffectXOpcodes
{
    effProcessEvents = 25,              // ptr: VstEvents* for the next process call
    effCanBeAutomated = 26,             // index
    effString2Parameter = 27,           // index, ptr: text
    effGetProgramNameIndexed = 29,      // index, ptr: buffer
    effGetInputProperties = 33,         // index, ptr: VstPinProperties*
    effGetOutputProperties = 34,        // index, ptr: VstPinProperties*
    effGetPlugCategory = 35,            // returns VstPlugCategory
    effSetSpeakerArrangement = 42,      // value: input VstSpeakerArrangement*, ptr: output
    effSetBypass = 44,                  // value: 1 bypass
    effGetEffectName = 45,              // ptr: buffer
    effGetVendorString = 47,            // ptr: buffer
    effGetProductString = 48,           // ptr: buffer
    effGetVendorVersion = 49,           // returns the vendor's version number
    effVendorSpecific = 50,
    effCanDo = 51,                      // ptr: query text; returns 1 yes, -1 no, 0 unknown
    effGetTailSize = 52,                // returns samples
    effGetParameterProperties = 56,     // index, ptr: VstParameterProperties*
    effKeysRequired = 57,
    effGetVstVersion = 58,              // returns kVstVersion
    effGetCurrentMidiProgram = 63,
    effGetSpeakerArrangement = 69,      // value: receives input arrangement*, ptr: output
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,    // value: samples of the coming offline pass
    effSetProcessPrecision = 77,        // value: VstProcessPrecision
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79
};

// Plug-in to host, continuing the numbering of AudioMasterOpcodes.
enum AudioMasterOpcodesX
{
    audioMasterWantMidi = 6,                // retired, still sent by some plug-ins
    audioMasterGetTime = 7,                 // value: VstTimeInfoFlags wanted; returns VstTimeInfo*
    audioMasterProcessEvents = 8,           // ptr: VstEvents* the plug-in sends
    audioMasterIOChanged = 13,              // numInputs/numOutputs/initialDelay changed
    audioMasterSizeWindow = 15,             // index width, value height
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23, // returns VstProcessLevels
    audioMasterGetAutomationState = 24,     // returns VstAutomationStates
    audioMasterGetVendorString = 32,        // ptr: buffer
    audioMasterGetProductString = 33,       // ptr: buffer
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,                  // ptr: query text
    audioMasterGetLanguage = 38,            // returns VstHostLanguage
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,          // names or programs changed
    audioMasterBeginEdit = 43,              // index: parameter grabbed
    audioMasterEndEdit = 44,                // index: parameter released
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46
};

enum VstProcessLevels
{
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline = 4
};

enum VstAutomationStates
{
    kVstAutomationUnsupported = 0,
    kVstAutomationOff = 1,
    kVstAutomationRead = 2,
    kVstAutomationWrite = 3,
    kVstAutomationReadWrite = 4
};

enum VstHostLanguage
{
    kVstLangEnglish = 1
};

enum VstProcessPrecision
{
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1
};

enum VstPlugCategory
{
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11
};

// --- events ---------------------------------------------------------------------

enum VstEventTypes
{
    kVstMidiType = 1,
    kVstSysExType = 6
};

// The common head of every event; byteSize is the size of the whole event.
struct VstEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames; // sample offset inside the coming block
    VstInt32 flags;
    char data[16];
};

// The list handed over with effProcessEvents. The pointer array really holds
// numEvents entries; the 2 is only what the declaration can spell.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

enum VstMidiEventFlags
{
    kVstMidiEventIsRealtime = 1 << 0
};

struct VstMidiEvent
{
    VstInt32 type;        // kVstMidiType
    VstInt32 byteSize;    // sizeof (VstMidiEvent)
    VstInt32 deltaFrames;
    VstInt32 flags;       // VstMidiEventFlags
    VstInt32 noteLength;  // samples, 0 when unknown
    VstInt32 noteOffset;
    char midiData[4];     // status and up to two data bytes, zero padded
    char detune;          // cents, -64..63
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent
{
    VstInt32 type;        // kVstSysExType
    VstInt32 byteSize;    // sizeof (VstMidiSysexEvent)
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;   // bytes at sysexDump
    VstIntPtr resvd1;
    char* sysexDump;      // the whole message, F0 to F7
    VstIntPtr resvd2;
};

// --- time -------------------------------------------------------------------------

struct VstTimeInfo
{
    double samplePos;          // start of the current block, in samples
    double sampleRate;
    double nanoSeconds;        // system time
    double ppqPos;             // quarter notes
    double tempo;              // beats per minute
    double barStartPos;        // ppq of the last bar start
    double cycleStartPos;      // ppq
    double cycleEndPos;        // ppq
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;   // VstSmpteFrameRate
    VstInt32 samplesToNextClock;
    VstInt32 flags;            // VstTimeInfoFlags
};

enum VstTimeInfoFlags
{
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15
};

enum VstSmpteFrameRate
{
    kVstSmpte24fps = 0,
    kVstSmpte25fps = 1,
    kVstSmpte2997fps = 2,
    kVstSmpte30fps = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps = 10,
    kVstSmpte249fps = 11,
    kVstSmpte599fps = 12,
    kVstSmpte60fps = 13
};

// --- editor --------------------------------------------------------------------------

// Window rectangle in the interface's own field order.
struct ERect
{
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

// --- pins, parameters and speakers ---------------------------------------------------

enum VstLabelConstants
{
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24
};

enum VstPinPropertiesFlags
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1, // first of a stereo pair
    kVstPinUseSpeaker = 1 << 2
};

struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    VstInt32 flags;           // VstPinPropertiesFlags
    VstInt32 arrangementType; // VstSpeakerArrangementType
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

struct VstParameterProperties
{
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type; // VstSpeakerType
    char future[28];
};

// Hosts and plug-ins allocate room for more than 8 speakers past the end.
struct VstSpeakerArrangement
{
    VstInt32 type;        // VstSpeakerArrangementType
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};

enum VstSpeakerType
{
    kSpeakerM = 0,
    kSpeakerL = 1,
    kSpeakerR = 2,
    kSpeakerC = 3,
    kSpeakerLfe = 4,
    kSpeakerLs = 5,
    kSpeakerRs = 6,
    kSpeakerLc = 7,
    kSpeakerRc = 8,
    kSpeakerS = 9,
    kSpeakerSl = 10,
    kSpeakerSr = 11,
    kSpeakerTm = 12,
    kSpeakerTfl = 13,
    kSpeakerTfc = 14,
    kSpeakerTfr = 15,
    kSpeakerTrl = 16,
    kSpeakerTrc = 17,
    kSpeakerTrr = 18,
    kSpeakerLfe2 = 19
};

enum VstSpeakerArrangementType
{
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
    kSpeakerArrStereoSurround = 2,
    kSpeakerArrStereoCenter = 3,
    kSpeakerArrStereoSide = 4,
    kSpeakerArrStereoCLfe = 5,
    kSpeakerArr30Cine = 6,
    kSpeakerArr30Music = 7,
    kSpeakerArr31Cine = 8,
    kSpeakerArr31Music = 9,
    kSpeakerArr40Cine = 10,
    kSpeakerArr40Music = 11,
    kSpeakerArr41Cine = 12,
    kSpeakerArr41Music = 13,
    kSpeakerArr50 = 14,
    kSpeakerArr51 = 15,
    kSpeakerArr60Cine = 16,
    kSpeakerArr60Music = 17,
    kSpeakerArr61Cine = 18,
    kSpeakerArr61Music = 19,
    kSpeakerArr70Cine = 20,
    kSpeakerArr70Music = 21,
    kSpeakerArr71Cine = 22,
    kSpeakerArr71Music = 23,
    kSpeakerArr80Cine = 24,
    kSpeakerArr80Music = 25,
    kSpeakerArr81Cine = 26,
    kSpeakerArr81Music = 27,
    kSpeakerArr102 = 28
};

#if defined(__GNUC__) || defined(__clang__)
#if defined(__LP64__) || defined(_WIN64)
static_assert(sizeof(VstEvent) == 32, "VstEvent layout");
static_assert(sizeof(VstEvents) == 32 && __builtin_offsetof(VstEvents, events) == 16, "VstEvents layout");
static_assert(sizeof(VstMidiEvent) == 32 && __builtin_offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(sizeof(VstMidiSysexEvent) == 48, "VstMidiSysexEvent layout");
static_assert(__builtin_offsetof(VstMidiSysexEvent, dumpBytes) == 16, "VstMidiSysexEvent layout");
static_assert(__builtin_offsetof(VstMidiSysexEvent, sysexDump) == 32, "VstMidiSysexEvent layout");
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");
static_assert(__builtin_offsetof(VstTimeInfo, tempo) == 32, "VstTimeInfo layout");
static_assert(__builtin_offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert(__builtin_offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo layout");
static_assert(sizeof(ERect) == 8, "ERect layout");
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");
static_assert(__builtin_offsetof(VstPinProperties, flags) == 64, "VstPinProperties layout");
static_assert(__builtin_offsetof(VstPinProperties, shortLabel) == 72, "VstPinProperties layout");
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");
static_assert(__builtin_offsetof(VstParameterProperties, flags) == 76, "VstParameterProperties layout");
static_assert(__builtin_offsetof(VstParameterProperties, categoryLabel) == 112, "VstParameterProperties layout");
static_assert(sizeof(VstSpeakerProperties) == 112, "VstSpeakerProperties layout");
static_assert(__builtin_offsetof(VstSpeakerProperties, type) == 80, "VstSpeakerProperties layout");
static_assert(sizeof(VstSpeakerArrangement) == 904, "VstSpeakerArrangement layout");
static_assert(__builtin_offsetof(VstSpeakerArrangement, speakers) == 8, "VstSpeakerArrangement layout");
#endif
#endif

#endif // HALVORINE_VST2_AEFFECTX_H
