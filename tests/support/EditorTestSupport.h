#pragma once
// Drives the editor's controls and menus without a display: synthetic mouse
// events on a plain component of the editor's size, and a modal script that
// answers every popup and question and keeps a copy of what was shown.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/EditorControls.h"
#include "editor/EditorMenus.h"
#include "editor/EditorModal.h"
#include "patch/ProcessSettings.h"
#include "support/ProcessorFixture.h"

namespace halvorine::test {

// Answers popups from a queue (0, dismissed, when it runs dry) and the
// OK/Cancel question with `ok`.
struct ModalScript
{
    ModalScript()
    {
        script.menu = [this](const juce::PopupMenu& m) {
            shown.push_back(m);
            if (answers.empty())
                return 0;
            const int id = answers.front();
            answers.pop_front();
            return id;
        };
        script.okCancel = [this](const juce::String& title, const juce::String& text) {
            questions.push_back(title + "|" + text);
            return ok;
        };
        CEditorModal::setScript(&script);
    }
    ~ModalScript() { CEditorModal::setScript(nullptr); }

    CEditorModal::Script script;
    std::deque<int> answers;
    std::vector<juce::PopupMenu> shown;
    std::vector<juce::String> questions;
    bool ok = false;
};

inline juce::MouseEvent mouseEvent(juce::Component& c, int x, int y, juce::ModifierKeys mods)
{
    const juce::Point<float> at { float(x), float(y) };
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1,
                            false);
}

constexpr int kLeft = juce::ModifierKeys::leftButtonModifier;
constexpr int kRight = juce::ModifierKeys::rightButtonModifier;
constexpr int kShift = juce::ModifierKeys::shiftModifier;
constexpr int kCtrl = juce::ModifierKeys::ctrlModifier;
constexpr int kAlt = juce::ModifierKeys::altModifier;

// The process-wide settings as a test found them, put back before the
// processor's destructor writes them to the shared settings file.
struct SettingsGuard
{
    SettingsGuard()
    {
        const ProcessSettings& s = processSettings();
        saved[0] = s.polyphony.load();
        saved[1] = s.oversamplingMode.load();
        saved[2] = s.hqDistortion.load();
    }
    ~SettingsGuard()
    {
        ProcessSettings& s = processSettings();
        s.polyphony = saved[0];
        s.oversamplingMode = saved[1];
        s.hqDistortion = saved[2];
    }
    uint8_t saved[3];
};

// A processor with the controls and menus of an editor on a stand-in window.
struct EditorRig
{
    EditorRig() : processor(makeProcessor())
    {
        window.setSize(890, 400);
        menus = std::make_unique<CEditorMenus>(*processor);
        controls = std::make_unique<CEditorControls>(window, *processor, *menus);
    }
    ~EditorRig()
    {
        controls.reset();
        menus.reset();
        restore.reset(); // before the processor writes the settings file
        processor.reset();
    }

    juce::MouseEvent event(int x, int y, int mods) { return mouseEvent(window, x, y, juce::ModifierKeys(mods)); }
    void press(int x, int y, int mods = kLeft) { controls->mouseDown(event(x, y, mods)); }
    void drag(int x, int y, int mods = kLeft) { controls->mouseDrag(event(x, y, mods)); }
    void release(int x, int y, int mods = kLeft) { controls->mouseUp(event(x, y, mods)); }
    // A whole click: press and left release.
    void click(int x, int y, int mods = kLeft)
    {
        press(x, y, mods);
        release(x, y, mods);
    }

    CLayer& edited()
    {
        CBank& bank = processor->bank;
        return bank.programs[validProgramIndex(processor->currentProgram)].layers[editedLayerIndex(bank.globals)];
    }

    std::unique_ptr<SettingsGuard> restore = std::make_unique<SettingsGuard>();
    ModalScript modal;
    std::unique_ptr<CHalvorine> processor;
    juce::Component window;
    std::unique_ptr<CEditorMenus> menus;
    std::unique_ptr<CEditorControls> controls;
};

// One line per item of a menu tree, sub-menus indented by their path:
// "Swap/FX Bypass/Delay #25188 [x]", separators as "Swap/FX Bypass/---".
inline void dumpMenu(const juce::PopupMenu& menu, const std::string& path, std::vector<std::string>& out)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            out.push_back(path + "---");
            continue;
        }
        std::string line = path + item.text.toStdString();
        if (item.subMenu != nullptr)
        {
            out.push_back(line + (item.isEnabled ? "/" : "/ (disabled)"));
            dumpMenu(*item.subMenu, line + "/", out);
            continue;
        }
        line += " #" + std::to_string(item.itemID);
        if (item.isTicked)
            line += " [x]";
        if (! item.isEnabled)
            line += " (disabled)";
        out.push_back(line);
    }
}

inline std::vector<std::string> dumpMenu(const juce::PopupMenu& menu)
{
    std::vector<std::string> out;
    dumpMenu(menu, "", out);
    return out;
}

} // namespace halvorine::test
