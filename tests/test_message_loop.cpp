// The program's own message loop, run in this process on the demo's window: the frame-rate line
// of the overlay counts the frames presented since its last count, about a second, and a window
// without the focus presents nothing until the focus comes back. Frames are counted where the
// layer hands them to the server (the present hook after SwapBuffers).
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "platform/testing.h"
#include "src/demo.h"
#include "tests/support/e2e.h"
#include "tests/support/gl_window.h"
#include "tests/support/x_server.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A hung loop ends the binary (SIGALRM) instead of waiting for the suite's time-out.
const unsigned LOOP_TIMEOUT_SECONDS = 120;

// One window and context for the binary, as the program has them: the demo's process-wide
// extension and entry-point lookups expect a single context.
class MessageLoop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_hasFocus = g_isFullScreen = g_displayHelp = false;
        ASSERT_NO_FATAL_FAILURE(test_support::openShownDemoWindow());
    }
    static void TearDownTestSuite() { test_support::closeShownDemoWindow(); }
    void SetUp() override {
        ASSERT_TRUE(IsWindow(g_hWnd));
        demo_testing::resetFrameTimer();
        demo_testing::resetFrameRateCount();
    }
    void TearDown() override { platform_testing::setPresentHook(nullptr); }

    static void runLoop() {
        alarm(LOOP_TIMEOUT_SECONDS);
        MSG msg = {};
        runMessageLoop(msg);
        alarm(0);
    }
};

// The number after "FPS: " on the overlay's first line; -1 when the line is not there.
int overlayFramesPerSecond() {
    int value = -1;
    if (std::sscanf(g_overlayText, "FPS: %d\n", &value) != 1)
        return -1;
    return value;
}

// Each publication of the count is seen exactly: after each one the test puts -1 in its place,
// which only the next publication overwrites. The count shown must be the number of frames
// presented between the two publishing frames, over about a second of real time.
TEST_F(MessageLoop, TheFrameRateLineCountsTheFramesPresentedSinceTheLastCount) {
    struct Publication {
        Clock::duration period; // since the previous publication
        int published;
        int shown;     // on the overlay of the frame that published it
        int presented; // frames presented between the two publishing frames
    };
    std::vector<Publication> publications;
    const Clock::time_point start = Clock::now();
    Clock::time_point previous = start;
    int presentedSince = 0;
    int frames = 0;
    bool first = true;
    g_framesPerSecond = -1;
    platform_testing::setPresentHook([&] {
        const Clock::time_point now = Clock::now();
        ++frames;
        ++presentedSince;
        if (g_framesPerSecond != -1) {
            // The first count began with the loop, not with a publishing frame.
            if (!first)
                publications.push_back({now - previous, g_framesPerSecond,
                                        overlayFramesPerSecond(), presentedSince - 1});
            first = false;
            previous = now;
            presentedSince = 0;
            g_framesPerSecond = -1;
        }
        if (publications.size() >= 3 || now - start > 10s)
            PostQuitMessage(0);
    });
    runLoop();
    g_framesPerSecond = 0;

    ASSERT_GE(publications.size(), 2u)
        << "the frame-rate count was published " << publications.size() + !first << " times in "
        << frames << " frames; the overlay reads \"" << g_overlayText << "\"";
    for (size_t i = 0; i < publications.size(); ++i) {
        const Publication& p = publications[i];
        SCOPED_TRACE(::testing::Message() << "publication " << i + 2);
        std::printf("frame rate: %d shown, %d presented in %d ms\n", p.shown, p.presented,
                    int(p.period / 1ms));
        EXPECT_EQ(p.published, p.shown) << "the overlay reads \"" << g_overlayText << "\"";
        EXPECT_EQ(p.presented, p.published) << "frames presented since the last count";
        // The smoothed frame time lags the real one, so its second is about one.
        EXPECT_GT(p.period, 400ms);
        EXPECT_LT(p.period, 2500ms);
    }
}

// Sends _NET_WM_PING to the window and waits for the answer on the root: the window's owner has
// then taken in every event that reached it before the ping.
bool pingAndWait(Display* d, Window window, long stamp, std::chrono::milliseconds timeout) {
    XEvent ping = {};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = long(XInternAtom(d, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = stamp;
    ping.xclient.data.l[2] = long(window);
    XSendEvent(d, window, False, NoEventMask, &ping);
    XFlush(d);
    return test_support::waitUntil(
        [&] {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == ClientMessage && event.xclient.data.l[1] == stamp &&
                    Window(event.xclient.data.l[2]) == window)
                    return true;
            }
            return false;
        },
        timeout, 5ms);
}

Window focusOf(Display* d) {
    Window focus;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

// Another window takes the focus after a few frames. A second process watches: once the loop
// has taken the focus change in (a ping answered), it gives the loop half a second to show
// whether it still renders, then gives the focus back.
TEST_F(MessageLoop, WithoutTheFocusNoFrameIsPresentedUntilItReturns) {
    const Window demoWindow = x11::windowOf(g_hWnd);
    ASSERT_NE(0u, demoWindow);
    test_support::XClient x(std::getenv("DISPLAY"));
    ASSERT_TRUE(x.connected());
    Display* d = x.display();
    const Window thief = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XMapRaised(d, thief);
    XSync(d, False);
    ASSERT_TRUE(test_support::waitUntil([&] { return x.isViewable(thief); }, 5000ms));

    int frames = 0, framesWithoutFocus = 0, framesAfterReturn = 0;
    pid_t watcher = -1;
    int status = -1;
    bool watcherDone = false;
    platform_testing::setPresentHook([&] {
        ++frames;
        if (!g_hasFocus)
            ++framesWithoutFocus;
        if (watcher > 0 && !watcherDone)
            watcherDone = waitpid(watcher, &status, WNOHANG) == watcher;
        if (watcherDone && g_hasFocus && ++framesAfterReturn >= 3)
            PostQuitMessage(0);
        if (frames == 5 && watcher < 0) {
            std::fflush(nullptr);
            watcher = fork();
            if (watcher == 0) {
                alarm(60);
                Display* w = XOpenDisplay(std::getenv("DISPLAY"));
                if (!w)
                    _exit(2);
                XSelectInput(w, DefaultRootWindow(w), SubstructureNotifyMask);
                XSetInputFocus(w, thief, RevertToParent, CurrentTime);
                XSync(w, False);
                if (!pingAndWait(w, demoWindow, 1, 30000ms))
                    _exit(3);
                const Clock::time_point observed = Clock::now();
                for (long stamp = 2; Clock::now() - observed < 500ms; ++stamp)
                    if (!pingAndWait(w, demoWindow, stamp, 30000ms))
                        _exit(4);
                XSetInputFocus(w, demoWindow, RevertToParent, CurrentTime);
                XSync(w, False);
                _exit(0);
            }
        }
    });
    runLoop();
    platform_testing::setPresentHook(nullptr);
    if (watcher > 0 && !watcherDone)
        waitpid(watcher, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the watcher ended with status " << status;
    EXPECT_EQ(0, framesWithoutFocus)
        << "frames presented while the window had no focus, of " << frames;
    EXPECT_EQ(demoWindow, focusOf(d));
    EXPECT_GE(framesAfterReturn, 3) << "rendering goes on once the focus is back";
    XDestroyWindow(d, thief);
    XSync(d, False);
}

} // namespace
