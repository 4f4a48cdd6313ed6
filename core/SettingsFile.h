#pragma once
// The 4-byte settings file: polyphony, oversampling mode, HQ distortion and a
// reserved byte, kept from one host session to the next. Every instance
// reads it when constructed and writes it when destroyed, so the instance
// destroyed last decides what the file holds.

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvorine {

constexpr const char* kSettingsFileName = "halvorine.cfg";
constexpr std::size_t kSettingsFileBytes = 4;

// The four bytes in file order.
struct SettingsBytes
{
    uint8_t polyphony;
    uint8_t oversamplingMode;
    uint8_t hqDistortion;
    uint8_t reservedSetting;
};

// Replaces each byte outside its legal set by that setting's default.
SettingsBytes validateSettings(SettingsBytes s);

// The settings a file of `size` bytes gives: bytes the file lacks take the
// values of a missing file, then the checks.
SettingsBytes settingsFromFileBytes(const uint8_t* data, std::size_t size);

// Sets the process-wide settings from the file at `path`, or to the defaults
// when it cannot be opened (an empty path opens nothing).
void readSettingsFile(const std::string& path);

// Replaces the file at `path` with the process-wide settings; silently
// nothing on failure.
void writeSettingsFile(const std::string& path);

} // namespace halvorine
