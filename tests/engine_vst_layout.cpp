// The interface header against the binary layout and numbers that real hosts
// and plug-ins use on 64-bit Linux. Included inside a namespace exactly as the
// framework's wrapper includes it, which also proves it needs no system header.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace vst {
#include "platform/pluginterfaces/vst2.x/aeffect.h"
#include "platform/pluginterfaces/vst2.x/aeffectx.h"
} // namespace vst

namespace {

// One measured number beside the one it must equal. The macros below fill rows by position, so the
// order name, actual, expected must not change: swapping the last two would still compile and only
// turn the failure message round.
struct LayoutRow
{
    const char* name;
    size_t actual;
    size_t expected;
};

// The # operator turns the type into its own label, so HALV_SIZE(AEffect, 192) becomes {
// "AEffect", sizeof(vst::AEffect), 192 } and name and measurement cannot drift apart.
#define HALV_SIZE(type, bytes) { #type, sizeof(vst::type), bytes }
// The three adjacent string literals join into one, so HALV_FIELD(AEffect, flags, 56) is labelled
// AEffect::flags. offsetof needs a standard-layout type, so a virtual method added to one of these
// structs would break the ground this stands on.
#define HALV_FIELD(type, field, offset) { #type "::" #field, offsetof(vst::type, field), offset }

// Total sizes catch a wrong tail or a wrong array length that offsets alone leave open. Several
// follow from the offsets in the next test: VstSpeakerArrangement is 8 bytes of header plus 8
// speakers of 112, which is 904, and VstEvents is 16 plus two 8-byte pointers, which is 32.
TEST(VstInterfaceLayout, StructSizes)
{
    const LayoutRow rows[] = {
        HALV_SIZE(VstInt16, 2),
        HALV_SIZE(VstInt32, 4),
        HALV_SIZE(VstInt64, 8),
        HALV_SIZE(VstIntPtr, 8),
        HALV_SIZE(AEffect, 192),
        HALV_SIZE(VstEvent, 32),
        HALV_SIZE(VstEvents, 32),
        HALV_SIZE(VstMidiEvent, 32),
        HALV_SIZE(VstMidiSysexEvent, 48),
        HALV_SIZE(VstTimeInfo, 88),
        HALV_SIZE(ERect, 8),
        HALV_SIZE(VstPinProperties, 128),
        HALV_SIZE(VstParameterProperties, 152),
        HALV_SIZE(VstSpeakerProperties, 112),
        HALV_SIZE(VstSpeakerArrangement, 904),
    };
    // EXPECT does not stop the loop, so one run reports each row that is off. The pattern of
    // failures helps: a lone wrong row points to one struct, many at once to packing or pointer
    // size.
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// Offsets find what a size cannot, such as two neighbouring fields of equal size swapped. They
// also fix the padding: magic takes 4 bytes but dispatcher starts at 8, and flags at 56 is
// followed by resvd1 at 64, because 8-byte members are aligned to 8. Packing the structs more
// tightly would move everything after such a gap.
TEST(VstInterfaceLayout, FieldOffsets)
{
    // VstMidiEvent repeats the offsets of type, byteSize, deltaFrames and flags from VstEvent.
    // That shared head lets a receiver look at type through a VstEvent pointer before it casts to
    // the MIDI form, so the two groups of rows must change together or not at all.
    const LayoutRow rows[] = {
        HALV_FIELD(AEffect, magic, 0),
        HALV_FIELD(AEffect, dispatcher, 8),
        HALV_FIELD(AEffect, process, 16),
        HALV_FIELD(AEffect, setParameter, 24),
        HALV_FIELD(AEffect, getParameter, 32),
        HALV_FIELD(AEffect, numPrograms, 40),
        HALV_FIELD(AEffect, numParams, 44),
        HALV_FIELD(AEffect, numInputs, 48),
        HALV_FIELD(AEffect, numOutputs, 52),
        HALV_FIELD(AEffect, flags, 56),
        HALV_FIELD(AEffect, resvd1, 64),
        HALV_FIELD(AEffect, resvd2, 72),
        HALV_FIELD(AEffect, initialDelay, 80),
        HALV_FIELD(AEffect, realQualities, 84),
        HALV_FIELD(AEffect, offQualities, 88),
        HALV_FIELD(AEffect, ioRatio, 92),
        HALV_FIELD(AEffect, object, 96),
        HALV_FIELD(AEffect, user, 104),
        HALV_FIELD(AEffect, uniqueID, 112),
        HALV_FIELD(AEffect, version, 116),
        HALV_FIELD(AEffect, processReplacing, 120),
        HALV_FIELD(AEffect, processDoubleReplacing, 128),
        HALV_FIELD(AEffect, future, 136),

        HALV_FIELD(VstEvent, type, 0),
        HALV_FIELD(VstEvent, byteSize, 4),
        HALV_FIELD(VstEvent, deltaFrames, 8),
        HALV_FIELD(VstEvent, flags, 12),
        HALV_FIELD(VstEvent, data, 16),
        HALV_FIELD(VstEvents, numEvents, 0),
        HALV_FIELD(VstEvents, reserved, 8),
        HALV_FIELD(VstEvents, events, 16),

        HALV_FIELD(VstMidiEvent, type, 0),
        HALV_FIELD(VstMidiEvent, byteSize, 4),
        HALV_FIELD(VstMidiEvent, deltaFrames, 8),
        HALV_FIELD(VstMidiEvent, flags, 12),
        HALV_FIELD(VstMidiEvent, noteLength, 16),
        HALV_FIELD(VstMidiEvent, noteOffset, 20),
        HALV_FIELD(VstMidiEvent, midiData, 24),
        HALV_FIELD(VstMidiEvent, detune, 28),
        HALV_FIELD(VstMidiEvent, noteOffVelocity, 29),
        HALV_FIELD(VstMidiEvent, reserved1, 30),
        HALV_FIELD(VstMidiEvent, reserved2, 31),

        HALV_FIELD(VstMidiSysexEvent, type, 0),
        HALV_FIELD(VstMidiSysexEvent, deltaFrames, 8),
        HALV_FIELD(VstMidiSysexEvent, flags, 12),
        HALV_FIELD(VstMidiSysexEvent, dumpBytes, 16),
        HALV_FIELD(VstMidiSysexEvent, resvd1, 24),
        HALV_FIELD(VstMidiSysexEvent, sysexDump, 32),
        HALV_FIELD(VstMidiSysexEvent, resvd2, 40),

        HALV_FIELD(VstTimeInfo, samplePos, 0),
        HALV_FIELD(VstTimeInfo, sampleRate, 8),
        HALV_FIELD(VstTimeInfo, nanoSeconds, 16),
        HALV_FIELD(VstTimeInfo, ppqPos, 24),
        HALV_FIELD(VstTimeInfo, tempo, 32),
        HALV_FIELD(VstTimeInfo, barStartPos, 40),
        HALV_FIELD(VstTimeInfo, cycleStartPos, 48),
        HALV_FIELD(VstTimeInfo, cycleEndPos, 56),
        HALV_FIELD(VstTimeInfo, timeSigNumerator, 64),
        HALV_FIELD(VstTimeInfo, timeSigDenominator, 68),
        HALV_FIELD(VstTimeInfo, smpteOffset, 72),
        HALV_FIELD(VstTimeInfo, smpteFrameRate, 76),
        HALV_FIELD(VstTimeInfo, samplesToNextClock, 80),
        HALV_FIELD(VstTimeInfo, flags, 84),

        HALV_FIELD(ERect, top, 0),
        HALV_FIELD(ERect, left, 2),
        HALV_FIELD(ERect, bottom, 4),
        HALV_FIELD(ERect, right, 6),

        HALV_FIELD(VstPinProperties, label, 0),
        HALV_FIELD(VstPinProperties, flags, 64),
        HALV_FIELD(VstPinProperties, arrangementType, 68),
        HALV_FIELD(VstPinProperties, shortLabel, 72),
        HALV_FIELD(VstPinProperties, future, 80),

        HALV_FIELD(VstParameterProperties, stepFloat, 0),
        HALV_FIELD(VstParameterProperties, smallStepFloat, 4),
        HALV_FIELD(VstParameterProperties, largeStepFloat, 8),
        HALV_FIELD(VstParameterProperties, label, 12),
        HALV_FIELD(VstParameterProperties, flags, 76),
        HALV_FIELD(VstParameterProperties, minInteger, 80),
        HALV_FIELD(VstParameterProperties, maxInteger, 84),
        HALV_FIELD(VstParameterProperties, stepInteger, 88),
        HALV_FIELD(VstParameterProperties, largeStepInteger, 92),
        HALV_FIELD(VstParameterProperties, shortLabel, 96),
        HALV_FIELD(VstParameterProperties, displayIndex, 104),
        HALV_FIELD(VstParameterProperties, category, 106),
        HALV_FIELD(VstParameterProperties, numParametersInCategory, 108),
        HALV_FIELD(VstParameterProperties, reserved, 110),
        HALV_FIELD(VstParameterProperties, categoryLabel, 112),
        HALV_FIELD(VstParameterProperties, future, 136),

        HALV_FIELD(VstSpeakerProperties, azimuth, 0),
        HALV_FIELD(VstSpeakerProperties, elevation, 4),
        HALV_FIELD(VstSpeakerProperties, radius, 8),
        HALV_FIELD(VstSpeakerProperties, reserved, 12),
        HALV_FIELD(VstSpeakerProperties, name, 16),
        HALV_FIELD(VstSpeakerProperties, type, 80),
        HALV_FIELD(VstSpeakerProperties, future, 84),
        HALV_FIELD(VstSpeakerArrangement, type, 0),
        HALV_FIELD(VstSpeakerArrangement, numChannels, 4),
        HALV_FIELD(VstSpeakerArrangement, speakers, 8),
    };
    // The offsets say where a field begins and not what type it has; a field of the wrong width is
    // noticed only when it moves a later one or the struct's total size.
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// An offset gives the start of an array but not its length, so the extents are checked by
// themselves. sizeof does not evaluate its operand, which is why members can be named here without
// an object.
TEST(VstInterfaceLayout, ArrayExtents)
{
    // Hosts index these arrays by the interface's fixed counts.
    EXPECT_EQ(sizeof(vst::VstSpeakerArrangement::speakers) / sizeof(vst::VstSpeakerProperties), 8u);
    // Two is only the declared extent. Hosts allocate a longer block when they pass more events,
    // and numEvents holds the real count.
    EXPECT_EQ(sizeof(vst::VstEvents::events) / sizeof(vst::VstEvent*), 2u);
    // The reserve fills AEffect to its end: it starts at 136, and 136 + 56 is the 192 bytes of the
    // whole struct. A field carved out of it must shorten it by the same amount.
    EXPECT_EQ(sizeof(vst::AEffect::future), 56u);
    // Bytes 24 to 27 of the event, so detune follows directly at 28 with no padding between.
    EXPECT_EQ(sizeof(vst::VstMidiEvent::midiData), 4u);
}

// The counterpart of LayoutRow for constants. Its numbers are signed because some speaker
// arrangements are negative, such as kSpeakerArrUserDefined at -2.
struct NumberRow
{
    const char* name;
    long long actual;
    long long expected;
};

// The cast brings enumerators of different enum types into one column, so a single table can hold
// opcodes, flags and lengths.
#define HALV_NUMBER(name, value) { #name, (long long) vst::name, value }

TEST(VstInterfaceNumbers, OpcodesFlagsAndConstants)
{
    // kVstVersion is written out by hand because it is a preprocessor macro: HALV_NUMBER would put
    // vst:: in front of its expanded number, which does not compile. The rows are samples spread
    // along each list. Where an enum counts up by itself, one entry lost between effEditIdle at 19
    // and effGetChunk at 23 would shift the latter to 22 and be caught here.
    const NumberRow rows[] = {
        { "kVstVersion", kVstVersion, 2400 },
        HALV_NUMBER(kEffectMagic, 0x56737450),
        HALV_NUMBER(effOpen, 0),
        HALV_NUMBER(effClose, 1),
        HALV_NUMBER(effSetProgram, 2),
        HALV_NUMBER(effGetProgramName, 5),
        HALV_NUMBER(effGetParamName, 8),
        HALV_NUMBER(effSetSampleRate, 10),
        HALV_NUMBER(effSetBlockSize, 11),
        HALV_NUMBER(effMainsChanged, 12),
        HALV_NUMBER(effEditIdle, 19),
        HALV_NUMBER(effGetChunk, 23),
        HALV_NUMBER(effSetChunk, 24),
        HALV_NUMBER(effProcessEvents, 25),
        HALV_NUMBER(effGetProgramNameIndexed, 29),
        HALV_NUMBER(effGetPlugCategory, 35),
        HALV_NUMBER(effGetEffectName, 45),
        HALV_NUMBER(effGetVendorString, 47),
        HALV_NUMBER(effGetProductString, 48),
        HALV_NUMBER(effGetVendorVersion, 49),
        HALV_NUMBER(effCanDo, 51),
        HALV_NUMBER(effGetVstVersion, 58),
        HALV_NUMBER(effGetSpeakerArrangement, 69),
        HALV_NUMBER(effSetProcessPrecision, 77),
        HALV_NUMBER(effGetNumMidiOutputChannels, 79),
        HALV_NUMBER(audioMasterAutomate, 0),
        HALV_NUMBER(audioMasterVersion, 1),
        HALV_NUMBER(audioMasterWantMidi, 6),
        HALV_NUMBER(audioMasterGetTime, 7),
        HALV_NUMBER(audioMasterProcessEvents, 8),
        HALV_NUMBER(audioMasterIOChanged, 13),
        HALV_NUMBER(audioMasterGetSampleRate, 16),
        HALV_NUMBER(audioMasterGetBlockSize, 17),
        HALV_NUMBER(audioMasterGetCurrentProcessLevel, 23),
        HALV_NUMBER(audioMasterGetVendorString, 32),
        HALV_NUMBER(audioMasterCanDo, 37),
        HALV_NUMBER(audioMasterUpdateDisplay, 42),
        HALV_NUMBER(audioMasterEndEdit, 44),
        HALV_NUMBER(effFlagsHasEditor, 0x1),
        HALV_NUMBER(effFlagsCanReplacing, 0x10),
        HALV_NUMBER(effFlagsProgramChunks, 0x20),
        HALV_NUMBER(effFlagsIsSynth, 0x100),
        HALV_NUMBER(effFlagsNoSoundInStop, 0x200),
        HALV_NUMBER(effFlagsCanDoubleReplacing, 0x1000),
        HALV_NUMBER(kVstMidiType, 1),
        HALV_NUMBER(kVstSysExType, 6),
        HALV_NUMBER(kVstTransportPlaying, 0x2),
        HALV_NUMBER(kVstPpqPosValid, 0x200),
        HALV_NUMBER(kVstTempoValid, 0x400),
        HALV_NUMBER(kVstTimeSigValid, 0x2000),
        HALV_NUMBER(kVstClockValid, 0x8000),
        HALV_NUMBER(kVstSmpte2997dfps, 4),
        HALV_NUMBER(kVstSmpte60fps, 13),
        HALV_NUMBER(kPlugCategSynth, 2),
        HALV_NUMBER(kPlugCategGenerator, 11),
        HALV_NUMBER(kVstProcessLevelOffline, 4),
        HALV_NUMBER(kVstProcessPrecision64, 1),
        HALV_NUMBER(kVstPinIsActive, 1),
        HALV_NUMBER(kVstPinIsStereo, 2),
        HALV_NUMBER(kVstPinUseSpeaker, 4),
        HALV_NUMBER(kSpeakerArrUserDefined, -2),
        HALV_NUMBER(kSpeakerArrEmpty, -1),
        HALV_NUMBER(kSpeakerArrStereo, 1),
        HALV_NUMBER(kSpeakerArr51, 15),
        HALV_NUMBER(kSpeakerArr102, 28),
        HALV_NUMBER(kSpeakerL, 1),
        HALV_NUMBER(kSpeakerLfe2, 19),
        HALV_NUMBER(kVstMaxLabelLen, 64),
        HALV_NUMBER(kVstMaxShortLabelLen, 8),
        HALV_NUMBER(kVstMaxProgNameLen, 24),
    };
    // The three lengths at the end of the table tie in with the layout rows: label in
    // VstParameterProperties runs from 12 to 76, which is 64, and its shortLabel from 96 to 104,
    // which is 8.
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// The main check happens at compile time. C++ does not convert one enum type to another
// implicitly, so the array below builds only if both names are enumerators of AudioMasterOpcodesX.
TEST(VstInterfaceNumbers, ChangeNotificationsShareTheExtendedOpcodeType)
{
    // The wrapper stores both in a field of this enum type.
    const vst::AudioMasterOpcodesX pair[] = { vst::audioMasterUpdateDisplay, vst::audioMasterIOChanged };
    // Unscoped enumerators convert to int for the comparison, so the values that go over the wire
    // are checked along with the type.
    EXPECT_EQ(pair[0], 42);
    EXPECT_EQ(pair[1], 13);
}

} // namespace
