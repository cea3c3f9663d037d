// A window manager with a mind of its own: it advertises full-screen support but ignores the
// requests, and gives every window the same frame whatever the program asks for. The program's
// size globals must follow what the server reports; the observable is the frame on the screen:
// the offscreen image is stretched over the viewport g_windowWidth x g_windowHeight, so with the
// globals right it fills the granted window exactly (scene colour up to every edge, the cube in
// the middle). Globals smaller than the window leave black bands at the top and right; larger
// ones push the cube off centre.
#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace test_support;
using std::chrono::milliseconds;

// The frame the window manager grants every window.
const Rect GRANTED{100, 50, 800, 600};

void report(int fd, char what) {
    if (write(fd, &what, 1) != 1)
        _exit(4);
}

void grant(Display* d, Window w) {
    XMoveResizeWindow(d, w, GRANTED.x, GRANTED.y, unsigned(GRANTED.width),
                      unsigned(GRANTED.height));
    // ICCCM: a client whose request is not honoured as asked hears the outcome from us, in root
    // coordinates, since the server sends nothing when nothing changed.
    XEvent notify = {};
    notify.xconfigure.type = ConfigureNotify;
    notify.xconfigure.event = w;
    notify.xconfigure.window = w;
    notify.xconfigure.x = GRANTED.x;
    notify.xconfigure.y = GRANTED.y;
    notify.xconfigure.width = GRANTED.width;
    notify.xconfigure.height = GRANTED.height;
    XSendEvent(d, w, False, StructureNotifyMask, &notify);
}

// Reports on `reportFd`: 'c' for each configure request it refused, 's' for each full-screen
// request it ignored.
[[noreturn]] void runWindowManager(const std::string& display, int readyFd, int reportFd) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        _exit(2);
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);

    // EWMH: a window manager that says it can do full screen (and then does not).
    Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    XChangeProperty(d, check, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    XChangeProperty(d, check, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("stubborn"), 8);
    Atom supported[] = {XInternAtom(d, "_NET_WM_STATE", False),
                        XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False),
                        XInternAtom(d, "_NET_WM_STATE_ABOVE", False)};
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 3);
    XSync(d, False);
    const Atom netWmState = supported[0];
    char ready = 1;
    if (write(readyFd, &ready, 1) != 1)
        _exit(3);
    close(readyFd);

    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        switch (event.type) {
        case MapRequest:
            grant(d, event.xmaprequest.window);
            XMapWindow(d, event.xmaprequest.window);
            break;
        case ConfigureRequest:
            grant(d, event.xconfigurerequest.window);
            report(reportFd, 'c');
            break;
        case ClientMessage: // unanswered, as is _NET_ACTIVE_WINDOW
            if (event.xclient.message_type == netWmState)
                report(reportFd, 's');
            break;
        default:
            break;
        }
        XFlush(d);
    }
}

// The window manager as a process of its own, so that it answers while the test waits.
class StubbornWindowManager {
  public:
    explicit StubbornWindowManager(const std::string& display) {
        int fds[2], reports[2];
        if (pipe(fds) != 0 || pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            runWindowManager(display, fds[1], reports[1]);
        }
        close(fds[1]);
        close(reports[1]);
        m_reports = reports[0];
        char ready = 0;
        m_ready = m_pid > 0 && read(fds[0], &ready, 1) == 1;
        close(fds[0]);
    }
    ~StubbornWindowManager() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reports >= 0)
            close(m_reports);
    }
    bool ready() const { return m_ready; }

    // What it reported since the last call.
    std::string reports() {
        std::string seen;
        char buffer[64];
        ssize_t n;
        while ((n = read(m_reports, buffer, sizeof buffer)) > 0)
            seen.append(buffer, size_t(n));
        return seen;
    }

  private:
    pid_t m_pid = -1;
    int m_reports = -1;
    bool m_ready = false;
};

TEST(WindowManagerGeometry, TheFrameFollowsTheGrantedSizeWindowedAndAfterFullScreenRequests) {
    XServer server(1280, 720);
    ASSERT_TRUE(server.running());
    StubbornWindowManager manager(server.display());
    ASSERT_TRUE(manager.ready());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    ChildProcess demo = startDemo(server.display());
    XWindow window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << demo.describeStatus() << "\n" << demo.standardError();
    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT));

    const char* const steps[] = {"windowed", "full_screen_refused", "restored"};
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(steps[step]);
        if (step > 0) {
            manager.reports();
            x.keyTap(XK_Return, {XK_Alt_L});
            // The switch has happened once its requests arrived: entering asks for the state and
            // the screen's size; leaving drops the state, and asks for no move, since the saved
            // rectangle is the granted one.
            const std::string expected = step == 1 ? "cs" : "s";
            std::string seen;
            EXPECT_TRUE(waitUntil(
                [&] {
                    seen += manager.reports();
                    return std::all_of(expected.begin(), expected.end(),
                                       [&](char c) { return seen.find(c) != std::string::npos; });
                },
                DEMO_ACTION_TIMEOUT))
                << "requests seen after ALT+ENTER: \"" << seen << "\", expected \"" << expected
                << "\"";
        }
        EXPECT_TRUE(x.waitForClientRect(window, GRANTED, DEMO_ACTION_TIMEOUT))
            << "client area " << toString(x.clientRect(window));
        std::string fit = "no frame";
        Image screen;
        waitUntil([&] { return (fit = frameFit((screen = x.screenshot()).crop(GRANTED))).empty(); },
                  DEMO_ACTION_TIMEOUT, milliseconds(100));
        screen.savePng(screenshotDirectory() + "/e2e_window_manager_" + steps[step] + ".png");
        EXPECT_EQ("", fit);
        ASSERT_TRUE(demo.running()) << demo.describeStatus() << "\n" << demo.standardError();
    }

    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT));
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
}

} // namespace
