// Many threads at one processor, as hosts and the editor do: one renders
// blocks with notes while others write parameters, change programs, load
// banks and silence everything. Run under ThreadSanitizer this proves that no
// change from another thread interleaves with a render block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "support/ProcessorFixture.h"
#include "support/BankFolder.h"
#include "support/TempFolder.h"

using namespace halvorine;
using namespace halvorine::test;

TEST(Stress, RenderWhileOtherThreadsChangeEverything)
{
    // A data folder with three banks, so controller 32 reads bank files on the
    // audio thread while the editor thread loads banks and rescans the list.
    const juce::File root = makeBankFolder("halvorine_stress_", { "A.fxb", "B.fxb", "C.fxb" });
    ASSERT_EQ(numBanks(), 3);

    auto p = makeProcessor();
    juce::MemoryBlock bankChunk;
    p->getStateInformation(bankChunk);
    juce::MemoryBlock programChunk;
    p->getCurrentProgramStateInformation(programChunk);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> out(2, 256);
        juce::MidiBuffer midi;
        int step = 0;
        while (! stop.load())
        {
            midi.clear();
            const uint8_t note = uint8_t(48 + (step % 24));
            const uint8_t on[3] = { 0x90, note, 100 };
            const uint8_t off[3] = { 0x80, uint8_t(48 + ((step + 12) % 24)), 0 };
            const uint8_t wheel[3] = { 0xB0, 1, uint8_t(step & 127) };
            const uint8_t bankLoad[3] = { 0xB0, 32, uint8_t(step % 5) };
            midi.addEvent(on, 3, (step * 37) % 256);
            midi.addEvent(off, 3, (step * 53) % 256);
            midi.addEvent(wheel, 3, 100);
            if (step % 7 == 0)
                midi.addEvent(bankLoad, 3, 200);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(out, midi);
            }
            ++step;
            blocks.fetch_add(1);
        }
    });

    std::thread host([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            p->setParameter(i % 264, float(i % 100) / 100.0f);
            (void) p->getParameter((i * 7) % 264);
            (void) p->getProgramName(i % 128);
            if (i % 50 == 0)
                p->setCurrentProgram(i % 128);
            if (i % 97 == 0)
                p->changeProgramName(i % 128, "Stress " + juce::String(i));
        }
    });

    std::thread editor([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            if (i % 3 == 0)
                p->setStateInformation(bankChunk.getData(), int(bankChunk.getSize()));
            else if (i % 3 == 1)
                p->setCurrentProgramStateInformation(programChunk.getData(), int(programChunk.getSize()));
            else
            {
                p->allSoundOffFromOtherThread();
                p->loadBank(i % 4 - 1);
                if (i % 5 == 2)
                    p->refreshBankList();
            }
            juce::MemoryBlock saved;
            p->getStateInformation(saved);
            std::this_thread::yield();
        }
    });

    while (blocks.load() < 400)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    host.join();
    editor.join();
    p.reset();
    setDataFolderOwner(juce::File());
    root.deleteRecursively();
}
