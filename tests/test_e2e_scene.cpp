// The built program on its own 1920 x 1080 X server, driven with XTest: what the user sees of the
// cube, the mouse camera and the start-up probe of the driver's extensions.
#include "tests/support/e2e.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

const Rgb BACKGROUND = {77, 128, 230};

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// First and one-past-last x of the near-white pixels in row y of the client area.
struct WhiteRun {
    int begin = -1;
    int end = -1;
    int length() const { return end - begin; }
    double centre() const { return 0.5 * (begin + end); }
};

WhiteRun whiteRun(const Image& screen, const Rect& client, int y) {
    WhiteRun run;
    for (int x = client.x; x < client.x + client.width; ++x) {
        if (!near(screen.at(x, y), Rgb{255, 255, 255}, 8))
            continue;
        if (run.begin < 0)
            run.begin = x;
        run.end = x + 1;
    }
    return run;
}

// Frames are drawn continuously while the window has focus; a few of them after any input
// suffice for the screen to show its effect.
Image settledScreenshot(const XClient& x, const std::string& name) {
    std::this_thread::sleep_for(700ms);
    return x.saveScreenshot(name);
}

TEST(SceneEndToEnd, CubeBackgroundAndMouseDragsAsTheUserSeesThem) {
    test_support::XServer server(1920, 1080);
    ASSERT_TRUE(server.running());
    ChildProcess demo = test_support::startDemo(server.display());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    test_support::XWindow window = x.waitForWindow("Quorvane Demo", 30s);
    ASSERT_NE(0u, window) << demo.standardError();

    Rect client = x.clientRect(window);
    ASSERT_EQ(960, client.width);
    ASSERT_EQ(540, client.height);
    const int cx = client.x + client.width / 2;
    const int cy = client.y + client.height / 2;

    // The window is mapped before the first frame is drawn; on a loaded machine the frame may
    // come well after the settling time.
    ASSERT_TRUE(test_support::waitUntil(
        [&] {
            return near(x.screenshot().at(client.x + client.width - 3, client.y + 3), BACKGROUND,
                        1);
        },
        30s, 50ms))
        << "no frame drawn";
    Image first = settledScreenshot(x, "scene_first_frame");
    for (Rgb c : {first.at(client.x + client.width - 3, cy), first.at(cx, client.y + client.height - 3),
                  first.at(client.x + client.width - 3, client.y + 3)})
        EXPECT_TRUE(near(c, BACKGROUND, 1)) << describe(c);
    EXPECT_TRUE(near(first.at(cx, cy), Rgb{255, 255, 255}, 0)) << describe(first.at(cx, cy));
    // 0.577 of the 540-pixel height: the face at distance 1.5 under a 60 degree field of view.
    WhiteRun square = whiteRun(first, client, cy);
    EXPECT_NEAR(312, square.length(), 4);
    EXPECT_NEAR(cx, square.centre(), 2);

    // Dragging right moves the camera left: the cube follows the cursor by one edge.
    x.mouseDrag(1, cx, cy, cx + 200, cy, 10);
    Image moved = settledScreenshot(x, "scene_after_left_drag");
    WhiteRun movedSquare = whiteRun(moved, client, cy);
    EXPECT_NEAR(cx + 312, movedSquare.centre(), 3);
    EXPECT_NEAR(312, movedSquare.length(), 6);
    EXPECT_TRUE(near(moved.at(cx, cy), BACKGROUND, 1)) << describe(moved.at(cx, cy));

    // 100 pixels at 0.3 degrees turn the front face 30 degrees away from the light.
    x.mouseDrag(3, cx + 312, cy, cx + 412, cy, 10);
    Image turned = settledScreenshot(x, "scene_after_right_drag");
    EXPECT_TRUE(near(turned.at(cx + 312, cy), Rgb{122, 122, 122}, 3))
        << describe(turned.at(cx + 312, cy));

    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(15s)) << demo.describeStatus();
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
}

struct ProbeCase {
    const char* name;
    const char* override;            // MESA_EXTENSION_OVERRIDE
    std::vector<std::string> boxes;  // in order; each is closed with Enter
    bool runs;                       // start-up goes on and the window appears
};

const char* const MULTISAMPLE_BOX =
    "Error: GL_EXT_framebuffer_multisample is not supported.\nMultisampling disabled.";
const char* const RECTANGLE_BOX = "Error: Application initialization failed!\n\n"
                                  "Required extension not supported: GL_ARB_texture_rectangle.";
const char* const FBO_BOX = "Error: Application initialization failed!\n\n"
                            "Required extension not supported: GL_EXT_framebuffer_object.";

// Mesa cannot take GL_EXT_framebuffer_blit away alone: without it GL_EXT_framebuffer_object goes
// too, so the blit warning has no case here.
TEST(SceneEndToEnd, MissingExtensionsGiveTheirBoxesInProbeOrder) {
    const ProbeCase cases[] = {
        {"no multisample: one warning, then single-sampled", "-GL_EXT_framebuffer_multisample",
         {MULTISAMPLE_BOX}, true},
        {"no texture rectangles: the start-up error", "-GL_ARB_texture_rectangle", {RECTANGLE_BOX},
         false},
        {"no multisample and no rectangles: the warning comes first",
         "-GL_EXT_framebuffer_multisample -GL_ARB_texture_rectangle",
         {MULTISAMPLE_BOX, RECTANGLE_BOX}, false},
        {"no framebuffer objects: the error before any warning",
         "-GL_EXT_framebuffer_object -GL_EXT_framebuffer_multisample", {FBO_BOX}, false},
    };
    test_support::XServer server(1920, 1080);
    ASSERT_TRUE(server.running());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());

    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess demo =
            test_support::startDemo(server.display(), {{"MESA_EXTENSION_OVERRIDE", c.override}});
        size_t seen = 0;
        for (const std::string& box : c.boxes) {
            ASSERT_TRUE(demo.waitForStandardError(box, 30s)) << demo.standardError();
            size_t at = demo.standardError().find(box);
            EXPECT_GE(at, seen);
            seen = at + box.size();
            test_support::XWindow dialog = x.waitForWindow("Error", 10s);
            ASSERT_NE(0u, dialog);
            // The box may be viewable a moment before it has the keyboard focus: press again
            // until it goes.
            ASSERT_TRUE(test_support::waitUntil(
                [&] {
                    x.keyTap(XK_Return);
                    return test_support::waitUntil([&] { return !x.isViewable(dialog); }, 500ms);
                },
                10s));
        }

        if (c.runs) {
            test_support::XWindow window = x.waitForWindow("Quorvane Demo", 30s);
            ASSERT_NE(0u, window) << demo.standardError();
            Image screen = settledScreenshot(x, std::string("probe") + c.override);
            Rect client = x.clientRect(window);
            EXPECT_TRUE(near(screen.at(client.x + client.width / 2, client.y + client.height / 2),
                             Rgb{255, 255, 255}, 0));
            x.keyTap(XK_Escape);
        }
        ASSERT_TRUE(demo.wait(15s)) << demo.describeStatus() << demo.standardError();
        EXPECT_EQ(c.runs ? 0 : 1, demo.exitCode()) << demo.standardError();
        // Exactly the boxes of the case, nothing else.
        std::string err = demo.standardError();
        size_t boxCount = 0;
        for (size_t at = err.find("Error: "); at != std::string::npos; at = err.find("Error: ", at + 1))
            ++boxCount;
        EXPECT_EQ(c.boxes.size(), boxCount) << err;
    }
}

} // namespace
