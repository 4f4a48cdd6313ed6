#pragma once
// The band-limited wave tables, their cache file, and the oscillator reads.
//
// One process-wide block holds a sine and three banks (triangle, square, saw)
// of 1,024 tables each; table t of a bank carries the wave's first t harmonic
// terms. The block is loaded or built once per process and never changes
// afterwards, so the audio threads of every instance read it without locking.

#include <cstddef>
#include <functional>
#include <string>

#include "engine/FastMath.h"

namespace halvorine {

constexpr int kWaveTableLength = 2048;  // entries per single-cycle table
constexpr int kWaveTablesPerBank = 1024;

struct WaveTables
{
    float sineTable[kWaveTableLength];
    float triangleBank[kWaveTablesPerBank][kWaveTableLength];
    float squareBank[kWaveTablesPerBank][kWaveTableLength];
    float sawBank[kWaveTablesPerBank][kWaveTableLength];
};

// The cache file is the raw image of WaveTables: little-endian floats, no header.
constexpr std::size_t kWaveTableCacheBytes = 25174016;
static_assert(sizeof(WaveTables) == kWaveTableCacheBytes, "the cache file is the raw table block");

constexpr const char* kWaveTableCacheFileName = "halv_wt_cache.dat";
constexpr const char* kWaveTableNoticeTitle = "Waveform data not found";
// Shown with the cache file's full path appended directly.
constexpr const char* kWaveTableNoticeMessage =
    "Halvorine needs to create waveforms cache data.\n\nThis process will take a couple of minutes, please be patient.";

// The magnitude each part was divided by (the sine's is 1).
struct WaveTablePeaks
{
    float sine = 0.0f;
    float triangle = 0.0f;
    float square = 0.0f;
    float saw = 0.0f;
};

// Computes every table into `tables`, spread over the machine's cores.
// The running sums reproduce, float for float, a separate sum per table.
WaveTablePeaks buildWaveTables(WaveTables& tables);

// True only when the file exists and is exactly one table block long, in which
// case `tables` holds its contents. On false `tables` may be partly
// overwritten; the caller rebuilds. The values are not looked at.
bool readWaveTableCache(const std::string& path, WaveTables& tables);

// The largest magnitude any entry of built tables can have. Each part is
// multiplied by s = fl(1/p), p being the part's largest magnitude, found by
// comparison among the very values that are scaled, so every |v| <= p. In
// round-to-nearest single precision fl(1/p) = (1/p)(1 + d) with |d| <= 2^-24,
// hence |v| * s <= p * s <= 1 + 2^-24: at most the midpoint between 1 and the
// next float, 1 + 2^-23, which rounds to even, to 1. So no entry exceeds 1,
// whichever C library's sinf and cosf made the sums (p lies between 1 and 3
// for every part, far from overflow and subnormals).
constexpr float kWaveTableMagnitudeBound = 1.0f;

// True when every value is finite and at most kWaveTableMagnitudeBound in
// magnitude. A cache file of the right size that fails this is garbage (a
// damaged disk, another program's file): played, it makes every note NaN.
bool waveTableValuesInRange(const WaveTables& tables);

// readWaveTableCache, and also false when a value fails that check (each part
// of the file is checked as it is read). This is how the cache is loaded.
bool readCheckedWaveTableCache(const std::string& path, WaveTables& tables);

// Writes through a temporary file in the same folder that is renamed into
// place, so a reader never sees a partial file. False when nothing was stored.
bool writeWaveTableCache(const std::string& path, const WaveTables& tables);

enum class WaveTableSource
{
    kAlreadyLoaded,  // an earlier call in this process did the work
    kReadFromCache,
    kBuilt
};

// Called with the cache path just before a build; the plug-in shows its modal
// notice here when a display exists. The engine itself has no user interface.
using WaveTableBuildNotice = std::function<void(const std::string& cachePath)>;

// Makes the process-wide tables ready: the first call reads the cache file at
// `cachePath` or, when it is missing, of the wrong size or holds values the
// build cannot give, builds the tables (after the notice) and writes the file;
// every later call, from any instance or thread, returns at once. Tables are
// never rewritten while another instance may be rendering from them. An empty
// path builds without touching any file.
WaveTableSource loadOrBuildWaveTables(const std::string& cachePath,
                                      const WaveTableBuildNotice& showBuildNotice = {});

bool waveTablesReady();

namespace detail {
extern WaveTables waveTableStore;
}

// The process-wide tables; all zeros until loadOrBuildWaveTables has run.
inline const WaveTables& waveTables() { return detail::waveTableStore; }

// ---------------------------------------------------------------------------
// Oscillator reads. They run per sample and per voice, so they are inline:
// one division to choose the table, four loads with a wrap mask and a cubic;
// no call, no allocation. Phases are in radians; callers keep them in
// [0, 2*pi), but any phase, even a NaN, reads inside the table.

// Four-point third-order Hermite read. Index i is floor(phase * 2048 / 2pi),
// and the curve runs between entries i + 1 and i + 2, so the read is one
// entry ahead of the phase: phase 0 returns entry 1.
inline float wavetableRead(float phase, const float* table)
{
    const float y = phase * 325.94931f;
    const int i = floorByRounding(y);
    const float f = y - (float)i;
    const unsigned u = (unsigned)i;
    const float p0 = table[u & 2047u];
    const float p1 = table[(u + 1u) & 2047u];
    const float p2 = table[(u + 2u) & 2047u];
    const float p3 = table[(u + 3u) & 2047u];
    const float c = (p2 - p0) * 0.5f;
    const float w = c + (p1 - p2);
    const float a = w + (p1 - p2) + 0.5f * (p3 - p1);
    return ((a * f - (w + a)) * f + c) * f + p1;
}

// The table with as many harmonics as stay below half the sample rate at this
// phase increment: harmonic t moves t * increment per sample, below pi.
// 3.1415925 is one unit below the single-precision pi, so an increment of
// exactly pi/2 in single precision falls to table 1.
inline int bandLimitedTableIndex(float increment)
{
    const float q = 3.1415925f / increment;
    if (!(q >= 1.0f) || q >= 2147483648.0f)  // below 1, NaN, or beyond int range (a zero increment)
        return 1;
    if (q >= 1024.0f)
        return kWaveTablesPerBank - 1;
    return (int)q;
}

inline float oscSaw(float phase, float increment)
{
    return wavetableRead(phase, waveTables().sawBank[bandLimitedTableIndex(increment)]);
}

inline float oscSquare(float phase, float increment)
{
    return wavetableRead(phase, waveTables().squareBank[bandLimitedTableIndex(increment)]);
}

inline float oscTriangle(float phase, float increment)
{
    return wavetableRead(phase, waveTables().triangleBank[bandLimitedTableIndex(increment)]);
}

inline float oscSine(float phase) { return wavetableRead(phase, waveTables().sineTable); }

constexpr float kPulseWidthMin = 0.04f;
constexpr float kPulseWidthMax = 3.14f;

// Two band-limited saws a width apart; the mean is left uncorrected for the
// duty cycle.
inline float oscPulse(float phase, float increment, float width)
{
    if (width < kPulseWidthMin)
        width = kPulseWidthMin;
    if (width > kPulseWidthMax)
        width = kPulseWidthMax;
    return oscSaw(phase, increment) - oscSaw(phase + width, increment);
}

} // namespace halvorine
