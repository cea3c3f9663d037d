// The Wayland back end's own pieces: the compositor connection with its globals and outputs,
// toplevel surfaces (xdg-shell, framed by the compositor or by libdecor), seat input through
// xkbcommon, WGL's needs on EGL, and the message box's shared-memory surface. Only files under
// platform/linux/wayland/ include this; the shared Win32 part reaches it through the back-end
// interface.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>

struct wl_display;
struct wl_surface;
struct wl_output;
struct wl_seat;

namespace wayland {

// ---------------------------------------------------------------------------------------------
// The connection (wayland/display.cpp)
// ---------------------------------------------------------------------------------------------

// Connects to the compositor WAYLAND_DISPLAY names (once per process) and reads its globals and
// outputs; false when no compositor answers or it lacks what a window needs, with the reason in
// `why` (when given).
bool connect(char* why = nullptr, size_t size = 0);
// Closes the connection and forgets everything bound on it.
void disconnect();
wl_display* display(); // null before connect() succeeded and after a loss
bool connectionLost();

// Every message of the back end goes through here, prefixed "Wayland: ".
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called once when the connection breaks, after the report: the window module ends its windows.
void setConnectionLostCallback(void (*callback)());

// Reads and dispatches whatever the compositor has sent, never blocking; flushes our requests.
// False once the connection is lost.
bool dispatchPending();
// Waits until the compositor sends something or timeoutMs passes (negative: no limit), then
// dispatches it. The layer's own timers (key repeat) shorten the wait. False once lost.
bool dispatchWait(int timeoutMs);
// A round trip: everything asked so far has been answered. False once lost.
bool roundtrip();
// The connection's file descriptor, for a wait on several sources; -1 when not connected.
int fd();

struct Output {
    wl_output* proxy = nullptr;
    uint32_t globalName = 0;
    char name[64] = {}; // the connector ("HEADLESS-1"), from wl_output v4
    int x = 0, y = 0;   // in the compositor's layout
    int width = 0;      // the current mode, in physical pixels
    int height = 0;
    int scale = 1;     // the integer scale the compositor renders it at
    bool done = false; // the first "done" has arrived
};
// The output the layer treats as primary: the one QUORVANE_OUTPUT names, otherwise the first the
// compositor advertised. Null before connect().
const Output* primaryOutput();

struct Capabilities {
    bool serverDecorations = false; // zxdg_decoration_manager_v1
    bool fractionalScale = false;   // wp_fractional_scale_manager_v1 (with wp_viewporter)
    bool viewporter = false;
    bool seat = false;
    int wmBaseVersion = 0;
};
Capabilities capabilities();

// ---------------------------------------------------------------------------------------------
// Toplevel surfaces (wayland/window.cpp)
// ---------------------------------------------------------------------------------------------

struct Surface;

// What the compositor tells a surface's owner. Sizes are in physical pixels.
struct SurfaceListener {
    // A configure was acknowledged with this size (its content size, the frame excluded).
    void (*resized)(void* owner, int width, int height);
    // The toplevel's activated state changed.
    void (*activated)(void* owner, bool active);
    // The full-screen state the compositor reports changed.
    void (*fullScreen)(void* owner, bool on);
    // The close button, or the compositor's close (e.g. sway's kill).
    void (*close)(void* owner);
};

struct SurfaceOptions {
    const char* title = "";
    Surface* parent = nullptr; // xdg_toplevel.set_parent (the message box on its owner)
    bool frame = true;         // a title bar (WS_CAPTION)
    bool closeBox = true;      // WS_SYSMENU
    bool minimizeBox = false;  // WS_MINIMIZEBOX
    bool resizable = false;    // WS_THICKFRAME
    int width = 0, height = 0; // physical pixels; 0 lets the compositor choose
};

Surface* createSurface(const SurfaceOptions& options, const SurfaceListener* listener, void* owner);
void destroySurface(Surface* surface);
wl_surface* surfaceProxy(Surface* surface);
// The first show: the role's initial commit, then waits (bounded) for the compositor's
// configure and acknowledges it. False when none came in time (the surface still works).
bool show(Surface* surface, int timeoutMs);
// The surface's buffer is withdrawn; the role stays (a later show maps it again).
void hide(Surface* surface);
bool shown(Surface* surface);
// Asks for a content size (physical pixels) while not full screen. Waits (bounded) for the
// compositor's answer when it sends one.
void requestSize(Surface* surface, int width, int height, int timeoutMs);
// set_fullscreen on the primary output / unset_fullscreen; waits (bounded) for the configure
// that says it. False when none came in time.
bool setFullScreen(Surface* surface, bool on, int timeoutMs);
void minimize(Surface* surface); // Wayland never says whether it happened
// Whether the window has a title bar (WS_CAPTION): none on the full-screen popup.
void setFrame(Surface* surface, bool frame);
void setTitle(Surface* surface, const char* title);
// The content size of the last acknowledged configure, in physical pixels.
void size(Surface* surface, int* width, int* height);
bool activated(Surface* surface);
bool fullScreen(Surface* surface);
// The scale from the surface's logical coordinates to its buffer's pixels.
double scale(Surface* surface);
// Commits a wl_shm buffer's worth of pixels (32-bit 0x00RRGGBB rows, `stride` bytes apart) at
// the surface's scale: the message box, and a window shown before its first frame.
bool presentPixels(Surface* surface, const void* pixels, int width, int height, int stride);
// The surface a wl_surface proxy belongs to (input focus), or null for none of ours.
Surface* surfaceOf(wl_surface* proxy);
// The owner given to createSurface.
void* surfaceOwner(Surface* surface);
// The scale the back end renders at: the primary output's (LOGPIXELSY = 96 x this).
double primaryScale();

// ---------------------------------------------------------------------------------------------
// Seat input (wayland/input.cpp)
// ---------------------------------------------------------------------------------------------

struct KeyEvent {
    Surface* surface;
    uint32_t time;       // milliseconds, the compositor's clock (or ours for a repeat)
    uint32_t scanCode;   // the evdev code + 8 (the X keycode)
    uint32_t virtualKey; // VK_*, 0 for keys without one
    bool down;
    bool repeat; // a key-down made by the layer's auto-repeat
    bool alt;    // ALT held or this is ALT
    bool control;
    bool extended;    // one of the keys Win32 marks extended (lParam bit 24): keypad Enter, ...
    uint32_t unicode; // the character the press types (xkb), 0 for none
};

struct PointerEvent {
    enum Kind { Enter, Leave, Motion, Button, Wheel } kind;
    Surface* surface;
    uint32_t time;
    int x, y;       // client pixels (surface-local coordinates times the scale)
    int button;     // 1 left, 2 middle, 3 right (Button)
    bool pressed;   // (Button)
    int wheelDelta; // multiples of 120 (Wheel)
    unsigned mk;    // MK_* flags after the event
};

struct InputListener {
    void (*key)(const KeyEvent& event);
    void (*pointer)(const PointerEvent& event);
    // Keyboard focus came to or left one of our surfaces.
    void (*keyboardFocus)(Surface* surface, bool in);
};
void setInputListener(const InputListener* listener);
const InputListener* inputListener();
// Binds the seat's keyboard and pointer as it offers them (called by the connection).
void bindSeat(wl_seat* seat);
void releaseSeat();
// Milliseconds until the layer's next auto-repeat key-down, negative when none is due.
int msUntilRepeat();
// Sends the repeats that are due (called by the dispatch).
void runRepeat();
// A surface goes away: forget it as focus.
void forgetSurface(Surface* surface);

// ---------------------------------------------------------------------------------------------
// EGL (wayland/egl.cpp)
// ---------------------------------------------------------------------------------------------

// One EGL configuration as the pixel-format ranking sees it.
struct ConfigDescription {
    int red = 0, green = 0, blue = 0, alpha = 0;
    int depth = 0, stencil = 0;
    int samples = 0;
    bool caveat = false; // EGL_SLOW_CONFIG or EGL_NON_CONFORMANT_CONFIG
    bool doubleBuffer = true;
};

// EGL on the connection: a display, OpenGL bound. False when EGL has no OpenGL here.
bool eglReady();
// Window-capable OpenGL configurations, 1-based indices as pixel formats.
int configCount();
const ConfigDescription* config(int format);

struct GlSurface;
// wl_egl_window and EGL surface for a surface at its current size.
GlSurface* createGlSurface(Surface* surface, int format);
void destroyGlSurface(GlSurface* gl);
void resizeGlSurface(GlSurface* gl, int width, int height);

struct GlContext;
GlContext* createContext(int format);
void destroyContext(GlContext* context);
bool makeCurrent(GlSurface* gl, GlContext* context); // both null: release
bool swapBuffers(GlSurface* gl);
bool swapInterval(int interval);
// The driver's entry point, null for a missing one.
void (*procAddress(const char* name))();
const char* eglExtensions();
void eglRelease();

} // namespace wayland
