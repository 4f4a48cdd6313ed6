#pragma once
// Eight tables of 256 white-noise values, the source of oscillator 2's
// synced (pitched) noise. Process-wide and read by every voice of every
// instance.

namespace halvorine {

constexpr int kNumNoiseTables = 8;
constexpr int kNoiseTableSize = 256;

extern float noiseTables[kNumNoiseTables][kNoiseTableSize];

// Fills the tables on the first call in the process and does nothing after
// that. Every voice constructor calls it. Filling only once means an instance
// constructed later never rewrites values another instance is reading on its
// audio thread; the first call completes before any caller returns, so no
// voice can read a half-filled table.
void fillNoiseTablesOnce();

} // namespace halvorine
