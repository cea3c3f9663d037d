// The lit cube and the frame composition rendered by Mesa and read back from the offscreen
// texture (1920 x 1080, the screen of this binary's X server).
#include "src/GL_EXT_framebuffer_object.h"

#include "platform/testing.h"
#include "src/demo.h"
#include "src/gl_font.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace {

// The comma expression makes the call while statics are initialised, before main starts the tests;
// the variable only gives the call a place to run.
const bool g_wrappersOn = (platform_testing::setEntryPointWrappers(true), true);

const int WIDTH = 1920;
const int HEIGHT = 1080;

struct Rgb {
    int r, g, b;
};

// Compares channel by channel with an inclusive limit, so a tolerance of 0 demands an exact match.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

const Rgb BACKGROUND = {77, 128, 230};
const Rgb WHITE = {255, 255, 255};

// The run of white pixels through a row or a column: first and one-past-last index.
struct WhiteRun {
    // Both indices stay at -1 when no white pixel is found, which gives length 0 and centre -1.
    int begin = -1;
    int end = -1;
    int length() const { return end - begin; }
    double centre() const { return 0.5 * (begin + end); }
};

class SceneTest : public test_support::DemoWindowTest {
protected:
    void SetUp() override {
        demo_testing::resetCamera();
        build(0);
    }
    void TearDown() override {
        releaseGraphics();
        demo_testing::resetCamera();
    }

    // Tests may call this again to change the sample count, so it first releases what the previous
    // call made. A failed ASSERT returns from build alone, not from a test body that called it.
    void build(int samples) {
        releaseGraphics();
        g_maxFBOSamples = samples;
        if (samples > 0)
            createMultisampleFBO();
        else
            createFBO();
        ASSERT_TRUE(g_font.create("Arial", 10));
        // m_pixels is sized from WIDTH and HEIGHT and glGetTexImage writes the whole texture
        // without knowing the buffer size, so the two must agree.
        ASSERT_EQ(WIDTH, g_fboWidth);
        ASSERT_EQ(HEIGHT, g_fboHeight);
    }

    // Renders one frame and reads the finished offscreen image (rows bottom to top).
    void renderAndRead() {
        renderFrame();
        glFinish();
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, g_fboTexture);
        // Rows must be packed without padding because at() assumes exactly WIDTH * 3 bytes per
        // row.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, GL_UNSIGNED_BYTE, m_pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    }

    // y counts from the bottom row. For example, at(960, 540) reads from byte (540 * 1920 + 960) *
    // 3 = 3113280.
    Rgb at(int x, int y) const {
        const unsigned char* p = &m_pixels[(static_cast<size_t>(y) * WIDTH + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    }

    // Spans from the first white pixel to the last and does not notice gaps between them. White at
    // 10 to 19 gives begin 10, end 20, length 10 and centre 15.
    WhiteRun whiteRun(bool row, int index) const {
        WhiteRun run;
        int count = row ? WIDTH : HEIGHT;
        for (int i = 0; i < count; ++i) {
            bool white = near(row ? at(i, index) : at(index, i), WHITE, 2);
            if (white && run.begin < 0)
                run.begin = i;
            if (white)
                run.end = i + 1;
        }
        return run;
    }

    // Colours in the middle of the image, away from the overlay text at the top left.
    size_t distinctColours() const {
        std::set<int> colours;
        for (int y = 200; y < 880; ++y)
            for (int x = 500; x < 1420; ++x) {
                Rgb c = at(x, y);
                // Packs the three 8-bit channels into one integer, so that two pixels count as the
                // same colour only if all channels match.
                colours.insert((c.r << 16) | (c.g << 8) | c.b);
            }
        return colours.size();
    }

    std::vector<unsigned char> m_pixels = std::vector<unsigned char>(WIDTH * HEIGHT * 3);
};

TEST_F(SceneTest, FirstFrameShowsTheFrontFaceHeadOnAsACentredWhiteSquare) {
    renderAndRead();
    // The sample points are at the right edge and along the bottom, clear of the overlay text at
    // the top left.
    for (Rgb c : {at(WIDTH - 10, HEIGHT / 2), at(WIDTH - 10, 10), at(10, 10 + 0), at(WIDTH / 2, 10)})
        EXPECT_TRUE(near(c, BACKGROUND, 1)) << c.r << "," << c.g << "," << c.b;
    EXPECT_TRUE(near(at(WIDTH / 2, HEIGHT / 2), WHITE, 0));

    // The face's half edge over the half height seen at distance 1.5: 0.5 / (1.5 tan 30°).
    const double side = 0.57735 * HEIGHT;
    WhiteRun row = whiteRun(true, HEIGHT / 2);
    WhiteRun column = whiteRun(false, WIDTH / 2);
    // The expected side is 0.57735 * 1080, about 623.5 pixels, so whole lengths from 621 to 626
    // pass.
    EXPECT_NEAR(side, row.length(), 3.0);
    EXPECT_NEAR(side, column.length(), 3.0);
    EXPECT_NEAR(WIDTH / 2.0, row.centre(), 1.5);
    EXPECT_NEAR(HEIGHT / 2.0, column.centre(), 1.5);
}

struct PoseCase {
    const char* name;
    float eyeX, eyeZ, heading, pitch;
    Rgb centre;           // colour at the image centre
    int tolerance;
    double squareCentreX; // centre of the white run through the middle row, < 0: no white
    double squareSide;    // its length
};

TEST_F(SceneTest, CameraAndRotationMoveTheLitFaces) {
    const double side = 0.57735 * HEIGHT;
    // The grey follows from (0.50754 * 0.866 + 0.2 * 0.19225) * 255, about 122. Heading 750 is two
    // full turns plus 30. With the eye at x -1 the square is centred near 1583.5 and ends near
    // 1895, still inside the image.
    const PoseCase cases[] = {
        // Diffuse 0.50754 cos 30° plus 0.2 x 0.19225 ambient, the specular term is negligible.
        {"heading 30: front face dims to mid grey", 0, 2, 30, 0, {122, 122, 122}, 2, -1, 0},
        {"heading 750 draws as 30", 0, 2, 750, 0, {122, 122, 122}, 2, -1, 0},
        {"pitch +90 turns the top face to the camera", 0, 2, 0, 90, WHITE, 0, WIDTH / 2.0, side},
        {"pitch -90 turns the bottom face to the camera", 0, 2, 0, -90, WHITE, 0, WIDTH / 2.0, side},
        {"eye x -1 moves the cube right by one edge", -1, 2, 0, 0, BACKGROUND, 1, WIDTH / 2.0 + side,
         side},
        // At the near limit the face covers the full height: half edge over 0.6 tan 30°.
        {"eye z 1.1 fills the height", 0, 1.1f, 0, 0, WHITE, 0, WIDTH / 2.0, 1.4434 * HEIGHT},
        {"eye z 9.0 is far away", 0, 9.0f, 0, 0, WHITE, 0, WIDTH / 2.0, 0.5 / (8.5 * 0.57735) * HEIGHT},
    };
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(c.name);
        demo_testing::resetCamera();
        g_cameraEye[0] = c.eyeX;
        // The target moves with the eye so that the view direction stays parallel to z; moving the
        // eye alone would turn the view as well as shift it.
        g_cameraTarget[0] = c.eyeX;
        g_cameraEye[2] = c.eyeZ;
        g_heading = c.heading;
        g_pitch = c.pitch;
        renderAndRead();

        Rgb centre = at(WIDTH / 2, HEIGHT / 2);
        EXPECT_TRUE(near(centre, c.centre, c.tolerance))
            << centre.r << "," << centre.g << "," << centre.b;
        WhiteRun row = whiteRun(true, HEIGHT / 2);
        // A negative centre marks a pose with no white in the middle row, so there is no run to
        // measure.
        if (c.squareCentreX < 0) {
            EXPECT_EQ(0, row.length());
            continue;
        }
        EXPECT_NEAR(c.squareCentreX, row.centre(), 2.0);
        EXPECT_NEAR(c.squareSide, row.length(), 3.0);
        // Only the 1.1 case gets here. Its square is about 1559 pixels wide, from x 181 to 1739,
        // so the column is white throughout while x 100 still shows background.
        if (c.eyeZ < 1.5f) {
            EXPECT_EQ(HEIGHT, whiteRun(false, WIDTH / 2).length()); // nothing clipped
            EXPECT_TRUE(near(at(100, HEIGHT / 2), BACKGROUND, 1));
        }
    }
}

TEST_F(SceneTest, MultisampledEdgesAreBlendedAndSingleSampledAreNot) {
    g_heading = 30;
    g_pitch = 20;
    renderAndRead();
    size_t singleSampled = distinctColours();
    // build does not reset the camera itself, so the heading and pitch set above carry over to the
    // second image.
    build(4);
    renderAndRead();
    size_t multisampled = distinctColours();

    // Flat faces under a directional light: the background and three face colours.
    EXPECT_LE(singleSampled, 4u);
    // With 4 samples, a pixel on an edge between two colours can mix them in three proportions.
    // Four flat colours form six pairs, so up to 18 blends can join them.
    EXPECT_GE(multisampled, 20u);
}

TEST_F(SceneTest, OneResolveBlitPerMultisampledFrameAndNoneSingleSampled) {
    const int samples[] = {0, 4};
    for (int s : samples) {
        SCOPED_TRACE(s);
        build(s);
        // Clearing the counts after build leaves only the calls made by the frames; the total is
        // cumulative, so frame 3 expects 3.
        platform_testing::resetCallCounts();
        for (int frame = 1; frame <= 3; ++frame) {
            renderFrame();
            EXPECT_EQ(s > 0 ? frame : 0, platform_testing::entryPointCalls("glBlitFramebufferEXT"));
        }
        // Starting at -1 keeps a query that writes nothing from passing as framebuffer 0.
        GLint framebuffer = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
        EXPECT_EQ(0, framebuffer);
    }
}

TEST_F(SceneTest, TheFirstFrameCompilesTheQuadListAndLaterFramesReplayIt) {
    // build has just released the graphics, so the list name must be 0 until the first frame.
    ASSERT_EQ(0u, g_fullScreenQuadList);
    renderFrame();
    GLuint list = g_fullScreenQuadList;
    ASSERT_NE(0u, list);
    EXPECT_TRUE(glIsList(list));
    for (int frame = 0; frame < 3; ++frame) {
        renderFrame();
        EXPECT_EQ(list, g_fullScreenQuadList);
    }
    // The next list name is still unused, so the later frames did not compile another list under
    // it.
    EXPECT_FALSE(glIsList(list + 1));

    // drawFullScreenQuad puts back what it changed.
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(GL_MODELVIEW, mode);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE_ARB));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Elements 2 and 3 are width and height, which must match the window and not the offscreen
    // texture.
    EXPECT_EQ(g_windowWidth, viewport[2]);
    EXPECT_EQ(g_windowHeight, viewport[3]);
}

TEST_F(SceneTest, DrawCubeLeavesLightingAndArraysOff) {
    // drawCube is called here without renderFrame, so the test binds the offscreen target and sets
    // its viewport first.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fbo);
    glViewport(0, 0, g_fboWidth, g_fboHeight);
    drawCube();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(GL_MODELVIEW, mode);
    GLfloat diffuse[4] = {};
    // Material values stay in the context after drawing, so they can be read back here. The
    // diffuse value is the one behind the grey expected in the pose test.
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    EXPECT_FLOAT_EQ(0.50754f, diffuse[0]);
    GLfloat shininess = 0;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(51.2f, shininess);
}

} // namespace
