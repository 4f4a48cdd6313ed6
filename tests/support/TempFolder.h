#pragma once
// A fresh, uniquely named folder under the system's temporary folder.
// CTest runs test cases as parallel processes, so a name picked by "does it
// exist yet?" can be picked twice; mkdtemp creates the folder atomically.

#include <cstdlib>
#include <string>

#include <juce_core/juce_core.h>

namespace halvorine::test {

inline juce::File uniqueTempFolder(const std::string& prefix)
{
    const juce::File base = juce::File::getSpecialLocation(juce::File::tempDirectory);
    std::string pattern = base.getChildFile(prefix + "XXXXXX").getFullPathName().toStdString();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(pattern);
}

} // namespace halvorine::test
