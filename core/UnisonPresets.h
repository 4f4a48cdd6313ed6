#pragma once
// Unison presets: a user-written text file, "unison.cfg" in the data folder,
// read once per process. A preset turns the current program into a stack of
// copies of layer A, each with its own gain, pan, octave and fine tune.

#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/PatchRecords.h"

namespace halvorine {

constexpr const char* kUnisonFileName = "unison.cfg";
constexpr int kMaxUnisonPresets = 64;
constexpr std::size_t kUnisonNameBytes = 32;  // at most 31 characters
constexpr std::size_t kUnisonLineChars = 255; // longer lines are cut here

struct CUnisonPreset
{
    char name[kUnisonNameBytes];
    int32_t layerOn[kNumLayers];
    float gain[kNumLayers];
    float pan[kNumLayers];
    int32_t octave[kNumLayers]; // shift, -2..2
    float fineTune[kNumLayers];
};

// One line into `preset` (zeroed first); fields the line does not supply
// stay 0, out-of-range numbers are clamped.
void parseUnisonLine(const char* line, CUnisonPreset& preset);

// A whole file image into `presets`; returns how many were stored (at most
// `maxPresets`; further preset lines are ignored).
int parseUnisonFile(const uint8_t* data, std::size_t size, CUnisonPreset* presets, int maxPresets);

// Loads the file at `path` into the process-wide table, on the first call of
// the process only (a missing file is not looked for again).
void loadUnisonPresets(const std::string& path);

int numUnisonPresets();

// A copy of entry `index`; false outside 0..numUnisonPresets()-1.
bool unisonPreset(int index, CUnisonPreset& out);

// Rewrites the layers of `program` from the preset: B..D (when on) become
// copies of layer A as it was before, then each layer gets its on flag,
// gain, pan, octave and fine tune. Senses are untouched.
void applyUnisonPreset(CProgram& program, const CUnisonPreset& preset);

// Tests: forget the loaded table so the next loadUnisonPresets reads again.
void resetUnisonPresetsForTesting();

} // namespace halvorine
