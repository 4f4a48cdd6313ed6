// The audio thread never allocates: after the host's prepare call, blocks full
// of notes, every controller (bank loads by controller 32 from real bank
// files included), program changes, bends, sysex, all three oversampling
// modes, HQ distortion, the arpeggiator and every effect render without a
// single call into the allocator. The allocator of this test program
// is wrapped around the C library's, so everything is counted, the framework
// and the standard library included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "patch/ProcessSettings.h"
#include "support/ProcessorFixture.h"
#include "support/TempFolder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVORINE_COUNT_ALLOCATIONS 0 // the sanitizers own the allocator
#else
#define HALVORINE_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> counting { false };
std::atomic<int> allocations { 0 };
juce::MemoryBlock* volatile escape = nullptr;
[[maybe_unused]] void noteAllocation()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if HALVORINE_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n)
{
    noteAllocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n)
{
    noteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    noteAllocation();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p)
{
    __libc_free(p);
}
}
#endif

using namespace halvorine;
using namespace halvorine::test;

TEST(RealTime, RenderingNeverAllocatesAfterPrepare)
{
#if ! HALVORINE_COUNT_ALLOCATIONS
    GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
#endif
    constexpr int kBlock = 512;
    // A data folder of its own with two bank files, so controller 32 reads a
    // real file in the counted blocks.
    const juce::File root = uniqueTempFolder("halvorine_realtime_");
    ASSERT_TRUE(root.isDirectory());
    setDataFolderOwner(root.getChildFile("HalvorineDemo.so"));
    auto p = makeProcessor();
    p->setRateAndBufferSizeDetails(48000.0, kBlock);
    p->prepareToPlay(48000.0, kBlock);

    // Every layer on, every effect and the arpeggiator on layer D.
    for (CProgram& program : p->bank.programs)
    {
        for (int l = 0; l < kNumLayers; ++l)
        {
            CLayer& L = program.layers[l];
            L.layerEnabled = 1;
            L.layerFx = kLayerFxChorus | kLayerFxPhaser;
            L.limiterOn = 1;
            L.distortionType = uint8_t(1 + l % 3);
            L.dlyLevel.value = 0.5f;
            L.panLfoAmt.value = 0.5f;
            L.osc2Wave = uint8_t(l == 2 ? kWaveSineOrNoise : kWaveSaw);
            L.filterType = uint8_t(l * 2);
            L.gatePattern[3] = 1;
        }
        program.layers[3].arpOn = 1;
    }
    std::vector<uint8_t> image;
    appendBankFileImage(image, p->bank);
    for (const char* name : { "a.fxb", "b.fxb" })
        ASSERT_TRUE(root.getChildFile(kDataFolderName).getChildFile(name).replaceWithData(image.data(), image.size()));
    rescanDataFolder();
    ASSERT_EQ(numBanks(), 2);

    // Blocks prepared outside the counted stretch: the host owns these.
    std::vector<juce::MidiBuffer> blocks;
    uint8_t sysex[300] = { 0xF0 };
    sysex[299] = 0xF7;
    for (int b = 0; b < 48; ++b)
    {
        juce::MidiBuffer midi;
        for (int k = 0; k < 6; ++k)
        {
            const uint8_t on[3] = { uint8_t(0x90 | (k & 3)), uint8_t(36 + (b * 7 + k * 5) % 60), uint8_t(40 + k * 10) };
            midi.addEvent(on, 3, (b * 31 + k * 83) % kBlock);
            const uint8_t off[3] = { 0x80, uint8_t(36 + (b * 11 + k * 3) % 60), 0 };
            midi.addEvent(off, 3, (b * 17 + k * 59) % kBlock);
        }
        for (int c = 0; c < 128; ++c)
        {
            if (c == 120 && b % 8 != 7)
                continue; // all sound off now and then
            const uint8_t value = uint8_t(c == 64 ? (b % 2) * 127 : (b * 13 + c) % 128);
            const uint8_t change[3] = { uint8_t(0xB0 | (c & 3)), uint8_t(c), value };
            midi.addEvent(change, 3, (c * 4) % kBlock);
        }
        const uint8_t bend[3] = { 0xE0, 0, uint8_t((b * 9) % 128) };
        midi.addEvent(bend, 3, 100);
        const uint8_t program[2] = { 0xC0, uint8_t(b % 3) };
        midi.addEvent(program, 2, 400);
        midi.addEvent(sysex, sizeof(sysex), 200);
        blocks.push_back(std::move(midi));
    }
    juce::AudioBuffer<float> out(2, kBlock);

    auto render = [&](int first, int count) {
        for (int i = first; i < first + count; ++i)
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(out, blocks[size_t(i)]);
        }
    };
    ProcessSettings& settings = processSettings();
    const uint8_t savedMode = settings.oversamplingMode, savedHq = settings.hqDistortion, savedPolyphony = settings.polyphony;
    settings.polyphony = 32;

    // The counting itself works: one allocation here is seen.
    counting = true;
    escape = new juce::MemoryBlock(64);
    counting = false;
    delete escape;
    ASSERT_GT(allocations.exchange(0), 0);

    counting = true;
    render(0, 2); // from the very first block
    for (uint8_t mode : { kOversamplingNone, kOversamplingDouble, kOversamplingHalf })
    {
        settings.oversamplingMode = mode;
        for (uint8_t hq : { 0, 1 })
        {
            settings.hqDistortion = hq;
            render(2 + mode * 14 + hq * 7, 7);
        }
    }
    counting = false;

    settings.oversamplingMode = savedMode;
    settings.hqDistortion = savedHq;
    settings.polyphony = savedPolyphony;
    EXPECT_EQ(allocations.load(), 0);

    float peak = 0.0f;
    for (int i = 0; i < kBlock; ++i)
        peak = std::max(peak, std::abs(out.getSample(0, i)));
    EXPECT_TRUE(std::isfinite(peak));

    p.reset();
    setDataFolderOwner(juce::File());
    root.deleteRecursively();
}
