/*
 * Sends a plug-in a fixed series of bad dispatcher calls: opcodes with a null pointer, then event
 * lists that are missing, miscounted or filled with broken entries. Each goes through the host's
 * dispatch, and the replies are ignored, so the proof is that the process goes on and that the one
 * good note is heard. The last list mixes that note with the broken events, so the block rendered
 * next should contain it.
 */
#include "tools/HostProbe.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace halvorine {

namespace {

// A VstEvents with room for `count` pointers, as pointer-sized words.
struct EventList
{
    // Two words hold the count and the reserved field, the rest the event pointers: nine events
    // take eleven words. At least two pointers are kept because VstEvents itself declares two.
    explicit EventList(int count) : words(2 + size_t(count < 2 ? 2 : count), nullptr) {}
    vst2::VstEvents* get() { return reinterpret_cast<vst2::VstEvents*>(words.data()); }
    vst2::VstEvent** pointers() { return &get()->events[0]; }
    std::vector<void*> words;
};

vst2::VstMidiSysexEvent sysexEvent(int byteSize, char* dump, int dumpBytes)
{
    vst2::VstMidiSysexEvent e {};
    e.type = vst2::kVstSysExType;
    e.byteSize = byteSize;
    e.dumpBytes = dumpBytes;
    e.sysexDump = dump;
    return e;
}

} // namespace

void CHostProbe::sendMalformedCalls(CVstHost& host)
{
    int calls = 0;
    for (int opcode : { int(vst2::effCanDo), int(vst2::effGetOutputProperties), int(vst2::effGetInputProperties),
                        int(vst2::effSetProgramName), int(vst2::effEditGetRect), int(vst2::effGetChunk) })
    {
        host.dispatch(opcode, 0, 0, nullptr);
        ++calls;
    }

    host.dispatch(vst2::effProcessEvents, 0, 0, nullptr);
    // The two entries behind the negative count are null, so a plug-in that reads them anyway gets
    // no event.
    EventList negative(2);
    negative.get()->numEvents = -5;
    host.dispatch(vst2::effProcessEvents, 0, 0, negative.get());
    calls += 2;

    // Static, so the bytes stay valid after this call returns.
    static char dump[] = { char(0xF0), 0x7D, 0x01, char(0xF7) };
    vst2::VstMidiSysexEvent nullDump = sysexEvent(sizeof(vst2::VstMidiSysexEvent), nullptr, 0);
    vst2::VstMidiSysexEvent nullDumpWithSize = sysexEvent(sizeof(vst2::VstMidiSysexEvent), nullptr, 4);
    vst2::VstMidiSysexEvent zeroSize = sysexEvent(sizeof(vst2::VstMidiSysexEvent), dump, 0);
    vst2::VstMidiSysexEvent negativeSize = sysexEvent(sizeof(vst2::VstMidiSysexEvent), dump, -4);
    vst2::VstMidiSysexEvent tinySysex = sysexEvent(16, dump, 4);
    vst2::VstMidiEvent tinyMidi {};
    tinyMidi.type = vst2::kVstMidiType;
    tinyMidi.byteSize = 4;
    // Key 61 differs from kGoodKey, so a note from this undersized event can be told from the good
    // one.
    tinyMidi.midiData[0] = char(0x90);
    tinyMidi.midiData[1] = 61;
    tinyMidi.midiData[2] = 100;
    // Zero initialisation leaves deltaFrames at 0, the block's first sample.
    vst2::VstMidiEvent good {};
    good.type = vst2::kVstMidiType;
    good.byteSize = sizeof(vst2::VstMidiEvent);
    good.midiData[0] = char(0x90);
    good.midiData[1] = char(kGoodKey);
    good.midiData[2] = char(kGoodVelocity);

    // The good note is the fifth of nine entries, with broken ones on both sides: a plug-in that
    // gives up at the first bad entry loses it.
    vst2::VstEvent* const mixed[] = { nullptr,
                                      reinterpret_cast<vst2::VstEvent*>(&nullDump),
                                      reinterpret_cast<vst2::VstEvent*>(&nullDumpWithSize),
                                      reinterpret_cast<vst2::VstEvent*>(&zeroSize),
                                      reinterpret_cast<vst2::VstEvent*>(&good),
                                      reinterpret_cast<vst2::VstEvent*>(&negativeSize),
                                      reinterpret_cast<vst2::VstEvent*>(&tinySysex),
                                      reinterpret_cast<vst2::VstEvent*>(&tinyMidi),
                                      nullptr };
    const int count = int(sizeof(mixed) / sizeof(mixed[0]));
    EventList list(count);
    list.get()->numEvents = count;
    std::memcpy(list.pointers(), mixed, sizeof(mixed));
    host.dispatch(vst2::effProcessEvents, 0, 0, list.get());
    ++calls;
    std::printf("malformed calls: %d sent\n", calls);
}

} // namespace halvorine
