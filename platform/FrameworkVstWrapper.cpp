// The framework's VST wrapper, compiled in this file instead of as the
// framework's own module source (core/CMakeLists.txt), so that the class is
// complete here and its two event stores can be named. They are private: an
// explicit instantiation is exempt from access checks, so instantiating a
// template with pointers to them hands the pointers to a friend function
// that this file alone can call. A framework that renamed or retyped either
// member fails to compile here rather than misbehaving.

#include <juce_audio_plugin_client/juce_audio_plugin_client_VST2.cpp>

#include "platform/FrameworkVstWrapper.h"

namespace halvorine {
namespace {

struct BlockEvents
{
    using Type = juce::MidiBuffer JuceVSTWrapper::*;
};
struct HostBoundEvents
{
    using Type = juce::VSTMidiEventList JuceVSTWrapper::*;
};
BlockEvents::Type memberPointer(BlockEvents);
HostBoundEvents::Type memberPointer(HostBoundEvents);

template <typename Tag, typename Tag::Type member>
struct PrivateMember
{
    friend typename Tag::Type memberPointer(Tag) { return member; }
};
template struct PrivateMember<BlockEvents, &JuceVSTWrapper::midiEvents>;
template struct PrivateMember<HostBoundEvents, &JuceVSTWrapper::outgoingEvents>;

JuceVSTWrapper& wrapperOf(void* wrapper)
{
    return *static_cast<JuceVSTWrapper*>(wrapper);
}

} // namespace

const juce::MidiBuffer& frameworkBlockEvents(void* wrapper)
{
    return wrapperOf(wrapper).*memberPointer(BlockEvents {});
}

void reserveFrameworkEvents(void* wrapper, int maxEvents, size_t maxBytes)
{
    JuceVSTWrapper& w = wrapperOf(wrapper);
    (w.*memberPointer(BlockEvents {})).ensureSize(maxBytes);
    (w.*memberPointer(HostBoundEvents {})).ensureSize(maxEvents);
}

} // namespace halvorine
