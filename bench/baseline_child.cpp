// The baseline: the demo's GL work per frame issued directly through Xlib and GLX (or EGL on
// Wayland, baseline_wayland.cpp), with nothing in between. Clear a screen-sized multisampled (or
// single-sampled) framebuffer, the lit cube, one batch of textured glyph quads, the resolve blit,
// the window quad, the swap.
#include "bench/bench.h"
#include "bench/baseline_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <GL/glext.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Times the same frame drawn with plain GL calls, as the yardstick for the benchmark.
// runBaselineChild drives it through the shared g_base: createWindowAndContext makes a context
// current, createGraphics then loads the entry points and builds the framebuffer, atlas, text
// quads and display list, and showWindow maps the window. Each step relies on what the former left
// in g_base, so their order is fixed. runFrames then repeats drawFrame for the first frame, the
// warm-up and the measured run, whose figures are printed before teardown. Every frame is drawn
// offscreen at screen size and then stretched over the window.
struct Vertex {
    int x, y;
    float s, t;
    float r, g, b, a;
};

// Position and normal interleaved. drawFrame hands GL the address of each member in CUBE[0] with
// sizeof(CubeVertex) as the stride, so members may be added but these two must remain three floats
// each.
struct CubeVertex {
    float pos[3];
    float normal[3];
};

// The demo's cube: four vertices per face, faces +z, -z, +y, -y, +x, -x.
const CubeVertex CUBE[24] = {
    {{-0.5f, -0.5f, 0.5f}, {0, 0, 1}},   {{0.5f, -0.5f, 0.5f}, {0, 0, 1}},
    {{0.5f, 0.5f, 0.5f}, {0, 0, 1}},     {{-0.5f, 0.5f, 0.5f}, {0, 0, 1}},
    {{0.5f, -0.5f, -0.5f}, {0, 0, -1}},  {{-0.5f, -0.5f, -0.5f}, {0, 0, -1}},
    {{-0.5f, 0.5f, -0.5f}, {0, 0, -1}},  {{0.5f, 0.5f, -0.5f}, {0, 0, -1}},
    {{-0.5f, 0.5f, 0.5f}, {0, 1, 0}},    {{0.5f, 0.5f, 0.5f}, {0, 1, 0}},
    {{0.5f, 0.5f, -0.5f}, {0, 1, 0}},    {{-0.5f, 0.5f, -0.5f}, {0, 1, 0}},
    {{-0.5f, -0.5f, -0.5f}, {0, -1, 0}}, {{0.5f, -0.5f, -0.5f}, {0, -1, 0}},
    {{0.5f, -0.5f, 0.5f}, {0, -1, 0}},   {{-0.5f, -0.5f, 0.5f}, {0, -1, 0}},
    {{0.5f, -0.5f, 0.5f}, {1, 0, 0}},    {{0.5f, -0.5f, -0.5f}, {1, 0, 0}},
    {{0.5f, 0.5f, -0.5f}, {1, 0, 0}},    {{0.5f, 0.5f, 0.5f}, {1, 0, 0}},
    {{-0.5f, -0.5f, -0.5f}, {-1, 0, 0}}, {{-0.5f, -0.5f, 0.5f}, {-1, 0, 0}},
    {{-0.5f, 0.5f, 0.5f}, {-1, 0, 0}},   {{-0.5f, 0.5f, -0.5f}, {-1, 0, 0}},
};

// Roughly the demo's font atlas: 10 x 10 cells of an Arial 10 pt bold at 96 dpi.
const int ATLAS_SIZE = 256;
// Ten cells across take 180 texels and ten rows take 160, so the whole grid fits in the 256 x 256
// atlas.
const int CELL_WIDTH = 18;
const int CELL_HEIGHT = 16;
// Both the pen step and the width of a glyph quad: a quad shows the left 9 texels of its 18-texel
// cell, one texel per unit.
const int GLYPH_ADVANCE = 9;

// All state of the run. GL names stay 0 until createGraphics makes them, and on Wayland display,
// window and context stay null because the Wayland module holds its own.
struct Baseline {
    bool wayland = false;
    bool closed = false; // the compositor closed the window (Wayland): the run ends
    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;
    // The screen size is also the offscreen framebuffer's size and is fixed once the window is
    // created. The window size below follows every resize.
    int screenWidth = 0, screenHeight = 0;
    int windowWidth = 0, windowHeight = 0;
    // 0 selects the single-sampled path, in which fboResolve and colorBuffer are not created.
    int samples = 0;
    // fboTexture is what the window quad samples in both paths. It is attached to fbo itself when
    // single-sampled, and to fboResolve when fbo draws into the multisampled colorBuffer.
    GLuint fbo = 0, fboResolve = 0, fboTexture = 0, colorBuffer = 0, depthBuffer = 0;
    GLuint fontTexture = 0, quadList = 0;
    // Four vertices per visible glyph, filled once by createGraphics. drawFrame takes the address
    // of element 0 and GL reads the memory during the draw call, so the vector must hold at least
    // one glyph.
    std::vector<Vertex> text;

    // Null until createGraphics loads them, so no framebuffer call can come before it.
    PFNGLGENFRAMEBUFFERSEXTPROC genFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFEREXTPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DEXTPROC framebufferTexture2D = nullptr;
    PFNGLGENRENDERBUFFERSEXTPROC genRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFEREXTPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEEXTPROC renderbufferStorage = nullptr;
    PFNGLRENDERBUFFERSTORAGEMULTISAMPLEEXTPROC renderbufferStorageMultisample = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC checkFramebufferStatus = nullptr;
    PFNGLBLITFRAMEBUFFEREXTPROC blitFramebuffer = nullptr;
};

// runBaselineChild sets wayland here before anything else runs, because every later choice of
// window system reads it.
Baseline g_base;
// SIGTERM ends the run as the window's close does: the results so far, then a clean exit.
volatile sig_atomic_t g_terminate = 0;

// Asks the loader that belongs to the window system in use. A non-null result from GLX does not
// prove that the function is supported, which is why callers also look at extension strings.
template <typename Pfn> Pfn entryPoint(const char* name) {
    if (g_base.wayland)
        return reinterpret_cast<Pfn>(qvbench::waylandBaselineProcAddress(name));
    return reinterpret_cast<Pfn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

// Predicate for XIfEvent in showWindow; the window id travels inside the XPointer argument. Xlib
// runs it with the display locked, so it must not call Xlib itself.
Bool isMapNotify(Display*, XEvent* event, XPointer window) {
    return event->type == MapNotify && event->xmap.window == reinterpret_cast<Window>(window);
}

// On success a GL context is current on the calling thread and g_base holds the screen and window
// sizes. It returns false at the first step that fails, and the caller then ends the run with 1.
bool createWindowAndContext(bool fullScreen) {
    Baseline& b = g_base;
    if (b.wayland) {
        qvbench::BaselineWindow window;
        if (!qvbench::openWaylandBaselineWindow(fullScreen, &window))
            return false;
        // Only the sizes cross over; the connection, surface and context stay in the Wayland
        // module.
        b.screenWidth = window.screenWidth;
        b.screenHeight = window.screenHeight;
        b.windowWidth = window.windowWidth;
        b.windowHeight = window.windowHeight;
        return true;
    }
    // With the variable unset, getenv gives null and Xlib falls back to DISPLAY.
    b.display = XOpenDisplay(std::getenv("QVBENCH_DISPLAY"));
    if (!b.display)
        return false;
    const int screen = DefaultScreen(b.display);
    b.screenWidth = DisplayWidth(b.display, screen);
    b.screenHeight = DisplayHeight(b.display, screen);

    // GLX treats the colour and depth sizes as minimums, so the returned list can still hold
    // deeper buffers and extra planes. The loop below does the exact selection.
    const int attributes[] = {GLX_X_RENDERABLE,
                              True,
                              GLX_DRAWABLE_TYPE,
                              GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_X_VISUAL_TYPE,
                              GLX_TRUE_COLOR,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              GLX_DEPTH_SIZE,
                              16,
                              GLX_DOUBLEBUFFER,
                              True,
                              None};
    // The configuration the demo ends up with: a 24-bit TrueColor window visual, double-buffered
    // RGB 8/8/8, the smallest depth buffer of at least 16 bits, nothing else.
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(b.display, screen, attributes, &count);
    if (!configs || count == 0)
        return false;
    // Keeps the matching configuration with the smallest depth buffer. The comparison is strict,
    // so the earlier of two equals stays: depths 24, 16, 32, 16 select the second entry. bestDepth
    // means nothing until config is set, hence the separate test for null.
    GLXFBConfig config = nullptr;
    int bestDepth = 0;
    for (int i = 0; i < count; ++i) {
        int depth = 0, alpha = 0, stencil = 0, samples = 0, accum = 0;
        glXGetFBConfigAttrib(b.display, configs[i], GLX_DEPTH_SIZE, &depth);
        glXGetFBConfigAttrib(b.display, configs[i], GLX_ALPHA_SIZE, &alpha);
        glXGetFBConfigAttrib(b.display, configs[i], GLX_STENCIL_SIZE, &stencil);
        glXGetFBConfigAttrib(b.display, configs[i], GLX_SAMPLES, &samples);
        glXGetFBConfigAttrib(b.display, configs[i], GLX_ACCUM_RED_SIZE, &accum);
        XVisualInfo* info = glXGetVisualFromFBConfig(b.display, configs[i]);
        // A configuration without an X visual gives null here and is rejected with those of
        // another depth. Each XVisualInfo is allocated by Xlib and has to be freed.
        const bool depth24 = info && info->depth == 24;
        if (info)
            XFree(info);
        // The attribute list can ask for planes but not forbid them, so configurations with alpha,
        // stencil, multisampling or an accumulation buffer are dropped here.
        if (!depth24 || alpha || stencil || samples || accum)
            continue;
        if (!config || depth < bestDepth) {
            config = configs[i];
            bestDepth = depth;
        }
    }
    // Frees only the array; the handle copied into config remains usable while the display is
    // open.
    XFree(configs);
    if (!config)
        return false;
    XVisualInfo* visual = glXGetVisualFromFBConfig(b.display, config);
    if (!visual)
        return false;

    if (fullScreen) {
        b.windowWidth = b.screenWidth;
        b.windowHeight = b.screenHeight;
    } else {
        // Half the screen in each direction, centred below: on 1920 x 1080 the window is 960 x 540
        // at (480, 270).
        b.windowWidth = b.screenWidth / 2;
        b.windowHeight = b.screenHeight / 2;
    }
    const Window root = RootWindow(b.display, screen);
    XSetWindowAttributes wa = {};
    // The chosen visual may differ from the root window's. X then answers XCreateWindow with
    // BadMatch unless the window brings its own colormap and border pixel.
    wa.colormap = XCreateColormap(b.display, root, visual->visual, AllocNone);
    // StructureNotifyMask is the one the code depends on: it delivers the MapNotify that
    // showWindow waits for and the ConfigureNotify from which drawFrame takes the window size.
    wa.event_mask = StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                    ButtonReleaseMask | PointerMotionMask | FocusChangeMask;
    wa.border_pixel = 0;
    const int x = fullScreen ? 0 : (b.screenWidth - b.windowWidth) / 2;
    const int y = fullScreen ? 0 : (b.screenHeight - b.windowHeight) / 2;
    b.window =
        XCreateWindow(b.display, root, x, y, b.windowWidth, b.windowHeight, 0, visual->depth,
                      InputOutput, visual->visual, CWColormap | CWEventMask | CWBorderPixel, &wa);
    XFree(visual);
    XStoreName(b.display, b.window, "Baseline");

    b.context = glXCreateNewContext(b.display, config, GLX_RGBA_TYPE, nullptr, True);
    if (!b.context || !glXMakeCurrent(b.display, b.window, b.context))
        return false;
    // Interval 0 keeps the swap from waiting for the vertical retrace, which would otherwise cap
    // the measured frame rate. Where the extension is missing, the driver's default stays in
    // force.
    if (auto swapInterval = entryPoint<PFNGLXSWAPINTERVALEXTPROC>("glXSwapIntervalEXT"))
        if (std::strstr(glXQueryExtensionsString(b.display, screen), "GLX_EXT_swap_control"))
            swapInterval(b.display, b.window, 0);
    return true;
}

// Matches whole names only: a hit must begin the list or follow a space, and must end at a space
// or at the terminator. "GL_EXT_texture" is thus not found inside "GL_EXT_texture3D". It needs a
// current context; a null list counts as no extensions.
bool hasExtension(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const size_t length = std::strlen(name);
    // After a partial hit the search resumes one character further on, so a longer name that comes
    // first does not hide the exact one.
    for (const char* p = list ? std::strstr(list, name) : nullptr; p; p = std::strstr(p + 1, name))
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    return false;
}

// Needs the current context and the sizes from createWindowAndContext. It returns false when the
// framebuffer is incomplete.
bool createGraphics(bool msaa) {
    Baseline& b = g_base;
    b.genFramebuffers = entryPoint<PFNGLGENFRAMEBUFFERSEXTPROC>("glGenFramebuffersEXT");
    b.bindFramebuffer = entryPoint<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
    b.framebufferTexture2D =
        entryPoint<PFNGLFRAMEBUFFERTEXTURE2DEXTPROC>("glFramebufferTexture2DEXT");
    b.genRenderbuffers = entryPoint<PFNGLGENRENDERBUFFERSEXTPROC>("glGenRenderbuffersEXT");
    b.bindRenderbuffer = entryPoint<PFNGLBINDRENDERBUFFEREXTPROC>("glBindRenderbufferEXT");
    b.renderbufferStorage = entryPoint<PFNGLRENDERBUFFERSTORAGEEXTPROC>("glRenderbufferStorageEXT");
    b.renderbufferStorageMultisample = entryPoint<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEEXTPROC>(
        "glRenderbufferStorageMultisampleEXT");
    b.framebufferRenderbuffer =
        entryPoint<PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC>("glFramebufferRenderbufferEXT");
    b.checkFramebufferStatus =
        entryPoint<PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC>("glCheckFramebufferStatusEXT");
    b.blitFramebuffer = entryPoint<PFNGLBLITFRAMEBUFFEREXTPROC>("glBlitFramebufferEXT");

    // Both extensions are needed, since a multisampled renderbuffer cannot be sampled as a texture
    // and has to be blitted into one. Otherwise samples stays 0; with them, the driver's maximum
    // is used.
    if (msaa && hasExtension("GL_EXT_framebuffer_multisample") &&
        hasExtension("GL_EXT_framebuffer_blit"))
        glGetIntegerv(GL_MAX_SAMPLES_EXT, &b.samples);
    const int w = b.screenWidth, h = b.screenHeight;

    // A rectangle texture takes any size and is addressed in texels rather than 0 to 1, which is
    // why the window quad below uses w and h as coordinates.
    glGenTextures(1, &b.fboTexture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, b.fboTexture);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);

    // Depth storage is allocated inside the branches because its sample count must equal that of
    // the colour attachment, or the framebuffer is incomplete.
    b.genRenderbuffers(1, &b.depthBuffer);
    b.bindRenderbuffer(GL_RENDERBUFFER_EXT, b.depthBuffer);
    if (b.samples > 0) {
        b.genFramebuffers(1, &b.fboResolve);
        b.bindFramebuffer(GL_FRAMEBUFFER_EXT, b.fboResolve);
        b.framebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                               GL_TEXTURE_RECTANGLE_ARB, b.fboTexture, 0);
        b.genFramebuffers(1, &b.fbo);
        b.bindFramebuffer(GL_FRAMEBUFFER_EXT, b.fbo);
        b.genRenderbuffers(1, &b.colorBuffer);
        b.bindRenderbuffer(GL_RENDERBUFFER_EXT, b.colorBuffer);
        b.renderbufferStorageMultisample(GL_RENDERBUFFER_EXT, b.samples, GL_RGBA8, w, h);
        b.framebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                  b.colorBuffer);
        // Creating colorBuffer changed the renderbuffer binding. Without binding depthBuffer
        // again, the next call would replace the colour storage with depth storage.
        b.bindRenderbuffer(GL_RENDERBUFFER_EXT, b.depthBuffer);
        b.renderbufferStorageMultisample(GL_RENDERBUFFER_EXT, b.samples, GL_DEPTH_COMPONENT, w, h);
    } else {
        b.genFramebuffers(1, &b.fbo);
        b.bindFramebuffer(GL_FRAMEBUFFER_EXT, b.fbo);
        b.framebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                               GL_TEXTURE_RECTANGLE_ARB, b.fboTexture, 0);
        // depthBuffer is still bound from above the branch, so this call allocates its storage.
        b.renderbufferStorage(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, w, h);
    }
    // Both branches leave fbo bound last, so the depth attachment and the completeness test apply
    // to fbo.
    b.framebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                              b.depthBuffer);
    if (b.checkFramebufferStatus(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
        return false;
    b.bindFramebuffer(GL_FRAMEBUFFER_EXT, 0);

    // A glyph-like pattern in each cell: the texels differ, the sampling cost is what counts.
    std::vector<unsigned char> alpha(ATLAS_SIZE * ATLAS_SIZE);
    // Bit 2 of the XOR gives a checker of 4 x 4 blocks that restarts in each cell. At (5, 1) 5 ^ 1
    // is 4, so the texel is 254; at (5, 5) the XOR is 0 and so is the texel.
    for (int y = 0; y < ATLAS_SIZE; ++y)
        for (int x = 0; x < ATLAS_SIZE; ++x)
            alpha[y * ATLAS_SIZE + x] = ((x % CELL_WIDTH) ^ (y % CELL_HEIGHT)) & 4 ? 254 : 0;
    glGenTextures(1, &b.fontTexture);
    glBindTexture(GL_TEXTURE_2D, b.fontTexture);
    // The default minifying filter expects mipmaps. With only level 0 uploaded, the texture would
    // be incomplete and would not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Rows of 256 bytes satisfy GL's default unpack alignment of 4, so no padding is needed.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, ATLAS_SIZE, ATLAS_SIZE, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 alpha.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    // The glyph quads of the demo's status text, laid out once.
    const std::string text =
        qvbench::statusText(100, b.windowWidth, b.windowHeight, w, h, b.samples);
    // The pen is the top-left corner of the next glyph, in window pixels with y growing downwards.
    int penX = 1, penY = 1;
    for (char c : text) {
        if (c == '\n') {
            penX = 1;
            penY += CELL_HEIGHT;
            continue;
        }
        // A space moves the pen but adds no quad.
        if (c != ' ') {
            // The atlas starts at the space character, ten codes per row. 'A' is 65, so i is 33:
            // column 3, row 3, with s from 54/256 to 63/256 and t from 48/256 to 64/256.
            const int i = c - 32;
            const float s0 = float((i % 10) * CELL_WIDTH) / ATLAS_SIZE;
            const float t0 = float((i / 10) * CELL_HEIGHT) / ATLAS_SIZE;
            const float s1 = s0 + float(GLYPH_ADVANCE) / ATLAS_SIZE;
            const float t1 = t0 + float(CELL_HEIGHT) / ATLAS_SIZE;
            const int x0 = penX, y0 = penY, x1 = penX + GLYPH_ADVANCE, y1 = penY + CELL_HEIGHT;
            // Top left, bottom left, bottom right, top right: counterclockwise on screen once
            // drawFrame's projection turns y downwards. Face culling stays enabled for the text,
            // so the reverse order would make it vanish.
            b.text.push_back({x0, y0, s0, t0, 1, 1, 0, 1});
            b.text.push_back({x0, y1, s0, t1, 1, 1, 0, 1});
            b.text.push_back({x1, y1, s1, t1, 1, 1, 0, 1});
            b.text.push_back({x1, y0, s1, t0, 1, 1, 0, 1});
        }
        penX += GLYPH_ADVANCE;
    }

    // With identity matrices these corners fill the viewport exactly. z = -1 lands on depth 0 and
    // so passes the depth test against a freshly cleared buffer. Texture row 0 goes to the bottom,
    // matching GL's framebuffer origin, so the image is not flipped.
    b.quadList = glGenLists(1);
    glNewList(b.quadList, GL_COMPILE);
    glBegin(GL_QUADS);
    glTexCoord2i(0, 0);
    glVertex3f(-1.0f, -1.0f, -1.0f);
    glTexCoord2i(w, 0);
    glVertex3f(1.0f, -1.0f, -1.0f);
    glTexCoord2i(w, h);
    glVertex3f(1.0f, 1.0f, -1.0f);
    glTexCoord2i(0, h);
    glVertex3f(-1.0f, 1.0f, -1.0f);
    glEnd();
    glEndList();
    return true;
}

// Waits for the MapNotify because X rejects setting the focus to a window that is not viewable.
// XIfEvent removes only the matching event; others stay queued for drawFrame.
void showWindow() {
    Baseline& b = g_base;
    if (b.wayland)
        return; // mapped by its first frame
    XMapWindow(b.display, b.window);
    XEvent event;
    XIfEvent(b.display, &event, isMapNotify, reinterpret_cast<XPointer>(b.window));
    XSetInputFocus(b.display, b.window, RevertToParent, CurrentTime);
}

// Renders one complete frame and swaps. Each pass sets its own matrices and switches off what it
// enabled, except depth test and culling, which stay on throughout.
void drawFrame() {
    Baseline& b = g_base;
    if (b.wayland) {
        // Filled with the current size first, because the pump writes a size only when a configure
        // has arrived.
        qvbench::BaselineWindow window;
        window.windowWidth = b.windowWidth;
        window.windowHeight = b.windowHeight;
        // This frame is still drawn; runFrames sees the flag before it starts the next.
        if (!qvbench::pumpWaylandBaselineWindow(&window))
            b.closed = true;
        b.windowWidth = window.windowWidth;
        b.windowHeight = window.windowHeight;
    }
    // Empties the queue without blocking. Of several resizes the last one counts, and other events
    // are discarded.
    while (!b.wayland && XPending(b.display)) {
        XEvent event;
        XNextEvent(b.display, &event);
        if (event.type == ConfigureNotify) {
            b.windowWidth = event.xconfigure.width;
            b.windowHeight = event.xconfigure.height;
        }
    }

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    b.bindFramebuffer(GL_FRAMEBUFFER_EXT, b.fbo);
    glViewport(0, 0, b.screenWidth, b.screenHeight);
    glClearColor(0.3f, 0.5f, 0.9f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The cube, lit by the initial GL_LIGHT0.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The aspect ratio is the screen's, not the window's, since the image is rendered at screen
    // size. A window of another shape shows it stretched.
    gluPerspective(60.0, double(b.screenWidth) / b.screenHeight, 0.1, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // From z = 2 the cube's front face, at z = 0.5, is 1.5 away, well within the 0.1 to 10
    // clipping range.
    gluLookAt(0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
    const float ambient[4] = {0.19225f, 0.19225f, 0.19225f, 1.0f};
    const float diffuse[4] = {0.50754f, 0.50754f, 0.50754f, 1.0f};
    const float specular[4] = {0.508273f, 0.508273f, 0.508273f, 1.0f};
    glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT, GL_SHININESS, 51.2f);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // No buffer object is bound, so these are addresses in client memory that GL reads when the
    // draw call is made.
    glNormalPointer(GL_FLOAT, sizeof(CubeVertex), CUBE[0].normal);
    glVertexPointer(3, GL_FLOAT, sizeof(CubeVertex), CUBE[0].pos);
    glDrawArrays(GL_QUADS, 0, 24);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_LIGHT0);
    // Lighting has to be off before the text, or GL would ignore the vertices' own colours.
    glDisable(GL_LIGHTING);

    // One batch of glyph quads over the image, in window pixels.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, b.fontTexture);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Window units on a screen-sized viewport: with a 1920 screen and a 960 window, a 9-unit glyph
    // covers 18 framebuffer pixels and shrinks back to 9 on the window quad. At z = 0 the text
    // gets depth 0.5, in front of the cube's nearest face at about 0.94.
    glOrtho(0.0, b.windowWidth, b.windowHeight, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_INT, sizeof(Vertex), &b.text[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &b.text[0].s);
    glColorPointer(4, GL_FLOAT, sizeof(Vertex), &b.text[0].r);
    glDrawArrays(GL_QUADS, 0, GLsizei(b.text.size()));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // The current colour is undefined after drawing with a colour array, and the window quad's
    // texture is multiplied by it. White leaves the image unchanged.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    b.bindFramebuffer(GL_FRAMEBUFFER_EXT, 0);

    // Resolves the samples into fboTexture. Source and destination rectangles must have the same
    // size when the source is multisampled, so scaling is left to the quad.
    if (b.samples > 0) {
        b.bindFramebuffer(GL_READ_FRAMEBUFFER_EXT, b.fbo);
        b.bindFramebuffer(GL_DRAW_FRAMEBUFFER_EXT, b.fboResolve);
        b.blitFramebuffer(0, 0, b.screenWidth, b.screenHeight, 0, 0, b.screenWidth, b.screenHeight,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // GL_FRAMEBUFFER_EXT sets the read and draw bindings together, which returns both to the
        // window.
        b.bindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
    }

    // The image on a window-filling quad.
    glViewport(0, 0, b.windowWidth, b.windowHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Clearing depth matters here too, since the quad is depth-tested against the window's own
    // buffer.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, b.fboTexture);
    glCallList(b.quadList);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);

    if (b.wayland)
        qvbench::swapWaylandBaselineWindow();
    else
        glXSwapBuffers(b.display, b.window);
}

// A positive frames sets the count and seconds is ignored; otherwise frames are drawn until the
// time is up. The limit is tested before each frame, so the last may overrun it. A closed window
// or SIGTERM ends the run early, and the return value is the number actually drawn.
int runFrames(int frames, double seconds, double* elapsed) {
    const int64_t start = qvbench::monotonicNs();
    const int64_t limit = start + static_cast<int64_t>(seconds * 1e9);
    int done = 0;
    while (frames > 0 ? done < frames : qvbench::monotonicNs() < limit) {
        if (g_base.closed || g_terminate)
            break;
        drawFrame();
        ++done;
    }
    *elapsed = static_cast<double>(qvbench::monotonicNs() - start) / 1e9;
    return done;
}

} // namespace

// Not inlined and without C++ name mangling, so the measured run has a symbol of its own, apart
// from the first frame and the warm-up, which call runFrames directly.
extern "C" __attribute__((noinline)) void
qvbench_baseline_frames(int frames, double seconds, int* framesDone, double* elapsed) {
    *framesDone = runFrames(frames, seconds, elapsed);
}

namespace qvbench {

// Runs the whole sequence and returns 0, or 1 when setup fails. A run ended early still prints its
// results.
int runBaselineChild(const ChildOptions& options) {
    Phases phases("baseline");
    g_base.wayland = options.wayland;
    // The handler only sets a sig_atomic_t, which is permitted in a signal handler; runFrames
    // looks at it between frames.
    std::signal(SIGTERM, [](int) { g_terminate = 1; });
    if (!createWindowAndContext(options.fullScreen)) {
        std::fprintf(stderr, "bench: baseline window or context failed\n");
        return 1;
    }
    phases.mark("window and context");
    if (!createGraphics(options.msaa)) {
        std::fprintf(stderr, "bench: baseline framebuffer incomplete\n");
        return 1;
    }
    phases.mark("graphics");
    showWindow();
    phases.mark("map");

    ChildResult result;
    double elapsed = 0.0;
    // One frame by count. It is timed from the parent's start, so process start and setup are
    // included.
    runFrames(1, 0.0, &elapsed);
    result.firstFrameMs = msSinceParentStart();
    phases.mark("first frame");
    // A count of 0 selects the time limit. The elapsed value is not used.
    runFrames(0, options.warmupSeconds, &elapsed);

    // Counting starts after the warm-up, which keeps setup and first-use allocations out of the
    // per-frame figure.
    startCountingAllocations();
    qvbench_baseline_frames(options.frames, options.seconds, &result.frames, &result.seconds);
    const uint64_t allocations = stopCountingAllocations();
    // Guards the division: a run closed during the warm-up has zero measured frames.
    if (allocationCountingAvailable() && result.frames > 0)
        result.allocationsPerFrame = static_cast<double>(allocations) / result.frames;
    // Memory and threads are read while the context still exists, so the driver's share is
    // included.
    result.peakRssKb = peakResidentKb();
    countOtherThreads(&result.otherThreads, &result.otherThreadsAllCpus);
    result.samples = g_base.samples;
    result.windowWidth = g_base.windowWidth;
    result.windowHeight = g_base.windowHeight;
    result.fboWidth = g_base.screenWidth;
    result.fboHeight = g_base.screenHeight;
    printResult(result);

    if (g_base.wayland) {
        closeWaylandBaselineWindow();
        return 0;
    }
    // The context is released first because GLX defers destroying one that is still current. The
    // connection closes last, as the other calls need it.
    glXMakeCurrent(g_base.display, None, nullptr);
    glXDestroyContext(g_base.display, g_base.context);
    XDestroyWindow(g_base.display, g_base.window);
    XCloseDisplay(g_base.display);
    return 0;
}

} // namespace qvbench
