// The offscreen framebuffer builds, their status check, graphics start-up and release, against
// the real driver, with the framebuffer faults coming from the wrapped entry points.
#include "src/GL_EXT_framebuffer_object.h"

#include "platform/testing.h"
#include "src/demo.h"
#include "src/gl_font.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The wrappers must be in place before the first entry point is fetched.
const bool g_wrappersOn = (platform_testing::setEntryPointWrappers(true), true);

// Looks up a GL function by name, which needs a current context. The step through void (*)() is
// the usual way to convert between unrelated function pointer types without a compiler warning.
template <typename Pfn> Pfn driverEntryPoint(const char* name) {
    return reinterpret_cast<Pfn>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
}

// Reads one GL integer. It starts at -1 because a failed query writes nothing, and a 0 would then
// pass for "nothing bound".
GLint integer(GLenum pname) {
    GLint value = -1;
    glGetIntegerv(pname, &value);
    return value;
}

// The kind of object attached and its GL name. With nothing attached, type is GL_NONE and name
// stays -1.
struct Attachment {
    GLint type;
    GLint name;
};

// What is attached to the framebuffer bound to GL_FRAMEBUFFER_EXT.
Attachment attachmentOf(GLenum attachment) {
    // Fetched on the first call and kept for later ones, so the first call must come while a
    // context is current.
    static auto getAttachment =
        driverEntryPoint<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC>(
            "glGetFramebufferAttachmentParameterivEXT");
    Attachment result = {-1, -1};
    getAttachment(GL_FRAMEBUFFER_EXT, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT,
                  &result.type);
    // An empty attachment point has no object name, and under the EXT rules asking for one is a GL
    // error.
    if (result.type != GL_NONE)
        getAttachment(GL_FRAMEBUFFER_EXT, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT,
                      &result.name);
    return result;
}

// Leaves the renderbuffer bound, so a check of GL_RENDERBUFFER_BINDING_EXT has to come before the
// first call to this.
GLint renderbufferParameter(GLuint renderbuffer, GLenum pname) {
    GLint value = -1;
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffer);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, pname, &value);
    return value;
}

// Release must zero the handles as well as delete the objects, since a stale handle would make a
// second release delete again.
void expectNoHandles() {
    EXPECT_EQ(0u, g_fbo);
    EXPECT_EQ(0u, g_fboResolve);
    EXPECT_EQ(0u, g_fboColorBuffer);
    EXPECT_EQ(0u, g_fboDepthBuffer);
    EXPECT_EQ(0u, g_fboTexture);
    EXPECT_EQ(0u, g_fullScreenQuadList);
}

// Framebuffer and renderbuffer delete calls since the counts were last reset. Textures and display
// lists are not included.
int deleteCalls() {
    return platform_testing::entryPointCalls("glDeleteFramebuffersEXT") +
           platform_testing::entryPointCalls("glDeleteRenderbuffersEXT");
}

// Starts each test with no graphics objects and zeroed call counts, and records message boxes
// instead of showing them.
class OffscreenTest : public test_support::DemoWindowTest {
protected:
    void SetUp() override {
        platform_testing::resetAll();
        // Returning IDOK answers the box at once, so a test never waits for a click. The hook
        // captures this fixture, so it must not be called after the test object is gone.
        platform_testing::setMessageBoxHook([this](HWND, const char* text, const char*, UINT) {
            m_boxes.push_back(text);
            return IDOK;
        });
        releaseGraphics();
        // Comes after releaseGraphics so that deletes made while clearing up are not counted
        // against the test.
        platform_testing::resetCallCounts();
    }
    void TearDown() override {
        releaseGraphics();
        platform_testing::resetAll();
    }

    std::vector<std::string> m_boxes;
};

// One build to try. A nonzero sample count selects createMultisampleFBO and is also the value
// given to g_maxFBOSamples.
struct BuildCase {
    const char* name;
    int samples; // 0: createFBO
};

TEST_F(OffscreenTest, EachBuildLeavesItsObjectsAttachmentsAndBindings) {
    const BuildCase cases[] = {{"single-sample", 0}, {"4 samples", 4}};
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second row must start without the first row's objects, and its call counts must
        // cover its own build alone.
        releaseGraphics();
        platform_testing::resetCallCounts();
        g_maxFBOSamples = c.samples;
        if (c.samples > 0)
            createMultisampleFBO();
        else
            createFBO();

        EXPECT_EQ(1920, g_fboWidth);
        EXPECT_EQ(1080, g_fboHeight);
        // A finished build goes back to the default framebuffer and unbinds its texture, but
        // leaves the depth renderbuffer bound. These checks come first because the queries further
        // down change the bindings.
        EXPECT_EQ(0, integer(GL_FRAMEBUFFER_BINDING_EXT));
        EXPECT_EQ(static_cast<GLint>(g_fboDepthBuffer), integer(GL_RENDERBUFFER_BINDING_EXT));
        EXPECT_EQ(0, integer(GL_TEXTURE_BINDING_RECTANGLE_ARB));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE_ARB));

        // Bound again just to read its size, format and sampling state, then unbound.
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, g_fboTexture);
        GLint width = 0, height = 0, format = 0, wrapS = 0, wrapT = 0, magFilter = 0, minFilter = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, &wrapT);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, &minFilter);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        EXPECT_EQ(1920, width);
        EXPECT_EQ(1080, height);
        EXPECT_EQ(GL_RGBA8, format);
        EXPECT_EQ(GL_CLAMP, wrapS);
        EXPECT_EQ(GL_CLAMP, wrapT);
        EXPECT_EQ(GL_LINEAR, magFilter);
        EXPECT_EQ(GL_LINEAR, minFilter);

        // attachmentOf looks at whatever framebuffer is bound, so each one is bound before it is
        // examined.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fbo);
        Attachment colour = attachmentOf(GL_COLOR_ATTACHMENT0_EXT);
        Attachment depth = attachmentOf(GL_DEPTH_ATTACHMENT_EXT);
        EXPECT_EQ(GL_RENDERBUFFER_EXT, depth.type);
        EXPECT_EQ(static_cast<GLint>(g_fboDepthBuffer), depth.name);

        if (c.samples == 0) {
            // Without multisampling the scene is drawn straight into the texture, so there is no
            // colour renderbuffer and no resolve framebuffer.
            EXPECT_EQ(GL_TEXTURE, colour.type);
            EXPECT_EQ(static_cast<GLint>(g_fboTexture), colour.name);
            EXPECT_EQ(0u, g_fboResolve);
            EXPECT_EQ(0u, g_fboColorBuffer);
            EXPECT_EQ(0, g_fboSamples);
            EXPECT_EQ(0, platform_testing::entryPointCalls("glRenderbufferStorageMultisampleEXT"));
        } else {
            // With multisampling g_fbo draws into renderbuffers, and the texture belongs to
            // g_fboResolve instead.
            EXPECT_EQ(GL_RENDERBUFFER_EXT, colour.type);
            EXPECT_EQ(static_cast<GLint>(g_fboColorBuffer), colour.name);
            // A driver may grant more samples than were asked for, so this is a lower bound. The
            // recorded count must match what the depth buffer really got.
            EXPECT_GE(g_fboSamples, c.samples);
            EXPECT_EQ(g_fboSamples, renderbufferParameter(g_fboDepthBuffer, GL_RENDERBUFFER_SAMPLES_EXT));
            EXPECT_GE(renderbufferParameter(g_fboColorBuffer, GL_RENDERBUFFER_SAMPLES_EXT), c.samples);
            EXPECT_EQ(GL_RGBA8, renderbufferParameter(g_fboColorBuffer, GL_RENDERBUFFER_INTERNAL_FORMAT_EXT));

            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g_fboResolve);
            Attachment resolveColour = attachmentOf(GL_COLOR_ATTACHMENT0_EXT);
            EXPECT_EQ(GL_TEXTURE, resolveColour.type);
            EXPECT_EQ(static_cast<GLint>(g_fboTexture), resolveColour.name);
            // The resolve framebuffer takes colour only; depth stays with the multisampled one.
            EXPECT_EQ(GL_NONE, attachmentOf(GL_DEPTH_ATTACHMENT_EXT).type);
            EXPECT_EQ(0, platform_testing::entryPointCalls("glRenderbufferStorageEXT"));
        }
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
}

struct StatusCase {
    GLenum status;
    const char* message;
};

// Each status with a text of its own, then two values that must both fall through to the general
// "Fatal error." message.
const StatusCase STATUS_CASES[] = {
    {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT, "Setup FBO failed. Duplicate attachment."},
    {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT, "Setup FBO failed. Missing attachment."},
    {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT,
     "Setup FBO failed. Attached images must have the same dimensions."},
    {GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT,
     "Setup FBO failed. Attached images must have the same format."},
    {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT, "Setup FBO failed. Missing draw buffer."},
    {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT, "Setup FBO failed. Missing read buffer."},
    {GL_FRAMEBUFFER_UNSUPPORTED_EXT, "Setup FBO failed. Unsupported framebuffer format."},
    {GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE_EXT,
     "Setup FBO failed. Attached images must have the same number of samples."},
    {0x8CD8, "Setup FBO failed. Fatal error."},
    {GL_INVALID_ENUM, "Setup FBO failed. Fatal error."},
};

// Runs a build and returns its error text, or "(no error)", which matches no message in the table.
// An exception of another type is not caught here and fails the test.
std::string buildError(void (*build)()) {
    try {
        build();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(OffscreenTest, IncompleteFramebufferStopsTheBuildWithItsStatusMessage) {
    for (const StatusCase& c : STATUS_CASES) {
        SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << c.status);
        // Replaces the status the driver would report, so both builds below see the same fault.
        platform_testing::setFramebufferStatusOverride(c.status);

        EXPECT_EQ(c.message, buildError(createFBO));
        // A failed build throws without cleaning up: g_fbo still exists and is still bound.
        // releaseGraphics has to remove it before the next build.
        EXPECT_NE(0u, g_fbo);
        EXPECT_EQ(static_cast<GLint>(g_fbo), integer(GL_FRAMEBUFFER_BINDING_EXT));
        releaseGraphics();

        // The resolve framebuffer is checked first; g_fbo is never made.
        g_maxFBOSamples = 4;
        EXPECT_EQ(c.message, buildError(createMultisampleFBO));
        EXPECT_EQ(0u, g_fbo);
        EXPECT_NE(0u, g_fboResolve);
        // The build stopped before the multisampled colour buffer was created.
        EXPECT_EQ(0u, g_fboColorBuffer);
        releaseGraphics();
    }
    // With a complete status the same build succeeds, which ties the failures above to the
    // override.
    platform_testing::setFramebufferStatusOverride(GL_FRAMEBUFFER_COMPLETE_EXT);
    EXPECT_EQ("(no error)", buildError(createFBO));
}

TEST_F(OffscreenTest, ReleaseDeletesWhatAFailedStartUpLeftAndThenNothing) {
    platform_testing::setFramebufferStatusOverride(GL_FRAMEBUFFER_UNSUPPORTED_EXT);
    try {
        initGraphics();
        // FAIL returns from the test, so nothing below runs if start-up unexpectedly succeeds.
        FAIL() << "initGraphics succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Setup FBO failed. Unsupported framebuffer format.", error.what());
    }
    // Real driver: all four extensions, so the multisample build ran and stopped at the
    // resolve framebuffer.
    EXPECT_NE(0u, g_fboResolve);
    EXPECT_NE(0u, g_fboTexture);
    // Kept because release zeroes g_fboTexture, and the old name is needed to ask GL whether the
    // texture is gone.
    GLuint texture = g_fboTexture;

    platform_testing::resetCallCounts();
    releaseGraphics();
    expectNoHandles();
    // The start-up got as far as the resolve framebuffer, so there is one framebuffer to delete
    // and no renderbuffer.
    EXPECT_EQ(1, platform_testing::entryPointCalls("glDeleteFramebuffersEXT"));
    EXPECT_EQ(0, platform_testing::entryPointCalls("glDeleteRenderbuffersEXT"));
    EXPECT_FALSE(glIsTexture(texture));

    releaseGraphics();
    // The total is still 1 + 0 from the first release, so the second one deleted nothing.
    EXPECT_EQ(1, deleteCalls());
}

TEST_F(OffscreenTest, ReleaseAfterASingleSampleRunDeletesEachObjectInItsOwnCall) {
    g_maxFBOSamples = 0;
    createFBO();
    // A font is created too, so the release runs with one in place, as after a normal run.
    ASSERT_TRUE(g_font.create("Arial", 10));
    platform_testing::resetCallCounts();

    releaseGraphics();
    expectNoHandles();
    EXPECT_EQ(1, platform_testing::entryPointCalls("glDeleteFramebuffersEXT"));
    EXPECT_EQ(1, platform_testing::entryPointCalls("glDeleteRenderbuffersEXT"));
    releaseGraphics();
    // One framebuffer and one depth renderbuffer make 2, and the repeated release adds none.
    EXPECT_EQ(2, deleteCalls());
}

TEST_F(OffscreenTest, StartUpWithEveryExtensionMultisamplesAtTheDriversMaximumWithoutABox) {
    initGraphics();
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(integer(GL_MAX_SAMPLES_EXT), g_maxFBOSamples);
    EXPECT_EQ(4, g_maxFBOSamples); // Mesa llvmpipe
    // The maximum is what was requested; the granted count may be higher.
    EXPECT_GE(g_fboSamples, g_maxFBOSamples);
    EXPECT_NE(0u, g_fboResolve);
    EXPECT_NE(0u, g_fboColorBuffer);
    // One storage call for the colour buffer and one for the depth buffer, both multisampled.
    EXPECT_EQ(2, platform_testing::entryPointCalls("glRenderbufferStorageMultisampleEXT"));
    EXPECT_EQ(0, platform_testing::entryPointCalls("glRenderbufferStorageEXT"));
}

// GoogleTest runs suites whose names end in DeathTest before the others. No fixture is used, so
// the parent process opens no window for this test.
TEST(OffscreenDeathTest, FewerSamplesGrantedThanRequestedIsAnAssertionInMain) {
    // A fresh process: the forked child of a process with a live context would share it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again and runs the statement there, so the
    // statement must create the window class, window and context itself. Four samples are
    // requested and one is granted, and the text must appear on the child's standard error.
    EXPECT_DEATH(
        {
            WNDCLASSEXA wc = {};
            wc.cbSize = sizeof(wc);
            wc.style = CS_OWNDC;
            wc.lpfnWndProc = mainWindowProc;
            wc.lpszClassName = "GLWindowClass";
            RegisterClassExA(&wc);
            g_hWnd = createMainWindow(wc);
            createGLContext();
            platform_testing::setGrantedSamplesOverride(1);
            g_maxFBOSamples = 4;
            createMultisampleFBO();
        },
        "Assertion failed: g_fboSamples >= samples, unit main");
}

} // namespace
