#pragma once
// Atoms that the framework's X11 window code needs to exist.
//
// When the framework opens its display it looks several atoms up "only if
// they exist", and uses some of them unchecked: every window it creates gets
// a WM_PROTOCOLS property, and it reads WM_STATE back. On an X server where
// no window manager or toolkit has named them yet (a bare Xvfb), they are 0;
// the server answers BadAtom, and a host without an X error handler of its
// own is ended by Xlib's default one.

namespace halvorine {

// Names those atoms on the X server the framework will use, through a
// connection of our own that stays open until the object is destroyed: an X
// server that loses its last client forgets its atoms, so the framework's own
// connection has to be open first. Does nothing when no X server answers, and
// off Linux.
class CWindowManagerAtoms
{
public:
    CWindowManagerAtoms();
    ~CWindowManagerAtoms();
    CWindowManagerAtoms(const CWindowManagerAtoms&) = delete;
    CWindowManagerAtoms& operator=(const CWindowManagerAtoms&) = delete;

private:
    void* library = nullptr;
    void* display = nullptr;
};

} // namespace halvorine
