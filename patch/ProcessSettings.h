#pragma once
// The four settings every instance in the host process shares. They are read
// on the audio thread and written by the editor's menus and the settings file,
// so each byte is an atomic: a reader always sees a whole, legal value.
// Anything that must not change in the middle of a render block (the
// oversampling mode) is latched by the engine at the start of the block.

#include <atomic>
#include <cstdint>

namespace halvorine {

enum OversamplingMode : uint8_t
{
    kOversamplingHalf = 0,   // "2x undersampling"
    kOversamplingNone = 1,   // "No oversampling"
    kOversamplingDouble = 2  // "2x oversampling"
};

struct ProcessSettings
{
    std::atomic<uint8_t> polyphony { 6 };
    std::atomic<uint8_t> oversamplingMode { kOversamplingNone };
    std::atomic<uint8_t> hqDistortion { 0 };
    std::atomic<uint8_t> reservedSetting { 1 };
};

ProcessSettings& processSettings();

} // namespace halvorine
