#include "platform/EditorParentWindow.h"

#if defined(__linux__)

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

namespace halvorine {

namespace {

// The framework's own X connection, as its wrapper uses it around the editor
// calls: with the framework's message thread paused (the host's thread is
// the message thread while this lives), so the connection has one user.
struct FrameworkDisplay
{
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> hostDrivenLoop;
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::X11Symbols& x = *juce::X11Symbols::getInstance();
};

bool hasChildren(FrameworkDisplay& f, ::Window window)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (f.x.xQueryTree(f.display, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        f.x.xFree(children);
    return count > 0;
}

} // namespace

uintptr_t CEditorParentWindow::open(uintptr_t hostWindow, int width, int height,
                                    const std::function<bool(uintptr_t)>& open)
{
    FrameworkDisplay f;
    if (f.display == nullptr || hostWindow == 0 || width <= 0 || height <= 0)
    {
        open(hostWindow);
        return 0;
    }
    // No background, so nothing of ours shows before the editor paints.
    const ::Window window = f.x.xCreateWindow(f.display, ::Window(hostWindow), 0, 0, unsigned(width), unsigned(height),
                                              0, CopyFromParent, InputOutput, CopyFromParent, 0, nullptr);
    if (window == 0)
    {
        open(hostWindow);
        return 0;
    }
    f.x.xMapWindow(f.display, window);
    f.x.xFlush(f.display);
    if (open(uintptr_t(window)))
        return uintptr_t(window);
    f.x.xDestroyWindow(f.display, window);
    f.x.xFlush(f.display);
    return 0;
}

void CEditorParentWindow::close(uintptr_t window, const std::function<void()>& close)
{
    FrameworkDisplay f;
    close();
    if (window == 0 || f.display == nullptr || hasChildren(f, ::Window(window)))
        return;
    f.x.xDestroyWindow(f.display, ::Window(window));
    f.x.xFlush(f.display);
}

} // namespace halvorine

#endif
