// The render host's editor session on Windows: a plain top-level window of
// our own whose handle goes to effEditOpen, and the thread's message loop
// pumped between effEditIdle calls, as a Windows sequencer does.

#ifdef _WIN32

#include "tools/EditorWindow.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "tools/PngWriter.h"
#include "tools/VstHost.h"

namespace halvorine {

namespace {

constexpr const wchar_t* kWindowClass = L"HalvorineRenderHostEditor";

void sayError(const std::string& message)
{
    std::fprintf(stderr, "halvorine_render: error: %s\n", message.c_str());
    std::fflush(stderr);
}

// Takes what is waiting in this thread's queue and returns as soon as it is empty, so the session
// loop gets back to its idle calls. The null window filter covers all windows of the thread, child
// windows made on it included.
void pumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The window's client area as the screen shows it, the plug-in's child
// window included.
bool captureClient(HWND window, int w, int h, const std::string& path)
{
    POINT origin { 0, 0 };
    // The copy below reads from the screen's device context, so the client corner is needed in
    // screen coordinates.
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr && bits != nullptr;
    if (ok)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY) != 0;
        // GDI may batch its drawing calls; the flush makes sure the copy has landed in `bits`
        // before the loop below reads that memory directly.
        GdiFlush();
        // A bitmap that is still selected into a device context cannot be deleted, so the old
        // object goes back first.
        SelectObject(memory, old);
    }
    std::vector<uint8_t> rgb;
    if (ok)
    {
        // Rows of 32-bit pixels need no padding, so one running index covers the whole image: in a
        // 100-wide window pixel (5, 2) is i = 205, read from byte 820 and stored at byte 615.
        rgb.resize(size_t(w) * size_t(h) * 3);
        const auto* p = static_cast<const uint8_t*>(bits); // blue, green, red, unused
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        {
            rgb[i * 3 + 0] = p[i * 4 + 2];
            rgb[i * 3 + 1] = p[i * 4 + 1];
            rgb[i * 3 + 2] = p[i * 4 + 0];
        }
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (! ok)
    {
        sayError("cannot read the window's pixels");
        return false;
    }
    if (! writeRgbPng(path, w, h, rgb))
    {
        sayError("cannot write the screenshot '" + path + "'");
        return false;
    }
    std::printf("editor screenshot: %s (%dx%d)\n", path.c_str(), w, h);
    return true;
}

} // namespace

bool runEditorSession(CVstHost& host, const EditorSessionPlan& plan)
{
    if ((host.effect().flags & vst2::effFlagsHasEditor) == 0)
    {
        sayError("the plug-in has no editor");
        return false;
    }
    vst2::ERect* rect = nullptr;
    host.dispatch(vst2::effEditGetRect, 0, 0, &rect);
    if (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
    {
        sayError("the plug-in reports no editor size");
        return false;
    }
    // A copy of the size, which the window, both screenshots and the log line use from here on.
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass); // a second session finds it registered

    // WS_CLIPCHILDREN keeps the black background brush from painting over the plug-in's child
    // window.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT frame { 0, 0, w, h };
    // Grows the rectangle so that the client area stays exactly w x h. Left and top turn negative
    // for the borders and caption, which is why the outer size below is a difference and not
    // simply right and bottom.
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowExW(0, kWindowClass, L"HalvorineDemo", style, 0, 0, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
    {
        // Wine without an X display creates no top-level window.
        sayError("--editor cannot create a window (no display?)");
        return false;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    // The new window handles its first messages before its handle goes to the plug-in.
    pumpMessages();

    host.dispatch(vst2::effEditOpen, 0, 0, window);
    std::printf("editor open: %dx%d, window %p\n", w, h, static_cast<void*>(window));
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    // For a plan of 3 seconds the writes fall due 1.5 seconds after the start, at the first pass
    // of the loop that finds that time reached.
    const auto halfway = start + std::chrono::duration<double>(plan.seconds * 0.5);
    const auto end = start + std::chrono::duration<double>(plan.seconds);
    bool ok = true, written = false;
    int idles = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        pumpMessages();
        if (! written && std::chrono::steady_clock::now() >= halfway)
        {
            written = true;
            // The capture stands left of `&& ok`, so it runs whatever happened before, and one
            // failure stays in the result while the session goes on.
            if (! plan.shotBeforeWritesPath.empty())
                ok = captureClient(window, w, h, plan.shotBeforeWritesPath) && ok;
            for (const ParamWrite& write : plan.writes)
            {
                host.setParameter(write.index, write.value);
                std::printf("editor: host set param %d = %.9g\n", write.index, double(write.value));
            }
            std::fflush(stdout);
        }
        host.dispatch(vst2::effEditIdle);
        ++idles;
        Sleep(20);
    }
    // Handles paint messages still waiting from the last pass, so that the screenshot shows the
    // latest state.
    pumpMessages();
    if (! plan.shotPath.empty())
        ok = captureClient(window, w, h, plan.shotPath) && ok;

    host.dispatch(vst2::effEditClose);
    // One more idle call follows the close, while the parent window still exists; `idles` does not
    // count it.
    host.dispatch(vst2::effEditIdle);
    // The parent goes last, so effEditClose still finds the window it was opened in.
    DestroyWindow(window);
    pumpMessages();
    std::printf("editor closed after %d idle calls\n", idles);
    std::fflush(stdout);
    return ok;
}

bool runEditorReopenSession(CVstHost&, int)
{
    std::fprintf(stderr, "halvorine_render: error: --editor-reopen is only available on Linux with X\n");
    return false;
}

// There is no Xlib to set up here, so both values of the flag do nothing.
void prepareEditorSession(bool) {}

} // namespace halvorine

#endif // _WIN32
