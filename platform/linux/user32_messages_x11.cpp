// The USER32 message queue on Xlib: posted messages, the quit flag, and X events translated on
// demand into sent and queued messages; default window handling.
#include "platform/linux/user32_internal.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <cerrno>
#include <poll.h>
#include <vector>

namespace user32 {

// Input translation (user32_input_x11.cpp).
void onKey(HWND__* w, XKeyEvent& event, bool press);
void onButton(HWND__* w, const XButtonEvent& event, bool press);
void onMotion(HWND__* w, const XMotionEvent& event);

namespace {

// One FIFO of posted messages as a growable ring: steady state allocates nothing.
struct MessageQueue {
    // Grows in push and never shrinks, so its size stays a valid divisor for the index arithmetic.
    std::vector<MSG> ring = std::vector<MSG>(256);
    size_t head = 0;
    size_t count = 0;
    bool quit = false;
    int quitCode = 0;
    // The connection prepareConnection last set up; a different Display pointer makes it run its
    // setup again.
    Display* prepared = nullptr;

    MSG& at(size_t i) { return ring[(head + i) % ring.size()]; }

    // Growth has to unroll the ring: entries are read through at() while the old storage is still
    // in place, written from slot 0, and only then is head cleared. Clearing it earlier would make
    // at() read the wrong slots.
    void push(const MSG& msg) {
        if (count == ring.size()) {
            std::vector<MSG> bigger(ring.size() * 2);
            for (size_t i = 0; i < count; ++i)
                bigger[i] = at(i);
            ring.swap(bigger);
            head = 0;
        }
        ring[(head + count) % ring.size()] = msg;
        ++count;
    }

    // Works for any position below count, because a filtered peek may take a message from the
    // middle. The cost is one move for each message behind it: removing position 0 of 5 moves 4.
    void removeAt(size_t index) {
        for (size_t i = index; i + 1 < count; ++i)
            at(i) = at(i + 1);
        --count;
        if (count == 0)
            head = 0;
    }
};

// Allocated once and never destroyed, so messages can still be posted while static objects are
// being torn down.
MessageQueue& queue() {
    static MessageQueue* q = new MessageQueue;
    return *q;
}

bool inFilter(UINT message, UINT filterMin, UINT filterMax) {
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// Scans from the oldest message and stops at the first that passes both the window and the message
// filter. Without PM_REMOVE the message is only copied, so the same call finds it again.
bool takePosted(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    MessageQueue& q = queue();
    for (size_t i = 0; i < q.count; ++i) {
        const MSG& m = q.at(i);
        if ((hWnd && m.hwnd != hWnd) || !inFilter(m.message, filterMin, filterMax))
            continue;
        *msg = m;
        if (removeMsg & PM_REMOVE)
            q.removeAt(i);
        return true;
    }
    return false;
}

// Builds WM_QUIT on demand from the flag, with a null window and the exit code in wParam. A filter
// range that leaves out WM_QUIT keeps the flag pending.
bool takeQuit(LPMSG msg, UINT filterMin, UINT filterMax, UINT removeMsg) {
    MessageQueue& q = queue();
    if (!q.quit || !inFilter(WM_QUIT, filterMin, filterMax))
        return false;
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quitCode);
    if (removeMsg & PM_REMOVE)
        q.quit = false;
    return true;
}

void onFocusChange(HWND__* w, const XFocusChangeEvent& event) {
    // Focus moving because of a keyboard grab (a menu, a window manager's key binding), or
    // between our window and its inferiors, does not change what is active.
    if (event.mode == NotifyGrab || event.mode == NotifyUngrab)
        return;
    if (event.detail == NotifyInferior || event.detail == NotifyPointer ||
        event.detail == NotifyPointerRoot || event.detail == NotifyDetailNone)
        return;
    onFocus(w, event.type == FocusIn);
}

// Format 32 is checked because only then do the data.l members hold the payload. Pings are
// answered first and end the handling; of the other protocols only a delete request is acted on.
void onClientMessage(HWND__* w, const XClientMessageEvent& event) {
    if (event.message_type != x11::atom("WM_PROTOCOLS") || event.format != 32)
        return;
    if (Display* d = x11::display(); d && answerProtocol(d, event))
        return;
    if (static_cast<Atom>(event.data.l[0]) == x11::atom("WM_DELETE_WINDOW"))
        onDeleteRequest(w);
}

// Screen and property events are handled before the window lookup, since they may concern the
// root, for which a lookup among our windows would end the handling. The remaining types need a
// live window record.
void processEvent(XEvent& event) {
    if (onScreenEvent(event))
        return;
    if (event.type == PropertyNotify) {
        onPropertyChange(event.xproperty); // the root's among them
        return;
    }
    HWND__* w = findWindowByX(event.xany.window);
    if (!w)
        return; // another client's window, or one we already destroyed
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        // Only a press passes its time on, and it does so before the key is translated; a release
        // leaves the noted time unchanged.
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

// Translates the X events that have arrived, until one of them queued a message.
void translatePending() {
    MessageQueue& q = queue();
    x11::SurvivableLoss survivable;
    // The display is fetched anew on every round, so no pointer is carried over from before an
    // event was handled, and a null display ends the loop.
    while (Display* d = x11::display()) {
        // XQLength looks only at events Xlib already holds; if there are none, XEventsQueued
        // flushes our requests and reads what has arrived without blocking. An event is thus known
        // to be present before XNextEvent, which would otherwise wait.
        if (XQLength(d) == 0 && XEventsQueued(d, QueuedAfterFlush) == 0)
            return;
        // Asked after the read above, since reading is what can reveal a broken connection.
        if (x11::connectionLost())
            return;
        XEvent event;
        XNextEvent(d, &event);
        // Comparing counts tells a queued message from an event that queued none: going from 2 to
        // 3 stops the loop, staying at 2 moves on to the next event. Stopping early leaves later X
        // events in Xlib's queue until a later call.
        size_t before = q.count;
        processEvent(event);
        if (q.count > before || q.quit)
            return;
    }
}

} // namespace

// Returns true when the event was a ping and needs no further handling, false for anything else.
// It repeats the type and format checks so that it can be called directly with an unfiltered
// client message. A ping already addressed to the root counts as handled but is not sent again,
// which keeps a reply from being answered with another reply.
bool answerProtocol(Display* d, const XClientMessageEvent& event) {
    if (event.message_type != x11::atom("WM_PROTOCOLS") || event.format != 32 ||
        static_cast<Atom>(event.data.l[0]) != x11::atom("_NET_WM_PING"))
        return false;
    // The window manager asks whether we still respond: the same message goes back to the
    // root, with the root as its window (EWMH), the client window kept in data.l[2].
    if (event.window == x11::root())
        return true;
    // Starting from a copy keeps the timestamp and the client window in the data, by which the
    // window manager matches the reply to its ping; only the destination window changes.
    XEvent reply = {};
    reply.xclient = event;
    reply.xclient.window = x11::root();
    x11::ErrorTrap trap;
    // EWMH asks for this pair of masks on messages to the root: the window manager selects those
    // events there, so it receives the reply.
    XSendEvent(d, x11::root(), False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
    // Sends the reply at once; left in Xlib's output buffer, it could arrive after the window
    // manager's timeout.
    XFlush(d);
    return true;
}

// Stores the handle unchecked; PostMessageA does the check for callers of the public function.
void post(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt) {
    MSG m = {};
    m.hwnd = hWnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = time;
    m.pt = pt;
    queue().push(m);
}

// Messages of other windows keep their relative order, and a pending quit is unaffected because it
// is not stored in the ring.
void dropMessagesOf(HWND hWnd) {
    MessageQueue& q = queue();
    for (size_t i = 0; i < q.count;) {
        if (q.at(i).hwnd == hWnd)
            q.removeAt(i);
        else
            ++i;
    }
}

// Does its work once for each new connection and returns at once on repeated calls with the same
// one. The event selection on the root belongs to the connection, so a new Display needs it again.
void prepareConnection(Display* d) {
    MessageQueue& q = queue();
    if (q.prepared == d)
        return;
    q.prepared = d;
    // The window manager keeps _NET_ACTIVE_WINDOW on the root.
    XSelectInput(d, x11::root(), PropertyChangeMask);
    // Without it a held key arrives as release/press pairs; Win32 repeats the key-down alone.
    Bool supported = False;
    // The server may refuse, in which case the setup still completes and held keys keep arriving
    // as pairs.
    XkbSetDetectableAutoRepeat(d, True, &supported);
    if (!supported)
        x11::reportError("Detectable auto-repeat is not supported; held keys repeat as releases");
}

} // namespace user32

using namespace user32;

// X events are translated only when the queue has no match, so messages already queued are
// delivered ahead of newer input. The second look may still fail, for instance when the translated
// event queued a message outside the filter; the function then returns FALSE without waiting.
BOOL WINAPI PeekMessageA(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg)
        return FALSE;
    if (takePosted(msg, hWnd, filterMin, filterMax, removeMsg) ||
        takeQuit(msg, filterMin, filterMax, removeMsg))
        return TRUE;
    translatePending();
    return takePosted(msg, hWnd, filterMin, filterMax, removeMsg) ||
                   takeQuit(msg, filterMin, filterMax, removeMsg)
               ? TRUE
               : FALSE;
}

// Returns TRUE as soon as a message or an untranslated X event is there. It translates nothing
// itself, so a wake-up does not promise that the next PeekMessageA finds a message.
BOOL WINAPI WaitMessage(void) {
    MessageQueue& q = queue();
    x11::SurvivableLoss survivable;
    for (;;) {
        // Tested at the top of every round and before the display, so messages posted while a
        // connection was being lost are reported even when no display is left.
        if (q.count > 0 || q.quit)
            return TRUE;
        Display* d = x11::display();
        if (!d)
            return FALSE; // nothing could ever arrive
        if (XQLength(d) > 0 || XEventsQueued(d, QueuedAfterFlush) > 0)
            return TRUE;
        // Starts over instead of polling a dead connection; the next round looks at the queue and
        // the display again.
        if (x11::connectionLost())
            continue;
        // The -1 timeout blocks without limit, so both event queues had to be found empty first:
        // events Xlib has already read no longer make the socket readable. The flush above matters
        // too, as the server could otherwise be waiting for requests we never sent.
        pollfd descriptor = {ConnectionNumber(d), POLLIN, 0};
        // A signal interrupting the poll is not a failure: control falls through to the check
        // below and usually loops.
        if (poll(&descriptor, 1, -1) < 0 && errno != EINTR)
            return FALSE;
        // A readable socket may carry something other than an event, so the bytes are read and
        // counted before TRUE is returned; with no event the loop waits again.
        if (XEventsQueued(d, QueuedAfterReading) > 0 && !x11::connectionLost())
            return TRUE;
    }
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd && !findWindow(hWnd))
        return FALSE;
    post(hWnd, msg, wParam, lParam, 0, POINT{});
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return send(findWindow(hWnd), msg, wParam, lParam);
}

// Only records the request. WM_QUIT appears once takePosted finds nothing more that matches, so
// posted messages are not lost.
void WINAPI PostQuitMessage(int exitCode) {
    MessageQueue& q = queue();
    q.quit = true;
    q.quitCode = exitCode;
}

// The procedure's result is passed back through send; a null message gives 0.
LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg)
        return 0;
    return send(findWindow(msg->hwnd), msg->message, msg->wParam, msg->lParam);
}

// A window procedure hands on what it does not treat itself. WM_NCCREATE has to return TRUE,
// because a zero result there means on Win32 that creation is refused; the other cases return 0.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4)
            SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are masked off before comparing, since Win32 uses them internally:
        // 0xF022 becomes 0xF020, SC_MINIMIZE.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(hWnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hWnd, SW_MINIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hWnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    default:
        return 0;
    }
}
