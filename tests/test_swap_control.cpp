// The swap interval the driver really gets: Mesa's zink over lavapipe offers swap control on
// Xvfb (llvmpipe does not), so here the layer's call reaches a driver that applies it, and
// glXQueryDrawable(GLX_SWAP_INTERVAL_EXT) reads back what the drawable has. After start-up it is
// 0; each V of the demo switches it between 1 and 0 with the flag the overlay shows.
// GoogleTest first: Xlib's None and Bool macros would break it.
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "platform/opengl.h"
#include "platform/win32.h"
#include "src/demo.h"

#include <GL/glx.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Before the first GLX call of the process loads a driver.
struct Zink {
    Zink() {
        setenv("MESA_LOADER_DRIVER_OVERRIDE", "zink", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }
} g_zink;

typedef BOOL(WINAPI* SwapIntervalProc)(int interval);

class SwapControl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_class = mainWindowClass(NULL);
        ASSERT_NE(0, RegisterClassExA(&s_class));
        g_hWnd = createMainWindow(s_class);
        ASSERT_NE(nullptr, g_hWnd);
        ASSERT_NO_THROW(createGLContext());
        ShowWindow(g_hWnd, SW_SHOW);
    }
    static void TearDownTestSuite() {
        destroyGLContext();
        DestroyWindow(g_hWnd);
        g_hWnd = NULL;
        UnregisterClassA(s_class.lpszClassName, NULL);
    }
    void SetUp() override {
        const char* extensions =
            glXQueryExtensionsString(x11::display(), DefaultScreen(x11::display()));
        ASSERT_TRUE(extensions && std::strstr(extensions, "GLX_EXT_swap_control"))
            << "zink over lavapipe lists no GLX_EXT_swap_control here (is mesa-vulkan-drivers "
               "installed?); renderer "
            << reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    }
    // What the driver holds for the window's drawable.
    static int driverInterval() {
        unsigned value = 99;
        glXQueryDrawable(x11::display(), x11::windowOf(g_hWnd), GLX_SWAP_INTERVAL_EXT, &value);
        return int(value);
    }
    static WNDCLASSEXA s_class;
};
WNDCLASSEXA SwapControl::s_class;

TEST_F(SwapControl, TheDriverGetsTheIntervalTheProgramAsksFor) {
    EXPECT_NE(nullptr, std::strstr(reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                                   "zink"));
    EXPECT_EQ(0, driverInterval()) << "after start-up the driver must swap without waiting";
    const auto swapInterval = reinterpret_cast<SwapIntervalProc>(
        reinterpret_cast<void (*)()>(wglGetProcAddress("wglSwapIntervalEXT")));
    ASSERT_NE(nullptr, swapInterval);
    for (int interval : {1, 0, 1, 0}) {
        EXPECT_TRUE(swapInterval(interval));
        SwapBuffers(g_hDC);
        EXPECT_EQ(interval, driverInterval())
            << "wglSwapIntervalEXT(" << interval << ") left the driver at another interval";
    }
}

TEST_F(SwapControl, VSwitchesTheDriversIntervalBetweenOneAndZero) {
    enableVerticalSync(false);
    ASSERT_EQ(0, driverInterval()) << "vertical sync switched off, the driver still waits";
    const struct {
        WPARAM character;
        int interval;
    } presses[] = {{'V', 1}, {'v', 0}, {'v', 1}, {'h', 1}, {'V', 0}};
    for (const auto& p : presses) {
        SCOPED_TRACE(::testing::Message() << "after " << char(p.character));
        SendMessageA(g_hWnd, WM_CHAR, p.character, 1);
        SwapBuffers(g_hDC);
        EXPECT_EQ(p.interval == 1, g_enableVerticalSync);
        EXPECT_EQ(p.interval, driverInterval())
            << "V shows vertical sync " << (g_enableVerticalSync ? "on" : "off")
            << " while the driver swaps with interval " << driverInterval();
    }
    g_displayHelp = false;
}

} // namespace
