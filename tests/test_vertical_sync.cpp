// Vertical sync where the screen has swap control: the layer passes the interval it is given on
// to glXSwapIntervalEXT, and the demo's V switches between 1 and 0 through it. Mesa's llvmpipe on
// Xvfb offers no swap control, so the layer's seam stands in for a screen with
// GLX_EXT_swap_control and records each interval instead of handing it to the driver.
#include "platform/testing.h"
#include "src/demo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> g_intervals;

void recordInterval(int interval) {
    g_intervals.push_back(interval);
}

typedef BOOL(WINAPI* SwapIntervalProc)(int interval);

// Before any lookup in the process: the demo keeps the entry point it finds first.
class VerticalSync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        platform_testing::setSwapIntervalRecorder(&recordInterval);
        s_class = mainWindowClass(NULL);
        ASSERT_NE(0, RegisterClassExA(&s_class));
        g_hWnd = createMainWindow(s_class);
        ASSERT_NE(nullptr, g_hWnd);
        ASSERT_NO_THROW(createGLContext());
    }
    static void TearDownTestSuite() {
        destroyGLContext();
        DestroyWindow(g_hWnd);
        g_hWnd = NULL;
        UnregisterClassA(s_class.lpszClassName, NULL);
        platform_testing::setSwapIntervalRecorder(nullptr);
    }
    void SetUp() override { g_intervals.clear(); }

    static WNDCLASSEXA s_class;
};
WNDCLASSEXA VerticalSync::s_class;

TEST_F(VerticalSync, TheLayerPassesTheIntervalItIsGivenOn) {
    const SwapIntervalProc swapInterval = reinterpret_cast<SwapIntervalProc>(
        reinterpret_cast<void (*)()>(wglGetProcAddress("wglSwapIntervalEXT")));
    ASSERT_NE(nullptr, swapInterval) << "the entry point exists with swap control";
    EXPECT_TRUE(swapInterval(1));
    EXPECT_TRUE(swapInterval(0));
    EXPECT_TRUE(swapInterval(2));
    EXPECT_FALSE(swapInterval(-1)) << "a negative interval is refused";
    EXPECT_EQ((std::vector<int>{1, 0, 2}), g_intervals);

    // Without a current context there is no drawable to set it for.
    ASSERT_TRUE(wglMakeCurrent(g_hDC, NULL));
    EXPECT_FALSE(swapInterval(1));
    ASSERT_TRUE(wglMakeCurrent(g_hDC, g_hRC));
    EXPECT_EQ((std::vector<int>{1, 0, 2}), g_intervals);
}

// Off after start-up (createGLContext turned it off); then V, v, V, v: on, off, on, off.
TEST_F(VerticalSync, VSwitchesItOnAndOffAgain) {
    enableVerticalSync(false);
    ASSERT_FALSE(g_enableVerticalSync);
    g_intervals.clear();
    const struct {
        WPARAM character;
        bool on;
    } presses[] = {{'V', true}, {'v', false}, {'V', true}, {'h', true}, {'v', false}};
    std::vector<int> expected;
    for (const auto& p : presses) {
        SCOPED_TRACE(::testing::Message() << "character " << char(p.character));
        SendMessageA(g_hWnd, WM_CHAR, p.character, 1);
        if (p.character == 'V' || p.character == 'v')
            expected.push_back(p.on ? 1 : 0);
        EXPECT_EQ(p.on, g_enableVerticalSync);
        EXPECT_EQ(expected, g_intervals);
    }
    g_displayHelp = false;
}

TEST_F(VerticalSync, TheContextStartsWithItOff) {
    destroyGLContext();
    DestroyWindow(g_hWnd);
    g_hWnd = createMainWindow(s_class);
    ASSERT_NE(nullptr, g_hWnd);
    g_enableVerticalSync = true;
    ASSERT_NO_THROW(createGLContext());
    EXPECT_FALSE(g_enableVerticalSync);
    EXPECT_EQ(std::vector<int>{0}, g_intervals);
}

} // namespace
