#pragma once
// The framework's VST wrapper keeps the events a host hands in for the next
// block in a MIDI buffer of its own (emptied, never freed, after each block)
// and copies them into an event list of its own to send back to the host.
// Both grow on the audio thread when a block brings more events than they
// have room for. These functions reach them for our entry point, which gives
// them room before the first block and hands on no event that would make
// them grow. `wrapper` is the `object` field of an effect that the
// framework's entry point made.

#include <cstddef>

#include <juce_audio_basics/juce_audio_basics.h>

namespace halvorine {

// The events held for the wrapper's next block, in the order it will pass
// them to the processor.
const juce::MidiBuffer& frameworkBlockEvents(void* wrapper);

// Room for `maxEvents` events in the list for the host and `maxBytes` bytes
// in the buffer. Only grows; suspending the effect frees the list again.
void reserveFrameworkEvents(void* wrapper, int maxEvents, size_t maxBytes);

} // namespace halvorine
