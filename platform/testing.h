// Seams for tests: faults that a working machine does not produce, a manual performance counter,
// a message-box callback and call counters; the layer's shutdown; the null back end (no window
// system). Linux layer only; nothing here exists on Windows.
#pragma once

#include "platform/opengl.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform_testing {

// Calls that can be made to fail. A failing call fails the Win32 way (null, 0 or FALSE) without
// touching the window system.
enum class Fault {
    RegisterClassEx,
    CreateWindowEx,
    GetDC,             // window device contexts only
    GetDCExDesktop,    // GetDCEx on the desktop window
    GetVersionEx,
    ChoosePixelFormat, // returns 0
    SetPixelFormat,
    wglCreateContext,
    wglMakeCurrent,    // binding a context; unbinding (NULL context) still works
    CreateFontIndirect,
    CreateCompatibleDC,
    CreateDIBSection,
    GetProcessAffinityMask,
};
void setFault(Fault fault, bool enabled);

// Makes wglGetProcAddress answer null for this name (exact match).
void hideProcAddress(const std::string& name);

// While on, wglGetProcAddress hands out wrappers for the framebuffer-object entry points (the
// thirteen gl*EXT functions) that count calls and apply the overrides below. The demo keeps an
// entry point for the whole process, so turn this on before the first lookup.
void setEntryPointWrappers(bool enabled);

// Framebuffer faults, applied by those wrappers:
// glCheckFramebufferStatusEXT answers `status` instead of the driver's (0 = no override);
// GL_RENDERBUFFER_SAMPLES_EXT reads back `samples` (negative = no override).
void setFramebufferStatusOverride(GLenum status);
void setGrantedSamplesOverride(int samples);

// How often the entry point of this name, as handed out by wglGetProcAddress, has been called
// since the last reset; and how often wglGetProcAddress was asked for the name.
int entryPointCalls(const std::string& name);
int procAddressLookups(const std::string& name);
void resetCallCounts();

// QueryPerformanceFrequency/QueryPerformanceCounter answer these values while enabled.
void setManualCounter(bool enabled, int64_t frequency = 1000000);
void setCounter(int64_t value);
void advanceCounter(int64_t ticks);

// While set, MessageBoxA calls this instead of showing its dialog (the text still goes to
// standard error). The callback's result is MessageBoxA's result.
using MessageBoxHook = std::function<int(HWND owner, const char* text, const char* caption, UINT type)>;
void setMessageBoxHook(MessageBoxHook hook);

// While set, wglSwapIntervalEXT exists whatever the back end's window system offers, and the
// interval it is asked for goes to `recorder` instead of the back end's swap control (on the same
// condition: a context current on the calling thread). The demo looks the entry point up once
// per process, so set this before its first lookup.
using SwapIntervalRecorder = void (*)(int interval);
void setSwapIntervalRecorder(SwapIntervalRecorder recorder);

// While set, called after each SwapBuffers that handed a frame to the server.
using PresentHook = std::function<void()>;
void setPresentHook(PresentHook hook);

// Operating-system version as GetVersionExA and GetVersion report it (0 = the real one).
void setVersionOverride(DWORD major, DWORD minor);

// Ends every fault and override above.
void resetAll();

// Ends the layer as the end of the process would, so that the next Win32 call starts a fresh one:
// every window is destroyed (its procedure hears WM_DESTROY and WM_NCDESTROY), every class
// unregistered, the message queue and the quit flag emptied, the rendering contexts deleted,
// the device contexts, memory contexts and GDI objects the program left behind deleted, and the
// back end forgotten: the next call chooses one again. The X11 and Wayland back ends keep their
// connection for the process (a later choice of them finds it open); the null back end starts
// with no records. The seams above stay as they are (resetAll ends them).
void shutdownLayer();

// The null back end: no window system. Windows are records, the screen is what the test sets,
// input is what the test injects. Every request is answered before it returns, as a window
// system without a window manager answers it: a window is shown where it is and, when asked,
// given the focus; it is placed exactly where asked; full screen covers the screen; minimising
// unmaps it and says so (unless refused, below). The GL part does nothing: contexts are records,
// SwapBuffers counts, wglGetProcAddress finds no entry point.
// QUORVANE_PLATFORM=null chooses it too; it is never chosen otherwise.
namespace null {

// While on, the back-end choice falls on the null back end whatever QUORVANE_PLATFORM and the
// environment say. Takes effect at the next choice: call shutdownLayer first once a back end was
// chosen.
void use(bool on);

// The primary screen in pixels and its resolution (LOGPIXELSY), now and for later choices of
// the null back end. 1920 x 1080 at 96 dpi until set.
void setScreen(int width, int height, int dpi = 96);
// Minimising is refused, as i3 and sway refuse it: the request changes nothing.
void setMinimizeRefused(bool refused);

// Events the window system would send, delivered in order by the next PeekMessageA or
// WaitMessage (the way an X server's queue is read). Key and mouse events queue messages; the
// others send theirs while they are delivered.
struct Key {
    UINT virtualKey = 0;
    uint32_t character = 0; // what the press types (0: none)
    bool down = true;       // a press while the key is down already is an auto-repeat
    bool alt = false;
    bool control = false;
};
void injectKey(HWND window, const Key& key);
// WM_MOUSEMOVE, WM_[LMR]BUTTON(DOWN|UP), WM_MOUSEWHEEL; client pixels, MK_ flags after the event.
void injectMouse(HWND window, UINT message, int x, int y, WPARAM flags, int wheelDelta = 0);
void injectClose(HWND window);               // the title bar's close
void injectFocus(HWND window);               // the focus goes there (null: to another client)
void injectPlacement(HWND window, const RECT& client); // the window system moves or sizes it
void injectMinimize(HWND window, bool minimized);      // the user minimises or restores it
void injectFullScreenLeft(HWND window);      // full screen ended by the window system itself
// The primary screen changes (a mode change, another monitor made primary): the windows hear
// WM_DISPLAYCHANGE when its size changed.
void injectScreenChange(int width, int height, int dpi = 96);
// The error box's input, delivered once a box is open (MessageBoxA blocks: inject before it).
void injectBoxKey(UINT virtualKey, bool down);
void injectBoxClick(int x, int y); // a left-button press and release, box pixels
void injectBoxClose();
// How many injected events wait for their delivery.
int pendingEvents();

// What the back end was asked for one window, and how it answered.
struct SurfaceRecord {
    bool exists = false;
    bool mapped = false;
    bool minimized = false;
    bool focused = false;
    bool fullScreen = false;
    bool topmost = false;
    bool captured = false;
    bool caption = false; // the style as last set
    bool popup = false;
    RECT rect = {};       // client area, screen coordinates
    std::string title;
    int raises = 0;
    int config = -1;      // the GL configuration set, -1 for none
    int swaps = 0;
    int swapInterval = 0;
};
SurfaceRecord surface(HWND window);

// The table's entries the core called, in order, one line each ("show activate", "place
// 10,20 300x200", "setFullScreen on", ...), since the last clearCalls or shutdownLayer.
std::vector<std::string> calls();
void clearCalls();

// The last error box the back end showed.
struct BoxRecord {
    bool shown = false;
    bool open = false;  // still on the screen
    bool owned = false; // a child of a window's surface
    std::string caption;
    int width = 0, height = 0;
    int presents = 0;
    std::vector<uint32_t> pixels; // the last picture, 0x00RRGGBB, top-down rows
};
BoxRecord lastBox();

} // namespace null

} // namespace platform_testing
