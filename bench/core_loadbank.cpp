// A full bank load as the editor and MIDI controller 32 make it: the file
// opened, 256,180 bytes read into the staging image, the copy under the lock.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/CHalvorine.h"
#include "core/DataFolder.h"
#include "core/FxFile.h"

using namespace halvorine;

namespace {

struct BankFolder
{
    BankFolder()
    {
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("halvorine_loadbank", "", false);
        root.getChildFile(kDataFolderName).createDirectory();
        setDataFolderOwner(root.getChildFile("HalvorineDemo.so"));
        CBank b;
        std::memset(&b, 0, sizeof(b));
        initBank(b);
        std::vector<uint8_t> image;
        appendBankFileImage(image, b);
        for (const char* name : { "a.fxb", "b.fxb" })
            root.getChildFile(kDataFolderName).getChildFile(name).replaceWithData(image.data(), image.size());
        scanDataFolder();
    }
    ~BankFolder()
    {
        setDataFolderOwner(juce::File());
        root.deleteRecursively();
    }
    juce::File root;
};

// On the message thread: staged on the heap.
void BM_LoadBankMessageThread(benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI framework;
    BankFolder folder;
    std::unique_ptr<CHalvorine> p(static_cast<CHalvorine*>(createPluginFilter()));
    int index = 0;
    for (auto _ : state)
    {
        p->loadBank(index);
        index ^= 1;
        benchmark::DoNotOptimize(p->bank.programs[0].name[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBankFileSize));
}
BENCHMARK(BM_LoadBankMessageThread)->Unit(benchmark::kMicrosecond);

// Off the message thread, as the audio thread does it under the callback lock:
// staged in the instance's own image, nothing allocated.
void BM_LoadBankAudioThread(benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI framework;
    BankFolder folder;
    std::unique_ptr<CHalvorine> p(static_cast<CHalvorine*>(createPluginFilter()));
    std::thread([&] {
        int index = 0;
        const juce::ScopedLock lock(p->getCallbackLock());
        for (auto _ : state)
        {
            p->loadBank(index);
            index ^= 1;
            benchmark::DoNotOptimize(p->bank.programs[0].name[0]);
        }
    }).join();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBankFileSize));
}
BENCHMARK(BM_LoadBankAudioThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
