// The X11 back end's window surfaces on Xlib: the X window of each shared window record, the
// back end's surface entry points, and the reactions to the X events of those windows. What the
// server and the window manager decide reaches the records through the back-end callbacks; the
// conversation with the window manager is x11/wm.cpp's, the monitors x11/monitors.cpp's.
#include "platform/linux/x11/wm.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace x11 {
namespace {

struct WindowState {
    std::vector<WindowSurface*> surfaces;
    std::vector<WindowSurface*> graveyard; // surfaces of windows that died with the connection
};

WindowState& state() {
    static WindowState* s = [] {
        auto* created = new WindowState; // outlives every exit handler that may still ask
        created->surfaces.reserve(8);
        return created;
    }();
    return *s;
}

// Moves and sizes the X window to a client rectangle in screen coordinates.
void moveResize(Display* d, WindowSurface* w, int x, int y, int width, int height) {
    const POINT at = rootFromScreen(x, y);
    w->configureSerial = NextRequest(d);
    XMoveResizeWindow(d, w->xwindow, at.x, at.y, static_cast<unsigned>(std::max(width, 1)),
                      static_cast<unsigned>(std::max(height, 1)));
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

const std::vector<WindowSurface*>& surfaces() {
    return state().surfaces;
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

backend::Surface* createSurface(HWND window, const RECT& client,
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
    forgetStartupWindow(w);
    if (x11::connectionLost()) {
        // The loss is noticed inside whatever X call was running, possibly deep in code that
        // still holds this surface: keep the memory, the window is dead either way.
        s.graveyard.push_back(w);
        return;
    }
    delete w;
}

bool show(backend::Surface* surface, bool activate) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return false;
    return windowManager().running ? showManaged(d, w, activate) : showUnmanaged(d, w, activate);
}

void hide(backend::Surface* surface) {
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

bool place(backend::Surface* surface, int x, int y, int width, int height) {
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

void setTitle(backend::Surface* surface, const char* title) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return;
    x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
    setTitle(d, w->xwindow, title);
}

void setStyle(backend::Surface* surface, const backend::SurfaceStyle& style) {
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

void setTopmost(backend::Surface* surface, bool on) {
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

void raise(backend::Surface* surface) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return;
    x11::ErrorTrap trap(x11::ErrorTrap::End::Drop);
    XRaiseWindow(d, w->xwindow);
}

bool setFullScreen(backend::Surface* surface, bool on) {
    WindowSurface* w = windowSurfaceOf(surface);
    Display* d = x11::display();
    if (!w || !d)
        return false;
    {
        x11::ErrorTrap trap;
        if (on) {
            // Onto the primary monitor before full screen is asked for: a window manager fills
            // the monitor the window is on. No _NET_WM_FULLSCREEN_MONITORS request says which:
            // its indices count in the window manager's own numbering of the monitors, which
            // need not be the server's list (mutter's named the panel at the origin after a
            // change of the layout), and it would override the place.
            int width = 0, height = 0;
            screenSize(&width, &height);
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
        if (windowManager().fullScreen)
            setNetState(d, w, "_NET_WM_STATE_FULLSCREEN", on);
        XFlush(d);
    }
    return !x11::connectionLost();
}

void minimize(backend::Surface* surface) {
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

void requestFocus(backend::Surface* surface) {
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

void followScreenChange() {
    // A window manager keeps its full-screen windows covering their monitor itself.
    Display* d = x11::display();
    if (!d || windowManager().running)
        return;
    int width = 0, height = 0;
    if (!screenSize(&width, &height))
        return;
    // Nobody else will: the layer does what a window manager would. The new size comes back as
    // the configure event of the move, which the server sends only for a real change: a change
    // of the screen arrives as several events, and only the first one moves.
    const POINT at = rootFromScreen(0, 0);
    for (WindowSurface* w : state().surfaces) {
        if (!w->fullScreen || !w->visible || w->iconic)
            continue;
        x11::ErrorTrap trap;
        Window root;
        int x = 0, y = 0;
        unsigned currentWidth = 0, currentHeight = 0, border = 0, depth = 0;
        if (!XGetGeometry(d, w->xwindow, &root, &x, &y, &currentWidth, &currentHeight, &border,
                          &depth) ||
            (x == at.x && y == at.y && int(currentWidth) == width && int(currentHeight) == height))
            continue;
        moveResize(d, w, 0, 0, width, height);
        w->rect = {0, 0, width, height};
    }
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
