#pragma once
// The render host's editor session: a real window that hosts the plug-in's
// editor through the VST 2.4 editor calls, as a sequencer does (an X window
// on Linux, a Win32 window in the Windows build).

#include <string>
#include <vector>

namespace halvorine {

class CVstHost;

struct ParamWrite
{
    int index;
    float value;
};

struct EditorSessionPlan
{
    double seconds = 3.0;
    // The window's pixels (PNG) just before the editor closes; none when empty.
    std::string shotPath;
    // Written halfway through the session through setParameter, as a host's
    // automation does while the editor is open.
    std::vector<ParamWrite> writes;
    // The window's pixels just before those writes; none when empty.
    std::string shotBeforeWritesPath;
};

// Opens the editor in a top-level window, drives it with effEditIdle every
// 20 ms for the plan's time, takes the screenshots it asks for and closes it.
// False, after saying why on stderr, when there is no display, no editor, or
// a screenshot cannot be written.
bool runEditorSession(CVstHost& host, const EditorSessionPlan& plan);

// Opens and closes the editor `cycles` times, each time in a new window that
// is created 1 x 1 and sized after effEditOpen, and treats the editor's
// window as Ardour 7 does: the child reparented into its window is kept as
// the plug-in's window, across closings, and moved to the origin whenever a
// child of the window changes size. Reports how often it moved one and the
// X errors counted (with prepareEditorSession(true)).
bool runEditorReopenSession(CVstHost& host, int cycles);

// Must run before the plug-in is loaded: makes Xlib thread-safe and, with
// `logXErrors`, installs an X error handler that logs instead of ending the
// process (without it, Xlib's default handler ends it at the first X error).
void prepareEditorSession(bool logXErrors);

} // namespace halvorine
