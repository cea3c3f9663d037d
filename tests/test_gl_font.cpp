// The font atlas: construction, the GDI font's fields, the measured metrics, the grid in the
// texture, the luminance conversion and the failure paths, with the real GDI layer and driver.
#include "src/gl_font.h"

#include "platform/testing.h"
#include "src/demo.h"
#include "tests/support/gl_font_access.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Access = GLFontTestAccess;

namespace {

// Fixture that opens one plain GL window for the whole suite, because creating a font makes a
// texture and so needs a live context. What a test changes in the platform layer is undone after
// it; g_font and the static font quality are not reset here and carry over from one test to the
// next.
class GLFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(test_support::openPlainGLWindow("GLFontTestClass"));
    }
    // g_font is left created by the tests that use it, so it is destroyed here, before its GL
    // context goes away with the window.
    static void TearDownTestSuite() {
        g_font.destroy();
        test_support::closePlainGLWindow("GLFontTestClass");
    }
    // Runs even when an ASSERT has left the test early, so a version override or a fault still set
    // cannot reach the next test.
    void TearDown() override { platform_testing::resetAll(); }
};

// The static object already asked the desktop at load time.
TEST_F(GLFontTest, StaticConstructionReadsTheDesktopResolutionAndChoosesAQuality) {
    EXPECT_EQ(96, Access::logPixelsY());
    EXPECT_TRUE(Access::fontQuality() == CLEARTYPE_QUALITY ||
                Access::fontQuality() == ANTIALIASED_QUALITY);
}

TEST_F(GLFontTest, QualityFollowsTheOperatingSystemVersion) {
    struct Case {
        DWORD major, minor;
        BYTE quality;
    };
    const Case cases[] = {
        {5, 0, ANTIALIASED_QUALITY}, {5, 1, CLEARTYPE_QUALITY},  {5, 2, ANTIALIASED_QUALITY},
        {6, 0, CLEARTYPE_QUALITY},   {10, 0, CLEARTYPE_QUALITY},
    };
    // The quality is shared by all GLFont objects, so the value chosen at load time is kept and
    // put back at the end.
    const BYTE loaded = Access::fontQuality();
    for (const Case& c : cases) {
        platform_testing::setVersionOverride(c.major, c.minor);
        // Zero stands for "not chosen yet": it makes the next constructor look at the version
        // again.
        Access::fontQuality() = 0;
        std::unique_ptr<GLFont> font(new GLFont());
        EXPECT_EQ(c.quality, Access::fontQuality()) << c.major << "." << c.minor;
        // Once chosen, later objects keep it.
        platform_testing::setVersionOverride(c.major == 5 ? 6 : 5, 0);
        // For the 5.0 case this object sees version 6.0, which alone would choose ClearType, yet
        // the antialiased quality from the first object must remain.
        std::unique_ptr<GLFont> later(new GLFont());
        EXPECT_EQ(c.quality, Access::fontQuality()) << c.major << "." << c.minor;
    }
    Access::fontQuality() = loaded;
}

TEST_F(GLFontTest, NextPowerOfTwo) {
    // Pairs of input and result. Powers of two and zero come back unchanged; 160 and 150 are the
    // sides of a ten by ten grid of 16 by 15 cells.
    const int cases[][2] = {{160, 256}, {256, 256}, {0, 0},    {1, 1},
                            {257, 512}, {150, 256}, {96, 128}, {3, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(c[1], Access::nextPowerOfTwo(c[0])) << c[0];
}

TEST_F(GLFontTest, AlphaIsTheLuminanceWithFloatWeights) {
    struct Case {
        BYTE r, g, b;
        unsigned char alpha;
    };
    // The weights are about 0.21 for red, 0.72 for green and 0.07 for blue, and the sum is
    // truncated, not rounded: pure green gives about 182.4 and so 182. White lands just under 255
    // and becomes 254.
    const Case cases[] = {
        {255, 255, 255, 254},
        {0, 0, 0, 0},
        {128, 128, 128, 127},
        {1, 1, 1, 0},
        {255, 0, 0, 54},
        {0, 255, 0, 182},
        {0, 0, 255, 18},
        // Summing the three floats in single precision would give 3 here.
        {3, 3, 3, 2},
    };
    const int count = sizeof(cases) / sizeof(cases[0]);
    Access::DibImage image;
    // Two rows, so that a wrong pitch or row order shows.
    ASSERT_TRUE(Access::createImage(image, count, 2));
    // The pointer arithmetic below relies on rows of four bytes per pixel with no padding.
    ASSERT_EQ(4 * count, Access::pitch(image));
    unsigned char* bits = Access::bits(image);
    for (int i = 0; i < count; ++i) {
        unsigned char* top = bits + 4 * i;
        // The second row holds the cases in reverse. With 8 cases, case 0 sits at pixel 0 of the
        // first row and pixel 7 of the second, so its results are alpha[0] and alpha[15].
        unsigned char* bottom = bits + 4 * count + 4 * (count - 1 - i);
        for (unsigned char* p : {top, bottom}) {
            // A 32-bit DIB stores its pixels as blue, green, red and an unused byte.
            p[0] = cases[i].b;
            p[1] = cases[i].g;
            p[2] = cases[i].r;
            p[3] = 0xA5; // ignored
        }
    }
    // 0xEE is not among the expected values, so a byte the conversion leaves unwritten fails the
    // comparison.
    std::vector<unsigned char> alpha(2 * count, 0xEE);
    GLFont font;
    Access::convertToAlpha(font, image, alpha.data());
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.alpha, alpha[i]) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(c.alpha, alpha[2 * count - 1 - i]) << "second row";
    }
}

TEST_F(GLFontTest, FaceNameIsCopiedOnlyWhenItFitsTheField) {
    // lfFaceName has room for 32 characters including the terminator, so 31 is the longest name
    // that fits.
    const std::string fits(31, 'Q');
    const std::string tooLong(32, 'Q');
    struct Case {
        const std::string& name;
        const char* expected;
    };
    const Case cases[] = {{fits, fits.c_str()}, {tooLong, ""}};
    for (const Case& c : cases) {
        std::unique_ptr<GLFont> font(new GLFont());
        // fontconfig stands in a face for a name it does not know.
        ASSERT_TRUE(font->create(c.name.c_str(), 10)) << c.name;
        // A name that is too long leaves the field empty rather than cut short, and create() still
        // succeeds.
        EXPECT_STREQ(c.expected, Access::logFont(*font).lfFaceName);
        EXPECT_FALSE(Access::faceName(*font).empty());
        EXPECT_NE(c.name, Access::faceName(*font));
        font->destroy();
    }
}

TEST_F(GLFontTest, ArialBoldAtTenPointsHasTheExpectedMetricsAndAtlas) {
    ASSERT_TRUE(g_font.create("Arial", 10));

    const LOGFONTA& lf = Access::logFont(g_font);
    // Ten points at 96 dpi are 10 * 96 / 72 = 13.3 pixels, rounded to 13. The minus sign asks GDI
    // for that character height instead of a cell height.
    EXPECT_EQ(-13, lf.lfHeight);
    EXPECT_EQ(FW_BOLD, lf.lfWeight);
    EXPECT_EQ(OUT_STROKE_PRECIS, lf.lfOutPrecision);
    EXPECT_EQ(CLIP_STROKE_PRECIS, lf.lfClipPrecision);
    EXPECT_EQ(Access::fontQuality(), lf.lfQuality);
    EXPECT_STREQ("Arial", lf.lfFaceName);
    // fontconfig's metric-compatible stand-in for Arial.
    EXPECT_EQ("Liberation Sans", Access::faceName(g_font));

    HWND desktop = GetDesktopWindow();
    HDC hdc = GetDCEx(desktop, NULL, DCX_CACHE | DCX_WINDOW);
    ASSERT_NE(nullptr, hdc);
    // Measures the font independently of GLFont's stored values. The previous font is selected
    // back before the DC is released, so that the DC does not keep hold of g_font's handle.
    HGDIOBJ previous = SelectObject(hdc, Access::font(g_font));
    TEXTMETRICA tm = {};
    EXPECT_TRUE(GetTextMetricsA(hdc, &tm));
    SelectObject(hdc, previous);
    ReleaseDC(desktop, hdc);
    EXPECT_EQ(12, tm.tmAscent);
    EXPECT_EQ(3, tm.tmDescent);
    EXPECT_EQ(15, tm.tmHeight);
    EXPECT_EQ(0, tm.tmExternalLeading);

    EXPECT_EQ(15, Access::cellHeight(g_font));
    EXPECT_EQ(15, Access::charHeight(g_font));
    EXPECT_EQ(13, Access::maxCharWidth(g_font));
    EXPECT_EQ(7, Access::avgCharWidth(g_font));
    EXPECT_EQ(16, Access::cellWidth(g_font));

    GLint width = 0, height = 0, format = 0;
    ASSERT_NE(0u, Access::texture(g_font));
    glBindTexture(GL_TEXTURE_2D, Access::texture(g_font));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Ten cells of 16 pixels make 160 and ten of 15 make 150; both sides round up to 256.
    EXPECT_EQ(256, width);
    EXPECT_EQ(256, height);
    EXPECT_EQ(GL_ALPHA, format);
}

TEST_F(GLFontTest, GlyphRectanglesStartAtTheirCellsAndAreAsWideAsTheAdvance) {
    ASSERT_TRUE(g_font.create("Arial", 10));
    struct Case {
        char c;
        int column, row;
    };
    // The cell index is the character code minus that of the space, with ten cells to a row: 'W'
    // is 87 - 32 = 55, hence column 5, row 5.
    const Case cases[] = {{' ', 0, 0}, {'A', 3, 3}, {'W', 5, 5}, {'~', 4, 9}};
    for (const Case& c : cases) {
        const GLFont::Glyph& g = Access::glyph(g_font, c.c);
        EXPECT_GT(g.width, 0) << c.c;
        const float s0 = c.column * 16 / 256.0f;
        // The right edge follows the glyph's own width, not the 16 pixel cell, so the unused rest
        // of the cell is left out of the quad.
        const float s1 = (c.column * 16 + g.width) / 256.0f;
        const float t0 = c.row * 15 / 256.0f;
        const float t1 = (c.row + 1) * 15 / 256.0f;
        // Corner order is top left, bottom left, top right, bottom right, with t growing downwards
        // from the first row of cells.
        const float expected[8] = {s0, t0, s0, t1, s1, t0, s1, t1};
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(expected[i], g.texCoords[i]) << c.c << " coordinate " << i;
    }
    EXPECT_EQ(13, Access::glyph(g_font, '@').width) << "the widest";
}

// Every glyph has ink inside its own cell; the five cells after the tilde and everything outside
// the grid stay empty.
TEST_F(GLFontTest, AtlasHoldsEveryGlyphInItsCellAndNothingElse) {
    ASSERT_TRUE(g_font.create("Arial", 10));
    const int size = 256, cw = 16, ch = 15;
    std::vector<unsigned char> alpha(size * size, 0xEE);
    glBindTexture(GL_TEXTURE_2D, Access::texture(g_font));
    // Rows of 256 one-byte texels meet GL's default pack alignment of four, so they arrive without
    // gaps.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    std::vector<int> inkPerCell(100, 0);
    int inkOutsideGrid = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (alpha[y * size + x] == 0)
                continue;
            if (x >= 10 * cw || y >= 10 * ch)
                ++inkOutsideGrid;
            else
                ++inkPerCell[(y / ch) * 10 + x / cw];
        }
    }
    EXPECT_EQ(0, inkOutsideGrid);
    EXPECT_EQ(0, inkPerCell[0]) << "the space";
    for (int i = 1; i < GLFont::GLYPH_COUNT; ++i)
        EXPECT_GT(inkPerCell[i], 0) << "glyph " << char(GLFont::CHAR_FIRST + i);
    for (int i = GLFont::GLYPH_COUNT; i < 100; ++i)
        EXPECT_EQ(0, inkPerCell[i]) << "cell " << i;

    // A full stem: white text converts to the top alpha.
    int strongest = 0;
    for (unsigned char a : alpha)
        strongest = a > strongest ? a : strongest;
    // White converts to 254 at most, so the bound lies a little below that.
    EXPECT_GE(strongest, 250);
}

TEST_F(GLFontTest, FailuresReleaseTheNewFontAndReportFalse) {
    const platform_testing::Fault faults[] = {
        platform_testing::Fault::GetDCExDesktop,
        platform_testing::Fault::CreateCompatibleDC,
        platform_testing::Fault::CreateDIBSection,
    };
    for (platform_testing::Fault fault : faults) {
        // A new object for each fault, so the null font and zero texture checked below cannot be
        // left from an earlier success.
        std::unique_ptr<GLFont> font(new GLFont());
        platform_testing::setFault(fault, true);
        EXPECT_FALSE(font->create("Arial", 10)) << int(fault);
        // Cleared before the next round, so that each round fails at its own call only.
        platform_testing::setFault(fault, false);
        EXPECT_EQ(nullptr, Access::font(*font));
        EXPECT_EQ(0u, Access::texture(*font));
    }
}

TEST_F(GLFontTest, AFontThatCannotBeMadeLeavesTheEarlierOneInPlace) {
    std::unique_ptr<GLFont> font(new GLFont());
    ASSERT_TRUE(font->create("Arial", 10));
    HFONT earlierFont = Access::font(*font);
    GLuint earlierTexture = Access::texture(*font);

    // Stays set until TearDown; destroy() below does not depend on it.
    platform_testing::setFault(platform_testing::Fault::CreateFontIndirect, true);
    EXPECT_FALSE(font->create("Arial", 12));
    EXPECT_EQ(earlierFont, Access::font(*font));
    EXPECT_EQ(earlierTexture, Access::texture(*font));
    // Comparing names is not enough: the texture must also still exist in the driver.
    EXPECT_EQ(GL_TRUE, glIsTexture(earlierTexture));

    font->destroy();
    EXPECT_EQ(nullptr, Access::font(*font));
    EXPECT_EQ(0u, Access::texture(*font));
    EXPECT_EQ(GL_FALSE, glIsTexture(earlierTexture));
    // Destroying twice must do no harm, as the first call has already emptied the object.
    font->destroy();
}

TEST_F(GLFontTest, CreatingAgainReplacesTheTexture) {
    std::unique_ptr<GLFont> font(new GLFont());
    ASSERT_TRUE(font->create("Arial", 10));
    GLuint first = Access::texture(*font);
    // No destroy() in between: create() itself has to let go of the earlier texture.
    ASSERT_TRUE(font->create("Arial", 20));
    EXPECT_NE(0u, Access::texture(*font));
    // The driver may hand the freed name out again.
    EXPECT_TRUE(Access::texture(*font) == first || !glIsTexture(first));
    // 15 is the cell height at ten points, so a taller cell shows that the metrics were measured
    // anew.
    EXPECT_GT(Access::cellHeight(*font), 15);
    font->destroy();
}

} // namespace
