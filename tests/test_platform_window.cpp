// The USER32 half of the Linux layer against a real X server, windows without a window manager
// or with one that answers late: creation and the unmapped X window, the Win32 way of failing
// without a display, placement and WM_SIZE, a configure answer that comes after a later request.
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/e2e.h"
#include "tests/support/platform_window.h"
#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using platform_testing::Fault;
using test_support::Rect;
using test_support::XClient;
using test_support::XServer;
using namespace platform_window;
using namespace std::chrono_literals;

namespace {

// The value is kept as raw bytes of the length the server reports, so NULs inside it survive,
// which the WM_CLASS check needs. A missing property, or one whose items are not 8 bits wide,
// gives an empty string.
std::string textProperty(Display* d, Window w, const char* property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string result;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 8)
        result.assign(reinterpret_cast<char*>(data), count);
    // Freed whatever the format was, since Xlib also allocates the data of a property that the
    // check above turns down.
    if (data)
        XFree(data);
    return result;
}

// A window manager run by the test's script, in a process of its own: it maps every window at
// once, and holds each configure request until told to carry it out. So the answer to one
// request can be made to come late, after the program's next request.
class ScriptedWindowManager {
  public:
    // Starts the manager and waits for its first report. If a pipe or the fork fails, or the child
    // can't open the display, ready() stays false, and the test has to check that before it goes
    // on.
    explicit ScriptedWindowManager(const std::string& display) {
        int commands[2], reports[2];
        if (pipe(commands) != 0 || pipe(reports) != 0)
            return;
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            // The child must not keep the writing end of its own command pipe: while one is open
            // anywhere, the reading end gets no POLLHUP, and the loop in run() would not see that
            // the test has gone.
            close(commands[1]);
            close(reports[0]);
            run(display, commands[0], reports[1]);
        }
        close(commands[0]);
        // With the child as the only writer left, its death ends the pipe, and next() fails at
        // once instead of waiting out its timeout.
        close(reports[1]);
        m_commands = commands[1];
        m_reports = reports[0];
        if (m_pid > 0)
            next(5000ms);
    }
    ~ScriptedWindowManager() {
        // The check matters beyond tidiness: kill() with -1, the value before a fork and after a
        // failed one, would signal every process the user may signal. Waiting afterwards leaves no
        // zombie.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_commands >= 0)
            close(m_commands);
        if (m_reports >= 0)
            close(m_reports);
    }
    bool ready() const { return m_ready; }

    // Waits until a request to move or resize has come in and is held.
    bool waitForRequest(std::chrono::milliseconds timeout = 5000ms) {
        // m_held may already be above zero, because answerOldest() also counts the requests whose
        // reports it reads on the way. Taking one off here only marks it as seen by the test; the
        // child holds the request itself until it is told to answer.
        while (m_held == 0)
            if (!next(timeout))
                return false;
        --m_held;
        return true;
    }
    // Carries out the oldest held request; true once the server has done it.
    bool answerOldest(std::chrono::milliseconds timeout = 5000ms) {
        // The child writes 'd' only after an XSync, so the server has carried out the configure by
        // the time this returns true. With nothing held the child ignores the command, and this
        // ends with false after the timeout.
        const char command = 'a';
        if (write(m_commands, &command, 1) != 1)
            return false;
        // Clearing it after the write loses nothing: a quick 'd' stays in the pipe until next()
        // reads it.
        m_answered = false;
        while (!m_answered)
            if (!next(timeout))
                return false;
        return true;
    }

  private:
    // Reads one report; false on timeout.
    bool next(std::chrono::milliseconds timeout) {
        // Each report is one byte: 'R' for ready, 'r' for a request held, 'd' for a request done.
        // The timeout covers one report, so a caller that loops may wait longer in all. A closed
        // pipe also gives false, since the read returns no byte.
        pollfd descriptor = {m_reports, POLLIN, 0};
        char c = 0;
        if (poll(&descriptor, 1, int(timeout.count())) <= 0 || read(m_reports, &c, 1) != 1)
            return false;
        m_held += c == 'r';
        m_answered = m_answered || c == 'd';
        m_ready = m_ready || c == 'R';
        return true;
    }

    // The child's whole life: it leaves by _exit, so that neither the test framework's exit
    // handlers nor the parent's copied objects run in it.
    [[noreturn]] static void run(const std::string& display, int commands, int reports) {
        // Ends the manager with the test even when the destructor doesn't run, as after a crash.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        Display* d = XOpenDisplay(display.c_str());
        if (!d)
            _exit(2);
        // From here on the server hands other clients' map and configure requests for the root's
        // children to this process instead of carrying them out. Only one client may select this
        // on a root window. The XSync makes sure it is in force before 'R' is reported.
        XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
        XSync(d, False);
        auto report = [&](char c) {
            if (write(reports, &c, 1) != 1)
                _exit(3);
        };
        report('R');
        std::vector<XConfigureRequestEvent> held;
        for (;;) {
            // Xlib's queue is emptied before the poll below, because events it has already read
            // from the socket no longer make the descriptor readable, and the poll would sleep on
            // them.
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == MapRequest) {
                    XMapWindow(d, event.xmaprequest.window);
                    XSync(d, False);
                } else if (event.type == ConfigureRequest) {
                    const XConfigureRequestEvent& r = event.xconfigurerequest;
                    if (r.value_mask & (CWX | CWY | CWWidth | CWHeight)) {
                        // A copy is stored, since the event it refers to goes out of scope with
                        // this pass of the loop.
                        held.push_back(r);
                        report('r');
                    } else {
                        // Stacking alone (a raise) is done at once.
                        XWindowChanges changes = {};
                        changes.sibling = r.above;
                        changes.stack_mode = r.detail;
                        XConfigureWindow(d, r.window,
                                         unsigned(r.value_mask) & (CWSibling | CWStackMode),
                                         &changes);
                        XSync(d, False);
                    }
                }
            }
            pollfd descriptors[2] = {{ConnectionNumber(d), POLLIN, 0}, {commands, POLLIN, 0}};
            if (poll(descriptors, 2, -1) < 0)
                _exit(4);
            if (descriptors[1].revents & POLLHUP)
                _exit(0);
            if (descriptors[1].revents & POLLIN) {
                char command = 0;
                if (read(commands, &command, 1) != 1)
                    _exit(0);
                if (command == 'a' && !held.empty()) {
                    // Copied before the erase, which would leave a reference pointing at the wrong
                    // element or at none.
                    const XConfigureRequestEvent r = held.front();
                    held.erase(held.begin());
                    XWindowChanges changes = {};
                    changes.x = r.x;
                    changes.y = r.y;
                    changes.width = r.width;
                    changes.height = r.height;
                    // The mask passes on only the fields the client asked for. A request for a new
                    // width alone must not also set x, y and height from the event.
                    XConfigureWindow(d, r.window,
                                     unsigned(r.value_mask) & (CWX | CWY | CWWidth | CWHeight),
                                     &changes);
                    XSync(d, False);
                    report('d');
                }
            }
        }
    }

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_reports = -1;
    bool m_ready = false;
    int m_held = 0; // held requests not yet waited for
    bool m_answered = false;
};

} // namespace

TEST(PlatformWindow, CreationRunsTheProcedureAndPreparesAnUnmappedXWindow) {
    inChild(defaultDisplay(), [] {
        HWND hWnd = createWindow(10, 20, 300, 200);
        ASSERT_NE(nullptr, hWnd);
        ASSERT_GE(g_seen.size(), 3u);
        EXPECT_EQ(static_cast<UINT>(WM_NCCREATE), g_seen[0].msg);
        EXPECT_EQ(static_cast<UINT>(WM_CREATE), g_seen[1].msg);
        EXPECT_EQ(static_cast<UINT>(WM_SIZE), g_seen[2].msg);
        // The width is in the low word and the height in the high word: 200 * 65536 + 300 =
        // 13107500.
        EXPECT_EQ(MAKELPARAM(300, 200), g_seen[2].lParam);
        EXPECT_EQ(hWnd, g_seen[0].hWnd);

        WNDCLASSEXA again = {};
        again.cbSize = sizeof again;
        again.lpfnWndProc = recordingProc;
        again.lpszClassName = CLASS_NAME;
        // The name was registered for the window above, so the second registration has to fail and
        // leave the first one usable.
        EXPECT_EQ(0, RegisterClassExA(&again)) << "a class name registers once";

        XClient x(getenv("DISPLAY"));
        Display* d = x.display();
        Window xw = x11::windowOf(hWnd);
        ASSERT_NE(0u, xw);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(d, xw, &attributes));
        EXPECT_EQ(IsUnmapped, attributes.map_state);
        EXPECT_FALSE(IsWindowVisible(hWnd));
        EXPECT_EQ("Quorvane Demo", textProperty(d, xw, "WM_NAME"));
        EXPECT_EQ("Quorvane Demo", textProperty(d, xw, "_NET_WM_NAME"));
        // The length is given because a plain literal would end at the first NUL. It is 13 letters
        // and a NUL, twice: 28 bytes.
        EXPECT_EQ(std::string("quorvane-demo\0Quorvane-demo\0", 28),
                  textProperty(d, xw, "WM_CLASS"));
        EXPECT_TRUE(hasAtom(d, xw, "WM_PROTOCOLS", "WM_DELETE_WINDOW"));
        EXPECT_GT(motifDecorations(d, xw), 0) << "a caption asks for a frame";
        XSizeHints hints = {};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(d, xw, &hints, &supplied));
        EXPECT_TRUE(hints.flags & PWinGravity);
        // With static gravity the position asked for is that of the client area, and a window
        // manager puts its frame around it instead of shifting the contents by the frame's size.
        EXPECT_EQ(StaticGravity, hints.win_gravity);
        // Equal minimum and maximum sizes are how an X client says that the user can't resize it.
        EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "no sizing border";
        EXPECT_EQ(300, hints.min_width);
        EXPECT_EQ(300, hints.max_width);
        EXPECT_EQ(200, hints.max_height);

        platform_testing::setFault(Fault::CreateWindowEx, true);
        EXPECT_EQ(nullptr, createWindow());
        platform_testing::setFault(Fault::CreateWindowEx, false);

        // The order of these checks is the rule itself: a class can't be unregistered while it has
        // a window, can be once the window is destroyed, and is unknown after that.
        EXPECT_FALSE(UnregisterClassA(CLASS_NAME, nullptr)) << "the class still has a window";
        // Cleared so that the exact count below covers the messages of the destruction alone.
        g_seen.clear();
        EXPECT_TRUE(DestroyWindow(hWnd));
        ASSERT_EQ(2u, g_seen.size());
        EXPECT_EQ(static_cast<UINT>(WM_DESTROY), g_seen[0].msg);
        EXPECT_EQ(static_cast<UINT>(WM_NCDESTROY), g_seen[1].msg);
        EXPECT_FALSE(IsWindow(hWnd));
        EXPECT_FALSE(DestroyWindow(hWnd));
        EXPECT_TRUE(UnregisterClassA(CLASS_NAME, nullptr));
        EXPECT_FALSE(UnregisterClassA(CLASS_NAME, nullptr));
    });
}

TEST(PlatformWindow, WithoutADisplayCallsFailTheWin32Way) {
    inChild("", [] {
        EXPECT_EQ(nullptr, createWindow(0, 0, 100, 100));
        EXPECT_EQ(0, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_EQ(0, GetSystemMetrics(SM_CYSCREEN));
        // The desktop has a handle even here, but no device context can be had for it.
        HWND desktop = GetDesktopWindow();
        EXPECT_NE(nullptr, desktop);
        EXPECT_EQ(nullptr, GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE));
        MSG msg = {};
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_FALSE(WaitMessage()) << "nothing can ever arrive; it must not block";
        // A quit message comes from the program itself and needs no server, so the queue must
        // still deliver it, with the exit code 3 in wParam.
        PostQuitMessage(3);
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
        EXPECT_EQ(3u, msg.wParam);
    });
}

TEST(PlatformWindow, PlacementSendsSizeBeforeItReturnsAndFollowsTheServer) {
    inChild(defaultDisplay(), [] {
        HWND hWnd = createWindow();
        ASSERT_NE(nullptr, hWnd);
        EXPECT_EQ(0, countOf(WM_SIZE)) << "an empty window has no size to report";

        RECT rect;
        SetRect(&rect, 480, 270, 1440, 810);
        EXPECT_TRUE(AdjustWindowRectEx(&rect, DEMO_STYLE, FALSE, WS_EX_OVERLAPPEDWINDOW));
        EXPECT_EQ(480, rect.left);
        EXPECT_EQ(810, rect.bottom) << "the frame lies outside the client area we account for";

        // No messages are pumped between the call and the checks, so WM_SIZE and WM_MOVE must have
        // been sent from inside MoveWindow.
        EXPECT_TRUE(MoveWindow(hWnd, 480, 270, 960, 540, TRUE));
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(MAKELPARAM(960, 540), lastOf(WM_SIZE)->lParam);
        ASSERT_NE(nullptr, lastOf(WM_MOVE));
        EXPECT_EQ(MAKELPARAM(480, 270), lastOf(WM_MOVE)->lParam);
        GetClientRect(hWnd, &rect);
        EXPECT_EQ(960, rect.right);
        EXPECT_EQ(540, rect.bottom);
        // The window rectangle equals the client area in screen coordinates: 480 + 960 = 1440 and
        // 270 + 540 = 810.
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ(480, rect.left);
        EXPECT_EQ(270, rect.top);
        EXPECT_EQ(1440, rect.right);
        EXPECT_EQ(810, rect.bottom);

        // The zeros for x and y are ignored under SWP_NOMOVE; if they were used, the left edge
        // checked below would be 0.
        EXPECT_TRUE(SetWindowPos(hWnd, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER));
        EXPECT_EQ(MAKELPARAM(640, 480), lastOf(WM_SIZE)->lParam);
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ(480, rect.left) << "SWP_NOMOVE keeps the position";
        int sizes = countOf(WM_SIZE);
        SetWindowPos(hWnd, nullptr, 480, 270, 640, 480, SWP_NOZORDER);
        EXPECT_EQ(sizes, countOf(WM_SIZE)) << "no change, no WM_SIZE";

        ShowWindow(hWnd, SW_SHOWDEFAULT);
        XClient x(getenv("DISPLAY"));
        Window xw = x11::windowOf(hWnd);
        ASSERT_TRUE(x.waitForClientRect(xw, {480, 270, 640, 480}, 3000ms));
        // Someone else (a window manager's choice) resizes and moves the window.
        XMoveResizeWindow(x.display(), xw, 100, 50, 500, 400);
        XSync(x.display(), False);
        // This change comes from the server, so it reaches the program only while its loop runs.
        // The expected right and bottom edges are 100 + 500 = 600 and 50 + 400 = 450.
        EXPECT_TRUE(pump([&] {
            const Seen* size = lastOf(WM_SIZE);
            return size && size->lParam == MAKELPARAM(500, 400);
        }));
        EXPECT_TRUE(pump([&] {
            GetWindowRect(hWnd, &rect);
            return rect.left == 100 && rect.top == 50 && rect.right == 600 && rect.bottom == 450;
        }));
        DestroyWindow(hWnd);
    });
}

// The window manager answers the program's first move only after the program asked for a second
// one. The late answer reports the first rectangle; the window must keep the second, which it
// already has, and not tell the program the first one's size again.
TEST(PlatformWindow, AConfigureAnswerThatArrivesAfterALaterRequestIsNotApplied) {
    // A server of its own, as the scripted manager needs a root window that no other window
    // manager has taken.
    XServer server(1024, 768);
    ASSERT_TRUE(server.running());
    ScriptedWindowManager manager(server.display());
    ASSERT_TRUE(manager.ready());
    inChild(server.display(), [&] {
        XClient x(server.display());
        HWND hWnd = createWindow(100, 100, 400, 300, WS_POPUP);
        ASSERT_NE(nullptr, hWnd);
        ShowWindow(hWnd, SW_SHOWNORMAL);
        Window xw = x11::windowOf(hWnd);
        ASSERT_TRUE(x.waitForClientRect(xw, {100, 100, 400, 300}, 3000ms))
            << test_support::toString(x.clientRect(xw));

        ASSERT_TRUE(SetWindowPos(hWnd, nullptr, 200, 150, 500, 400, SWP_NOZORDER));
        ASSERT_TRUE(manager.waitForRequest());
        ASSERT_TRUE(manager.answerOldest()) << "the first move is done on the server";
        // Nothing has been pumped since the first answer, so the layer makes this request while
        // that answer is still unread. That order is what the test is about.
        ASSERT_TRUE(SetWindowPos(hWnd, nullptr, 300, 200, 600, 450, SWP_NOZORDER));
        ASSERT_TRUE(manager.waitForRequest()) << "the second request reached the server";
        g_seen.clear();
        // The answer to the first request is waiting on the connection now; a round trip makes
        // sure the layer has read it, and the loop takes it in.
        XSync(x11::display(), False);
        pump([] { return true; });
        RECT rect;
        GetWindowRect(hWnd, &rect);
        // The second request ends at 300 + 600 = 900 and 200 + 450 = 650. Had the late answer been
        // applied, this would read 200, 150, 700, 550.
        EXPECT_EQ((std::vector<LONG>{300, 200, 900, 650}),
                  (std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}))
            << "the late answer to the first request was applied";
        // The text after << is evaluated only when the check fails. That matters, because
        // lastOf(WM_SIZE) gives null when no such message was seen.
        EXPECT_EQ(0, countOf(WM_SIZE)) << "WM_SIZE " << LOWORD(lastOf(WM_SIZE)->lParam) << " x "
                                       << HIWORD(lastOf(WM_SIZE)->lParam);

        // And the answer to the second one leaves it there.
        ASSERT_TRUE(manager.answerOldest());
        EXPECT_TRUE(x.waitForClientRect(xw, {300, 200, 600, 450}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        // The same round trip as before, so that the rectangle is compared after the second answer
        // has been read too.
        XSync(x11::display(), False);
        pump([] { return true; });
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ((std::vector<LONG>{300, 200, 900, 650}),
                  (std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}));
        DestroyWindow(hWnd);
    });
}
