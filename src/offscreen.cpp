// Graphics start-up and release, the offscreen framebuffer builds and the composition of a frame.
#include "src/demo.h"

#include "src/GL_EXT_framebuffer_object.h"
#include "src/gl_font.h"

#include <stdexcept>

// Sets up an offscreen framebuffer of the screen's size, draws each frame into it and stretches
// the result over the window. initGraphics needs a current GL context and picks one of two builds:
// with multisampling the scene goes into multisampled renderbuffers and is then resolved into a
// texture, without it the scene goes straight into that texture. renderFrame tells the two apart
// by g_fboSamples. The handles are shared globals in which 0 means absent, and releaseGraphics
// relies on that to undo either build.
int g_maxFBOSamples = 0;
GLuint g_fbo = 0;
GLuint g_fboResolve = 0;
GLuint g_fboTexture = 0;
// Stays 0, like g_fboResolve, in the single-sample build, where the texture itself is the colour
// attachment.
GLuint g_fboColorBuffer = 0;
GLuint g_fboDepthBuffer = 0;
int g_fboWidth = 0;
int g_fboHeight = 0;
// At 0, renderFrame skips the resolve blit; otherwise this is the count the driver granted, which
// may exceed the one requested.
int g_fboSamples = 0;
GLuint g_fullScreenQuadList = 0;

namespace {

// Blocks until the box is dismissed, then start-up carries on: lacking multisampling is not fatal,
// unlike the conditions for which initGraphics throws.
void showWarning(const char* text) {
    MessageBoxA(NULL, text, "Error", MB_OK | MB_ICONERROR);
}

// Expects the framebuffer that is to hold the texture bound to GL_FRAMEBUFFER_EXT.
void createFBOTexture() {
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glGenTextures(1, &g_fboTexture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, g_fboTexture);
    // Rectangle textures allow neither repeat wrapping nor mipmap filters. Linear filtering
    // smooths the image when the window's size differs from the offscreen size.
    glTexParameterf(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The null data pointer allocates storage without filling it, so the contents are undefined
    // until a frame is drawn or blitted in.
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, g_fboWidth, g_fboHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, 0);
    // Attaches to whichever framebuffer is bound: g_fbo when called from createFBO, g_fboResolve
    // when called from createMultisampleFBO.
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                              GL_TEXTURE_RECTANGLE_ARB, g_fboTexture, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

// Expects g_fboDepthBuffer bound to GL_RENDERBUFFER_EXT.
void checkRenderbufferSize() {
    int actualWidth = 0;
    int actualHeight = 0;
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_WIDTH_EXT, &actualWidth);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_HEIGHT_EXT, &actualHeight);
    MAIN_ASSERT(actualWidth == g_fboWidth);
    MAIN_ASSERT(actualHeight == g_fboHeight);
}

} // namespace

void initGraphics() {
    if (!isExtensionSupported("GL_EXT_framebuffer_object"))
        throw std::runtime_error("Required extension not supported: GL_EXT_framebuffer_object.");

    g_maxFBOSamples = 0;
    // Multisampling takes both extensions, one to allocate multisampled renderbuffers and one to
    // resolve them by blitting. If either is absent, g_maxFBOSamples stays 0 and createFBO is
    // chosen below.
    if (!isExtensionSupported("GL_EXT_framebuffer_multisample")) {
        showWarning("GL_EXT_framebuffer_multisample is not supported.\nMultisampling disabled.");
    } else if (!isExtensionSupported("GL_EXT_framebuffer_blit")) {
        showWarning("GL_EXT_framebuffer_blit is not supported.\nMultisampling disabled.");
    } else {
        glGetIntegerv(GL_MAX_SAMPLES_EXT, &g_maxFBOSamples);
    }

    // Required by both builds, since createFBOTexture uses this texture target in each; it is
    // tested before any GL object is created.
    if (!isExtensionSupported("GL_ARB_texture_rectangle"))
        throw std::runtime_error("Required extension not supported: GL_ARB_texture_rectangle.");

    if (g_maxFBOSamples > 0)
        createMultisampleFBO();
    else
        createFBO();

    if (!g_font.create("Arial", 10))
        throw std::runtime_error("Failed to create font.");
}

// Every step tests its handle first, so this is safe after a failed start-up, with no context
// at all (nothing exists then, so nothing is called), and twice.
void releaseGraphics() {
    // Framebuffers go before their attachments, because an image still attached to a framebuffer
    // that is not bound keeps its storage until that framebuffer lets go of it.
    if (g_fbo != 0) {
        glDeleteFramebuffersEXT(1, &g_fbo);
        g_fbo = 0;
    }
    if (g_fboResolve != 0) {
        glDeleteFramebuffersEXT(1, &g_fboResolve);
        g_fboResolve = 0;
    }
    if (g_fboColorBuffer != 0) {
        glDeleteRenderbuffersEXT(1, &g_fboColorBuffer);
        g_fboColorBuffer = 0;
    }
    if (g_fboDepthBuffer != 0) {
        glDeleteRenderbuffersEXT(1, &g_fboDepthBuffer);
        g_fboDepthBuffer = 0;
    }
    if (g_fboTexture != 0) {
        glDeleteTextures(1, &g_fboTexture);
        g_fboTexture = 0;
    }
    if (g_fullScreenQuadList != 0) {
        glDeleteLists(g_fullScreenQuadList, 1);
        g_fullScreenQuadList = 0;
    }
    g_font.destroy();
}

void createFBO() {
    g_fboWidth = GetSystemMetrics(SM_CXSCREEN);
    g_fboHeight = GetSystemMetrics(SM_CYSCREEN);
    g_fboSamples = 0;

    glGenFramebuffersEXT(1, &g_fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fbo);
    createFBOTexture();

    glGenRenderbuffersEXT(1, &g_fboDepthBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, g_fboDepthBuffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, g_fboWidth, g_fboHeight);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                 g_fboDepthBuffer);

    // Both checks look at the current bindings, so they have to run before the framebuffer is
    // unbound.
    checkFBOStatus();
    checkRenderbufferSize();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

void createMultisampleFBO() {
    // Must be above 0, which initGraphics ensures by calling this build only then.
    int samples = g_maxFBOSamples;
    g_fboWidth = GetSystemMetrics(SM_CXSCREEN);
    g_fboHeight = GetSystemMetrics(SM_CYSCREEN);

    glGenFramebuffersEXT(1, &g_fboResolve);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fboResolve);
    createFBOTexture();
    // Checks the resolve framebuffer while it is still bound. It has colour only, as renderFrame
    // blits no depth into it.
    checkFBOStatus();

    glGenFramebuffersEXT(1, &g_fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fbo);

    glGenRenderbuffersEXT(1, &g_fboColorBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, g_fboColorBuffer);
    glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, samples, GL_RGBA8, g_fboWidth,
                                        g_fboHeight);
    // The driver may round the request up but not down, hence the comparison with >= rather than
    // ==.
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_SAMPLES_EXT, &g_fboSamples);
    MAIN_ASSERT(g_fboSamples >= samples);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                 g_fboColorBuffer);

    glGenRenderbuffersEXT(1, &g_fboDepthBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, g_fboDepthBuffer);
    glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, samples, GL_DEPTH_COMPONENT,
                                        g_fboWidth, g_fboHeight);
    // Overwrites the colour buffer's count with the depth buffer's. The two must agree for the
    // framebuffer to be complete, which checkFBOStatus tests below.
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_SAMPLES_EXT, &g_fboSamples);
    MAIN_ASSERT(g_fboSamples >= samples);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                 g_fboDepthBuffer);

    checkFBOStatus();
    checkRenderbufferSize();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

// Judges the framebuffer bound at the time of the call and returns only if it is complete. Any
// other status throws, which initApplication turns into a message box and a failed start-up.
void checkFBOStatus() {
    switch (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT)) {
    case GL_FRAMEBUFFER_COMPLETE_EXT:
        return;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT:
        throw std::runtime_error("Setup FBO failed. Duplicate attachment.");
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT:
        throw std::runtime_error("Setup FBO failed. Missing attachment.");
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
        throw std::runtime_error("Setup FBO failed. Attached images must have the same dimensions.");
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
        throw std::runtime_error("Setup FBO failed. Attached images must have the same format.");
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT:
        throw std::runtime_error("Setup FBO failed. Missing draw buffer.");
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT:
        throw std::runtime_error("Setup FBO failed. Missing read buffer.");
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT:
        throw std::runtime_error("Setup FBO failed. Unsupported framebuffer format.");
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE_EXT:
        throw std::runtime_error(
            "Setup FBO failed. Attached images must have the same number of samples.");
    default:
        throw std::runtime_error("Setup FBO failed. Fatal error.");
    }
}

void renderFrame() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fbo);
    glViewport(0, 0, g_fboWidth, g_fboHeight);
    glClearColor(0.3f, 0.5f, 0.9f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawCube();
    // Drawn while g_fbo is still bound, so the text is resolved and scaled together with the cube.
    drawOverlay();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

    // A multisample image cannot be sampled as a texture; resolve it into the texture's
    // framebuffer first. Identical rectangles and GL_NEAREST are what a resolve blit requires.
    if (g_fboSamples > 0) {
        glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, g_fbo);
        glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, g_fboResolve);
        glBlitFramebufferEXT(0, 0, g_fboWidth, g_fboHeight, 0, 0, g_fboWidth, g_fboHeight,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // Binding GL_FRAMEBUFFER_EXT resets the read and draw targets together, so what follows
        // goes to the window.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }

    // The quad fills the viewport, so this is where scaling happens: a 1920 x 1080 image in a 960
    // x 540 window shrinks by half each way.
    glViewport(0, 0, g_windowWidth, g_windowHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawFullScreenQuad();
}

// With both matrices at identity, the vertices are already clip coordinates, so -1 to 1 spans the
// viewport whatever camera the scene used.
void drawFullScreenQuad() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glPushAttrib(GL_CURRENT_BIT);

    glDisable(GL_LIGHTING);
    // Under the default modulating texture environment the current colour multiplies each texel,
    // so white leaves the image unchanged. glPopAttrib brings the earlier colour back.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, g_fboTexture);

    // The offscreen size never changes after start-up, so its texel coordinates can be baked in.
    if (g_fullScreenQuadList != 0) {
        glCallList(g_fullScreenQuadList);
    } else {
        // The first call compiles the list and draws with it at once; later calls replay it. Only
        // the quad is recorded, so the texture binding and matrices must be set up on each call.
        g_fullScreenQuadList = glGenLists(1);
        glNewList(g_fullScreenQuadList, GL_COMPILE_AND_EXECUTE);
        glBegin(GL_QUADS);
        // Rectangle textures are addressed in texels, not 0 to 1, so a 1920-wide image runs from 0
        // to 1920. The corners go counter-clockwise from the bottom left, which keeps the quad
        // front-facing by default while GL_CULL_FACE is on.
        glTexCoord2i(0, 0);
        glVertex3f(-1.0f, -1.0f, -1.0f);
        glTexCoord2i(g_fboWidth, 0);
        glVertex3f(1.0f, -1.0f, -1.0f);
        glTexCoord2i(g_fboWidth, g_fboHeight);
        glVertex3f(1.0f, 1.0f, -1.0f);
        glTexCoord2i(0, g_fboHeight);
        glVertex3f(-1.0f, 1.0f, -1.0f);
        glEnd();
        glEndList();
    }

    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glPopAttrib();

    // The modelview stack is still selected here, so it is popped first, then the projection
    // stack.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
