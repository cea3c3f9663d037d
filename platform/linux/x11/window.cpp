// The X11 back end's window surfaces on Xlib: the X window of each shared window record, the
// window manager's conversation (frames, full screen, minimising, activation, startup
// notification), the primary monitor and the translation between Win32's screen coordinates and
// the root's. What the server and the window manager decide reaches the records through the
// back-end callbacks.
#include "platform/linux/x11/app_icon_data.h"
#include "platform/linux/core/user32_window_internal.h"
#include "platform/linux/x11/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace x11 {
namespace {

struct WindowState {
    std::vector<WindowSurface*> surfaces;
    std::vector<WindowSurface*> graveyard; // surfaces of windows that died with the connection
    WindowManager wm;
    Display* wmProbedFor = nullptr;
    // The launcher's startup-notification id (DESKTOP_STARTUP_ID), taken by the first top-level
    // window and announced as complete when that window is first shown.
    std::string startupId;
    Time startupTime = 0;
    bool startupTaken = false;
    WindowSurface* startupWindow = nullptr;
    Time userTime = 0; // of the latest key or button press
    Window clock = 0;  // an unmapped window whose property changes tell the time
    Display* clockDisplay = nullptr;
};

WindowState& state() {
    static WindowState* s = [] {
        auto* created = new WindowState; // outlives every exit handler that may still ask
        created->surfaces.reserve(8);
        return created;
    }();
    return *s;
}

// The surface the records were last told is active, or null.
WindowSurface* activeSurface() {
    for (WindowSurface* w : state().surfaces)
        if (w->active)
            return w;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Window-manager conversation
// ---------------------------------------------------------------------------------------------
Window supportingWmWindow(Display* d) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window found = 0;
    x11::ErrorTrap trap;
    if (XGetWindowProperty(d, x11::root(), x11::atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        found = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    if (data)
        XFree(data);
    if (found) {
        // The check window must point at itself, or it is a stale leftover of a dead manager.
        data = nullptr;
        Window self = 0;
        if (XGetWindowProperty(d, found, x11::atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            self = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
        if (data)
            XFree(data);
        if (self != found)
            found = 0;
    }
    if (trap.failed())
        return 0;
    return found;
}

void probeWindowManager(Display* d) {
    WindowState& s = state();
    s.wm = WindowManager{};
    s.wm.probed = true;
    s.wmProbedFor = d;
    const Window check = supportingWmWindow(d);
    if (!check)
        return;
    s.wm.running = true;
    {
        x11::ErrorTrap trap;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* name = nullptr;
        if (XGetWindowProperty(d, check, x11::atom("_NET_WM_NAME"), 0, 16, False,
                               x11::atom("UTF8_STRING"), &type, &format, &count, &after,
                               &name) == Success &&
            name && format == 8) {
            const std::string text(reinterpret_cast<char*>(name), count);
            s.wm.mutter = text == "Mutter" || text == "GNOME Shell";
            s.wm.weston = text == "Weston WM";
        }
        if (name)
            XFree(name);
    }
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    x11::ErrorTrap trap;
    if (XGetWindowProperty(d, x11::root(), x11::atom("_NET_SUPPORTED"), 0, 4096, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (atoms[i] == x11::atom("_NET_WM_STATE"))
                s.wm.state = true;
            else if (atoms[i] == x11::atom("_NET_WM_STATE_FULLSCREEN"))
                s.wm.fullScreen = true;
            else if (atoms[i] == x11::atom("_NET_WM_STATE_ABOVE"))
                s.wm.above = true;
            else if (atoms[i] == x11::atom("_NET_ACTIVE_WINDOW"))
                s.wm.activeWindow = true;
            else if (atoms[i] == x11::atom("_NET_WM_FULLSCREEN_MONITORS"))
                s.wm.fullScreenMonitors = true;
            else if (atoms[i] == x11::atom("_NET_WM_STATE_HIDDEN"))
                s.wm.hidden = true;
        }
    }
    if (data)
        XFree(data);
}

void sendToRoot(Display* d, Window window, Atom type, long a0, long a1, long a2, long a3) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = a0;
    event.xclient.data.l[1] = a1;
    event.xclient.data.l[2] = a2;
    event.xclient.data.l[3] = a3;
    XSendEvent(d, x11::root(), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
}

enum { NET_WM_STATE_REMOVE = 0, NET_WM_STATE_ADD = 1 };

// _NET_WM_STATE changes go to the root while the window is managed; before it is mapped the
// window manager reads the property itself.
void setNetState(Display* d, WindowSurface* w, const char* name, bool on) {
    const WindowManager& wm = windowManager();
    if (!wm.running || !wm.state)
        return;
    if (w->visible) {
        sendToRoot(d, w->xwindow, x11::atom("_NET_WM_STATE"),
                   on ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE, static_cast<long>(x11::atom(name)),
                   0, 1);
        return;
    }
    Atom states[2];
    int count = 0;
    if (w->topmost && wm.above)
        states[count++] = x11::atom("_NET_WM_STATE_ABOVE");
    if (w->fullScreen && wm.fullScreen)
        states[count++] = x11::atom("_NET_WM_STATE_FULLSCREEN");
    XChangeProperty(d, w->xwindow, x11::atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), count);
}

// Compositing window managers (KWin, mutter) show a full-screen window that asks for it without
// compositing it, so the frames the program counts are the frames that reach the screen.
void setBypassCompositor(Display* d, WindowSurface* w, bool on) {
    Atom bypass = x11::atom("_NET_WM_BYPASS_COMPOSITOR");
    if (!on) {
        XDeleteProperty(d, w->xwindow, bypass);
        return;
    }
    long one = 1;
    XChangeProperty(d, w->xwindow, bypass, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&one), 1);
}

// Up to `capacity` 32-bit items of a property of the given type; how many, 0 when it is absent.
int readLongs(Display* d, Window window, Atom property, Atom type, long* items, int capacity) {
    Atom actualType;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    int read = 0;
    x11::ErrorTrap trap;
    if (XGetWindowProperty(d, window, property, 0, capacity, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        read =
            static_cast<int>(std::min<unsigned long>(count, static_cast<unsigned long>(capacity)));
        for (int i = 0; i < read; ++i)
            items[i] = reinterpret_cast<long*>(data)[i];
    }
    if (data)
        XFree(data);
    return trap.failed() ? 0 : read;
}

long monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct PropertyOf {
    Window window;
    Window root;
    Atom atom; // None: any
};

Bool isPropertyChange(Display*, XEvent* event, XPointer arg) {
    const auto* wanted = reinterpret_cast<const PropertyOf*>(arg);
    return event->type == PropertyNotify &&
           (event->xproperty.window == wanted->window || event->xproperty.window == wanted->root) &&
           (wanted->atom == None || event->xproperty.atom == wanted->atom);
}

// The server's time now: a request needs a real timestamp where the user gave none yet
// (focus-stealing prevention compares them), and a property change carries one.
Time serverTime(Display* d) {
    WindowState& s = state();
    x11::ErrorTrap trap;
    if (s.clockDisplay != d || !s.clock) {
        XSetWindowAttributes attributes = {};
        attributes.event_mask = PropertyChangeMask;
        s.clock = XCreateWindow(d, x11::root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                CWEventMask, &attributes);
        s.clockDisplay = d;
    }
    Atom stamp = x11::atom("_QUORVANE_TIMESTAMP");
    XChangeProperty(d, s.clock, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    PropertyOf wanted = {s.clock, 0, stamp};
    const long start = monotonicMs();
    for (;;) {
        XEvent event;
        if (XCheckIfEvent(d, &event, isPropertyChange, reinterpret_cast<XPointer>(&wanted)))
            return event.xproperty.time;
        const long waited = monotonicMs() - start;
        if (x11::connectionLost() || waited >= 1000)
            return CurrentTime;
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(1000 - waited)) > 0)
            XEventsQueued(d, QueuedAfterReading);
    }
}

// The user's latest action: a press in our windows, else the launcher's click that started us.
Time userTime(Display* d) {
    const WindowState& s = state();
    if (s.userTime)
        return s.userTime;
    if (s.startupTime)
        return s.startupTime;
    return serverTime(d);
}

// Launchers show a busy cursor until the program says its window is up (startup notification:
// "remove" with the id, in 20-byte pieces of client messages to the root).
void announceStartup(Display* d, WindowSurface* w) {
    WindowState& s = state();
    if (s.startupWindow != w)
        return;
    s.startupWindow = nullptr;
    std::string message = "remove: ID=";
    for (char c : s.startupId) {
        if (c == ' ' || c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    const size_t length = message.size() + 1; // the terminating nul is part of the message
    x11::ErrorTrap trap;
    for (size_t at = 0; at < length; at += 20) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w->xwindow;
        event.xclient.message_type =
            x11::atom(at == 0 ? "_NET_STARTUP_INFO_BEGIN" : "_NET_STARTUP_INFO");
        event.xclient.format = 8;
        for (size_t i = 0; i < 20 && at + i < length; ++i)
            event.xclient.data.b[i] = message.c_str()[at + i];
        XSendEvent(d, x11::root(), False, PropertyChangeMask, &event);
    }
    XFlush(d);
}

// Takes the launcher's id for the first top-level window: set as _NET_STARTUP_ID, so the window
// manager ties the window to the launch (and its focus-stealing prevention to the click), and
// kept from child processes.
void takeStartupId(Display* d, WindowSurface* w) {
    WindowState& s = state();
    if (s.startupTaken)
        return;
    s.startupTaken = true;
    const char* id = getenv("DESKTOP_STARTUP_ID");
    if (!id || !*id)
        return;
    s.startupId = id;
    unsetenv("DESKTOP_STARTUP_ID");
    s.startupWindow = w;
    size_t time = s.startupId.rfind("_TIME");
    if (time != std::string::npos)
        s.startupTime =
            static_cast<Time>(std::strtoul(s.startupId.c_str() + time + 5, nullptr, 10));
    XChangeProperty(d, w->xwindow, x11::atom("_NET_STARTUP_ID"), x11::atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(s.startupId.c_str()),
                    static_cast<int>(s.startupId.size()));
}

// WM_HINTS: the input model (ICCCM's passive one: the window manager gives the focus) and the
// state a map from withdrawn puts the window in.
void setInitialState(Display* d, WindowSurface* w, int initialState) {
    XWMHints hints = {};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = initialState;
    XSetWMHints(d, w->xwindow, &hints);
    w->initialState = initialState;
}

// Motif hints: the de-facto way to ask a window manager for a frame or none.
void applyDecorations(Display* d, WindowSurface* w) {
    enum {
        FUNCTIONS = 1 << 0,
        DECORATIONS = 1 << 1,
        DECOR_BORDER = 1 << 1,
        DECOR_RESIZEH = 1 << 2,
        DECOR_TITLE = 1 << 3,
        DECOR_MENU = 1 << 4,
        DECOR_MINIMIZE = 1 << 5,
        DECOR_MAXIMIZE = 1 << 6,
        FUNC_RESIZE = 1 << 1,
        FUNC_MOVE = 1 << 2,
        FUNC_MINIMIZE = 1 << 3,
        FUNC_MAXIMIZE = 1 << 4,
        FUNC_CLOSE = 1 << 5,
    };
    long hints[5] = {};
    const backend::SurfaceStyle& style = w->style;
    if (style.caption) {
        hints[0] = FUNCTIONS | DECORATIONS;
        hints[1] = FUNC_MOVE;
        hints[2] = DECOR_BORDER | DECOR_TITLE;
        if (style.closeBox) {
            hints[1] |= FUNC_CLOSE;
            hints[2] |= DECOR_MENU;
        }
        if (style.minimizeBox) {
            hints[1] |= FUNC_MINIMIZE;
            hints[2] |= DECOR_MINIMIZE;
        }
        if (style.maximizeBox) {
            hints[1] |= FUNC_MAXIMIZE;
            hints[2] |= DECOR_MAXIMIZE;
        }
        if (style.sizingBorder) {
            hints[1] |= FUNC_RESIZE;
            hints[2] |= DECOR_RESIZEH;
        }
    } else {
        hints[0] = DECORATIONS;
        hints[2] = style.border ? DECOR_BORDER : 0;
    }
    Atom motif = x11::atom("_MOTIF_WM_HINTS");
    XChangeProperty(d, w->xwindow, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    w->titled = (hints[2] & DECOR_TITLE) != 0;
    w->framePending = false;
}

// A frame change of SWP_FRAMECHANGED. Under mutter and weston, taking the title away from a
// mapped window waits until the program next looks at its queue, and is dropped when full screen
// is asked for first (full screen shows no frame): mutter 43's compositor loses a window whose
// frame goes (it keeps drawing the picture at the frame's old place and size, and the input focus
// passes through nobody while the window is reparented); weston 10, given the title back on the
// way out of full screen, often keeps the frame's size without one and shows the window at the
// output's corner with no title bar. A Win32 program makes its window a captionless popup just
// before it makes it cover the screen. Other window managers get the frame as the style says at
// once (i3 ends full screen by itself and then keeps the client where the frame had put it).
void changeFrame(Display* d, WindowSurface* w) {
    const bool titled = w->style.caption;
    const WindowManager& wm = windowManager();
    if (!titled && w->titled && w->visible && (wm.mutter || wm.weston)) {
        w->framePending = true;
        return;
    }
    applyDecorations(d, w);
}

// Without a sizing border the window manager must not resize the window: min = max, kept at the
// size we ask for. StaticGravity makes a window manager leave the client area where we put it.
// A full-screen window carries no fixed size: the window manager sizes it, and mutter refuses
// full screen to a window whose minimum and maximum are one size other than the X screen's.
void applySizeHints(Display* d, WindowSurface* w, int x, int y, int width, int height,
                    bool fullScreen = false) {
    const POINT at = rootFromScreen(x, y);
    XSizeHints hints = {};
    hints.flags = PPosition | USPosition | PSize | PWinGravity;
    hints.x = at.x;
    hints.y = at.y;
    hints.width = std::max(width, 1);
    hints.height = std::max(height, 1);
    hints.win_gravity = StaticGravity;
    if (!w->style.sizingBorder && !fullScreen) {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = hints.width;
        hints.min_height = hints.max_height = hints.height;
    }
    XSetWMNormalHints(d, w->xwindow, &hints);
}

// Moves and sizes the X window to a client rectangle in screen coordinates.
void moveResize(Display* d, WindowSurface* w, int x, int y, int width, int height) {
    const POINT at = rootFromScreen(x, y);
    w->configureSerial = NextRequest(d);
    XMoveResizeWindow(d, w->xwindow, at.x, at.y, static_cast<unsigned>(std::max(width, 1)),
                      static_cast<unsigned>(std::max(height, 1)));
}

// Full screen covers the primary monitor alone, where the window manager lets us say which
// monitors (EWMH: top, bottom, left and right edge's monitor).
void setFullScreenMonitors(Display* d, WindowSurface* w) {
    const WindowManager& wm = windowManager();
    if (!wm.running || !wm.fullScreenMonitors)
        return;
    const long index = primaryMonitorIndex();
    if (w->visible) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w->xwindow;
        event.xclient.message_type = x11::atom("_NET_WM_FULLSCREEN_MONITORS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = index;
        event.xclient.data.l[1] = index;
        event.xclient.data.l[2] = index;
        event.xclient.data.l[3] = index;
        event.xclient.data.l[4] = 1; // a normal application
        XSendEvent(d, x11::root(), False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &event);
        return;
    }
    long monitors[4] = {index, index, index, index};
    XChangeProperty(d, w->xwindow, x11::atom("_NET_WM_FULLSCREEN_MONITORS"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(monitors), 4);
}

void setTitle(Display* d, Window window, const char* title) {
    const char* text = title ? title : "";
    int length = static_cast<int>(std::strlen(text));
    XChangeProperty(d, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), length);
    XChangeProperty(d, window, x11::atom("_NET_WM_NAME"), x11::atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text), length);
}

// ---------------------------------------------------------------------------------------------
// What the window manager's decisions are reported as
// ---------------------------------------------------------------------------------------------
void reportActive(WindowSurface* w, bool on) {
    // The records activate only a window they show.
    if (w->active == on || (on && !w->visible))
        return;
    w->active = on;
    if (!on)
        forgetKeys();
    backend::onActivated(w->window, on);
}

void reportIconic(WindowSurface* w) {
    if (w->iconic)
        return;
    w->iconic = true;
    // The records deactivate a window they are told is minimised.
    backend::onMinimised(w->window, true);
    if (alive(w) && w->active) {
        w->active = false;
        forgetKeys();
    }
}

// Where the window manager keeps _NET_ACTIVE_WINDOW, that names the active window; the input
// focus may pass elsewhere for a moment without any change of it (mutter re-frames a window
// whose decorations change, and the focus goes to its own window and back).
bool managerKeepsActiveWindow() {
    const WindowManager& wm = windowManager();
    return wm.running && wm.activeWindow;
}

void followActiveWindow(Display* d) {
    long active = 0;
    if (readLongs(d, x11::root(), x11::atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, &active, 1) != 1 ||
        x11::connectionLost())
        active = 0;
    // Deactivation first, as on Win32 when the activation passes from one window to another.
    std::vector<WindowSurface*> surfaces = state().surfaces;
    for (WindowSurface* w : surfaces)
        if (alive(w) && w->active && static_cast<long>(w->xwindow) != active)
            reportActive(w, false);
    for (WindowSurface* w : surfaces)
        if (alive(w) && static_cast<long>(w->xwindow) == active && w->visible && !w->iconic)
            reportActive(w, true);
}

void reportRestored(WindowSurface* w) {
    if (!w->iconic)
        return;
    w->iconic = false;
    backend::onMinimised(w->window, false);
    if (alive(w) && managerKeepsActiveWindow())
        if (Display* d = x11::display())
            followActiveWindow(d);
}

// WM_STATE and _NET_WM_STATE say whether the window manager minimised the window and whether it
// shows it full screen; the records follow what they say, not what was asked for.
void followManagedState(Display* d, WindowSurface* w) {
    long wmState = WithdrawnState;
    Atom wmStateAtom = x11::atom("WM_STATE");
    if (readLongs(d, w->xwindow, wmStateAtom, wmStateAtom, &wmState, 1) != 1)
        wmState = WithdrawnState;
    long states[16] = {};
    int count = readLongs(d, w->xwindow, x11::atom("_NET_WM_STATE"), XA_ATOM, states, 16);
    if (x11::connectionLost())
        return;
    bool hidden = false, fullScreen = false;
    for (int i = 0; i < count; ++i) {
        hidden = hidden || static_cast<Atom>(states[i]) == x11::atom("_NET_WM_STATE_HIDDEN");
        fullScreen =
            fullScreen || static_cast<Atom>(states[i]) == x11::atom("_NET_WM_STATE_FULLSCREEN");
    }
    if (w->fullScreen && fullScreen) {
        w->fullScreenGranted = true;
    } else if (w->fullScreen && w->fullScreenGranted) {
        // The window manager ended full screen by itself (i3 does when the focus goes): the size
        // it gives instead arrives as a ConfigureNotify, and a later request asks again.
        w->fullScreen = false;
        w->fullScreenGranted = false;
        {
            x11::ErrorTrap trap;
            setBypassCompositor(d, w, false);
            if (w->titled != w->style.caption)
                applyDecorations(d, w); // the captionless popup's, kept back for full screen
        }
        backend::onFullScreenLeft(w->window);
        if (!alive(w))
            return;
    }
    if (!w->visible)
        return;
    const bool minimised = wmState == IconicState || hidden;
    if (minimised)
        reportIconic(w);
    else
        reportRestored(w);
}

// Waits (bounded) for the window manager to answer a request: takes the property changes of the
// window (and of the root, where the answer is an activation) one by one as they arrive, until
// `done` holds. Later changes stay queued for the program's loop: this runs inside the caller's
// message handling (the demo minimises inside its WM_ACTIVATE), where a restore and activation
// that followed would be undone when the handler goes on. False on timeout, or when the window
// died meanwhile.
template <typename Done>
bool awaitManager(Display* d, WindowSurface* w, bool rootToo, int timeoutMs, Done done) {
    PropertyOf wanted = {w->xwindow, rootToo ? x11::root() : w->xwindow, None};
    const long start = monotonicMs();
    for (;;) {
        XEvent event;
        while (!done() && !x11::connectionLost() &&
               XCheckIfEvent(d, &event, isPropertyChange, reinterpret_cast<XPointer>(&wanted))) {
            onPropertyChange(event.xproperty);
            if (!alive(w))
                return false;
        }
        if (x11::connectionLost())
            return false;
        if (done())
            return true;
        const long waited = monotonicMs() - start;
        if (waited >= timeoutMs)
            return false;
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(timeoutMs - waited)) > 0)
            XEventsQueued(d, QueuedAfterReading);
    }
}

bool sameRect(const RECT& r, int x, int y, int width, int height) {
    return r.left == x && r.top == y && r.right == x + width && r.bottom == y + height;
}

// With a window manager, showing asks it: mapping (ICCCM: also out of the iconic state) and
// _NET_ACTIVE_WINDOW; the window is restored and active once it says so, which it normally does
// before ShowWindow returns.
bool showManaged(Display* d, WindowSurface* w, bool activateIt) {
    const bool wasIconic = w->iconic;
    if (!w->visible && w->initialState != NormalState) {
        x11::ErrorTrap trap;
        setInitialState(d, w, NormalState); // mapped from withdrawn as a normal window again
    }
    w->visible = true;
    w->unmapExpected = false;
    mapAndWait(d, w->xwindow, 2000);
    if (x11::connectionLost())
        return false;
    announceStartup(d, w);
    if (activateIt)
        requestFocus(d, w->xwindow);
    if (x11::connectionLost())
        return false;
    const bool followsActive = managerKeepsActiveWindow();
    if (wasIconic || (activateIt && followsActive))
        awaitManager(d, w, activateIt, 500,
                     [&] { return !w->iconic && (!activateIt || w->active); });
    return true;
}

// Without a window manager the layer is the one that decides: showing restores, and activates.
bool showUnmanaged(Display* d, WindowSurface* w, bool activateIt) {
    const bool wasIconic = w->iconic;
    w->visible = true;
    w->unmapExpected = false;
    mapAndWait(d, w->xwindow, 2000);
    if (x11::connectionLost())
        return false;
    announceStartup(d, w);
    if (wasIconic)
        reportRestored(w);
    if (!alive(w))
        return true;
    if (activateIt) {
        requestFocus(d, w->xwindow);
        if (alive(w))
            reportActive(w, true);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The surfaces
// ---------------------------------------------------------------------------------------------
WindowSurface* windowSurfaceOf(backend::Surface* surface) {
    auto* any = reinterpret_cast<AnySurface*>(surface);
    return any && !any->box ? static_cast<WindowSurface*>(any) : nullptr;
}

WindowSurface* findSurfaceByX(Window xwindow) {
    for (WindowSurface* w : state().surfaces)
        if (w->xwindow == xwindow)
            return w;
    return nullptr;
}

bool alive(const WindowSurface* surface) {
    if (!surface)
        return false;
    for (const WindowSurface* w : state().surfaces)
        if (w == surface)
            return true;
    return false;
}

void applyPendingFrames() {
    Display* d = nullptr;
    for (WindowSurface* w : state().surfaces) {
        if (!w->framePending)
            continue;
        if (!d && !(d = x11::display()))
            return;
        x11::ErrorTrap trap;
        applyDecorations(d, w);
        XFlush(d);
    }
}

backend::Surface* createWindowSurface(HWND window, const RECT& client,
                                      const backend::SurfaceStyle& style, const char* title,
                                      backend::Surface* owner) {
    Display* d = x11::display();
    if (!d)
        return nullptr;
    prepareConnection(d);
    const int x = client.left, y = client.top;
    const int width = client.right - client.left, height = client.bottom - client.top;

    x11::VisualChoice choice = x11::glWindowVisual();
    Visual* visual = choice.visual ? choice.visual : DefaultVisual(d, x11::screen());
    int depth = choice.visual ? choice.depth : DefaultDepth(d, x11::screen());

    auto* w = new WindowSurface;
    w->window = window;
    w->style = style;
    w->topmost = style.topmost;
    {
        // The creation is checked below; errors of the properties set after it change nothing the
        // call reports, so the scope ends without waiting for them.
        x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
        w->colormap = XCreateColormap(d, x11::root(), visual, AllocNone);
        w->visual = XVisualIDFromVisual(visual);
        w->parent = x11::root();
        XSetWindowAttributes attributes = {};
        attributes.colormap = w->colormap;
        attributes.border_pixel = 0;
        // Content from the moment it is mapped, in the colour the program clears its window to:
        // compositors (XWayland under wlroots) show a window only once it has content.
        attributes.background_pixel = 0;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask |
                                ButtonReleaseMask | PointerMotionMask | StructureNotifyMask |
                                FocusChangeMask | ExposureMask | PropertyChangeMask;
        // X windows cannot be empty; the records keep the real (possibly zero) size.
        const POINT at = rootFromScreen(x, y);
        w->xwindow =
            XCreateWindow(d, x11::root(), at.x, at.y, static_cast<unsigned>(std::max(width, 1)),
                          static_cast<unsigned>(std::max(height, 1)), 0, depth, InputOutput, visual,
                          CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
        // The first window's properties need the layer's atoms, interned in one round trip:
        // asked for after the creation, their replies also bring any error of it, and the check
        // needs no sync of its own.
        x11::atom("_NET_WM_NAME");
        if (trap.failed() || !w->xwindow) {
            if (!x11::connectionLost()) {
                if (w->xwindow)
                    XDestroyWindow(d, w->xwindow);
                if (w->colormap)
                    XFreeColormap(d, w->colormap);
            }
            x11::reportError("Failed to create window");
            delete w;
            return nullptr;
        }
        setTitle(d, w->xwindow, title);
        setIdentity(d, w->xwindow);
        setInitialState(d, w, NormalState);
        Atom normalType = x11::atom("_NET_WM_WINDOW_TYPE_NORMAL");
        XChangeProperty(d, w->xwindow, x11::atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&normalType), 1);
        if (WindowSurface* parent = windowSurfaceOf(owner))
            XSetTransientForHint(d, w->xwindow, parent->xwindow);
        else
            takeStartupId(d, w);
        applyDecorations(d, w);
        applySizeHints(d, w, x, y, width, height);
        if (w->topmost)
            setNetState(d, w, "_NET_WM_STATE_ABOVE", true);
    }
    if (x11::connectionLost()) {
        delete w;
        return nullptr;
    }
    w->rect = client;
    state().surfaces.push_back(w);
    return reinterpret_cast<backend::Surface*>(static_cast<AnySurface*>(w));
}

void destroySurface(backend::Surface* surface) {
    WindowSurface* w = windowSurfaceOf(surface);
    if (!w) {
        destroyBoxSurface(surface);
        return;
    }
    if (Display* d = x11::display()) {
        x11::ErrorTrap trap;
        XDestroyWindow(d, w->xwindow);
        XFreeColormap(d, w->colormap);
    }
    WindowState& s = state();
    s.surfaces.erase(std::find(s.surfaces.begin(), s.surfaces.end(), w));
    if (s.startupWindow == w)
        s.startupWindow = nullptr;
    if (x11::connectionLost()) {
        // The loss is noticed inside whatever X call was running, possibly deep in code that
        // still holds this surface: keep the memory, the window is dead either way.
        s.graveyard.push_back(w);
        return;
    }
    delete w;
}

bool showSurface(backend::Surface* surface, bool activate) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return false;
    return windowManager().running ? showManaged(d, w, activate) : showUnmanaged(d, w, activate);
}

void hideSurface(backend::Surface* surface) {
    WindowSurface* w = windowSurfaceOf(surface);
    if (!w)
        return;
    w->visible = false;
    w->iconic = false;
    if (Display* d = x11::display()) {
        x11::ErrorTrap trap;
        w->unmapExpected = true;
        XUnmapWindow(d, w->xwindow);
        if (windowManager().running) {
            // ICCCM: withdrawing a managed window needs the synthetic UnmapNotify too.
            XEvent event = {};
            event.xunmap.type = UnmapNotify;
            event.xunmap.event = x11::root();
            event.xunmap.window = w->xwindow;
            XSendEvent(d, x11::root(), False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &event);
        }
    }
    // The records deactivate a window they hide.
    if (w->active) {
        w->active = false;
        forgetKeys();
    }
}

bool placeSurface(backend::Surface* surface, int x, int y, int width, int height) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return false;
    {
        x11::ErrorTrap trap;
        applySizeHints(d, w, x, y, width, height);
        moveResize(d, w, x, y, width, height);
        XFlush(d);
    }
    // The records take the rectangle asked for; the window manager's answer follows as a
    // configure event.
    w->rect = {x, y, x + width, y + height};
    return !x11::connectionLost();
}

void setSurfaceTitle(backend::Surface* surface, const char* title) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return;
    x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
    setTitle(d, w->xwindow, title);
}

void setSurfaceStyle(backend::Surface* surface, const backend::SurfaceStyle& style) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return;
    w->style = style;
    x11::ErrorTrap trap;
    changeFrame(d, w);
    // A full-screen window carries no fixed size; leaving full screen sets the hints again.
    if (!w->fullScreen)
        applySizeHints(d, w, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                       w->rect.bottom - w->rect.top);
    XFlush(d);
}

void setSurfaceTopmost(backend::Surface* surface, bool on) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d || w->topmost == on)
        return;
    w->topmost = on;
    if (!windowManager().above)
        return;
    x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
    setNetState(d, w, "_NET_WM_STATE_ABOVE", on);
}

void raiseSurface(backend::Surface* surface) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return;
    x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
    XRaiseWindow(d, w->xwindow);
}

bool setSurfaceFullScreen(backend::Surface* surface, bool on) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return false;
    {
        x11::ErrorTrap trap;
        if (on) {
            // Onto the primary monitor before full screen is asked for: a window manager without
            // _NET_WM_FULLSCREEN_MONITORS fills the monitor the window is on.
            int width = 0, height = 0;
            primaryScreenSize(&width, &height);
            if (!sameRect(w->rect, 0, 0, width, height)) {
                applySizeHints(d, w, 0, 0, width, height, true);
                moveResize(d, w, 0, 0, width, height);
                w->rect = {0, 0, width, height};
            }
        } else {
            applySizeHints(d, w, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                           w->rect.bottom - w->rect.top);
        }
        w->fullScreen = on;
        w->fullScreenGranted = false;
        if (on && windowManager().fullScreen)
            w->framePending = false; // the frame stays for the way back
        // The bypass before the request: the window manager finds it when it grants full
        // screen (a later change reached it only after the grant, seen under load).
        setBypassCompositor(d, w, on);
        if (on)
            setFullScreenMonitors(d, w);
        if (windowManager().fullScreen)
            setNetState(d, w, "_NET_WM_STATE_FULLSCREEN", on);
        XFlush(d);
    }
    return !x11::connectionLost();
}

void minimizeSurface(backend::Surface* surface) {
    WindowSurface* w = windowSurfaceOf(surface);
    if (!w || w->iconic)
        return; // e.g. a nested ShowWindow from the deactivation this reports
    Display* d = x11::display();
    const bool withdrawn = !w->visible;
    w->visible = true;
    if (d && windowManager().running) {
        // Minimised once the window manager says so; one that does not minimise (i3, sway)
        // leaves everything as it was. Its answer is awaited where it announces one.
        {
            x11::ErrorTrap trap;
            if (withdrawn) {
                // ICCCM: a window not mapped yet is mapped into the iconic state (a request to
                // iconify it would be ignored while it is withdrawn).
                setInitialState(d, w, IconicState);
                w->unmapExpected = false;
                XMapWindow(d, w->xwindow);
                announceStartup(d, w);
            } else {
                XIconifyWindow(d, w->xwindow, x11::screen());
            }
        }
        if (windowManager().hidden && !x11::connectionLost())
            awaitManager(d, w, false, 500, [w] { return w->iconic; });
        return;
    }
    if (d) {
        // No window manager to keep an icon: the window simply goes away until restored.
        x11::ErrorTrap trap;
        w->unmapExpected = true;
        XUnmapWindow(d, w->xwindow);
    }
    reportIconic(w);
}

void requestSurfaceFocus(backend::Surface* surface) {
    WindowSurface* w = windowSurfaceOf(surface);
    if (Display* d = x11::display(); w && d)
        requestFocus(d, w->xwindow);
}

void capturePointer(backend::Surface* surface, bool on) {
    Display* d = x11::display();
    if (!d)
        return;
    x11::ErrorTrap trap;
    if (!on) {
        XUngrabPointer(d, CurrentTime);
        return;
    }
    WindowSurface* w = windowSurfaceOf(surface);
    if (!w)
        return;
    // owner_events False: every pointer event goes to us, relative to our window, also over
    // other windows of ours.
    const int result =
        XGrabPointer(d, w->xwindow, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (result != GrabSuccess)
        x11::reportError("Pointer grab failed (%d)", result);
}

POINT clientToScreen(backend::Surface* surface, POINT client) {
    const WindowSurface* w = windowSurfaceOf(surface);
    if (!w)
        return client;
    return POINT{client.x + w->rect.left, client.y + w->rect.top};
}

const WindowManager& windowManager() {
    WindowState& s = state();
    Display* d = x11::display();
    if (!d) {
        static const WindowManager none;
        return none;
    }
    if (!s.wm.probed || s.wmProbedFor != d)
        probeWindowManager(d);
    return s.wm;
}

namespace {

// GetSystemMetrics is asked for the screen size several times during start-up, and each XRandR
// query is four round trips: the answer is kept until the server reports a change of the
// screen, the CRTCs or the outputs (selected on the root at the first query).
struct ScreenSize {
    Display* display = nullptr;
    bool valid = false;
    bool randr = false;
    int eventBase = 0;
    bool monitors = false;   // RandR 1.5: the server's monitor list
    bool indexKnown = false; // primary.index read from that list since the last change
    PrimaryMonitor primary;
};

ScreenSize& screenSize() {
    static ScreenSize cache;
    return cache;
}

// Where the primary output sits in the server's monitor list (primary first on current
// servers); 0 when the list cannot be read.
int monitorIndexOf(Display* d, const PrimaryMonitor& primary) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, x11::root(), True, &count);
    if (!monitors)
        return 0;
    int index = 0;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].x == primary.x && monitors[i].y == primary.y &&
            monitors[i].width == primary.width && monitors[i].height == primary.height) {
            index = i;
            if (monitors[i].primary)
                break;
        }
    }
    XRRFreeMonitors(monitors);
    return index;
}

void queryScreenSize(Display* d, ScreenSize& cache) {
    cache.primary = PrimaryMonitor{};
    cache.primary.width = DisplayWidth(d, x11::screen());
    cache.primary.height = DisplayHeight(d, x11::screen());
    if (!cache.randr)
        return;
    x11::ErrorTrap trap;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, x11::root());
    if (!resources)
        return;
    // An output that drives a CRTC shows a picture, whatever its connection state says: the
    // state of the current (unprobed) resources may be stale after a layout change.
    RROutput primary = XRRGetOutputPrimary(d, x11::root());
    RRCrtc crtc = 0;
    if (primary) {
        if (XRROutputInfo* info = XRRGetOutputInfo(d, resources, primary)) {
            crtc = info->crtc;
            XRRFreeOutputInfo(info);
        }
    }
    for (int i = 0; !crtc && i < resources->noutput; ++i) {
        if (XRROutputInfo* info = XRRGetOutputInfo(d, resources, resources->outputs[i])) {
            if (info->connection != RR_Disconnected && info->crtc)
                crtc = info->crtc;
            XRRFreeOutputInfo(info);
        }
    }
    if (crtc) {
        if (XRRCrtcInfo* info = XRRGetCrtcInfo(d, resources, crtc)) {
            if (info->width > 0 && info->height > 0) {
                cache.primary.x = info->x;
                cache.primary.y = info->y;
                cache.primary.width = static_cast<int>(info->width);
                cache.primary.height = static_cast<int>(info->height);
            }
            XRRFreeCrtcInfo(info);
        }
    }
    XRRFreeScreenResources(resources);
}

bool isScreenEvent(const ScreenSize& cache, int type) {
    return cache.randr &&
           (type == cache.eventBase + RRScreenChangeNotify || type == cache.eventBase + RRNotify);
}

} // namespace

bool onScreenEvent(XEvent& event) {
    ScreenSize& cache = screenSize();
    if (!isScreenEvent(cache, event.type) || event.xany.display != cache.display)
        return false;
    XRRUpdateConfiguration(&event); // keeps DisplayWidth/DisplayHeight current
    cache.valid = false;
    return true;
}

bool primaryScreenSize(int* width, int* height) {
    PrimaryMonitor monitor;
    if (!primaryMonitor(&monitor))
        return false;
    *width = monitor.width;
    *height = monitor.height;
    return true;
}

namespace {

// The kept answer as it stands, without the look for unread changes: input events convert their
// positions with it, and a change of the layout reaches the cache through the event stream in
// order with them.
POINT primaryOrigin() {
    ScreenSize& cache = screenSize();
    if (!cache.valid || cache.display != x11::display()) {
        PrimaryMonitor monitor;
        if (!primaryMonitor(&monitor))
            return POINT{0, 0};
    }
    return POINT{cache.primary.x, cache.primary.y};
}

} // namespace

POINT rootFromScreen(int x, int y) {
    const POINT origin = primaryOrigin();
    return POINT{x + origin.x, y + origin.y};
}

POINT screenFromRoot(int x, int y) {
    const POINT origin = primaryOrigin();
    return POINT{x - origin.x, y - origin.y};
}

bool primaryMonitor(PrimaryMonitor* monitor) {
    Display* d = x11::display();
    if (!d)
        return false;
    ScreenSize& cache = screenSize();
    if (cache.display != d) {
        cache = ScreenSize{};
        cache.display = d;
        int errorBase = 0;
        cache.randr = XRRQueryExtension(d, &cache.eventBase, &errorBase) != 0;
        int major = 0, minor = 0;
        if (cache.randr && XRRQueryVersion(d, &major, &minor)) {
            // CRTC and output events exist from 1.2 on; an older server refuses their bits.
            const bool crtcs = major > 1 || (major == 1 && minor >= 2);
            cache.monitors = major > 1 || (major == 1 && minor >= 5);
            XRRSelectInput(d, x11::root(),
                           RRScreenChangeNotifyMask |
                               (crtcs ? RRCrtcChangeNotifyMask | RROutputChangeNotifyMask : 0));
        }
    } else if (cache.valid && XEventsQueued(d, QueuedAfterReading) > 0) {
        // A change may have arrived while nobody read the event stream.
        XEvent event;
        while (XCheckTypedEvent(d, cache.eventBase + RRScreenChangeNotify, &event) ||
               XCheckTypedEvent(d, cache.eventBase + RRNotify, &event))
            onScreenEvent(event);
    }
    if (!cache.valid) {
        queryScreenSize(d, cache);
        cache.valid = !x11::connectionLost();
        cache.indexKnown = false;
    }
    *monitor = cache.primary;
    return true;
}

int primaryMonitorIndex() {
    PrimaryMonitor monitor;
    if (!primaryMonitor(&monitor))
        return 0;
    // Only full screen asks, so start-up does not pay the round trip.
    ScreenSize& cache = screenSize();
    if (!cache.indexKnown && cache.monitors) {
        x11::ErrorTrap trap;
        cache.primary.index = monitorIndexOf(cache.display, cache.primary);
        cache.indexKnown = !x11::connectionLost();
    }
    return cache.primary.index;
}

void setIdentity(Display* d, Window window) {
    // The instance and class the desktop entry's StartupWMClass names.
    char instance[] = "quorvane-demo";
    char windowClass[] = "Quorvane-demo";
    XClassHint classHint = {instance, windowClass};
    XSetClassHint(d, window, &classHint);

    // _NET_WM_PID is only meaningful together with the machine it belongs to.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        XChangeProperty(d, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(host),
                        static_cast<int>(std::strlen(host)));
        long pid = static_cast<long>(getpid());
        XChangeProperty(d, window, x11::atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }

    XChangeProperty(
        d, window, x11::atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(app_icon::NET_WM_ICON),
        static_cast<int>(sizeof app_icon::NET_WM_ICON / sizeof app_icon::NET_WM_ICON[0]));

    Atom protocols[] = {x11::atom("WM_DELETE_WINDOW"), x11::atom("_NET_WM_PING")};
    XSetWMProtocols(d, window, protocols, 2);
}

bool mapAndWait(Display* d, Window window, int timeoutMs) {
    const long start = monotonicMs();
    long askedAt = 0;
    for (bool first = true;; first = false) {
        const long waited = monotonicMs() - start;
        XWindowAttributes attributes = {};
        x11::ErrorTrap trap;
        // Asked again now and then: a window manager that is still starting up may discard the
        // map request (openbox does), and a repeated request for a managed window is harmless.
        if (first || waited - askedAt >= 500) {
            XMapRaised(d, window);
            askedAt = waited;
        }
        bool ok = XGetWindowAttributes(d, window, &attributes) != 0;
        if (trap.failed() || !ok || x11::connectionLost())
            return false;
        if (attributes.map_state == IsViewable)
            return true;
        if (waited >= timeoutMs)
            return false;
        // The window manager's map shows as events on the window (MapNotify, ReparentNotify);
        // looking again when one arrives, or after 5 ms for a frame mapped after our window,
        // which reports nothing to us.
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        const int pause = static_cast<int>(std::min<long>(5, timeoutMs - waited));
        if (poll(&descriptor, 1, pause) > 0)
            XEventsQueued(d, QueuedAfterReading);
        if (x11::connectionLost())
            return false;
    }
}

void requestFocus(Display* d, Window window) {
    if (managerKeepsActiveWindow()) {
        // Source 1: an application, whose request focus-stealing prevention weighs by the time
        // of the user's action.
        const Time time = userTime(d);
        const WindowSurface* current = activeSurface();
        x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
        sendToRoot(d, window, x11::atom("_NET_ACTIVE_WINDOW"), 1, static_cast<long>(time),
                   current ? static_cast<long>(current->xwindow) : 0, 0);
        XFlush(d);
        return;
    }
    // No window manager: nobody gives us focus, so take it; one that offers no way to ask leaves
    // it to us as well. A refusal (the window is not viewable yet) changes nothing: no wait for it.
    x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
}

void onConfigure(WindowSurface* w, const XConfigureEvent& event) {
    Display* d = x11::display();
    if (!d)
        return;
    // Applying it would undo a later request of ours until that one's event arrives, and a
    // placing call in between would start from the stale rectangle (ALT+ENTER pressed twice
    // quickly left a full-screen size at the windowed position).
    if (event.serial < w->configureSerial)
        return;
    int x = event.x, y = event.y;
    if (!event.send_event && w->parent == x11::root()) {
        // Straight on the root (no window manager has framed it): the event's position is in
        // root coordinates already, of the border's outer corner.
        x += event.border_width;
        y += event.border_width;
    } else if (!event.send_event) {
        // A real event is relative to the parent, which is a window manager's frame when there
        // is one; synthetic ones (ICCCM) carry root coordinates.
        Window child;
        x11::ErrorTrap trap;
        bool ok = XTranslateCoordinates(d, w->xwindow, x11::root(), 0, 0, &x, &y, &child);
        if (x11::connectionLost() || trap.failed() || !ok)
            return;
    }
    // While minimised the records keep the rectangle without messages; the restore reports it.
    const POINT at = screenFromRoot(x, y);
    w->rect = {at.x, at.y, at.x + event.width, at.y + event.height};
    backend::onPlaced(w->window, at.x, at.y, event.width, event.height);
}

// In order with the configure events, so each of those is read against the parent it had.
void onReparent(WindowSurface* w, const XReparentEvent& event) {
    if (event.window == w->xwindow)
        w->parent = event.parent;
}

void onMapped(WindowSurface* w) {
    // Restored by the window manager (a task bar, a pager).
    reportRestored(w);
}

void onUnmapped(WindowSurface* w) {
    if (w->unmapExpected) {
        w->unmapExpected = false;
        return;
    }
    if (w->iconic || !w->visible)
        return;
    Display* d = x11::display();
    if (!d)
        return;
    // Only an iconic WM_STATE means the window manager minimised us (reparenting unmaps too).
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long wmState = 0;
    {
        x11::ErrorTrap trap;
        Atom wmStateAtom = x11::atom("WM_STATE");
        if (XGetWindowProperty(d, w->xwindow, wmStateAtom, 0, 2, False, wmStateAtom, &type, &format,
                               &count, &after, &data) == Success &&
            data && count >= 1 && format == 32)
            wmState = reinterpret_cast<long*>(data)[0];
        if (data)
            XFree(data);
    }
    if (x11::connectionLost() || wmState != IconicState)
        return;
    reportIconic(w);
}

void onFocus(WindowSurface* w, bool in) {
    if (managerKeepsActiveWindow())
        return; // _NET_ACTIVE_WINDOW says it
    reportActive(w, in);
}

void onPropertyChange(const XPropertyEvent& event) {
    Display* d = x11::display();
    if (!d || !windowManager().running)
        return; // without one, nobody but us changes these
    if (event.window == x11::root()) {
        if (event.atom == x11::atom("_NET_ACTIVE_WINDOW") && managerKeepsActiveWindow())
            followActiveWindow(d);
        return;
    }
    WindowSurface* w = findSurfaceByX(event.window);
    if (w && (event.atom == x11::atom("WM_STATE") || event.atom == x11::atom("_NET_WM_STATE")))
        followManagedState(d, w);
}

void noteUserTime(Time time) {
    if (time != CurrentTime)
        state().userTime = time;
}

Window windowOf(HWND hWnd) {
    return surfaceWindow(user32::surfaceOfWindow(hWnd));
}

Window surfaceWindow(backend::Surface* surface) {
    const WindowSurface* w = windowSurfaceOf(surface);
    return w ? w->xwindow : 0;
}

VisualID surfaceVisual(backend::Surface* surface) {
    const WindowSurface* w = windowSurfaceOf(surface);
    return w ? w->visual : 0;
}

} // namespace x11
