// X events into the back-end callbacks, on demand: the X11 back end's pump and wait.
#include "platform/linux/x11/window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <cerrno>
#include <poll.h>
#include <vector>

namespace x11 {

// Input translation (x11/input.cpp).
void onKey(WindowSurface* w, XKeyEvent& event, bool press);
void onButton(WindowSurface* w, const XButtonEvent& event, bool press);
void onMotion(WindowSurface* w, const XMotionEvent& event);

namespace {

// The connection whose set-up prepareConnection did.
Display* g_prepared = nullptr;

void onFocusChange(WindowSurface* w, const XFocusChangeEvent& event) {
    // Focus moving because of a keyboard grab (a menu, a window manager's key binding), or
    // between our window and its inferiors, does not change what is active.
    if (event.mode == NotifyGrab || event.mode == NotifyUngrab)
        return;
    if (event.detail == NotifyInferior || event.detail == NotifyPointer ||
        event.detail == NotifyPointerRoot || event.detail == NotifyDetailNone)
        return;
    onFocus(w, event.type == FocusIn);
}

void onClientMessage(WindowSurface* w, const XClientMessageEvent& event) {
    if (event.message_type != x11::atom("WM_PROTOCOLS") || event.format != 32)
        return;
    if (Display* d = x11::display(); d && answerProtocol(d, event))
        return;
    if (static_cast<Atom>(event.data.l[0]) == x11::atom("WM_DELETE_WINDOW"))
        backend::onCloseRequest(w->window);
}

void processEvent(XEvent& event) {
    if (onScreenEvent(event))
        return;
    if (event.type == PropertyNotify) {
        onPropertyChange(event.xproperty); // the root's among them
        return;
    }
    WindowSurface* w = findSurfaceByX(event.xany.window);
    if (!w)
        return; // another client's window, or one we already destroyed
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        if (event.type == KeyPress)
            noteUserTime(event.xkey.time);
        onKey(w, event.xkey, event.type == KeyPress);
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        if (event.type == ButtonPress)
            noteUserTime(event.xbutton.time);
        onButton(w, event.xbutton, event.type == ButtonPress);
        break;
    }
    case MotionNotify: {
        onMotion(w, event.xmotion);
        break;
    }
    case ConfigureNotify: {
        onConfigure(w, event.xconfigure);
        break;
    }
    case ReparentNotify: {
        onReparent(w, event.xreparent);
        break;
    }
    case MapNotify: {
        onMapped(w);
        break;
    }
    case UnmapNotify: {
        onUnmapped(w);
        break;
    }
    case FocusIn:
    case FocusOut: {
        onFocusChange(w, event.xfocus);
        break;
    }
    case ClientMessage: {
        onClientMessage(w, event.xclient);
        break;
    }
    default:
        break;
    }
}

} // namespace

// Translates the X events that have arrived, until one of them queued a message.
void translatePending() {
    x11::SurvivableLoss survivable;
    applyPendingFrames();
    // A change of the screen is also taken where the size is asked for, outside this loop.
    if (takeScreenChange())
        followScreenChange();
    while (Display* d = x11::display()) {
        if (XQLength(d) == 0 && XEventsQueued(d, QueuedAfterFlush) == 0)
            return;
        if (x11::connectionLost())
            return;
        XEvent event;
        XNextEvent(d, &event);
        const size_t before = user32::queuedMessages();
        processEvent(event);
        if (takeScreenChange())
            followScreenChange();
        if (user32::queuedMessages() != before)
            return;
    }
}

bool answerProtocol(Display* d, const XClientMessageEvent& event) {
    if (event.message_type != x11::atom("WM_PROTOCOLS") || event.format != 32 ||
        static_cast<Atom>(event.data.l[0]) != x11::atom("_NET_WM_PING"))
        return false;
    // The window manager asks whether we still respond: the same message goes back to the
    // root, with the root as its window (EWMH), the client window kept in data.l[2].
    if (event.window == x11::root())
        return true;
    XEvent reply = {};
    reply.xclient = event;
    reply.xclient.window = x11::root();
    x11::ErrorTrap trap;
    XSendEvent(d, x11::root(), False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
    XFlush(d);
    return true;
}

void prepareConnection(Display* d) {
    if (g_prepared == d)
        return;
    g_prepared = d;
    // The window manager keeps _NET_ACTIVE_WINDOW on the root.
    XSelectInput(d, x11::root(), PropertyChangeMask);
    // Without it a held key arrives as release/press pairs; Win32 repeats the key-down alone.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    if (!supported)
        x11::reportError("Detectable auto-repeat is not supported; held keys repeat as releases");
}

// Blocks until events are there for translatePending; false when none can come any more.
bool waitForEvents() {
    x11::SurvivableLoss survivable;
    applyPendingFrames();
    for (;;) {
        Display* d = x11::display();
        if (!d)
            return false;
        if (XQLength(d) > 0 || XEventsQueued(d, QueuedAfterFlush) > 0)
            return true;
        if (x11::connectionLost())
            return false;
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        if (poll(&descriptor, 1, -1) < 0 && errno != EINTR)
            return false;
        if (XEventsQueued(d, QueuedAfterReading) > 0 && !x11::connectionLost())
            return true;
    }
}

} // namespace x11
