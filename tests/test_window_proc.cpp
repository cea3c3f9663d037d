// The main window and its procedure: placement, size and focus tracking, the keys, full screen,
// the hand-off to the mouse controller and the way out of the loop. Real windows on the binary's
// 1920 x 1080 Xvfb, without a window manager.
#include "platform/testing.h"
#include "src/demo.h"

#include <gtest/gtest.h>

namespace {

WNDCLASSEXA windowClass() { return mainWindowClass(NULL); }

// Takes every queued message without dispatching it; returns the first one of `kind`.
bool takeMessage(UINT kind, MSG* found) {
    // The queue is emptied even after a match, because PeekMessageA hands out WM_QUIT only once no
    // posted message is left. Without a match `found` stays untouched, so callers check the result
    // before reading it.
    bool seen = false;
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (!seen && msg.message == kind) {
            *found = msg;
            seen = true;
        }
    }
    return seen;
}

// The class is registered once for the suite, while each test gets a window of its own and starts
// from cleared globals, since the procedure keeps its state in them.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(RegisterClassExA(&s_class), 0); }
    static void TearDownTestSuite() { UnregisterClassA("GLWindowClass", NULL); }

    void SetUp() override {
        // Cleared before the window is created, because creation already sends messages to the
        // procedure that may read or set these flags.
        g_hasFocus = g_isFullScreen = g_displayHelp = false;
        demo_testing::resetMouseController();
        g_hWnd = createMainWindow(s_class);
        ASSERT_NE(g_hWnd, nullptr);
    }
    void TearDown() override {
        // The context goes while its window still exists. Just one test creates a context; the
        // call runs after the others as well.
        destroyGLContext();
        if (IsWindow(g_hWnd))
            DestroyWindow(g_hWnd);
        // Destroying the window posts WM_QUIT to the thread's queue, which outlives the window.
        // Left there, it would satisfy the next test that looks for one.
        MSG quit;
        takeMessage(WM_QUIT, &quit);
        g_hWnd = NULL;
    }

    // A message sent to a window of the same thread runs the procedure before SendMessageA
    // returns, so tests can check the globals without a message loop.
    static LRESULT send(UINT msg, WPARAM wParam, LPARAM lParam) {
        return SendMessageA(g_hWnd, msg, wParam, lParam);
    }

    static WNDCLASSEXA s_class;
};
WNDCLASSEXA MainWindow::s_class = windowClass();

TEST_F(MainWindow, IsCreatedHiddenWithHalfTheScreenCentred) {
    EXPECT_FALSE(IsWindowVisible(g_hWnd));
    EXPECT_EQ(g_windowWidth, 960);
    EXPECT_EQ(g_windowHeight, 540);
    RECT client;
    ASSERT_TRUE(GetClientRect(g_hWnd, &client));
    EXPECT_EQ(client.right - client.left, 960);
    EXPECT_EQ(client.bottom - client.top, 540);
    // The client area is what gets centred, not the frame: (1920 - 960) / 2 = 480 and (1080 - 540)
    // / 2 = 270.
    POINT origin = {0, 0};
    ClientToScreen(g_hWnd, &origin);
    EXPECT_EQ(origin.x, 480);
    EXPECT_EQ(origin.y, 270);
    EXPECT_EQ(DWORD(GetWindowLongA(g_hWnd, GWL_STYLE)) & ~WS_VISIBLE,
              WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
}

TEST_F(MainWindow, SizeWordsAreReadUnsigned) {
    // Read as signed 16-bit values, 40000 would become -25536 and 65535 would become -1. The last
    // case checks that an empty size is stored as it is.
    const struct {
        WORD width, height;
    } cases[] = {{1024, 768}, {40000, 65535}, {0, 0}};
    for (const auto& c : cases) {
        send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.width, c.height));
        EXPECT_EQ(g_windowWidth, c.width);
        EXPECT_EQ(g_windowHeight, c.height);
    }
}

TEST_F(MainWindow, ActivationIsDecidedByTheWholeWParam) {
    // The high word is set for a minimised window, so MAKEWPARAM(WA_ACTIVE, 1) is 0x10001 and
    // equals none of the WA_ values. Such a value, like 3, has to leave the flag as it was.
    const struct {
        bool before;
        WPARAM wParam;
        bool after;
    } cases[] = {
        {true, WA_INACTIVE, false},
        {false, WA_ACTIVE, true},
        {false, WA_CLICKACTIVE, true},
        {false, 3, false},
        {true, 3, true},
        {false, MAKEWPARAM(WA_ACTIVE, 1), false},   // activated while minimised
        {true, MAKEWPARAM(WA_INACTIVE, 1), true},   // deactivated while minimised
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wParam " << std::hex << c.wParam << " from "
                                        << c.before);
        g_hasFocus = c.before;
        mainWindowProc(g_hWnd, WM_ACTIVATE, c.wParam, 0);
        EXPECT_EQ(g_hasFocus, c.after);
        EXPECT_FALSE(IsIconic(g_hWnd));
    }
}

TEST_F(MainWindow, DeactivationMinimisesOnlyInFullScreen) {
    ShowWindow(g_hWnd, SW_SHOWNORMAL);
    ASSERT_TRUE(g_hasFocus) << "showing the window activates it";
    // Set by hand, without switching modes, so that the deactivation branch is tested apart from
    // the change of style and size.
    g_isFullScreen = true;
    mainWindowProc(g_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_FALSE(g_hasFocus);
    EXPECT_TRUE(IsIconic(g_hWnd));
    EXPECT_TRUE(g_isFullScreen) << "the mode stays while minimised";
    g_isFullScreen = false;
}

// Vertical sync follows V only where the driver has swap control (Mesa's llvmpipe on Xvfb has
// none); without it the flag stays false.
TEST_F(MainWindow, CharacterKeysSwitchHelpAndVerticalSync) {
    createGLContext();
    ASSERT_FALSE(g_enableVerticalSync);
    const bool swapControl = wglGetProcAddress("wglSwapIntervalEXT") != nullptr;

    // Each row holds the state after its press and builds on the row before. 'x' and the space
    // change nothing, and the last V turns sync on while help is still shown.
    const struct {
        WPARAM character;
        bool help, verticalSync;
    } presses[] = {
        {'H', true, false}, {'h', false, false}, {'v', false, true}, {'V', false, false},
        {'x', false, false}, {'h', true, false}, {' ', true, false}, {'V', true, true},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(testing::Message() << "character " << char(p.character));
        send(WM_CHAR, p.character, 1);
        EXPECT_EQ(g_displayHelp, p.help);
        EXPECT_EQ(g_enableVerticalSync, swapControl && p.verticalSync);
    }
    // The last press leaves sync on where there is swap control.
    enableVerticalSync(false);
}

TEST_F(MainWindow, EscapePostsCloseAndTheClosePathEndsTheLoopWithZero) {
    send(WM_CHAR, 27, 1);
    EXPECT_TRUE(IsWindow(g_hWnd)) << "ESC only posts WM_CLOSE";

    MSG msg;
    // The window was never shown, so WM_CLOSE is expected at the head of the queue, with no paint
    // message before it.
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, g_hWnd);
    EXPECT_EQ(msg.message, UINT(WM_CLOSE));
    EXPECT_EQ(msg.wParam, WPARAM(0));
    EXPECT_EQ(msg.lParam, LPARAM(0));

    // The default handling of WM_CLOSE destroys the window; WM_DESTROY posts the quit.
    DispatchMessageA(&msg);
    EXPECT_FALSE(IsWindow(g_hWnd));
    MSG quit;
    ASSERT_TRUE(takeMessage(WM_QUIT, &quit));
    EXPECT_EQ(quit.wParam, WPARAM(0));
}

TEST_F(MainWindow, AltEnterTogglesFullScreenBothWays) {
    ShowWindow(g_hWnd, SW_SHOWNORMAL);
    RECT windowed;
    GetWindowRect(g_hWnd, &windowed);
    // Both styles and the outer rectangle are kept from before the first switch, because the way
    // back must restore them exactly and not just the client size.
    const LONG style = GetWindowLongA(g_hWnd, GWL_STYLE);
    const LONG exStyle = GetWindowLongA(g_hWnd, GWL_EXSTYLE);

    send(WM_SYSKEYDOWN, 'A', 0);
    EXPECT_FALSE(g_isFullScreen) << "only ALT+ENTER switches";

    send(WM_SYSKEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(g_isFullScreen);
    EXPECT_EQ(g_windowWidth, 1920);
    EXPECT_EQ(g_windowHeight, 1080);
    RECT rect;
    GetWindowRect(g_hWnd, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1920);
    EXPECT_EQ(rect.bottom, 1080);
    // WS_POPUP is the top bit, so the LONG is negative here and is compared as a DWORD.
    EXPECT_EQ(DWORD(GetWindowLongA(g_hWnd, GWL_STYLE)) & ~WS_VISIBLE,
              WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    EXPECT_EQ(DWORD(GetWindowLongA(g_hWnd, GWL_EXSTYLE)), WS_EX_TOPMOST) << "only top-most";

    send(WM_SYSKEYDOWN, VK_RETURN, 0);
    EXPECT_FALSE(g_isFullScreen);
    EXPECT_EQ(g_windowWidth, 960);
    EXPECT_EQ(g_windowHeight, 540);
    GetWindowRect(g_hWnd, &rect);
    EXPECT_EQ(rect.left, windowed.left);
    EXPECT_EQ(rect.top, windowed.top);
    EXPECT_EQ(rect.right, windowed.right);
    EXPECT_EQ(rect.bottom, windowed.bottom);
    EXPECT_EQ(GetWindowLongA(g_hWnd, GWL_STYLE), style);
    EXPECT_EQ(GetWindowLongA(g_hWnd, GWL_EXSTYLE), exStyle);
    EXPECT_TRUE(IsWindowVisible(g_hWnd));
}

TEST_F(MainWindow, UnhandledMessagesReachTheMouseController) {
    send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_EQ(demo_testing::mouseButtonsDown(), 1);
    EXPECT_EQ(demo_testing::mouseMode(), MOUSE_MODE_TRANSLATE);
    send(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(demo_testing::mouseButtonsDown(), 0);
    EXPECT_EQ(demo_testing::mouseMode(), MOUSE_MODE_NONE);
}

TEST_F(MainWindow, DestroyPostsQuitWithZero) {
    // Calling the procedure directly leaves the window alive, so the quit found below comes from
    // this call and not from a real destruction.
    EXPECT_EQ(mainWindowProc(g_hWnd, WM_DESTROY, 0, 0), 0);
    MSG quit;
    ASSERT_TRUE(takeMessage(WM_QUIT, &quit));
    EXPECT_EQ(quit.wParam, WPARAM(0));
}

} // namespace
