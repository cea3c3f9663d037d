// The X11 back end's surfaces, the window manager's conversation and the monitors, as the files of
// x11/ share them. The window records are the shared ones (user32_window.cpp); a window's surface
// is its X window with what the X side must remember, and it tells the records what the server and
// the window manager decided through the back-end callbacks. Only the files of x11/ include this.
#pragma once

#include "platform/linux/backend.h"
#include "platform/linux/x11/display.h"

#include <vector>

namespace x11 {

// What backend::Surface stands for here: the first member tells a window's from the box's.
struct AnySurface {
    bool box = false;
};

// A window's surface. Our X window is the client area: the window manager draws its frame
// outside it, so the client rectangle in screen coordinates is also Win32's window rectangle.
// The flags mirror what was reported to the shared records (visible, iconic, active) or asked of
// the window manager; the conversation below reads them instead of the records.
struct WindowSurface : AnySurface {
    HWND window = nullptr; // the shared record's handle, for the callbacks
    Window xwindow = 0;
    Colormap colormap = 0;
    VisualID visual = 0; // the X window's, fixed at its creation
    Window parent = 0;   // as the event stream last told (a window manager's frame, or the root)
    backend::SurfaceStyle style; // as the window's styles last said (creation, SWP_FRAMECHANGED)
    RECT rect = {};              // client area in screen coordinates, as placed or reported
    bool visible = false;        // mapped (or iconified) by us
    bool iconic = false;         // reported minimised
    bool active = false;         // reported active
    bool topmost = false;
    bool fullScreen = false;        // _NET_WM_STATE_FULLSCREEN asked for
    bool fullScreenGranted = false; // and the window manager's _NET_WM_STATE has said so since
    bool unmapExpected = false;
    bool titled = false;       // the frame last asked of the window manager has a title
    bool framePending = false; // a frame without one waits (see changeFrame)
    int initialState = 1;      // WM_HINTS' initial_state: NormalState (1) or IconicState (3)
    // Request number of our last move/resize: configure events older than it describe a
    // geometry that request has already replaced.
    unsigned long configureSerial = 0;
};

// The live window surfaces, in creation order.
const std::vector<WindowSurface*>& surfaces();
// The window surface behind one of the back end's surfaces, null for the box's (or none).
WindowSurface* windowSurfaceOf(backend::Surface* surface);
// The live window surface of an X window, or null.
WindowSurface* findSurfaceByX(Window xwindow);
// Whether this surface is still alive (a window procedure called during a report may have
// destroyed it).
bool alive(const WindowSurface* surface);

// The back end's surface entry points (x11/window.cpp).
backend::Surface* createSurface(HWND window, const RECT& client,
                                      const backend::SurfaceStyle& style, const char* title,
                                      backend::Surface* owner);
void destroySurface(backend::Surface* surface);
bool show(backend::Surface* surface, bool activate);
void hide(backend::Surface* surface);
bool place(backend::Surface* surface, int x, int y, int width, int height);
void setTitle(backend::Surface* surface, const char* title);
void setStyle(backend::Surface* surface, const backend::SurfaceStyle& style);
void setTopmost(backend::Surface* surface, bool on);
void raise(backend::Surface* surface);
bool setFullScreen(backend::Surface* surface, bool on);
void minimize(backend::Surface* surface);
void requestFocus(backend::Surface* surface);
void capturePointer(backend::Surface* surface, bool on);
POINT clientToScreen(backend::Surface* surface, POINT client);

// Reactions to X events (x11/window.cpp; onPropertyChange and noteUserTime x11/wm.cpp's).
// The screen's mode or layout changed (RandR): without a window manager, full-screen windows
// are moved and sized to cover the primary monitor again.
void followScreenChange();
void onConfigure(WindowSurface* w, const XConfigureEvent& event);
void onReparent(WindowSurface* w, const XReparentEvent& event);
void onMapped(WindowSurface* w);
void onUnmapped(WindowSurface* w);
void onFocus(WindowSurface* w, bool in);
// A property of one of our windows or of the root changed (the window manager's answers).
void onPropertyChange(const XPropertyEvent& event);
// The time of the user's latest key or button press, for requests that need a real timestamp.
void noteUserTime(Time time);
// Forgets which keys are held: after a focus loss the releases go to another window.
void forgetKeys();
// Asks the window manager for the frames that waited until the program looked at its queue.
void applyPendingFrames();

// The X events (x11/events.cpp): translatePending turns those that arrived into messages until
// one queued something, never waiting; waitForEvents blocks until there are some, false when
// none can come any more.
void translatePending();
bool waitForEvents();
// Connection-wide set-up done once, when the first window is created.
void prepareConnection(Display* display);

// What the running window manager supports, probed once per connection (x11/wm.cpp).
struct WindowManager {
    bool probed = false;
    bool running = false;
    bool state = false;              // _NET_WM_STATE
    bool fullScreen = false;         // _NET_WM_STATE_FULLSCREEN
    bool above = false;              // _NET_WM_STATE_ABOVE
    bool activeWindow = false;       // _NET_ACTIVE_WINDOW, kept on the root
    bool hidden = false;             // _NET_WM_STATE_HIDDEN: it says when it minimises
    bool bypassCompositor = false;   // _NET_WM_BYPASS_COMPOSITOR
    bool mutter = false;             // mutter or GNOME Shell (see changeFrame)
    bool weston = false;             // weston's XWayland window manager (see changeFrame)
};
const WindowManager& windowManager();

// The monitors (x11/monitors.cpp). Primary output's size (XRandR, then the X screen); false
// without a display.
bool screenSize(int* width, int* height);

// The primary output on the X screen: its rectangle in root coordinates.
struct PrimaryMonitor {
    int x = 0, y = 0, width = 0, height = 0;
};
bool primaryMonitor(PrimaryMonitor* monitor);
// Win32 screen coordinates put the primary monitor's top-left corner at (0,0), X's root
// coordinates put the X screen's there: every position crossing between the two goes through
// these.
POINT rootFromScreen(int x, int y);
POINT screenFromRoot(int x, int y);
// Takes the XRandR events that say the screen changed; false for every other event.
bool onScreenEvent(XEvent& event);
// Whether such an event arrived since the last call (taken wherever the event stream was read).
bool takeScreenChange();

// The rest of the window manager's conversation that others use (x11/wm.cpp; answerProtocol is
// x11/events.cpp's). What window managers, task bars and pagers read about the program, on each of
// its top-level windows: WM_CLASS, WM_CLIENT_MACHINE with _NET_WM_PID, the icon, and WM_PROTOCOLS
// (WM_DELETE_WINDOW, _NET_WM_PING). Set before the window is first mapped.
void setIdentity(Display* display, Window window);
// Answers the WM_PROTOCOLS messages the layer handles alone (_NET_WM_PING); true when `event`
// was one of them.
bool answerProtocol(Display* display, const XClientMessageEvent& event);

// Maps the X window raised and waits (bounded) until it is viewable.
bool mapAndWait(Display* display, Window window, int timeoutMs);
// Asks for the input focus the way the situation allows: through the window manager's
// _NET_ACTIVE_WINDOW with a real timestamp where it keeps one (the window declares the passive
// input model, so a manager decides), XSetInputFocus otherwise (nobody else gives it without one).
void requestFocus(Display* display, Window window);

} // namespace x11
