#include "platform/WindowManagerAtoms.h"

#if defined(__linux__)

#include <dlfcn.h>

#include <cstdlib>

#include <X11/Xlib.h>

namespace halvorine {

namespace {

// The framework's atoms that it looks up only if they exist and then sends
// or reads without checking for 0: the protocols property and its two
// entries, the ping protocol it answers, the state it reads back, and the
// window type it sets when a desktop's override atom exists.
const char* const kAtomNames[]
    = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE", "_NET_WM_WINDOW_TYPE" };

// The X library is loaded at run time, as the framework loads it, so the
// plug-in still loads where none is installed.
template <typename Function> Function* symbol(void* library, const char* name)
{
    return reinterpret_cast<Function*>(dlsym(library, name));
}

} // namespace

CWindowManagerAtoms::CWindowManagerAtoms()
{
    library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return;
    auto* openDisplay = symbol<decltype(XOpenDisplay)>(library, "XOpenDisplay");
    auto* internAtom = symbol<decltype(XInternAtom)>(library, "XInternAtom");
    if (openDisplay != nullptr && internAtom != nullptr)
    {
        // The display the framework opens: DISPLAY, or ":0.0" without it.
        const char* name = std::getenv("DISPLAY");
        Display* connection = openDisplay(name != nullptr && *name != 0 ? name : ":0.0");
        if (connection != nullptr)
        {
            for (const char* atomName : kAtomNames)
                internAtom(connection, atomName, False);
            display = connection;
            return;
        }
    }
    dlclose(library);
    library = nullptr;
}

CWindowManagerAtoms::~CWindowManagerAtoms()
{
    if (library == nullptr)
        return;
    if (auto* closeDisplay = symbol<decltype(XCloseDisplay)>(library, "XCloseDisplay"))
        closeDisplay(static_cast<Display*>(display));
    dlclose(library);
}

} // namespace halvorine

#else

namespace halvorine {

CWindowManagerAtoms::CWindowManagerAtoms() { }
CWindowManagerAtoms::~CWindowManagerAtoms() { }

} // namespace halvorine

#endif
