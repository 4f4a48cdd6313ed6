#pragma once
// What one paint of the editor shows, copied in one go.
//
// The audio thread writes the bank image (running state, MIDI controllers)
// and the interaction bytes while the message thread paints. Paint therefore
// takes the processor's callback lock just long enough to copy the few
// records it shows (about 2 kB), releases it, and draws from the copy: the
// audio thread is never kept waiting for a paint, and a paint never sees a
// record half written.

#include <cstdint>

#include "engine/HostContext.h"
#include "patch/PatchRecords.h"

namespace halvorine {

class CHalvorine;

struct CPanelSnapshot : public IHostContext
{
    uint8_t currentProgram = 0;
    uint8_t currentBank = 0;
    uint8_t senseMode = 0;
    uint8_t activeControl = 0;
    uint8_t fxPanel = 0;
    uint8_t activeVoiceCount = 0;

    CBankGlobals globals {};
    CProgram program {}; // the current program, all four layers

    // Bank list entry `currentBank` with its extension, NUL-terminated; empty
    // when the list is empty or shorter than `currentBank` (another
    // instance's rescan can shorten the process-wide list under us).
    int numBanks = 0;
    char bankName[256] {};

    // The host rate and the tempo the audio thread last saw (0: none yet).
    double sampleRate = 0.0;
    double tempoBpm = 0.0;

    // The edited layer as an index that is safe to use: a bank file can hold
    // any byte there, and a value above 3 shows (and edits) layer A.
    int editedLayerIndex() const { return globals.editedLayer < kNumLayers ? globals.editedLayer : 0; }
    const CLayer& layer() const { return program.layers[editedLayerIndex()]; }

    // IHostContext: the time conversions of the status lines run on these
    // copies, never on the host's play head from the message thread.
    double hostSampleRate() const override { return sampleRate; }
    bool hostTempo(double& bpm) const override
    {
        bpm = tempoBpm;
        return tempoBpm != 0.0;
    }

    // Copies everything paint shows from `processor`.
    void take(CHalvorine& processor);
};

} // namespace halvorine
