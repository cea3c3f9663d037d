#include "tests/support/frame_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <poll.h>

namespace test_support {

struct FrameWatch::State {
    Display* display = nullptr;
    Window window = 0;
    Damage damage = 0;
    int damageEvent = 0;
    long nextStamp = 1;
    int frames = 0; // counted since the last framesSinceLastCall
    bool pingAnswered = false;
    long pingStamp = 0;

    // Takes in whatever has arrived; waits up to `wait` for something when nothing has.
    void read(milliseconds wait) {
        if (XPending(display) == 0) {
            pollfd descriptor = {ConnectionNumber(display), POLLIN, 0};
            poll(&descriptor, 1, static_cast<int>(wait.count()));
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEvent + XDamageNotify) {
                // Raw rectangles: one report per drawing request, the last with more == False.
                if (!reinterpret_cast<XDamageNotifyEvent&>(event).more)
                    ++frames;
            } else if (event.type == ClientMessage && event.xclient.data.l[1] == pingStamp &&
                       Window(event.xclient.data.l[2]) == window) {
                pingAnswered = true;
            }
        }
    }
};

FrameWatch::FrameWatch(const std::string& display, XWindow window) : m_state(new State) {
    State& s = *m_state;
    s.display = XOpenDisplay(display.c_str());
    if (!s.display)
        return;
    int error = 0;
    if (!XDamageQueryExtension(s.display, &s.damageEvent, &error)) {
        XCloseDisplay(s.display);
        s.display = nullptr;
        return;
    }
    s.window = window;
    // The answer to a ping goes to the root.
    XSelectInput(s.display, DefaultRootWindow(s.display), SubstructureNotifyMask);
    s.damage = XDamageCreate(s.display, window, XDamageReportRawRectangles);
    XSync(s.display, False);
}

FrameWatch::~FrameWatch() {
    // Closing frees the damage object too; destroying it first would fail once the window is
    // gone, which frees it as well.
    if (m_state->display)
        XCloseDisplay(m_state->display);
}

bool FrameWatch::ready() const {
    return m_state->display && m_state->damage;
}

bool FrameWatch::ping(milliseconds timeout) {
    State& s = *m_state;
    if (!ready())
        return false;
    s.pingStamp = s.nextStamp++;
    s.pingAnswered = false;
    XEvent ping = {};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = s.window;
    ping.xclient.message_type = XInternAtom(s.display, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = long(XInternAtom(s.display, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = s.pingStamp;
    ping.xclient.data.l[2] = long(s.window);
    XSendEvent(s.display, s.window, False, NoEventMask, &ping);
    XFlush(s.display);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!s.pingAnswered) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        s.read(std::min(left, milliseconds(50)));
    }
    return true;
}

bool FrameWatch::waitForFramesAfterInput(int frames, milliseconds timeout) {
    State& s = *m_state;
    const auto end = std::chrono::steady_clock::now() + timeout;
    if (!ping(timeout))
        return false;
    // Frames reported on this connection after the answer were drawn after it was sent.
    s.frames = 0;
    while (s.frames < frames) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        s.read(std::min(left, milliseconds(50)));
    }
    return true;
}

int FrameWatch::framesSinceLastCall() {
    State& s = *m_state;
    if (!ready())
        return 0;
    s.read(milliseconds(0));
    const int counted = s.frames;
    s.frames = 0;
    return counted;
}

} // namespace test_support
