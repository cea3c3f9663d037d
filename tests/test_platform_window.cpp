// The USER32 half of the Linux layer against a real X server: window creation, placement and
// WM_SIZE, activation with and without a window manager, the message queue, keys, mouse and
// capture, closing, full screen, screen metrics, device contexts and a lost connection.
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/desktop.h"
#include "tests/support/e2e.h"
#include "tests/support/x_server.h"
#include "tests/support/xorg_dummy.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform_testing::Fault;
using test_support::Rect;
using test_support::wmStateOf;
using test_support::XClient;
using test_support::XServer;
using namespace std::chrono_literals;

extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// The layer keeps one X connection per process, opened on first use. Each case therefore runs
// in a forked child that has not touched it yet, with DISPLAY naming the server the case needs
// (empty: no display at all).
void inChild(const std::string& display, const std::function<void()>& body, int seconds = 60) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        alarm(static_cast<unsigned>(seconds)); // a hang ends as a failure, not as a stuck suite
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        if (__lsan_do_leak_check) // _exit skips the exit-time check
            __lsan_do_leak_check();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        ADD_FAILURE() << "child ended by signal " << WTERMSIG(status);
    else
        EXPECT_EQ(0, WEXITSTATUS(status)) << "failures in the child, see above";
}

std::string defaultDisplay() {
    return test_support::defaultServer().display();
}

struct Seen {
    HWND hWnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> g_seen;
bool g_closeDestroys = true;

LRESULT CALLBACK recordingProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back({hWnd, msg, wParam, lParam});
    if (msg == WM_CLOSE && !g_closeDestroys)
        return 0;
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

const DWORD DEMO_STYLE =
    WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const char* const CLASS_NAME = "PlatformTestClass";

HWND createWindow(int x = 0, int y = 0, int width = 0, int height = 0, DWORD style = DEMO_STYLE) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = recordingProc;
        wc.lpszClassName = CLASS_NAME;
        registered = RegisterClassExA(&wc) != 0;
    }
    return CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, CLASS_NAME, "Quorvane Demo", style, x, y, width,
                           height, nullptr, nullptr, nullptr, nullptr);
}

// Runs the program's loop until `done` holds; false on timeout.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3000ms) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG msg = {};
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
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

// Takes in everything the server sent the layer before now: a round trip on the layer's
// connection, then the program's loop until its queue is empty.
void roundTrip() {
    XSync(x11::display(), False);
    pump([] { return true; });
}

// Waits until the running window manager has handled every request and event that reached it
// before now: it answers _NET_REQUEST_FRAME_EXTENTS for a window of ours in order with them.
bool windowManagerRoundTrip(XClient& x) {
    Display* d = x.display();
    Window probe = XCreateSimpleWindow(d, x.root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent request = {};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(d, x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(d, False);
    bool answered = test_support::waitUntil(
        [&] {
            XEvent event;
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
    if (data)
        XFree(data);
    return result;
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

// The height of the window manager's title bar and top border, from _NET_FRAME_EXTENTS.
long frameTop(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long top = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 4)
        top = reinterpret_cast<long*>(data)[2];
    if (data)
        XFree(data);
    return top;
}

// The demo's switch into full screen: the captionless popup style, the frame change on top, then
// the screen's rectangle.
void enterFullScreen(HWND hWnd, int width, int height) {
    SetWindowLongA(hWnd, GWL_STYLE,
                   static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0, 0x63);
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, width, height, SWP_SHOWWINDOW);
}

// And back: the saved style, the frame change, the windowed rectangle.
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

// A window shown and focused, as the demo has it after start-up.
// (left, top): where the window lands on the X screen; (screenLeft, screenTop), where given, the
// Win32 position asked for (the same on a single monitor).
HWND shownWindow(XClient& x, int left, int top, int width, int height, int screenLeft = -1,
                 int screenTop = -1) {
    HWND hWnd = createWindow();
    MoveWindow(hWnd, screenLeft < 0 ? left : screenLeft, screenTop < 0 ? top : screenTop, width,
               height, TRUE);
    ShowWindow(hWnd, SW_SHOWDEFAULT);
    Window xw = x11::windowOf(hWnd);
    EXPECT_TRUE(x.waitForClientRect(xw, {left, top, width, height}, 3000ms));
    EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
    roundTrip();
    g_seen.clear();
    return hWnd;
}

} // namespace

TEST(PlatformWindow, CreationRunsTheProcedureAndPreparesAnUnmappedXWindow) {
    inChild(defaultDisplay(), [] {
        HWND hWnd = createWindow(10, 20, 300, 200);
        ASSERT_NE(nullptr, hWnd);
        ASSERT_GE(g_seen.size(), 3u);
        EXPECT_EQ(static_cast<UINT>(WM_NCCREATE), g_seen[0].msg);
        EXPECT_EQ(static_cast<UINT>(WM_CREATE), g_seen[1].msg);
        EXPECT_EQ(static_cast<UINT>(WM_SIZE), g_seen[2].msg);
        EXPECT_EQ(MAKELPARAM(300, 200), g_seen[2].lParam);
        EXPECT_EQ(hWnd, g_seen[0].hWnd);

        WNDCLASSEXA again = {};
        again.cbSize = sizeof again;
        again.lpfnWndProc = recordingProc;
        again.lpszClassName = CLASS_NAME;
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
        EXPECT_EQ(std::string("quorvane-demo\0Quorvane-demo\0", 28),
                  textProperty(d, xw, "WM_CLASS"));
        EXPECT_TRUE(hasAtom(d, xw, "WM_PROTOCOLS", "WM_DELETE_WINDOW"));
        EXPECT_GT(motifDecorations(d, xw), 0) << "a caption asks for a frame";
        XSizeHints hints = {};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(d, xw, &hints, &supplied));
        EXPECT_TRUE(hints.flags & PWinGravity);
        EXPECT_EQ(StaticGravity, hints.win_gravity);
        EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "no sizing border";
        EXPECT_EQ(300, hints.min_width);
        EXPECT_EQ(300, hints.max_width);
        EXPECT_EQ(200, hints.max_height);

        platform_testing::setFault(Fault::CreateWindowEx, true);
        EXPECT_EQ(nullptr, createWindow());
        platform_testing::setFault(Fault::CreateWindowEx, false);

        EXPECT_FALSE(UnregisterClassA(CLASS_NAME, nullptr)) << "the class still has a window";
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
        HWND desktop = GetDesktopWindow();
        EXPECT_NE(nullptr, desktop);
        EXPECT_EQ(nullptr, GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE));
        MSG msg = {};
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_FALSE(WaitMessage()) << "nothing can ever arrive; it must not block";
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

        EXPECT_TRUE(MoveWindow(hWnd, 480, 270, 960, 540, TRUE));
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(MAKELPARAM(960, 540), lastOf(WM_SIZE)->lParam);
        ASSERT_NE(nullptr, lastOf(WM_MOVE));
        EXPECT_EQ(MAKELPARAM(480, 270), lastOf(WM_MOVE)->lParam);
        GetClientRect(hWnd, &rect);
        EXPECT_EQ(960, rect.right);
        EXPECT_EQ(540, rect.bottom);
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ(480, rect.left);
        EXPECT_EQ(270, rect.top);
        EXPECT_EQ(1440, rect.right);
        EXPECT_EQ(810, rect.bottom);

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

// A window manager run by the test's script, in a process of its own: it maps every window at
// once, and holds each configure request until told to carry it out. So the answer to one
// request can be made to come late, after the program's next request.
class ScriptedWindowManager {
  public:
    explicit ScriptedWindowManager(const std::string& display) {
        int commands[2], reports[2];
        if (pipe(commands) != 0 || pipe(reports) != 0)
            return;
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            close(commands[1]);
            close(reports[0]);
            run(display, commands[0], reports[1]);
        }
        close(commands[0]);
        close(reports[1]);
        m_commands = commands[1];
        m_reports = reports[0];
        if (m_pid > 0)
            next(5000ms);
    }
    ~ScriptedWindowManager() {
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
        while (m_held == 0)
            if (!next(timeout))
                return false;
        --m_held;
        return true;
    }
    // Carries out the oldest held request; true once the server has done it.
    bool answerOldest(std::chrono::milliseconds timeout = 5000ms) {
        const char command = 'a';
        if (write(m_commands, &command, 1) != 1)
            return false;
        m_answered = false;
        while (!m_answered)
            if (!next(timeout))
                return false;
        return true;
    }

  private:
    // Reads one report; false on timeout.
    bool next(std::chrono::milliseconds timeout) {
        pollfd descriptor = {m_reports, POLLIN, 0};
        char c = 0;
        if (poll(&descriptor, 1, int(timeout.count())) <= 0 || read(m_reports, &c, 1) != 1)
            return false;
        m_held += c == 'r';
        m_answered = m_answered || c == 'd';
        m_ready = m_ready || c == 'R';
        return true;
    }

    [[noreturn]] static void run(const std::string& display, int commands, int reports) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        Display* d = XOpenDisplay(display.c_str());
        if (!d)
            _exit(2);
        XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
        XSync(d, False);
        auto report = [&](char c) {
            if (write(reports, &c, 1) != 1)
                _exit(3);
        };
        report('R');
        std::vector<XConfigureRequestEvent> held;
        for (;;) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == MapRequest) {
                    XMapWindow(d, event.xmaprequest.window);
                    XSync(d, False);
                } else if (event.type == ConfigureRequest) {
                    const XConfigureRequestEvent& r = event.xconfigurerequest;
                    if (r.value_mask & (CWX | CWY | CWWidth | CWHeight)) {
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
                    const XConfigureRequestEvent r = held.front();
                    held.erase(held.begin());
                    XWindowChanges changes = {};
                    changes.x = r.x;
                    changes.y = r.y;
                    changes.width = r.width;
                    changes.height = r.height;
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

// The window manager answers the program's first move only after the program asked for a second
// one. The late answer reports the first rectangle; the window must keep the second, which it
// already has, and not tell the program the first one's size again.
TEST(PlatformWindow, AConfigureAnswerThatArrivesAfterALaterRequestIsNotApplied) {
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
        ASSERT_TRUE(SetWindowPos(hWnd, nullptr, 300, 200, 600, 450, SWP_NOZORDER));
        ASSERT_TRUE(manager.waitForRequest()) << "the second request reached the server";
        g_seen.clear();
        // The answer to the first request is waiting on the connection now; a round trip makes
        // sure the layer has read it, and the loop takes it in.
        XSync(x11::display(), False);
        pump([] { return true; });
        RECT rect;
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ((std::vector<LONG>{300, 200, 900, 650}),
                  (std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}))
            << "the late answer to the first request was applied";
        EXPECT_EQ(0, countOf(WM_SIZE)) << "WM_SIZE " << LOWORD(lastOf(WM_SIZE)->lParam) << " x "
                                       << HIWORD(lastOf(WM_SIZE)->lParam);

        // And the answer to the second one leaves it there.
        ASSERT_TRUE(manager.answerOldest());
        EXPECT_TRUE(x.waitForClientRect(xw, {300, 200, 600, 450}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        XSync(x11::display(), False);
        pump([] { return true; });
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ((std::vector<LONG>{300, 200, 900, 650}),
                  (std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}));
        DestroyWindow(hWnd);
    });
}

class WithAndWithoutWindowManager : public ::testing::TestWithParam<bool> {};

TEST_P(WithAndWithoutWindowManager, ShowingActivatesAndLosingFocusDeactivates) {
    bool wm = GetParam();
    XServer server(1024, 768, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        ASSERT_EQ(wm, x.windowManagerRunning());
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 100, 100, 400, 300, TRUE);
        g_seen.clear();
        EXPECT_FALSE(ShowWindow(hWnd, SW_SHOWDEFAULT)) << "it was hidden";
        EXPECT_TRUE(sawActivate(WA_ACTIVE)) << "WM_ACTIVATE is sent inside ShowWindow";
        EXPECT_TRUE(IsWindowVisible(hWnd));
        EXPECT_EQ(hWnd, GetForegroundWindow());
        Window xw = x11::windowOf(hWnd);
        EXPECT_TRUE(x.isViewable(xw));
        EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
        EXPECT_TRUE(x.waitForClientRect(xw, {100, 100, 400, 300}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        if (wm) {
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();
        EXPECT_EQ(1, countOf(WM_ACTIVATE)) << "the focus arriving later is no change";

        g_seen.clear();
        ShowWindow(hWnd, SW_MINIMIZE);
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(static_cast<WPARAM>(SIZE_MINIMIZED), lastOf(WM_SIZE)->wParam);
        EXPECT_EQ(0, lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(sawActivate(MAKEWPARAM(WA_INACTIVE, 1))) << "deactivated as minimised";
        EXPECT_TRUE(IsIconic(hWnd));
        EXPECT_TRUE(IsWindowVisible(hWnd)) << "a minimised window is still visible";
        RECT client = {1, 1, 1, 1};
        EXPECT_TRUE(GetClientRect(hWnd, &client));
        EXPECT_EQ(0, client.right - client.left) << "no client area while minimised";
        EXPECT_EQ(nullptr, GetForegroundWindow());
        EXPECT_TRUE(test_support::waitUntil([&] { return !x.isViewable(xw); }, 3000ms));
        if (wm) {
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();

        g_seen.clear();
        ShowWindow(hWnd, SW_RESTORE);
        EXPECT_FALSE(IsIconic(hWnd));
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(MAKELPARAM(400, 300), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(sawActivate(WA_ACTIVE));
        EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
        if (wm) {
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();

        // Another program takes the focus.
        g_seen.clear();
        Display* other = x.display();
        Window thief =
            XCreateSimpleWindow(other, DefaultRootWindow(other), 600, 400, 100, 100, 0, 0, 0);
        XMapRaised(other, thief);
        XSync(other, False);
        ASSERT_TRUE(test_support::waitUntil([&] { return x.isViewable(thief); }, 3000ms));
        XSetInputFocus(other, thief, RevertToParent, CurrentTime);
        XSync(other, False);
        EXPECT_TRUE(pump([] { return sawActivate(WA_INACTIVE); }));
        EXPECT_EQ(nullptr, GetForegroundWindow());

        // Shown again while visible, the inactive window asks for the activation once more.
        g_seen.clear();
        EXPECT_TRUE(ShowWindow(hWnd, SW_SHOW)) << "it was visible";
        EXPECT_TRUE(pump([] { return sawActivate(WA_ACTIVE); }));
        EXPECT_EQ(hWnd, GetForegroundWindow());
        EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
        DestroyWindow(hWnd);
    });
}

TEST_P(WithAndWithoutWindowManager, MinimisedBeforeItWasEverShownItStartsAsAnIcon) {
    bool wm = GetParam();
    XServer server(1024, 768, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 100, 100, 400, 300, TRUE);
        const Window xw = x11::windowOf(hWnd);
        // openbox may write WM_STATE just after the window has become viewable.
        auto becomesNormal = [&] {
            return test_support::waitUntil(
                [&] { return wmStateOf(x.display(), xw) == NormalState; }, 3000ms);
        };
        g_seen.clear();
        EXPECT_FALSE(ShowWindow(hWnd, SW_MINIMIZE)) << "it was hidden";
        if (wm) {
            // Mapped into the iconic state: the window manager keeps an icon of it.
            EXPECT_TRUE(test_support::waitUntil(
                [&] { return wmStateOf(x.display(), xw) == IconicState; }, 3000ms))
                << "WM_STATE " << wmStateOf(x.display(), xw);
            EXPECT_TRUE(pump([&] { return IsIconic(hWnd) != FALSE; }));
        }
        EXPECT_TRUE(IsIconic(hWnd));
        EXPECT_TRUE(IsWindowVisible(hWnd));
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(static_cast<WPARAM>(SIZE_MINIMIZED), lastOf(WM_SIZE)->wParam);
        EXPECT_FALSE(x.isViewable(xw));
        EXPECT_EQ(nullptr, GetForegroundWindow());

        g_seen.clear();
        ShowWindow(hWnd, SW_RESTORE);
        EXPECT_TRUE(pump([&] { return !IsIconic(hWnd); }));
        EXPECT_TRUE(test_support::waitUntil([&] { return x.isViewable(xw); }, 3000ms));
        if (wm) {
            EXPECT_TRUE(becomesNormal()) << "WM_STATE " << wmStateOf(x.display(), xw);
        }
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(MAKELPARAM(400, 300), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(pump([&] { return GetForegroundWindow() == hWnd; }));

        // Hidden and shown again, it is a normal window: the icon was for that first map only
        // (shown without activation, which would also bring an icon back). openbox maps such a
        // window normally whatever its hints say; others take WM_HINTS' initial state at every
        // map from withdrawn, so that is looked at too.
        ShowWindow(hWnd, SW_HIDE);
        EXPECT_TRUE(test_support::waitUntil([&] { return !x.isViewable(xw); }, 3000ms));
        ShowWindow(hWnd, SW_SHOWNOACTIVATE);
        EXPECT_TRUE(test_support::waitUntil([&] { return x.isViewable(xw); }, 3000ms));
        EXPECT_FALSE(IsIconic(hWnd));
        XWMHints* hints = XGetWMHints(x.display(), xw);
        ASSERT_NE(nullptr, hints);
        EXPECT_TRUE(hints->flags & StateHint);
        EXPECT_EQ(NormalState, hints->initial_state);
        XFree(hints);
        if (wm) {
            EXPECT_TRUE(becomesNormal()) << "WM_STATE " << wmStateOf(x.display(), xw);
        }
        DestroyWindow(hWnd);
    });
}

TEST_P(WithAndWithoutWindowManager, FullScreenCoversTheScreenAndComesBack) {
    bool wm = GetParam();
    XServer server(1920, 1080, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        Window xw = x11::windowOf(hWnd);
        int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        ASSERT_EQ(1920, sw);

        // What the demo's toggle does.
        LONG savedExStyle = GetWindowLongA(hWnd, GWL_EXSTYLE);
        LONG savedStyle = GetWindowLongA(hWnd, GWL_STYLE);
        RECT saved;
        GetWindowRect(hWnd, &saved);
        SetWindowLongA(hWnd, GWL_EXSTYLE, WS_EX_LEFT);
        enterFullScreen(hWnd, sw, sh);
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(MAKELPARAM(1920, 1080), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(x.waitForClientRect(xw, {0, 0, 1920, 1080}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        EXPECT_EQ(0, motifDecorations(d, xw));
        if (wm) {
            EXPECT_TRUE(test_support::waitUntil(
                [&] { return hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"); },
                2000ms));
            EXPECT_TRUE(hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
            EXPECT_EQ(0, frameTop(d, xw)) << "no title bar in full screen";
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();
        RECT rect;
        GetClientRect(hWnd, &rect);
        EXPECT_EQ(1920, rect.right);
        EXPECT_EQ(1080, rect.bottom);

        SetWindowLongA(hWnd, GWL_EXSTYLE, savedExStyle);
        leaveFullScreen(hWnd, savedStyle, saved.left, saved.top, saved.right - saved.left,
                        saved.bottom - saved.top);
        EXPECT_EQ(MAKELPARAM(960, 540), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(x.waitForClientRect(xw, {480, 270, 960, 540}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        EXPECT_GT(motifDecorations(d, xw), 0);
        if (wm) {
            EXPECT_TRUE(test_support::waitUntil(
                [&] { return !hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"); },
                2000ms));
            EXPECT_FALSE(hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
            EXPECT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 2000ms))
                << "the window manager draws the title bar again";
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();
        EXPECT_EQ(Rect({480, 270, 960, 540}), x.clientRect(xw)) << "and it stays there";
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ(saved.left, rect.left);
        EXPECT_EQ(saved.top, rect.top);
        EXPECT_EQ(saved.right, rect.right);
        EXPECT_EQ(saved.bottom, rect.bottom);
        EXPECT_EQ(MAKELPARAM(960, 540), lastOf(WM_SIZE)->lParam);
        EXPECT_EQ(savedStyle, GetWindowLongA(hWnd, GWL_STYLE));
        DestroyWindow(hWnd);
    });
}

// Made a captionless popup without going full screen, the window loses its title bar, once the
// program looks at its queue at the latest.
TEST_P(WithAndWithoutWindowManager, ACaptionlessPopupLosesItsTitleBar) {
    bool wm = GetParam();
    XServer server(1920, 1080, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        Window xw = x11::windowOf(hWnd);
        if (wm) {
            ASSERT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 2000ms));
        }
        SetWindowLongA(hWnd, GWL_STYLE,
                       static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        SetWindowPos(hWnd, nullptr, 400, 300, 800, 450, SWP_NOZORDER);
        roundTrip();
        EXPECT_TRUE(test_support::waitUntil([&] { return motifDecorations(d, xw) == 0; }, 2000ms))
            << motifDecorations(d, xw);
        if (wm) {
            EXPECT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) == 0; }, 2000ms))
                << "the window manager still draws a title bar: " << frameTop(d, xw);
            EXPECT_FALSE(hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
        }
        EXPECT_TRUE(x.waitForClientRect(xw, {400, 300, 800, 450}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        DestroyWindow(hWnd);
    });
}

// SetWindowPos brings the window above another client's unless SWP_NOZORDER keeps the stacking.
TEST_P(WithAndWithoutWindowManager, SetWindowPosRaisesUnlessTheZOrderStays) {
    bool wm = GetParam();
    XServer server(1920, 1080, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        const Window xw = x11::windowOf(hWnd);
        // The top-level window (the frame when a window manager has one) holding `w`.
        auto topLevel = [&](Window w) {
            for (;;) {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (!XQueryTree(d, w, &root, &parent, &children, &count))
                    return w;
                if (children)
                    XFree(children);
                if (parent == root)
                    return w;
                w = parent;
            }
        };
        const Window cover = XCreateSimpleWindow(d, x.root(), 400, 200, 1200, 700, 0, 0, 0);
        XMapRaised(d, cover);
        x.sync();
        // Whether our window lies above the cover in the root's stacking order.
        auto above = [&] {
            const Window ours = topLevel(xw), theirs = topLevel(cover);
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            int oursAt = -1, theirsAt = -1;
            if (XQueryTree(d, x.root(), &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count; ++i) {
                    if (children[i] == ours)
                        oursAt = int(i);
                    if (children[i] == theirs)
                        theirsAt = int(i);
                }
                if (children)
                    XFree(children);
            }
            return oursAt > theirsAt && theirsAt >= 0;
        };
        ASSERT_TRUE(test_support::waitUntil([&] { return !above(); }, 2000ms));

        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        roundTrip();
        if (wm)
            windowManagerRoundTrip(x);
        EXPECT_FALSE(above()) << "SWP_NOZORDER keeps the stacking";

        SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        EXPECT_TRUE(test_support::waitUntil(above, 2000ms)) << "HWND_TOP raises";
        XDestroyWindow(d, cover);
        DestroyWindow(hWnd);
    });
}

// Under mutter, whose compositor loses a mapped window whose frame goes, the frame stays through
// the demo's switch into full screen and back; a captionless popup that does not go full screen
// loses its title bar once the program looks at its queue.
TEST(PlatformWindow, UnderMutterTheFrameGoesOnlyWhereNoFullScreenFollows) {
    test_support::Desktop desktop(test_support::DesktopKind::Mutter);
    if (!desktop.missingTool().empty())
        GTEST_SKIP() << desktop.missingTool() << " is not installed";
    ASSERT_EQ("", desktop.failure());
    inChild(desktop.display(), [&] {
        XClient x(desktop.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        Window xw = x11::windowOf(hWnd);
        ASSERT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 3000ms));
        const LONG savedStyle = GetWindowLongA(hWnd, GWL_STYLE);
        const LONG popup = static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);

        enterFullScreen(hWnd, 1920, 1080);
        EXPECT_TRUE(test_support::waitUntil(
            [&] { return hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"); }, 3000ms));
        roundTrip();
        EXPECT_GT(motifDecorations(d, xw), 0) << "the frame was taken away for full screen";
        EXPECT_TRUE(x.waitForClientRect(xw, {0, 0, 1920, 1080}, 3000ms))
            << test_support::toString(x.clientRect(xw));

        leaveFullScreen(hWnd, savedStyle, 480, 270, 960, 540);
        EXPECT_TRUE(x.waitForClientRect(xw, {480, 270, 960, 540}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        EXPECT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 3000ms));

        SetWindowLongA(hWnd, GWL_STYLE, popup);
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        roundTrip();
        // (mutter leaves _NET_FRAME_EXTENTS as it was when the frame goes)
        EXPECT_TRUE(test_support::waitUntil([&] { return motifDecorations(d, xw) == 0; }, 3000ms))
            << motifDecorations(d, xw);
        DestroyWindow(hWnd);
    });
}

// i3 ends full screen by itself when the focus goes to another window; the program's next request
// for full screen asks for it again.
TEST(PlatformWindow, AFullScreenTheWindowManagerEndedIsAskedForAgain) {
    test_support::Desktop desktop(test_support::DesktopKind::I3);
    if (!desktop.missingTool().empty())
        GTEST_SKIP() << desktop.missingTool() << " is not installed";
    ASSERT_EQ("", desktop.failure());
    inChild(desktop.display(), [&] {
        XClient x(desktop.display());
        Display* d = x.display();
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 480, 270, 960, 540, TRUE);
        ShowWindow(hWnd, SW_SHOWDEFAULT);
        const Window xw = x11::windowOf(hWnd);
        auto fullScreen = [&] {
            return hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
        };
        enterFullScreen(hWnd, 1920, 1080);
        ASSERT_TRUE(pump(fullScreen));
        roundTrip();

        const Window other = XCreateSimpleWindow(d, x.root(), 0, 0, 200, 200, 0, 0, 0);
        XStoreName(d, other, "Other");
        XMapRaised(d, other);
        x.sync();
        ASSERT_TRUE(test_support::waitUntil(
            [&] {
                return desktop.run({"i3-msg", "[title=\"^Other$\"] focus"}) == 0 &&
                       x.hasFocus(other);
            },
            3000ms));
        ASSERT_TRUE(pump([&] { return !fullScreen(); })) << "i3 ended full screen";
        roundTrip();

        SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 1920, 1080, SWP_SHOWWINDOW);
        EXPECT_TRUE(pump(fullScreen)) << "asked for again";
        XDestroyWindow(d, other);
        DestroyWindow(hWnd);
    });
}

INSTANTIATE_TEST_SUITE_P(Platform, WithAndWithoutWindowManager, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Openbox" : "NoWindowManager";
                         });

TEST(PlatformMessages, PostedMessagesThenQuitThenInput) {
    inChild(defaultDisplay(), [] {
        XClient x(getenv("DISPLAY"));
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        MSG msg = {};
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "empty, and it returns";

        x.keyTap(XK_a);
        XSync(x11::display(), False); // the key events are waiting on the connection
        PostMessageA(hWnd, 0x0401, 1, 2);
        PostQuitMessage(7);
        PostMessageA(hWnd, 0x0402, 3, 4);
        EXPECT_TRUE(WaitMessage()) << "returns at once with something queued";

        const UINT expected[] = {0x0401, 0x0402, WM_QUIT, WM_KEYDOWN, WM_KEYUP};
        for (UINT id : expected) {
            ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << std::hex << id;
            EXPECT_EQ(id, msg.message);
            if (id == WM_QUIT) {
                EXPECT_EQ(7u, msg.wParam);
            }
            if (id == 0x0402) {
                EXPECT_EQ(4, msg.lParam);
            }
        }
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT comes once";

        // WaitMessage sleeps until input arrives.
        pid_t typist = fork();
        if (typist == 0) {
            std::this_thread::sleep_for(200ms);
            XClient other(getenv("DISPLAY"));
            other.keyTap(XK_b);
            _exit(0);
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitMessage());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        waitpid(typist, nullptr, 0);
        EXPECT_TRUE(pump([] { return countOf(WM_KEYUP) > 0; }));
        EXPECT_EQ(static_cast<WPARAM>('B'), lastOf(WM_KEYDOWN)->wParam);
        DestroyWindow(hWnd);
    });
}

TEST(PlatformMessages, KeysBecomeKeyAndCharacterMessages) {
    struct Case {
        const char* name;
        KeySym modifier; // 0: none
        bool capsLock;
        KeySym key;
        UINT down, up;
        WPARAM vk;
        UINT charMsg;
        WPARAM ch;
        bool extended; // lParam bit 24
    };
    const Case cases[] = {
        {"h", 0, false, XK_h, WM_KEYDOWN, WM_KEYUP, 'H', WM_CHAR, 'h', false},
        {"shift h", XK_Shift_L, false, XK_h, WM_KEYDOWN, WM_KEYUP, 'H', WM_CHAR, 'H', false},
        {"caps lock h", 0, true, XK_h, WM_KEYDOWN, WM_KEYUP, 'H', WM_CHAR, 'H', false},
        {"v", 0, false, XK_v, WM_KEYDOWN, WM_KEYUP, 'V', WM_CHAR, 'v', false},
        {"escape", 0, false, XK_Escape, WM_KEYDOWN, WM_KEYUP, VK_ESCAPE, WM_CHAR, 27, false},
        {"enter", 0, false, XK_Return, WM_KEYDOWN, WM_KEYUP, VK_RETURN, WM_CHAR, 13, false},
        {"alt enter", XK_Alt_L, false, XK_Return, WM_SYSKEYDOWN, WM_SYSKEYUP, VK_RETURN, WM_SYSCHAR,
         13, false},
        // The keypad's Enter is VK_RETURN as an extended key, as Win32 reports it.
        {"keypad enter", 0, false, XK_KP_Enter, WM_KEYDOWN, WM_KEYUP, VK_RETURN, WM_CHAR, 13,
         true},
        {"alt keypad enter", XK_Alt_L, false, XK_KP_Enter, WM_SYSKEYDOWN, WM_SYSKEYUP, VK_RETURN,
         WM_SYSCHAR, 13, true},
    };
    inChild(defaultDisplay(), [&] {
        XClient x(getenv("DISPLAY"));
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.capsLock)
                x.keyTap(XK_Caps_Lock);
            if (c.modifier)
                x.keyPress(c.modifier);
            x.keyTap(c.key);
            if (c.modifier)
                x.keyRelease(c.modifier);
            if (c.capsLock)
                x.keyTap(XK_Caps_Lock);
            g_seen.clear();
            EXPECT_TRUE(pump([&] {
                for (const Seen& s : g_seen)
                    if (s.msg == c.up && s.wParam == c.vk)
                        return true;
                return false;
            }));
            roundTrip();
            size_t down = 0;
            while (down < g_seen.size() &&
                   !(g_seen[down].msg == c.down && g_seen[down].wParam == c.vk))
                ++down;
            ASSERT_LT(down + 1, g_seen.size()) << "no key-down for the key";
            DWORD bits = static_cast<DWORD>(g_seen[down].lParam);
            EXPECT_EQ(1u, bits & 0xFFFF) << "repeat count";
            EXPECT_EQ(XKeysymToKeycode(x.display(), c.key), (bits >> 16) & 0xFF) << "scan code";
            EXPECT_EQ(c.modifier == XK_Alt_L, ((bits >> 29) & 1) != 0) << "context code";
            EXPECT_EQ(c.extended, ((bits >> 24) & 1) != 0) << "the extended-key flag";
            EXPECT_EQ(0u, (bits >> 30) & 1) << "not a repeat";
            EXPECT_EQ(c.charMsg, g_seen[down + 1].msg) << "the character follows its key";
            EXPECT_EQ(c.ch, g_seen[down + 1].wParam);
            const Seen* up = lastOf(c.up);
            ASSERT_NE(nullptr, up);
            EXPECT_EQ(3u, static_cast<DWORD>(up->lParam) >> 30) << "released, was down";
        }
        DestroyWindow(hWnd);
    });
}

// Layouts as people have them: the virtual key of a letter is its Latin letter whichever group
// is active (a Cyrillic layout first included), and characters beyond Latin-1 reach WM_CHAR in
// the ANSI code page ('?' where it has none) instead of being dropped.
TEST(PlatformMessages, KeyboardLayoutsGiveLatinVirtualKeysAndAnsiCharacters) {
    XServer server(640, 480);
    ASSERT_TRUE(server.running());
    // The physical keys, named by what the US layout (the server's default) has on them.
    std::vector<std::pair<KeySym, unsigned>> keycodes;
    {
        XClient us(server.display());
        for (KeySym key :
             {XK_h, XK_v, XK_y, XK_e, XK_semicolon, XK_Escape, XK_Return, XK_Alt_L, XK_Alt_R})
            keycodes.emplace_back(key, XKeysymToKeycode(us.display(), key));
    }
    auto keycodeOf = [&](KeySym key) {
        for (const auto& [k, code] : keycodes)
            if (k == key)
                return code;
        return 0u;
    };
    const WPARAM ANY = ~WPARAM(0);
    struct Case {
        const char* layout;
        int group;       // locked before the key
        KeySym modifier; // the US key held (Alt_R is AltGr on the German layout); 0: none
        KeySym key;      // the US key pressed
        UINT down;       // WM_KEYDOWN or WM_SYSKEYDOWN
        WPARAM vk;       // ANY: not checked
        WPARAM ch;       // the character message's wParam
    };
    const Case cases[] = {
        {"us", 0, 0, XK_h, WM_KEYDOWN, 'H', 'h'},
        {"us", 0, 0, XK_v, WM_KEYDOWN, 'V', 'v'},
        {"de", 0, 0, XK_y, WM_KEYDOWN, 'Z', 'z'},
        {"de", 0, 0, XK_h, WM_KEYDOWN, 'H', 'h'},
        {"de", 0, XK_Alt_R, XK_e, WM_KEYDOWN, 'E', 0x80},  // the euro sign
        {"de", 0, 0, XK_semicolon, WM_KEYDOWN, ANY, 0xF6}, // o with diaeresis
        {"de", 0, 0, XK_Escape, WM_KEYDOWN, VK_ESCAPE, 27},
        {"ru,us", 0, 0, XK_h, WM_KEYDOWN, 'H', '?'}, // Cyrillic er
        {"ru,us", 0, 0, XK_v, WM_KEYDOWN, 'V', '?'},
        {"ru,us", 0, 0, XK_Escape, WM_KEYDOWN, VK_ESCAPE, 27},
        {"ru,us", 0, XK_Alt_L, XK_Return, WM_SYSKEYDOWN, VK_RETURN, 13},
        {"ru,us", 1, 0, XK_h, WM_KEYDOWN, 'H', 'h'},
        {"ru,us", 1, 0, XK_v, WM_KEYDOWN, 'V', 'v'},
    };
    std::string layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " group " + std::to_string(c.group) + " key " +
                     XKeysymToString(c.key));
        if (layout != c.layout) {
            layout = c.layout;
            test_support::ChildProcess setxkbmap({"setxkbmap", "-layout", layout},
                                                 server.display());
            ASSERT_TRUE(setxkbmap.wait(10s));
            ASSERT_EQ(0, setxkbmap.exitCode()) << setxkbmap.standardError();
        }
        inChild(server.display(), [&] {
            XClient x(getenv("DISPLAY"));
            HWND hWnd = shownWindow(x, 50, 50, 300, 200);
            XkbLockGroup(x.display(), XkbUseCoreKbd, static_cast<unsigned>(c.group));
            XkbStateRec state = {};
            EXPECT_TRUE(test_support::waitUntil(
                [&] {
                    return XkbGetState(x.display(), XkbUseCoreKbd, &state) == Success &&
                           state.group == c.group;
                },
                3000ms));
            const unsigned keycode = keycodeOf(c.key);
            if (c.modifier)
                XTestFakeKeyEvent(x.display(), keycodeOf(c.modifier), True, CurrentTime);
            XTestFakeKeyEvent(x.display(), keycode, True, CurrentTime);
            XTestFakeKeyEvent(x.display(), keycode, False, CurrentTime);
            if (c.modifier)
                XTestFakeKeyEvent(x.display(), keycodeOf(c.modifier), False, CurrentTime);
            x.sync();
            const UINT up = c.down == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP;
            auto scanCode = [](const Seen& s) {
                return (static_cast<DWORD>(s.lParam) >> 16) & 0xFF;
            };
            EXPECT_TRUE(pump([&] {
                for (const Seen& s : g_seen)
                    if (s.msg == up && scanCode(s) == keycode)
                        return true;
                return false;
            }));
            size_t down = 0;
            while (down < g_seen.size() &&
                   !(g_seen[down].msg == c.down && scanCode(g_seen[down]) == keycode))
                ++down;
            ASSERT_LT(down + 1, g_seen.size()) << "no key-down with its character for the key";
            if (c.vk != ANY) {
                EXPECT_EQ(c.vk, g_seen[down].wParam) << "virtual key";
            }
            EXPECT_EQ(c.down == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, g_seen[down + 1].msg);
            EXPECT_EQ(c.ch, g_seen[down + 1].wParam) << "character";
            DestroyWindow(hWnd);
        });
    }
}

TEST(PlatformMessages, HeldKeyRepeatsItsKeyDownAndReleasesOnce) {
    inChild(defaultDisplay(), [] {
        XClient x(getenv("DISPLAY"));
        XkbSetAutoRepeatRate(x.display(), XkbUseCoreKbd, 200, 40);
        XAutoRepeatOn(x.display());
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        x.keyPress(XK_v);
        // Held until the server has repeated it a few times.
        EXPECT_TRUE(pump([] { return countOf(WM_KEYDOWN) >= 4; }, 5000ms));
        x.keyRelease(XK_v);
        EXPECT_TRUE(pump([] { return countOf(WM_KEYUP) > 0; }));
        roundTrip();
        int downs = 0, repeats = 0, chars = 0;
        for (const Seen& s : g_seen) {
            if (s.msg == WM_KEYDOWN && s.wParam == 'V') {
                ++downs;
                repeats += (static_cast<DWORD>(s.lParam) >> 30) & 1;
            }
            chars += s.msg == WM_CHAR && s.wParam == 'v';
        }
        EXPECT_GE(downs, 3);
        EXPECT_EQ(downs - 1, repeats) << "every key-down after the first is a repeat";
        EXPECT_EQ(downs, chars);
        EXPECT_EQ(1, countOf(WM_KEYUP));
        DestroyWindow(hWnd);
    });
}

// A key held while the focus goes to another window is released there: after the return, the
// next press is a first press again, not a repeat.
TEST(PlatformMessages, AKeyReleasedWhileTheFocusWasAwayIsNoRepeatAfterTheReturn) {
    inChild(defaultDisplay(), [] {
        XClient x(getenv("DISPLAY"));
        XAutoRepeatOff(x.display());
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        Window xw = x11::windowOf(hWnd);
        x.keyPress(XK_h);
        EXPECT_TRUE(pump([] { return countOf(WM_KEYDOWN) > 0; }));

        Display* d = x.display();
        Window thief = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 400, 100, 100, 0, 0, 0);
        XMapRaised(d, thief);
        XSync(d, False);
        ASSERT_TRUE(test_support::waitUntil([&] { return x.isViewable(thief); }, 3000ms));
        XSetInputFocus(d, thief, RevertToParent, CurrentTime);
        XSync(d, False);
        EXPECT_TRUE(pump([] { return sawActivate(WA_INACTIVE); }));
        x.keyRelease(XK_h);
        x.sync();

        g_seen.clear();
        XSetInputFocus(d, xw, RevertToParent, CurrentTime);
        XSync(d, False);
        EXPECT_TRUE(pump([] { return sawActivate(WA_ACTIVE); }));
        x.keyTap(XK_h);
        EXPECT_TRUE(pump([] { return countOf(WM_KEYDOWN) > 0; }));
        for (const Seen& s : g_seen)
            if (s.msg == WM_KEYDOWN) {
                EXPECT_EQ(0u, (static_cast<DWORD>(s.lParam) >> 30) & 1)
                    << "the first press after the return carries the repeat bit";
                break;
            }
        XAutoRepeatOn(d);
        XDestroyWindow(d, thief);
        DestroyWindow(hWnd);
    });
}

TEST(PlatformMessages, MouseMessagesCarrySignedPositionsAndTheButtonsHeldAfter) {
    enum Action { Move, Press, Release, KeyDown, KeyUp, Capture, Uncapture };
    struct Step {
        Action action;
        int a, b;
        UINT msg; // 0: no message expected
        WPARAM flags;
        int x, y;
    };
    // The window's client area starts at (100, 100).
    const Step steps[] = {
        {Move, 150, 160, WM_MOUSEMOVE, 0, 50, 60},
        {Press, 1, 0, WM_LBUTTONDOWN, MK_LBUTTON, 50, 60},
        {Press, 3, 0, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 50, 60},
        {Release, 1, 0, WM_LBUTTONUP, MK_RBUTTON, 50, 60},
        {Release, 3, 0, WM_RBUTTONUP, 0, 50, 60},
        {KeyDown, XK_Shift_L, 0, 0, 0, 0, 0},
        {Press, 2, 0, WM_MBUTTONDOWN, MK_MBUTTON | MK_SHIFT, 50, 60},
        {Release, 2, 0, WM_MBUTTONUP, MK_SHIFT, 50, 60},
        {KeyUp, XK_Shift_L, 0, 0, 0, 0, 0},
        {Capture, 0, 0, 0, 0, 0, 0},
        {Move, 20, 30, WM_MOUSEMOVE, 0, -80, -70},
        {Press, 1, 0, WM_LBUTTONDOWN, MK_LBUTTON, -80, -70},
        {Move, 700, 500, WM_MOUSEMOVE, MK_LBUTTON, 600, 400},
        {Release, 1, 0, WM_LBUTTONUP, 0, 600, 400},
        {Move, 10, 20, WM_MOUSEMOVE, 0, -90, -80},
        {Uncapture, 0, 0, 0, 0, 0, 0},
        {Move, 15, 25, 0, 0, 0, 0},
    };
    inChild(defaultDisplay(), [&] {
        XClient x(getenv("DISPLAY"));
        HWND hWnd = shownWindow(x, 100, 100, 300, 200);
        int index = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            g_seen.clear();
            switch (s.action) {
            case Move:
                x.mouseMove(s.a, s.b);
                break;
            case Press:
                x.mousePress(s.a);
                break;
            case Release:
                x.mouseRelease(s.a);
                break;
            case KeyDown:
                x.keyPress(static_cast<KeySym>(s.a));
                break;
            case KeyUp:
                x.keyRelease(static_cast<KeySym>(s.a));
                break;
            case Capture:
                EXPECT_EQ(nullptr, SetCapture(hWnd));
                EXPECT_EQ(hWnd, SetCapture(hWnd)) << "returns the previous capture";
                EXPECT_EQ(hWnd, GetCapture());
                break;
            case Uncapture:
                EXPECT_TRUE(ReleaseCapture());
                EXPECT_EQ(nullptr, GetCapture());
                break;
            }
            if (s.msg) {
                ASSERT_TRUE(pump([&] { return countOf(s.msg) > 0; })) << std::hex << s.msg;
                const Seen* m = lastOf(s.msg);
                EXPECT_EQ(s.flags, m->wParam);
                EXPECT_EQ(s.x, xOf(m->lParam));
                EXPECT_EQ(s.y, yOf(m->lParam));
            } else {
                roundTrip();
                EXPECT_EQ(0, countOf(WM_MOUSEMOVE)) << "outside and not captured";
            }
        }
        POINT p = {5, -6};
        EXPECT_TRUE(ClientToScreen(hWnd, &p));
        EXPECT_EQ(105, p.x);
        EXPECT_EQ(94, p.y);
        for (const Seen& s : g_seen)
            EXPECT_NE(static_cast<UINT>(WM_LBUTTONDBLCLK), s.msg);
        DestroyWindow(hWnd);
    });
}

TEST(PlatformMessages, CloseRequestsEndInDestroyThroughDefWindowProc) {
    enum How { DeleteWindowProtocol, AltF4, PostedClose };
    const How ways[] = {DeleteWindowProtocol, AltF4, PostedClose};
    inChild(defaultDisplay(), [&] {
        XClient x(getenv("DISPLAY"));
        for (How how : ways) {
            SCOPED_TRACE(how);
            HWND hWnd = shownWindow(x, 100, 100, 300, 200);
            Window xw = x11::windowOf(hWnd);
            if (how == DeleteWindowProtocol) {
                // A procedure that keeps WM_CLOSE to itself keeps its window.
                g_closeDestroys = false;
                x.sendDeleteWindow(xw);
                EXPECT_TRUE(pump([] { return countOf(WM_CLOSE) > 0; }));
                EXPECT_TRUE(IsWindow(hWnd));
                g_closeDestroys = true;
                x.sendDeleteWindow(xw);
            } else if (how == AltF4) {
                x.keyTap(XK_F4, {XK_Alt_L});
            } else {
                PostMessageA(hWnd, WM_CLOSE, 0, 0);
            }
            EXPECT_TRUE(pump([] { return countOf(WM_NCDESTROY) > 0; }));
            EXPECT_FALSE(IsWindow(hWnd));
            std::vector<UINT> order;
            for (const Seen& s : g_seen)
                if ((s.msg == WM_SYSKEYDOWN && s.wParam == VK_F4) || s.msg == WM_SYSCOMMAND ||
                    s.msg == WM_CLOSE || s.msg == WM_DESTROY || s.msg == WM_NCDESTROY)
                    order.push_back(s.msg);
            std::vector<UINT> expected = {WM_CLOSE, WM_DESTROY, WM_NCDESTROY};
            if (how == AltF4)
                expected.insert(expected.begin(), {WM_SYSKEYDOWN, WM_SYSCOMMAND});
            if (how == DeleteWindowProtocol)
                expected.insert(expected.begin(), WM_CLOSE);
            EXPECT_EQ(expected, order);
            if (how == AltF4) {
                EXPECT_EQ(static_cast<WPARAM>(SC_CLOSE), lastOf(WM_SYSCOMMAND)->wParam);
            }
            EXPECT_FALSE(x.isViewable(xw));
        }
    });
}

// Two monitors, the primary right of a panel and lower: Win32 screen coordinates start at the
// primary's top-left corner, in every direction they cross (placement, the window rectangle,
// ClientToScreen, the positions of mouse messages).
TEST(PlatformScreen, ScreenCoordinatesStartAtThePrimaryMonitor) {
    test_support::DummyXorg server({{0, 0, 1280, 720, false}, {1280, 180, 1600, 900, true}});
    if (!server.running())
        GTEST_SKIP() << server.skipReason();
    inChild(server.display(), [] {
        XClient x(getenv("DISPLAY"));
        EXPECT_EQ(1600, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_EQ(900, GetSystemMetrics(SM_CYSCREEN));
        HWND hWnd = shownWindow(x, 1280 + 100, 180 + 50, 300, 200, 100, 50);
        RECT rect = {};
        EXPECT_TRUE(GetWindowRect(hWnd, &rect));
        EXPECT_EQ(100, rect.left);
        EXPECT_EQ(50, rect.top);
        POINT origin = {0, 0};
        EXPECT_TRUE(ClientToScreen(hWnd, &origin));
        EXPECT_EQ(100, origin.x);
        EXPECT_EQ(50, origin.y);

        // A click and a wheel turn 30,20 into the client area.
        x.mouseMove(1280 + 130, 180 + 70);
        x.mousePress(1);
        x.mouseRelease(1);
        x.mousePress(4);
        x.mouseRelease(4);
        MSG down = {}, wheel = {};
        const bool seen = test_support::waitUntil(
            [&] {
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_LBUTTONDOWN)
                        down = msg;
                    if (msg.message == WM_MOUSEWHEEL)
                        wheel = msg;
                }
                return down.message && wheel.message;
            },
            3000ms, 2ms);
        ASSERT_TRUE(seen);
        EXPECT_EQ(30, xOf(down.lParam));
        EXPECT_EQ(20, yOf(down.lParam));
        EXPECT_EQ(130, down.pt.x) << "the message's screen position";
        EXPECT_EQ(70, down.pt.y);
        EXPECT_EQ(130, xOf(wheel.lParam)) << "the wheel's position is in screen coordinates";
        EXPECT_EQ(70, yOf(wheel.lParam));

        // Moved left of the primary: negative screen coordinates, on the panel.
        EXPECT_TRUE(MoveWindow(hWnd, -700, 0, 300, 200, TRUE));
        EXPECT_TRUE(x.waitForClientRect(x11::windowOf(hWnd), {580, 180, 300, 200}, 3000ms))
            << test_support::toString(x.clientRect(x11::windowOf(hWnd)));
        DestroyWindow(hWnd);
    });
}

TEST(PlatformScreen, MetricsAreThePrimaryOutputsSize) {
    const std::pair<int, int> screens[] = {{1920, 1080}, {1366, 768}};
    for (const auto& screen : screens) {
        const int width = screen.first;
        const int height = screen.second;
        XServer server(width, height);
        ASSERT_TRUE(server.running());
        inChild(server.display(), [&] {
            EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
            EXPECT_EQ(height, GetSystemMetrics(SM_CYSCREEN));
            RECT rect;
            ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &rect));
            EXPECT_EQ(width, rect.right);
            EXPECT_EQ(height, rect.bottom);
        });
    }
}

// The metrics are remembered between calls: a mode change on the output must still show,
// whether the layer's message processing or the next metrics call meets XRandR's event first.
TEST(PlatformScreen, MetricsFollowAModeChangeOfTheOutput) {
    XServer server(1366, 768);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        ASSERT_EQ(1366, GetSystemMetrics(SM_CXSCREEN));
        Display* other = XOpenDisplay(server.display().c_str());
        ASSERT_NE(nullptr, other);
        Window root = DefaultRootWindow(other);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(other, root);
        ASSERT_TRUE(resources && resources->noutput >= 1 && resources->ncrtc >= 1);
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(other, resources, resources->crtcs[0]);
        ASSERT_NE(nullptr, crtc);
        const RRMode original = crtc->mode;
        char name[] = "1024x600";
        XRRModeInfo* info = XRRAllocModeInfo(name, static_cast<int>(sizeof name - 1));
        info->width = 1024;
        info->height = 600;
        info->hTotal = 1024;
        info->vTotal = 600;
        info->dotClock = 60ul * 1024 * 600;
        const RRMode smaller = XRRCreateMode(other, root, info);
        XRRFreeModeInfo(info);
        XRRAddOutputMode(other, resources->outputs[0], smaller);
        auto setMode = [&](RRMode mode) {
            ASSERT_EQ(Success,
                      XRRSetCrtcConfig(other, resources, resources->crtcs[0], CurrentTime, 0, 0,
                                       mode, crtc->rotation, crtc->outputs, crtc->noutput));
            XSync(other, False);
        };
        auto metricsBecome = [](int width, int height, bool pumpMessages) {
            for (int i = 0; i < 200; ++i) {
                MSG msg;
                while (pumpMessages && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageA(&msg);
                if (GetSystemMetrics(SM_CXSCREEN) == width &&
                    GetSystemMetrics(SM_CYSCREEN) == height)
                    return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        setMode(smaller);
        EXPECT_TRUE(metricsBecome(1024, 600, false));
        setMode(original);
        EXPECT_TRUE(metricsBecome(1366, 768, true));
        RECT rect;
        ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &rect));
        EXPECT_EQ(1366, rect.right);
        EXPECT_EQ(768, rect.bottom);
        XRRFreeCrtcInfo(crtc);
        XRRFreeScreenResources(resources);
        XCloseDisplay(other);
    });
}

TEST(PlatformScreen, DeviceContextsOfTheWindowAndTheDesktop) {
    inChild(defaultDisplay(), [] {
        HWND hWnd = createWindow(0, 0, 200, 100);
        HDC dc = GetDC(hWnd);
        ASSERT_NE(nullptr, dc);
        EXPECT_EQ(HDC__::Kind::Window, dc->kind);
        EXPECT_EQ(hWnd, dc->window);
        EXPECT_EQ(1, ReleaseDC(hWnd, dc));
        EXPECT_EQ(dc, GetDC(hWnd)) << "CS_OWNDC: the same context every time";
        platform_testing::setFault(Fault::GetDC, true);
        EXPECT_EQ(nullptr, GetDC(hWnd));
        platform_testing::setFault(Fault::GetDC, false);

        HWND desktop = GetDesktopWindow();
        EXPECT_TRUE(IsWindow(desktop));
        HDC a = GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE);
        HDC b = GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE);
        ASSERT_NE(nullptr, a);
        EXPECT_NE(a, b);
        EXPECT_EQ(HDC__::Kind::Desktop, a->kind);
        EXPECT_EQ(1, ReleaseDC(desktop, a));
        EXPECT_EQ(1, ReleaseDC(desktop, b));
        EXPECT_EQ(0, ReleaseDC(desktop, a)) << "released once";
        platform_testing::setFault(Fault::GetDCExDesktop, true);
        EXPECT_EQ(nullptr, GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE));
        platform_testing::setFault(Fault::GetDCExDesktop, false);
        EXPECT_EQ(nullptr, GetForegroundWindow()) << "never shown, never active";
        EXPECT_TRUE(DestroyWindow(hWnd));
    });
}

TEST(PlatformScreen, ALostConnectionDestroysTheWindowInsteadOfEndingTheProcess) {
    XServer server(640, 480);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 10, 10, 200, 100, TRUE);
        ShowWindow(hWnd, SW_SHOWDEFAULT);
        g_seen.clear();
        server.kill();
        EXPECT_TRUE(pump([] { return countOf(WM_NCDESTROY) > 0; }, 5000ms));
        EXPECT_EQ(1, countOf(WM_DESTROY));
        EXPECT_FALSE(IsWindow(hWnd));
        EXPECT_FALSE(WaitMessage()) << "nothing can arrive any more";
        MSG msg;
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(nullptr, createWindow(0, 0, 10, 10));
    });
}

// An X error belongs to the trap whose scope made the failing request, whenever it arrives: not
// to a trap opened after the request, and never to anyone once a Drop scope has let it go.
TEST(PlatformXErrors, AnErrorBelongsToTheScopeWhoseRequestFailed) {
    inChild(defaultDisplay(), [] {
        Display* d = x11::display();
        ASSERT_NE(nullptr, d);
        // A window that no longer exists: every request on it fails with BadWindow.
        const Window gone = XCreateSimpleWindow(d, x11::root(), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(d, gone);
        XSync(d, False);
        FILE* captured = std::tmpfile();
        ASSERT_NE(nullptr, captured);
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        dup2(fileno(captured), STDERR_FILENO);
        auto reported = [&] {
            std::fflush(stderr);
            std::string text(4096, '\0');
            text.resize(pread(fileno(captured), &text[0], text.size(), 0) > 0
                            ? std::strlen(text.c_str())
                            : 0);
            EXPECT_EQ(0, ftruncate(fileno(captured), 0));
            lseek(STDERR_FILENO, 0, SEEK_SET); // the offset is shared with the file's own
            return text;
        };

        XMapWindow(d, gone); // before the trap: reported, not the trap's
        {
            x11::ErrorTrap trap;
            XNoOp(d);
            EXPECT_FALSE(trap.failed()) << "an earlier request's error";
        }
        EXPECT_NE(std::string::npos, reported().find("X error 3 (BadWindow")) << "reported";

        {
            x11::ErrorTrap outer;
            XMapWindow(d, gone);
            {
                x11::ErrorTrap inner;
                XNoOp(d);
                EXPECT_FALSE(inner.failed()) << "the outer scope's request";
            }
            EXPECT_TRUE(outer.failed());
            EXPECT_EQ(BadWindow, outer.errorCode());
        }
        EXPECT_EQ("", reported()) << "trapped errors are not reported";

        {
            // A reply read after the failing request has brought its error along: the check
            // knows without a sync of its own.
            x11::ErrorTrap trap;
            XMapWindow(d, gone);
            XInternAtom(d, "WM_NAME", False);
            EXPECT_TRUE(trap.failed());
        }

        {
            x11::ErrorTrap dropped(x11::ErrorTrap::End::Drop);
            XMapWindow(d, gone);
        }
        {
            x11::ErrorTrap later;
            XNoOp(d);
            EXPECT_FALSE(later.failed()) << "the dropped scope's error";
        }
        XSync(d, False);
        EXPECT_EQ("", reported()) << "a dropped error is not reported either";

        dup2(saved, STDERR_FILENO);
        close(saved);
        std::fclose(captured);
    });
}
