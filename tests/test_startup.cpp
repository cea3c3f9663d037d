// WinMain's start-up and shutdown paths, run in-process with the message box taken by a hook.
// The binary has no wglSwapIntervalEXT, so it also shows that start-up does not need it.
#include "platform/testing.h"
#include "src/demo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform_testing::Fault;

struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        m_boxes.clear();
        platform_testing::resetAll();
        platform_testing::hideProcAddress("wglSwapIntervalEXT");
        platform_testing::setMessageBoxHook([this](HWND owner, const char* text,
                                                   const char* caption, UINT type) {
            m_boxes.push_back(Box{owner, text, caption, type});
            return IDOK;
        });
        g_hWnd = NULL;
        g_hasFocus = false;
    }
    void TearDown() override {
        if (g_hWnd && IsWindow(g_hWnd))
            DestroyWindow(g_hWnd);
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
        // WinMain's own UnregisterClassA fails while its window lives on, as on Win32: only a
        // WM_QUIT that followed WM_DESTROY finds the window gone.
        UnregisterClassA("GLWindowClass", NULL);
        g_hWnd = NULL;
        platform_testing::resetAll();
    }

    static int runWinMain() {
        char commandLine[] = "";
        return WinMain(NULL, NULL, commandLine, SW_SHOWNORMAL);
    }

    std::vector<Box> m_boxes;
};

TEST_F(Startup, FailingClassRegistrationEndsWithOneAndNoBox) {
    platform_testing::setFault(Fault::RegisterClassEx, true);
    EXPECT_EQ(runWinMain(), 1);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(g_hWnd, nullptr);
}

TEST_F(Startup, FailingWindowCreationEndsWithOneAndNoBox) {
    platform_testing::setFault(Fault::CreateWindowEx, true);
    EXPECT_EQ(runWinMain(), 1);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(g_hWnd, nullptr);
}

TEST_F(Startup, FailingContextShowsOneBoxReleasesEverythingAndEndsWithOne) {
    const struct {
        Fault fault;
        const char* message;
    } cases[] = {
        {Fault::GetDC, "GetDC() failed."},
        {Fault::wglMakeCurrent, "wglMakeCurrent() failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        platform_testing::setFault(c.fault, true);
        EXPECT_EQ(runWinMain(), 1);

        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].owner, nullptr);
        EXPECT_EQ(m_boxes[0].text, std::string("Application initialization failed!\n\n") + c.message);
        EXPECT_EQ(m_boxes[0].caption, "Error");
        EXPECT_EQ(m_boxes[0].type, MB_OK | MB_ICONERROR);

        ASSERT_NE(g_hWnd, nullptr);
        EXPECT_FALSE(IsWindowVisible(g_hWnd)) << "never shown after a failed start-up";
        EXPECT_EQ(g_hDC, nullptr);
        EXPECT_EQ(g_hRC, nullptr);
        EXPECT_EQ(wglGetCurrentContext(), nullptr);
    }
}

// Nothing from outside can reach the loop of an in-process WinMain, so the quit is posted
// before it starts: it is taken on the loop's first pass, once start-up has run to its end.
// One successful run per process: the held GL extension string belongs to the first context.
TEST_F(Startup, QuitEndsTheRunWithItsExitCodeAndReleasesEverything) {
    const int exitCode = 7; // neither 0 nor 1, to show that it is the WM_QUIT's wParam
    PostQuitMessage(exitCode);
    EXPECT_EQ(runWinMain(), exitCode);
    EXPECT_TRUE(m_boxes.empty());

    ASSERT_NE(g_hWnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(g_hWnd)) << "shown once start-up succeeded";
    EXPECT_TRUE(g_hasFocus) << "showing it activated it";
    EXPECT_EQ(g_hDC, nullptr);
    EXPECT_EQ(g_hRC, nullptr);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(g_fbo, 0u) << "graphics released with the context";

    // Without the swap-control entry point start-up succeeds and V changes nothing.
    EXPECT_FALSE(g_enableVerticalSync);
    SendMessageA(g_hWnd, WM_CHAR, 'V', 1);
    EXPECT_FALSE(g_enableVerticalSync);
}

} // namespace
