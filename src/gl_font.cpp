// GLFont: the font atlas built through GDI, and the batched text pass that draws from it.
#include "src/gl_font.h"

#include "src/assertion.h"

#include <cstring>
#include <vector>

#define GL_FONT_ASSERT(condition) QV_ASSERT_IN("gl_font", condition)

// Constructed before main runs, which works without a rendering context because the constructor
// uses no GL. Its destructor runs at exit, so call destroy() while the context is still current;
// nothing is then left to delete.
GLFont g_font;

// Shared by every GLFont, with 0 meaning "not determined yet". Both have constant initialisers, so
// they are already 0 when the constructor of g_font runs, and what it stores is not overwritten
// afterwards.
int GLFont::s_logPixelsY = 0;
BYTE GLFont::s_fontQuality = 0;

// Two int coordinates, two texture floats and four colour floats: 8 * 4 = 32 bytes without
// padding.
static_assert(sizeof(GLFont::TextVertex) == 32, "the vertex arrays use a 32-byte stride");

namespace {

// Glyph i sits in column i % 10 and row i / 10. Drawing and texture coordinates both rely on this
// layout, and the grid must have at least GLYPH_COUNT cells.
const int ATLAS_COLUMNS = 10;
const int ATLAS_ROWS = 10;

// The cache is enough: the context is only held for a few calls.
const DWORD DESKTOP_DC_FLAGS = DCX_CACHE | DCX_WINDOW;

inline void putVertex(GLFont::TextVertex& v, int x, int y, float s, float t, const float* rgba) {
    v.x = x;
    v.y = y;
    v.s = s;
    v.t = t;
    v.r = rgba[0];
    v.g = rgba[1];
    v.b = rgba[2];
    v.a = rgba[3];
}

} // namespace

// ---- Construction and destruction -----------------------------------------------------------

GLFont::GLFont()
    : m_dropShadowOffset(1), m_pointSize(0), m_cellHeight(0), m_cellWidth(0), m_charHeight(0),
      m_avgCharWidth(0), m_maxCharWidth(0), m_quadCount(0), m_texture(0),
      m_dropShadow(false), m_color{1.0f, 1.0f, 1.0f, 1.0f}, m_nextVertex(NULL), m_hFont(NULL),
      m_logFont(), m_glyphs(), m_vertices() {
    // If no device context is available the value stays 0 and the next constructor tries again.
    // Until then create() requests height 0, which GDI takes as its default height.
    if (s_logPixelsY == 0) {
        HWND desktop = GetDesktopWindow();
        HDC hdc = GetDCEx(desktop, NULL, DESKTOP_DC_FLAGS);
        if (hdc) {
            s_logPixelsY = GetDeviceCaps(hdc, LOGPIXELSY);
            ReleaseDC(desktop, hdc);
        }
    }
    if (s_fontQuality == 0) {
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996) // GetVersion is deprecated, yet major and minor are all we need
#endif
        s_fontQuality = fontQualityForVersion(GetVersion());
#if defined(_MSC_VER)
#pragma warning(pop)
#endif
    }
}

GLFont::~GLFont() {
    destroy();
}

BYTE GLFont::fontQualityForVersion(DWORD version) {
    // ClearType arrived with XP (5.1); Server 2003 (5.2) shipped with it switched off.
    const DWORD major = version & 0xFF;
    // The major version is in the lowest byte and the minor in the next: 0x0105 reads as 5.1 and
    // gives ClearType, 0x0205 as 5.2 and gives plain antialiasing.
    const DWORD minor = (version >> 8) & 0xFF;
    if (major >= 6 || (major == 5 && minor == 1))
        return CLEARTYPE_QUALITY;
    return ANTIALIASED_QUALITY;
}

// Starts from the lowest set bit of n and doubles until n is reached: 200 starts at 8 and ends at
// 256, while 128 is returned at once. 0 gives 0. n must not exceed 2^30, or the doubling leaves
// the range of int.
int GLFont::nextPowerOfTwo(int n) {
    // n & -n computed unsigned, so that no value overflows.
    int power = static_cast<int>(static_cast<unsigned>(n) & (0u - static_cast<unsigned>(n)));
    while (power < n)
        power <<= 1;
    return power;
}

// Needs a current rendering context, since success ends with a texture upload. It may be called
// again to change the font.
bool GLFont::create(const char* faceName, int pointSize) {
    m_faceName = faceName;
    m_pointSize = pointSize;

    std::memset(&m_logFont, 0, sizeof(m_logFont));
    // A negative height selects by character height rather than cell height. 12 points at 96 dpi
    // give -MulDiv(12, 96, 72) = -16.
    m_logFont.lfHeight = -MulDiv(pointSize, s_logPixelsY, 72);
    m_logFont.lfWidth = 0;
    m_logFont.lfEscapement = 0;
    m_logFont.lfOrientation = 0;
    m_logFont.lfWeight = FW_BOLD;
    m_logFont.lfItalic = 0;
    m_logFont.lfUnderline = 0;
    m_logFont.lfStrikeOut = 0;
    m_logFont.lfCharSet = ANSI_CHARSET;
    m_logFont.lfOutPrecision = OUT_STROKE_PRECIS;
    m_logFont.lfClipPrecision = CLIP_STROKE_PRECIS;
    m_logFont.lfQuality = s_fontQuality;
    m_logFont.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    // A name that does not fit is left out altogether rather than cut: GDI then picks a face
    // from the other fields.
    if (m_faceName.size() < LF_FACESIZE)
        std::memcpy(m_logFont.lfFaceName, m_faceName.c_str(), m_faceName.size() + 1);

    HFONT hFont = CreateFontIndirectA(&m_logFont);
    if (!hFont)
        return false;
    // The earlier font is released only once its replacement exists.
    if (m_hFont)
        DeleteObject(m_hFont);
    m_hFont = hFont;

    if (buildAtlas())
        return true;
    destroy();
    return false;
}

// Handles are cleared as they are released, so a repeated call, such as the destructor's, does
// nothing. Deleting the texture needs its context to be current.
void GLFont::destroy() {
    if (m_hFont) {
        DeleteObject(m_hFont);
        m_hFont = NULL;
    }
    if (m_texture != 0) {
        glDeleteTextures(1, &m_texture);
        m_texture = 0;
    }
}

// ---- The atlas ------------------------------------------------------------------------------

bool GLFont::measureGlyphs() {
    HWND desktop = GetDesktopWindow();
    HDC hdc = GetDCEx(desktop, NULL, DESKTOP_DC_FLAGS);
    if (!hdc)
        return false;
    HGDIOBJ hPrevFont = SelectObject(hdc, m_hFont);

    // GDI may substitute another face for the one requested; m_faceName ends up with the face
    // really selected.
    char selectedFace[128];
    std::memset(selectedFace, 0, sizeof(selectedFace));
    GetTextFaceA(hdc, sizeof(selectedFace), selectedFace);
    m_faceName = selectedFace;

    TEXTMETRICA metrics;
    std::memset(&metrics, 0, sizeof(metrics));
    GetTextMetricsA(hdc, &metrics);
    m_cellHeight = m_charHeight = metrics.tmHeight + metrics.tmExternalLeading;

    int sum = 0;
    // Reset here because create() can run more than once on the same object.
    m_maxCharWidth = 0;
    for (int c = CHAR_FIRST; c <= CHAR_LAST; ++c) {
        const char ch = static_cast<char>(c);
        SIZE size = {0, 0};
        GetTextExtentPoint32A(hdc, &ch, 1, &size);
        const int w = size.cx;
        m_glyphs[c - CHAR_FIRST].width = w;
        sum += w;
        if (w > m_maxCharWidth)
            m_maxCharWidth = w;
    }
    m_avgCharWidth = sum / GLYPH_COUNT;
    // Half an average width is added as a gap between neighbouring glyphs: a maximum of 14 and an
    // average of 8 give cells 18 pixels wide.
    m_cellWidth = m_maxCharWidth + m_avgCharWidth / 2;

    SelectObject(hdc, hPrevFont);
    ReleaseDC(desktop, hdc);
    return true;
}

bool GLFont::buildAtlas() {
    if (!measureGlyphs())
        return false;

    // OpenGL before 2.0 accepts only power-of-two texture sizes. Cells of 18 by 20 need 180 by 200
    // pixels and get 256 by 256.
    const int height = nextPowerOfTwo(ATLAS_ROWS * m_cellHeight);
    const int width = nextPowerOfTwo(ATLAS_COLUMNS * m_cellWidth);

    // A local object, so its device context and bitmap are freed on every return path.
    DibImage image;
    if (!image.create(width, height))
        return false;

    // Must precede the drawing: until a bitmap is selected, a memory device context draws into a 1
    // by 1 placeholder.
    image.selectBitmap();
    HDC hdc = image.m_hdc;
    // White text on black makes a pixel's brightness its coverage, which convertToAlpha later
    // reads. The transparent mode keeps TextOutA from painting a background box.
    HGDIOBJ hPrevFont = SelectObject(hdc, m_hFont);
    COLORREF prevColor = SetTextColor(hdc, RGB(255, 255, 255));
    SetBkMode(hdc, TRANSPARENT);
    RECT all = {0, 0, width, height};
    FillRect(hdc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

    int c = CHAR_FIRST;
    for (int row = 0; row < ATLAS_ROWS; ++row) {
        for (int column = 0; column < ATLAS_COLUMNS; ++column, ++c) {
            if (c <= CHAR_LAST) {
                const char ch = static_cast<char>(c);
                TextOutA(hdc, column * m_cellWidth, row * m_cellHeight, &ch, 1);
            }
        }
    }

    // m_hFont outlives this device context, so it is taken out again before the image goes away.
    SetTextColor(hdc, prevColor);
    SelectObject(hdc, hPrevFont);
    image.deselectBitmap();

    computeTexCoords(image);
    return createAlphaTexture(image);
}

// Row 0 of the image is its top, so t grows downwards. With 18 by 20 cells in a 256 by 256 atlas,
// glyph 23 (column 3, row 2) of width 8 spans s from 54/256 to 62/256 and t from 40/256 to 60/256.
void GLFont::computeTexCoords(const DibImage& image) {
    const float w = static_cast<float>(image.m_width);
    const float h = static_cast<float>(image.m_height);
    for (int i = 0; i < GLYPH_COUNT; ++i) {
        const int column = i % ATLAS_COLUMNS;
        const int row = i / ATLAS_COLUMNS;
        const float s0 = static_cast<float>(column * m_cellWidth) / w;
        const float s1 = static_cast<float>(column * m_cellWidth + m_glyphs[i].width) / w;
        const float t0 = static_cast<float>(row * m_cellHeight) / h;
        const float t1 = static_cast<float>((row + 1) * m_cellHeight) / h;
        // Corner order is top left, bottom left, top right, bottom right; drawGlyph picks its
        // values by these indices.
        float* tc = m_glyphs[i].texCoords;
        tc[0] = s0;
        tc[1] = t0;
        tc[2] = s0;
        tc[3] = t1;
        tc[4] = s1;
        tc[5] = t0;
        tc[6] = s1;
        tc[7] = t1;
    }
}

bool GLFont::createAlphaTexture(const DibImage& image) {
    std::vector<unsigned char> alpha(static_cast<size_t>(image.m_width) * image.m_height, 0);
    convertToAlpha(image, alpha.data());

    // A second create would otherwise leave the earlier atlas behind in the context.
    if (m_texture != 0) {
        glDeleteTextures(1, &m_texture);
        m_texture = 0;
    }
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Only level 0 is uploaded, and the default minifying filter would need mipmaps, leaving the
    // texture incomplete. Nearest also suits glyphs drawn at one texel per pixel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Rows are packed without padding. That agrees with GL's default 4-byte row alignment because
    // the width, a power of two, is a multiple of 4 from 4 upwards.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, image.m_width, image.m_height, 0, GL_ALPHA,
                 GL_UNSIGNED_BYTE, alpha.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

// Output must have room for m_width * m_height bytes. Collapsing the three channels into one also
// turns ClearType's coloured edges into a single coverage value.
void GLFont::convertToAlpha(const DibImage& image, unsigned char* output) {
    // Rec. 709 luminance weights as floats; together they fall just short of 1, so white
    // becomes 254.
    const float weightG = 0.7154f;
    const float weightB = 0.0721f;
    const float weightR = 0.2125f;
    const unsigned char* bits = static_cast<const unsigned char*>(image.m_pBits);
    for (int y = 0; y < image.m_height; ++y) {
        const unsigned char* pixel = bits + static_cast<size_t>(y) * image.m_pitch;
        for (int x = 0; x < image.m_width; ++x, pixel += 4) {
            // Bytes lie in the order blue, green, red, unused. A pure green pixel gives 0.7154 *
            // 255 = 182.4, stored as 182.
            const float g = static_cast<float>(pixel[1] / 255.0 * weightG);
            const float b = static_cast<float>(pixel[0] / 255.0 * weightB);
            const float r = static_cast<float>(pixel[2] / 255.0 * weightR);
            const double luminance = (static_cast<double>(g) + b) + r;
            *output++ = static_cast<unsigned char>(static_cast<int>(luminance * 255.0) & 0xFF);
        }
    }
}

// ---- DibImage -------------------------------------------------------------------------------

GLFont::DibImage::DibImage()
    : m_hdc(NULL), m_hBitmap(NULL), m_width(0), m_height(0), m_pitch(0), m_info(),
      m_hPrevBitmap(NULL), m_pBits(NULL) {}

// The bitmap is deselected first because GDI does not delete one that is still selected into a
// device context.
GLFont::DibImage::~DibImage() {
    deselectBitmap();
    if (m_hBitmap)
        DeleteObject(m_hBitmap);
    if (m_hdc)
        DeleteDC(m_hdc);
}

bool GLFont::DibImage::create(int width, int height) {
    destroy();

    m_width = width;
    m_height = height;
    // Bytes per row, rounded up to a whole 32-bit unit; at 32 bits per pixel this is simply width
    // * 4, so 256 gives 1024.
    m_pitch = ((width * 32 + 31) / 32) * 4;
    m_hPrevBitmap = NULL;
    m_pBits = NULL;

    m_hdc = CreateCompatibleDC(NULL);
    if (!m_hdc)
        return false;

    std::memset(&m_info, 0, sizeof(m_info));
    m_info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_info.bmiHeader.biWidth = width;
    m_info.bmiHeader.biHeight = -height; // negative: rows top-down
    m_info.bmiHeader.biPlanes = 1;
    m_info.bmiHeader.biBitCount = 32;
    m_info.bmiHeader.biCompression = BI_RGB;

    // The pixel memory behind m_pBits belongs to the bitmap and is gone once the bitmap is
    // deleted.
    m_hBitmap = CreateDIBSection(m_hdc, &m_info, DIB_RGB_COLORS, &m_pBits, NULL, 0);
    if (!m_hBitmap) {
        destroy();
        return false;
    }
    GdiFlush();
    return true;
}

void GLFont::DibImage::destroy() {
    deselectBitmap();
    if (m_hBitmap) {
        DeleteObject(m_hBitmap);
        m_hBitmap = NULL;
    }
    if (m_hdc) {
        DeleteDC(m_hdc);
        m_hdc = NULL;
    }
    m_width = 0;
    m_height = 0;
    m_pitch = 0;
    m_hPrevBitmap = NULL;
    m_pBits = NULL;
}

// Pair each call with deselectBitmap(). A second call in between would record our own bitmap as
// the one to restore.
void GLFont::DibImage::selectBitmap() {
    if (m_hdc)
        m_hPrevBitmap = SelectObject(m_hdc, m_hBitmap);
}

void GLFont::DibImage::deselectBitmap() {
    // A null m_hPrevBitmap means nothing is selected, so extra calls have no effect.
    if (m_hdc && m_hPrevBitmap) {
        SelectObject(m_hdc, m_hPrevBitmap);
        m_hPrevBitmap = NULL;
    }
}

// ---- Text pass ------------------------------------------------------------------------------

void GLFont::beginText() {
    int width = 0;
    int height = 0;
    HWND hForeground = GetForegroundWindow();
    if (hForeground) {
        RECT rect = {0, 0, 0, 0};
        GetClientRect(hForeground, &rect);
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
    } else {
        // No active window (another program took the focus mid-frame): the viewport is the
        // best guess at the area the caller draws into.
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        width = viewport[2];
        height = viewport[3];
    }

    // Saves the current colour, which drawing with a colour array leaves undefined, and the
    // lighting switch. Blending and texturing are not covered, so endText turns them off itself.
    glPushAttrib(GL_CURRENT_BIT | GL_LIGHTING_BIT);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_texture);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are swapped so that y grows downwards from the upper left corner, one unit
    // per pixel, in step with the atlas rows.
    glOrtho(0.0, width, height, 0.0, -1.0, 1.0);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    // m_nextVertex is null until this point, so drawText must come between beginText and endText.
    m_quadCount = 0;
    m_nextVertex = m_vertices;
}

// The colour is copied into each vertex, so it can change between drawText calls of one pass
// without a flush.
void GLFont::setColor(float r, float g, float b, float a) {
    m_color[0] = r;
    m_color[1] = g;
    m_color[2] = b;
    m_color[3] = a;
}

void GLFont::drawText(int x, int y, const char* text) {
    const int spaceWidth = m_glyphs[' ' - CHAR_FIRST].width;
    int penX = x;
    int penY = y;
    char previous = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c == ' ') {
            // A space directly after '\r' adds no width; the one after it does, since previous is
            // then a space.
            if (previous != '\r')
                penX += spaceWidth;
        } else if (c == '\n' || c == '\r') {
            penX = x;
            penY += m_cellHeight;
        } else if (c == '\t') {
            // A fixed advance of four spaces, not a move to the next tab stop.
            penX += 4 * spaceWidth;
        } else if (c > CHAR_FIRST && c <= CHAR_LAST) {
            // Characters the atlas does not cover draw nothing and leave the pen where it is.
            drawGlyph(c, penX, penY);
            penX += m_glyphs[c - CHAR_FIRST].width;
        }
        previous = c;
    }
}

void GLFont::drawGlyph(char ch, int x, int y) {
    GL_FONT_ASSERT(ch >= CHAR_FIRST && ch <= CHAR_LAST);

    const Glyph& glyph = m_glyphs[ch - CHAR_FIRST];
    const int w = glyph.width;
    const int h = m_charHeight;
    const float s0 = glyph.texCoords[0];
    const float t0 = glyph.texCoords[1];
    const float t1 = glyph.texCoords[3];
    const float s1 = glyph.texCoords[4];

    // The shadow is queued first so that the glyph blends over it. It is opaque black whatever
    // alpha m_color has, and it counts as a quad of its own.
    if (m_dropShadow) {
        static const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const int o = m_dropShadowOffset;
        putVertex(m_nextVertex[0], x + o, y + o, s0, t0, black);
        putVertex(m_nextVertex[1], x + o, y + o + h, s0, t1, black);
        putVertex(m_nextVertex[2], x + o + w, y + o + h, s1, t1, black);
        putVertex(m_nextVertex[3], x + o + w, y + o, s1, t0, black);
        countQuad();
    }

    // Corners run around the quad, as GL_QUADS requires. A glyph of 8 by 20 at (100, 50) gives
    // (100, 50), (100, 70), (108, 70), (108, 50).
    putVertex(m_nextVertex[0], x, y, s0, t0, m_color);
    putVertex(m_nextVertex[1], x, y + h, s0, t1, m_color);
    putVertex(m_nextVertex[2], x + w, y + h, s1, t1, m_color);
    putVertex(m_nextVertex[3], x + w, y, s1, t0, m_color);
    countQuad();
}

// Call after all four vertices are written. A full batch is drawn at once and writing restarts at
// the front of m_vertices.
void GLFont::countQuad() {
    m_nextVertex += 4;
    if (++m_quadCount == MAX_QUADS) {
        flushBatch();
        m_quadCount = 0;
        m_nextVertex = m_vertices;
    }
}

// Leaves m_quadCount alone; countQuad and beginText reset it. The arrays are read from client
// memory during glDrawArrays, so m_vertices may be overwritten as soon as it returns.
void GLFont::flushBatch() {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_INT, sizeof(TextVertex), &m_vertices[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(TextVertex), &m_vertices[0].s);
    glColorPointer(4, GL_FLOAT, sizeof(TextVertex), &m_vertices[0].r);
    glDrawArrays(GL_QUADS, 0, 4 * m_quadCount);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

void GLFont::endText() {
    // Draws the partial batch; a count of 0 means the last full one has already been drawn.
    if (m_quadCount > 0)
        flushBatch();

    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);

    // Undoes the two pushes of beginText, each on its own stack, and leaves the modelview matrix
    // as the active one.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();

    glPopAttrib();
}
