#pragma once
// Builds a processor as the framework would and feeds it blocks.

#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/CHalvorine.h"

namespace halvorine::test {

struct TimedMessage
{
    int position;
    std::vector<uint8_t> bytes;
};

inline std::unique_ptr<CHalvorine> makeProcessor()
{
    return std::unique_ptr<CHalvorine>(static_cast<CHalvorine*>(createPluginFilter()));
}

// Renders one block of n samples with the given events, under the callback
// lock as the framework's wrapper does. Returns the output buffer.
inline juce::AudioBuffer<float> runBlock(CHalvorine& p, int n, const std::vector<TimedMessage>& events, int channels = 2)
{
    juce::MidiBuffer midi;
    for (const auto& e : events)
        midi.addEvent(e.bytes.data(), int(e.bytes.size()), e.position);
    juce::AudioBuffer<float> out(channels, n);
    out.clear();
    const juce::ScopedLock lock(p.getCallbackLock());
    p.processBlock(out, midi);
    return out;
}

inline TimedMessage cc(int position, int channel, int controller, int value)
{
    return { position, { uint8_t(0xB0 | (channel & 15)), uint8_t(controller), uint8_t(value) } };
}
inline TimedMessage noteOn(int position, int note, int velocity, int channel = 0)
{
    return { position, { uint8_t(0x90 | channel), uint8_t(note), uint8_t(velocity) } };
}
inline TimedMessage noteOff(int position, int note, int channel = 0)
{
    return { position, { uint8_t(0x80 | channel), uint8_t(note), 0 } };
}
inline TimedMessage programChange(int position, int program)
{
    return { position, { 0xC0, uint8_t(program) } };
}
inline TimedMessage pitchBend(int position, int lsb, int msb)
{
    return { position, { 0xE0, uint8_t(lsb), uint8_t(msb) } };
}

} // namespace halvorine::test
