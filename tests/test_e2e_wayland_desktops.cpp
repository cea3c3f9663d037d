// The built program as a native Wayland client of the desktops most people run: GNOME (mutter,
// libdecor drawing the frame) at scales 1 and 2 and KDE (KWin, its own Breeze frame) at 100 % and
// 150 %, each nested in an Xvfb whose screen is what the user sees and whose XTest keyboard and
// mouse are the user's. No X display reaches the program itself.
#include "tests/support/wayland_desktop.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

const char* const LOST = "Wayland: Connection to the compositor lost";

// The scene's extent on the screen: the bounding box of its clear colour, which fills the whole
// client area but for the overlay's glyphs and the cube. Empty when too little of it is there.
Rect sceneRect(const Image& s) {
    int left = s.width, right = -1, top = s.height, bottom = -1;
    long count = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (near(s.at(x, y), SCENE_BLUE, 1)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ++count;
            }
    if (count < 10000)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// The width of the cube's front face across the client area's middle row.
int faceWidth(const Image& s, const Rect& c) {
    const int y = c.y + c.height / 2;
    int first = -1, last = -1;
    for (int x = c.x; x < c.x + c.width; ++x)
        if (near(s.at(x, y), CUBE_WHITE, 8)) {
            if (first < 0)
                first = x;
            last = x;
        }
    return first < 0 ? 0 : last - first + 1;
}

// The tops of the bands of rows holding yellow ink in the area: the overlay's lines.
std::vector<int> lineTops(const Image& area) {
    std::vector<int> tops;
    bool inLine = false;
    for (int y = 0; y < area.height; ++y) {
        bool ink = false;
        for (int x = 0; x < area.width && !ink; ++x)
            ink = isYellow(area.at(x, y));
        if (ink && !inLine)
            tops.push_back(y);
        inLine = ink;
    }
    return tops;
}

std::string describe(const std::vector<int>& values) {
    std::string text;
    for (int v : values)
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    return "[" + text + "]";
}

struct Session {
    const char* name;
    WaylandDesktopKind kind;
    int width, height; // physical pixels
    double scale;
};

void PrintTo(const Session& s, std::ostream* out) {
    *out << s.name;
}

const Session SESSIONS[] = {
    {"GnomeScale1", WaylandDesktopKind::Gnome, 1920, 1080, 1.0},
    {"GnomeScale2", WaylandDesktopKind::Gnome, 3840, 2160, 2.0},
    {"KdeScale1", WaylandDesktopKind::Kde, 1920, 1080, 1.0},
    {"KdeScale150", WaylandDesktopKind::Kde, 1920, 1080, 1.5},
};

class WaylandDesktopDemo : public ::testing::TestWithParam<Session> {
  protected:
    void SetUp() override {
        const Session& s = GetParam();
        m_desktop = std::make_unique<WaylandDesktop>(s.kind, s.width, s.height, s.scale);
        if (!m_desktop->missingTool().empty())
            GTEST_SKIP() << m_desktop->missingTool() << " is not installed";
        ASSERT_EQ("", m_desktop->failure());
        m_user = std::make_unique<XClient>(m_desktop->xDisplay());
        ASSERT_TRUE(m_user->connected());
    }

    // The demo started, its window's scene found at half the output's physical size (the size
    // the README promises: half the screen's width and height, in the output's pixels).
    void start() {
        m_demo = std::make_unique<ChildProcess>(std::vector<std::string>{QUORVANE_DEMO_BINARY}, "",
                                                m_desktop->environment());
        ASSERT_TRUE(m_demo->started());
        const Session& s = GetParam();
        Image screen;
        // Any scene first (the program's start-up is slow under the sanitizers), then the size;
        // a window of another size fails the case at once, not at the start-up's timeout.
        const bool shown = waitForScene([&](const Rect& r, const Image&) { return r.width > 0; },
                                        &screen, DEMO_START_TIMEOUT) &&
                           waitForScene(
                               [&](const Rect& r, const Image&) {
                                   return r.width == s.width / 2 && r.height == s.height / 2;
                               },
                               &screen, 5000ms);
        screen.savePng(shotPath("window"));
        ASSERT_TRUE(shown) << "no window of half the screen (" << s.width / 2 << "x" << s.height / 2
                           << "); the scene covers " << toString(sceneRect(screen)) << "\n"
                           << m_demo->describeStatus() << "\n"
                           << m_demo->standardError() << m_desktop->log();
        m_window = sceneRect(screen);
        m_screen = screen;
    }

    // Screenshots until the scene's extent satisfies `condition` (the picture itself, not a
    // delay); the last screenshot in `screen`.
    bool waitForScene(const std::function<bool(const Rect&, const Image&)>& condition,
                      Image* screen, milliseconds timeout = DEMO_ACTION_TIMEOUT) {
        return waitUntil(
            [&] {
                *screen = m_desktop->screenshot();
                return !screen->empty() && condition(sceneRect(*screen), *screen);
            },
            timeout, 100ms);
    }

    std::string shotPath(const std::string& what) const {
        return screenshotDirectory() + "/wayland_desktops_" + GetParam().name + "_" + what + ".png";
    }

    // ALT+ENTER as a user types it, the pointer resting on the window (KWin gives the keyboard
    // to the window under a click, not under the pointer; the demo's window has it from the
    // start).
    void altEnter() {
        m_user->keyTap(XK_Return, {XK_Alt_L});
        m_user->sync();
    }

    void expectEndsWith(int status, const char* why) {
        ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running: " << why;
        EXPECT_TRUE(m_demo->exited()) << "ended by " << m_demo->describeStatus();
        EXPECT_EQ(status, m_demo->exitCode()) << why << "\n" << m_demo->standardError();
    }

    std::unique_ptr<WaylandDesktop> m_desktop;
    std::unique_ptr<XClient> m_user;
    std::unique_ptr<ChildProcess> m_demo;
    Rect m_window; // the client area, as first shown
    Image m_screen;
};

// The window as it opens: half the screen in the output's pixels (checked by start()), a title
// bar above it (libdecor's on mutter, Breeze on KWin), the scene filling it with the cube in the
// middle, and the overlay laid out at the output's DPI (96 x the scale: lines 15 or 16 pixels
// apart at 96 dpi, 23 at 144, 31 at 192; at the integer scale KWin reports at 150 %, 2, they
// would be 31).
TEST_P(WaylandDesktopDemo, OpensFramedAtHalfTheScreenWithThePictureAtTheOutputsScale) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    const double scale = GetParam().scale;
    const Rect c = m_window;
    const Image& s = m_screen;
    EXPECT_NEAR(0.577 * c.height, faceWidth(s, c), 6) << "the cube's face, 0.577 of the height";

    // The title bar: rows just above the client area of one colour at its left end (where no
    // title or button is), unlike the desktop further up, with the title's and the buttons'
    // pixels along it.
    const int barTop = c.y - int(std::lround(20 * scale));
    ASSERT_GT(barTop, 0) << "no room above the window for a title bar: " << toString(c);
    const Rgb bar = s.at(c.x + 4, c.y - 2);
    EXPECT_TRUE(near(s.at(c.x + 4, barTop), bar, 8)) << "no title bar above " << toString(c);
    EXPECT_FALSE(near(bar, SCENE_BLUE, 8));
    int marks = 0;
    for (int y = barTop; y < c.y; ++y)
        for (int x = c.x; x < c.x + c.width; ++x)
            marks += !near(s.at(x, y), bar, 24);
    EXPECT_GT(marks, int(150 * scale * scale)) << "a bare bar: no title, no buttons";

    const std::vector<int> tops = lineTops(s.crop({c.x, c.y, c.width / 2, c.height / 2}));
    ASSERT_GE(tops.size(), 5u) << describe(tops);
    // "Window size", "FBO size" and "FBO samples" all begin with a capital.
    const double pitch = 15.5 * scale;
    for (size_t i = 2; i <= 3; ++i)
        EXPECT_NEAR(pitch, tops[i + 1] - tops[i], 1.0)
            << "the overlay's lines " << describe(tops) << ": not laid out at " << int(96 * scale)
            << " dpi";
    // Sharp at the output's scale: glyphs drawn at the output's resolution have one anti-aliased
    // pixel at each edge of their strokes, so their full-ink pixels outnumber the blended ones
    // more and more as the strokes grow with the DPI (measured: 1.0 blended pixel per ink pixel
    // at 96 dpi, 0.6 at 144, 0.4 at 192). A picture rendered at a lower scale and stretched by
    // the compositor blends over more (measured: 1.03 at 150 % from 96 dpi, 2.9 at scale 2).
    // At scale 1 there is no lower resolution to stretch from.
    int ink = 0, blended = 0;
    for (int y = c.y; y < c.y + c.height * 18 / 100; ++y)
        for (int x = c.x; x < c.x + c.width * 3 / 10; ++x) {
            const Rgb p = s.at(x, y);
            if (near(p, SCENE_BLUE, 8))
                continue;
            if (p.r > 200 && p.g > 200 && p.b < 60)
                ++ink;
            else
                ++blended;
        }
    ASSERT_GT(ink, 0) << "no text in the overlay's corner";
    if (scale > 1) {
        EXPECT_LT(double(blended) / ink, 1.2 / scale)
            << "the text looks stretched from a lower resolution: " << blended
            << " blended pixels for " << ink << " of full ink";
    }

    m_user->keyTap(XK_Escape);
    expectEndsWith(0, "ESC ends it with status 0");
}

// ALT+ENTER covers exactly the output, picture and all, and ALT+ENTER again gives exactly the
// window back; three times, since a window that loses a few pixels at each switch looks right
// after one.
TEST_P(WaylandDesktopDemo, AltEnterCoversTheOutputAndGivesTheSameWindowBackEveryTime) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    const Session& p = GetParam();
    const Rect whole{0, 0, p.width, p.height};
    m_user->mouseMove(m_window.x + m_window.width / 2, m_window.y + m_window.height / 2);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("switch " + std::to_string(round));
        Image screen;
        altEnter();
        const bool covered = waitForScene(
            [&](const Rect& r, const Image& s) {
                return r == whole && std::abs(faceWidth(s, r) - int(0.577 * p.height)) <= 6;
            },
            &screen);
        if (round == 1)
            screen.savePng(shotPath("fullscreen"));
        ASSERT_TRUE(covered) << "full screen shows the scene over " << toString(sceneRect(screen))
                             << ", not the whole output " << toString(whole) << "\n"
                             << m_demo->standardError();
        altEnter();
        const bool back = waitForScene(
            [&](const Rect& r, const Image& s) {
                return r == m_window &&
                       std::abs(faceWidth(s, r) - int(0.577 * m_window.height)) <= 6;
            },
            &screen);
        if (round == 3)
            screen.savePng(shotPath("back"));
        ASSERT_TRUE(back) << "the window came back as " << toString(sceneRect(screen))
                          << ", it left as " << toString(m_window);
    }
    EXPECT_TRUE(m_demo->running());
    m_user->keyTap(XK_Escape);
    expectEndsWith(0, "ESC ends it with status 0");
}

// Another client taking the focus from the full-screen window: the window minimises itself (as
// on Win32, a top-most full-screen window would stay over the application the user switched
// to), and ALT+TAB, the way users of both desktops switch back, brings it back full screen;
// ALT+ENTER then gives the window back as it was.
TEST_P(WaylandDesktopDemo,
       AnotherClientTakingTheFocusInFullScreenMinimisesItAndAltTabBringsItBack) {
    if (system("command -v weston-simple-shm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "weston-simple-shm (weston) is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    const Session& p = GetParam();
    const Rect whole{0, 0, p.width, p.height};
    m_user->mouseMove(m_window.x + m_window.width / 2, m_window.y + m_window.height / 2);
    Image screen;
    altEnter();
    ASSERT_TRUE(waitForScene([&](const Rect& r, const Image&) { return r == whole; }, &screen))
        << "not full screen: " << toString(sceneRect(screen));

    ChildProcess other({"weston-simple-shm"}, "", m_desktop->environment());
    ASSERT_TRUE(other.started());
    const bool minimised =
        waitForScene([&](const Rect& r, const Image&) { return r.width == 0; }, &screen);
    screen.savePng(shotPath("focus_away"));
    ASSERT_TRUE(minimised) << "deactivated in full screen, the window is not minimised: the scene "
                              "still covers "
                           << toString(sceneRect(screen)) << "\n"
                           << other.standardError();
    ASSERT_TRUE(other.running()) << other.standardError();

    m_user->keyTap(XK_Tab, {XK_Alt_L});
    m_user->sync();
    const bool back =
        waitForScene([&](const Rect& r, const Image&) { return r == whole; }, &screen);
    screen.savePng(shotPath("focus_back"));
    ASSERT_TRUE(back) << "ALT+TAB did not bring the full-screen window back: the scene covers "
                      << toString(sceneRect(screen));

    other.kill();
    altEnter();
    EXPECT_TRUE(waitForScene([&](const Rect& r, const Image&) { return r == m_window; }, &screen))
        << "the window came back as " << toString(sceneRect(screen)) << ", it left as "
        << toString(m_window);
    m_user->keyTap(XK_Escape);
    expectEndsWith(0, "ESC ends it with status 0");
}

// The compositor going away is the session's end: status 1 and the reason on standard error, as
// on X11.
TEST_P(WaylandDesktopDemo, TheCompositorKilledEndsItWithStatus1AndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    m_desktop->kill();
    expectEndsWith(1, "a lost compositor ends it with status 1");
    const std::string err = m_demo->standardError();
    EXPECT_NE(std::string::npos, err.find(LOST)) << "no word of the loss:\n" << err;
    EXPECT_EQ(std::string::npos, err.find("Sanitizer")) << err;
}

// The sizes the overlay prints ("Window size", "FBO size"), from the demo's own start-up steps
// (the benchmark's demo child, through the layer as WinMain goes): the window's buffer and the
// screen in the pixels the program renders. Where the compositor lets it render at the output's
// scale, its physical pixels (KWin at 150 %: 960 x 540 and 1920 x 1080, not the 720 x 405 of a
// screen divided by the rounded-up scale 2). mutter 43 at 150 % offers no fractional scale to
// clients: the program renders at the integer scale above it, 2, over the 1280 x 720 logical
// screen (2560 x 1440), which mutter scales down to the panel; the window is half of it.
struct Sizes {
    Session session;
    const char* window;
    const char* fbo;
};
void PrintTo(const Sizes& s, std::ostream* out) {
    *out << s.session.name;
}
const Sizes SIZES[] = {
    {SESSIONS[0], "960x540", "1920x1080"},
    {SESSIONS[1], "1920x1080", "3840x2160"},
    {SESSIONS[2], "960x540", "1920x1080"},
    {SESSIONS[3], "960x540", "1920x1080"},
    {{"GnomeScale150", WaylandDesktopKind::Gnome, 1920, 1080, 1.5}, "1280x720", "2560x1440"},
};

class WaylandDesktopSizes : public ::testing::TestWithParam<Sizes> {};

TEST_P(WaylandDesktopSizes, TheOverlaysSizesAreTheWindowsAndTheScreensInTheRenderedPixels) {
#ifndef QUORVANE_BENCH_BINARY
    GTEST_SKIP() << "the benchmark is not built";
#else
    const Sizes& p = GetParam();
    WaylandDesktop desktop(p.session.kind, p.session.width, p.session.height, p.session.scale);
    if (!desktop.missingTool().empty())
        GTEST_SKIP() << desktop.missingTool() << " is not installed";
    ASSERT_EQ("", desktop.failure());
    std::vector<std::pair<std::string, std::string>> environment = desktop.environment();
    environment.emplace_back("QUORVANE_PLATFORM", "wayland");
    ChildProcess child(
        {QUORVANE_BENCH_BINARY, "--child", "demo", "--frames", "5", "--warmup", "0", "--no-pin"},
        "", environment);
    ASSERT_TRUE(child.wait(DEMO_START_TIMEOUT)) << "the demo child did not end";
    EXPECT_EQ(0, child.exitCode()) << child.describeStatus() << "\n" << child.standardError();
    const std::string out = child.standardOutput();
    EXPECT_NE(std::string::npos, out.find(std::string(" window=") + p.window + " "))
        << "Window size: not " << p.window << "\n"
        << out;
    EXPECT_NE(std::string::npos, out.find(std::string(" fbo=") + p.fbo + " "))
        << "FBO size: not " << p.fbo << "\n"
        << out;
#endif
}

INSTANTIATE_TEST_SUITE_P(Sessions, WaylandDesktopSizes, ::testing::ValuesIn(SIZES),
                         [](const ::testing::TestParamInfo<Sizes>& info) {
                             return std::string(info.param.session.name);
                         });

INSTANTIATE_TEST_SUITE_P(Sessions, WaylandDesktopDemo, ::testing::ValuesIn(SESSIONS),
                         [](const ::testing::TestParamInfo<Session>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
