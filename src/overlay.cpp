// The statistics and help text written over every frame.
#include "src/demo.h"
#include "src/gl_font.h"

#include <cstdio>
#include <cstring>

// Rebuilds the overlay text on each call, either the key help or the current statistics, and draws
// it through g_font in the top-level order begin, colour, text, end. It draws into whatever
// framebuffer is bound, which renderFrame makes the offscreen one.
char g_overlayText[512];

namespace {

const char HELP_TEXT[] = "Left mouse click and drag to translate the cube\n"
                         "Middle mouse click and drag to zoom in and out of the cube\n"
                         "Right mouse click and drag to rotate the cube\n"
                         "\n"
                         "Press V to enable/disable vertical sync\n"
                         "Press ALT + ENTER to toggle full screen\n"
                         "Press ESC to exit\n"
                         "\n"
                         "Press H to hide help";

static_assert(sizeof(HELP_TEXT) <= sizeof(g_overlayText), "the help text must fit the buffer");

} // namespace

void drawOverlay() {
    if (g_displayHelp) {
        // sizeof counts the terminating null, so the copy is a complete string.
        std::memcpy(g_overlayText, HELP_TEXT, sizeof(HELP_TEXT));
    } else {
        // Output is cut to the buffer and stays terminated. Four samples print as "4x MSAA", none
        // as a bare "0".
        std::snprintf(g_overlayText, sizeof(g_overlayText),
                      "FPS: %d\nVertical sync: %s\nWindow size: %d x %d\nFBO size: %d x %d\n"
                      "FBO samples: %d%s\n\nPress H to display help",
                      g_framesPerSecond, g_enableVerticalSync ? "enabled" : "disabled",
                      g_windowWidth, g_windowHeight, g_fboWidth, g_fboHeight, g_fboSamples,
                      g_fboSamples > 0 ? "x MSAA" : "");
    }

    g_font.beginText();
    g_font.setColor(1.0f, 1.0f, 0.0f, 1.0f);
    g_font.drawText(1, 1, g_overlayText);
    g_font.endText();
}
