// The mouse camera controller's state table, driven with the window messages it receives.
#include "src/demo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One window message to feed to the controller. A case is a list of these, played in order.
struct Step {
    UINT msg;
    WPARAM wParam; // the MK_ flags still held, for the button-up messages
    int x, y;      // client coordinates, negative outside the client area
};

// Packs a position the way mouse messages carry it, x in the low 16 bits and y in the high 16.
// Going through short and WORD keeps a negative value to its own half: (10, -50) becomes
// 0xFFCE000A. Without the WORD cast a negative x would be sign-extended and overwrite y.
LPARAM point(int x, int y) {
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(static_cast<short>(x))) |
                               (static_cast<DWORD>(static_cast<WORD>(static_cast<short>(y))) << 16));
}

// Moves carry no button flags, not even in the middle of a drag, so the drag cases pass only if
// the controller remembers the mode from the presses.
Step move(int x, int y) { return {WM_MOUSEMOVE, 0, x, y}; }
// The default press point is the origin, so a following move(200, 0) is a drag of 200 pixels.
Step press(UINT msg, int x = 0, int y = 0) { return {msg, 0, x, y}; }
// The flags name the buttons still down after this one went up. The position is (0, 0) wherever
// the drag ended, so a release must not move the camera: the first case ends its drag at x = 300
// and still expects -1.0.
Step release(UINT msg, WPARAM stillHeld = 0) { return {msg, stillHeld, 0, 0}; }

// A sequence and the state expected after its last step; nothing is checked between steps. The
// camera starts with its eye at (0, 0, 2), its target at the origin, and heading and pitch at 0.
struct Case {
    const char* name;
    std::vector<Step> steps;
    MouseMode mode;
    int buttonsDown;
    float eye[3];
    float target[3];
    float heading;
    float pitch;
};

class MouseControllerTest : public ::testing::Test {
protected:
    // One real window serves the whole suite. Its procedure is DefWindowProcA, because the tests
    // hand messages straight to processMouseInput instead of dispatching them.
    static void SetUpTestSuite() {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "MouseControllerTest";
        ASSERT_NE(0, RegisterClassExA(&wc));
        s_hWnd = CreateWindowExA(0, wc.lpszClassName, "Mouse", WS_POPUP, 100, 50, 400, 300, NULL,
                                 NULL, NULL, NULL);
        ASSERT_NE(nullptr, s_hWnd);
        // The capture is a pointer grab, which only a viewable window can hold.
        ShowWindow(s_hWnd, SW_SHOW);
    }
    static void TearDownTestSuite() { DestroyWindow(s_hWnd); }

    // Puts mode, button count and camera back to their start values and drops any capture left by
    // the previous sequence. The table test also calls this by hand.
    void SetUp() override {
        demo_testing::resetMouseController();
        demo_testing::resetCamera();
        ReleaseCapture();
    }

    static HWND s_hWnd;
};

HWND MouseControllerTest::s_hWnd = NULL;

TEST_F(MouseControllerTest, MessageSequencesGiveTheirModeCountCaptureAndCamera) {
    // Expected values built from r follow the controller's float arithmetic, since the comparisons
    // below are exact.
    const float r = 0.3f; // degrees per pixel, for the cases whose products are not exact
    // The expected values follow from three scales. Translating moves 1 unit in 200 pixels,
    // rotating turns 0.3 degrees per pixel, and zooming moves 0.02 units per pixel. So 50 pixels
    // of zoom down would reach 2 - 1 = 1.0 and stops at 1.1, and 500 pixels up would reach 12 and
    // stops at 9.0. A pitch drag of 400 pixels would give 120 and stops at 90; going back 100
    // pixels then gives about 60.
    const Case cases[] = {
        {"200 px left drag right moves eye and target x by exactly -1.0",
         {press(WM_LBUTTONDOWN, 100, 100), move(300, 100), release(WM_LBUTTONUP)},
         MOUSE_MODE_NONE, 0, {-1.0f, 0, 2}, {-1.0f, 0, 0}, 0, 0},
        {"200 px left drag down moves camera up",
         {press(WM_LBUTTONDOWN, 10, -50), move(10, 150)},
         MOUSE_MODE_TRANSLATE, 1, {0, 1.0f, 2}, {0, 1.0f, 0}, 0, 0},
        {"300 px right drag right adds exactly 90 to the heading",
         {press(WM_RBUTTONDOWN, 0, 0), move(300, 0), release(WM_RBUTTONUP)},
         MOUSE_MODE_NONE, 0, {0, 0, 2}, {0, 0, 0}, 90.0f, 0},
        {"heading is never wrapped",
         {press(WM_RBUTTONDOWN, -600, 0), move(600, 0), move(1800, 0)},
         MOUSE_MODE_ROTATE, 1, {0, 0, 2}, {0, 0, 0}, 360.0f + 360.0f, 0},
        {"pitch stops at 90 and the next move starts from the clamp",
         {press(WM_RBUTTONDOWN, 0, 0), move(0, 400), move(0, 1000), move(0, 900)},
         MOUSE_MODE_ROTATE, 1, {0, 0, 2}, {0, 0, 0}, 0, 90.0f - 100 * r},
        {"pitch stops at -90, captured moves above the window included",
         {press(WM_RBUTTONDOWN, 0, 200), move(0, -200), move(0, -1000)},
         MOUSE_MODE_ROTATE, 1, {0, 0, 2}, {0, 0, 0}, 0, -90.0f},
        {"50 px middle drag down stops at eye z 1.1",
         {press(WM_MBUTTONDOWN, 0, 0), move(0, 50)},
         MOUSE_MODE_ZOOM, 1, {0, 0, 1.1f}, {0, 0, 0}, 0, 0},
        {"middle drag up stops at eye z 9.0",
         {press(WM_MBUTTONDOWN, 0, 300), move(0, -200)},
         MOUSE_MODE_ZOOM, 1, {0, 0, 9.0f}, {0, 0, 0}, 0, 0},
        {"100 px middle drag up moves eye z back by exactly 2, away from both clamps",
         {press(WM_MBUTTONDOWN, 0, 300), move(0, 200), release(WM_MBUTTONUP)},
         MOUSE_MODE_NONE, 0, {0, 0, 4.0f}, {0, 0, 0}, 0, 0},
        {"25 px middle drag down moves eye z nearer by 0.5",
         {press(WM_MBUTTONDOWN, 0, 0), move(0, 25)},
         MOUSE_MODE_ZOOM, 1, {0, 0, 1.5f}, {0, 0, 0}, 0, 0},
        {"zoom takes vertical motion only",
         {press(WM_MBUTTONDOWN, 0, 0), move(250, 0)},
         MOUSE_MODE_ZOOM, 1, {0, 0, 2}, {0, 0, 0}, 0, 0},
        {"right press while translating rotates from the right press point",
         {press(WM_LBUTTONDOWN, 0, 0), move(200, 0), press(WM_RBUTTONDOWN, 250, 0), move(550, 0)},
         MOUSE_MODE_ROTATE, 2, {-1.0f, 0, 2}, {-1.0f, 0, 0}, 90.0f, 0},
        {"right released while left held returns to translating",
         {press(WM_LBUTTONDOWN), press(WM_RBUTTONDOWN), release(WM_RBUTTONUP, MK_LBUTTON),
          move(200, 0)},
         MOUSE_MODE_TRANSLATE, 1, {-1.0f, 0, 2}, {-1.0f, 0, 0}, 0, 0},
        {"left released while right held keeps rotating",
         {press(WM_LBUTTONDOWN), press(WM_RBUTTONDOWN), release(WM_LBUTTONUP, MK_RBUTTON),
          move(300, 0)},
         MOUSE_MODE_ROTATE, 1, {0, 0, 2}, {0, 0, 0}, 90.0f, 0},
        {"left and middle held, right pressed and released: left comes first",
         {press(WM_LBUTTONDOWN), press(WM_MBUTTONDOWN), press(WM_RBUTTONDOWN),
          release(WM_RBUTTONUP, MK_LBUTTON | MK_MBUTTON)},
         MOUSE_MODE_TRANSLATE, 2, {0, 0, 2}, {0, 0, 0}, 0, 0},
        {"only the middle button still held gives zoom",
         {press(WM_MBUTTONDOWN), press(WM_LBUTTONDOWN), release(WM_LBUTTONUP, MK_MBUTTON)},
         MOUSE_MODE_ZOOM, 1, {0, 0, 2}, {0, 0, 0}, 0, 0},
        {"no button flag still held keeps the mode",
         {press(WM_LBUTTONDOWN), press(WM_RBUTTONDOWN), release(WM_RBUTTONUP, MK_SHIFT)},
         MOUSE_MODE_ROTATE, 1, {0, 0, 2}, {0, 0, 0}, 0, 0},
        {"a fast second click is a second press",
         {press(WM_LBUTTONDOWN), press(WM_LBUTTONDOWN), release(WM_LBUTTONUP)},
         MOUSE_MODE_TRANSLATE, 1, {0, 0, 2}, {0, 0, 0}, 0, 0},
        {"release without a press stays at zero",
         {release(WM_LBUTTONUP), release(WM_MBUTTONUP), release(WM_RBUTTONUP, MK_RBUTTON)},
         MOUSE_MODE_NONE, 0, {0, 0, 2}, {0, 0, 0}, 0, 0},
        {"a move with no button changes nothing",
         {move(10, 10), move(400, 300), press(WM_LBUTTONDOWN, 5, 5), release(WM_LBUTTONUP),
          move(-300, 700)},
         MOUSE_MODE_NONE, 0, {0, 0, 2}, {0, 0, 0}, 0, 0},
        {"double clicks and the wheel do nothing",
         {{WM_LBUTTONDBLCLK, 0, 0, 0}, {WM_RBUTTONDBLCLK, 0, 0, 0}, {WM_MBUTTONDBLCLK, 0, 0, 0},
          {WM_MOUSEWHEEL, 120 << 16, 0, 0}, move(100, 100)},
         MOUSE_MODE_NONE, 0, {0, 0, 2}, {0, 0, 0}, 0, 0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest runs SetUp once for the whole test, so each row needs its own call; otherwise
        // it would start from the previous row's camera and button count.
        SetUp();
        for (const Step& step : c.steps)
            processMouseInput(s_hWnd, step.msg, step.wParam, point(step.x, step.y));

        EXPECT_EQ(c.mode, demo_testing::mouseMode());
        EXPECT_EQ(c.buttonsDown, demo_testing::mouseButtonsDown());
        // The capture must last as long as the count is above zero. After two left presses and one
        // release the count is 1, so the window still holds it.
        EXPECT_EQ(c.buttonsDown > 0 ? s_hWnd : NULL, GetCapture());
        for (int i = 0; i < 3; ++i) {
            // EXPECT_EQ compares floats bit for bit in effect, with no tolerance, though -0.0
            // equals 0. New rows need drag lengths whose products come out exact, or an expected
            // value computed the same way.
            EXPECT_EQ(c.eye[i], g_cameraEye[i]) << "eye " << i;
            EXPECT_EQ(c.target[i], g_cameraTarget[i]) << "target " << i;
        }
        EXPECT_EQ(c.heading, g_heading);
        EXPECT_EQ(c.pitch, g_pitch);
    }
}

} // namespace
