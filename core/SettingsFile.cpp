#include "core/SettingsFile.h"

#include <atomic>
#include <cstdio>

#include "core/RawFile.h"
#include "patch/ProcessSettings.h"

namespace halvorine {

namespace {

constexpr SettingsBytes kDefaultSettings { 6, kOversamplingNone, 0, 1 };

// Before the first read of a process the settings count as all zero: a short
// file on that first read completes itself from zeros (which the checks turn
// into 6, 0, 0, 1), not from the defaults held in memory.
std::atomic<bool> settingsReadBefore { false };

SettingsBytes currentSettings()
{
    const ProcessSettings& s = processSettings();
    return { s.polyphony.load(), s.oversamplingMode.load(), s.hqDistortion.load(), s.reservedSetting.load() };
}

void storeSettings(const SettingsBytes& b)
{
    ProcessSettings& s = processSettings();
    s.polyphony.store(b.polyphony);
    s.oversamplingMode.store(b.oversamplingMode);
    s.hqDistortion.store(b.hqDistortion);
    s.reservedSetting.store(b.reservedSetting);
}

} // namespace

SettingsBytes validateSettings(SettingsBytes s)
{
    switch (s.polyphony)
    {
        case 2: case 4: case 6: case 8: case 12: case 16: case 24: case 32: break;
        default: s.polyphony = kDefaultSettings.polyphony; break;
    }
    if (s.oversamplingMode > kOversamplingDouble)
        s.oversamplingMode = kDefaultSettings.oversamplingMode;
    if (s.hqDistortion > 1)
        s.hqDistortion = kDefaultSettings.hqDistortion;
    if (s.reservedSetting < 1 || s.reservedSetting > 4)
        s.reservedSetting = kDefaultSettings.reservedSetting;
    return s;
}

SettingsBytes settingsFromFileBytes(const uint8_t* data, std::size_t size, SettingsBytes current)
{
    uint8_t* fields[kSettingsFileBytes] = { &current.polyphony, &current.oversamplingMode, &current.hqDistortion,
                                            &current.reservedSetting };
    for (std::size_t i = 0; i < kSettingsFileBytes && i < size; ++i)
        *fields[i] = data[i];
    return validateSettings(current);
}

void readSettingsFile(const std::string& path)
{
    const bool first = ! settingsReadBefore.exchange(true);
    // Only a regular file: a FIFO under this name would block the
    // constructor until something wrote to it.
    CRawFile file;
    if (! file.openForReading(path.c_str()))
    {
        storeSettings(kDefaultSettings);
        return;
    }
    uint8_t bytes[kSettingsFileBytes];
    const std::size_t got = file.read(bytes, sizeof(bytes));
    file.close();
    storeSettings(settingsFromFileBytes(bytes, got, first ? SettingsBytes { 0, 0, 0, 0 } : currentSettings()));
}

void writeSettingsFile(const std::string& path)
{
    const SettingsBytes b = currentSettings();
    const uint8_t bytes[kSettingsFileBytes] = { b.polyphony, b.oversamplingMode, b.hqDistortion, b.reservedSetting };
    // Skipped, like a file that cannot be opened, when the name is taken by
    // something else: opening a FIFO for writing would block the destructor.
    writeRegularFile(path.c_str(), bytes, sizeof(bytes));
}

} // namespace halvorine
