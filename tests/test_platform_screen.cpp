// Screen and device contexts against real X servers: Win32 screen coordinates from the primary
// monitor, the metrics and their changes, the window's and the desktop's device contexts, and a
// lost connection that destroys the window instead of ending the process.
#include <gtest/gtest.h>

#include "platform/linux/core/dc_internal.h"
#include "platform/linux/x11/display.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/e2e.h"
#include "tests/support/platform_window.h"
#include "tests/support/x_server.h"
#include "tests/support/xorg_dummy.h"

#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <thread>
#include <utility>

using platform_testing::Fault;
using test_support::Rect;
using test_support::XClient;
using test_support::XServer;
using namespace platform_window;
using namespace std::chrono_literals;

// Two monitors, the primary right of a panel and lower: Win32 screen coordinates start at the
// primary's top-left corner, in every direction they cross (placement, the window rectangle,
// ClientToScreen, the positions of mouse messages).
TEST(PlatformScreen, ScreenCoordinatesStartAtThePrimaryMonitor) {
    // The X root spans both monitors, so a root position less (1280, 180) is the Win32 position.
    // The panel's top-left corner is then (-1280, -180).
    test_support::DummyXorg server({{0, 0, 1280, 720, false}, {1280, 180, 1600, 900, true}});
    if (!server.running())
        GTEST_SKIP() << server.skipReason();
    inChild(server.display(), [] {
        XClient x(getenv("DISPLAY"));
        // The size is the primary's alone, not the 2880 x 1080 that both monitors span together.
        EXPECT_EQ(1600, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_EQ(900, GetSystemMetrics(SM_CYSCREEN));
        // The window is expected at (1380, 230) on the X root, which is (100, 50) from the
        // primary's corner; the last two arguments give that Win32 position.
        HWND hWnd = shownWindow(x, 1280 + 100, 180 + 50, 300, 200, 100, 50);
        RECT rect = {};
        EXPECT_TRUE(GetWindowRect(hWnd, &rect));
        EXPECT_EQ(100, rect.left);
        EXPECT_EQ(50, rect.top);
        POINT origin = {0, 0};
        EXPECT_TRUE(ClientToScreen(hWnd, &origin));
        EXPECT_EQ(100, origin.x);
        EXPECT_EQ(50, origin.y);

        // A click and a wheel turn 30,20 into the client area.
        x.mouseMove(1280 + 130, 180 + 70);
        x.mousePress(1);
        x.mouseRelease(1);
        // X reports one notch of the wheel as a press and release of button 4, which has to become
        // WM_MOUSEWHEEL and not a button message.
        x.mousePress(4);
        x.mouseRelease(4);
        // The messages are taken from the queue directly because pt is part of MSG and is not
        // passed to a window procedure. A message field of 0 means not seen yet.
        MSG down = {}, wheel = {};
        const bool seen = test_support::waitUntil(
            [&] {
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_LBUTTONDOWN)
                        down = msg;
                    if (msg.message == WM_MOUSEWHEEL)
                        wheel = msg;
                }
                return down.message && wheel.message;
            },
            3000ms, 2ms);
        ASSERT_TRUE(seen);
        // The root position (1410, 250) is (130, 70) from the primary's corner, and (30, 20) once
        // the window's (100, 50) is taken off. The button message carries the second in lParam,
        // the wheel message the first.
        EXPECT_EQ(30, xOf(down.lParam));
        EXPECT_EQ(20, yOf(down.lParam));
        EXPECT_EQ(130, down.pt.x) << "the message's screen position";
        EXPECT_EQ(70, down.pt.y);
        EXPECT_EQ(130, xOf(wheel.lParam)) << "the wheel's position is in screen coordinates";
        EXPECT_EQ(70, yOf(wheel.lParam));

        // Moved left of the primary: negative screen coordinates, on the panel.
        EXPECT_TRUE(MoveWindow(hWnd, -700, 0, 300, 200, TRUE));
        // -700 + 1280 = 580 and 0 + 180 = 180 on the X root. The window then spans 580 to 880
        // across, wholly on the panel. The move is a request to the server, so the result is
        // waited for.
        EXPECT_TRUE(x.waitForClientRect(x11::windowOf(hWnd), {580, 180, 300, 200}, 3000ms))
            << test_support::toString(x.clientRect(x11::windowOf(hWnd)));
        DestroyWindow(hWnd);
    });
}

TEST(PlatformScreen, MetricsAreThePrimaryOutputsSize) {
    const std::pair<int, int> screens[] = {{1920, 1080}, {1366, 768}};
    for (const auto& screen : screens) {
        const int width = screen.first;
        const int height = screen.second;
        XServer server(width, height);
        ASSERT_TRUE(server.running());
        inChild(server.display(), [&] {
            EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
            EXPECT_EQ(height, GetSystemMetrics(SM_CYSCREEN));
            RECT rect;
            // The desktop's client rectangle starts at (0, 0), so its right and bottom are the
            // width and height.
            ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &rect));
            EXPECT_EQ(width, rect.right);
            EXPECT_EQ(height, rect.bottom);
        });
    }
}

// The metrics are remembered between calls: a mode change on the output must still show,
// whether the layer's message processing or the next metrics call meets XRandR's event first.
TEST(PlatformScreen, MetricsFollowAModeChangeOfTheOutput) {
    XServer server(1366, 768);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        // This first call makes the layer remember a size; without it the later calls would have
        // no old value to replace.
        ASSERT_EQ(1366, GetSystemMetrics(SM_CXSCREEN));
        // The mode is changed over a second connection, as another program would do it, so the
        // layer learns of it only through the server's event.
        Display* other = XOpenDisplay(server.display().c_str());
        ASSERT_NE(nullptr, other);
        Window root = DefaultRootWindow(other);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(other, root);
        // The first output and the first CRTC are used by index below, so both lists need at least
        // one entry.
        ASSERT_TRUE(resources && resources->noutput >= 1 && resources->ncrtc >= 1);
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(other, resources, resources->crtcs[0]);
        ASSERT_NE(nullptr, crtc);
        const RRMode original = crtc->mode;
        char name[] = "1024x600";
        XRRModeInfo* info = XRRAllocModeInfo(name, static_cast<int>(sizeof name - 1));
        info->width = 1024;
        info->height = 600;
        // The totals equal the visible size, so there is no blanking, and the clock is 60 x 1024 x
        // 600 = 36,864,000 pixels a second: 60 Hz.
        info->hTotal = 1024;
        info->vTotal = 600;
        info->dotClock = 60ul * 1024 * 600;
        const RRMode smaller = XRRCreateMode(other, root, info);
        XRRFreeModeInfo(info);
        // The server refuses a mode on a CRTC unless it is in the list of the output driven, so
        // creating the mode is not enough.
        XRRAddOutputMode(other, resources->outputs[0], smaller);
        // Only the mode changes; position, rotation and outputs stay. The X screen itself is not
        // resized and remains 1366 x 768, so the new metrics must come from the output's mode and
        // not from the root window's size.
        auto setMode = [&](RRMode mode) {
            ASSERT_EQ(Success,
                      XRRSetCrtcConfig(other, resources, resources->crtcs[0], CurrentTime, 0, 0,
                                       mode, crtc->rotation, crtc->outputs, crtc->noutput));
            XSync(other, False);
        };
        // Tries up to 200 times at 10 ms, about two seconds. Without pumping, only the metrics
        // call can meet the event; with it, PeekMessageA reads the connection first in each round.
        auto metricsBecome = [](int width, int height, bool pumpMessages) {
            for (int i = 0; i < 200; ++i) {
                MSG msg;
                while (pumpMessages && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageA(&msg);
                if (GetSystemMetrics(SM_CXSCREEN) == width &&
                    GetSystemMetrics(SM_CYSCREEN) == height)
                    return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        // The smaller mode tests the metrics call alone, and the way back tests message
        // processing.
        setMode(smaller);
        EXPECT_TRUE(metricsBecome(1024, 600, false));
        setMode(original);
        EXPECT_TRUE(metricsBecome(1366, 768, true));
        RECT rect;
        ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &rect));
        EXPECT_EQ(1366, rect.right);
        EXPECT_EQ(768, rect.bottom);
        XRRFreeCrtcInfo(crtc);
        XRRFreeScreenResources(resources);
        XCloseDisplay(other);
    });
}

TEST(PlatformScreen, DeviceContextsOfTheWindowAndTheDesktop) {
    inChild(defaultDisplay(), [] {
        HWND hWnd = createWindow(0, 0, 200, 100);
        HDC dc = GetDC(hWnd);
        ASSERT_NE(nullptr, dc);
        EXPECT_EQ(HDC__::Kind::Window, dc->kind);
        EXPECT_EQ(hWnd, dc->window);
        // The context is given back before it is asked for again, so the comparison below covers a
        // released context as well.
        EXPECT_EQ(1, ReleaseDC(hWnd, dc));
        EXPECT_EQ(dc, GetDC(hWnd)) << "CS_OWNDC: the same context every time";
        // The fault stays on until it is cleared, so it is switched off again before the next use
        // of a device context.
        platform_testing::setFault(Fault::GetDC, true);
        EXPECT_EQ(nullptr, GetDC(hWnd));
        platform_testing::setFault(Fault::GetDC, false);

        HWND desktop = GetDesktopWindow();
        EXPECT_TRUE(IsWindow(desktop));
        // Unlike the window's own context, each request for the desktop gives a separate one, and
        // each must be released by itself.
        HDC a = GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE);
        HDC b = GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE);
        ASSERT_NE(nullptr, a);
        EXPECT_NE(a, b);
        EXPECT_EQ(HDC__::Kind::Desktop, a->kind);
        EXPECT_EQ(1, ReleaseDC(desktop, a));
        EXPECT_EQ(1, ReleaseDC(desktop, b));
        // Both were released above, so this second release of the same handle must report 0.
        EXPECT_EQ(0, ReleaseDC(desktop, a)) << "released once";
        platform_testing::setFault(Fault::GetDCExDesktop, true);
        EXPECT_EQ(nullptr, GetDCEx(desktop, nullptr, DCX_WINDOW | DCX_CACHE));
        platform_testing::setFault(Fault::GetDCExDesktop, false);
        EXPECT_EQ(nullptr, GetForegroundWindow()) << "never shown, never active";
        EXPECT_TRUE(DestroyWindow(hWnd));
    });
}

TEST(PlatformScreen, ALostConnectionDestroysTheWindowInsteadOfEndingTheProcess) {
    // The test ends its X server, so it cannot use the shared display.
    XServer server(640, 480);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 10, 10, 200, 100, TRUE);
        ShowWindow(hWnd, SW_SHOWDEFAULT);
        // Showing the window has left records; from here on only what follows the loss is counted,
        // so exactly one WM_DESTROY can be required.
        g_seen.clear();
        server.kill();
        // The layer notices the loss when it next uses its connection, which happens inside this
        // pump.
        EXPECT_TRUE(pump([] { return countOf(WM_NCDESTROY) > 0; }, 5000ms));
        EXPECT_EQ(1, countOf(WM_DESTROY));
        EXPECT_FALSE(IsWindow(hWnd));
        // Must return false at once: with the connection gone, a wait for input would never end.
        EXPECT_FALSE(WaitMessage()) << "nothing can arrive any more";
        MSG msg;
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        // A window cannot be made after the loss; the call has to fail with null and leave the
        // process running.
        EXPECT_EQ(nullptr, createWindow(0, 0, 10, 10));
    });
}

// An X error belongs to the trap whose scope made the failing request, whenever it arrives: not
