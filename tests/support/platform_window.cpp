// The X11 suites' shared helpers (platform_window.h).
#include <gtest/gtest.h>

#include "tests/support/platform_window.h"

#include "platform/linux/x11/display.h"
#include "tests/support/desktop.h"
#include "tests/support/e2e.h"
#include "tests/support/x_server.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using test_support::XClient;
using namespace std::chrono_literals;

namespace platform_window {

void inChild(const std::string& display, const std::function<void()>& body, int seconds) {
    test_support::inFreshProcess(display, body, seconds);
}

std::string defaultDisplay() {
    return test_support::defaultServer().display();
}

// Grows with each recorded message until shownWindow clears it. Adding to it may move its
// elements, so a pointer from lastOf must not be kept across a pump.
std::vector<Seen> g_seen;
bool g_closeDestroys = true;

LRESULT CALLBACK recordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Recorded before it is handled, so a message that DefWindowProcA sends in turn stands after
    // the one that caused it.
    g_seen.push_back({hWnd, msg, wParam, lParam});
    if (msg == WM_CLOSE && !g_closeDestroys)
        return 0;
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

HWND createWindow(int x, int y, int width, int height, DWORD style) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = recordingProc;
        wc.lpszClassName = CLASS_NAME;
        // Stays false when registration fails, so the next call tries again.
        registered = RegisterClassExA(&wc) != 0;
    }
    return CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, CLASS_NAME, "Quorvane Demo", style, x, y, width,
                           height, nullptr, nullptr, nullptr, nullptr);
}

// The queue is emptied before `done` is asked, and `done` is asked before the clock is read. Even
// a zero timeout therefore dispatches what is waiting and tests the condition once.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG msg = {};
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A quit message is dropped instead of ending the loop, so a case can keep pumping
            // after its window has posted one.
            if (msg.message == WM_QUIT)
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

void roundTrip() {
    // XSync returns once the server has processed the requests sent so far, which puts the events
    // they caused into Xlib's queue. The condition that is true at once then limits pump to a
    // single pass over the messages.
    XSync(x11::display(), False);
    pump([] { return true; });
}

bool windowManagerRoundTrip(XClient& x) {
    Display* d = x.display();
    Window probe = XCreateSimpleWindow(d, x.root(), 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request goes out, otherwise the answer could arrive while nobody listens
    // for it. The probe is new, so a change of this property on it is the answer to this request.
    XSelectInput(d, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent request = {};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // The window manager selects the substructure events of the root window, so the request goes
    // there and names the probe only in its window field.
    XSendEvent(d, x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(d, False);
    bool answered = test_support::waitUntil(
        [&] {
            XEvent event;
            // Takes only the probe's property events and does not block; events for other windows
            // stay queued for their own readers.
            while (XCheckTypedWindowEvent(d, probe, PropertyNotify, &event))
                if (event.xproperty.atom == extents)
                    return true;
            return false;
        },
        3000ms, 5ms);
    XDestroyWindow(d, probe);
    XSync(d, False);
    return answered;
}

int countOf(UINT msg) {
    int n = 0;
    for (const Seen& s : g_seen)
        n += s.msg == msg;
    return n;
}

// Searches from the newest message back. The result points into g_seen and is valid only until
// that list changes.
const Seen* lastOf(UINT msg) {
    for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it)
        if (it->msg == msg)
            return &*it;
    return nullptr;
}

bool sawActivate(WPARAM state) {
    for (const Seen& s : g_seen)
        if (s.msg == WM_ACTIVATE && s.wParam == state)
            return true;
    return false;
}

short xOf(LPARAM l) {
    // The cast restores the sign: a low word of 0xFFF6 is 65526 unsigned and becomes -10, a
    // position left of the origin.
    return static_cast<short>(LOWORD(l));
}
short yOf(LPARAM l) {
    return static_cast<short>(HIWORD(l));
}

bool hasAtom(Display* d, Window w, const char* property, const char* name) {
    for (unsigned long a : test_support::property32(d, w, property))
        if (a == XInternAtom(d, name, False))
            return true;
    return false;
}

long motifDecorations(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long decorations = -1;
    Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    if (XGetWindowProperty(d, w, motif, 0, 5, False, motif, &type, &format, &count, &after,
                           &data) == Success &&
        data && count >= 3)
        decorations = reinterpret_cast<long*>(data)[2];
    if (data)
        XFree(data);
    return decorations;
}

long frameTop(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long top = -1;
    // The four extents come in the order left, right, top, bottom, which makes item 2 the top.
    // Without a complete property the result stays -1.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 4)
        top = reinterpret_cast<long*>(data)[2];
    if (data)
        XFree(data);
    return top;
}

void enterFullScreen(HWND hWnd, int width, int height) {
    // The style is set first because a changed frame style takes effect only with a later
    // SetWindowPos.
    SetWindowLongA(hWnd, GWL_STYLE,
                   static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0, 0x63);
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, width, height, SWP_SHOWWINDOW);
}

void leaveFullScreen(HWND hWnd, LONG style, int x, int y, int width, int height) {
    SetWindowLongA(hWnd, GWL_STYLE, style);
    SetWindowPos(hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, 0x63);
    SetWindowPos(hWnd, HWND_NOTOPMOST, x, y, width, height, SWP_SHOWWINDOW);
}

Window focusOf(Display* d) {
    Window focus;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

HWND shownWindow(XClient& x, int left, int top, int width, int height, int screenLeft,
                 int screenTop) {
    HWND hWnd = createWindow();
    // A negative coordinate counts as not given, for each axis on its own.
    MoveWindow(hWnd, screenLeft < 0 ? left : screenLeft, screenTop < 0 ? top : screenTop, width,
               height, TRUE);
    ShowWindow(hWnd, SW_SHOWDEFAULT);
    Window xw = x11::windowOf(hWnd);
    EXPECT_TRUE(x.waitForClientRect(xw, {left, top, width, height}, 3000ms));
    EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
    // The two waits above watch the server through the test's own connection. The layer may still
    // have unread events from showing the window; they are taken in here, or they would turn up in
    // g_seen after it is cleared.
    roundTrip();
    g_seen.clear();
    return hWnd;
}

} // namespace platform_window
