// Smoke run of the Windows build: the cross-built quorvane-demo.exe under Wine on its own Xvfb.
// Skipped where Wine or the executable is missing (scripts/cross-build-windows makes the latter),
// except in CI and under scripts/run-tests, where that is a failure.

#include "tests/support/e2e.h"
#include "tests/support/wine.h"
#include "tests/support/x_server.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Image;
using test_support::Rect;
using test_support::Rgb;
using test_support::WinePrefix;
using test_support::XClient;
using test_support::XWindow;

// The offscreen clear colour (0.3, 0.5, 0.9); the red half-way value lands on 76 or 77 depending
// on the driver's rounding.
const Rgb BACKGROUND{77, 128, 230};
const int BACKGROUND_TOLERANCE = 1;

bool isNear(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

bool isGrey(Rgb c, int minimum) {
    return c.r >= minimum && std::abs(c.r - c.g) <= 3 && std::abs(c.g - c.b) <= 3;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

TEST(WineSmokeRun, WindowsBuildRendersTheCubeAndEndsOnEscape) {
    const std::string wine = test_support::findWine();
    const std::string exe = test_support::findWindowsExecutable();
    if (wine.empty() || access(exe.c_str(), R_OK) != 0) {
        const std::string missing = wine.empty()
                                        ? std::string("wine64 is not installed")
                                        : exe + " is missing (scripts/cross-build-windows)";
        if (test_support::wineRequired())
            FAIL() << missing;
        GTEST_SKIP() << missing;
    }

    test_support::XServer server(1920, 1080);
    ASSERT_TRUE(server.running());
    WinePrefix prefix(test_support::findWineServer(wine));
    ASSERT_TRUE(prefix.created());

    // Creating the prefix takes several seconds; doing it first keeps it out of the demo's
    // start-up and tells a broken Wine apart from a broken demo.
    {
        ChildProcess boot({wine, "wineboot", "--init"}, server.display(), prefix.environment());
        ASSERT_TRUE(boot.started());
        ASSERT_TRUE(boot.wait(180s)) << "wineboot did not finish";
        ASSERT_EQ(0, boot.exitCode()) << boot.describeStatus() << "\n" << boot.standardError();
    }

    ChildProcess demo({wine, exe}, server.display(), prefix.environment());
    ASSERT_TRUE(demo.started());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());

    // A start-up failure (no GL context, a missing extension) shows a box titled "Error" instead.
    XWindow window = 0;
    bool errorBox = false;
    test_support::waitUntil(
        [&] {
            window = x.findViewableWindow("Quorvane Demo");
            errorBox = x.findViewableWindow("Error") != 0;
            return window != 0 || errorBox || !demo.running();
        },
        90s, 100ms);
    if (errorBox) {
        std::this_thread::sleep_for(1s); // let the box paint its text for the record
        x.saveScreenshot("wine_smoke_error");
    }
    ASSERT_FALSE(errorBox) << "the demo showed an error box; see wine_smoke_error.png";
    ASSERT_NE(0u, window) << "no window \"Quorvane Demo\"; demo " << demo.describeStatus() << "\n"
                          << demo.standardError();

    // Half the screen's size, centred. Wine leaves caption and frame to a window manager, so with
    // none running the X window is the client area plus the 2-pixel client edge Wine draws itself.
    Rect client;
    ASSERT_TRUE(test_support::waitUntil(
        [&] {
            client = x.clientRect(window);
            return client.width > 0 && client.height > 0;
        },
        10s));
    EXPECT_NEAR(server.width() / 2, client.width, 8) << toString(client);
    EXPECT_NEAR(server.height() / 2, client.height, 8) << toString(client);
    EXPECT_NEAR(server.width() / 2, client.x + client.width / 2, 8) << toString(client);
    EXPECT_NEAR(server.height() / 2, client.y + client.height / 2, 8) << toString(client);

    // The first frames may still be on their way; wait for the picture, then judge the shot.
    Image shot;
    auto rendered = [&] {
        shot = x.screenshot().crop(client);
        return !shot.empty() &&
               shot.countNear(BACKGROUND, BACKGROUND_TOLERANCE) > shot.width * shot.height / 2;
    };
    bool sawBackground = test_support::waitUntil(rendered, 30s, 200ms);
    if (sawBackground)
        std::this_thread::sleep_for(1500ms); // past the first frame-rate update, for the record
    Image screen = x.saveScreenshot("wine_smoke");
    shot = screen.crop(client);
    ASSERT_TRUE(sawBackground) << "client " << toString(client) << " never showed the background "
                               << describe(BACKGROUND) << "; see wine_smoke.png";

    // The window's corners are background; the cube faces the camera in the middle, its front
    // face lit straight on along the line of sight: a bright, uncoloured grey.
    const int w = shot.width, h = shot.height;
    for (auto [px, py] : {std::pair{w / 20, h - h / 20}, std::pair{w - w / 20, h / 20},
                          std::pair{w - w / 20, h - h / 20}})
        EXPECT_TRUE(isNear(BACKGROUND, shot.at(px, py), BACKGROUND_TOLERANCE))
            << "at (" << px << "," << py << "): " << describe(shot.at(px, py));
    Image middle = shot.crop({w / 2 - 8, h / 2 - 8, 16, 16});
    int grey = 0;
    for (int y = 0; y < middle.height; ++y)
        for (int px = 0; px < middle.width; ++px)
            grey += isGrey(middle.at(px, y), 180);
    EXPECT_EQ(middle.width * middle.height, grey)
        << "centre pixel " << describe(shot.at(w / 2, h / 2)) << " is not the lit front face";

    // No window manager gives focus here; with the focus following the pointer, the key goes to
    // the window under it.
    x.mouseMove(client.x + client.width / 2, client.y + client.height / 2);
    x.sync();
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(60s)) << "ESC did not end the demo";
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
}

} // namespace
