/*
 * Hosts the plug-in's editor in a bare X11 window and drives it by calling effEditIdle about every
 * 20 ms, either for one timed session with screenshots and parameter writes, or through repeated
 * opening and closing. prepareEditorSession comes first; each session then opens its own display
 * connection, asks for the editor's size, passes a window to effEditOpen and destroys that window
 * only after effEditClose. The X error count is shared by the whole process and not reset between
 * sessions. Where neither Linux nor Windows is the target, the sessions just report an error and
 * return false.
 */
#include "tools/EditorWindow.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tools/PngWriter.h"
#include "tools/VstHost.h"

#if defined(__linux__)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace halvorine {

#if defined(__linux__)

namespace {

void sayError(const std::string& message)
{
    std::fprintf(stderr, "halvorine_render: error: %s\n", message.c_str());
    std::fflush(stderr);
}

// Without a window manager the plug-in's framework sends requests that the X
// server refuses (a property change with atom 0, among others); Xlib's own
// handler would end the host on the first of them.
int xErrors = 0;

// Xlib calls this for errors on any connection in the process, the plug-in's as well as the
// host's. It must not send requests to the display from here; XGetErrorText only looks up text.
// Xlib ignores the return value.
int logXError(Display* display, XErrorEvent* event)
{
    // The same refusal comes at every repaint: the first few are enough.
    if (++xErrors <= 3)
    {
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text - 1);
        std::fprintf(stderr, "halvorine_render: X error ignored: %s (request %d, resource 0x%lx)%s\n", text,
                     int(event->request_code), (unsigned long)event->resourceid,
                     xErrors == 3 ? "; further ones are counted" : "");
    }
    return 0;
}

// Counts the zero bits below the mask's lowest set bit: 0xFF0000 gives 16, 0x00FF00 gives 8 and
// 0x0000FF gives 0. An empty mask gives 0 instead of looping forever.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The window has to be mapped and lie wholly on the screen, or the server refuses XGetImage.
// Visible child windows are part of what is read, so an editor drawing into its own child is
// captured too.
bool captureWindow(Display* display, Window window, int w, int h, const std::string& path)
{
    XImage* image = XGetImage(display, window, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        sayError("cannot read the window's pixels");
        return false;
    }
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // With 8-bit channels at the usual masks, a pixel of 0x336699 becomes the bytes 0x33,
            // 0x66, 0x99, in the RGB order the PNG writer is given.
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* out = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            out[0] = uint8_t((p & image->red_mask) >> rs);
            out[1] = uint8_t((p & image->green_mask) >> gs);
            out[2] = uint8_t((p & image->blue_mask) >> bs);
        }
    XDestroyImage(image);
    if (!writeRgbPng(path, w, h, rgb))
    {
        sayError("cannot write the screenshot '" + path + "'");
        return false;
    }
    std::printf("editor screenshot: %s (%dx%d)\n", path.c_str(), w, h);
    return true;
}

// Discards whatever has arrived. XPending also flushes queued requests, and checking it first
// keeps XNextEvent from blocking on an empty queue.
void drainEvents(Display* display)
{
    while (XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
    }
}

// The host's own X connection, once the plug-in has an editor with a size;
// null after saying why.
Display* openEditorDisplay(CVstHost& host, const char* option, int& w, int& h)
{
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == 0)
    {
        sayError(std::string(option) + " needs an X display, and DISPLAY is not set (try xvfb-run)");
        return nullptr;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        sayError(std::string(option) + " cannot open the X display '" + std::getenv("DISPLAY") + "'");
        return nullptr;
    }
    // From here on the connection is open, so each failing path has to close it; on success the
    // caller does.
    if ((host.effect().flags & vst2::effFlagsHasEditor) == 0)
    {
        sayError("the plug-in has no editor");
        XCloseDisplay(display);
        return nullptr;
    }
    vst2::ERect* rect = nullptr;
    host.dispatch(vst2::effEditGetRect, 0, 0, &rect);
    if (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
    {
        sayError("the plug-in reports no editor size");
        XCloseDisplay(display);
        return nullptr;
    }
    // The rectangle holds edges, not a size: left 10 and right 410 make a width of 400.
    w = rect->right - rect->left;
    h = rect->bottom - rect->top;
    return display;
}

} // namespace

// Returns false when no editor display could be opened or a screenshot failed; a failed screenshot
// does not cut the session short.
bool runEditorSession(CVstHost& host, const EditorSessionPlan& plan)
{
    int w = 0, h = 0;
    Display* display = openEditorDisplay(host, "--editor", w, h);
    if (display == nullptr)
        return false;

    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(w), unsigned(h), 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, "HalvorineDemo");
    // StructureNotifyMask is what delivers MapNotify; without it the loop below would wait out its
    // full five seconds. After that deadline the session goes on, mapped or not.
    XSelectInput(display, window, StructureNotifyMask | ExposureMask);
    XMapWindow(display, window);
    XFlush(display);
    const auto mapDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool mapped = false; !mapped && std::chrono::steady_clock::now() < mapDeadline;)
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            mapped = mapped || event.type == MapNotify;
        }
        if (!mapped)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // The pointer argument carries the X window ID itself, not the address of a variable.
    host.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(window));
    std::printf("editor open: %dx%d, window 0x%lx\n", w, h, (unsigned long)window);
    std::fflush(stdout);

    // The plug-in's framework runs its timers, repaints and X events only
    // inside effEditIdle while its editor is open.
    const auto start = std::chrono::steady_clock::now();
    const auto halfway = start + std::chrono::duration<double>(plan.seconds * 0.5);
    const auto end = start + std::chrono::duration<double>(plan.seconds);
    bool ok = true, written = false;
    int idles = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        drainEvents(display);
        // Runs once, on the first pass at or after the midpoint: with 4 seconds planned, after
        // about 2. The screenshot precedes the writes, so it shows the editor before the host
        // changes anything. With 0 seconds the loop never runs, and only the final screenshot can
        // be taken.
        if (!written && std::chrono::steady_clock::now() >= halfway)
        {
            written = true;
            XSync(display, False);
            if (!plan.shotBeforeWritesPath.empty())
                ok = captureWindow(display, window, w, h, plan.shotBeforeWritesPath) && ok;
            for (const ParamWrite& write : plan.writes)
            {
                host.setParameter(write.index, write.value);
                std::printf("editor: host set param %d = %.9g\n", write.index, double(write.value));
            }
            std::fflush(stdout);
        }
        host.dispatch(vst2::effEditIdle);
        ++idles;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XSync(display, False);
    // The capture stands left of the &&, so it is still attempted when the earlier one failed.
    if (!plan.shotPath.empty())
        ok = captureWindow(display, window, w, h, plan.shotPath) && ok;

    host.dispatch(vst2::effEditClose);
    host.dispatch(vst2::effEditIdle);
    XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    std::printf("editor closed after %d idle calls (%d X errors ignored)\n", idles, xErrors);
    std::fflush(stdout);
    return ok;
}

// Takes no screenshots and judges nothing itself: it returns false only if the display cannot be
// opened, and prints the move and error counts.
bool runEditorReopenSession(CVstHost& host, int cycles)
{
    int w = 0, h = 0;
    Display* display = openEditorDisplay(host, "--editor-reopen", w, h);
    if (display == nullptr)
        return false;
    const int screen = DefaultScreen(display);
    // As Ardour 7 keeps it: the child that was reparented into its window is
    // taken for the plug-in's window, and kept across closings.
    Window pluginWindow = 0;
    int moves = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        // Each opening gets a new 1 x 1 window whose children are watched,
        // sized to the editor after effEditOpen.
        const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0,
                                                  BlackPixel(display, screen), BlackPixel(display, screen));
        // SubstructureNotifyMask reports changes to the window's children, which the
        // ReparentNotify and ConfigureNotify checks below depend on; StructureNotifyMask would
        // report the window itself.
        XSelectInput(display, window, SubstructureNotifyMask | ExposureMask);
        XMapWindow(display, window);
        XSync(display, False);
        // Starting from 1 x 1, a child growing to 800 x 600 counts as one change. A further
        // ConfigureNotify caused by the host's own move repeats 800 x 600 and is ignored, so moves
        // do not trigger more moves.
        int knownWidth = 1, knownHeight = 1;
        vst2::ERect* rect = nullptr;
        host.dispatch(vst2::effEditGetRect, 0, 0, &rect);
        host.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(window));
        XResizeWindow(display, window, unsigned(w), unsigned(h));
        for (int idle = 0; idle < 10; ++idle)
        {
            while (XPending(display) > 0)
            {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ReparentNotify && event.xreparent.parent == window)
                    pluginWindow = event.xreparent.window;
                // A child of the window changed size: the kept window is put
                // back at the origin, as Ardour does for plug-ins that move
                // their window when they resize it.
                if (event.type == ConfigureNotify && event.xconfigure.event == window
                    && (event.xconfigure.width != knownWidth || event.xconfigure.height != knownHeight))
                {
                    knownWidth = event.xconfigure.width;
                    knownHeight = event.xconfigure.height;
                    if (pluginWindow != 0)
                    {
                        // The kept ID can date from an earlier cycle. If that window is gone, the
                        // server answers with an X error, yet the move is still counted.
                        XMoveWindow(display, pluginWindow, 0, 0);
                        ++moves;
                    }
                }
            }
            host.dispatch(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        host.dispatch(vst2::effEditClose);
        XDestroyWindow(display, window);
        // The sync brings in the events caused by the destruction, and draining them lets the next
        // cycle start with an empty queue.
        XSync(display, False);
        drainEvents(display);
    }
    XSync(display, False);
    XCloseDisplay(display);
    std::printf("editor reopened %d times; the host moved a reparented window %d times; %d X errors\n", cycles, moves,
                xErrors);
    std::fflush(stdout);
    return true;
}

// The error handler applies to the whole process. With logXErrors false, Xlib's default stays in
// place and a refused request ends the program.
void prepareEditorSession(bool logXErrors)
{
    // Before any other Xlib call of the process, the plug-in's included.
    XInitThreads();
    if (logXErrors)
        XSetErrorHandler(logXError);
}

#elif ! defined(_WIN32) // Windows: tools/EditorWindowWin32.cpp

bool runEditorSession(CVstHost&, const EditorSessionPlan&)
{
    std::fprintf(stderr, "halvorine_render: error: --editor is only available on Linux with X\n");
    return false;
}

bool runEditorReopenSession(CVstHost&, int)
{
    std::fprintf(stderr, "halvorine_render: error: --editor-reopen is only available on Linux with X\n");
    return false;
}

// Without Xlib there is nothing to set up; the empty body lets callers use the same sequence on
// this platform.
void prepareEditorSession(bool) {}

#endif

} // namespace halvorine
