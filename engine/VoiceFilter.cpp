/*
 * Defines the filter-type names as two constant tables that share one index order.
 */
#include "engine/VoiceFilter.h"

namespace halvorine {

const char* const kFilterTypePopupTexts[kNumFilterTypes] = {
    "LowPass 12", "LowPass 24", "HghPass 24", "BndPass 24",
    "BndRjct 24", "HghPass 12", "Formant 24", "Phaser 8tp",
};

// The bracketed number is the index plus one: entry 7, the phaser, reads [08].
const char* const kFilterTypePanelTexts[kNumFilterTypes] = {
    "[01] LowPass 12", "[02] LowPass 24", "[03] HghPass 24", "[04] BndPass 24",
    "[05] BndRjct 24", "[06] Hghpass 12", "[07] Formant 24", "[08] Phaser 8Tp",
};

} // namespace halvorine
