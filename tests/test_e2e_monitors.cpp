// Several monitors, the primary one not at the X screen's origin: the built program on Xorg's
// dummy driver with the outputs laid out by xrandr, bare and under window managers. The window
// opens centred on the primary monitor, ALT+ENTER covers exactly that monitor and comes back,
// ESC ends it with status 0; the error box is centred on the primary monitor too. One server and
// one program run per case covers its steps.
#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/x_server.h"
#include "tests/support/xorg_dummy.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test_support;
using Monitor = DummyXorg::Monitor;
using Wm = DummyXorg::WindowManager;

struct Layout {
    const char* name;
    std::vector<Monitor> monitors;
};

// A 1280x720 panel at the origin and the primary monitor to its right, level with it or lower.
const Layout RIGHT_OF_PANEL = {"PrimaryRight",
                               {{0, 0, 1280, 720, false}, {1280, 0, 1920, 1080, true}}};
const Layout RIGHT_AND_LOWER = {"PrimaryRightLower",
                                {{0, 0, 1280, 720, false}, {1280, 180, 1600, 900, true}}};

struct MonitorCase {
    const char* name;
    Wm windowManager;
    Layout layout;
};

const MonitorCase CASES[] = {
    {"Bare_PrimaryRight", Wm::Bare, RIGHT_OF_PANEL},
    {"Bare_PrimaryRightLower", Wm::Bare, RIGHT_AND_LOWER},
    {"Openbox_PrimaryRight", Wm::Openbox, RIGHT_OF_PANEL},
    {"Openbox_PrimaryRightLower", Wm::Openbox, RIGHT_AND_LOWER},
    // The way back from full screen is also the screen's picture: mutter's compositor once kept
    // drawing the window over the whole primary, stretched, while X had it where it belongs.
    {"Mutter_PrimaryRight", Wm::Mutter, RIGHT_OF_PANEL},
};

void PrintTo(const MonitorCase& c, std::ostream* os) {
    *os << c.name;
}

const Rgb BACKGROUND = {77, 128, 230}; // the scene's clear colour

Rect rectOf(const Monitor& m) {
    return Rect{m.x, m.y, m.width, m.height};
}

// What the demo asks for: half the primary monitor, centred on it.
Rect centredOn(const Monitor& m) {
    const int width = m.width / 2, height = m.height / 2;
    return Rect{m.x + (m.width - width) / 2, m.y + (m.height - height) / 2, width, height};
}

std::vector<std::string> netWmState(const XClient& x, XWindow window) {
    std::vector<std::string> names;
    for (unsigned long atom : property32(x.display(), window, "_NET_WM_STATE")) {
        char* name = XGetAtomName(x.display(), atom);
        names.emplace_back(name ? name : "?");
        if (name)
            XFree(name);
    }
    return names;
}

// The monitors of the last _NET_WM_FULLSCREEN_MONITORS request for `window` that `listener`
// (selecting SubstructureNotify on the root) saw; empty when none came.
std::vector<long> fullScreenMonitorsAsked(const XClient& listener, XWindow window) {
    Display* d = listener.display();
    const Atom type = XInternAtom(d, "_NET_WM_FULLSCREEN_MONITORS", False);
    std::vector<long> indices;
    XSync(d, False);
    XEvent event;
    while (XCheckTypedEvent(d, ClientMessage, &event))
        if (event.xclient.message_type == type && event.xclient.window == window)
            indices.assign(event.xclient.data.l, event.xclient.data.l + 4);
    return indices;
}

std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "(none)" : text;
}

bool has(const std::vector<std::string>& names, const char* name) {
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

class Monitors : public testing::TestWithParam<MonitorCase> {
  protected:
    void SetUp() override {
        const MonitorCase& c = GetParam();
        m_server = std::make_unique<DummyXorg>(c.layout.monitors);
        if (!m_server->running())
            GTEST_SKIP() << m_server->skipReason();
        ASSERT_TRUE(m_server->startWindowManager(c.windowManager)) << m_server->skipReason();
        ASSERT_TRUE(m_server->layoutIsCurrent()) << "the outputs are not laid out as asked";
        m_x = std::make_unique<XClient>(m_server->display());
        ASSERT_TRUE(m_x->connected());
    }

    void TearDown() override {
        if (m_demo && m_demo->running())
            m_demo->kill();
        if (HasFailure() && m_demo)
            std::fprintf(stderr, "demo %s, standard error:\n%s\n", m_demo->describeStatus().c_str(),
                         m_demo->standardError().c_str());
    }

    // Waits until `area` shows the scene (its background colour over most of it), and saves the
    // screenshot under `what`.
    Image expectScene(const Rect& area, const char* what) const {
        auto scene = [&](const Image& screen) {
            Image inside = screen.crop(area);
            auto background = [&](int x, int y) {
                const Rgb p = inside.at(x, y);
                return std::abs(p.r - BACKGROUND.r) <= 12 && std::abs(p.g - BACKGROUND.g) <= 12 &&
                       std::abs(p.b - BACKGROUND.b) <= 12;
            };
            // A frame at this size: the cube in the middle, the background in the corner.
            return !inside.empty() &&
                   inside.countNear(BACKGROUND, 12) > inside.width * inside.height / 2 &&
                   !background(inside.width / 2, inside.height / 2) &&
                   background(inside.width - 3, inside.height - 3);
        };
        Image screen;
        waitUntil([&] { return scene(screen = m_x->screenshot()); }, DEMO_ACTION_TIMEOUT,
                  std::chrono::milliseconds(100));
        screen.savePng(screenshotDirectory() + "/e2e_monitors_" + GetParam().name + "_" + what +
                       ".png");
        EXPECT_TRUE(scene(screen)) << what << ": the scene is not in " << toString(area);
        return screen;
    }

    std::unique_ptr<DummyXorg> m_server;
    std::unique_ptr<XClient> m_x;
    std::unique_ptr<ChildProcess> m_demo;
};

TEST_P(Monitors, OpensOnThePrimaryAndFullScreenCoversExactlyIt) {
    const MonitorCase& c = GetParam();
    const Monitor& primary = m_server->primary();
    const Rect windowed = centredOn(primary);
    const Rect fullScreen = rectOf(primary);
    const bool managed = c.windowManager != Wm::Bare;

    m_demo = std::make_unique<ChildProcess>(startDemo(m_server->display()));
    XWindow window = m_x->waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, m_demo.get());
    ASSERT_NE(0u, window) << "no window; the demo: " << m_demo->describeStatus();
    EXPECT_TRUE(m_x->waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT))
        << "opened at " << toString(m_x->clientRect(window)) << ", expected " << toString(windowed);
    std::printf("%s: opened at %s\n", c.name, toString(m_x->clientRect(window)).c_str());
    expectScene(windowed, "opened");

    // As a user would: a click into the window, then the keys on the keyboard.
    m_x->mouseMove(windowed.x + windowed.width / 2, windowed.y + windowed.height / 2);
    m_x->mousePress(1);
    m_x->mouseRelease(1);
    ASSERT_TRUE(m_x->waitForFocus(window, DEMO_ACTION_TIMEOUT)) << "the window has no focus";

    // The requests the program sends the window manager through the root.
    XClient listener(m_server->display());
    XSelectInput(listener.display(), listener.root(), SubstructureNotifyMask);
    listener.sync();
    m_x->keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(m_x->waitForClientRect(window, fullScreen, DEMO_ACTION_TIMEOUT))
        << "full screen at " << toString(m_x->clientRect(window)) << ", expected "
        << toString(fullScreen);
    std::printf("%s: full screen at %s, _NET_WM_STATE %s\n", c.name,
                toString(m_x->clientRect(window)).c_str(), join(netWmState(*m_x, window)).c_str());
    if (managed) {
        // Our own move comes first; the window manager's state follows.
        EXPECT_TRUE(
            waitUntil([&] { return has(netWmState(*m_x, window), "_NET_WM_STATE_FULLSCREEN"); },
                      DEMO_ACTION_TIMEOUT))
            << join(netWmState(*m_x, window));
    }
    // The monitor is the one the window is on: no request counts in a window manager's own
    // numbering of the monitors (see LaidOutWhileRunning).
    EXPECT_TRUE(fullScreenMonitorsAsked(listener, window).empty())
        << "a _NET_WM_FULLSCREEN_MONITORS request went out";
    Image screen = expectScene(fullScreen, "fullscreen");
    // Nothing of the program on the other monitors.
    for (const Monitor& m : m_server->monitors()) {
        if (m.primary)
            continue;
        Image other = screen.crop(rectOf(m));
        EXPECT_LT(other.countNear(BACKGROUND, 12), other.width * other.height / 100)
            << "the full-screen picture reaches the monitor at " << toString(rectOf(m));
    }

    m_x->keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(m_x->waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT))
        << "back at " << toString(m_x->clientRect(window)) << ", expected " << toString(windowed);
    std::printf("%s: back at %s, _NET_WM_STATE %s\n", c.name,
                toString(m_x->clientRect(window)).c_str(), join(netWmState(*m_x, window)).c_str());
    EXPECT_TRUE(
        waitUntil([&] { return !has(netWmState(*m_x, window), "_NET_WM_STATE_FULLSCREEN"); },
                  DEMO_ACTION_TIMEOUT))
        << join(netWmState(*m_x, window));
    expectScene(windowed, "restored");

    m_x->keyTap(XK_Escape);
    ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_TRUE(m_demo->exited()) << m_demo->describeStatus();
    EXPECT_EQ(0, m_demo->exitCode());
}

// Moved onto the other monitor first (as a user drags it there), the window still goes full screen
// on the primary, where the program asks for it, and comes back to where it was.
TEST_P(Monitors, FullScreenFromTheOtherMonitorCoversThePrimary) {
    const MonitorCase& c = GetParam();
    const Monitor& primary = m_server->primary();
    const Rect fullScreen = rectOf(primary);
    m_demo = std::make_unique<ChildProcess>(startDemo(m_server->display()));
    XWindow window = m_x->waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, m_demo.get());
    ASSERT_NE(0u, window) << "no window; the demo: " << m_demo->describeStatus();
    const Rect windowed = centredOn(primary);
    ASSERT_TRUE(m_x->waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT));
    const Rect onPanel{100, 100, windowed.width, windowed.height};
    XMoveWindow(m_x->display(), window, onPanel.x, onPanel.y);
    m_x->sync();
    ASSERT_TRUE(m_x->waitForClientRect(window, onPanel, DEMO_ACTION_TIMEOUT))
        << "not moved: " << toString(m_x->clientRect(window));
    expectScene(onPanel, "on_panel");

    m_x->mouseMove(onPanel.x + onPanel.width / 2, onPanel.y + onPanel.height / 2);
    m_x->mousePress(1);
    m_x->mouseRelease(1);
    ASSERT_TRUE(m_x->waitForFocus(window, DEMO_ACTION_TIMEOUT)) << "the window has no focus";
    m_x->keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(m_x->waitForClientRect(window, fullScreen, DEMO_ACTION_TIMEOUT))
        << "full screen at " << toString(m_x->clientRect(window)) << ", expected "
        << toString(fullScreen);
    std::printf("%s: from the panel, full screen at %s\n", c.name,
                toString(m_x->clientRect(window)).c_str());
    expectScene(fullScreen, "fullscreen_from_panel");
    m_x->keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(m_x->waitForClientRect(window, onPanel, DEMO_ACTION_TIMEOUT))
        << "back at " << toString(m_x->clientRect(window)) << ", expected " << toString(onPanel);
    expectScene(onPanel, "back_on_panel");
    m_x->keyTap(XK_Escape);
    ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_EQ(0, m_demo->exitCode());
}

// A start-up failure's box, in the middle of the primary monitor.
TEST_P(Monitors, TheErrorBoxIsCentredOnThePrimary) {
    const MonitorCase& c = GetParam();
    m_demo = std::make_unique<ChildProcess>(
        startDemo(m_server->display(), {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}}));
    XWindow box = m_x->waitForWindow("Error", DEMO_START_TIMEOUT, m_demo.get());
    ASSERT_NE(0u, box) << "no error box; the demo: " << m_demo->describeStatus();
    const Monitor& primary = m_server->primary();
    Rect at;
    // Its centre within a pixel of the primary's (the box's size is odd or even).
    auto centred = [&] {
        at = m_x->clientRect(box);
        const int dx = (at.x + at.width / 2) - (primary.x + primary.width / 2);
        const int dy = (at.y + at.height / 2) - (primary.y + primary.height / 2);
        return at.width > 0 && dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
    };
    EXPECT_TRUE(waitUntil(centred, DEMO_ACTION_TIMEOUT))
        << "the box is at " << toString(at) << ", the primary monitor at "
        << toString(rectOf(primary));
    std::printf("%s: error box at %s\n", c.name, toString(at).c_str());
    m_x->saveScreenshot(std::string("e2e_monitors_") + c.name + "_error_box");
    m_demo->kill();
}

// The monitors laid out again while the window manager runs, a few seconds after it started (a
// display script or a docking tool runs xrandr: the primary moved to another output, or the
// outputs' modes and places changed), its answer awaited: full screen still covers the primary,
// and the request leaves the choice of the monitor to the window's place. A
// _NET_WM_FULLSCREEN_MONITORS index is counted in each window manager's own numbering of the
// monitors, which need not be the server's list (mutter's, after such a change, once named the
// panel at the origin).
struct LaterLayoutCase {
    const char* name;
    Wm windowManager;
    Layout first;
    Layout later;
};

void PrintTo(const LaterLayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// The panel at the origin is the primary first; the monitor to its right later.
const Layout PANEL_PRIMARY = {"PanelPrimary",
                              {{0, 0, 1280, 720, true}, {1280, 0, 1920, 1080, false}}};

const LaterLayoutCase LATER_CASES[] = {
    {"Bare_PrimaryMoved", Wm::Bare, PANEL_PRIMARY, RIGHT_OF_PANEL},
    {"Openbox_PrimaryMoved", Wm::Openbox, PANEL_PRIMARY, RIGHT_OF_PANEL},
    {"Mutter_PrimaryMoved", Wm::Mutter, PANEL_PRIMARY, RIGHT_OF_PANEL},
    {"Mutter_ModesChanged", Wm::Mutter, RIGHT_AND_LOWER, RIGHT_OF_PANEL},
};

class LaidOutWhileRunning : public testing::TestWithParam<LaterLayoutCase> {};

TEST_P(LaidOutWhileRunning, FullScreenCoversThePrimary) {
    const LaterLayoutCase& c = GetParam();
    DummyXorg server(c.first.monitors);
    if (!server.running())
        GTEST_SKIP() << server.skipReason();
    ASSERT_TRUE(server.addModes(c.later.monitors));
    ASSERT_TRUE(server.startWindowManager(c.windowManager)) << server.skipReason();
    const bool managed = c.windowManager != Wm::Bare;
    // Up and answering, then the new layout, then its answer: the window manager has handled
    // the server's change events once it answers a request sent after them.
    if (managed) {
        ASSERT_TRUE(windowManagerAnswers(server.display(), 10000));
    }
    ASSERT_TRUE(server.applyLayout(c.later.monitors)) << "xrandr could not lay the outputs out";
    if (managed) {
        ASSERT_TRUE(windowManagerAnswers(server.display(), 10000));
    }
    ASSERT_TRUE(server.layoutIsCurrent()) << "the window manager changed the layout back";

    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Monitor& primary = server.primary();
    ChildProcess demo(startDemo(server.display()));
    XWindow window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << "no window; the demo: " << demo.describeStatus();
    const Rect windowed = centredOn(primary);
    ASSERT_TRUE(x.waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT))
        << "opened at " << toString(x.clientRect(window)) << ", expected " << toString(windowed);
    x.mouseMove(windowed.x + windowed.width / 2, windowed.y + windowed.height / 2);
    x.mousePress(1);
    x.mouseRelease(1);
    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT)) << "the window has no focus";

    XClient listener(server.display());
    XSelectInput(listener.display(), listener.root(), SubstructureNotifyMask);
    listener.sync();
    x.keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(x.waitForClientRect(window, rectOf(primary), DEMO_ACTION_TIMEOUT))
        << "full screen at " << toString(x.clientRect(window)) << ", the primary at "
        << toString(rectOf(primary));
    if (managed) {
        EXPECT_TRUE(
            waitUntil([&] { return has(netWmState(x, window), "_NET_WM_STATE_FULLSCREEN"); },
                      DEMO_ACTION_TIMEOUT))
            << join(netWmState(x, window));
        // Still there once the window manager has granted it.
        EXPECT_TRUE(x.waitForClientRect(window, rectOf(primary), DEMO_ACTION_TIMEOUT))
            << "full screen at " << toString(x.clientRect(window)) << ", the primary at "
            << toString(rectOf(primary));
    }
    EXPECT_TRUE(fullScreenMonitorsAsked(listener, window).empty())
        << "a _NET_WM_FULLSCREEN_MONITORS request went out";
    // The picture up to the primary's edges (the overlay's text is at the top left).
    Image screen;
    auto edgeToEdge = [&] {
        screen = x.screenshot();
        const Image inside = screen.crop(rectOf(primary));
        auto background = [&](int px, int py) {
            const Rgb p = inside.at(px, py);
            return std::abs(p.r - BACKGROUND.r) <= 12 && std::abs(p.g - BACKGROUND.g) <= 12 &&
                   std::abs(p.b - BACKGROUND.b) <= 12;
        };
        const int w = inside.width, h = inside.height;
        return !inside.empty() && background(0, h / 4) && background(w / 4, 0) &&
               background(w - 1, 0) && background(w - 1, h - 1) && background(0, h - 1);
    };
    EXPECT_TRUE(waitUntil(edgeToEdge, DEMO_ACTION_TIMEOUT, std::chrono::milliseconds(100)))
        << "the picture does not reach the primary's edges";
    screen.savePng(screenshotDirectory() + "/e2e_monitors_later_" + c.name + ".png");
    for (const Monitor& m : server.monitors()) {
        const Image inside = screen.crop(rectOf(m));
        const int scene = inside.countNear(BACKGROUND, 12);
        if (m.primary)
            EXPECT_GT(scene, inside.width * inside.height / 2) << "no scene on the primary";
        else
            EXPECT_LT(scene, inside.width * inside.height / 100)
                << "the full-screen picture reaches the monitor at " << toString(rectOf(m));
    }

    x.keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(x.waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT))
        << "back at " << toString(x.clientRect(window)) << ", expected " << toString(windowed);
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_EQ(0, demo.exitCode()) << demo.describeStatus();
    if (HasFailure())
        std::fprintf(stderr, "demo standard error:\n%s\n", demo.standardError().c_str());
}

INSTANTIATE_TEST_SUITE_P(Desktops, LaidOutWhileRunning, testing::ValuesIn(LATER_CASES),
                         [](const testing::TestParamInfo<LaterLayoutCase>& info) {
                             return std::string(info.param.name);
                         });

// The screen's mode changes while the program is full screen (1920x1080 to 1600x1200, as a
// display script or a projector does): the window covers the new size, as a window manager keeps
// it; without one the program does that itself. Back from full screen it is the window it was.
struct ScreenChangeCase {
    const char* name;
    Wm windowManager;
};

void PrintTo(const ScreenChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenChange : public testing::TestWithParam<ScreenChangeCase> {};

TEST_P(ScreenChange, FullScreenFollowsTheNewMode) {
    const ScreenChangeCase& c = GetParam();
    const Monitor before{0, 0, 1920, 1080, true}, after{0, 0, 1600, 1200, true};
    DummyXorg server({before});
    if (!server.running())
        GTEST_SKIP() << server.skipReason();
    ASSERT_TRUE(server.startWindowManager(c.windowManager)) << server.skipReason();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    ChildProcess demo(startDemo(server.display()));
    XWindow window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << "no window; the demo: " << demo.describeStatus();
    const Rect windowed = centredOn(before);
    ASSERT_TRUE(x.waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT))
        << "opened at " << toString(x.clientRect(window));
    x.mouseMove(windowed.x + windowed.width / 2, windowed.y + windowed.height / 2);
    x.mousePress(1);
    x.mouseRelease(1);
    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT)) << "the window has no focus";
    x.keyTap(XK_Return, {XK_Alt_L});
    ASSERT_TRUE(x.waitForClientRect(window, rectOf(before), DEMO_ACTION_TIMEOUT))
        << "full screen at " << toString(x.clientRect(window));

    ASSERT_TRUE(server.applyLayout({after})) << "xrandr could not change the mode";
    EXPECT_TRUE(x.waitForClientRect(window, rectOf(after), DEMO_ACTION_TIMEOUT))
        << "after the change to 1600x1200 the full-screen window is at "
        << toString(x.clientRect(window));
    // The picture too: the program heard of the new size (a frame drawn for the old one leaves
    // the top rows black).
    Image screen;
    auto covered = [&] {
        screen = x.screenshot();
        const Image top = screen.crop(Rect{0, 0, after.width, 40});
        const Image bottom = screen.crop(Rect{0, after.height - 40, after.width, 40});
        return top.countNear(BACKGROUND, 12) > top.width * top.height / 2 &&
               bottom.countNear(BACKGROUND, 12) > bottom.width * bottom.height / 2;
    };
    EXPECT_TRUE(waitUntil(covered, DEMO_ACTION_TIMEOUT, std::chrono::milliseconds(100)))
        << "the scene does not cover the new screen";
    screen.savePng(screenshotDirectory() + "/e2e_monitors_screen_change_" + c.name + ".png");

    x.keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(x.waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT))
        << "back at " << toString(x.clientRect(window)) << ", expected " << toString(windowed);
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_EQ(0, demo.exitCode()) << demo.describeStatus();
    if (HasFailure())
        std::fprintf(stderr, "demo standard error:\n%s\n", demo.standardError().c_str());
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScreenChange,
                         testing::Values(ScreenChangeCase{"Bare", Wm::Bare},
                                         ScreenChangeCase{"Openbox", Wm::Openbox}),
                         [](const testing::TestParamInfo<ScreenChangeCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Layouts, Monitors, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<MonitorCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
