// The built program under Xvfb, driven through XTest as a user would: its window, the full-screen
// switch, the ways it ends, and a start-up failure, with and without a window manager.
#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace test_support;

struct ScreenCase {
    const char* name;
    int width, height;
    bool windowManager;
    Rect client; // half the screen, centred; an odd margin leaves the extra pixel right/below
};

// A screen whose halves are odd: the same behaviours at 1920 x 1080 run on every session of the
// desktop matrix (test_e2e_desktops).
const ScreenCase SCREENS[] = {
    {"1366x768_bare", 1366, 768, false, {341, 192, 683, 384}},
    {"1366x768_openbox", 1366, 768, true, {341, 192, 683, 384}},
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<ScreenCase>& info) { return info.param.name; }

// One X server (and window manager) per case and the demo running on it, its window shown.
class DemoWindow : public testing::TestWithParam<ScreenCase> {
protected:
    void SetUp() override {
        const ScreenCase& c = GetParam();
        m_server = std::make_unique<XServer>(c.width, c.height, c.windowManager);
        ASSERT_TRUE(m_server->running()) << "Xvfb did not start";
        ASSERT_EQ(c.windowManager, m_server->hasWindowManager()) << "openbox did not start";
        m_x = std::make_unique<XClient>(m_server->display());
        ASSERT_TRUE(m_x->connected());
        m_demo = std::make_unique<ChildProcess>(startDemo(m_server->display()));
        ASSERT_TRUE(m_demo->started());
        m_window = m_x->waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, m_demo.get());
        ASSERT_NE(0, m_window) << "no window \"" << DEMO_TITLE << "\" appeared; the demo: "
                                  << m_demo->describeStatus();
        // Showing the window activates it; the keys below need it to have the focus.
        ASSERT_TRUE(m_x->waitForFocus(m_window, DEMO_ACTION_TIMEOUT)) << "the window never got the focus";
    }

    void TearDown() override {
        if (m_demo && m_demo->running())
            m_demo->kill();
        if (HasFailure() && m_demo)
            std::fprintf(stderr, "demo %s, standard error:\n%s\n", m_demo->describeStatus().c_str(),
                         m_demo->standardError().c_str());
    }

    // Waits until `area` shows a rendered image, not the black of the root or of an empty
    // window, and saves the screenshot under `what`.
    void expectRendered(const Rect& area, const char* what) const {
        auto mostlyBlack = [&](const Image& screen) {
            Image inside = screen.crop(area);
            return inside.empty() || inside.countNear({0, 0, 0}, 8) > inside.width * inside.height / 2;
        };
        Image screen;
        waitUntil([&] { return !mostlyBlack(screen = m_x->screenshot()); }, DEMO_ACTION_TIMEOUT,
                  std::chrono::milliseconds(100));
        screen.savePng(screenshotDirectory() + "/e2e_window_" + GetParam().name + "_" + what + ".png");
        EXPECT_FALSE(mostlyBlack(screen)) << what << ": the area " << toString(area)
                                          << " is mostly black";
    }

    std::unique_ptr<XServer> m_server;
    std::unique_ptr<XClient> m_x;
    std::unique_ptr<ChildProcess> m_demo;
    XWindow m_window = 0;
};

TEST_P(DemoWindow, OpensCentredWithHalfTheScreen) {
    const ScreenCase& c = GetParam();
    EXPECT_TRUE(m_x->waitForClientRect(m_window, c.client, DEMO_ACTION_TIMEOUT))
        << "client area " << toString(m_x->clientRect(m_window)) << ", expected "
        << toString(c.client);
    EXPECT_EQ(1u, m_x->findWindows(DEMO_TITLE).size()) << "more than one window with the title";
    expectRendered(c.client, "opened");
}

TEST_P(DemoWindow, AltEnterCoversTheScreenAndRestoresTheWindow) {
    const ScreenCase& c = GetParam();
    ASSERT_TRUE(m_x->waitForClientRect(m_window, c.client, DEMO_ACTION_TIMEOUT));

    m_x->keyTap(XK_Return, {XK_Alt_L});
    const Rect screenRect{0, 0, c.width, c.height};
    EXPECT_TRUE(m_x->waitForClientRect(m_window, screenRect, DEMO_ACTION_TIMEOUT))
        << "full screen: client area " << toString(m_x->clientRect(m_window));
    expectRendered(screenRect, "fullscreen");

    m_x->keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(m_x->waitForClientRect(m_window, c.client, DEMO_ACTION_TIMEOUT))
        << "restored: client area " << toString(m_x->clientRect(m_window)) << ", expected "
        << toString(c.client);
    expectRendered(c.client, "restored");

    // ALT with the keypad's Enter does the same, both ways.
    m_x->keyTap(XK_KP_Enter, {XK_Alt_L});
    EXPECT_TRUE(m_x->waitForClientRect(m_window, screenRect, DEMO_ACTION_TIMEOUT))
        << "ALT with the keypad's Enter did not switch to full screen: client area "
        << toString(m_x->clientRect(m_window));
    m_x->keyTap(XK_KP_Enter, {XK_Alt_L});
    EXPECT_TRUE(m_x->waitForClientRect(m_window, c.client, DEMO_ACTION_TIMEOUT))
        << "ALT with the keypad's Enter did not switch back to the window: client area "
        << toString(m_x->clientRect(m_window)) << ", expected " << toString(c.client);
    // The full-screen window is really gone from the corners: the root shows there again.
    EXPECT_TRUE(waitUntil([&] { return m_x->screenshot().at(2, c.height - 3) == Rgb{0, 0, 0}; },
                          DEMO_ACTION_TIMEOUT))
        << "the bottom left corner is still covered after leaving full screen";
    EXPECT_TRUE(m_demo->running());
}

TEST_P(DemoWindow, EscapeEndsItWithExitStatus0) {
    m_x->keyTap(XK_Escape);
    ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_TRUE(m_demo->exited()) << m_demo->describeStatus();
    EXPECT_EQ(0, m_demo->exitCode());
    EXPECT_EQ(0, m_x->findViewableWindow(DEMO_TITLE));
}

// Without a window manager, the WM_DELETE_WINDOW message its close button would send; with
// openbox, openbox's own close.
TEST_P(DemoWindow, WindowManagerCloseEndsItWithExitStatus0) {
    if (GetParam().windowManager)
        ASSERT_TRUE(m_x->closeThroughWindowManager(m_window));
    else
        m_x->sendDeleteWindow(m_window);
    ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running after the close";
    EXPECT_TRUE(m_demo->exited()) << m_demo->describeStatus();
    EXPECT_EQ(0, m_demo->exitCode());
}

INSTANTIATE_TEST_SUITE_P(Screens, DemoWindow, testing::ValuesIn(SCREENS), caseName);

// Minimised and restored by openbox (as its task list or a pager does), not by the program: the
// window shows the scene again, filling its client area, and goes on rendering (H brings the help
// text up).
TEST(DemoWindowManagerRestore, MinimisedAndRestoredByOpenboxItShowsALivePictureAgain) {
    XServer server(1366, 768, true);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.hasWindowManager());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    ChildProcess demo = startDemo(server.display());
    XWindow window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << demo.describeStatus() << "\n" << demo.standardError();
    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT));
    const Rect client{341, 192, 683, 384};
    ASSERT_TRUE(x.waitForClientRect(window, client, DEMO_ACTION_TIMEOUT))
        << toString(x.clientRect(window));

    const Rgb sceneBlue{77, 128, 230};
    // The scene's colour along the right and bottom edges, where the overlay never reaches, and
    // the lit cube face in the middle.
    auto sceneFills = [&](const Image& screen) {
        const Image inside = screen.crop(client);
        if (inside.empty())
            return false;
        auto near = [](Rgb a, Rgb b) {
            return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 &&
                   std::abs(a.b - b.b) <= 12;
        };
        for (int y = 0; y < inside.height; ++y)
            if (!near(inside.at(inside.width - 1, y), sceneBlue))
                return false;
        for (int xx = 0; xx < inside.width; ++xx)
            if (!near(inside.at(xx, inside.height - 1), sceneBlue))
                return false;
        return near(inside.at(inside.width / 2, inside.height / 2), {255, 255, 255});
    };
    Image screen;
    ASSERT_TRUE(waitUntil([&] { return sceneFills(screen = x.screenshot()); }, DEMO_ACTION_TIMEOUT,
                          std::chrono::milliseconds(50)));

    Display* d = x.display();
    ASSERT_NE(0, XIconifyWindow(d, window, DefaultScreen(d)));
    XSync(d, False);
    EXPECT_TRUE(waitUntil([&] { return !x.isViewable(window); }, DEMO_ACTION_TIMEOUT))
        << "openbox did not minimise the window";
    x.saveScreenshot("e2e_window_openbox_minimised");

    // _NET_ACTIVE_WINDOW from a pager (source 2): openbox restores the window and focuses it.
    XEvent activate = {};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = window;
    activate.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;
    activate.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XSync(d, False);
    ASSERT_TRUE(waitUntil([&] { return x.isViewable(window); }, DEMO_ACTION_TIMEOUT))
        << "openbox did not restore the window";
    EXPECT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT));
    EXPECT_TRUE(x.waitForClientRect(window, client, DEMO_ACTION_TIMEOUT))
        << toString(x.clientRect(window));
    const bool restored = waitUntil([&] { return sceneFills(screen = x.screenshot()); },
                                    DEMO_ACTION_TIMEOUT, std::chrono::milliseconds(50));
    screen.savePng(screenshotDirectory() + "/e2e_window_openbox_restored.png");
    EXPECT_TRUE(restored) << "the restored window does not show the scene";

    // Still rendering: the help text replaces the statistics at the top left.
    const Image before = screen.crop({client.x, client.y, client.width / 2, client.height / 3});
    x.keyTap(XK_h);
    EXPECT_TRUE(waitUntil(
        [&] {
            screen = x.screenshot();
            return screen.crop({client.x, client.y, client.width / 2, client.height / 3}).rgb !=
                   before.rgb;
        },
        DEMO_ACTION_TIMEOUT, std::chrono::milliseconds(50)))
        << "the picture no longer changes";
    screen.savePng(screenshotDirectory() + "/e2e_window_openbox_restored_help.png");

    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
}

// A server without GLX: no pixel format can be had, so start-up fails.
class StartUpFailure : public testing::TestWithParam<bool> {};

TEST_P(StartUpFailure, ShowsTheErrorBoxWithoutTheWindowAndExitsWith1OnEnter) {
    const bool windowManager = GetParam();
    XServer server(1920, 1080, windowManager, /*withGlx=*/false);
    ASSERT_TRUE(server.running());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    ChildProcess demo = startDemo(server.display());
    ASSERT_TRUE(demo.started());

    const std::string text = "Application initialization failed!\n\nSetPixelFormat() failed.";
    XWindow box = x.waitForWindow("Error", DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0, box) << "no \"Error\" box; the demo: " << demo.describeStatus()
                         << ", standard error:\n" << demo.standardError();
    EXPECT_TRUE(demo.waitForStandardError("Error: " + text, DEMO_ACTION_TIMEOUT))
        << "standard error:\n" << demo.standardError();
    EXPECT_EQ(0, x.findViewableWindow(DEMO_TITLE)) << "the main window is shown after a failure";
    Rect boxRect = x.clientRect(box);
    EXPECT_GT(boxRect.width, 0);
    EXPECT_GT(boxRect.height, 0);
    // The box must be drawn: text and button on its background, not one flat colour.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Image screen = x.saveScreenshot(std::string("e2e_startup_failure_") +
                                    (windowManager ? "openbox" : "bare"));
    Image inside = screen.crop(boxRect);
    ASSERT_FALSE(inside.empty());
    Rgb background = inside.at(1, 1);
    EXPECT_LT(inside.countNear(background, 4), inside.width * inside.height * 98 / 100)
        << "the box shows nothing but its background";
    EXPECT_TRUE(demo.running()) << "the box must wait for the user";

    ASSERT_TRUE(x.waitForFocus(box, DEMO_ACTION_TIMEOUT)) << "the box never got the focus";
    // A window manager may still be settling the focus when the first press arrives, and the box
    // acts only on a release whose press it saw; a user would press again, so do the same.
    bool ended = false;
    for (int attempt = 0; attempt < 8 && !ended; ++attempt) {
        x.keyTap(XK_Return);
        ended = demo.wait(std::chrono::seconds(2));
    }
    ASSERT_TRUE(ended) << "still running after Enter in the box";
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(1, demo.exitCode());
    EXPECT_TRUE(x.findWindows(DEMO_TITLE).empty() || x.findViewableWindow(DEMO_TITLE) == 0);
    if (HasFailure())
        std::fprintf(stderr, "demo standard error:\n%s\n", demo.standardError().c_str());
}

INSTANTIATE_TEST_SUITE_P(NoGlx, StartUpFailure, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "openbox" : "bare");
                         });

} // namespace
