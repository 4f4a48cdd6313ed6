// The audio thread never allocates: after the host's prepare call, blocks full
// of notes, every controller (bank loads by controller 32 from real bank
// files included), program changes, bends, sysex, all three oversampling
// modes, HQ distortion, the arpeggiator and every effect render without a
// single call into the allocator. The allocator of this test program
// is wrapped around the C library's, so everything is counted, the framework
// and the standard library included, and so is the built plug-in when this
// program hosts it through its VST entry point. Only the thread that arms
// the count is counted: the one that renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "patch/ProcessSettings.h"
#include "support/ProcessorFixture.h"
#include "support/TempFolder.h"
#include "tools/VstHost.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVORINE_COUNT_ALLOCATIONS 0 // the sanitizers own the allocator
#else
#define HALVORINE_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
juce::MemoryBlock* volatile escape = nullptr;
[[maybe_unused]] void noteAllocation()
{
    if (counting)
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

namespace {

// A host's event list for one effProcessEvents call: the interface's layout
// (count, reserved word, pointers), built before anything is counted.
class HostEventList
{
public:
    explicit HostEventList(const std::vector<vst2::VstEvent*>& events)
        : words(2 + std::max<size_t>(events.size(), 2), nullptr)
    {
        auto* list = reinterpret_cast<vst2::VstEvents*>(words.data());
        list->numEvents = vst2::VstInt32(events.size());
        std::copy(events.begin(), events.end(), &list->events[0]);
    }
    void* get() { return words.data(); }

private:
    std::vector<void*> words;
};

vst2::VstMidiEvent shortEvent(int position, uint8_t status, uint8_t data1, uint8_t data2)
{
    vst2::VstMidiEvent e {};
    e.type = vst2::kVstMidiType;
    e.byteSize = sizeof(vst2::VstMidiEvent);
    e.deltaFrames = position;
    e.midiData[0] = char(status);
    e.midiData[1] = char(data1);
    e.midiData[2] = char(data2);
    return e;
}

// `total` events spread over a block in time order: one note-on (note 60) at
// `noteOnAt`, around it note-offs of other keys, key pressure and the mod
// wheel, which sound nothing.
std::vector<vst2::VstMidiEvent> denseBlock(int total, int noteOnAt, int blockSize)
{
    std::vector<vst2::VstMidiEvent> events;
    for (int i = 0; i < total; ++i)
    {
        const int position = int(int64_t(i) * blockSize / total);
        const auto channel = uint8_t(i & 3);
        const auto key = uint8_t(70 + i % 20);
        if (i == noteOnAt)
            events.push_back(shortEvent(position, 0x90, 60, 100));
        else if (i % 3 == 0)
            events.push_back(shortEvent(position, uint8_t(0x80 | channel), key, 0));
        else if (i % 3 == 1)
            events.push_back(shortEvent(position, uint8_t(0xA0 | channel), key, 30));
        else
            events.push_back(shortEvent(position, uint8_t(0xB0 | channel), 1, uint8_t(i % 128)));
    }
    return events;
}

// The built plug-in, copied into a folder of its own so that its data folder
// lands there, and hosted in this process so that its allocations are counted.
class HostedPlugin : public ::testing::Test
{
protected:
    static constexpr int kBlock = 512;

    struct FirstBlocks
    {
        int allocations = 0;
        float peak = 0.0f;
        int64_t returned = 0; // events the plug-in handed back to the host
    };

    // Under a sanitizer the allocations are not counted, but the rest is
    // checked: the sanitizer watches the plug-in's handling of the events.
    static constexpr bool kCounted = HALVORINE_COUNT_ALLOCATIONS;

    void SetUp() override
    {
        ASSERT_STRNE(HALVORINE_PLUGIN_PATH, "") << "the plug-in target is not part of this build";
        // No window may open here (the first instance's wave-table notice):
        // a display name that names no server, as the framework would take
        // a missing one for :0.
        if (const char* display = std::getenv("DISPLAY"))
            savedDisplay = display;
        setenv("DISPLAY", "no-display", 1);
        folder = uniqueTempFolder("halvorine_hosted_");
        const juce::File built(HALVORINE_PLUGIN_PATH);
        plugin = folder.getChildFile(built.getFileName());
        ASSERT_TRUE(built.copyFileTo(plugin));
    }

    void TearDown() override
    {
        if (! savedDisplay.empty())
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (folder.isDirectory())
            folder.deleteRecursively();
    }

    // A new instance, prepared as a host does it (VSTPluginMain, effOpen, the
    // rate and block size, effMainsChanged, and if asked a suspend and
    // another resume); then, counted, the lists through effProcessEvents, one
    // call each, and four blocks through processReplacing, the first of them
    // with those events.
    FirstBlocks firstBlocks(std::vector<HostEventList>& lists, bool resumeTwice = false)
    {
        std::vector<float> left(kBlock), right(kBlock);
        FirstBlocks result;
        CVstHost host;
        std::string error;
        EXPECT_TRUE(host.load(plugin.getFullPathName().toStdString(), error)) << error;
        if (! error.empty())
            return result;
        host.open(48000.0, kBlock);
        host.resume();
        if (resumeTwice)
        {
            host.suspend();
            host.resume();
        }

        allocations = 0;
        counting = true;
        for (HostEventList& list : lists)
            host.dispatch(vst2::effProcessEvents, 0, 0, list.get());
        for (int block = 0; block < 4; ++block)
        {
            host.processBlock(nullptr, 0, left.data(), right.data(), kBlock);
            for (int i = 0; i < kBlock; ++i)
                result.peak = std::max({ result.peak, std::abs(left[size_t(i)]), std::abs(right[size_t(i)]) });
        }
        counting = false;
        result.allocations = allocations.load();
        result.returned = host.getMidiEventsReturned();
        host.unload();
        return result;
    }

    juce::File folder;
    juce::File plugin;
    std::string savedDisplay;
};

std::vector<vst2::VstEvent*> pointersTo(std::vector<vst2::VstMidiEvent>& events, int first, int count)
{
    std::vector<vst2::VstEvent*> pointers;
    for (int i = first; i < first + count; ++i)
        pointers.push_back(reinterpret_cast<vst2::VstEvent*>(&events[size_t(i)]));
    return pointers;
}

} // namespace

// The first block after the host's prepare calls, however dense, allocates
// nothing inside the plug-in, nor do the blocks after it. A block holds
// 16,384 events; the rest are dropped, still without allocating. The events
// kept take effect (a note-on among them sounds) and go back to the host.
TEST_F(HostedPlugin, DenseFirstBlocksNeverAllocate)
{
    struct Case
    {
        const char* what;
        std::vector<int> calls; // events per effProcessEvents call, in time order
        int noteOnAt;
        bool sounds;
        int64_t returned;
        bool resumeTwice = false;
    };
    const Case cases[] = {
        { "1,024 events", { 1024 }, 0, true, 1024 },
        { "4,096 events", { 4096 }, 4095, true, 4096 },
        { "16,384 events", { 16384 }, 16383, true, 16384 },
        { "20,000 events, the note-on the last kept", { 20000 }, 16383, true, 16384 },
        { "20,000 events, the note-on the first dropped", { 20000 }, 16384, false, 16384 },
        { "20,000 events in three calls", { 6000, 8000, 6000 }, 15000, true, 16384 },
        { "16,384 events after a suspend and a resume", { 16384 }, 16383, true, 16384, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int total = 0;
        for (int n : c.calls)
            total += n;
        std::vector<vst2::VstMidiEvent> events = denseBlock(total, c.noteOnAt, kBlock);
        std::vector<HostEventList> lists;
        int first = 0;
        for (int n : c.calls)
        {
            lists.emplace_back(pointersTo(events, first, n));
            first += n;
        }
        const FirstBlocks r = firstBlocks(lists, c.resumeTwice);
        if (kCounted)
        {
            EXPECT_EQ(r.allocations, 0);
        }
        EXPECT_EQ(r.returned, c.returned);
        if (c.sounds)
            EXPECT_GT(r.peak, 0.01f);
        else
            EXPECT_LT(r.peak, 1e-4f);
    }
}

// Sysex events take room by their length: those that would make the block's
// buffer grow are dropped, whatever their number or size, and never at the
// cost of the short events, which all still go in. The one allocation left
// per sysex kept is the framework's: it copies each sysex it sends back to
// the host into new storage.
TEST_F(HostedPlugin, LongSysexEventsAreDroppedRatherThanGrowTheBlock)
{
    constexpr int kShort = 16000;
    constexpr int kSysex = 8;
    std::vector<vst2::VstMidiEvent> events = denseBlock(kShort, kShort - 1, kBlock);
    std::vector<uint8_t> dump(65000, 0x10);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    std::vector<vst2::VstMidiSysexEvent> sysex(kSysex);
    std::vector<vst2::VstEvent*> pointers;
    for (int i = 0; i < kShort; ++i)
    {
        pointers.push_back(reinterpret_cast<vst2::VstEvent*>(&events[size_t(i)]));
        // The sysex events early in the block, among the short ones.
        if (i % 100 == 0 && i / 100 < kSysex)
        {
            vst2::VstMidiSysexEvent& e = sysex[size_t(i / 100)];
            e = {};
            e.type = vst2::kVstSysExType;
            e.byteSize = sizeof(vst2::VstMidiSysexEvent);
            e.deltaFrames = events[size_t(i)].deltaFrames;
            e.dumpBytes = vst2::VstInt32(dump.size());
            e.sysexDump = reinterpret_cast<char*>(dump.data());
            pointers.push_back(reinterpret_cast<vst2::VstEvent*>(&e));
        }
    }
    std::vector<HostEventList> lists;
    lists.emplace_back(pointers);
    const FirstBlocks r = firstBlocks(lists);
    ASSERT_GE(r.returned, kShort);
    const int64_t sysexReturned = r.returned - kShort;
    EXPECT_GE(sysexReturned, 1);
    EXPECT_LT(sysexReturned, kSysex);
    if (kCounted)
    {
        EXPECT_EQ(r.allocations, sysexReturned);
    }
    EXPECT_GT(r.peak, 0.01f); // the note-on, the last short event, sounds
}
