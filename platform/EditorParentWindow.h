#pragma once
// The X window of ours that holds the framework's editor window inside the
// host's window (Linux).
//
// The framework creates its editor window as a 1 x 1 child of the host's
// window, sizes it, and then reparents it there. A host that watches its
// window's children learns the editor window from that reparenting and keeps
// it: Ardour 7 does, and at the next opening it moves the window it kept,
// which the previous closing destroyed, as soon as it sees a child of its
// window change size (X_ConfigureWindow, BadWindow). That error reaches the
// host's toolkit from Ardour's editor thread, and Ardour dies. With a window
// of ours in between, made at the editor's size and never reparented, the
// host's window has one child that is created, mapped and destroyed, and the
// framework's resizing and reparenting happen one level down.

#include <cstdint>
#include <functional>

namespace halvorine {

class CEditorParentWindow
{
public:
    // Makes a mapped `width` x `height` window of ours at the top-left corner
    // of `hostWindow` and calls `open` with it; destroys it again when `open`
    // fails. Returns the window, or 0 when it made none (no display): then
    // `open` was called with `hostWindow` itself.
    static uintptr_t open(uintptr_t hostWindow, int width, int height, const std::function<bool(uintptr_t)>& open);

    // Calls `close`, and then destroys `window` unless the framework's
    // window is still inside it (a closing it deferred): that one is left to
    // the host, as without a window of ours.
    static void close(uintptr_t window, const std::function<void()>& close);
};

} // namespace halvorine
