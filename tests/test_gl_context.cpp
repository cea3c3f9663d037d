// The rendering context: the failure messages in their order and what destroyGLContext releases
// after each, the pixel format descriptor, the swap interval and the extension lookup.
#include "platform/testing.h"
#include "src/demo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using platform_testing::Fault;

class GLContext : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_class = mainWindowClass(NULL);
        ASSERT_NE(RegisterClassExA(&s_class), 0);
    }
    static void TearDownTestSuite() { UnregisterClassA("GLWindowClass", NULL); }

    // A fresh window each time: a window's pixel format can be set only once.
    void SetUp() override { openWindow(); }
    void TearDown() override {
        closeWindow();
        platform_testing::resetAll();
    }

    static void openWindow() {
        g_hWnd = createMainWindow(s_class);
        ASSERT_NE(g_hWnd, nullptr);
    }
    static void closeWindow() {
        destroyGLContext();
        if (g_hWnd)
            DestroyWindow(g_hWnd);
        g_hWnd = NULL;
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
    }

    // The message createGLContext threw, or "" when it returned.
    static std::string createError() {
        try {
            createGLContext();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }

    static WNDCLASSEXA s_class;
};
WNDCLASSEXA GLContext::s_class;

TEST_F(GLContext, EachFailureHasItsMessageAndDestroyReleasesWhatWasObtained) {
    const struct {
        Fault fault;
        const char* message;
        bool hasDC, hasRC; // left in place by the failure
    } cases[] = {
        {Fault::GetDC, "GetDC() failed.", false, false},
        {Fault::GetVersionEx, "GetVersionEx() failed.", true, false},
        {Fault::ChoosePixelFormat, "SetPixelFormat() failed.", true, false},
        {Fault::SetPixelFormat, "SetPixelFormat() failed.", true, false},
        {Fault::wglCreateContext, "wglCreateContext() failed.", true, false},
        {Fault::wglMakeCurrent, "wglMakeCurrent() failed.", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        closeWindow();
        openWindow();
        platform_testing::setFault(c.fault, true);
        EXPECT_EQ(createError(), c.message);
        platform_testing::setFault(c.fault, false);
        EXPECT_EQ(g_hDC != NULL, c.hasDC);
        EXPECT_EQ(g_hRC != NULL, c.hasRC);
        EXPECT_EQ(wglGetCurrentContext(), nullptr);

        destroyGLContext();
        EXPECT_EQ(g_hDC, nullptr);
        EXPECT_EQ(g_hRC, nullptr);
        destroyGLContext(); // a second release finds nothing to do
        EXPECT_EQ(g_hDC, nullptr);
    }
}

TEST_F(GLContext, SucceedsCurrentWithVerticalSyncOffOnEveryVersion) {
    for (DWORD major : {5u, 6u, 10u}) {
        SCOPED_TRACE(major);
        closeWindow();
        openWindow();
        platform_testing::setVersionOverride(major, 1);
        ASSERT_EQ(createError(), "");
        EXPECT_NE(g_hDC, nullptr);
        EXPECT_NE(g_hRC, nullptr);
        EXPECT_EQ(wglGetCurrentContext(), g_hRC);
        EXPECT_NE(glGetString(GL_VERSION), nullptr);
        EXPECT_FALSE(g_enableVerticalSync);

        destroyGLContext();
        EXPECT_EQ(wglGetCurrentContext(), nullptr);
        EXPECT_EQ(g_hDC, nullptr);
        EXPECT_EQ(g_hRC, nullptr);
    }
}

TEST(PixelFormatDescriptor, HasTheTableValuesAndCompositionFromVersion6) {
    PIXELFORMATDESCRIPTOR pfd;
    std::memset(&pfd, 0xAB, sizeof(pfd));
    fillPixelFormatDescriptor(pfd);
    PIXELFORMATDESCRIPTOR expected = {};
    expected.nSize = 40;
    expected.nVersion = 1;
    expected.dwFlags = 0x25;
    expected.iPixelType = PFD_TYPE_RGBA;
    expected.cColorBits = 24;
    expected.cDepthBits = 16;
    expected.iLayerType = PFD_MAIN_PLANE;
    EXPECT_EQ(sizeof(pfd), 40u);
    EXPECT_EQ(std::memcmp(&pfd, &expected, sizeof(pfd)), 0) << "every other field zero";

    const struct {
        DWORD major;
        DWORD flags;
    } cases[] = {{5, 0x25}, {6, 0x8025}, {10, 0x8025}};
    for (const auto& c : cases) {
        PIXELFORMATDESCRIPTOR versioned;
        fillPixelFormatDescriptor(versioned);
        addCompositionFlag(versioned, c.major);
        EXPECT_EQ(versioned.dwFlags, c.flags) << "major version " << c.major;
    }
}

// Mesa's llvmpipe on Xvfb has no swap control, so there the flag must stay false; a driver with
// it alternates.
TEST_F(GLContext, SwapIntervalFollowsTheWantedStateAndIsLookedUpOncePerProcess) {
    ASSERT_EQ(createError(), "");
    EXPECT_FALSE(g_enableVerticalSync);
    const bool swapControl = wglGetProcAddress("wglSwapIntervalEXT") != nullptr;
    const int lookups = platform_testing::procAddressLookups("wglSwapIntervalEXT");
    for (bool wanted : {true, false, true}) {
        enableVerticalSync(wanted);
        EXPECT_EQ(g_enableVerticalSync, swapControl && wanted);
    }

    // A second context starts with vertical sync off again, without a new lookup.
    closeWindow();
    openWindow();
    ASSERT_EQ(createError(), "");
    EXPECT_FALSE(g_enableVerticalSync);
    EXPECT_EQ(platform_testing::procAddressLookups("wglSwapIntervalEXT"), lookups);
}

TEST(ExtensionList, MatchesWholeSpaceDelimitedNamesOnly) {
    const char* list = "GL_ARB_multitexture GL_EXT_framebuffer_multisample_blit_scaled "
                       "GL_EXT_framebuffer_object GL_EXT_framebuffer_blit";
    const struct {
        const char* list;
        const char* name;
        bool found;
    } cases[] = {
        {list, "GL_ARB_multitexture", true},         // first
        {list, "GL_EXT_framebuffer_object", true},   // inside
        {list, "GL_EXT_framebuffer_blit", true},     // last
        {list, "GL_EXT_framebuffer_multisample", false}, // only the start of a longer name
        {list, "EXT_framebuffer_object", false},     // only the end of one
        {list, "GL_EXT_framebuffer", false},
        {"GL_EXT_framebuffer_multisample_blit_scaled GL_EXT_framebuffer_multisample",
         "GL_EXT_framebuffer_multisample", true}, // the whole name after a longer one
        {"GL_ARB_texture_rectangle ", "GL_ARB_texture_rectangle", true},
        {"", "GL_ARB_texture_rectangle", false},
        {NULL, "GL_ARB_texture_rectangle", false},
        {list, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extensionListContains(c.list, c.name), c.found)
            << '"' << c.name << "\" in \"" << (c.list ? c.list : "(null)") << '"';
    }
}

// The strings are held for the whole process once non-null, so this test is the binary's only
// caller of isExtensionSupported.
TEST_F(GLContext, ExtensionQueriesKeepAskingForListsNotYetHeld) {
    typedef const char*(WINAPI * GetExtensionsString)(HDC);
    auto getString = reinterpret_cast<GetExtensionsString>(
        reinterpret_cast<void (*)()>(wglGetProcAddress("wglGetExtensionsStringARB")));
    ASSERT_NE(getString, nullptr);

    // No context yet, and a driver without wglGetExtensionsStringARB: both lists are missing.
    platform_testing::hideProcAddress("wglGetExtensionsStringARB");
    EXPECT_FALSE(isExtensionSupported("GL_EXT_framebuffer_object"));

    ASSERT_EQ(createError(), "");
    const std::string gl = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const std::string wgl = getString(g_hDC) ? getString(g_hDC) : "";
    std::string wglOnly; // a name of the WGL list that the GL list lacks
    for (size_t at = 0; at < wgl.size() && wglOnly.empty();) {
        size_t end = std::min(wgl.find(' ', at), wgl.size());
        std::string name = wgl.substr(at, end - at);
        if (!name.empty() && !extensionListContains(gl.c_str(), name.c_str()))
            wglOnly = name;
        at = end + 1;
    }
    ASSERT_FALSE(wglOnly.empty()) << "WGL list: \"" << wgl << '"';

    EXPECT_TRUE(isExtensionSupported("GL_EXT_framebuffer_object")) << "GL list fetched again";
    EXPECT_TRUE(isExtensionSupported("GL_ARB_texture_rectangle"));
    EXPECT_FALSE(isExtensionSupported(wglOnly.c_str())) << "no WGL list to search";

    platform_testing::resetAll();
    EXPECT_TRUE(isExtensionSupported(wglOnly.c_str())) << "WGL list fetched once available";
    EXPECT_TRUE(isExtensionSupported("GL_EXT_framebuffer_blit"));
    EXPECT_FALSE(isExtensionSupported("GL_EXT_framebuffer"));
    EXPECT_FALSE(isExtensionSupported("GL_QUORVANE_no_such_extension"));
}

} // namespace
