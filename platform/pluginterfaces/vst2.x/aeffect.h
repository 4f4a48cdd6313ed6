// Our own declaration of the VST 2.4 binary interface, part 1: the effect
// record, the host callback and the opcodes of the original interface.
//
// Written from the interface's published numbers and layouts. It is included
// inside a namespace (the framework's wrapper puts it in `Vst2`), so it must
// not pull in any system header: the integer types are spelled out here.
// Layouts rely on the compiler's natural alignment, which is the interface's
// own packing on 64-bit x86; never wrap this in a #pragma pack.

#ifndef HALVORINE_VST2_AEFFECT_H
#define HALVORINE_VST2_AEFFECT_H

// The interface version a 2.4 plug-in and host report (effGetVstVersion,
// audioMasterVersion). The wrapper names it unqualified, so it is a macro.
#define kVstVersion 2400

typedef short VstInt16;
typedef int VstInt32;
typedef long long VstInt64;

// Integers that carry pointers in dispatcher and callback arguments: 64 bits
// wide on every 64-bit target, which moves every AEffect field after them.
#if defined(_WIN64) || defined(__LP64__) || defined(__x86_64__) || defined(__aarch64__)
typedef long long VstIntPtr;
#else
typedef int VstIntPtr;
#endif

struct AEffect;

typedef VstIntPtr (*audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                         VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr (*AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                           VstIntPtr value, void* ptr, float opt);
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         VstInt32 sampleFrames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float parameter);
typedef float (*AEffectGetParameterProc)(AEffect* effect, VstInt32 index);

// 'VstP', first character in the most significant byte.
enum { kEffectMagic = 0x56737450 };

// What the plug-in hands the host from its entry point. Offsets in the
// comments are those of a 64-bit build; the static_asserts below hold them.
struct AEffect
{
    VstInt32 magic;                           //   0  kEffectMagic
    AEffectDispatcherProc dispatcher;         //   8
    AEffectProcessProc process;               //  16  accumulating process, retired in 2.4
    AEffectSetParameterProc setParameter;     //  24
    AEffectGetParameterProc getParameter;     //  32
    VstInt32 numPrograms;                     //  40
    VstInt32 numParams;                       //  44
    VstInt32 numInputs;                       //  48
    VstInt32 numOutputs;                      //  52
    VstInt32 flags;                           //  56  VstAEffectFlags
    VstIntPtr resvd1;                         //  64  host's own, zero from the plug-in
    VstIntPtr resvd2;                         //  72
    VstInt32 initialDelay;                    //  80  latency in samples
    VstInt32 realQualities;                   //  84  unused since 2.4
    VstInt32 offQualities;                    //  88  unused since 2.4
    float ioRatio;                            //  92  unused since 2.4
    void* object;                             //  96  the plug-in's own object
    void* user;                               // 104
    VstInt32 uniqueID;                        // 112  four characters, first in the high byte
    VstInt32 version;                         // 116  plug-in version
    AEffectProcessProc processReplacing;      // 120
    AEffectProcessDoubleProc processDoubleReplacing; // 128
    char future[56];                          // 136
};

enum VstAEffectFlags
{
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12
};

// Host to plug-in, through AEffect::dispatcher.
enum AEffectOpcodes
{
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,             // value: program index
    effGetProgram = 3,
    effSetProgramName = 4,         // ptr: text of the current program's new name
    effGetProgramName = 5,         // ptr: buffer for the current program's name
    effGetParamLabel = 6,          // index, ptr: buffer for the unit text
    effGetParamDisplay = 7,        // index, ptr: buffer for the value text
    effGetParamName = 8,           // index, ptr: buffer for the name
    effSetSampleRate = 10,         // opt: rate
    effSetBlockSize = 11,          // value: largest block
    effMainsChanged = 12,          // value: 1 resume, 0 suspend
    effEditGetRect = 13,           // ptr: receives an ERect*
    effEditOpen = 14,              // ptr: parent window
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,              // retired; answered 'NvEf' by old plug-ins
    effGetChunk = 23,              // index 0 bank, 1 program; ptr: receives void*; returns size
    effSetChunk = 24,              // index 0 bank, 1 program; value: size; ptr: data
    effNumOpcodes = 25
};

// Plug-in to host, through audioMasterCallback.
enum AudioMasterOpcodes
{
    audioMasterAutomate = 0,       // index, opt: a parameter the user changed
    audioMasterVersion = 1,        // returns the host's interface version
    audioMasterCurrentId = 2,      // returns the unique ID of the effect being loaded
    audioMasterIdle = 3
};

// Limits of the text buffers, excluding the terminating zero. Hosts are wise to
// give more: the framework writes up to 64 bytes for names.
enum VstStringConstants
{
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32
};

#if defined(__GNUC__) || defined(__clang__)
#if defined(__LP64__) || defined(_WIN64)
static_assert(sizeof(VstIntPtr) == 8 && sizeof(void*) == 8, "pointer-sized integers are 64-bit");
static_assert(sizeof(AEffect) == 192, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, dispatcher) == 8, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, setParameter) == 24, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, getParameter) == 32, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, numPrograms) == 40, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, flags) == 56, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, resvd1) == 64, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, initialDelay) == 80, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(__builtin_offsetof(AEffect, processDoubleReplacing) == 128, "AEffect layout");
#endif
#endif

#endif // HALVORINE_VST2_AEFFECT_H
