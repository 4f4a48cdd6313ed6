// Golden renders of whole programs: seeded random programs (every mode byte,
// all four layers, the effects, the bank tail's chorus type and bypass bits)
// play a phrase with velocities, mod wheel, pitch bend and the sustain pedal
// (and, in a second set, all notes off) through the block render, in all three oversampling modes with and without
// HQ distortion, and the output bits must hash to the values below. Any
// change in the sound, however small, changes a hash.
//
// The wave tables are filled here from a sine polynomial of our own instead
// of the C library's sinf, whose last bits depend on the CPU, so the hashes
// hold on every x86-64 machine. Regenerate them only on purpose: run with
// HALVORINE_PRINT_GOLDEN=1 and paste the printed rows.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"
#include "engine/SynthEngine.h"
#include "engine/VoiceLanes.h"
#include "engine/WaveTables.h"
#include "support/GoldenBits.h"
#include "support/RandomProgram.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

class GoldenHost : public IHostContext
{
public:
    double hostSampleRate() const override { return 48000.0; }
    bool hostTempo(double& bpm) const override
    {
        bpm = 132.0;
        return true;
    }
};

// sin(2 pi x) for x in [0, 1) from a fixed polynomial, in the written order.
float polySine(float x)
{
    float t = x - 0.5f; // sin(2 pi x) = -sin(2 pi t)
    const float u = t * 6.2831855f;
    const float u2 = u * u;
    float p = -2.5052108e-08f;
    p = p * u2 + 2.7557319e-06f;
    p = p * u2 + -1.9841270e-04f;
    p = p * u2 + 8.3333333e-03f;
    p = p * u2 + -1.6666667e-01f;
    p = p * u2 + 1.0f;
    return -(u * p);
}

// Tables whose entries depend on both the table and the entry, so the
// band-limited choice and every interpolation point show in the output.
void fillDeterministicTables()
{
    static bool done = false;
    if (done)
        return;
    WaveTables& w = detail::waveTableStore;
    for (int j = 0; j < kWaveTableLength; ++j)
    {
        const float x = (float) j / (float) kWaveTableLength;
        w.sineTable[j] = polySine(x);
        for (int t = 0; t < kWaveTablesPerBank; ++t)
        {
            const float mixIn = (float) t / (float) kWaveTablesPerBank;
            const float second = polySine((float) ((2 * j) % kWaveTableLength) / (float) kWaveTableLength);
            w.sawBank[t][j] = polySine(x) * (1.0f - mixIn) + second * 0.5f * mixIn;
            w.squareBank[t][j] = (x < 0.5f ? 0.8f : -0.8f) * (0.5f + 0.5f * mixIn) + polySine(x) * 0.2f;
            w.triangleBank[t][j] = (x < 0.5f ? 4.0f * x - 1.0f : 3.0f - 4.0f * x) * 0.9f + second * 0.1f * mixIn;
        }
    }
    done = true;
}

struct GoldenCase
{
    uint32_t seed;
    uint8_t oversampling;
    uint8_t hq;
    uint64_t hash; // of the left and right outputs, interleaved
};

// Printed by a run with HALVORINE_PRINT_GOLDEN=1 from the one-voice-at-a-time
// render, before the voices were rendered side by side.
// clang-format off
const GoldenCase kGoldenCases[] = {
    { 1u, kOversamplingHalf, 0, 0xd56d3c4a64512175ull },
    { 2u, kOversamplingHalf, 1, 0x162e28d19ebdf13full },
    { 3u, kOversamplingNone, 0, 0x5b373f09079bf738ull },
    { 4u, kOversamplingNone, 1, 0x4c21b9616a66b6b4ull },
    { 5u, kOversamplingDouble, 0, 0x7b38a135369f8512ull },
    { 6u, kOversamplingDouble, 1, 0xbf0adb8624cbed9aull },
    { 7u, kOversamplingHalf, 1, 0xe8b22a3d427e9de5ull },
    { 8u, kOversamplingNone, 1, 0xd11634f8461a9fcbull },
    { 9u, kOversamplingDouble, 1, 0x650bb5a34a6c456dull },
    { 10u, kOversamplingNone, 0, 0x6d94802cee9f3936ull },
    { 11u, kOversamplingDouble, 0, 0x464e9ada5751cd0full },
    { 12u, kOversamplingHalf, 0, 0x40ecc775237bac22ull },
};

// The same phrase generator with all notes off as a ninth kind of event.
const GoldenCase kAllNotesOffCases[] = {
    { 21u, kOversamplingHalf, 0, 0x50b421d57c6e0492ull },
    { 22u, kOversamplingNone, 1, 0x6b91b1fad717d208ull },
    { 23u, kOversamplingDouble, 0, 0x0065230799e83f07ull },
    { 24u, kOversamplingNone, 0, 0xf0d638aebd4ab75eull },
    { 25u, kOversamplingDouble, 1, 0x60e4d200fb9e7d59ull },
    { 26u, kOversamplingHalf, 1, 0x66194ff3e37c4685ull },
};
// clang-format on

struct Settings
{
    Settings()
    {
        polyphony = processSettings().polyphony.load();
        oversampling = processSettings().oversamplingMode.load();
        hq = processSettings().hqDistortion.load();
    }
    ~Settings()
    {
        processSettings().polyphony = polyphony;
        processSettings().oversamplingMode = oversampling;
        processSettings().hqDistortion = hq;
    }
    uint8_t polyphony, oversampling, hq;
};

uint64_t renderGolden(const GoldenCase& c, int* audible = nullptr, bool withAllNotesOff = false)
{
    fillDeterministicTables();
    Settings keep;
    const uint8_t polyphonies[] = { 2, 4, 6, 8, 12, 16, 24, 32 };
    ProgramRandom r { c.seed * 2654435761u };
    processSettings().polyphony = polyphonies[r.below(8)];
    processSettings().oversamplingMode = c.oversampling;
    processSettings().hqDistortion = c.hq;

    auto bank = std::make_unique<CBank>();
    std::memset(bank.get(), 0, sizeof(CBank));
    initBank(*bank);
    const uint8_t program = (uint8_t) r.below(128);
    for (CLayer& L : bank->programs[program].layers)
    {
        randomLayer(L, r);
        L.layerEnabled = (uint8_t) (r.below(4) != 0);
    }
    bank->programs[program].layers[0].layerEnabled = 1;
    bank->globals.chorusType = (uint8_t) r.below(2);
    bank->globals.fxBypass = (uint8_t) (r.below(2) == 0 ? 0 : r.below(32));
    bank->globals.masterVolume = 0.6f + 0.4f * r.unit();

    GoldenHost host;
    seedRandom(0x5EEDu); // the noise tables, filled by the first voice in the process
    auto engine = std::make_unique<CSynthEngine>(*bank, program, host);
    seedRandom(0xC0FFEEu + c.seed);

    // The phrase: 24 blocks of 512 samples; events fall inside blocks, so
    // each block renders in slices as the processor's driver cuts it.
    BitHash hash;
    std::vector<float> left(512), right(512);
    const uint8_t chord[] = { 48, 55, 60, 64, 67, 71, 74, 79 };
    for (int block = 0; block < 24; ++block)
    {
        engine->beginBlock();
        int done = 0;
        auto renderTo = [&](int at) {
            if (at > done)
            {
                engine->renderBlock(left.data() + done, right.data() + done, at - done);
                done = at;
            }
        };
        const int events = (int) r.below(4);
        int at = 0;
        for (int e = 0; e < events; ++e)
        {
            at += (int) r.below((uint32_t) (512 - at) / 2 + 1);
            renderTo(at);
            switch (r.below(withAllNotesOff ? 9 : 8))
            {
            case 0:
            case 1:
            case 2:
                engine->noteOn(chord[r.below(8)] + (uint8_t) (12 * r.below(2)), (uint8_t) (1 + r.below(127)));
                break;
            case 3:
            case 4: engine->noteOff(chord[r.below(8)]); break;
            case 5: bank->globals.modWheel = r.unit(); break;
            case 6: bank->globals.pitchBend = r.unit(); break;
            case 8:
                engine->allNotesOff();
                break;
            default:
                engine->setSustain(engine->sustainDown == 0);
                break;
            }
        }
        renderTo(512);
        for (int i = 0; i < 512; ++i)
        {
            hash.add(left[(size_t) i]);
            hash.add(right[(size_t) i]);
            if (audible != nullptr && left[(size_t) i] != 0.0f)
                ++*audible;
        }
    }
    return hash.h;
}

bool printGolden()
{
    const char* v = std::getenv("HALVORINE_PRINT_GOLDEN");
    return v != nullptr && v[0] == '1';
}

template <size_t N> void expectGoldenHashes(const GoldenCase (&cases)[N], bool withAllNotesOff)
{
    int silentPrograms = 0;
    for (const GoldenCase& c : cases)
    {
        int audible = 0;
        const uint64_t h = renderGolden(c, &audible, withAllNotesOff);
        // A hash of silence would pin nothing.
        if (audible < 2000)
            ++silentPrograms;
        if (printGolden())
            std::printf("    { %uu, %s, %d, 0x%016llxull },\n", c.seed,
                        c.oversampling == kOversamplingHalf   ? "kOversamplingHalf"
                        : c.oversampling == kOversamplingNone ? "kOversamplingNone"
                                                              : "kOversamplingDouble",
                        (int) c.hq, (unsigned long long) h);
        else
            EXPECT_EQ(h, c.hash) << "seed " << c.seed;
    }
    EXPECT_LE(silentPrograms, int(N) / 6);
}

} // namespace

TEST(GoldenRender, RandomProgramsInEveryModeHashAsCommitted)
{
    expectGoldenHashes(kGoldenCases, false);
}

// All notes off among the phrase's events, with and without the pedal down:
// the releases it starts are heard in the hash.
TEST(GoldenRender, PhrasesWithAllNotesOffHashAsCommitted)
{
    expectGoldenHashes(kAllNotesOffCases, true);
}

// The same renders with every voice lane width the CPU runs: one hash each.
TEST(GoldenRender, LaneWidthsRenderTheSameBits)
{
    setVoiceLaneWidth(4);
    const uint64_t narrow = renderGolden(kGoldenCases[5]);
    setVoiceLaneWidth(8);
    const uint64_t wide = renderGolden(kGoldenCases[5]);
    setVoiceLaneWidth(0);
    EXPECT_EQ(narrow, wide);
    EXPECT_EQ(narrow, kGoldenCases[5].hash);
}
