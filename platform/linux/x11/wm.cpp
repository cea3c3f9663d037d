// The X11 back end's conversation with the window manager: what it supports (probed once per
// connection), the ICCCM, EWMH and Motif properties that ask it for frames, sizes, states, full
// screen and the focus, startup notification, the bounded waits for its answers, and what its
// decisions are reported to the shared records as.
#include "platform/linux/x11/app_icon_data.h"
#include "platform/linux/x11/wm.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace x11 {
namespace {

struct WmState {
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

WmState& state() {
    static WmState* s = new WmState; // outlives every exit handler that may still ask
    return *s;
}

// The surface the records were last told is active, or null.
WindowSurface* activeSurface() {
    for (WindowSurface* w : surfaces())
        if (w->active)
            return w;
    return nullptr;
}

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
    WmState& s = state();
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
    WmState& s = state();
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
    const WmState& s = state();
    if (s.userTime)
        return s.userTime;
    if (s.startupTime)
        return s.startupTime;
    return serverTime(d);
}

} // namespace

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

// Launchers show a busy cursor until the program says its window is up (startup notification:
// "remove" with the id, in 20-byte pieces of client messages to the root).
void announceStartup(Display* d, WindowSurface* w) {
    WmState& s = state();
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

void forgetStartupWindow(const WindowSurface* w) {
    WmState& s = state();
    if (s.startupWindow == w)
        s.startupWindow = nullptr;
}

// Takes the launcher's id for the first top-level window: set as _NET_STARTUP_ID, so the window
// manager ties the window to the launch (and its focus-stealing prevention to the click), and
// kept from child processes.
void takeStartupId(Display* d, WindowSurface* w) {
    WmState& s = state();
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
                    bool fullScreen) {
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
    backend::onMinimized(w->window, true);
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

namespace {

void followActiveWindow(Display* d) {
    long active = 0;
    if (readLongs(d, x11::root(), x11::atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, &active, 1) != 1 ||
        x11::connectionLost())
        active = 0;
    // Deactivation first, as on Win32 when the activation passes from one window to another.
    const std::vector<WindowSurface*> current = surfaces();
    for (WindowSurface* w : current)
        if (alive(w) && w->active && static_cast<long>(w->xwindow) != active)
            reportActive(w, false);
    for (WindowSurface* w : current)
        if (alive(w) && static_cast<long>(w->xwindow) == active && w->visible && !w->iconic)
            reportActive(w, true);
}

} // namespace

void reportRestored(WindowSurface* w) {
    if (!w->iconic)
        return;
    w->iconic = false;
    backend::onMinimized(w->window, false);
    if (alive(w) && managerKeepsActiveWindow())
        if (Display* d = x11::display())
            followActiveWindow(d);
}

namespace {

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

} // namespace

// Waits (bounded) for the window manager to answer a request: takes the property changes of the
// window (and of the root, where the answer is an activation) one by one as they arrive, until
// `done` holds. Later changes stay queued for the program's loop: this runs inside the caller's
// message handling (the demo minimises inside its WM_ACTIVATE), where a restore and activation
// that followed would be undone when the handler goes on. False on timeout, or when the window
// died meanwhile.
bool awaitManager(Display* d, WindowSurface* w, bool rootToo, int timeoutMs,
                  const std::function<bool()>& done) {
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

const WindowManager& windowManager() {
    WmState& s = state();
    Display* d = x11::display();
    if (!d) {
        static const WindowManager none;
        return none;
    }
    if (!s.wm.probed || s.wmProbedFor != d)
        probeWindowManager(d);
    return s.wm;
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

} // namespace x11
