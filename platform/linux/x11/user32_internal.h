// Shared state of the USER32 half of the layer: window records, the message queue and the
// window manager's capabilities. Only the user32_*_x11.cpp files and the message box include it.
#pragma once

#include "platform/linux/user32_shared.h"
#include "platform/linux/x11/x11_internal.h"

// A window record. Our X window is the client area: the window manager draws its frame outside
// it, so the record's rectangle is the client rectangle in screen coordinates and the "window
// rectangle" of Win32 is the same rectangle.
struct HWND__ {
    bool isDesktop = false;
    Window xwindow = 0;
    Colormap colormap = 0;
    VisualID visual = 0; // the X window's, fixed at its creation
    Window parent = 0;   // as the event stream last told (a window manager's frame, or the root)
    WNDPROC proc = nullptr;
    const char* className = nullptr; // points into the class registry
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect = {};       // client area in screen coordinates
    bool visible = false; // mapped (or iconified) by us
    bool iconic = false;
    bool active = false; // WM_ACTIVATE 1 sent last
    bool topmost = false;
    bool fullScreen = false;        // _NET_WM_STATE_FULLSCREEN asked for
    bool fullScreenGranted = false; // and the window manager's _NET_WM_STATE has said so since
    bool unmapExpected = false;
    bool titled = false;       // the frame last asked of the window manager has a title
    bool framePending = false; // a frame without one waits (see changeFrame)
    int initialState = 1;      // WM_HINTS' initial_state: NormalState (1) or IconicState (3)
    bool destroying = false;
    bool shownBefore = false; // the first show sends WM_SIZE and WM_MOVE
    // Request number of our last move/resize: configure events older than it describe a
    // geometry that request has already replaced.
    unsigned long configureSerial = 0;
    HDC__* dc = nullptr; // CS_OWNDC context, created by the first GetDC
};

namespace user32 {

// findWindow (user32_shared.h) gives the record behind a handle, or null when it names no live
// window (the desktop included).
HWND__* findWindowByX(Window xwindow);
// What findWindow, send and classInUse (user32_shared.h) answer while X11 keeps the records.
HWND__* findWindowX11(HWND hWnd);
LRESULT sendX11(HWND__* w, UINT msg, WPARAM wParam, LPARAM lParam);
bool classInUseX11(const WindowClass* windowClass);
// Live windows, for the connection-lost path.
int windowCount();
HWND__* windowAt(int index);

// Window-side reactions to X events (user32_window_x11.cpp).
void onConfigure(HWND__* w, const XConfigureEvent& event);
void onReparent(HWND__* w, const XReparentEvent& event);
void onMapped(HWND__* w);
void onUnmapped(HWND__* w);
void onFocus(HWND__* w, bool in);
// A property of one of our windows or of the root changed (the window manager's answers).
void onPropertyChange(const XPropertyEvent& event);
// The time of the user's latest key or button press, for requests that need a real timestamp.
void noteUserTime(Time time);
// Forgets which keys are held: after a focus loss the releases go to another window.
void forgetKeys();
void onDeleteRequest(HWND__* w);
void forgetCapture(HWND__* w);
// Asks the window manager for the frames that waited until the program looked at its queue.
void applyPendingFrames();

// The X events (user32_messages_x11.cpp): translatePending turns those that arrived into
// messages until one queued something, never waiting; waitForEvents blocks until there are
// some, false when none can come any more.
void translatePending();
bool waitForEvents();
// Connection-wide set-up done once, when the first window is created.
void prepareConnection(Display* display);

// What the running window manager supports, probed once per connection.
struct WindowManager {
    bool probed = false;
    bool running = false;
    bool state = false;              // _NET_WM_STATE
    bool fullScreen = false;         // _NET_WM_STATE_FULLSCREEN
    bool above = false;              // _NET_WM_STATE_ABOVE
    bool activeWindow = false;       // _NET_ACTIVE_WINDOW, kept on the root
    bool hidden = false;             // _NET_WM_STATE_HIDDEN: it says when it minimises
    bool bypassCompositor = false;   // _NET_WM_BYPASS_COMPOSITOR
    bool fullScreenMonitors = false; // _NET_WM_FULLSCREEN_MONITORS
    bool mutter = false;             // mutter or GNOME Shell (see changeFrame)
    bool weston = false;             // weston's XWayland window manager (see changeFrame)
};
const WindowManager& windowManager();

// Primary output's size (XRandR, then the X screen); false without a display.
bool primaryScreenSize(int* width, int* height);

// The primary output on the X screen: its rectangle in root coordinates.
struct PrimaryMonitor {
    int x = 0, y = 0, width = 0, height = 0;
    int index = 0; // see primaryMonitorIndex()
};
bool primaryMonitor(PrimaryMonitor* monitor);
// Its index in the server's monitor list (the Xinerama order that _NET_WM_FULLSCREEN_MONITORS
// counts in); 0 when the list cannot be read.
int primaryMonitorIndex();
// Win32 screen coordinates put the primary monitor's top-left corner at (0,0), X's root
// coordinates put the X screen's there: every position crossing between the two goes through
// these.
POINT rootFromScreen(int x, int y);
POINT screenFromRoot(int x, int y);
// Takes the XRandR events that say the screen changed; false for every other event.
bool onScreenEvent(XEvent& event);

// What window managers, task bars and pagers read about the program, on each of its top-level
// windows: WM_CLASS, WM_CLIENT_MACHINE with _NET_WM_PID, the icon, and WM_PROTOCOLS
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

} // namespace user32
