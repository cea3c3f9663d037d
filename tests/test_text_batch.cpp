// The text pass: layout rules, the fixed batch and its flushes, drop shadows, and the GL state a
// pass sets and puts back, rendered into the demo's own offscreen framebuffer.
#include "src/gl_font.h"

#include "src/GL_EXT_framebuffer_object.h"
#include "src/demo.h"
#include "tests/support/gl_font_access.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Access = GLFontTestAccess;

namespace {

// The -1 start value survives a failed query, since GL writes nothing on error, so a failure
// cannot pass for an expected 0 or stack depth.
GLint integer(GLenum pname) {
    GLint value = -1;
    glGetIntegerv(pname, &value);
    return value;
}

// One window, framebuffer and font serve the whole suite, so a test that changes matrices, enables
// or window visibility must undo that itself. SetUp and TearDown reset just the binding, viewport,
// buffers, drop shadow and text colour.
class TextBatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The window comes first because its GL context has to be current before the framebuffer
        // and font can be created.
        ASSERT_NO_FATAL_FAILURE(test_support::openPlainGLWindow("TextBatchTestClass"));
        ASSERT_NO_THROW(createFBO());
        ASSERT_TRUE(g_font.create("Arial", 10));
    }
    static void TearDownTestSuite() {
        // GL objects must go while the context still exists, hence before the window closes.
        releaseGraphics();
        test_support::closePlainGLWindow("TextBatchTestClass");
    }

    // The window is never shown, so there is no foreground window and the pass takes its size
    // from the viewport: one unit per framebuffer pixel.
    void SetUp() override {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fbo);
        glViewport(0, 0, g_fboWidth, g_fboHeight);
        // Clearing to zero makes undrawn pixels read as red 0, which the ink count relies on.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override {
        // The font outlives the test, so a shadow left on would double the quads queued by the
        // next one.
        Access::dropShadow(g_font) = false;
        g_font.setColor(1, 1, 1, 1);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }

    // Red channel of the framebuffer, rows from the top like the text's coordinates.
    std::vector<unsigned char> readRed(int width, int height) {
        std::vector<unsigned char> bottomUp(width * height);
        // The default alignment of 4 would pad rows (width 10 to 12 bytes) and overrun a buffer of
        // exactly width * height.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL counts rows from the bottom, so the top rows begin at g_fboHeight - height; height
        // must not exceed the framebuffer's.
        glReadPixels(0, g_fboHeight - height, width, height, GL_RED, GL_UNSIGNED_BYTE,
                     bottomUp.data());
        std::vector<unsigned char> topDown(width * height);
        // Flips the rows: with height 3, output row 0 is taken from source row 2.
        for (int y = 0; y < height; ++y)
            std::copy(bottomUp.begin() + (height - 1 - y) * width,
                      bottomUp.begin() + (height - y) * width, topDown.begin() + y * width);
        return topDown;
    }
};

struct Placed {
    char c;
    int dx, dy; // from the text's origin; dy in lines
    bool operator==(const Placed& o) const { return c == o.c && dx == o.dx && dy == o.dy; }
};

std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << "'" << p.c << "' at +" << p.dx << ", line " << p.dy;
}

// Which glyph each queued quad shows and where, read back from the batch.
std::vector<Placed> queuedGlyphs(int x, int y) {
    std::vector<Placed> placed;
    const int lineHeight = Access::cellHeight(g_font);
    const GLFont::TextVertex* v = Access::vertices(g_font);
    // Four vertices make a quad, and the first is its top left corner, which gives both position
    // and identity.
    for (int q = 0; q < Access::quadCount(g_font); ++q, v += 4) {
        // Stays '?' when no glyph matches. The search starts at 33 because a space queues no quad.
        char shown = '?';
        for (int c = 33; c <= 126; ++c) {
            const GLFont::Glyph& g = Access::glyph(g_font, char(c));
            if (g.texCoords[0] == v[0].s && g.texCoords[1] == v[0].t)
                shown = char(c);
        }
        placed.push_back({shown, v[0].x - x, (v[0].y - y) / lineHeight});
        // The division above truncates, so a quad placed between two lines would otherwise pass as
        // lying on one.
        EXPECT_EQ(0, (v[0].y - y) % lineHeight);
    }
    return placed;
}

TEST_F(TextBatchTest, LayoutFollowsLineFeedsReturnsTabsAndSkipsOtherCharacters) {
    const int a = Access::glyph(g_font, 'A').width;
    const int space = Access::glyph(g_font, ' ').width;
    // With a zero-width space the tab and space cases would all expect the same place and prove
    // nothing.
    ASSERT_GT(space, 0);
    struct Case {
        const char* text;
        std::vector<Placed> expected;
    };
    // Either line character moves down a line, so "\r\n" moves two. A space right after '\r' adds
    // no width, while one after '\n' does. A tab is a fixed advance of four spaces, not a stop: "
    // \tA" puts A at 5 spaces, not 4. Control characters and bytes above 126 take no room. The
    // last literal is split so that B is not read as part of the hex escape.
    const Case cases[] = {
        {"A\nB", {{'A', 0, 0}, {'B', 0, 1}}},
        {"A\r\nB", {{'A', 0, 0}, {'B', 0, 2}}},
        {"A\r B", {{'A', 0, 0}, {'B', 0, 1}}},
        {"A\n B", {{'A', 0, 0}, {'B', space, 1}}},
        {"A B", {{'A', 0, 0}, {'B', a + space, 0}}},
        {" \tA", {{'A', 5 * space, 0}}},
        {"A\tB", {{'A', 0, 0}, {'B', a + 4 * space, 0}}},
        {"A\x01\x08\x0b\x1b\x7f\x80\xa0\xe9\xff"
         "B",
         {{'A', 0, 0}, {'B', a, 0}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Begins a new pass per case: quads left from the previous text would show up in this
        // one's list.
        g_font.beginText();
        g_font.drawText(5, 7, c.text);
        EXPECT_EQ(c.expected, queuedGlyphs(5, 7)) << testing::PrintToString(std::string(c.text));
        g_font.endText();
    }
}

TEST_F(TextBatchTest, AQuadCoversTheGlyphRectangleInColourCounterClockwise) {
    const GLFont::Glyph& g = Access::glyph(g_font, 'W');
    const int h = Access::cellHeight(g_font);
    g_font.beginText();
    g_font.setColor(0.25f, 0.5f, 0.75f, 1.0f);
    g_font.drawGlyph('W', 30, 40);
    ASSERT_EQ(1, Access::quadCount(g_font));
    const GLFont::TextVertex* v = Access::vertices(g_font);
    // Top left, bottom left, bottom right, top right: counter-clockwise on screen, as y grows
    // downwards.
    const int expected[4][2] = {{30, 40}, {30, 40 + h}, {30 + g.width, 40 + h}, {30 + g.width, 40}};
    // The glyph stores its corners in strip order, with top right before bottom right, so the last
    // two pairs swap to follow the quad's order.
    const float st[4][2] = {{g.texCoords[0], g.texCoords[1]},
                            {g.texCoords[2], g.texCoords[3]},
                            {g.texCoords[6], g.texCoords[7]},
                            {g.texCoords[4], g.texCoords[5]}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i][0], v[i].x) << i;
        EXPECT_EQ(expected[i][1], v[i].y) << i;
        EXPECT_EQ(st[i][0], v[i].s) << i;
        EXPECT_EQ(st[i][1], v[i].t) << i;
        EXPECT_EQ(0.25f, v[i].r);
        EXPECT_EQ(0.5f, v[i].g);
        EXPECT_EQ(0.75f, v[i].b);
        EXPECT_EQ(1.0f, v[i].a);
    }
    g_font.endText();
}

// 300 glyphs, each in its own 20 x 20 square: all of them must reach the framebuffer, 256 from
// the flush inside the pass and 44 from endText.
TEST_F(TextBatchTest, ThreeHundredGlyphsAreDrawnAsAFullBatchAndTheRest) {
    const int columns = 20, rows = 15, square = 20;
    // The squares are measured in framebuffer pixels, which holds for text units just while no
    // foreground window sets the scale.
    ASSERT_EQ(nullptr, GetForegroundWindow());
    g_font.beginText();
    g_font.setColor(1, 1, 0, 1);
    for (int i = 0; i < columns * rows; ++i) {
        g_font.drawGlyph('#', (i % columns) * square, (i / columns) * square);
        // The flush comes with the 256th glyph itself, not when a 257th finds the batch full: the
        // count goes from 255 to 0 and the write position returns to the start.
        if (i + 1 == 255) {
            EXPECT_EQ(255, Access::quadCount(g_font));
        }
        if (i + 1 == 256) {
            EXPECT_EQ(0, Access::quadCount(g_font));
            EXPECT_EQ(Access::vertices(g_font), Access::nextVertex(g_font));
        }
    }
    EXPECT_EQ(44, Access::quadCount(g_font));
    g_font.endText();
    // endText draws the remainder but leaves the count standing; it is the next beginText that has
    // to start from empty.
    EXPECT_EQ(44, Access::quadCount(g_font));

    // Reads 400 x 320 pixels, one row of squares more than was drawn, so squares 300 to 319 can
    // show that nothing spilled below.
    const std::vector<unsigned char> red = readRed(columns * square, rows * square + square);
    int inked = 0;
    for (int i = 0; i < columns * rows + columns; ++i) {
        const int x0 = (i % columns) * square, y0 = (i / columns) * square;
        bool ink = false;
        for (int y = y0; y < y0 + square; ++y)
            for (int x = x0; x < x0 + square; ++x)
                ink = ink || red[y * columns * square + x] > 128;
        // One pixel above half intensity is enough, so faint smoothed edges alone do not count.
        // The yellow text has full red, the channel read here.
        inked += ink;
        if (i >= columns * rows) {
            EXPECT_FALSE(ink) << "square " << i << " was never drawn into";
        }
    }
    EXPECT_EQ(columns * rows, inked);
}

TEST_F(TextBatchTest, DropShadowsComeFirstAndHalveTheGlyphsPerBatch) {
    Access::dropShadow(g_font) = true;
    g_font.beginText();
    g_font.setColor(1, 1, 0, 1);
    // A shadowed glyph takes two quads, so 127 glyphs queue 254 and the 128th fills the batch to
    // 256 and flushes it.
    for (int i = 0; i < 127; ++i)
        g_font.drawGlyph('x', 0, 0);
    EXPECT_EQ(254, Access::quadCount(g_font));
    g_font.drawGlyph('x', 0, 0);
    EXPECT_EQ(0, Access::quadCount(g_font));

    const GLFont::Glyph& g = Access::glyph(g_font, 'A');
    const int h = Access::cellHeight(g_font);
    g_font.drawGlyph('A', 10, 20);
    ASSERT_EQ(2, Access::quadCount(g_font));
    const GLFont::TextVertex* v = Access::vertices(g_font);
    // The shadow is the first quad, one unit right and down: the glyph at (10, 20) has its shadow
    // at (11, 21). The glyph follows in vertices 4 to 7, so it is drawn over the shadow.
    const int shadow[4][2] = {{11, 21}, {11, 21 + h}, {11 + g.width, 21 + h}, {11 + g.width, 21}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(shadow[i][0], v[i].x) << i;
        EXPECT_EQ(shadow[i][1], v[i].y) << i;
        // The sum covers all three channels at once: black gives 0.
        EXPECT_EQ(0.0f, v[i].r + v[i].g + v[i].b);
        EXPECT_EQ(1.0f, v[i].a);
        EXPECT_EQ(v[i].s, v[i + 4].s);
        EXPECT_EQ(v[i].t, v[i + 4].t);
        EXPECT_EQ(shadow[i][0] - 1, v[i + 4].x);
        EXPECT_EQ(shadow[i][1] - 1, v[i + 4].y);
        EXPECT_EQ(1.0f, v[i + 4].r);
        EXPECT_EQ(1.0f, v[i + 4].g);
    }
    g_font.endText();
}

TEST_F(TextBatchTest, EndTextPutsBackWhatBeginTextChanged) {
    // Both matrices are made non-identity, so a pass that merely loaded identity at its end would
    // be noticed. The outer pushes let the test undo its own changes.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(3, 4, 5);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glScalef(2, 2, 2);
    glEnable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glColor4f(0.25f, 0.5f, 0.75f, 0.125f);
    const GLint projectionDepth = integer(GL_PROJECTION_STACK_DEPTH);
    const GLint modelviewDepth = integer(GL_MODELVIEW_STACK_DEPTH);
    GLfloat projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);

    g_font.beginText();
    // Read inside the pass: it must push one level on both stacks, leaving the caller's matrices
    // underneath.
    EXPECT_EQ(projectionDepth + 1, integer(GL_PROJECTION_STACK_DEPTH));
    EXPECT_EQ(modelviewDepth + 1, integer(GL_MODELVIEW_STACK_DEPTH));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    g_font.setColor(0, 1, 0, 1);
    g_font.drawText(0, 0, "Colour");
    g_font.endText();

    EXPECT_EQ(projectionDepth, integer(GL_PROJECTION_STACK_DEPTH));
    EXPECT_EQ(modelviewDepth, integer(GL_MODELVIEW_STACK_DEPTH));
    // The pass began in projection mode, so this is a fixed end state and not the caller's mode.
    // Blending and texturing likewise end disabled although they were enabled before; lighting,
    // the matrices and the current colour do return to the caller's values.
    EXPECT_EQ(GL_MODELVIEW, integer(GL_MATRIX_MODE));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(0, integer(GL_TEXTURE_BINDING_2D));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    GLfloat colour[4], projectionAfter[16], modelviewAfter[16];
    // Drawing from a colour array leaves GL's current colour undefined, so the pass has to set it
    // back explicitly.
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glGetFloatv(GL_PROJECTION_MATRIX, projectionAfter);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewAfter);
    EXPECT_EQ(0.25f, colour[0]);
    EXPECT_EQ(0.5f, colour[1]);
    EXPECT_EQ(0.75f, colour[2]);
    EXPECT_EQ(0.125f, colour[3]);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(projection[i], projectionAfter[i]) << i;
        EXPECT_EQ(modelview[i], modelviewAfter[i]) << i;
    }

    // The checks above do not return on failure, so this clean-up runs even then and later tests
    // start with the original matrices.
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// With no foreground window the pass spreads the viewport's size over the viewport, so text
// lands on framebuffer pixels one to one.
TEST_F(TextBatchTest, WithoutAForegroundWindowTheViewportSetsTheProjection) {
    ASSERT_EQ(nullptr, GetForegroundWindow());
    glViewport(0, 0, 200, 100);
    g_font.beginText();
    GLfloat m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    g_font.endText();
    // The matrix is column-major: 0 and 5 are the scales, 12 and 13 the offsets. At width 200, x =
    // 0 maps to -1 and x = 200 to 200 * 0.01 - 1 = 1; the negative y scale puts y = 0 at the top.
    EXPECT_FLOAT_EQ(2.0f / 200, m[0]);
    EXPECT_FLOAT_EQ(-2.0f / 100, m[5]);
    EXPECT_FLOAT_EQ(-1.0f, m[12]);
    EXPECT_FLOAT_EQ(1.0f, m[13]);
}

TEST_F(TextBatchTest, TheForegroundWindowsClientAreaSetsTheProjection) {
    ShowWindow(g_hWnd, SW_SHOWNORMAL);
    const HWND foreground = GetForegroundWindow();
    RECT client = {};
    GetClientRect(g_hWnd, &client);
    g_font.beginText();
    GLfloat m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    g_font.endText();
    ShowWindow(g_hWnd, SW_HIDE);
    // Asserted after the window is hidden again: an early return while it was shown would leave a
    // foreground window for the tests that need none.
    ASSERT_EQ(g_hWnd, foreground);
    // Guards the division below against an empty client area.
    ASSERT_GT(client.right, 0);
    EXPECT_FLOAT_EQ(2.0f / client.right, m[0]);
    EXPECT_FLOAT_EQ(-2.0f / client.bottom, m[5]);
}

TEST_F(TextBatchTest, CharactersOutsideTheGlyphRangeFailTheAssertion) {
    // This style runs the death test in a freshly started process instead of going on in a fork,
    // where the driver's threads would be missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 31 and 127 lie just outside the range from space to '~'; '\xe9' is -23 or 233 depending on
    // the signedness of char, and outside either way.
    const char outside[] = {31, 127, '\xe9'};
    for (char c : outside) {
        // The pass is opened in the child process, which dies with it, so the parent's font has no
        // pass left open.
        EXPECT_DEATH(
            {
                g_font.beginText();
                g_font.drawGlyph(c, 0, 0);
            },
            "Assertion failed: ch >= CHAR_FIRST && ch <= CHAR_LAST, unit gl_font")
            << int(c);
    }
}

} // namespace
