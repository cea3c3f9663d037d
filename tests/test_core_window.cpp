// The core's Win32 window rules, in-process on the null back end: the messages CreateWindowExA,
// ShowWindow and SetWindowPos send before they return and in which order, ShowWindow's states,
// SetWindowPos's sizes, z-order flags, frame changes and full screen as a top-most popup, and
// activation that changes only when another window really becomes active. The same rules are
// checked against real X servers and window managers in test_platform_window*.
#include "tests/support/core_rules.h"

using namespace core_rules;

using Lines = std::vector<std::string>;

TEST_F(CoreRules, CreationSendsItsMessagesAndTheFirstShowTellsThePlacementAgain) {
    HWND hWnd = CreateWindowExA(0, CLASS_NAME, "Quorvane Demo", DEMO_STYLE, 100, 50, 640, 400,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hWnd);
    EXPECT_EQ((Lines{"WM_NCCREATE", "WM_CREATE", "WM_SIZE 0 640x400", "WM_MOVE 100,50"}), g_heard);
    EXPECT_FALSE(IsWindowVisible(hWnd));
    EXPECT_EQ(nullptr, GetForegroundWindow()) << "never shown, never active";

    // The demo places its window before it shows it; Win32 tells the first show the placement
    // once more, after the activation.
    EXPECT_TRUE(MoveWindow(hWnd, 320, 200, 640, 400, TRUE));
    g_heard.clear();
    EXPECT_FALSE(ShowWindow(hWnd, SW_SHOWDEFAULT)) << "it was hidden";
    EXPECT_EQ((Lines{"WM_ACTIVATE 1", "WM_SIZE 0 640x400", "WM_MOVE 320,200"}), g_heard);
    EXPECT_EQ(hWnd, GetForegroundWindow());
    g_heard.clear();
    EXPECT_TRUE(ShowWindow(hWnd, SW_SHOWDEFAULT)) << "it was visible";
    EXPECT_EQ(Lines{}, g_heard) << "shown and active already: nothing to say";
}

// Each row: the window's state before, the ShowWindow command, what the procedure hears before
// the call returns, and the state after.
struct ShowCase {
    const char* name;
    enum Before { Hidden, Active, Inactive, Minimised, NeverShownHidden } before;
    int command;
    bool minimizeRefused;
    Lines heard;
    bool visible, iconic, active;
};
void PrintTo(const ShowCase& c, std::ostream* os) {
    *os << c.name;
}

class ShowWindowStates : public CoreRules, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowWindowStates, SendWhatWin32SendsAndEndInTheState) {
    const ShowCase& c = GetParam();
    nb::setMinimizeRefused(c.minimizeRefused);
    HWND hWnd = c.before == ShowCase::NeverShownHidden ? create() : shown();
    switch (c.before) {
    case ShowCase::Hidden:
        ShowWindow(hWnd, SW_HIDE);
        break;
    case ShowCase::Inactive:
        nb::injectFocus(nullptr); // another program's window takes the focus
        drain();
        break;
    case ShowCase::Minimised:
        ShowWindow(hWnd, SW_MINIMIZE);
        ASSERT_TRUE(IsIconic(hWnd));
        break;
    default:
        break;
    }
    forget();
    const bool wasVisible = IsWindowVisible(hWnd) != FALSE;
    EXPECT_EQ(wasVisible, ShowWindow(hWnd, c.command) != FALSE) << "the visibility before";
    EXPECT_EQ(c.heard, g_heard);
    EXPECT_EQ(c.visible, IsWindowVisible(hWnd) != FALSE);
    EXPECT_EQ(c.iconic, IsIconic(hWnd) != FALSE);
    EXPECT_EQ(c.active, GetForegroundWindow() == hWnd);
    RECT client = {};
    ASSERT_TRUE(GetClientRect(hWnd, &client));
    EXPECT_EQ(c.iconic ? 0 : 640, client.right) << "a minimised window has no client area";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Core, ShowWindowStates,
    ::testing::Values(
        ShowCase{"ShowActivates", ShowCase::Hidden, SW_SHOW, false, {"WM_ACTIVATE 1"}, true, false,
                 true},
        ShowCase{"ShowNormalActivates", ShowCase::Hidden, SW_SHOWNORMAL, false, {"WM_ACTIVATE 1"},
                 true, false, true},
        ShowCase{"ShowNoActivateDoesNot", ShowCase::Hidden, SW_SHOWNOACTIVATE, false, {}, true,
                 false, false},
        ShowCase{"ShowNaDoesNot", ShowCase::Hidden, SW_SHOWNA, false, {}, true, false, false},
        ShowCase{"ShowOfAnActiveWindowSaysNothing", ShowCase::Active, SW_SHOW, false, {}, true,
                 false, true},
        ShowCase{"ShowOfAnInactiveWindowActivatesIt", ShowCase::Inactive, SW_SHOW, false,
                 {"WM_ACTIVATE 1"}, true, false, true},
        ShowCase{"HideDeactivates", ShowCase::Active, SW_HIDE, false, {"WM_ACTIVATE 0"}, false,
                 false, false},
        ShowCase{"HideOfAHiddenWindowSaysNothing", ShowCase::Hidden, SW_HIDE, false, {}, false,
                 false, false},
        ShowCase{"MinimizeSizesThenDeactivates", ShowCase::Active, SW_MINIMIZE, false,
                 {"WM_SIZE 1 0x0", "WM_ACTIVATE 0 minimised"}, true, true, false},
        ShowCase{"ShowMinimizedToo", ShowCase::Active, SW_SHOWMINIMIZED, false,
                 {"WM_SIZE 1 0x0", "WM_ACTIVATE 0 minimised"}, true, true, false},
        ShowCase{"MinimizeBeforeTheFirstShowStartsAsAnIcon", ShowCase::NeverShownHidden,
                 SW_MINIMIZE, false, {"WM_SIZE 1 0x0"}, true, true, false},
        ShowCase{"ARefusedMinimizeChangesNothing", ShowCase::Active, SW_MINIMIZE, true, {}, true,
                 false, true},
        ShowCase{"RestoreSizesThenActivates", ShowCase::Minimised, SW_RESTORE, false,
                 {"WM_SIZE 0 640x400", "WM_ACTIVATE 1"}, true, false, true},
        ShowCase{"ShowOfAMinimisedWindowRestoresIt", ShowCase::Minimised, SW_SHOW, false,
                 {"WM_SIZE 0 640x400", "WM_ACTIVATE 1"}, true, false, true},
        ShowCase{"ShowNoActivateRestoresWithoutActivating", ShowCase::Minimised,
                 SW_SHOWNOACTIVATE, false, {"WM_SIZE 0 640x400"}, true, false, false}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return info.param.name; });
// clang-format on

// Each row: one SetWindowPos on a shown, active window at 100,50 640x400; what the procedure
// hears before the call returns and what the back end was asked.
struct PosCase {
    const char* name;
    HWND insertAfter;
    int x, y, cx, cy;
    UINT flags;
    Lines heard;
    Lines asked;
};
void PrintTo(const PosCase& c, std::ostream* os) {
    *os << c.name;
}

class SetWindowPosCases : public CoreRules, public ::testing::WithParamInterface<PosCase> {};

TEST_P(SetWindowPosCases, SendSizeThenMoveBeforeReturningAndAskTheBackEnd) {
    const PosCase& c = GetParam();
    HWND hWnd = shown();
    EXPECT_TRUE(SetWindowPos(hWnd, c.insertAfter, c.x, c.y, c.cx, c.cy, c.flags));
    EXPECT_EQ(c.heard, g_heard) << "no move or z-order change deactivates the window";
    EXPECT_EQ(c.asked, nb::calls());
    EXPECT_EQ(hWnd, GetForegroundWindow());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Core, SetWindowPosCases,
    ::testing::Values(
        PosCase{"MoveAndSize", nullptr, 10, 20, 800, 600, SWP_NOZORDER,
                {"WM_SIZE 0 800x600", "WM_MOVE 10,20"}, {"place 10,20 800x600"}},
        PosCase{"SizeOnly", nullptr, 10, 20, 800, 600, SWP_NOZORDER | SWP_NOMOVE,
                {"WM_SIZE 0 800x600"}, {"place 100,50 800x600"}},
        PosCase{"MoveOnly", nullptr, 10, 20, 800, 600, SWP_NOZORDER | SWP_NOSIZE,
                {"WM_MOVE 10,20"}, {"place 10,20 640x400"}},
        PosCase{"TheSameRectangleSaysNothing", nullptr, 100, 50, 640, 400, SWP_NOZORDER, {}, {}},
        PosCase{"NegativeSizesAreEmpty", nullptr, 100, 50, -5, -5, SWP_NOZORDER,
                {"WM_SIZE 0 0x0"}, {"place 100,50 0x0"}},
        PosCase{"ToTheTopRaises", HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE, {}, {"raise"}},
        PosCase{"NoZOrderKeepsTheStacking", HWND_TOP, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER, {}, {}},
        PosCase{"TopmostRaisesAbove", HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE, {},
                {"setTopmost on", "raise"}},
        PosCase{"NotTopmostWhenItWasNotSaysNothing", HWND_NOTOPMOST, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE, {}, {}},
        PosCase{"ToTheBottomDoesNotRaise", HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE, {},
                {}},
        PosCase{"TopmostAtTheScreenSizeWithACaptionIsNoFullScreen", HWND_TOPMOST, 0, 0,
                SCREEN_WIDTH, SCREEN_HEIGHT, 0, {"WM_SIZE 0 1280x800", "WM_MOVE 0,0"},
                {"setTopmost on", "place 0,0 1280x800", "raise"}},
        PosCase{"FrameChangedAsksForTheStoredStyle", nullptr, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED, {},
                {"setStyle caption"}}),
    [](const ::testing::TestParamInfo<PosCase>& info) { return info.param.name; });
// clang-format on

TEST_F(CoreRules, AStyleTakesEffectWithTheFrameChangeOnly) {
    HWND hWnd = shown();
    const LONG windowed = GetWindowLongA(hWnd, GWL_STYLE);
    EXPECT_TRUE(windowed & WS_VISIBLE);
    SetWindowLongA(hWnd, GWL_STYLE, static_cast<LONG>(FULL_SCREEN_STYLE));
    EXPECT_EQ(Lines{}, nb::calls()) << "stored only";
    EXPECT_TRUE(nb::surface(hWnd).caption);
    EXPECT_EQ(static_cast<LONG>(FULL_SCREEN_STYLE | WS_VISIBLE), GetWindowLongA(hWnd, GWL_STYLE));
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    EXPECT_EQ(Lines{"setStyle popup"}, nb::calls());
    EXPECT_FALSE(nb::surface(hWnd).caption);
    EXPECT_TRUE(nb::surface(hWnd).popup);
    EXPECT_EQ(Lines{}, g_heard) << "a style change deactivates nothing";
}

// The demo's ALT+ENTER: the captionless popup style with the frame change on top, then the
// screen's rectangle; back with the saved style and the windowed rectangle.
TEST_F(CoreRules, FullScreenIsATopmostPopupAtTheScreensSizeAndComesBack) {
    HWND hWnd = shown(320, 200, 640, 400);
    const LONG windowed = GetWindowLongA(hWnd, GWL_STYLE);
    SetWindowLongA(hWnd, GWL_STYLE, static_cast<LONG>(FULL_SCREEN_STYLE));
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, SWP_SHOWWINDOW);
    EXPECT_EQ(
        (Lines{"setStyle popup topmost", "setTopmost on", "raise", "setFullScreen on", "raise"}),
        nb::calls());
    EXPECT_EQ((Lines{"WM_SIZE 0 1280x800", "WM_MOVE 0,0"}), g_heard);
    EXPECT_TRUE(nb::surface(hWnd).fullScreen);
    EXPECT_TRUE(GetWindowLongA(hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT rect = {};
    GetWindowRect(hWnd, &rect);
    EXPECT_EQ(0, rect.left);
    EXPECT_EQ(SCREEN_WIDTH, rect.right);
    forget();

    SetWindowLongA(hWnd, GWL_STYLE, windowed & ~WS_VISIBLE);
    SetWindowPos(hWnd, HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SetWindowPos(hWnd, HWND_NOTOPMOST, 320, 200, 640, 400, SWP_SHOWWINDOW);
    EXPECT_EQ(
        (Lines{"setStyle caption", "setTopmost off", "setFullScreen off", "place 320,200 640x400"}),
        nb::calls());
    EXPECT_EQ((Lines{"WM_SIZE 0 640x400", "WM_MOVE 320,200"}), g_heard);
    EXPECT_FALSE(nb::surface(hWnd).fullScreen);
    EXPECT_FALSE(GetWindowLongA(hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(hWnd, GetForegroundWindow()) << "never deactivated on the way";
}

// A full screen the window system ended by itself (i3 does when the focus goes) is asked for
// again by the next request for it.
TEST_F(CoreRules, AFullScreenTheWindowSystemEndedIsAskedForAgain) {
    HWND hWnd = shown();
    SetWindowLongA(hWnd, GWL_STYLE, static_cast<LONG>(FULL_SCREEN_STYLE));
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, SWP_FRAMECHANGED);
    ASSERT_TRUE(nb::surface(hWnd).fullScreen);
    nb::injectFullScreenLeft(hWnd);
    drain();
    EXPECT_EQ((Lines{"WM_SIZE 0 640x400", "WM_MOVE 100,50"}),
              Lines(g_heard.end() - 2, g_heard.end()))
        << "the size the window system gave instead";
    forget();
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 0);
    EXPECT_EQ((Lines{"setFullScreen on", "raise"}), nb::calls());
    EXPECT_TRUE(nb::surface(hWnd).fullScreen);
}

TEST_F(CoreRules, SetWindowPosShowsAndHides) {
    HWND hWnd = create();
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(hWnd));
    EXPECT_EQ(nullptr, GetForegroundWindow()) << "SWP_NOACTIVATE";
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
    EXPECT_FALSE(IsWindowVisible(hWnd));
    forget();
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    EXPECT_EQ(Lines{"WM_ACTIVATE 1"}, g_heard);
    EXPECT_EQ(hWnd, GetForegroundWindow());
}

// Activation follows the window system's focus: the window that loses it hears WM_ACTIVATE 0
// before the one that gains it hears 1; the focus going to another program's window deactivates
// without activating anything of ours.
TEST_F(CoreRules, ActivationMovesOnlyWithTheFocus) {
    HWND a = shown();
    HWND b = create(800, 50, 320, 200);
    ShowWindow(b, SW_SHOW);
    EXPECT_EQ((Lines{"a: WM_ACTIVATE 0", "b: WM_ACTIVATE 1", "b: WM_SIZE 0 320x200",
                     "b: WM_MOVE 800,50"}),
              g_heard);
    forget();
    nb::injectFocus(a);
    drain();
    EXPECT_EQ((Lines{"b: WM_ACTIVATE 0", "a: WM_ACTIVATE 1"}), g_heard);
    EXPECT_EQ(a, GetForegroundWindow());
    forget();
    nb::injectFocus(nullptr);
    drain();
    EXPECT_EQ((Lines{"a: WM_ACTIVATE 0"}), g_heard);
    EXPECT_EQ(nullptr, GetForegroundWindow());
    forget();
    MoveWindow(b, 0, 0, 100, 100, TRUE);
    EXPECT_EQ((Lines{"b: WM_SIZE 0 100x100", "b: WM_MOVE 0,0"}), g_heard)
        << "placing an inactive window activates nothing";
}

// A size the window system chose itself (a user's drag, a window manager's rule) reaches the
// procedure when the program looks at its queue; one that comes while the window is minimised
// is kept for the restore.
TEST_F(CoreRules, TheWindowSystemsOwnSizesAreToldAndKeptWhileMinimised) {
    HWND hWnd = shown();
    nb::injectPlacement(hWnd, RECT{100, 50, 900, 650});
    EXPECT_EQ(Lines{}, g_heard) << "nothing before the program looks";
    drain();
    EXPECT_EQ((Lines{"WM_SIZE 0 800x600"}), g_heard);
    ShowWindow(hWnd, SW_MINIMIZE);
    forget();
    nb::injectPlacement(hWnd, RECT{100, 50, 500, 350});
    drain();
    EXPECT_EQ(Lines{}, g_heard) << "no WM_SIZE while minimised";
    ShowWindow(hWnd, SW_RESTORE);
    EXPECT_EQ((Lines{"WM_SIZE 0 400x300", "WM_ACTIVATE 1"}), g_heard);
}

// The user minimising and restoring the window from outside the program.
TEST_F(CoreRules, MinimisedAndRestoredFromOutside) {
    HWND hWnd = shown();
    nb::injectMinimize(hWnd, true);
    drain();
    EXPECT_EQ((Lines{"WM_SIZE 1 0x0", "WM_ACTIVATE 0 minimised"}), g_heard);
    EXPECT_TRUE(IsIconic(hWnd));
    EXPECT_TRUE(GetWindowLongA(hWnd, GWL_STYLE) & WS_MINIMIZE);
    forget();
    nb::injectMinimize(hWnd, false);
    nb::injectFocus(hWnd);
    drain();
    EXPECT_EQ((Lines{"WM_SIZE 0 640x400", "WM_ACTIVATE 1"}), g_heard);
    EXPECT_FALSE(IsIconic(hWnd));
}

// A procedure that destroys its window while it hears a message sent from inside a call: the
// call returns, and nothing is sent to the dead window.
TEST_F(CoreRules, AWindowDestroyedInsideACallGetsNothingMore) {
    static HWND s_window = nullptr;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = "Destroying";
    wc.lpfnWndProc = [](HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        g_heard.push_back(describe(msg, wParam, lParam));
        if (msg == WM_SIZE && s_window)
            DestroyWindow(hWnd);
        return DefWindowProcA(hWnd, msg, wParam, lParam);
    };
    ASSERT_NE(0, RegisterClassExA(&wc));
    s_window = CreateWindowExA(0, "Destroying", "", DEMO_STYLE, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(nullptr, s_window);
    g_heard.clear();
    EXPECT_TRUE(SetWindowPos(s_window, nullptr, 10, 10, 200, 100, SWP_NOZORDER));
    EXPECT_EQ((Lines{"WM_SIZE 0 200x100", "WM_DESTROY", "WM_NCDESTROY"}), g_heard)
        << "no WM_MOVE after the destruction";
    EXPECT_FALSE(IsWindow(s_window));
    EXPECT_FALSE(nb::surface(s_window).exists);
    s_window = nullptr;
}

// A change of the primary screen's size reaches every window when the program looks at its
// queue, and the metrics follow; a change of the resolution alone sends nothing.
TEST_F(CoreRules, AScreenChangeIsToldToEveryWindow) {
    shown();
    create();
    nb::injectScreenChange(1024, 768, 96);
    EXPECT_EQ(SCREEN_WIDTH, GetSystemMetrics(SM_CXSCREEN)) << "not before the program looks";
    drain();
    EXPECT_EQ((Lines{"a: WM_DISPLAYCHANGE 32 1024x768", "b: WM_DISPLAYCHANGE 32 1024x768"}),
              g_heard);
    EXPECT_EQ(1024, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(768, GetSystemMetrics(SM_CYSCREEN));
    forget();
    nb::injectScreenChange(1024, 768, 192);
    drain();
    EXPECT_EQ(Lines{}, g_heard);
    HDC desktop = GetDC(nullptr);
    EXPECT_EQ(192, GetDeviceCaps(desktop, LOGPIXELSY));
    ReleaseDC(nullptr, desktop);
}

TEST_F(CoreRules, CaptureAndScreenCoordinates) {
    HWND hWnd = shown(100, 50, 640, 400);
    POINT p = {10, -5};
    EXPECT_TRUE(ClientToScreen(hWnd, &p));
    EXPECT_EQ(110, p.x);
    EXPECT_EQ(45, p.y);
    EXPECT_EQ(nullptr, SetCapture(hWnd));
    EXPECT_TRUE(nb::surface(hWnd).captured);
    EXPECT_EQ(hWnd, GetCapture());
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_FALSE(nb::surface(hWnd).captured);
    EXPECT_EQ((Lines{"WM_CAPTURECHANGED"}), g_heard);
    EXPECT_EQ(SCREEN_WIDTH, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(SCREEN_HEIGHT, GetSystemMetrics(SM_CYSCREEN));
    nb::setScreen(1024, 768, 144);
    EXPECT_EQ(1024, GetSystemMetrics(SM_CXSCREEN)) << "read from the window system every time";
    HDC desktop = GetDC(nullptr);
    EXPECT_EQ(144, GetDeviceCaps(desktop, LOGPIXELSY));
    ReleaseDC(nullptr, desktop);
}
