// The program on the desktops people run: an X server alone, openbox, i3, mutter (GNOME's window
// manager), KWin, weston and sway with XWayland. One run per desktop, as a user tries it: where
// the window opens and what it shows; ALT+ENTER into full screen; the focus to another window and
// back while in full screen; ALT+ENTER back; ESC ends it with status 0. The picture is checked at
// each step: the scene up to every edge of the client area and the cube in its middle, which
// holds only when the program's idea of its size (the overlay's "Window size") is the real one.
#include <gtest/gtest.h>

#include "tests/support/desktop.h"
#include "tests/support/e2e.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace test_support;
using std::chrono::milliseconds;

const int SCREEN_WIDTH = 1920, SCREEN_HEIGHT = 1080;
const Rect CENTRED{480, 270, 960, 540};
const Rect FULL_SCREEN{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
const char* const OTHER_TITLE = "Other window";

// What the desktop's window manager does with the program's requests, as measured here.
struct Behaviour {
    DesktopKind kind;
    bool keepsPlacement; // the window opens where the program puts it (centred)
    bool minimises;      // a full-screen window that loses the focus is minimised (Win32's rule)
};

const Behaviour BEHAVIOURS[] = {
    {DesktopKind::Bare, true, true},  {DesktopKind::Openbox, true, true},
    {DesktopKind::I3, false, false},  {DesktopKind::Mutter, true, true},
    {DesktopKind::KWin, true, true},  {DesktopKind::Weston, false, false},
    {DesktopKind::Sway, true, false},
};

const Behaviour& behaviourOf(DesktopKind kind) {
    for (const Behaviour& b : BEHAVIOURS)
        if (b.kind == kind)
            return b;
    return BEHAVIOURS[0];
}

bool hasState(Display* d, Window w, const char* state) {
    for (Atom a : property32(d, w, "_NET_WM_STATE"))
        if (a == XInternAtom(d, state, False))
            return true;
    return false;
}

std::string stateNames(Display* d, Window w) {
    std::string names;
    for (Atom a : property32(d, w, "_NET_WM_STATE")) {
        char* name = XGetAtomName(d, a);
        names += std::string(names.empty() ? "" : " ") + (name ? name : "?");
        if (name)
            XFree(name);
    }
    return names.empty() ? "(none)" : names;
}

bool bypassesCompositor(Display* d, Window w) {
    std::vector<unsigned long> value = property32(d, w, "_NET_WM_BYPASS_COMPOSITOR");
    return value.size() == 1 && value[0] == 1;
}

bool iconic(Display* d, Window w) {
    return test_support::wmStateOf(d, w) == IconicState || hasState(d, w, "_NET_WM_STATE_HIDDEN");
}

// Where the scene is on a screenshot: the rectangle of the rows and columns that hold a good
// part of the scene's colour (a stray pixel of it elsewhere does not count); empty when none do.
Rect sceneOnScreen(const Image& screen) {
    auto near = [](Rgb a, Rgb b) {
        return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
    };
    std::vector<int> columns(static_cast<size_t>(screen.width)),
        rows(static_cast<size_t>(screen.height));
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (near(screen.at(x, y), SCENE_BLUE)) {
                ++columns[static_cast<size_t>(x)];
                ++rows[static_cast<size_t>(y)];
            }
    const int least = 100;
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 0; x < screen.width; ++x)
        if (columns[static_cast<size_t>(x)] >= least) {
            left = left < 0 ? x : left;
            right = x;
        }
    for (int y = 0; y < screen.height; ++y)
        if (rows[static_cast<size_t>(y)] >= least) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    if (left < 0 || top < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// weston's frame: a light title bar (its text aside) right above the client area.
bool titleBarAbove(const Image& screen, const Rect& client) {
    const int rows = 20;
    if (client.y < rows)
        return false;
    int light = 0;
    for (int y = client.y - rows; y < client.y; ++y)
        for (int x = client.x; x < client.x + client.width; ++x) {
            const Rgb p = screen.at(x, y);
            light += p.r >= 200 && p.g >= 200 && p.b >= 200;
        }
    return light >= rows * client.width * 3 / 4;
}

// What the user sees of the program on weston's output: in full screen the scene over the whole
// output; windowed, a 960 x 540 scene somewhere on it under weston's title bar. Empty when so.
std::string westonScreenFit(const Image& screen, bool fullScreen) {
    if (screen.empty())
        return "no screenshot";
    if (fullScreen) {
        const std::string fit = frameFit(screen);
        return fit.empty() ? fit : "full screen: " + fit;
    }
    const Rect scene = sceneOnScreen(screen);
    if (scene.width != 960 || scene.height != 540)
        return "the scene on the screen is " + toString(scene) + ", not 960x540";
    if (!titleBarAbove(screen, scene))
        return "no title bar above the scene at " + toString(scene);
    const std::string fit = frameFit(screen.crop(scene));
    return fit.empty() ? fit : "the window at " + toString(scene) + ": " + fit;
}

// Another program's window, to give the focus to.
Window createOtherWindow(Display* d) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 400, 300, 0, 0, 0x808080);
    XStoreName(d, w, OTHER_TITLE);
    XWMHints hints = {};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, w, &hints);
    XMapRaised(d, w);
    XSync(d, False);
    return w;
}

// The user's hands on this desktop: XTest on the display the user's keyboard and mouse belong
// to (weston's seat is its Xvfb's), wtype on sway, which has no input devices of its own.
class User {
  public:
    explicit User(const Desktop& desktop)
        : m_desktop(desktop),
          m_input(desktop.userDisplay().empty() ? desktop.display() : desktop.userDisplay()) {}
    bool ready() const { return m_input.connected(); }

    // weston draws its pointer where it last learnt the user display's pointer to be (at times
    // the X server's own start, the middle of the screen, over the window's right edge). Put at
    // the left edge below the window, it covers nothing the picture checks look at.
    void parkPointer() {
        if (m_desktop.kind() != DesktopKind::Weston)
            return;
        m_input.mouseMove(0, 720);
        m_input.sync();
    }

    void clickInto(const Rect& r) {
        if (m_desktop.kind() == DesktopKind::Sway) {
            focus(DEMO_TITLE);
            return;
        }
        // weston's X11 back end does not follow XTest's pointer jumps (its pointer stays in the
        // corner, over the panel's launcher); it has given the new window the focus already.
        if (m_desktop.kind() == DesktopKind::Weston)
            return;
        m_input.mouseMove(r.x + r.width / 2, r.y + r.height / 2);
        m_input.mousePress(1);
        m_input.mouseRelease(1);
        m_input.sync();
    }
    void altEnter() {
        if (m_desktop.kind() == DesktopKind::Sway)
            type({"-M", "alt", "-k", "Return", "-m", "alt"});
        else
            m_input.keyTap(XK_Return, {XK_Alt_L});
    }
    void escape() {
        if (m_desktop.kind() == DesktopKind::Sway)
            type({"-k", "Escape"});
        else
            m_input.keyTap(XK_Escape);
    }

    // Gives the focus to the window with this title the way this desktop's users do.
    bool focus(const std::string& title) {
        std::string output;
        switch (m_desktop.kind()) {
        case DesktopKind::I3:
            return m_desktop.run({"i3-msg", "[title=\"^" + title + "$\"] focus"}, &output) == 0;
        case DesktopKind::Sway:
            return m_desktop.run({"swaymsg", "[title=\"^" + title + "$\"] focus"}, &output) == 0;
        case DesktopKind::Bare: {
            // No window manager: a task bar of the user's would map the window and focus it.
            XClient x(m_desktop.display());
            Window w = 0;
            for (Window found : x.findWindows(title))
                w = found;
            if (!w)
                return false;
            XMapRaised(x.display(), w);
            x.sync();
            if (!waitUntil([&] { return x.isViewable(w); }, DEMO_ACTION_TIMEOUT))
                return false;
            XSetInputFocus(x.display(), w, RevertToParent, CurrentTime);
            x.sync();
            return true;
        }
        case DesktopKind::Weston: {
            // weston gives the focus to a window when it appears and, when the focused one
            // goes, to the one below: the other window is closed to come back.
            XClient x(m_desktop.display());
            if (title == OTHER_TITLE)
                return true;
            for (Window other : x.findWindows(OTHER_TITLE))
                XDestroyWindow(x.display(), other);
            x.sync();
            return true;
        }
        default:
            return m_desktop.run({"wmctrl", "-a", title}, &output) == 0;
        }
    }

  private:
    // sway's keyboard: wtype's virtual keyboard, through the compositor as a real one (XTest
    // into XWayland loses the modifiers). Keys typed at once after the keymap are lost while
    // sway is busy: it is given a moment first.
    void type(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"wtype", "-s", "300"});
        std::string output;
        EXPECT_EQ(0, m_desktop.run(keys, &output)) << output;
    }

    const Desktop& m_desktop;
    XClient m_input;
};

class DesktopMatrix : public ::testing::TestWithParam<DesktopKind> {};

TEST_P(DesktopMatrix, OpensSwitchesToFullScreenAndBackAndSurvivesAFocusChange) {
    const Behaviour& expected = behaviourOf(GetParam());
    Desktop desktop(expected.kind, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (!desktop.missingTool().empty())
        GTEST_SKIP() << desktop.missingTool() << " is not installed";
    ASSERT_EQ("", desktop.failure());
    const std::string name = desktopName(expected.kind);

    XClient x(desktop.display());
    ASSERT_TRUE(x.connected()) << desktop.display();
    Display* d = x.display();
    User user(desktop);
    ASSERT_TRUE(user.ready());
    user.parkPointer();
    ChildProcess demo = startDemo(desktop.display());
    Window window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << demo.describeStatus() << "\n" << demo.standardError();

    // The picture once the demo draws it (and the compositor has shown it); the screenshot is
    // kept. The screen is checked: mutter's compositor once kept drawing a window whose frame had
    // gone at the frame's old place and size (after full screen and back, stretched over the
    // screen); weston showed the restored window without its title bar. weston places an XWayland
    // window where it likes, so its screen is searched for the window. Compositors show a change
    // a little after the window has it (KWin's screen was still black or one step behind when the
    // window's own content was right), so the screen itself is waited for.
    auto fitOf = [&](const Image& screen, const Rect& area, bool fullScreen) {
        if (expected.kind == DesktopKind::Weston)
            return westonScreenFit(screen, fullScreen);
        // Nothing of the scene outside the client area: mutter animates a window from full
        // screen back to its size, and a frame of that (the full-screen picture scaled, centred
        // where the window goes) also fits the client area.
        const Rect scene = sceneOnScreen(screen);
        if (scene != area)
            return "the scene on the screen is " + toString(scene) + ", the client area " +
                   toString(area);
        return frameFit(screen.crop(area));
    };
    auto expectPicture = [&](const std::string& step, bool fullScreen) {
        std::string fit = "no picture";
        Image screen;
        Rect area;
        waitUntil(
            [&] {
                area = x.clientRect(window);
                return (fit = fitOf(screen = desktop.screenshot(), area, fullScreen)).empty();
            },
            DEMO_ACTION_TIMEOUT, milliseconds(150));
        screen.savePng(screenshotDirectory() + "/desktops_" + name + "_" + step + ".png");
        EXPECT_EQ("", fit) << step << ": client area " << toString(area);
    };

    // Opened: where the window manager put it, shown (sway shows only a window with content).
    Rect opened;
    // (KWin maps it at the corner first and then moves it where the program asked.)
    EXPECT_TRUE(waitUntil(
        [&] {
            opened = x.clientRect(window);
            return expected.keepsPlacement ? opened == CENTRED : opened.width == 960;
        },
        DEMO_ACTION_TIMEOUT))
        << toString(opened);
    std::printf("%s: opened at %s\n", name.c_str(), toString(opened).c_str());
    EXPECT_EQ(960, opened.width);
    EXPECT_EQ(540, opened.height);
    if (expected.keepsPlacement) {
        EXPECT_EQ(CENTRED, opened) << toString(opened);
    }
    EXPECT_GE(opened.x, 0);
    EXPECT_GE(opened.y, 0);
    EXPECT_LE(opened.x + opened.width, SCREEN_WIDTH);
    EXPECT_LE(opened.y + opened.height, SCREEN_HEIGHT);
    if (expected.kind == DesktopKind::Sway) {
        std::string tree;
        EXPECT_EQ(0, desktop.run({"swaymsg", "-t", "get_tree"}, &tree));
        EXPECT_NE(std::string::npos, tree.find("\"name\": \"Quorvane Demo\""))
            << "sway shows no window of the demo:\n"
            << tree;
    }
    user.clickInto(opened);
    expectPicture("windowed", false);

    // Full screen.
    user.altEnter();
    EXPECT_TRUE(x.waitForClientRect(window, FULL_SCREEN, DEMO_ACTION_TIMEOUT))
        << toString(x.clientRect(window));
    if (desktop.hasWindowManager()) {
        EXPECT_TRUE(waitUntil([&] { return hasState(d, window, "_NET_WM_STATE_FULLSCREEN"); },
                              DEMO_ACTION_TIMEOUT))
            << stateNames(d, window);
    }
    EXPECT_TRUE(bypassesCompositor(d, window));
    EXPECT_FALSE(iconic(d, window)) << stateNames(d, window);
    expectPicture("full_screen", true);
    std::printf("%s: full screen, _NET_WM_STATE %s\n", name.c_str(), stateNames(d, window).c_str());

    // The focus to another window and back.
    {
        // Given the focus as soon as the window manager has it (i3 keeps a window behind a
        // full-screen one unmapped).
        Window other = createOtherWindow(d);
        ASSERT_TRUE(waitUntil([&] { return user.focus(OTHER_TITLE) && x.hasFocus(other); },
                              DEMO_ACTION_TIMEOUT));
        if (expected.minimises) {
            EXPECT_TRUE(waitUntil([&] { return iconic(d, window) || !x.isViewable(window); },
                                  DEMO_ACTION_TIMEOUT))
                << "deactivated in full screen, the window is minimised: " << stateNames(d, window);
        }
        std::printf("%s: focus away, demo %s, _NET_WM_STATE %s, at %s\n", name.c_str(),
                    iconic(d, window) ? "minimised" : "not minimised",
                    stateNames(d, window).c_str(), toString(x.clientRect(window)).c_str());
        ASSERT_TRUE(waitUntil([&] { return user.focus(DEMO_TITLE) && x.hasFocus(window); },
                              DEMO_ACTION_TIMEOUT))
            << stateNames(d, window);
        EXPECT_TRUE(waitUntil([&] { return !iconic(d, window) && x.isViewable(window); },
                              DEMO_ACTION_TIMEOUT));
        Rect back = x.clientRect(window);
        std::printf("%s: focus back at %s, _NET_WM_STATE %s\n", name.c_str(),
                    toString(back).c_str(), stateNames(d, window).c_str());
        expectPicture("focus_back", back == FULL_SCREEN);
        // Where the window manager ended full screen by itself (i3, sway), the window no longer
        // asks to bypass the compositor (once the program has read the new state, which may
        // come after the new size it has drawn at).
        if (desktop.hasWindowManager()) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    return hasState(d, window, "_NET_WM_STATE_FULLSCREEN") ==
                           bypassesCompositor(d, window);
                },
                DEMO_ACTION_TIMEOUT))
                << stateNames(d, window) << ", bypass " << bypassesCompositor(d, window);
        }
        if (expected.kind != DesktopKind::Weston)
            XDestroyWindow(d, other);
        x.sync();
    }

    // ALT+ENTER: back to the window (also where the window manager ended full screen itself,
    // since the program's own flag still says full screen).
    user.clickInto(x.clientRect(window));
    user.altEnter();
    Rect restored;
    EXPECT_TRUE(waitUntil(
        [&] {
            restored = x.clientRect(window);
            const bool placed = expected.keepsPlacement
                                    ? restored == opened
                                    : restored.width == 960 && restored.height == 540;
            return placed && !hasState(d, window, "_NET_WM_STATE_FULLSCREEN");
        },
        DEMO_ACTION_TIMEOUT))
        << toString(restored) << " " << stateNames(d, window);
    EXPECT_FALSE(bypassesCompositor(d, window));
    expectPicture("restored", false);

    // Full screen once more: asked for again also where the window manager had ended it; ESC
    // from there.
    user.altEnter();
    EXPECT_TRUE(x.waitForClientRect(window, FULL_SCREEN, DEMO_ACTION_TIMEOUT))
        << toString(x.clientRect(window));
    if (desktop.hasWindowManager()) {
        EXPECT_TRUE(waitUntil([&] { return hasState(d, window, "_NET_WM_STATE_FULLSCREEN"); },
                              DEMO_ACTION_TIMEOUT))
            << stateNames(d, window);
    }
    expectPicture("full_screen_again", true);

    user.escape();
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT)) << "ESC did not end the program";
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopMatrix,
                         ::testing::Values(DesktopKind::Bare, DesktopKind::Openbox, DesktopKind::I3,
                                           DesktopKind::Mutter, DesktopKind::KWin,
                                           DesktopKind::Weston, DesktopKind::Sway),
                         [](const ::testing::TestParamInfo<DesktopKind>& info) {
                             return std::string(desktopName(info.param));
                         });

} // namespace
