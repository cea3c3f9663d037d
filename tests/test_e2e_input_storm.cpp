// Input storms on the built program through XTest, with and without a window manager: hundreds
// of random keys (letters with and without shift, digits, H, V, ALT+ENTER, ALT with letters,
// arrows) and drags with random buttons along random paths, some leaving the window, buttons
// overlapping. Then ESC still ends it, with exit status 0, and (in the sanitizer build) without
// a report.
#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/frame_watch.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace test_support;
using std::chrono::milliseconds;

const int KEY_EVENTS = 300;
const int DRAGS = 60;

struct StormCase {
    const char* name;
    bool windowManager;
    unsigned seed;
};

const StormCase CASES[] = {
    {"bare", false, 6001},
    {"openbox", true, 6002},
};

void PrintTo(const StormCase& c, std::ostream* os) {
    *os << c.name;
}

bool sanitizerReported(const std::string& text) {
    for (const char* marker : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        if (text.find(marker) != std::string::npos)
            return true;
    return false;
}

// Neither ESC nor ALT+F4 (they end the program), nor CTRL+ALT (openbox switches desktops).
XKeySym randomKey(std::mt19937& random) {
    static const XKeySym extras[] = {XK_h,      XK_v,    XK_H,        XK_V,  XK_space,
                                     XK_Return, XK_Left, XK_Right,    XK_Up, XK_Down,
                                     XK_F1,     XK_F5,   XK_BackSpace};
    switch (random() % 3) {
    case 0:
        return XK_a + random() % 26;
    case 1:
        return XK_0 + random() % 10;
    default:
        return extras[random() % (sizeof extras / sizeof extras[0])];
    }
}

// The window is windowed or full screen, and stays so for a few looks. (Asked after the demo
// answered a ping, so that only the window manager's part of a switch can still be under way.)
bool settled(const XClient& x, XWindow window, const Rect& windowed, const Rect& screen) {
    int stable = 0;
    Rect last;
    return waitUntil(
        [&] {
            Rect now = x.clientRect(window);
            stable = (now == last && (now == windowed || now == screen)) ? stable + 1 : 0;
            last = now;
            return stable >= 3;
        },
        DEMO_ACTION_TIMEOUT, milliseconds(20));
}

class InputStorm : public testing::TestWithParam<StormCase> {};

TEST_P(InputStorm, KeysAndDragsThenEscapeEndsItWithStatus0) {
    const StormCase& c = GetParam();
    std::printf("seed %u\n", c.seed);
    std::mt19937 random(c.seed);
    XServer server(1280, 720, c.windowManager);
    ASSERT_TRUE(server.running());
    ASSERT_EQ(c.windowManager, server.hasWindowManager());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    ChildProcess demo = startDemo(server.display());
    XWindow window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << demo.describeStatus() << "\n" << demo.standardError();
    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT));
    FrameWatch demoWatch(server.display(), window);
    ASSERT_TRUE(demoWatch.ready());

    const Rect windowed{server.width() / 4, server.height() / 4, server.width() / 2,
                        server.height() / 2};
    const Rect screenRect{0, 0, server.width(), server.height()};
    auto pointInside = [&](const Rect& r) {
        return std::make_pair(r.x + 2 + int(random() % unsigned(std::max(1, r.width - 4))),
                              r.y + 2 + int(random() % unsigned(std::max(1, r.height - 4))));
    };
    // Anywhere within 150 pixels around the window, on the screen.
    auto pointAround = [&](const Rect& r) {
        int px = r.x - 150 + int(random() % unsigned(r.width + 300));
        int py = r.y - 150 + int(random() % unsigned(r.height + 300));
        return std::make_pair(std::clamp(px, 0, server.width() - 1),
                              std::clamp(py, 0, server.height() - 1));
    };

    const int total = KEY_EVENTS + DRAGS;
    int drags = 0, keys = 0;
    for (int i = 0; i < total; ++i) {
        const bool drag =
            drags < DRAGS && (keys >= KEY_EVENTS || random() % total < unsigned(DRAGS));
        if (!drag) {
            ++keys;
            const unsigned pick = random() % 20;
            if (pick == 0) {
                x.keyTap(XK_Return, {XK_Alt_L}); // full screen and back
                // A press that lands outside the window while it changes size would be a click
                // on the desktop, which takes the focus away (and a full-screen window minimises
                // itself then): let the switch settle first.
                ASSERT_TRUE(demoWatch.ping()) << "the demo no longer answers";
                ASSERT_TRUE(settled(x, window, windowed, screenRect))
                    << "after ALT+ENTER: " << toString(x.clientRect(window));
            } else if (pick < 3)
                x.keyTap(XK_a + random() % 26, {XK_Alt_L});
            else if (pick < 8)
                x.keyTap(randomKey(random), {XK_Shift_L});
            else
                x.keyTap(randomKey(random));
        } else {
            ++drags;
            // Pressed inside the window (outside it, openbox would open its menus), then
            // anywhere: the implicit grab keeps the moves and the release with the window.
            const Rect r = x.clientRect(window);
            if (r.width <= 4 || r.height <= 4)
                continue;
            const int first = 1 + int(random() % 3);
            auto [fx, fy] = pointInside(r);
            x.mouseMove(fx, fy);
            x.mousePress(first);
            int second = 0;
            if (random() % 4 == 0) {
                second = 1 + int(random() % 3);
                if (second == first)
                    second = 0;
                else
                    x.mousePress(second);
            }
            const int segments = 2 + int(random() % 6);
            for (int s = 0; s < segments; ++s) {
                auto [px, py] = random() % 3 == 0 ? pointAround(r) : pointInside(r);
                x.mouseMove(px, py);
                std::this_thread::sleep_for(milliseconds(random() % 4));
            }
            // Overlapping buttons come up in either order.
            if (second && random() % 2) {
                x.mouseRelease(second);
                x.mouseRelease(first);
            } else {
                x.mouseRelease(first);
                if (second)
                    x.mouseRelease(second);
            }
        }
        if (i % 16 == 0) {
            x.sync();
            ASSERT_TRUE(demo.running())
                << "after " << i << " events: " << demo.describeStatus() << "\n"
                << demo.standardError();
        }
    }
    x.sync();
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(demo.running()) << demo.describeStatus() << "\n" << demo.standardError();

    // Still rendering: the window shows the scene, not the black of an empty window.
    Image screen;
    EXPECT_TRUE(waitUntil(
        [&] {
            Image inside = (screen = x.screenshot()).crop(x.clientRect(window));
            return !inside.empty() &&
                   inside.countNear({0, 0, 0}, 8) < inside.width * inside.height / 2;
        },
        DEMO_ACTION_TIMEOUT, milliseconds(100)));
    screen.savePng(screenshotDirectory() + "/e2e_input_storm_" + c.name + ".png");

    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT)) << "the storm took the focus away";
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode());
    EXPECT_FALSE(sanitizerReported(demo.standardError())) << demo.standardError();
}

// ALT+ENTER several times in a row, faster than the server answers each switch: the window
// ends in the state the count says, with that state's geometry. Without a window manager only:
// openbox answers each switch in steps of its own, and a switch that starts between two of them
// saves (and later restores) that in-between rectangle.
TEST(QuickFullScreenSwitches, EndInTheGeometryTheirCountSays) {
    const StormCase c = CASES[0];
    XServer server(1280, 720, c.windowManager);
    ASSERT_TRUE(server.running());
    XClient x(server.display());
    ChildProcess demo = startDemo(server.display());
    XWindow window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << demo.describeStatus() << "\n" << demo.standardError();
    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT));
    const Rect windowed{320, 180, 640, 360};
    const Rect screenRect{0, 0, 1280, 720};
    FrameWatch demoWatch(server.display(), window);
    ASSERT_TRUE(demoWatch.ready());
    std::mt19937 random(c.seed);
    for (int round = 0; round < 12; ++round) {
        const int presses = 2 + int(random() % 4);
        SCOPED_TRACE(presses);
        const bool full = x.clientRect(window) == screenRect;
        // Between the presses the program is somewhere in a switch and its configure events.
        for (int i = 0; i < presses; ++i) {
            x.keyTap(XK_Return, {XK_Alt_L});
            x.sync();
            std::this_thread::sleep_for(milliseconds(random() % 25));
        }
        const Rect expected = (full != (presses % 2 == 1)) ? screenRect : windowed;
        // Once the demo has answered a ping it has handled every press and sent every request
        // of its switches, which the server carried out before the answer (no window manager).
        ASSERT_TRUE(demoWatch.ping()) << "the demo no longer answers";
        EXPECT_EQ(toString(expected), toString(x.clientRect(window)));
    }
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT));
    EXPECT_EQ(0, demo.exitCode()) << demo.describeStatus();
}

INSTANTIATE_TEST_SUITE_P(Screens, InputStorm, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<StormCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
