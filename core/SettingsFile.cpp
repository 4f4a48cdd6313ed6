#include "core/SettingsFile.h"

#include "core/RawFile.h"
#include "patch/ProcessSettings.h"
#include "platform/ReplaceFile.h"

namespace halvorine {

namespace {

constexpr SettingsBytes kDefaultSettings { 6, kOversamplingNone, 0, 1 };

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

SettingsBytes settingsFromFileBytes(const uint8_t* data, std::size_t size)
{
    // A file cut short (by a tool, or a write of an older version killed
    // halfway) must not complete itself from whatever the process held: an
    // empty file would then mean half-rate rendering. The bytes it lacks
    // read as if the file were missing.
    SettingsBytes s = kDefaultSettings;
    uint8_t* fields[kSettingsFileBytes] = { &s.polyphony, &s.oversamplingMode, &s.hqDistortion, &s.reservedSetting };
    for (std::size_t i = 0; i < kSettingsFileBytes && i < size; ++i)
        *fields[i] = data[i];
    return validateSettings(s);
}

void readSettingsFile(const std::string& path)
{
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
    storeSettings(settingsFromFileBytes(bytes, got));
}

void writeSettingsFile(const std::string& path)
{
    const SettingsBytes b = currentSettings();
    const uint8_t bytes[kSettingsFileBytes] = { b.polyphony, b.oversamplingMode, b.hqDistortion, b.reservedSetting };
    // Replaced whole, never truncated in place: an instance starting in
    // another host process reads the old four bytes or the new ones. Skipped,
    // like a file that cannot be written, when the name is taken by something
    // other than a file (a FIFO, a folder).
    replaceFileUtf8(path.c_str(), bytes, sizeof(bytes));
}

} // namespace halvorine
