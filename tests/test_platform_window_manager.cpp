// The USER32 half of the Linux layer under real window managers (none, openbox, and mutter and i3
// where a case is theirs): activation follows the real focus, a window minimised before it was
// shown starts as an icon, full screen and back, a captionless popup, SetWindowPos's stacking.
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "platform/win32.h"
#include "tests/support/desktop.h"
#include "tests/support/e2e.h"
#include "tests/support/platform_window.h"
#include "tests/support/x_server.h"

#include <X11/Xutil.h>

#include <chrono>
#include <string>

using test_support::Rect;
using test_support::wmStateOf;
using test_support::XClient;
using test_support::XServer;
using namespace platform_window;
using namespace std::chrono_literals;

// The parameter says whether a window manager runs on the test's server. Where the tests branch on
// it, they check what only a window manager does, such as WM_STATE, _NET_WM_STATE and the title
// bar.
class WithAndWithoutWindowManager : public ::testing::TestWithParam<bool> {};

TEST_P(WithAndWithoutWindowManager, ShowingActivatesAndLosingFocusDeactivates) {
    bool wm = GetParam();
    XServer server(1024, 768, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        // Makes sure the server is in the state the parameter names; otherwise both runs could
        // pass while testing the same thing.
        ASSERT_EQ(wm, x.windowManagerRunning());
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 100, 100, 400, 300, TRUE);
        // Drops what creation and MoveWindow sent, so that the count of WM_ACTIVATE further down
        // starts at the show.
        g_seen.clear();
        EXPECT_FALSE(ShowWindow(hWnd, SW_SHOWDEFAULT)) << "it was hidden";
        EXPECT_TRUE(sawActivate(WA_ACTIVE)) << "WM_ACTIVATE is sent inside ShowWindow";
        EXPECT_TRUE(IsWindowVisible(hWnd));
        EXPECT_EQ(hWnd, GetForegroundWindow());
        Window xw = x11::windowOf(hWnd);
        EXPECT_TRUE(x.isViewable(xw));
        // The layer counts the window as active at once, while the server's focus may follow a
        // little later, so this is waited for and not checked directly.
        EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
        EXPECT_TRUE(x.waitForClientRect(xw, {100, 100, 400, 300}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        // First the window manager is given time to finish its part, then the layer takes in the
        // events that came of it. The other order could leave a late focus event unread, and the
        // count below would miss a second WM_ACTIVATE.
        if (wm) {
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();
        EXPECT_EQ(1, countOf(WM_ACTIVATE)) << "the focus arriving later is no change";

        g_seen.clear();
        ShowWindow(hWnd, SW_MINIMIZE);
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(static_cast<WPARAM>(SIZE_MINIMIZED), lastOf(WM_SIZE)->wParam);
        EXPECT_EQ(0, lastOf(WM_SIZE)->lParam);
        // The low word says inactive and the high word that the window is minimised, so wParam is
        // 0 + 1 * 65536 = 65536.
        EXPECT_TRUE(sawActivate(MAKEWPARAM(WA_INACTIVE, 1))) << "deactivated as minimised";
        EXPECT_TRUE(IsIconic(hWnd));
        EXPECT_TRUE(IsWindowVisible(hWnd)) << "a minimised window is still visible";
        RECT client = {1, 1, 1, 1};
        EXPECT_TRUE(GetClientRect(hWnd, &client));
        EXPECT_EQ(0, client.right - client.left) << "no client area while minimised";
        EXPECT_EQ(nullptr, GetForegroundWindow());
        EXPECT_TRUE(test_support::waitUntil([&] { return !x.isViewable(xw); }, 3000ms));
        if (wm) {
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        // Takes in what is left of the minimising before the list is cleared; otherwise a late
        // event could be counted as part of the restore.
        roundTrip();

        g_seen.clear();
        ShowWindow(hWnd, SW_RESTORE);
        EXPECT_FALSE(IsIconic(hWnd));
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        // The size from before the minimising comes back, though the last WM_SIZE reported 0 x 0.
        EXPECT_EQ(MAKELPARAM(400, 300), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(sawActivate(WA_ACTIVE));
        EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
        if (wm) {
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();

        // Another program takes the focus.
        g_seen.clear();
        Display* other = x.display();
        Window thief =
            XCreateSimpleWindow(other, DefaultRootWindow(other), 600, 400, 100, 100, 0, 0, 0);
        XMapRaised(other, thief);
        XSync(other, False);
        // The server refuses the focus to a window that isn't viewable, with a BadMatch error, and
        // under a window manager the mapping takes a moment.
        ASSERT_TRUE(test_support::waitUntil([&] { return x.isViewable(thief); }, 3000ms));
        XSetInputFocus(other, thief, RevertToParent, CurrentTime);
        XSync(other, False);
        // The loss of the focus is news from the server, so it needs the message loop, unlike the
        // activation sent inside ShowWindow.
        EXPECT_TRUE(pump([] { return sawActivate(WA_INACTIVE); }));
        EXPECT_EQ(nullptr, GetForegroundWindow());

        // Shown again while visible, the inactive window asks for the activation once more.
        g_seen.clear();
        // ShowWindow returns whether the window was visible before, not whether the call worked:
        // here true, at the first show false.
        EXPECT_TRUE(ShowWindow(hWnd, SW_SHOW)) << "it was visible";
        EXPECT_TRUE(pump([] { return sawActivate(WA_ACTIVE); }));
        EXPECT_EQ(hWnd, GetForegroundWindow());
        EXPECT_TRUE(test_support::waitUntil([&] { return focusOf(x.display()) == xw; }, 3000ms));
        DestroyWindow(hWnd);
    });
}

TEST_P(WithAndWithoutWindowManager, MinimisedBeforeItWasEverShownItStartsAsAnIcon) {
    bool wm = GetParam();
    XServer server(1024, 768, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 100, 100, 400, 300, TRUE);
        const Window xw = x11::windowOf(hWnd);
        // openbox may write WM_STATE just after the window has become viewable.
        auto becomesNormal = [&] {
            return test_support::waitUntil(
                [&] { return wmStateOf(x.display(), xw) == NormalState; }, 3000ms);
        };
        g_seen.clear();
        EXPECT_FALSE(ShowWindow(hWnd, SW_MINIMIZE)) << "it was hidden";
        // WM_STATE is written by the window manager. Without one the property isn't there to wait
        // for, and only the layer's own view is checked.
        if (wm) {
            // Mapped into the iconic state: the window manager keeps an icon of it.
            EXPECT_TRUE(test_support::waitUntil(
                [&] { return wmStateOf(x.display(), xw) == IconicState; }, 3000ms))
                << "WM_STATE " << wmStateOf(x.display(), xw);
            EXPECT_TRUE(pump([&] { return IsIconic(hWnd) != FALSE; }));
        }
        EXPECT_TRUE(IsIconic(hWnd));
        EXPECT_TRUE(IsWindowVisible(hWnd));
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        EXPECT_EQ(static_cast<WPARAM>(SIZE_MINIMIZED), lastOf(WM_SIZE)->wParam);
        // Holds in both runs: as an icon the window must not be on the screen, even though
        // IsWindowVisible says true.
        EXPECT_FALSE(x.isViewable(xw));
        EXPECT_EQ(nullptr, GetForegroundWindow());

        g_seen.clear();
        ShowWindow(hWnd, SW_RESTORE);
        // Pumped and not checked at once, since the change back from the icon may be confirmed
        // only by an event from the server.
        EXPECT_TRUE(pump([&] { return !IsIconic(hWnd); }));
        EXPECT_TRUE(test_support::waitUntil([&] { return x.isViewable(xw); }, 3000ms));
        if (wm) {
            EXPECT_TRUE(becomesNormal()) << "WM_STATE " << wmStateOf(x.display(), xw);
        }
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        // The window was never on the screen at this size, yet the size set by MoveWindow before
        // the first show has to be the one reported.
        EXPECT_EQ(MAKELPARAM(400, 300), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(pump([&] { return GetForegroundWindow() == hWnd; }));

        // Hidden and shown again, it is a normal window: the icon was for that first map only
        // (shown without activation, which would also bring an icon back). openbox maps such a
        // window normally whatever its hints say; others take WM_HINTS' initial state at every
        // map from withdrawn, so that is looked at too.
        ShowWindow(hWnd, SW_HIDE);
        EXPECT_TRUE(test_support::waitUntil([&] { return !x.isViewable(xw); }, 3000ms));
        ShowWindow(hWnd, SW_SHOWNOACTIVATE);
        EXPECT_TRUE(test_support::waitUntil([&] { return x.isViewable(xw); }, 3000ms));
        EXPECT_FALSE(IsIconic(hWnd));
        // The hints are read from the server, as a window manager would see them, and belong to
        // the caller until XFree. The initial state has to be back at normal; an iconic one left
        // over from the first map would make some window managers show an icon again.
        XWMHints* hints = XGetWMHints(x.display(), xw);
        ASSERT_NE(nullptr, hints);
        EXPECT_TRUE(hints->flags & StateHint);
        EXPECT_EQ(NormalState, hints->initial_state);
        XFree(hints);
        if (wm) {
            EXPECT_TRUE(becomesNormal()) << "WM_STATE " << wmStateOf(x.display(), xw);
        }
        DestroyWindow(hWnd);
    });
}

TEST_P(WithAndWithoutWindowManager, FullScreenCoversTheScreenAndComesBack) {
    bool wm = GetParam();
    XServer server(1920, 1080, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        Window xw = x11::windowOf(hWnd);
        int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        ASSERT_EQ(1920, sw);

        // What the demo's toggle does.
        LONG savedExStyle = GetWindowLongA(hWnd, GWL_EXSTYLE);
        LONG savedStyle = GetWindowLongA(hWnd, GWL_STYLE);
        RECT saved;
        GetWindowRect(hWnd, &saved);
        SetWindowLongA(hWnd, GWL_EXSTYLE, WS_EX_LEFT);
        enterFullScreen(hWnd, sw, sh);
        ASSERT_NE(nullptr, lastOf(WM_SIZE));
        // Checked with no pumping in between: the program learns its new size from the call
        // itself, whatever the window manager does later.
        EXPECT_EQ(MAKELPARAM(1920, 1080), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(x.waitForClientRect(xw, {0, 0, 1920, 1080}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        EXPECT_EQ(0, motifDecorations(d, xw));
        if (wm) {
            // The window manager sets the state in its own time, so it is waited for; the checks
            // after it rely on that wait.
            EXPECT_TRUE(test_support::waitUntil(
                [&] { return hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"); },
                2000ms));
            EXPECT_TRUE(hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
            EXPECT_EQ(0, frameTop(d, xw)) << "no title bar in full screen";
            // Late events of the switch are brought in before the client area is read, so that an
            // answer with an older size would show up in the two checks below.
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();
        RECT rect;
        GetClientRect(hWnd, &rect);
        EXPECT_EQ(1920, rect.right);
        EXPECT_EQ(1080, rect.bottom);

        SetWindowLongA(hWnd, GWL_EXSTYLE, savedExStyle);
        // The function takes a width and a height, so the saved edges are turned into them: 1440 -
        // 480 = 960 and 810 - 270 = 540.
        leaveFullScreen(hWnd, savedStyle, saved.left, saved.top, saved.right - saved.left,
                        saved.bottom - saved.top);
        EXPECT_EQ(MAKELPARAM(960, 540), lastOf(WM_SIZE)->lParam);
        EXPECT_TRUE(x.waitForClientRect(xw, {480, 270, 960, 540}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        EXPECT_GT(motifDecorations(d, xw), 0);
        if (wm) {
            EXPECT_TRUE(test_support::waitUntil(
                [&] { return !hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"); },
                2000ms));
            EXPECT_FALSE(hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
            // An extent above zero at the top means that the frame is back. It may come later than
            // the end of the full-screen state, hence a wait of its own.
            EXPECT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 2000ms))
                << "the window manager draws the title bar again";
            EXPECT_TRUE(windowManagerRoundTrip(x));
        }
        roundTrip();
        // Looked at once more after both round trips: a window manager that places the frame
        // instead of the client area would move the window by the height of the title bar.
        EXPECT_EQ(Rect({480, 270, 960, 540}), x.clientRect(xw)) << "and it stays there";
        GetWindowRect(hWnd, &rect);
        EXPECT_EQ(saved.left, rect.left);
        EXPECT_EQ(saved.top, rect.top);
        EXPECT_EQ(saved.right, rect.right);
        EXPECT_EQ(saved.bottom, rect.bottom);
        EXPECT_EQ(MAKELPARAM(960, 540), lastOf(WM_SIZE)->lParam);
        EXPECT_EQ(savedStyle, GetWindowLongA(hWnd, GWL_STYLE));
        DestroyWindow(hWnd);
    });
}

// Made a captionless popup without going full screen, the window loses its title bar, once the
// program looks at its queue at the latest.
TEST_P(WithAndWithoutWindowManager, ACaptionlessPopupLosesItsTitleBar) {
    bool wm = GetParam();
    XServer server(1920, 1080, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        Window xw = x11::windowOf(hWnd);
        // The title bar has to be there first. Otherwise an extent of 0 further down could just
        // mean that it hadn't been drawn yet.
        if (wm) {
            ASSERT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 2000ms));
        }
        SetWindowLongA(hWnd, GWL_STYLE,
                       static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
        // Moves, sizes and restacks nothing, so the four zeros are ignored; it only announces that
        // the style changed the frame.
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        SetWindowPos(hWnd, nullptr, 400, 300, 800, 450, SWP_NOZORDER);
        // Makes the program look at its queue, which is the latest point at which the decorations
        // must be gone. Without it the wait below could time out on a change that is still put
        // off.
        roundTrip();
        EXPECT_TRUE(test_support::waitUntil([&] { return motifDecorations(d, xw) == 0; }, 2000ms))
            << motifDecorations(d, xw);
        if (wm) {
            EXPECT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) == 0; }, 2000ms))
                << "the window manager still draws a title bar: " << frameTop(d, xw);
            // The new rectangle is 800 x 450 on a 1920 x 1080 screen, so losing the caption alone
            // must not be taken for a wish for full screen.
            EXPECT_FALSE(hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
        }
        EXPECT_TRUE(x.waitForClientRect(xw, {400, 300, 800, 450}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        DestroyWindow(hWnd);
    });
}

// SetWindowPos brings the window above another client's unless SWP_NOZORDER keeps the stacking.
TEST_P(WithAndWithoutWindowManager, SetWindowPosRaisesUnlessTheZOrderStays) {
    bool wm = GetParam();
    XServer server(1920, 1080, wm);
    ASSERT_TRUE(server.running());
    inChild(server.display(), [&] {
        XClient x(server.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        const Window xw = x11::windowOf(hWnd);
        // The top-level window (the frame when a window manager has one) holding `w`.
        auto topLevel = [&](Window w) {
            for (;;) {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (!XQueryTree(d, w, &root, &parent, &children, &count))
                    return w;
                if (children)
                    XFree(children);
                if (parent == root)
                    return w;
                w = parent;
            }
        };
        // The cover reaches from 400, 200 to 1600, 900 and so lies over the whole of our window,
        // which ends at 1440, 810.
        const Window cover = XCreateSimpleWindow(d, x.root(), 400, 200, 1200, 700, 0, 0, 0);
        XMapRaised(d, cover);
        x.sync();
        // Whether our window lies above the cover in the root's stacking order.
        auto above = [&] {
            const Window ours = topLevel(xw), theirs = topLevel(cover);
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            int oursAt = -1, theirsAt = -1;
            if (XQueryTree(d, x.root(), &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count; ++i) {
                    if (children[i] == ours)
                        oursAt = int(i);
                    if (children[i] == theirs)
                        theirsAt = int(i);
                }
                if (children)
                    XFree(children);
            }
            return oursAt > theirsAt && theirsAt >= 0;
        };
        ASSERT_TRUE(test_support::waitUntil([&] { return !above(); }, 2000ms));

        // A null handle is the same value as HWND_TOP, so SWP_NOZORDER is the only thing that
        // keeps this call from raising the window. The call below leaves out just that flag.
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        roundTrip();
        // Nothing is expected to happen, so there is nothing to wait for. The round trips give a
        // raise sent by mistake time to take effect before the check.
        if (wm)
            windowManagerRoundTrip(x);
        EXPECT_FALSE(above()) << "SWP_NOZORDER keeps the stacking";

        SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        EXPECT_TRUE(test_support::waitUntil(above, 2000ms)) << "HWND_TOP raises";
        XDestroyWindow(d, cover);
        DestroyWindow(hWnd);
    });
}

// Under mutter, whose compositor loses a mapped window whose frame goes, the frame stays through
// the demo's switch into full screen and back; a captionless popup that does not go full screen
// loses its title bar once the program looks at its queue.
TEST(PlatformWindow, UnderMutterTheFrameGoesOnlyWhereNoFullScreenFollows) {
    test_support::Desktop desktop(test_support::DesktopKind::Mutter);
    // A tool that isn't installed skips the test, while a desktop that is installed but doesn't
    // start fails it.
    if (!desktop.missingTool().empty())
        GTEST_SKIP() << desktop.missingTool() << " is not installed";
    ASSERT_EQ("", desktop.failure());
    inChild(desktop.display(), [&] {
        XClient x(desktop.display());
        Display* d = x.display();
        HWND hWnd = shownWindow(x, 480, 270, 960, 540);
        Window xw = x11::windowOf(hWnd);
        // The test is about keeping the frame, so it must be seen before the switch.
        ASSERT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 3000ms));
        const LONG savedStyle = GetWindowLongA(hWnd, GWL_STYLE);
        const LONG popup = static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);

        enterFullScreen(hWnd, 1920, 1080);
        EXPECT_TRUE(test_support::waitUntil(
            [&] { return hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"); }, 3000ms));
        roundTrip();
        // The opposite of the openbox case, where the decorations are 0 in full screen: here the
        // hint must still ask for a frame after the layer has gone through its queue.
        EXPECT_GT(motifDecorations(d, xw), 0) << "the frame was taken away for full screen";
        EXPECT_TRUE(x.waitForClientRect(xw, {0, 0, 1920, 1080}, 3000ms))
            << test_support::toString(x.clientRect(xw));

        leaveFullScreen(hWnd, savedStyle, 480, 270, 960, 540);
        EXPECT_TRUE(x.waitForClientRect(xw, {480, 270, 960, 540}, 3000ms))
            << test_support::toString(x.clientRect(xw));
        EXPECT_TRUE(test_support::waitUntil([&] { return frameTop(d, xw) > 0; }, 3000ms));

        // The same kind of style change as before, but with no full-screen size after it, so now
        // the frame does have to go.
        SetWindowLongA(hWnd, GWL_STYLE, popup);
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        roundTrip();
        // (mutter leaves _NET_FRAME_EXTENTS as it was when the frame goes)
        EXPECT_TRUE(test_support::waitUntil([&] { return motifDecorations(d, xw) == 0; }, 3000ms))
            << motifDecorations(d, xw);
        DestroyWindow(hWnd);
    });
}

// i3 ends full screen by itself when the focus goes to another window; the program's next request
// for full screen asks for it again.
TEST(PlatformWindow, AFullScreenTheWindowManagerEndedIsAskedForAgain) {
    test_support::Desktop desktop(test_support::DesktopKind::I3);
    if (!desktop.missingTool().empty())
        GTEST_SKIP() << desktop.missingTool() << " is not installed";
    ASSERT_EQ("", desktop.failure());
    inChild(desktop.display(), [&] {
        XClient x(desktop.display());
        Display* d = x.display();
        // i3 arranges windows by its own layout, so this test looks at the full-screen state and
        // the focus and compares no rectangles.
        HWND hWnd = createWindow();
        MoveWindow(hWnd, 480, 270, 960, 540, TRUE);
        ShowWindow(hWnd, SW_SHOWDEFAULT);
        const Window xw = x11::windowOf(hWnd);
        // Read from the property on the server, so it shows what the window manager has set and
        // not what the layer believes.
        auto fullScreen = [&] {
            return hasAtom(d, xw, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
        };
        enterFullScreen(hWnd, 1920, 1080);
        ASSERT_TRUE(pump(fullScreen));
        roundTrip();

        const Window other = XCreateSimpleWindow(d, x.root(), 0, 0, 200, 200, 0, 0, 0);
        // Named before it is mapped, so that the title is there when i3 takes the window over and
        // the command below can find it by ^Other$.
        XStoreName(d, other, "Other");
        XMapRaised(d, other);
        x.sync();
        ASSERT_TRUE(test_support::waitUntil(
            [&] {
                // Tried again until it works: the command can run before i3 manages the new
                // window, and its success alone doesn't prove that the focus has arrived.
                return desktop.run({"i3-msg", "[title=\"^Other$\"] focus"}) == 0 &&
                       x.hasFocus(other);
            },
            3000ms));
        // Pumping matters here, as the layer has to take in the end of full screen before the next
        // request. If it still believed the old state, it would have no reason to ask again.
        ASSERT_TRUE(pump([&] { return !fullScreen(); })) << "i3 ended full screen";
        roundTrip();

        // The size is the same 1920 x 1080 as before, so a layer that compared only rectangles
        // would find no change and send nothing.
        SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 1920, 1080, SWP_SHOWWINDOW);
        EXPECT_TRUE(pump(fullScreen)) << "asked for again";
        XDestroyWindow(d, other);
        DestroyWindow(hWnd);
    });
}

// Each TEST_P above runs twice, first without a window manager and then with openbox.
INSTANTIATE_TEST_SUITE_P(Platform, WithAndWithoutWindowManager, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The name becomes the end of the test's name, as in
                             // Platform/WithAndWithoutWindowManager.ACaptionlessPopupLosesItsTitleBar/Openbox,
                             // so a filter can pick one of the two runs.
                             return info.param ? "Openbox" : "NoWindowManager";
                         });
