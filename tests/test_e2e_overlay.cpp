// The text overlay as the user sees it on the running program (its own 1920 x 1080 X server,
// driven with XTest), and a font that cannot be made at start-up.
#include "tests/support/e2e.h"
#include "tests/support/frame_watch.h"
#include "tests/support/gl_font_access.h"
#include "tests/support/x_server.h"

#include "platform/testing.h"
#include "src/demo.h"
#include "src/gl_font.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Image;
using test_support::Rect;
using test_support::Rgb;
using test_support::XClient;
using test_support::isYellow;

// Counting starts before the first entry point is fetched.
const bool g_wrappersOn = (platform_testing::setEntryPointWrappers(true), true);

struct TextShape {
    int left = -1, top = -1, right = -1, bottom = -1; // bounding box, inclusive
    int pixels = 0;
    std::vector<int> rows; // yellow pixels per row
};

TextShape textShape(const Image& client) {
    TextShape shape;
    shape.rows.assign(client.height, 0);
    for (int y = 0; y < client.height; ++y) {
        for (int x = 0; x < client.width; ++x) {
            if (!isYellow(client.at(x, y)))
                continue;
            ++shape.pixels;
            ++shape.rows[y];
            if (shape.left < 0 || x < shape.left)
                shape.left = x;
            if (x > shape.right)
                shape.right = x;
            if (shape.top < 0)
                shape.top = y;
            shape.bottom = y;
        }
    }
    return shape;
}

int yellowInRows(const TextShape& shape, int from, int to) {
    int count = 0;
    for (int y = from; y <= to && y < int(shape.rows.size()); ++y)
        count += shape.rows[y];
    return count;
}

// Whether the driver offers a swap interval on this display (defined at the end of the file).
bool driverHasSwapControl(const std::string& displayName);

// The screen once the demo has taken in the input sent so far and presented frames after it.
Image settledClient(const XClient& x, test_support::XWindow window, const std::string& name) {
    test_support::FrameWatch frames(x.displayName(), window);
    EXPECT_TRUE(frames.waitForFramesAfterInput()) << "no frame after the input: " << name;
    return x.saveScreenshot(name).crop(x.clientRect(window));
}

TEST(OverlayEndToEnd, StatisticsAndHelpTextAtTheTopLeft) {
    test_support::XServer server(1920, 1080);
    ASSERT_TRUE(server.running());
    ChildProcess demo = test_support::startDemo(server.display());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    test_support::XWindow window = x.waitForWindow("Quorvane Demo", 30s, &demo);
    ASSERT_NE(0u, window) << demo.standardError();
    ASSERT_EQ(960, x.clientRect(window).width);
    ASSERT_EQ(540, x.clientRect(window).height);

    // The text pass spreads the 960 x 540 client area over the 1920 x 1080 offscreen image, and
    // the composition shrinks it back: the window shows the text at the atlas's own size, one
    // line every 15 pixels from y = 1.
    // The window is mapped before the first frame is drawn; on a loaded machine the frame may
    // come well after the settling time.
    const Rect client = x.clientRect(window);
    ASSERT_TRUE(test_support::waitUntil(
        [&] {
            const Rgb corner = x.screenshot().at(client.x + client.width - 3, client.y + 3);
            return corner.r || corner.g || corner.b;
        },
        30s, 50ms))
        << "no frame drawn";
    const Image statistics = settledClient(x, window, "overlay_e2e_statistics");
    const TextShape stats = textShape(statistics);
    EXPECT_LE(stats.left, 2);
    EXPECT_LE(stats.top, 5);
    EXPECT_LT(stats.right, 200);
    EXPECT_LT(stats.bottom, 108);
    EXPECT_GT(stats.pixels, 1000);
    EXPECT_EQ(0, yellowInRows(stats, 77, 90)) << "the blank line before the last";
    EXPECT_GT(yellowInRows(stats, 91, 105), 0) << "Press H to display help";

    x.keyTap(XK_h);
    const TextShape help = textShape(settledClient(x, window, "overlay_e2e_help"));
    EXPECT_LE(help.left, 2);
    EXPECT_GT(help.right, 300) << "the help's longest line is wider than any statistics line";
    EXPECT_GT(help.bottom, 121) << "the help has nine lines";
    EXPECT_LT(help.bottom, 138);
    EXPECT_EQ(0, yellowInRows(help, 47, 60)) << "the blank line after the mouse lines";

    x.keyTap(XK_h);
    const Image back = settledClient(x, window, "overlay_e2e_statistics_again");
    const TextShape again = textShape(back);
    EXPECT_EQ(stats.bottom, again.bottom);
    EXPECT_LT(again.right, 200);

    // V changes the second line only ("disabled" becomes "enabled" where swap control exists).
    x.keyTap(XK_v);
    const Image vsync = settledClient(x, window, "overlay_e2e_vsync");
    const Rect secondLine = {0, 16, 200, 15};
    const Rect lowerLines = {0, 31, 200, 75};
    const bool swapControl = driverHasSwapControl(server.display());
    EXPECT_EQ(swapControl, vsync.crop(secondLine).rgb != back.crop(secondLine).rgb)
        << (swapControl ? "swap control present" : "no swap control");
    EXPECT_TRUE(vsync.crop(lowerLines).rgb == back.crop(lowerLines).rgb);

    // Full screen: client area, offscreen image and screen all have one size.
    x.keyTap(XK_Return, {XK_Alt_L});
    ASSERT_TRUE(x.waitForClientRect(window, Rect{0, 0, 1920, 1080}, 10s));
    const TextShape full = textShape(settledClient(x, window, "overlay_e2e_full_screen"));
    EXPECT_GE(full.top, 1);
    EXPECT_LT(full.bottom, 106);
    const bool inked[7] = {true, true, true, true, true, false, true};
    for (int line = 0; line < 7; ++line)
        EXPECT_EQ(inked[line], yellowInRows(full, 1 + 15 * line, 15 + 15 * line) > 0) << line;

    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(10s)) << demo.standardError();
    EXPECT_EQ(0, demo.exitCode()) << demo.describeStatus();
}

// In process: WinMain with the font faulted, the box caught by the hook.
TEST(OverlayStartUp, AFontThatCannotBeCreatedEndsStartUpAndReleasesTheFramebuffers) {
    std::vector<std::string> boxes;
    platform_testing::setMessageBoxHook([&](HWND, const char* text, const char*, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    platform_testing::setFault(platform_testing::Fault::CreateFontIndirect, true);
    platform_testing::resetCallCounts();

    char commandLine[] = "";
    WinMain(NULL, NULL, commandLine, SW_SHOWNORMAL);
    platform_testing::setFault(platform_testing::Fault::CreateFontIndirect, false);
    platform_testing::setMessageBoxHook(nullptr);

    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Application initialization failed!\n\nFailed to create font.", boxes[0]);

    using platform_testing::entryPointCalls;
    EXPECT_GT(entryPointCalls("glGenFramebuffersEXT"), 0);
    EXPECT_EQ(entryPointCalls("glGenFramebuffersEXT"), entryPointCalls("glDeleteFramebuffersEXT"));
    EXPECT_EQ(entryPointCalls("glGenRenderbuffersEXT"),
              entryPointCalls("glDeleteRenderbuffersEXT"));
    EXPECT_EQ(0u, g_fbo);
    EXPECT_EQ(0u, g_fboResolve);
    EXPECT_EQ(0u, g_fboColorBuffer);
    EXPECT_EQ(0u, g_fboDepthBuffer);
    EXPECT_EQ(0u, g_fboTexture);
    EXPECT_EQ(nullptr, GLFontTestAccess::font(g_font));
    EXPECT_EQ(0u, GLFontTestAccess::texture(g_font));
}

} // namespace

// Xlib's macros (None, Bool) clash with GoogleTest's names, so its headers come after all tests.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

// By the GLX extensions that the platform layer looks for.
bool driverHasSwapControl(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return false;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    const std::string list = extensions ? std::string(" ") + extensions + " " : "";
    // Left open: closing it unloads the GL driver, and LeakSanitizer can then no longer tell
    // the driver's per-display allocations from ours.
    return list.find(" GLX_EXT_swap_control ") != std::string::npos ||
           list.find(" GLX_MESA_swap_control ") != std::string::npos;
}

} // namespace
