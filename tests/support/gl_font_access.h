// GLFont's private state for the tests and the fuzz targets (the class befriends this struct).
// Header-only, and the one definition of the struct: a binary may see it through several
// headers, the fuzz harnesses' included.
#pragma once

#include "src/gl_font.h"

#include <string>

struct GLFontTestAccess {
    using DibImage = GLFont::DibImage;

    static int& logPixelsY() { return GLFont::s_logPixelsY; }
    static BYTE& fontQuality() { return GLFont::s_fontQuality; }
    static int nextPowerOfTwo(int n) { return GLFont::nextPowerOfTwo(n); }

    // The atlas and its metrics.
    static const LOGFONTA& logFont(const GLFont& f) { return f.m_logFont; }
    static HFONT font(const GLFont& f) { return f.m_hFont; }
    static GLuint texture(const GLFont& f) { return f.m_texture; }
    static const std::string& faceName(const GLFont& f) { return f.m_faceName; }
    static int cellWidth(const GLFont& f) { return f.m_cellWidth; }
    static int cellHeight(const GLFont& f) { return f.m_cellHeight; }
    static int charHeight(const GLFont& f) { return f.m_charHeight; }
    static int avgCharWidth(const GLFont& f) { return f.m_avgCharWidth; }
    static int maxCharWidth(const GLFont& f) { return f.m_maxCharWidth; }
    static const GLFont::Glyph& glyph(const GLFont& f, char c) {
        return f.m_glyphs[c - GLFont::CHAR_FIRST];
    }

    // The text batch.
    static int quadCount(const GLFont& f) { return f.m_quadCount; }
    static const GLFont::TextVertex* vertices(const GLFont& f) { return f.m_vertices; }
    static const GLFont::TextVertex* nextVertex(const GLFont& f) { return f.m_nextVertex; }
    static bool& dropShadow(GLFont& f) { return f.m_dropShadow; }

    // The DIB the glyphs are drawn into, and its conversion to the alpha texture.
    static bool createImage(DibImage& image, int width, int height) {
        return image.create(width, height);
    }
    static unsigned char* bits(DibImage& image) {
        return static_cast<unsigned char*>(image.m_pBits);
    }
    static int pitch(const DibImage& image) { return image.m_pitch; }
    static void convertToAlpha(GLFont& f, const DibImage& image, unsigned char* output) {
        f.convertToAlpha(image, output);
    }
};
