// The editor's commands fired on the message thread while the audio thread
// renders notes: drags, clicks, pastes, randomizers, resets, oversampling
// changes and program steps. Under ThreadSanitizer this proves that every
// edit lands between two render blocks; the audio thread also checks, before
// each block, that it never sees a program half pasted or half reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/EditorTestSupport.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// Every program carries a marker in the spare bytes of all four layers; a
// paste or reset moves whole programs, so the four always agree.
void markPrograms(CBank& bank)
{
    for (int p = 0; p < kNumPrograms; ++p)
        for (CLayer& l : bank.programs[p].layers)
            std::memset(l.spare405, p + 1, 4);
}

bool layersAgree(const CProgram& program)
{
    for (const CLayer& l : program.layers)
        if (std::memcmp(l.spare405, program.layers[0].spare405, 4) != 0)
            return false;
    return true;
}

} // namespace

TEST(Stress, EditorCommandsWhileRendering)
{
    EditorRig rig;
    CHalvorine& p = *rig.processor;
    markPrograms(p.bank);
    rig.modal.ok = true;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> torn { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> out(2, 128);
        juce::MidiBuffer midi;
        for (int step = 0; ! stop.load(); ++step)
        {
            midi.clear();
            const uint8_t note = uint8_t(40 + (step * 5) % 40);
            const uint8_t on[3] = { 0x90, note, 90 };
            const uint8_t off[3] = { 0x80, uint8_t(40 + ((step + 3) * 5) % 40), 0 };
            const uint8_t pedal[3] = { 0xB0, 64, uint8_t((step / 4) % 2 ? 127 : 0) };
            const uint8_t wheel[3] = { 0xB1, 1, uint8_t(step & 127) };
            const uint8_t bend[3] = { 0xE0, 0, uint8_t((step * 3) & 127) };
            midi.addEvent(on, 3, (step * 17) % 128);
            midi.addEvent(off, 3, (step * 29) % 128);
            midi.addEvent(pedal, 3, 64);
            midi.addEvent(wheel, 3, 70);
            midi.addEvent(bend, 3, 90);
            if (step % 20 == 10)
            {
                const uint8_t notesOff[3] = { 0xB0, 123, 0 }; // releases every voice
                midi.addEvent(notesOff, 3, 110);
            }
            if (step % 50 == 0)
            {
                const uint8_t change[2] = { 0xC0, uint8_t(step % 128) };
                midi.addEvent(change, 2, 100);
            }
            {
                const juce::ScopedLock lock(p.getCallbackLock());
                if (! layersAgree(p.bank.programs[p.currentProgram]))
                    torn.fetch_add(1);
                p.processBlock(out, midi);
            }
            blocks.fetch_add(1);
        }
    });

    // The message thread: this test's own thread runs the framework's
    // message loop, as the editor's handlers do.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const int oversampling[3] = { 12336, 57, 48 };
    int round = 0;
    while (std::chrono::steady_clock::now() < until || blocks.load() < 200)
    {
        // Knob, wheel, stick and master drags.
        for (const auto& [x, y] : { std::pair { 90, 45 }, std::pair { 295, 320 }, std::pair { 150, 345 }, std::pair { 30, 45 } })
        {
            rig.press(x, y, kLeft | (round % 3 == 0 ? kAlt : 0));
            for (int d = 1; d <= 5; ++d)
                rig.drag(x + d * 5, y - d * 4 * (round % 2 ? 1 : -1));
            rig.release(x, y);
        }
        // Buttons, LEDs, layer selection, the gate strip in both views.
        rig.click(260, 300);
        rig.click(140, 59);
        rig.click(59 + 5 + (round % 4) * 38, 300);
        rig.click(580, 263);
        rig.press(700, 290);
        rig.drag(760, 290);
        rig.release(760, 290);
        rig.click(520, 263);
        rig.press(90, 45, kLeft | kCtrl | kAlt);
        rig.release(90, 45);
        // Program steps by the buttons, and their auto-repeat.
        rig.press(30, round % 2 ? 240 : 262);
        for (int t = 0; t < 20; ++t)
            rig.controls->timerTick();
        rig.release(30, 240);
        // Menu commands, by the menu's ids and by the right button.
        for (int id : { 97, 115, 99, 25447, 28775, 25444, 28772, 114, 29293, 29287, 120, 29284, 29285, 29537,
                        25205, 25185, 25188, 25443, 0x10000000 + round % 8, 26724 })
            rig.menus->handleMenuCommand(id);
        if (round % 4 == 0)
            rig.menus->handleMenuCommand(106); // the whole bank, after the question
        rig.menus->handleMenuCommand(oversampling[round % 3]);
        rig.modal.answers = { 103 };
        rig.press(400, 200, kRight);
        ++round;
    }
    stop = true;
    audio.join();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(round, 3);
    EXPECT_EQ(torn.load(), 0);
}
