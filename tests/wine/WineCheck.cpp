// Helpers of scripts/wine-test.sh, built for the build machine:
//   banks DIR COUNT SEED [plain]   write COUNT bank files of seeded random programs
//   compare A.wav B.wav exact|level   compare two 32-bit float renders sample by sample
//   tables A.dat B.dat     compare two wave-table cache files float by float
//   bound A.dat            the largest magnitude of each part of a cache file;
//                          fails when one is above the bound the plug-in checks
//   values A.bin B.bin     compare two library-probe outputs group by group
// The renders compared are those of the Linux plug-in and of the Windows DLL
// under wine, so only this side needs the records.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FxFile.h"
#include "engine/WaveTables.h"
#include "patch/PatchRecords.h"
#include "support/RandomProgram.h"

namespace {

using namespace halvorine;

bool readFile(const char* path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The samples of a RIFF file's "data" chunk, which must be 32-bit float.
bool wavSamples(const char* path, std::vector<float>& samples)
{
    std::vector<uint8_t> bytes;
    if (! readFile(path, bytes) || bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const uint32_t size = le32(&bytes[at + 4]);
        if (std::memcmp(&bytes[at], "data", 4) == 0 && at + 8 + size <= bytes.size())
        {
            samples.resize(size / 4);
            std::memcpy(samples.data(), &bytes[at + 8], samples.size() * 4);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// Distance in units in the last place, across zero too.
int64_t ulpDistance(float a, float b)
{
    auto ordered = [](float x) {
        const int64_t b = bitsOf(x);
        return (b & 0x80000000) ? -(b & 0x7FFFFFFF) : b;
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Random programs without the sources that draw from the clock-seeded
// generator (stepped and smooth random LFO waves, random arpeggios, the
// noise oscillator, the phaser's anti-denormal trace): their renders differ
// from run to run on one machine already.
void keepDeterministic(CLayer& L, test::ProgramRandom& r)
{
    const uint8_t lfoWaves[] = { kLfoFallingSaw, kLfoTriangle, kLfoSquare, uint8_t(kLfoRetriggerBase + kLfoFallingSaw),
                                 uint8_t(kLfoRetriggerBase + kLfoTriangle), uint8_t(kLfoRetriggerBase + kLfoSquare) };
    L.lfo1Wave = lfoWaves[r.below(6)];
    L.arpMode = (uint8_t) r.below(3);
    if (L.osc2Wave == kWaveSineOrNoise || L.osc2Wave > kWaveSquare)
        L.osc2Wave = kWaveSaw;
    if (L.osc1Wave > kWaveSquare)
        L.osc1Wave = kWaveSaw;
    L.layerFx = (uint8_t) (L.layerFx & kLayerFxChorus);
}

// Programs that reach none of the float functions whose results differ
// between the two C libraries sample by sample: no folded distortion (sine)
// and no second LFO (sinf). The other distortions read the tanh table, which
// both builds fill alike; the limiter's expf agrees at the usual rates.
void keepOffDifferingCalls(CLayer& L)
{
    if (L.distortionType >= kDistPositiveFolded)
        L.distortionType = (uint8_t) (L.distortionType % kDistPositiveFolded);
    L.lfo2Amt = { 0.0f, 0.0f };
}

int writeBanks(const char* dir, int count, uint32_t seed, bool plain)
{
    for (int b = 0; b < count; ++b)
    {
        auto bank = std::make_unique<CBank>();
        std::memset(bank.get(), 0, sizeof(CBank));
        initBank(*bank);
        test::ProgramRandom r { (seed + uint32_t(b)) * 2654435761u };
        for (CProgram& program : bank->programs)
        {
            for (CLayer& L : program.layers)
            {
                test::randomLayer(L, r);
                keepDeterministic(L, r);
                if (plain)
                    keepOffDifferingCalls(L);
                L.layerEnabled = (uint8_t) (r.below(3) != 0);
            }
            program.layers[0].layerEnabled = 1;
            std::snprintf(program.name, sizeof(program.name), "Random %d-%d", b, int(&program - bank->programs));
        }
        bank->globals.chorusType = (uint8_t) r.below(2);
        bank->globals.masterVolume = 0.6f + 0.4f * r.unit();
        std::vector<uint8_t> image;
        appendBankFileImage(image, *bank);
        const std::string path = std::string(dir) + (plain ? "/plain" : "/random") + std::to_string(b) + ".fxb";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

double rms(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        if (std::isfinite(x))
            sum += (double) x * (double) x;
    return v.empty() ? 0.0 : std::sqrt(sum / (double) v.size());
}

// Prints "identical" or how the renders differ. `exact`: only identical
// renders pass. `level`: renders of the same length whose levels agree
// within 1 dB pass, unless a NaN stands on one side only.
int compareRenders(const char* a, const char* b, const std::string& mode)
{
    std::vector<float> x, y;
    if (! wavSamples(a, x) || ! wavSamples(b, y))
    {
        std::printf("cannot read the renders %s and %s\n", a, b);
        return 1;
    }
    if (x.size() != y.size())
    {
        std::printf("lengths differ: %zu and %zu samples\n", x.size(), y.size());
        return 1;
    }
    size_t differ = 0, first = 0;
    double maxAbs = 0.0, peak = 0.0;
    bool nanMismatch = false;
    for (size_t i = 0; i < x.size(); ++i)
    {
        peak = std::fmax(peak, std::fabs((double) x[i]));
        if (bitsOf(x[i]) == bitsOf(y[i]))
            continue;
        if (differ++ == 0)
            first = i;
        if (std::isnan(x[i]) != std::isnan(y[i]))
            nanMismatch = true;
        else if (! std::isnan(x[i]))
            maxAbs = std::fmax(maxAbs, std::fabs((double) x[i] - (double) y[i]));
    }
    if (differ == 0)
    {
        std::printf("identical (%zu samples)\n", x.size());
        return 0;
    }
    const double rx = rms(x), ry = rms(y);
    const double db = (rx > 0.0 && ry > 0.0) ? 20.0 * std::log10(rx / ry) : (rx == ry ? 0.0 : 999.0);
    std::printf("%zu of %zu samples differ, from frame %zu; largest difference %.3g (peak %.3g), levels %+.3f dB apart%s\n",
                differ, x.size(), first / 2, maxAbs, peak, db, nanMismatch ? "; a NaN on one side only" : "");
    if (mode == "level")
        return (! nanMismatch && std::fabs(db) <= 1.0) ? 0 : 1;
    return 1;
}

// The four parts of a cache file, in floats.
constexpr size_t kTableFloats = 2048, kBankFloats = 1024 * 2048;
const struct { const char* name; size_t begin, end; } kCacheParts[] = {
    { "sine", 0, kTableFloats },
    { "triangle", kTableFloats, kTableFloats + kBankFloats },
    { "square", kTableFloats + kBankFloats, kTableFloats + 2 * kBankFloats },
    { "saw", kTableFloats + 2 * kBankFloats, kTableFloats + 3 * kBankFloats },
};

int compareTables(const char* a, const char* b)
{
    std::vector<uint8_t> x, y;
    if (! readFile(a, x) || ! readFile(b, y) || x.size() != y.size() || x.size() % 4 != 0)
    {
        std::printf("cannot compare the tables %s and %s\n", a, b);
        return 1;
    }
    for (const auto& part : kCacheParts)
    {
        size_t differ = 0;
        double maxAbs = 0.0;
        for (size_t i = part.begin; i < part.end && i * 4 < x.size(); ++i)
        {
            float u, v;
            std::memcpy(&u, &x[i * 4], 4);
            std::memcpy(&v, &y[i * 4], 4);
            if (bitsOf(u) != bitsOf(v))
            {
                ++differ;
                maxAbs = std::fmax(maxAbs, std::fabs((double) u - (double) v));
            }
        }
        std::printf("  %-8s %8zu of %8zu floats differ, by at most %.3g\n", part.name, differ, part.end - part.begin,
                    maxAbs);
    }
    return 0;
}

// The largest magnitude of each part, held against the bound the plug-in
// checks a cache against before it plays one.
int checkBound(const char* a)
{
    std::vector<uint8_t> x;
    if (! readFile(a, x) || x.size() != sizeof(WaveTables))
    {
        std::printf("cannot read the tables %s\n", a);
        return 1;
    }
    bool within = true;
    for (const auto& part : kCacheParts)
    {
        float largest = 0.0f;
        bool finite = true;
        for (size_t i = part.begin; i < part.end; ++i)
        {
            float v;
            std::memcpy(&v, &x[i * 4], 4);
            finite = finite && std::isfinite(v);
            largest = std::max(largest, std::fabs(v));
        }
        const bool ok = finite && largest <= kWaveTableMagnitudeBound;
        within = within && ok;
        std::printf("  %-8s largest magnitude %.9g%s\n", part.name, largest, ok ? "" : ", beyond the bound or not finite");
    }
    return within ? 0 : 1;
}

// The probe writes its groups one after another, each a count and floats.
int compareValues(const char* a, const char* b)
{
    std::vector<uint8_t> x, y;
    if (! readFile(a, x) || ! readFile(b, y) || x.size() != y.size())
    {
        std::printf("cannot compare the probes %s and %s\n", a, b);
        return 1;
    }
    size_t at = 0;
    while (at + 68 <= x.size())
    {
        char name[65] = {};
        std::memcpy(name, &x[at], 64);
        const uint32_t n = le32(&x[at + 64]);
        at += 68;
        size_t differ = 0;
        int64_t maxUlp = 0;
        for (uint32_t i = 0; i < n && at + 4 <= x.size(); ++i, at += 4)
        {
            float u, v;
            std::memcpy(&u, &x[at], 4);
            std::memcpy(&v, &y[at], 4);
            if (bitsOf(u) != bitsOf(v))
            {
                ++differ;
                maxUlp = std::max(maxUlp, ulpDistance(u, v));
            }
        }
        std::printf("  %-48s %9zu of %9u differ%s", name, differ, n, differ ? "" : "\n");
        if (differ)
            std::printf(", by at most %lld ulp\n", (long long) maxUlp);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "banks" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "plain")))
        return writeBanks(argv[2], std::atoi(argv[3]), (uint32_t) std::strtoul(argv[4], nullptr, 10), argc == 6);
    if (command == "compare" && argc == 5)
        return compareRenders(argv[2], argv[3], argv[4]);
    if (command == "tables" && argc == 4)
        return compareTables(argv[2], argv[3]);
    if (command == "values" && argc == 4)
        return compareValues(argv[2], argv[3]);
    if (command == "bound" && argc == 3)
        return checkBound(argv[2]);
    std::fprintf(stderr, "usage: wine_check banks DIR COUNT SEED [plain] | compare A.wav B.wav exact|level | tables A B | values A B | bound A\n");
    return 2;
}
