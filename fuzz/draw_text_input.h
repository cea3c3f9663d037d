// Arbitrary bytes as text for GLFont::drawText inside one text pass. Shared by the fuzz target
// and the regression tests, so that a saved input replays exactly as the fuzzer ran it.
//
// An input is:
//   byte 0     bit 0: drop shadow on (two quads a glyph); bits 1-7: colour alpha
//   bytes 1-4  x and y of the first text, signed 16-bit little endian (positions on a screen;
//              values near INT_MAX would overflow the pen, which no caller can ask for)
//   the rest   texts, each ended by a zero byte or the end of the input; every text after the
//              first starts one line below the previous one's origin
// The caller holds a window with the demo's GL context and the created g_font.
#pragma once

#include "src/gl_font.h"
#include "tests/support/gl_font_access.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz_input {

class DrawTextHarness {
public:
    std::string run(const uint8_t* data, size_t size) {
        using Access = GLFontTestAccess;
        if (size < 5)
            return {};
        const bool shadow = data[0] & 1;
        const float alpha = float(data[0] >> 1) / 127.0f;
        int x = int16_t(uint16_t(data[1] | data[2] << 8));
        int y = int16_t(uint16_t(data[3] | data[4] << 8));

        // One copy with an end: the last text need not be terminated in the input.
        m_text.assign(data + 5, data + size);
        m_text.push_back(0);

        const GLint depths[] = {integer(GL_MODELVIEW_STACK_DEPTH),
                                integer(GL_PROJECTION_STACK_DEPTH), integer(GL_ATTRIB_STACK_DEPTH)};
        Access::dropShadow(g_font) = shadow;
        g_font.beginText();
        g_font.setColor(1.0f, 1.0f, 1.0f, alpha);
        std::string failure;
        for (size_t at = 0; at < m_text.size() && failure.empty();) {
            const char* text = reinterpret_cast<const char*>(m_text.data() + at);
            g_font.drawText(x, y, text);
            const int quads = Access::quadCount(g_font);
            const ptrdiff_t used = Access::nextVertex(g_font) - Access::vertices(g_font);
            if (quads < 0 || quads >= GLFont::MAX_QUADS || used != 4 * quads)
                failure = describe("batch out of bounds", at, quads, used);
            at += std::char_traits<char>::length(text) + 1;
            y += Access::cellHeight(g_font);
        }
        g_font.endText();
        Access::dropShadow(g_font) = false;
        glFinish();

        if (failure.empty()) {
            const GLint after[] = {integer(GL_MODELVIEW_STACK_DEPTH),
                                   integer(GL_PROJECTION_STACK_DEPTH),
                                   integer(GL_ATTRIB_STACK_DEPTH)};
            for (int i = 0; i < 3; ++i)
                if (after[i] != depths[i])
                    failure = "the text pass left a matrix or attribute stack changed";
            if (GLenum error = glGetError())
                failure = describe("GL error after the pass", size_t(error), 0, 0);
        }
        return failure;
    }

private:
    static GLint integer(GLenum name) {
        GLint value = -1;
        glGetIntegerv(name, &value);
        return value;
    }

    static std::string describe(const char* what, size_t at, int quads, ptrdiff_t used) {
        char text[160];
        std::snprintf(text, sizeof text, "%s (at %zu): %d quads, %td vertices", what, at, quads,
                      used);
        return text;
    }

    std::vector<uint8_t> m_text;
};

} // namespace fuzz_input
