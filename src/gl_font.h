// GLFont: a bitmap font rasterised once from a system typeface into an alpha texture atlas, and
// drawn as batched textured quads (the unit `gl_font`).
#pragma once

#include "platform/opengl.h"

#include <string>

class GLFont {
public:
    static const int CHAR_FIRST = 32;
    static const int CHAR_LAST = 126;
    static const int GLYPH_COUNT = CHAR_LAST - CHAR_FIRST + 1;
    static const int MAX_QUADS = 256;

    struct Glyph {
        int width;
        float texCoords[8]; // (s0,t0) top-left, (s0,t1) bottom-left, (s1,t0) top-right, (s1,t1)
    };

    struct TextVertex {
        int x, y;
        float s, t;
        float r, g, b, a;
    };

    GLFont();
    ~GLFont();
    GLFont(const GLFont&) = delete;
    GLFont& operator=(const GLFont&) = delete;

    bool create(const char* faceName, int pointSize);
    void destroy();

    void beginText();
    void setColor(float r, float g, float b, float a);
    void drawText(int x, int y, const char* text);
    void drawGlyph(char ch, int x, int y);
    void flushBatch();
    void endText();

private:
    // The offscreen 32-bit top-down bitmap the atlas is drawn into; owns its memory context and
    // its bitmap.
    class DibImage {
    public:
        DibImage();
        ~DibImage();
        DibImage(const DibImage&) = delete;
        DibImage& operator=(const DibImage&) = delete;

        bool create(int width, int height);
        void destroy();
        void selectBitmap();
        void deselectBitmap();

    private:
        HDC m_hdc;
        HBITMAP m_hBitmap;
        int m_width;
        int m_height;
        int m_pitch;
        BITMAPINFO m_info;
        HGDIOBJ m_hPrevBitmap;
        void* m_pBits;

        friend class GLFont;
        friend struct GLFontTestAccess;
    };

    static BYTE fontQualityForVersion(DWORD version);
    static int nextPowerOfTwo(int n);

    bool measureGlyphs();
    bool buildAtlas();
    void computeTexCoords(const DibImage& image);
    bool createAlphaTexture(const DibImage& image);
    void convertToAlpha(const DibImage& image, unsigned char* output);

    void countQuad();

    std::string m_faceName;
    int m_dropShadowOffset;
    int m_pointSize;
    int m_cellHeight;
    int m_cellWidth;
    int m_charHeight;
    int m_avgCharWidth;
    int m_maxCharWidth;
    int m_quadCount;
    GLuint m_texture;
    bool m_dropShadow;
    float m_color[4];
    TextVertex* m_nextVertex;
    HFONT m_hFont;
    LOGFONTA m_logFont;
    Glyph m_glyphs[GLYPH_COUNT];
    TextVertex m_vertices[MAX_QUADS * 4];

    static int s_logPixelsY;
    static BYTE s_fontQuality;

    friend struct GLFontTestAccess; // tests read the metrics and the batch
};

extern GLFont g_font;
