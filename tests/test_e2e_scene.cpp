// The built program on its own 1920 x 1080 X server, driven with XTest: the start-up probe of the
// driver's extensions, box after box. (What the user sees of the cube and the mouse camera runs
// on every session in test_e2e_desktops.)
#include "tests/support/e2e.h"
#include "tests/support/frame_watch.h"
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

// The screen once the demo has taken in the input sent so far and presented frames after it.
Image settledScreenshot(const XClient& x, const std::string& name) {
    test_support::FrameWatch frames(x.displayName(), x.findViewableWindow("Quorvane Demo"));
    EXPECT_TRUE(frames.waitForFramesAfterInput()) << "no frame after the input: " << name;
    return x.saveScreenshot(name);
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
            test_support::XWindow dialog = x.waitForWindow("Error", 10s, &demo);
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
            test_support::XWindow window = x.waitForWindow("Quorvane Demo", 30s, &demo);
            ASSERT_NE(0u, window) << demo.standardError();
            Image screen = settledScreenshot(x, std::string("probe") + c.override);
            Rect client = x.clientRect(window);
            EXPECT_TRUE(test_support::near(
                screen.at(client.x + client.width / 2, client.y + client.height / 2),
                test_support::CUBE_WHITE, 0));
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
