// The Wayland back end's own pieces: the compositor connection with its globals and outputs,
// toplevel surfaces (xdg-shell, framed by the compositor or by libdecor), seat input through
// xkbcommon, WGL's needs on EGL, and the message box's shared-memory surface. Only files under
// platform/linux/wayland/ include this; the shared Win32 part reaches it through the back-end
// interface.
#pragma once

#include "platform/linux/backend.h"
#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct wl_display;
struct wl_surface;
struct wl_output;
struct wl_seat;
struct zxdg_output_v1;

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

// Called once when the connection breaks, after the report: openBackend's ends the process
// (the session is gone), a test may set its own.
void setConnectionLostCallback(void (*callback)());
// Called when an output came, went or changed its mode or scale (after the surfaces on it
// followed its scale).
void setOutputsChangedCallback(void (*callback)());

// Reads and dispatches whatever the compositor has sent, never blocking; flushes our requests.
// False once the connection is lost.
bool dispatchPending();
// Sends our requests, reading nothing. False once the connection is lost.
bool flush();
// Waits until the compositor sends something or timeoutMs passes (negative: no limit), then
// dispatches it. The layer's own timers (key repeat) shorten the wait. False once lost.
bool dispatchWait(int timeoutMs);
// A round trip: everything asked so far has been answered. False once lost.
bool roundtrip();
// The connection's file descriptor, for a wait on several sources; -1 when not connected.
int fd();

struct Output {
    wl_output* proxy = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    uint32_t globalName = 0;
    char name[64] = {}; // the connector ("HEADLESS-1"), from wl_output v4 or xdg_output v2
    int x = 0, y = 0;   // in the compositor's layout
    int width = 0;      // the current mode, in physical pixels
    int height = 0;
    int scale = 1; // the integer scale the compositor renders it at (rounded up if fractional)
    // Its size in the compositor's logical coordinates (zxdg_output_v1); 0 when not told.
    int logicalWidth = 0, logicalHeight = 0;
    bool done = false; // the first "done" has arrived
};
// The output the layer treats as primary: the one QUORVANE_OUTPUT names exactly, otherwise the
// first the compositor advertised (a name that matches none is reported once on standard
// error, with the outputs there are). Null before connect().
const Output* primaryOutput();
// The output's size in logical coordinates: what xdg_output says, or the mode divided by the
// integer scale where it says nothing.
void logicalSize(const Output* output, int* width, int* height);
// The scale the layer renders at on the output: its real (possibly fractional) one where the
// compositor lets a client render at a fractional scale, its integer scale otherwise.
double renderScale(const Output* output);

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

// What backend::Surface stands for here: a window's toplevel, or the error box's.
struct Surface;
Surface* surfaceOf(backend::Surface* surface);
backend::Surface* handleOf(Surface* surface);

// The back end's surface entry points. Sizes are in physical pixels; each call that waits for
// the compositor's configure does so for a bounded time, and one that comes later is followed.
backend::Surface* createSurface(HWND window, const RECT& client, const backend::SurfaceStyle& style,
                                const char* title, backend::Surface* owner);
void destroySurface(backend::Surface* surface);
// The first show: the role's initial commit, then waits for the compositor's configure and
// acknowledges it; false when none came in time (the surface still works).
bool show(backend::Surface* surface, bool activate);
// The surface's buffer is withdrawn; the role stays (a later show maps it again).
void hide(backend::Surface* surface);
// The position is the program's own record (Wayland clients do not place their windows); the
// size is asked for while not full screen.
bool place(backend::Surface* surface, int x, int y, int width, int height);
void setTitle(backend::Surface* surface, const char* title);
// A title bar (WS_CAPTION) or none: none on the full-screen popup.
void setStyle(backend::Surface* surface, const backend::SurfaceStyle& style);
void setTopmost(backend::Surface* surface, bool on);
void raise(backend::Surface* surface);
// set_fullscreen on the primary output / unset_fullscreen; waits for the configure that says
// it. False when none came in time.
bool setFullScreen(backend::Surface* surface, bool on);
// How long setFullScreen waits for the compositor's answer at most (1 s; tests lengthen it, so
// that a wait beyond the answer shows).
void setFullScreenTimeout(int timeoutMs);
void minimize(backend::Surface* surface); // Wayland never says whether it happened
void requestFocus(backend::Surface* surface);
void capturePointer(backend::Surface* surface, bool on);
POINT clientToScreen(backend::Surface* surface, POINT client);
backend::Surface* createBoxSurface(backend::Surface* owner, const char* caption, int width,
                                   int height, const backend::BoxInput& input);
// Commits a wl_shm buffer's worth of pixels (32-bit 0x00RRGGBB rows, `stride` bytes apart) at
// the surface's scale: the message box, and a window shown before its first frame.
void presentPixels(backend::Surface* surface, const void* pixels, int width, int height,
                   int stride);

wl_surface* surfaceProxy(Surface* surface);
bool shown(Surface* surface);
// The content size of the last acknowledged configure, in physical pixels.
void size(Surface* surface, int* width, int* height);
bool activated(Surface* surface);
bool fullScreen(Surface* surface);
// The scale from the surface's logical coordinates to its buffer's pixels.
double scale(Surface* surface);
// The surface a wl_surface proxy belongs to (input focus), or null for none of ours.
Surface* surfaceOf(wl_surface* proxy);
// The scale the back end renders at: the primary output's (LOGPIXELSY = 96 x this).
double primaryScale();

// What input needs of a surface: the window record's handle (null for the error box's
// surface), the box's input (null for a window's), the last pointer position over it, and a
// client position in screen coordinates (Wayland has no global positions: they are the
// program's own placement, 0,0 while full screen).
HWND windowOf(Surface* surface);
const backend::BoxInput* boxInputOf(Surface* surface);
void notePointer(Surface* surface, POINT client);
POINT pointerOf(Surface* surface);
POINT screenOf(Surface* surface, POINT client);

// ---------------------------------------------------------------------------------------------
// Seat input (wayland/input.cpp): keys and the pointer go to the window records through
// backend::onKey and backend::onMouse, or to the error box's input.
// ---------------------------------------------------------------------------------------------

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
// EGL (wayland/egl.cpp): configuration indices are 0-based, as the back-end table counts them.
// ---------------------------------------------------------------------------------------------

// EGL on the connection: a display, OpenGL bound. False when EGL has no OpenGL here.
bool eglReady();
// The back end's GL entry points.
int configCount(); // window-capable OpenGL configurations
bool describeConfig(int index, backend::ConfigDescription* out);
void configCandidates(backend::Surface* surface, const PIXELFORMATDESCRIPTOR& pfd,
                      unsigned excluding, std::vector<int>* out);
bool setSurfaceConfig(backend::Surface* surface, int index);
backend::GlContext* createContext(backend::Surface* surface, int index);
void deleteContext(backend::GlContext* context);
bool makeCurrent(backend::Surface* surface, backend::GlContext* context); // both null: release
bool swapBuffers(backend::Surface* surface);
bool swapInterval(backend::Surface* surface, int interval);
bool hasSwapInterval();
void* procAddress(const char* name); // null for a missing one
const char* extensions();

// The EGL part of a surface (wl_egl_window and EGL surface), made by setSurfaceConfig at the
// surface's current size and destroyed with the surface.
struct GlSurface;
void destroyGlSurface(GlSurface* gl);
void resizeGlSurface(GlSurface* gl, int width, int height);
void eglRelease();

} // namespace wayland
