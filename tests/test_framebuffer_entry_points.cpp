// The framebuffer-object entry points: fetched once by their own names, forwarded unchanged, and
// never confused with the system libGL's exports of the same names.
#include "src/GL_EXT_framebuffer_object.h"

#include "platform/testing.h"
#include "src/demo.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// The driver's own entry point, asked for directly.
template <typename Pfn> Pfn driverEntryPoint(const char* name) {
    return reinterpret_cast<Pfn>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
}

class EntryPointTest : public test_support::DemoWindowTest {};

// Death tests run first, before any entry point is fetched in this process.
TEST(EntryPointDeathTest, MissingEntryPointStopsWithItsAssertionInItsUnit) {
    EXPECT_DEATH(
        {
            platform_testing::hideProcAddress("glGenFramebuffersEXT");
            GLuint framebuffer = 0;
            glGenFramebuffersEXT(1, &framebuffer);
        },
        "Assertion failed: pfnGenFramebuffersEXT != 0, unit GL_EXT_framebuffer_object");
}

TEST_F(EntryPointTest, FirstCallLooksUpTheExactNameOnceAndLaterCallsNever) {
    platform_testing::resetCallCounts();
    EXPECT_EQ(0, platform_testing::procAddressLookups("glGenRenderbuffersEXT"));

    GLuint renderbuffers[3] = {0, 0, 0};
    for (GLuint& renderbuffer : renderbuffers) {
        glGenRenderbuffersEXT(1, &renderbuffer);
        EXPECT_EQ(1, platform_testing::procAddressLookups("glGenRenderbuffersEXT"));
    }
    EXPECT_NE(0u, renderbuffers[0]);
    EXPECT_NE(renderbuffers[0], renderbuffers[1]);
    for (GLuint& renderbuffer : renderbuffers)
        glDeleteRenderbuffersEXT(1, &renderbuffer);
    EXPECT_EQ(1, platform_testing::procAddressLookups("glDeleteRenderbuffersEXT"));
    // An entry point nobody called is never looked up.
    EXPECT_EQ(0, platform_testing::procAddressLookups("glBlitFramebufferEXT"));
}

TEST_F(EntryPointTest, CheckFramebufferStatusHandsBackTheDriversValue) {
    auto driverStatus = driverEntryPoint<PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC>(
        "glCheckFramebufferStatusEXT");
    ASSERT_NE(nullptr, driverStatus);

    GLuint framebuffer = 0;
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    GLenum empty = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT), empty);
    EXPECT_EQ(driverStatus(GL_FRAMEBUFFER_EXT), empty);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT),
              glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT));
    glDeleteFramebuffersEXT(1, &framebuffer);
}

// libGL exports functions under these names. Ours must stay out of the dynamic symbol table, so
// that neither the lookup hands back our own function (which would recurse forever) nor does
// anything loaded bind to ours.
TEST_F(EntryPointTest, OurFunctionsAndTheDriversNeverBindToEachOther) {
    struct Case {
        const char* name;
        void (*ours)();
    };
    const Case cases[] = {
        {"glBindFramebufferEXT", reinterpret_cast<void (*)()>(&glBindFramebufferEXT)},
        {"glGenFramebuffersEXT", reinterpret_cast<void (*)()>(&glGenFramebuffersEXT)},
        {"glCheckFramebufferStatusEXT",
         reinterpret_cast<void (*)()>(&glCheckFramebufferStatusEXT)},
        {"glBlitFramebufferEXT", reinterpret_cast<void (*)()>(&glBlitFramebufferEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* exported = dlsym(RTLD_DEFAULT, c.name);
        EXPECT_NE(reinterpret_cast<void*>(c.ours), exported);
        EXPECT_NE(c.ours, driverEntryPoint<void (*)()>(c.name));

        Dl_info info = {};
        ASSERT_NE(0, dladdr(reinterpret_cast<void*>(c.ours), &info));
        EXPECT_EQ(nullptr, info.dli_sname) << "exported as " << info.dli_sname;
    }
}

} // namespace
