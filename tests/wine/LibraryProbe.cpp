// The C library's float functions at the arguments the plug-in gives them,
// built once for Linux and once for Windows: wine-test.sh compares the two
// outputs to tell which functions round differently in glibc and in the
// mingw-w64 runtime. Output: groups of a 64-byte name, a little-endian count
// and that many floats.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

float floatOf(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

// Out of line, so the compiler neither folds them nor merges a sine and a
// cosine of one argument into one sincosf call, as in the table build.
__attribute__((noinline)) float callSinf(float x) { return sinf(x); }
__attribute__((noinline)) float callCosf(float x) { return cosf(x); }
__attribute__((noinline)) float callPowf(float x, float y) { return powf(x, y); }
__attribute__((noinline)) float callExpf(float x) { return expf(x); }
__attribute__((noinline)) float callTanhf(float x) { return tanhf(x); }

struct Group
{
    const char* name;
    std::vector<float> values;
};

// Every `stride`-th float from `from` towards `to` (same sign), both included.
template <typename F>
Group sweep(const char* name, float from, float to, uint32_t stride, F f)
{
    Group g { name, {} };
    for (uint32_t b = bitsOf(from); b <= bitsOf(to); b += stride)
        g.values.push_back(f(floatOf(b)));
    return g;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: library_probe OUT.bin\n");
        return 2;
    }
    std::vector<Group> groups;

    Group tables { "sinf, cosf: wave-table arguments", {} };
    for (int j = 0; j < 2048; ++j)
    {
        const float x = ((float) j * 0.00048828125f) * 6.2831855f;
        tables.values.push_back(callSinf(x));
        for (int k = 1; k < 1024; ++k)
        {
            tables.values.push_back(callSinf((float) k * x));
            tables.values.push_back(callCosf((float) k * x));
        }
    }
    groups.push_back(tables);
    groups.push_back(sweep("sinf: LFO phases [0, 2pi), 1 float in 256", 0.0f, 6.2831855f, 256, callSinf));
    groups.push_back(sweep("sinf: folded distortion [-12, 0], 1 in 256", -0.0f, -12.0f, 256, callSinf));
    groups.push_back(
        sweep("powf(2, y): curves, y in [-14, 0], 1 in 256", -0.0f, -14.0f, 256, [](float y) { return callPowf(2.0f, y); }));
    groups.push_back(sweep("expf: limiter, [-1, 0], 1 in 256", -0.0f, -1.0f, 256, callExpf));
    Group tanh { "tanhf: lookup-table arguments and 8", {} };
    for (int i = 0; i < 2049; ++i)
        tanh.values.push_back(callTanhf((float) i * 8.0f / 2048.0f));
    tanh.values.push_back(callTanhf(8.0f));
    groups.push_back(tanh);
    Group doubles { "sin, pow, log10 (double): lookup tables, rates", {} };
    for (int i = 0; i < 513; ++i)
        doubles.values.push_back((float) std::sin(i * (double) 3.1415925f / 1024.0));
    for (int i = 0; i <= 256; ++i)
        doubles.values.push_back((float) ((std::pow(2.0, i * 0.00390625) - 1.0) * 8388608.0));
    for (double rate : { 22050.0, 24000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        doubles.values.push_back((float) -(std::log10(rate / 44100.0) / std::log10(2.0)));
    groups.push_back(doubles);

    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr)
        return 1;
    for (const Group& g : groups)
    {
        char name[64] = {};
        std::strncpy(name, g.name, sizeof(name) - 1);
        const uint32_t n = (uint32_t) g.values.size();
        const uint8_t count[4] = { uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24) };
        std::fwrite(name, 1, sizeof(name), out);
        std::fwrite(count, 1, 4, out);
        std::fwrite(g.values.data(), 4, g.values.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
