#include "core/UnisonPresets.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#if ! defined(_WIN32)
 #include <locale.h>
#endif

#include "core/RawFile.h"

namespace halvorine {

namespace {

struct UnisonTable
{
    CUnisonPreset presets[kMaxUnisonPresets];
    std::atomic<int> count { 0 };
    bool loaded = false;
    std::mutex mutex; // first load against readers on other threads
};

UnisonTable& table()
{
    static UnisonTable t;
    return t;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

float clampUnit(float x)
{
    if (std::isnan(x)) // "nan" parses as a float; keep it out of the patch
        return 0.0f;
    if (x < 0.0f)
        return 0.0f;
    if (x > 1.0f)
        return 1.0f;
    return x;
}

// The file's numbers use a decimal point whatever locale the host process
// has set (hosts built on some toolkits switch LC_NUMERIC to the user's, and
// "0.5" would then stop at the point). The parse runs in the "C" locale on
// this thread only.
struct ClassicNumbers
{
    ClassicNumbers()
    {
#if ! defined(_WIN32)
        static const locale_t classic = newlocale(LC_ALL_MASK, "C", (locale_t) 0);
        if (classic != (locale_t) 0)
            previous = uselocale(classic);
#endif
    }
    ~ClassicNumbers()
    {
#if ! defined(_WIN32)
        if (previous != (locale_t) 0)
            uselocale(previous);
#endif
    }
#if ! defined(_WIN32)
    locale_t previous = (locale_t) 0;
#endif
};

// Lines of `next()` bytes (-1 at the end) into `presets`. Reading stops once
// the table is full, so a huge file costs no more than its first 64 presets.
template <typename NextByte>
int parseUnisonBytes(NextByte next, CUnisonPreset* presets, int maxPresets)
{
    int count = 0;
    char line[kUnisonLineChars + 1];
    bool more = true;
    while (more && count < maxPresets)
    {
        // A line ends at a carriage return, whose next byte is dropped unread
        // (the LF of CR LF), or at the end of the data. A lone LF is just a
        // character, a blank to the parser. Bytes past the 255th of a line
        // are dropped: the line is cut, the next line starts after its CR.
        std::size_t length = 0;
        bool any = false;
        for (;;)
        {
            const int c = next();
            if (c < 0)
            {
                more = false;
                break;
            }
            any = true;
            if (c == 13)
            {
                next();
                break;
            }
            if (length < kUnisonLineChars)
                line[length++] = (char) c;
        }
        if (! any)
            break;
        line[length] = 0;

        if (line[0] == 0 || line[0] == '#')
            continue;
        parseUnisonLine(line, presets[count++]);
    }
    // Preset lines after the table is full are ignored.
    return count;
}

} // namespace

void parseUnisonLine(const char* line, CUnisonPreset& p)
{
    std::memset(&p, 0, sizeof(p));

    // The name is the first word. It is taken by hand rather than with an
    // unbounded %s: at most 31 bytes are kept and the rest of the word is
    // skipped, so an over-long name is cut and the numbers still parse.
    const char* s = line;
    while (*s != 0 && isBlank(*s))
        ++s;
    std::size_t n = 0;
    while (*s != 0 && ! isBlank(*s))
    {
        if (n < kUnisonNameBytes - 1)
            p.name[n++] = *s;
        ++s;
    }

    // The count of parsed fields is not examined: a field the line does not
    // supply, and every one after it, stays 0.
    const ClassicNumbers classicNumbers;
    std::sscanf(s, "%d %d %d %d  %f %f %f %f  %f %f %f %f  %d %d %d %d  %f %f %f %f",
                &p.layerOn[0], &p.layerOn[1], &p.layerOn[2], &p.layerOn[3],
                &p.gain[0], &p.gain[1], &p.gain[2], &p.gain[3],
                &p.pan[0], &p.pan[1], &p.pan[2], &p.pan[3],
                &p.octave[0], &p.octave[1], &p.octave[2], &p.octave[3],
                &p.fineTune[0], &p.fineTune[1], &p.fineTune[2], &p.fineTune[3]);

    for (int j = 0; j < kNumLayers; ++j)
    {
        if (p.octave[j] < -2)
            p.octave[j] = -2;
        if (p.octave[j] > 2)
            p.octave[j] = 2;
        p.gain[j] = clampUnit(p.gain[j]);
        p.pan[j] = clampUnit(p.pan[j]);
        p.fineTune[j] = clampUnit(p.fineTune[j]);
    }
}

int parseUnisonFile(const uint8_t* data, std::size_t size, CUnisonPreset* presets, int maxPresets)
{
    std::size_t pos = 0;
    return parseUnisonBytes([&]() -> int { return pos < size ? data[pos++] : -1; }, presets, maxPresets);
}

void loadUnisonPresets(const std::string& path)
{
    UnisonTable& t = table();
    const std::lock_guard<std::mutex> guard(t.mutex);
    if (t.loaded)
        return;
    t.loaded = true; // before opening: a missing file is not looked for again

    // Only a regular file is read: a FIFO under this name would block the
    // first constructor until something wrote to it.
    CRawFile file;
    if (! file.openForReading(path.c_str()))
        return;
    // Read as it is parsed: only a small buffer is held, however large the
    // file, and reading ends with the 64th preset.
    uint8_t buffer[4096];
    std::size_t filled = 0, next = 0;
    const int count = parseUnisonBytes(
        [&]() -> int {
            if (next == filled)
            {
                filled = file.read(buffer, sizeof(buffer));
                next = 0;
                if (filled == 0)
                    return -1;
            }
            return buffer[next++];
        },
        t.presets, kMaxUnisonPresets);
    file.close();
    t.count.store(count, std::memory_order_release);
}

int numUnisonPresets() { return table().count.load(std::memory_order_acquire); }

bool unisonPreset(int index, CUnisonPreset& out)
{
    UnisonTable& t = table();
    if (index < 0 || index >= t.count.load(std::memory_order_acquire))
        return false;
    out = t.presets[index]; // never written again once counted
    return true;
}

void applyUnisonPreset(CProgram& program, const CUnisonPreset& p)
{
    auto setFields = [&p](CLayer& layer, int L) {
        layer.layerEnabled = p.layerOn[L] != 0 ? 1 : 0;
        layer.ampGain.value = p.gain[L];
        layer.panPosition.value = p.pan[L];
        layer.octave = uint8_t(p.octave[L] + 2);
        layer.osc2Finetune.value = p.fineTune[L];
    };
    // D first, B last: layer A is read before anything writes it.
    for (int L = 3; L >= 1; --L)
    {
        if (p.layerOn[L] != 0)
            std::memcpy(&program.layers[L], &program.layers[0], sizeof(CLayer));
        setFields(program.layers[L], L);
    }
    setFields(program.layers[0], 0);
}

void resetUnisonPresetsForTesting()
{
    UnisonTable& t = table();
    const std::lock_guard<std::mutex> guard(t.mutex);
    t.loaded = false;
    t.count.store(0);
}

} // namespace halvorine
