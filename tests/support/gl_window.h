// The demo's main window with its GL context current, for tests that render through the demo's
// own code. Header-only: tests/support/*.cpp are linked into every test binary.
#pragma once

#include "src/demo.h"

#include <gtest/gtest.h>

namespace test_support {

// One window for the whole suite, made as the program makes it (class "GLWindowClass" with the
// demo's window procedure), never shown.
class DemoWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = mainWindowProc;
        wc.lpszClassName = "GLWindowClass";
        ASSERT_NE(0, RegisterClassExA(&wc));
        g_hWnd = createMainWindow(wc);
        ASSERT_NE(nullptr, g_hWnd);
        createGLContext();
    }
    static void TearDownTestSuite() {
        destroyGLContext();
        DestroyWindow(g_hWnd);
        g_hWnd = NULL;
    }
};

// A main window of a class of the test's own with DefWindowProcA, so that no message reaches
// the demo's handlers, and the demo's GL context on it. Call as
// ASSERT_NO_FATAL_FAILURE(openPlainGLWindow(...)) so a failed step ends the set-up there.
inline void openPlainGLWindow(const char* className) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = className;
    ASSERT_NE(0, RegisterClassExA(&wc));
    g_hWnd = createMainWindow(wc);
    ASSERT_NE(nullptr, g_hWnd);
    ASSERT_NO_THROW(createGLContext());
}

inline void closePlainGLWindow(const char* className) {
    destroyGLContext();
    DestroyWindow(g_hWnd);
    g_hWnd = NULL;
    UnregisterClassA(className, NULL);
}

// The program's own window as WinMain leaves it before its loop: the demo's class, the
// context and every graphics resource, shown and activated. Call as
// ASSERT_NO_FATAL_FAILURE(openShownDemoWindow()).
inline void openShownDemoWindow() {
    WNDCLASSEXA wc = mainWindowClass(NULL);
    ASSERT_NE(0, RegisterClassExA(&wc));
    g_hWnd = createMainWindow(wc);
    ASSERT_NE(nullptr, g_hWnd);
    ASSERT_TRUE(initApplication());
    ShowWindow(g_hWnd, SW_SHOWNORMAL);
    UpdateWindow(g_hWnd);
}

// Releases what openShownDemoWindow made and drops the messages left for the window.
inline void closeShownDemoWindow() {
    destroyGLContext();
    if (IsWindow(g_hWnd))
        DestroyWindow(g_hWnd);
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
    g_hWnd = NULL;
    UnregisterClassA("GLWindowClass", NULL);
}

} // namespace test_support
