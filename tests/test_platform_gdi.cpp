// GDI services of the Linux layer: font matching and metrics on fontconfig/FreeType, DIB
// sections, text drawn into them, object selection and lifetime, device capabilities.
// GoogleTest first: Xlib's None and Bool macros would break its headers.
#include <gtest/gtest.h>

#include "platform/linux/core/gdi32_internal.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Leaves the LOGFONTA fields it doesn't name at zero, and snprintf cuts a long face so that it
// still ends in a terminator. The caller owns the handle and must select it out of its contexts
// before DeleteObject will accept it.
HFONT makeFont(const char* face, LONG height, LONG weight = FW_BOLD,
               BYTE quality = ANTIALIASED_QUALITY) {
    LOGFONTA lf = {};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfQuality = quality;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
    return CreateFontIndirectA(&lf);
}

// A memory context with a 32-bit DIB selected, as the font atlas builds one.
class Dib {
  public:
    // Checks nothing itself: a step that fails leaves its handle null, and valid() reports it. The
    // sign of biHeight sets the row order in memory, negative meaning that the first row is the
    // top one.
    Dib(int width, int height, bool topDown = true) : m_width(width), m_height(height) {
        m_hdc = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = topDown ? -height : height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_hdc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint8_t*>(bits);
        m_topDown = topDown;
        m_previous = SelectObject(m_hdc, m_bitmap);
    }
    // The order matters: DeleteObject refuses a bitmap that is still selected, so the previous one
    // goes back first, then the bitmap is deleted, then its context.
    ~Dib() {
        SelectObject(m_hdc, m_previous);
        DeleteObject(m_bitmap);
        DeleteDC(m_hdc);
    }
    // The object owns a context and a bitmap; a copy would delete the same handles a second time.
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    HDC hdc() const { return m_hdc; }
    HBITMAP bitmap() const { return m_bitmap; }
    // m_previous is null when SelectObject refused the bitmap, so this also shows that drawing
    // really lands in m_bits.
    bool valid() const { return m_hdc && m_bitmap && m_bits && m_previous; }
    // Blue, green, red of the pixel in image coordinates (row 0 at the top).
    const uint8_t* pixel(int x, int y) const {
        // A bottom-up DIB stores its last row first: with a height of 32, y = 0 is memory row 31
        // and y = 31 is memory row 0.
        int row = m_topDown ? y : m_height - 1 - y;
        // Four bytes per pixel leave no row padding. In a 64 wide top-down image, pixel (3, 2)
        // starts at 2 * 4 * 64 + 4 * 3 = 524. The coordinates aren't checked, so callers must stay
        // inside the image.
        return m_bits + size_t(row) * 4 * m_width + 4 * x;
    }
    // Reads the green byte, which stands for the brightness only where the three channels are
    // equal.
    int grey(int x, int y) const { return pixel(x, y)[1]; }
    // Black counts as no ink and the fourth byte is ignored, so tests that look for ink draw in a
    // colour other than black over a black or zero-filled image.
    bool inked(int x, int y) const {
        const uint8_t* p = pixel(x, y);
        return p[0] || p[1] || p[2];
    }

  private:
    int m_width, m_height;
    bool m_topDown = true;
    HDC m_hdc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    uint8_t* m_bits = nullptr;
};

// The ink rectangle of the image, as [left, right) x [top, bottom); empty when nothing is inked.
struct InkBox {
    // The starting values are reversed so that the first inked pixel replaces all four through min
    // and max; until then right stays below left, which is what empty() tests.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool empty() const { return right < left; }
};
// The caller passes the size, which must not exceed the DIB's. A single inked pixel at (10, 20)
// gives left 10, right 11, top 20 and bottom 21.
InkBox inkBox(const Dib& dib, int width, int height) {
    InkBox box;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (dib.inked(x, y)) {
                // Left and top take the pixel itself, while right and bottom take one past it, so
                // right - left is the width in pixels.
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x + 1);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

// Text metrics of the font in a fresh memory context.
TEXTMETRICA metricsOf(HFONT font) {
    // Zeroed first, so a failed query yields zero metrics besides the failed expectation.
    TEXTMETRICA tm = {};
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    EXPECT_TRUE(GetTextMetricsA(dc, &tm));
    // With the font out of the context again, the caller can delete it at once.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return tm;
}

// The name stays an empty string if the query writes nothing, which callers can test with empty().
std::string faceOf(HFONT font) {
    char name[128] = {};
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    GetTextFaceA(dc, sizeof name, name);
    SelectObject(dc, previous);
    DeleteDC(dc);
    return name;
}

// "Arial" bold at 10 points on a 96 dpi desktop, as the font atlas asks for it.
class AtlasFont : public ::testing::Test {
  protected:
    // m_dib is a member, so it exists before SetUp and outlives TearDown. A failed assertion here
    // skips the test body, but GoogleTest still runs TearDown.
    void SetUp() override {
        m_font = makeFont("Arial", -13);
        ASSERT_NE(m_font, nullptr);
        m_previousFont = SelectObject(m_dib.hdc(), m_font);
        ASSERT_NE(m_previousFont, nullptr);
        ASSERT_TRUE(GetTextMetricsA(m_dib.hdc(), &m_tm));
    }
    // The font has to leave the context before it can be deleted; the expectation on DeleteObject
    // therefore also catches a test that left it selected somewhere else.
    void TearDown() override {
        SelectObject(m_dib.hdc(), m_previousFont);
        EXPECT_TRUE(DeleteObject(m_font));
    }
    // Width in pixels of one character in the selected font. The length is passed as 1, so the
    // lone char needs no terminator.
    int advance(char c) {
        SIZE size = {};
        EXPECT_TRUE(GetTextExtentPoint32A(m_dib.hdc(), &c, 1, &size));
        return size.cx;
    }

    Dib m_dib{256, 256};
    HFONT m_font = nullptr;
    HGDIOBJ m_previousFont = nullptr;
    TEXTMETRICA m_tm = {};
};

TEST_F(AtlasFont, ArialBoldMatchesLiberationSansWithGdiFigures) {
    char name[128] = {};
    // The result counts the terminator: 15 characters of "Liberation Sans" and one more make 16.
    EXPECT_EQ(GetTextFaceA(m_dib.hdc(), sizeof name, name), 16);
    EXPECT_STREQ(name, "Liberation Sans");
    // The figures hang together: ascent 12 plus descent 3 is the height of 15, and taking off the
    // internal leading of 2 leaves the em of 13 that was asked for with -13.
    EXPECT_EQ(m_tm.tmAscent, 12);
    EXPECT_EQ(m_tm.tmDescent, 3);
    EXPECT_EQ(m_tm.tmHeight, 15);
    EXPECT_EQ(m_tm.tmInternalLeading, 2);
    EXPECT_EQ(m_tm.tmExternalLeading, 0);
    EXPECT_EQ(m_tm.tmWeight, FW_BOLD);

    int sum = 0, widest = 0;
    // The 95 printable ASCII characters, 32 to 126.
    for (int c = 32; c <= 126; ++c) {
        int w = advance(char(c));
        sum += w;
        widest = std::max(widest, w);
    }
    EXPECT_EQ(widest, 13);
    // Integer division: a sum from 665 to 759 gives 7.
    EXPECT_EQ(sum / 95, 7);

    // The extent of a string must equal the sum of its characters' own advances, with no kerning
    // between pairs. Text placed glyph by glyph then comes out as wide as the measured string.
    const char text[] = "Window size: 960 x 540";
    int singles = 0;
    for (const char* p = text; *p; ++p)
        singles += advance(*p);
    SIZE size = {};
    ASSERT_TRUE(GetTextExtentPoint32A(m_dib.hdc(), text, int(strlen(text)), &size));
    EXPECT_EQ(size.cx, singles);
    EXPECT_EQ(size.cy, 15);
}

TEST_F(AtlasFont, TextFaceIsTruncatedAndCountsItsTerminator) {
    // The count is the buffer size including the terminator: 5 leaves room for "Libe", 1 for the
    // terminator alone. A count of zero or less returns 0 and must not touch the buffer, hence the
    // "untouched" it is filled with.
    struct Case {
        int count;
        int result;
        const char* text;
    } cases[] = {
        {128, 16, "Liberation Sans"}, {16, 16, "Liberation Sans"}, {5, 5, "Libe"}, {1, 1, ""},
        {0, 0, "untouched"},          {-3, 0, "untouched"}};
    for (const Case& c : cases) {
        char buffer[32] = "untouched";
        EXPECT_EQ(GetTextFaceA(m_dib.hdc(), c.count, buffer), c.result) << c.count;
        EXPECT_STREQ(buffer, c.text) << c.count;
    }
    // A null buffer asks for the size needed, so the count of 0 doesn't matter here, unlike in the
    // case above with a real buffer.
    EXPECT_EQ(GetTextFaceA(m_dib.hdc(), 0, nullptr), 16);
}

TEST_F(AtlasFont, WhiteHOnBlackSitsInItsCellOnTheBaseline) {
    const RECT all = {0, 0, 256, 256};
    ASSERT_TRUE(FillRect(m_dib.hdc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    // The setters return the previous value, so these two lines also check the defaults of a fresh
    // context: black text and an opaque background.
    EXPECT_EQ(SetTextColor(m_dib.hdc(), RGB(255, 255, 255)), RGB(0, 0, 0));
    EXPECT_EQ(SetBkMode(m_dib.hdc(), TRANSPARENT), OPAQUE);
    ASSERT_TRUE(TextOutA(m_dib.hdc(), 10, 20, "H", 1));

    InkBox box = inkBox(m_dib, 256, 256);
    ASSERT_FALSE(box.empty());
    EXPECT_GE(box.left, 10);
    // The H may not reach past its own advance, or it would run into the next character.
    EXPECT_LE(box.right, 10 + advance('H'));
    EXPECT_GE(box.top, 20);
    // TextOutA places the top of the cell at y = 20, and with an ascent of 12 the last row above
    // the baseline is 20 + 12 - 1 = 31. The box's bottom is exclusive, hence the - 1 on the left.
    EXPECT_EQ(box.bottom - 1, 20 + m_tm.tmAscent - 1) << "the bottom of H rests on the baseline";
    EXPECT_GE(box.bottom - box.top, 8) << "cap height";

    int greyLevels = 0, full = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            const uint8_t* p = m_dib.pixel(x, y);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "grey rendering at " << x << "," << y;
            // The comparison adds 0 or 1. Values strictly between 0 and 255 are partly covered
            // edge pixels, while 255 is a fully covered one.
            greyLevels += p[1] > 0 && p[1] < 255;
            full += p[1] == 255;
        }
    EXPECT_GT(greyLevels, 0) << "antialiased";
    EXPECT_GT(full, 10) << "solid stems";
}

// Single-colour ink shows which byte belongs to which channel and that blending works on each
// channel separately, first over black and then over white.
TEST_F(AtlasFont, TextColourBlendsOverThePixelsByCoverage) {
    const RECT all = {0, 0, 256, 256};
    FillRect(m_dib.hdc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(m_dib.hdc(), TRANSPARENT);
    SetTextColor(m_dib.hdc(), RGB(255, 0, 0));
    TextOutA(m_dib.hdc(), 0, 0, "Wg", 2);
    int red = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t* p = m_dib.pixel(x, y);
            // Red is the third byte of a pixel, so over black the blue and green bytes must stay 0
            // whatever the coverage.
            EXPECT_EQ(p[0] | p[1], 0) << x << "," << y;
            red += p[2] > 0;
        }
    EXPECT_GT(red, 20);

    // Over white, blue ink keeps the blue channel and darkens the others by coverage.
    const RECT right = {100, 0, 256, 40};
    FillRect(m_dib.hdc(), &right, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(m_dib.hdc(), RGB(0, 0, 255));
    TextOutA(m_dib.hdc(), 110, 5, "Wg", 2);
    int darkened = 0;
    // The scan stays within the white rectangle, so a pixel without ink reads 255 in all channels.
    // A half covered one keeps blue at 255, while green and red both fall to about half.
    for (int y = 0; y < 40; ++y)
        for (int x = 100; x < 150; ++x) {
            const uint8_t* p = m_dib.pixel(x, y);
            EXPECT_EQ(p[0], 255);
            EXPECT_EQ(p[1], p[2]);
            darkened += p[1] < 255;
        }
    EXPECT_GT(darkened, 20);
}

// Relies on a fresh context being opaque, so no SetBkMode is called. The DIB starts out black and
// the text is black too, so the only ink inkBox can find is the white background, and its box is
// the text's cell.
TEST_F(AtlasFont, OpaqueModeFillsTheCellWhiteFirst) {
    SetTextColor(m_dib.hdc(), RGB(0, 0, 0));
    ASSERT_TRUE(TextOutA(m_dib.hdc(), 30, 40, "Hi", 2));
    const int width = advance('H') + advance('i');
    InkBox box = inkBox(m_dib, 256, 256);
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.top, 40);
    EXPECT_EQ(box.right, 30 + width);
    // The cell is as high as tmHeight: 40 + 15 = 55, exclusive, so the last white row is 54.
    EXPECT_EQ(box.bottom, 40 + 15);
    EXPECT_EQ(m_dib.grey(30, 40), 255);
    EXPECT_EQ(m_dib.grey(30 + width - 1, 40 + 14), 255);
}

// Text and rectangles partly or wholly outside the image still report success. The coordinates
// near INT_MIN and INT_MAX are there because adding a width or height to them in plain int would
// overflow.
TEST_F(AtlasFont, DrawingIsClippedToTheBitmap) {
    SetBkMode(m_dib.hdc(), OPAQUE);
    const struct {
        int x, y;
    } points[] = {{-5, -5},           {250, 250},       {-100000, 0},    {INT_MAX, INT_MAX},
                  {INT_MIN, INT_MIN}, {INT_MAX - 3, 0}, {0, INT_MIN + 2}};
    for (auto p : points)
        EXPECT_TRUE(TextOutA(m_dib.hdc(), p.x, p.y, "W@j", 3)) << p.x << "," << p.y;
    // Two rectangles hang over a corner, one spans the whole int range, whose width doesn't fit an
    // int, and the last is inverted, which paints nothing yet isn't an error.
    const RECT rects[] = {{-10, -10, 5, 5},
                          {250, 250, INT_MAX, INT_MAX},
                          {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                          {20, 20, 10, 10}};
    for (const RECT& r : rects)
        EXPECT_TRUE(FillRect(m_dib.hdc(), &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    EXPECT_EQ(m_dib.grey(0, 0), 255);
    EXPECT_EQ(m_dib.grey(255, 255), 255);
}

// Makes the same calls on both row orders and compares through pixel(), which undoes the
// difference in memory layout.
TEST(GdiFont, TopDownAndBottomUpDibsHoldTheSameImage) {
    HFONT font = makeFont("Arial", -13);
    Dib topDown(64, 32, true), bottomUp(64, 32, false);
    for (Dib* dib : {&topDown, &bottomUp}) {
        ASSERT_TRUE(dib->valid());
        HGDIOBJ previous = SelectObject(dib->hdc(), font);
        SetBkMode(dib->hdc(), TRANSPARENT);
        SetTextColor(dib->hdc(), RGB(200, 100, 50));
        // The white band covers rows 0 to 7 while the text cell starts at row 2 and is 15 high, so
        // the glyphs are blended over white and over black in one image.
        const RECT band = {0, 0, 64, 8};
        FillRect(dib->hdc(), &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        TextOutA(dib->hdc(), 3, 2, "Ag", 2);
        SelectObject(dib->hdc(), previous);
    }
    int differences = 0, inked = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Compares three bytes only, leaving the unused fourth one out.
            differences += std::memcmp(topDown.pixel(x, y), bottomUp.pixel(x, y), 3) != 0;
            inked += topDown.inked(x, y);
        }
    EXPECT_EQ(differences, 0);
    // The band alone accounts for 64 * 8 = 512 inked pixels; anything above that is text drawn
    // below it.
    EXPECT_GT(inked, 64 * 8);
    EXPECT_EQ(topDown.grey(0, 0), 255) << "row 0 is the top";
    EXPECT_EQ(topDown.grey(0, 31), 0);
    EXPECT_TRUE(DeleteObject(font));
}

// An unknown or empty face must still give a usable font, and weights outside the usual range,
// such as 0 and 5000, must not stop the match.
TEST(GdiFont, FacesTheSystemLacksAreStoodInFor) {
    struct Case {
        const char* face;
        LONG weight;
        const char* expected; // null: any face
    } cases[] = {
        {"Arial", FW_NORMAL, "Liberation Sans"}, {"Liberation Serif", FW_BOLD, "Liberation Serif"},
        {"NoSuchFace123", FW_BOLD, nullptr},     {"", FW_NORMAL, nullptr},
        {"Arial", 0, "Liberation Sans"},         {"Arial", 5000, "Liberation Sans"}};
    for (const Case& c : cases) {
        HFONT font = makeFont(c.face, -13, c.weight);
        ASSERT_NE(font, nullptr) << c.face;
        const std::string face = faceOf(font);
        EXPECT_FALSE(face.empty()) << c.face;
        if (c.expected) {
            EXPECT_EQ(face, c.expected);
        }
        // The cell is taller than the em of 13 because it includes the internal leading.
        EXPECT_GT(metricsOf(font).tmHeight, 13) << c.face;
        EXPECT_TRUE(DeleteObject(font));
    }

    // Fills the whole face array and leaves no terminator, so creating the font must not read past
    // the array in search of one.
    LOGFONTA unterminated = {};
    unterminated.lfHeight = -13;
    std::memset(unterminated.lfFaceName, 'A', sizeof unterminated.lfFaceName);
    HFONT font = CreateFontIndirectA(&unterminated);
    EXPECT_NE(font, nullptr);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
}

TEST(GdiFont, NegativeHeightIsTheEmPositiveTheCell) {
    // A negative height fixes the em, as in -13 giving em 13 in a cell of 15; a positive one fixes
    // the cell. Zero falls back to an em of 16, and larger requests are held to 2048. INT32_MIN is
    // included because its negation doesn't fit 32 bits.
    struct Case {
        LONG height;
        LONG cell; // tmHeight, 0 when only the em is known
        LONG em;   // tmHeight - tmInternalLeading, 0 when only the cell is known
    } cases[] = {{-13, 15, 13},
                 {-20, 22, 20},
                 {-7, 0, 7},
                 {15, 15, 0},
                 {22, 22, 0},
                 {9, 9, 0},
                 {1, 1, 0},
                 {0, 0, 16},
                 {-2048, 0, 2048},
                 {-100000, 0, 2048},
                 {LONG(INT32_MIN), 0, 2048}};
    for (const Case& c : cases) {
        HFONT font = makeFont("Arial", c.height);
        ASSERT_NE(font, nullptr) << c.height;
        TEXTMETRICA tm = metricsOf(font);
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent) << c.height;
        if (c.cell) {
            EXPECT_EQ(tm.tmHeight, c.cell) << c.height;
        }
        if (c.em) {
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, c.em) << c.height;
        }
        EXPECT_TRUE(DeleteObject(font));
    }
}

// White text on a zero-filled image makes each grey value the glyph's coverage, so without
// antialiasing only 0 and 255 may appear. The other three qualities must all give intermediate
// levels.
TEST(GdiFont, NonAntialiasedQualityDrawsBilevelInk) {
    struct Case {
        BYTE quality;
        bool greyLevels;
    } cases[] = {{NONANTIALIASED_QUALITY, false},
                 {ANTIALIASED_QUALITY, true},
                 {CLEARTYPE_QUALITY, true},
                 {DEFAULT_QUALITY, true}};
    for (const Case& c : cases) {
        HFONT font = makeFont("Arial", -13, FW_BOLD, c.quality);
        Dib dib(64, 20);
        HGDIOBJ previous = SelectObject(dib.hdc(), font);
        SetBkMode(dib.hdc(), TRANSPARENT);
        SetTextColor(dib.hdc(), RGB(255, 255, 255));
        TextOutA(dib.hdc(), 0, 0, "Sag", 3);
        int grey = 0, full = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 64; ++x) {
                grey += dib.grey(x, y) > 0 && dib.grey(x, y) < 255;
                full += dib.grey(x, y) == 255;
            }
        EXPECT_EQ(grey > 0, c.greyLevels) << int(c.quality);
        EXPECT_GT(full, 10) << int(c.quality);
        SelectObject(dib.hdc(), previous);
        DeleteObject(font);
    }
}

// Follows one context through its selections: each SelectObject returns what it replaced, and an
// object can't be deleted while a context holds it.
TEST(GdiObjects, SelectionReturnsThePreviousObjectAndHoldsIt) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HFONT a = makeFont("Arial", -13), b = makeFont("Arial", -20);

    HGDIOBJ defaultFont = SelectObject(dc, a);
    ASSERT_NE(defaultFont, nullptr) << "a fresh context has a font";
    EXPECT_EQ(SelectObject(dc, b), a);
    EXPECT_FALSE(DeleteObject(b)) << "still selected";
    EXPECT_EQ(SelectObject(dc, defaultFont), b);
    EXPECT_TRUE(DeleteObject(b));
    EXPECT_FALSE(DeleteObject(b)) << "already gone";
    // A deleted handle is recognised as stale, and the failed call leaves the context's font as it
    // was.
    EXPECT_EQ(SelectObject(dc, b), nullptr);

    // The default font is a stock object: it measures before and after a DeleteObject.
    EXPECT_TRUE(DeleteObject(defaultFont));
    TEXTMETRICA tm = {};
    EXPECT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_GT(tm.tmHeight, 0);

    Dib other(8, 8);
    // The bitmap is still selected in the context owned by other, so this one must refuse it.
    HGDIOBJ defaultBitmap = SelectObject(dc, other.bitmap());
    EXPECT_EQ(defaultBitmap, nullptr) << "a bitmap lives in one context at a time";
    BITMAPINFO info = {};
    // In order: header size, width 4, height -4 for top-down, one plane, 32 bits, uncompressed.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    defaultBitmap = SelectObject(dc, bitmap);
    ASSERT_NE(defaultBitmap, nullptr) << "a fresh memory context has a 1x1 bitmap";
    EXPECT_TRUE(DeleteObject(defaultBitmap)) << "stock";
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(SelectObject(dc, defaultBitmap), bitmap);

    // Deleting the context lets go of what it held.
    EXPECT_EQ(SelectObject(dc, bitmap), defaultBitmap);
    // From here the context holds both the bitmap and font a, and neither is selected out before
    // DeleteDC. Deleting them afterwards succeeds only because the context released them.
    EXPECT_EQ(SelectObject(dc, a), defaultFont);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteObject(a));

    // DeleteObject reports success for a stock object but doesn't destroy it: the same index gives
    // the same handle afterwards.
    for (int index : {WHITE_BRUSH, BLACK_BRUSH}) {
        HGDIOBJ brush = GetStockObject(index);
        ASSERT_NE(brush, nullptr);
        EXPECT_TRUE(DeleteObject(brush));
        EXPECT_EQ(GetStockObject(index), brush);
    }
    EXPECT_EQ(GetStockObject(999), nullptr);
}

TEST(GdiObjects, FillRectPaintsTheBrushColourInsideTheRectangle) {
    // Over a white image, every pixel inside [left, right) x [top, bottom) takes the brush's
    // colour with the fourth byte 0, and none outside changes; black is cleared in a stroke of
    // its own.
    const struct {
        bool topDown;
        int brush; // stock brush
        int value;
        // Right and bottom are exclusive: {2, 3, 6, 5} is columns 2 to 5 of rows 3 and 4. The
        // others are full-width rows, the last column over the full height, and a single pixel.
        RECT rect;
    } cases[] = {
        {false, 2 /* GRAY_BRUSH */, 128, {2, 3, 6, 5}},
        {true, BLACK_BRUSH, 0, {0, 7, 16, 9}},
        {true, 1 /* LTGRAY_BRUSH */, 192, {15, 0, 16, 16}},
        {false, BLACK_BRUSH, 0, {5, 5, 6, 6}},
    };
    for (const auto& c : cases) {
        Dib dib(16, 16, c.topDown);
        const RECT all = {0, 0, 16, 16};
        // The white background makes a write outside the rectangle visible, also for the black
        // brush, which would leave no trace on a zero-filled image.
        ASSERT_TRUE(FillRect(dib.hdc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
        ASSERT_TRUE(FillRect(dib.hdc(), &c.rect, static_cast<HBRUSH>(GetStockObject(c.brush))));
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside =
                    x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom;
                const int want = inside ? c.value : 255;
                const uint8_t* p = dib.pixel(x, y);
                // Wrong pixels are counted, so a misplaced fill gives one failure per case instead
                // of up to 256.
                wrong += p[0] != want || p[1] != want || p[2] != want || p[3] != 0;
            }
        EXPECT_EQ(wrong, 0) << "brush " << c.brush << (c.topDown ? " top-down" : " bottom-up");
    }
    Dib dib(16, 16, false);
    const RECT inner = {2, 3, 6, 5};
    HGDIOBJ grey = GetStockObject(2); // GRAY_BRUSH
    // A missing rectangle, brush or context makes the call return 0.
    EXPECT_EQ(FillRect(dib.hdc(), nullptr, static_cast<HBRUSH>(grey)), 0);
    EXPECT_EQ(FillRect(dib.hdc(), &inner, nullptr), 0);
    EXPECT_EQ(FillRect(nullptr, &inner, static_cast<HBRUSH>(grey)), 0);
}

TEST(GdiObjects, DibSectionsRefuseWhatTheyCannotHold) {
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and get a
    // stride of 16, and 5 of 32 bits take exactly 20. The "too large" case would need
    // 40,000,000,000 bytes, more than 32-bit arithmetic can hold, and INT32_MIN has no positive
    // counterpart to use as a row count.
    struct Case {
        const char* what;
        LONG width, height;
        WORD bits;
        DWORD compression;
        UINT usage;
        bool created;
        int stride;
    } cases[] = {{"32-bit top-down", 5, -3, 32, BI_RGB, DIB_RGB_COLORS, true, 20},
                 {"32-bit bottom-up", 5, 3, 32, BI_RGB, DIB_RGB_COLORS, true, 20},
                 {"24-bit rows padded", 5, 3, 24, BI_RGB, DIB_RGB_COLORS, true, 16},
                 {"zero width", 0, -3, 32, BI_RGB, DIB_RGB_COLORS, false, 0},
                 {"zero height", 5, 0, 32, BI_RGB, DIB_RGB_COLORS, false, 0},
                 {"negative width", -5, 3, 32, BI_RGB, DIB_RGB_COLORS, false, 0},
                 {"16-bit", 5, 3, 16, BI_RGB, DIB_RGB_COLORS, false, 0},
                 {"bit fields", 5, 3, 32, 3, DIB_RGB_COLORS, false, 0},
                 {"palette usage", 5, 3, 32, BI_RGB, 1, false, 0},
                 {"too large", 100000, 100000, 32, BI_RGB, DIB_RGB_COLORS, false, 0},
                 {"most negative height", 5, INT32_MIN, 32, BI_RGB, DIB_RGB_COLORS, false, 0}};
    for (const Case& c : cases) {
        BITMAPINFO info = {};
        info.bmiHeader = {
            sizeof(BITMAPINFOHEADER), c.width, c.height, 1, c.bits, c.compression, 0, 0, 0, 0, 0};
        // Starts as a non-null value, so the check below shows that a refused call sets the
        // pointer to null and doesn't just leave it alone.
        void* bits = reinterpret_cast<void*>(1);
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, c.usage, &bits, nullptr, 0);
        EXPECT_EQ(bitmap != nullptr, c.created) << c.what;
        EXPECT_EQ(bits != nullptr, c.created) << c.what;
        if (!bitmap)
            continue;
        // The stride isn't returned by CreateDIBSection, so it is read from the layer's own object
        // behind the handle.
        auto* object = static_cast<gdi::Bitmap*>(gdi::objectOf(bitmap));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->stride, c.stride) << c.what;
        const auto* bytes = static_cast<const uint8_t*>(bits);
        // Every case that gets created has three rows, so this covers the whole image including
        // the padding.
        for (int i = 0; i < c.stride * 3; ++i)
            ASSERT_EQ(bytes[i], 0) << c.what << ": zero-filled";
        EXPECT_TRUE(DeleteObject(bitmap));
    }
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_TRUE(GdiFlush());
}

// Failure is a return value of FALSE, 0 or null, never a crash. A null text is an error only with
// a nonzero length; with length 0 it measures as zero wide and draws nothing successfully.
TEST(GdiObjects, BadArgumentsFailTheWin32Way) {
    Dib dib(8, 8);
    TEXTMETRICA tm;
    SIZE size;
    char name[8];
    EXPECT_FALSE(GetTextMetricsA(nullptr, &tm));
    EXPECT_FALSE(GetTextMetricsA(dib.hdc(), nullptr));
    EXPECT_EQ(GetTextFaceA(nullptr, 8, name), 0);
    EXPECT_FALSE(GetTextExtentPoint32A(nullptr, "a", 1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(dib.hdc(), "a", -1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(dib.hdc(), nullptr, 1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(dib.hdc(), "a", 1, nullptr));
    EXPECT_TRUE(GetTextExtentPoint32A(dib.hdc(), nullptr, 0, &size));
    EXPECT_EQ(size.cx, 0);
    EXPECT_FALSE(TextOutA(nullptr, 0, 0, "a", 1));
    EXPECT_FALSE(TextOutA(dib.hdc(), 0, 0, "a", -1));
    EXPECT_FALSE(TextOutA(dib.hdc(), 0, 0, nullptr, 1));
    EXPECT_TRUE(TextOutA(dib.hdc(), 0, 0, nullptr, 0));
    // 7 is neither TRANSPARENT nor OPAQUE; 0 means failure, as no mode has that value.
    EXPECT_EQ(SetBkMode(dib.hdc(), 7), 0);
    EXPECT_EQ(SetBkMode(nullptr, TRANSPARENT), 0);
    EXPECT_EQ(SelectObject(nullptr, GetStockObject(BLACK_BRUSH)), nullptr);
    EXPECT_EQ(SelectObject(dib.hdc(), nullptr), nullptr);
    // The address of an ordinary variable is passed as a handle, so the layer has to tell its own
    // objects from other pointers before using one.
    int local = 0;
    EXPECT_EQ(SelectObject(dib.hdc(), &local), nullptr) << "not an object";
    EXPECT_FALSE(DeleteObject(&local));
    EXPECT_FALSE(DeleteObject(nullptr));
    EXPECT_FALSE(DeleteDC(nullptr));
    EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 0);

    // A memory context that never got a DIB draws into its 1x1 bitmap without harm.
    HDC bare = CreateCompatibleDC(nullptr);
    const RECT r = {0, 0, 100, 100};
    EXPECT_TRUE(TextOutA(bare, 0, 0, "Wide text", 9));
    EXPECT_TRUE(FillRect(bare, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    EXPECT_TRUE(DeleteDC(bare));
}

// Runs all three creation calls under each fault in turn: the one named must fail and the other
// two must be unaffected.
TEST(GdiObjects, SeamsFailTheirCalls) {
    using platform_testing::Fault;
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    LOGFONTA lf = {};
    lf.lfHeight = -13;
    for (Fault fault :
         {Fault::CreateFontIndirect, Fault::CreateCompatibleDC, Fault::CreateDIBSection}) {
        platform_testing::setFault(fault, true);
        void* bits = nullptr;
        HFONT font = CreateFontIndirectA(&lf);
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // Switched off before the checks, so that the fault can't reach later calls.
        platform_testing::setFault(fault, false);
        EXPECT_EQ(font == nullptr, fault == Fault::CreateFontIndirect);
        EXPECT_EQ(dc == nullptr, fault == Fault::CreateCompatibleDC);
        EXPECT_EQ(bitmap == nullptr, fault == Fault::CreateDIBSection);
        // One of the three handles is null in each round; deleting null just returns FALSE.
        DeleteObject(font);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}

// The font measures through the desktop's context, as the atlas does, and gets the same answers.
TEST(GdiDesktopContext, MeasuresWithTheFontSelectedAndLetsItGo) {
    HWND desktopWindow = GetDesktopWindow();
    HDC desktop = GetDCEx(desktopWindow, nullptr, DCX_CACHE | DCX_WINDOW);
    ASSERT_NE(desktop, nullptr);
    TEXTMETRICA tm = {};
    EXPECT_TRUE(GetTextMetricsA(desktop, &tm)) << "a default font from the start";
    EXPECT_EQ(GetDeviceCaps(desktop, LOGPIXELSY), 96);

    HFONT font = makeFont("Arial", -13);
    HGDIOBJ previous = SelectObject(desktop, font);
    ASSERT_NE(previous, nullptr);
    char name[128] = {};
    GetTextFaceA(desktop, sizeof name, name);
    EXPECT_STREQ(name, "Liberation Sans");
    ASSERT_TRUE(GetTextMetricsA(desktop, &tm));
    EXPECT_EQ(tm.tmHeight, 15);
    SIZE onDesktop = {}, inMemory = {};
    ASSERT_TRUE(GetTextExtentPoint32A(desktop, "FBO size", 8, &onDesktop));
    // The same string is measured in a memory context with the same font, and the widths must
    // agree, so a layout measured on the desktop fits text drawn into a DIB.
    HDC memory = CreateCompatibleDC(desktop);
    HGDIOBJ memoryPrevious = SelectObject(memory, font);
    ASSERT_TRUE(GetTextExtentPoint32A(memory, "FBO size", 8, &inMemory));
    SelectObject(memory, memoryPrevious);
    DeleteDC(memory);
    EXPECT_EQ(onDesktop.cx, inMemory.cx);
    EXPECT_GT(onDesktop.cx, 40);

    EXPECT_FALSE(TextOutA(desktop, 0, 0, "W", 1)) << "no bitmap to draw into";
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(desktop, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(SelectObject(desktop, bitmap), nullptr) << "bitmaps go into memory contexts only";
    EXPECT_TRUE(DeleteObject(bitmap));

    // The font is still selected in the desktop's context, so deleting it fails until the previous
    // font is put back.
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_EQ(SelectObject(desktop, previous), font);
    EXPECT_EQ(ReleaseDC(desktopWindow, desktop), 1);
    EXPECT_TRUE(DeleteObject(font));

    // Released with the font still selected: the context no longer holds it.
    font = makeFont("Arial", -13);
    desktop = GetDCEx(desktopWindow, nullptr, DCX_CACHE | DCX_WINDOW);
    // The previous font is dropped on purpose: this time ReleaseDC has to let go of the font,
    // which the last DeleteObject confirms.
    SelectObject(desktop, font);
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_EQ(ReleaseDC(desktopWindow, desktop), 1);
    EXPECT_TRUE(DeleteObject(font));
}

TEST(GdiDeviceCaps, XftDpiEntriesAreParsed) {
    // The entry's name must match in full, with blanks allowed around it, and its value must stand
    // on the same line. Fractions are rounded, 96.6 to 97, and the last of several entries wins.
    // Zero, negative, non-numeric or absent values all give 0, meaning no setting.
    struct Case {
        const char* resources;
        int dpi;
    } cases[] = {{"Xft.dpi:\t144\n", 144},
                 {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
                 {"Xft.dpi: 96.6", 97},
                 {"  Xft.dpi :  110  \n", 110},
                 {"Xft.dpi:\t96\nXft.dpi:\t192\n", 192},
                 {"Xft.dpix:\t144\n", 0},
                 {"XXft.dpi:\t144\n", 0},
                 {"Xft.dpi:\n144\n", 0},
                 {"Xft.dpi:\tmany\n", 0},
                 {"Xft.dpi:\t0\n", 0},
                 {"Xft.dpi:\t-96\n", 0},
                 {"Xft.dpi:\tnan\n", 0},
                 {"Xft.dpi", 0},
                 {"", 0},
                 {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(gdi::parseXftDpi(c.resources), c.dpi) << (c.resources ? c.resources : "null");
}

// The desktop's resource string is read when asked, so the binary's own server serves both cases.
TEST(GdiDeviceCaps, LogPixelsFollowTheDesktopsXftDpi) {
    Display* d = XOpenDisplay(test_support::defaultServer().display().c_str());
    ASSERT_NE(d, nullptr);
    // Sets the root window's resource string, or deletes the property when given null.
    auto setResources = [d](const char* text) {
        if (text)
            XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                            int(strlen(text)));
        else
            XDeleteProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER);
        // Waits until the server has handled the change, so the next GetDeviceCaps finds it in
        // place.
        XSync(d, False);
    };
    HDC dc = CreateCompatibleDC(nullptr);
    struct Case {
        const char* resources;
        int dpi;
    } cases[] = {{nullptr, 96},
                 {"Xft.antialias:\t1\nXft.dpi:\t144\n", 144},
                 {"Xft.antialias:\t1\n", 96},
                 {nullptr, 96}};
    // One context serves all cases, so its answer must follow the property and not a value kept
    // from its creation. Without an Xft.dpi entry it is 96, and the last case also leaves the
    // property deleted.
    for (const Case& c : cases) {
        setResources(c.resources);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.dpi);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi);
    }
    DeleteDC(dc);
    XCloseDisplay(d);
}

// The atlas grid as the font builds it: 95 characters in 10 x 10 cells of 16 x 15 pixels.
// Written out for a look (gdi_atlas.ppm in the test's temporary directory).
TEST_F(AtlasFont, AtlasGridKeepsEveryGlyphInsideItsCell) {
    // With the fixture's font this is 15 + 0, so the ten rows take 150 of the 256 pixels and the
    // ten columns 160.
    const int cellWidth = 16, cellHeight = m_tm.tmHeight + m_tm.tmExternalLeading;
    SetTextColor(m_dib.hdc(), RGB(255, 255, 255));
    SetBkMode(m_dib.hdc(), TRANSPARENT);
    const RECT all = {0, 0, 256, 256};
    FillRect(m_dib.hdc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    for (int c = 32; c <= 126; ++c) {
        const char ch = char(c);
        // Column and row are the remainder and quotient by 10: 'A' is 65, so index 33 goes to
        // column 3, row 3, at pixel (48, 45).
        TextOutA(m_dib.hdc(), (c - 32) % 10 * cellWidth, (c - 32) / 10 * cellHeight, &ch, 1);
    }

    // Runs to 131 to visit all 100 cells: the space's cell and the five after character 126 must
    // stay empty, the other 94 must hold ink.
    for (int c = 32; c <= 131; ++c) {
        const int left = (c - 32) % 10 * cellWidth, top = (c - 32) / 10 * cellHeight;
        int inside = 0;
        for (int y = top; y < top + cellHeight; ++y)
            for (int x = left; x < left + cellWidth; ++x)
                inside += m_dib.inked(x, y);
        EXPECT_EQ(inside > 0, c > 32 && c <= 126) << "cell of " << c;
    }
    int total = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            total += m_dib.inked(x, y);
    int insideCells = 0;
    // The cells don't overlap, so their sum reaches the image's total only if no ink lies right of
    // column 159 or below row 149.
    for (int c = 33; c <= 126; ++c) {
        const int left = (c - 32) % 10 * cellWidth, top = (c - 32) / 10 * cellHeight;
        for (int y = top; y < top + cellHeight; ++y)
            for (int x = left; x < left + cellWidth; ++x)
                insideCells += m_dib.inked(x, y);
    }
    EXPECT_EQ(insideCells, total) << "no ink outside the cells";

    const std::string path = ::testing::TempDir() + "gdi_atlas.ppm";
    // The picture is only an aid for the eye; if the file can't be opened, the test still passes.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6\n256 256\n255\n");
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const uint8_t* p = m_dib.pixel(x, y);
                // PPM stores red, green, blue, while the DIB holds them the other way round.
                const uint8_t rgb[3] = {p[2], p[1], p[0]};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
}

} // namespace
