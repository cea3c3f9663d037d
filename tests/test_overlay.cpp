// The status and help overlay: the exact texts, and where their lines land in the offscreen
// image.
#include "src/GL_EXT_framebuffer_object.h"
#include "src/demo.h"
#include "src/gl_font.h"

#include "tests/support/e2e.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The blank fourth and eighth lines are the two gaps expected in the help row of the drawing test.
const char HELP[] = "Left mouse click and drag to translate the cube\n"
                    "Middle mouse click and drag to zoom in and out of the cube\n"
                    "Right mouse click and drag to rotate the cube\n"
                    "\n"
                    "Press V to enable/disable vertical sync\n"
                    "Press ALT + ENTER to toggle full screen\n"
                    "Press ESC to exit\n"
                    "\n"
                    "Press H to hide help";

// The window, framebuffer and font are made once and shared by the tests, so each test must put
// back the globals it changes.
class OverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An ASSERT that fails inside a helper leaves just the helper. This wrapper makes set-up
        // stop as well, before createFBO runs without a context.
        ASSERT_NO_FATAL_FAILURE(test_support::openPlainGLWindow("OverlayTestClass"));
        ASSERT_NO_THROW(createFBO());
        ASSERT_TRUE(g_font.create("Arial", 10));
    }
    static void TearDownTestSuite() {
        // GL objects can be deleted only while their context exists, so release comes before the
        // window is closed.
        releaseGraphics();
        test_support::closePlainGLWindow("OverlayTestClass");
    }
    void SetUp() override {
        // Filled by position, so this order must match the members of Saved.
        saved = {g_displayHelp,  g_enableVerticalSync, g_framesPerSecond, g_windowWidth,
                 g_windowHeight, g_fboWidth,           g_fboHeight,       g_fboSamples};
        // The overlay draws into whichever framebuffer is bound. Clearing to black means that
        // whatever is lit afterwards is text.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fbo);
        glViewport(0, 0, g_fboWidth, g_fboHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        g_displayHelp = saved.help;
        g_enableVerticalSync = saved.vsync;
        g_framesPerSecond = saved.fps;
        g_windowWidth = saved.ww;
        g_windowHeight = saved.wh;
        g_fboWidth = saved.fw;
        g_fboHeight = saved.fh;
        g_fboSamples = saved.samples;
    }

    // Rows of yellow pixels in the top-left corner of the offscreen image, counted from the top.
    std::vector<int> yellowPerRow(int width, int height, const std::string& screenshot) {
        std::vector<unsigned char> rgb(width * height * 3);
        // Rows are read without padding, which the width * 3 indexing relies on for any width.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL counts rows from the bottom, so the top 160 rows of a 1080-row image start at row
        // 920.
        glReadPixels(0, g_fboHeight - height, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        test_support::Image image;
        image.width = width;
        image.height = height;
        image.rgb.resize(rgb.size());
        std::vector<int> rows(height, 0);
        for (int y = 0; y < height; ++y) {
            // Turns the image the right way up: with height 160, output row 0 comes from row 159
            // of what was read.
            const unsigned char* src = &rgb[(height - 1 - y) * width * 3];
            std::copy(src, src + width * 3, image.rgb.begin() + y * width * 3);
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = src + 3 * x;
                // Equal red and green with no blue is yellow at any brightness, so black
                // background and soft glyph edges pass too.
                EXPECT_EQ(p[0], p[1]) << "not yellow at " << x << "," << y;
                EXPECT_EQ(0, p[2]) << "not yellow at " << x << "," << y;
                // Counts a pixel only above half brightness, so faint edges do not make a row look
                // inked.
                rows[y] += p[0] > 128;
            }
        }
        // Saved before the caller compares the rows, so the picture is there when that comparison
        // fails.
        image.savePng(test_support::screenshotDirectory() + "/" + screenshot + ".png");
        return rows;
    }

    // Which of the text's lines, 15 pixels each from y = 1, carry ink.
    static std::vector<bool> inkedLines(const std::vector<int>& rows, int lines) {
        std::vector<bool> inked(lines, false);
        for (size_t y = 0; y < rows.size(); ++y) {
            if (rows[y] == 0)
                continue;
            const int line = (int(y) - 1) / 15;
            EXPECT_TRUE(y >= 1 && line < lines) << "ink outside the text at row " << y;
            if (y >= 1 && line < lines)
                inked[line] = true;
        }
        return inked;
    }

    struct Saved {
        bool help, vsync;
        int fps, ww, wh, fw, fh, samples;
    } saved;
};

TEST_F(OverlayTest, StatisticsTextReportsTheStateExactly) {
    struct Case {
        int fps;
        bool vsync;
        int samples;
        const char* expected;
    };
    // A positive sample count gets the "x MSAA" suffix, while 0 and -1 are printed plain. INT_MIN
    // is the longest frame rate an int can print, at 11 characters.
    const Case cases[] = {
        {0, false, 4,
         "FPS: 0\nVertical sync: disabled\nWindow size: 960 x 540\nFBO size: 1920 x 1080\n"
         "FBO samples: 4x MSAA\n\nPress H to display help"},
        {59, true, 0,
         "FPS: 59\nVertical sync: enabled\nWindow size: 960 x 540\nFBO size: 1920 x 1080\n"
         "FBO samples: 0\n\nPress H to display help"},
        {INT_MIN, false, -1,
         "FPS: -2147483648\nVertical sync: disabled\nWindow size: 960 x 540\n"
         "FBO size: 1920 x 1080\nFBO samples: -1\n\nPress H to display help"},
    };
    // Selects the statistics text. The framebuffer size is not set here; 1920 x 1080 comes from
    // createFBO.
    g_displayHelp = false;
    g_windowWidth = 960;
    g_windowHeight = 540;
    for (const Case& c : cases) {
        g_framesPerSecond = c.fps;
        g_enableVerticalSync = c.vsync;
        g_fboSamples = c.samples;
        drawOverlay();
        EXPECT_STREQ(c.expected, g_overlayText);
    }
}

TEST_F(OverlayTest, HelpTextIsCopiedWhole) {
    g_displayHelp = true;
    drawOverlay();
    EXPECT_STREQ(HELP, g_overlayText);
    // Fixes the length without the terminator, so a change to both copies of the text still shows
    // up.
    EXPECT_EQ(273u, std::strlen(g_overlayText));
}

// Without a foreground window the text pass maps the viewport one to one, so the offscreen
// image shows the text's own lines: one every 15 pixels from y = 1, a blank one before the last.
TEST_F(OverlayTest, TextIsDrawnInYellowLineByLineAtTheTopLeft) {
    // The row positions hold only under this condition, so the test stops here if some window is
    // in front.
    ASSERT_EQ(nullptr, GetForegroundWindow());
    struct Case {
        bool help;
        const char* screenshot;
        std::vector<bool> inked;
    };
    const Case cases[] = {
        {false, "overlay_statistics", {true, true, true, true, true, false, true}},
        {true, "overlay_help", {true, true, true, false, true, true, true, false, true}},
    };
    for (const Case& c : cases) {
        // SetUp clears once per test; without this the help text would be drawn over the
        // statistics.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        g_displayHelp = c.help;
        g_fboSamples = 0;
        drawOverlay();
        // Drawing the text must not leave blending or texturing switched on for whatever is drawn
        // next.
        EXPECT_EQ(0, glIsEnabled(GL_BLEND));
        EXPECT_EQ(0, glIsEnabled(GL_TEXTURE_2D));
        // Nine help lines of 15 pixels end at row 135, so 160 rows hold either text and leave
        // space to notice ink below it.
        const std::vector<int> rows = yellowPerRow(480, 160, c.screenshot);
        EXPECT_EQ(c.inked, inkedLines(rows, int(c.inked.size()))) << c.screenshot;
    }
}

} // namespace
