#pragma once
// A data folder of the tests' own: a fresh temporary folder whose plug-in
// "lives" there, with one default bank file per name (program 1 named after
// its file), listed by a rescan. The caller checks numBanks().

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "support/TempFolder.h"

namespace halvorine::test {

inline juce::File makeBankFolder(const std::string& prefix, std::initializer_list<const char*> names)
{
    const juce::File root = uniqueTempFolder(prefix);
    setDataFolderOwner(root.getChildFile("HalvorineDemo.so"));
    scanDataFolder();
    for (const char* name : names)
    {
        auto bank = std::make_unique<CBank>();
        std::memset(bank.get(), 0, sizeof(CBank));
        initBank(*bank);
        std::strncpy(bank->programs[0].name, name, 31);
        std::vector<uint8_t> image;
        appendBankFileImage(image, *bank);
        root.getChildFile(kDataFolderName).getChildFile(name).replaceWithData(image.data(), image.size());
    }
    rescanDataFolder();
    return root;
}

} // namespace halvorine::test
