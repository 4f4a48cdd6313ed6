#include "editor/PanelSnapshot.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/CHalvorine.h"
#include "core/DataFolder.h"
#include "core/EditorCommands.h"

namespace halvorine {

void CPanelSnapshot::take(CHalvorine& p)
{
    {
        const juce::ScopedLock lock(p.getCallbackLock());
        currentProgram = p.currentProgram;
        currentBank = p.currentBank;
        senseMode = p.senseMode;
        activeControl = p.activeControl;
        fxPanel = p.fxPanel;
        activeVoiceCount = p.activeVoiceCount;
        globals = p.bank.globals;
        program = p.bank.programs[validProgramIndex(currentProgram)];
    }
    sampleRate = p.getSampleRate();
    tempoBpm = p.publishedTempo();

    // The bank list has its own lock (DataFolder.h); a list shortened since
    // `currentBank` was set gives an empty name here.
    numBanks = halvorine::numBanks();
    const std::string name = halvorine::bankName(currentBank);
    const size_t n = std::min(name.size(), sizeof(bankName) - 1);
    std::memcpy(bankName, name.data(), n);
    bankName[n] = 0;
}

} // namespace halvorine
