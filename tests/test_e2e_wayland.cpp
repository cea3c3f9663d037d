// The built program on its Wayland back end where it differs from other sessions: headless sway
// (1920 x 1080, and 3840 x 2160 at scale 2), keys and mouse through the session's own keyboard
// and pointer, the picture from grim; weston for start-up, rendering, the error box and the exit.
// No X display reaches the program: DISPLAY is removed and sway runs without XWayland. What the
// user does on every session (the picture, the keys, the drags, full screen, the focus, the close,
// the error box) runs natively on sway and weston in test_e2e_desktops.
#include "tests/support/wayland_e2e.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

const char* const APP_ID = "quorvane-demo";
const char* const LOST = "Wayland: Connection to the compositor lost";
const char* const RECTANGLE_BOX = "Error: Application initialization failed!\n\n"
                                  "Required extension not supported: GL_ARB_texture_rectangle.";

// Screenshots until `condition` holds for one (the picture itself, not a delay); the last one.
bool waitForPicture(const WaylandSession& session,
                    const std::function<bool(const Image&)>& condition, Image* screen,
                    milliseconds timeout = DEMO_ACTION_TIMEOUT) {
    return waitUntil(
        [&] {
            *screen = sessionScreenshot(session);
            return !screen->empty() && condition(*screen);
        },
        timeout, 100ms);
}

#define SKIP_UNLESS_UP(session)                                                                    \
    do {                                                                                           \
        if (!(session).missingTool().empty())                                                      \
            GTEST_SKIP() << (session).missingTool() << " is not installed";                        \
        ASSERT_EQ("", (session).failure());                                                        \
    } while (0)

// ---- The demo on sway ------------------------------------------------------------------------

// Starts the demo (SwayDemo::start) and leaves the test when it failed or was skipped.
#define START(...)                                                                                 \
    do {                                                                                           \
        ASSERT_NO_FATAL_FAILURE(start(__VA_ARGS__));                                               \
        if (IsSkipped())                                                                           \
            return;                                                                                \
    } while (0)

// sway with one output; the demo started in it, its window found (focused) and its first frames
// on the screen. Rectangles are in the output's logical pixels, screenshots in physical ones.
class SwayDemo : public ::testing::Test {
  protected:
    void start(int width = 1920, int height = 1080, int scale = 1,
               std::vector<std::pair<std::string, std::string>> environment = {}) {
        m_session = std::make_unique<WaylandSession>(Compositor::Sway, width, height, scale);
        SKIP_UNLESS_UP(*m_session);
        m_scale = scale;
        m_demo = std::make_unique<ChildProcess>(
            startInSession(*m_session, {QUORVANE_DEMO_BINARY}, std::move(environment)));
        ASSERT_TRUE(m_demo->started());
        ASSERT_TRUE(waitForSwayWindow(*m_session, DEMO_TITLE, DEMO_START_TIMEOUT, &m_window,
                                      m_demo.get(), [](const SwayWindow& w) { return w.focused; }))
            << "no focused window \"" << DEMO_TITLE << "\": " << m_demo->describeStatus() << "\n"
            << m_demo->standardError();
        Image screen;
        ASSERT_TRUE(waitForPicture(
            *m_session,
            [&](const Image& s) {
                const Rect c = client();
                return near(s.at(c.x + c.width - 3, c.y + 3), SCENE_BLUE, 1) &&
                       near(s.at(c.x + c.width / 2, c.y + c.height / 2), CUBE_WHITE, 0);
            },
            &screen, DEMO_START_TIMEOUT))
            << "no frame of the scene in " << toString(client());
    }

    // The window's content in physical pixels, as sway shows it now.
    Rect client() const {
        const Rect& r = m_window.rect;
        return {r.x * m_scale, r.y * m_scale, r.width * m_scale, r.height * m_scale};
    }
    // Refreshes m_window once it satisfies `condition`; false on timeout.
    bool waitForWindow(const std::function<bool(const SwayWindow&)>& condition) {
        return waitForSwayWindow(*m_session, DEMO_TITLE, DEMO_ACTION_TIMEOUT, &m_window,
                                 m_demo.get(), condition);
    }
    void expectEndsWith(int status) {
        ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running";
        EXPECT_TRUE(m_demo->exited()) << m_demo->describeStatus();
        EXPECT_EQ(status, m_demo->exitCode()) << m_demo->standardError();
        EXPECT_TRUE(swayWindows(*m_session).empty()) << "a window stayed";
    }

    std::unique_ptr<WaylandSession> m_session;
    std::unique_ptr<ChildProcess> m_demo;
    SwayWindow m_window;
    int m_scale = 1;
};

TEST_F(SwayDemo, ANativeWindowOfHalfTheOutputWithTheSceneInIt) {
    START();
    EXPECT_EQ(APP_ID, m_window.appId) << "the desktop entry's name, for the dock's icon";
    EXPECT_EQ("xdg_shell", m_window.shell) << "not through XWayland";
    EXPECT_EQ((Rect{480, 270, 960, 540}), m_window.rect) << toString(m_window.rect);
    EXPECT_EQ(0, m_window.fullscreenMode);
    EXPECT_EQ(1u, swayWindows(*m_session).size());

    const Image screen = saveSessionScreenshot(*m_session, "wayland_e2e_window");
    const Rect c = client();
    const int cx = c.x + c.width / 2, cy = c.y + c.height / 2;
    for (Rgb p : {screen.at(c.x + c.width - 3, cy), screen.at(cx, c.y + c.height - 3),
                  screen.at(c.x + c.width - 3, c.y + 3)})
        EXPECT_TRUE(near(p, SCENE_BLUE, 1)) << describe(p);
    // Nothing but the window: sway's background right around it.
    const Rgb outside{0x3f, 0x3f, 0x3f};
    for (Rgb p : {screen.at(c.x - 2, cy), screen.at(c.x + c.width + 1, cy), screen.at(cx, c.y - 2),
                  screen.at(cx, c.y + c.height + 1)})
        EXPECT_TRUE(near(p, outside, 1)) << describe(p);
    // 0.577 of the 540-pixel height: the face at distance 1.5 under a 60 degree field of view.
    const auto face =
        pixelRun(screen, c.x, c.x + c.width, cy, [](Rgb p) { return near(p, CUBE_WHITE, 8); });
    EXPECT_NEAR(312, face.second - face.first, 4);
    EXPECT_NEAR(cx, (face.first + face.second) / 2.0, 2);

    m_session->keyTap(KEY_ESC);
    expectEndsWith(0);
}

// sway ends full screen when another window takes the focus. The program follows: it hears the
// window's real size (its picture fits the window again), ALT+ENTER then is its way back to the
// window it already has (its own flag still says full screen, as on X11 under i3), and the next
// ALT+ENTER covers the output again.
TEST_F(SwayDemo, AFullScreenThatSwayEndsWhenAnotherWindowTakesTheFocusIsFollowed) {
    START();
    const Rect windowed = m_window.rect;
    const Rect full{0, 0, 1920, 1080};
    Image screen;
    const auto fits = [&](const Rect& r) {
        return [&, r](const Image& s) {
            return near(s.at(r.x + r.width - 3, r.y + 3), SCENE_BLUE, 1) &&
                   near(s.at(r.x + r.width - 3, r.y + r.height - 3), SCENE_BLUE, 1) &&
                   near(s.at(r.x + 3, r.y + r.height - 3), SCENE_BLUE, 1) &&
                   near(s.at(r.x + r.width / 2, r.y + r.height / 2), CUBE_WHITE, 0) &&
                   textLines(s.crop({r.x, r.y, 480, 200})).size() == 6;
        };
    };
    const auto fullScreen = [&](bool on) {
        return waitForWindow([&, on](const SwayWindow& w) {
            return on ? w.fullscreenMode == 1 && w.rect == full
                      : w.fullscreenMode == 0 && w.rect == windowed;
        });
    };
    m_session->keyTap(KEY_ENTER, {KEY_LEFTALT});
    ASSERT_TRUE(fullScreen(true)) << toString(m_window.rect);
    ASSERT_TRUE(waitForPicture(*m_session, fits(full), &screen)) << "no full-screen picture";

    {
        // sway maps a new window behind the full-screen one; the user gives it the focus.
        ChildProcess other = startInSession(*m_session, {"weston-simple-shm"});
        ASSERT_TRUE(waitForSwayWindow(*m_session, "simple-shm", DEMO_START_TIMEOUT, nullptr, &other))
            << "no window of weston-simple-shm: " << other.describeStatus() << "\n"
            << other.standardError();
        ASSERT_TRUE(swaymsg(*m_session, {"[title=\"^simple-shm$\"]", "focus"}));
        EXPECT_TRUE(waitForWindow([](const SwayWindow& w) { return w.fullscreenMode == 0; }))
            << "sway kept the demo full screen";
        ASSERT_TRUE(swaymsg(*m_session, {"[app_id=\"" + std::string(APP_ID) + "\"]", "focus"}));
        ASSERT_TRUE(waitForWindow([&](const SwayWindow& w) { return w.focused; }));
        // The real size reached the program: its picture fits the window.
        const bool fitting = waitForPicture(*m_session, fits(windowed), &screen);
        screen.savePng(screenshotDirectory() + "/wayland_e2e_full_screen_ended.png");
        EXPECT_TRUE(fitting) << "after sway ended full screen the picture does not fit "
                             << toString(windowed);
        other.kill();
    }

    m_session->keyTap(KEY_ENTER, {KEY_LEFTALT});
    EXPECT_TRUE(fullScreen(false)) << toString(m_window.rect) << " full screen mode "
                                   << m_window.fullscreenMode;
    EXPECT_TRUE(waitForPicture(*m_session, fits(windowed), &screen))
        << "the window's picture is gone";
    m_session->keyTap(KEY_ENTER, {KEY_LEFTALT});
    EXPECT_TRUE(fullScreen(true)) << "full screen not asked for again: " << toString(m_window.rect)
                                  << " full screen mode " << m_window.fullscreenMode;
    const bool covered = waitForPicture(*m_session, fits(full), &screen);
    screen.savePng(screenshotDirectory() + "/wayland_e2e_full_screen_again.png");
    EXPECT_TRUE(covered) << "the scene does not cover the output";
    m_session->keyTap(KEY_ENTER, {KEY_LEFTALT});
    EXPECT_TRUE(fullScreen(false)) << toString(m_window.rect);

    m_session->keyTap(KEY_ESC);
    expectEndsWith(0);
}

TEST_F(SwayDemo, TheCompositorGoingAwayWhileItRendersEndsItByStatusWithAMessage) {
    START();
    m_session->kill();
    ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running without its compositor";
    EXPECT_TRUE(m_demo->exited()) << "ended by " << m_demo->describeStatus();
    EXPECT_EQ(1, m_demo->exitCode()) << "a lost compositor ends it with status 1";
    const std::string err = m_demo->standardError();
    EXPECT_NE(std::string::npos, err.find(LOST)) << "no word of the loss:\n" << err;
    EXPECT_EQ(std::string::npos, err.find("Sanitizer")) << err;
}

// The same while the error box waits for its answer: the failed start-up's status 1.
TEST(SwayErrorBox, TheCompositorGoingAwayWhileTheBoxIsUpEndsItWithStatus1) {
    WaylandSession session(Compositor::Sway);
    SKIP_UNLESS_UP(session);
    ChildProcess demo = startInSession(session, {QUORVANE_DEMO_BINARY},
                                       {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}});
    ASSERT_TRUE(waitForSwayWindow(session, "Error", DEMO_START_TIMEOUT, nullptr, &demo))
        << demo.describeStatus() << "\n"
        << demo.standardError();
    session.kill();
    ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT)) << "still running without its compositor";
    EXPECT_TRUE(demo.exited()) << "ended by " << demo.describeStatus();
    EXPECT_EQ(1, demo.exitCode()) << demo.standardError();
    const std::string err = demo.standardError();
    EXPECT_NE(std::string::npos, err.find(RECTANGLE_BOX)) << err;
    EXPECT_NE(std::string::npos, err.find(LOST)) << "no word of the loss:\n" << err;
    EXPECT_EQ(std::string::npos, err.find("Sanitizer")) << err;
}

// 3840 x 2160 at scale 2: the window's buffer and the offscreen image are in physical pixels, so
// the picture is as sharp as the output (no 2 x 2 blocks of a scaled-up image) and the text has
// the physical size of 192 dpi: the overlay's lines 31 pixels apart.
TEST_F(SwayDemo, OnAScale2OutputThePictureIsAtPhysicalResolution) {
    START(3840, 2160, 2);
    EXPECT_EQ((Rect{960, 540, 1920, 1080}), client()) << "physical pixels";
    const Image screen = saveSessionScreenshot(*m_session, "wayland_e2e_hidpi");
    ASSERT_EQ(3840, screen.width);
    const Rect c = client();
    const int cy = c.y + c.height / 2;
    const auto face =
        pixelRun(screen, c.x, c.x + c.width, cy, [](Rgb p) { return near(p, CUBE_WHITE, 8); });
    EXPECT_NEAR(624, face.second - face.first, 6) << "0.577 of the 1080-pixel height";

    const std::vector<TextLine> lines = textLines(screen.crop({c.x, c.y, 960, 400}));
    ASSERT_EQ(6u, lines.size()) << describe(lines);
    // "Window size", "FBO size" and "FBO samples" all begin with a capital: their tops are one
    // line apart exactly (a 96 dpi text scaled up would give 30).
    for (size_t i = 2; i <= 3; ++i)
        EXPECT_EQ(31, lines[i + 1].top - lines[i].top)
            << "lines " << i << " and " << i + 1 << ": " << describe(lines);
    // Sharp: a picture scaled up from half the size repeats every pixel in 2 x 2 blocks; this
    // one has detail within them, in the glyphs and along the cube's edges.
    int splitBlocks = 0;
    const Image text = screen.crop({c.x, c.y, 960, 200});
    for (int y = 0; y + 1 < text.height; y += 2)
        for (int x = 0; x + 1 < text.width; x += 2)
            splitBlocks +=
                !(text.at(x, y) == text.at(x + 1, y)) || !(text.at(x, y) == text.at(x, y + 1));
    EXPECT_GT(splitBlocks, 200) << "the text looks scaled up from half the resolution";

    m_session->keyTap(KEY_ESC);
    expectEndsWith(0);
}

// The sizes the overlay prints, from the demo's own start-up steps on the same output (the
// benchmark's demo child, through the layer as WinMain goes).
TEST(SwayHiDpi, TheOverlaysSizesAreTheFramebuffersAndTheWindowsInPhysicalPixels) {
#ifndef QUORVANE_BENCH_BINARY
    GTEST_SKIP() << "the benchmark is not built";
#else
    WaylandSession session(Compositor::Sway, 3840, 2160, 2);
    SKIP_UNLESS_UP(session);
    ChildProcess child = startInSession(
        session,
        {QUORVANE_BENCH_BINARY, "--child", "demo", "--frames", "5", "--warmup", "0", "--no-pin"},
        {{"QUORVANE_PLATFORM", "wayland"}});
    ASSERT_TRUE(child.wait(DEMO_START_TIMEOUT)) << "the demo child did not end";
    EXPECT_EQ(0, child.exitCode()) << child.describeStatus() << "\n" << child.standardError();
    const std::string out = child.standardOutput();
    EXPECT_NE(std::string::npos, out.find(" window=1920x1080 ")) << "Window size: 1920 x 1080\n"
                                                                 << out;
    EXPECT_NE(std::string::npos, out.find(" fbo=3840x2160 ")) << "FBO size: 3840 x 2160\n" << out;
#endif
}

// A driver without rectangle textures: the error box instead of the window; each of the box's
// ways out ends the program with status 1, and the text is on standard error too.
TEST(SwayErrorBox, AMissingExtensionShowsTheBoxAndEachWayOutEndsItWithStatus1) {
    struct WayOut {
        const char* name;
        unsigned key; // 0: the compositor's close
    };
    // (Enter, and the box itself, on every session: test_e2e_desktops.)
    for (const WayOut& way :
         {WayOut{"Space", KEY_SPACE}, WayOut{"Escape", KEY_ESC}, WayOut{"close", 0}}) {
        SCOPED_TRACE(way.name);
        WaylandSession session(Compositor::Sway);
        SKIP_UNLESS_UP(session);
        ChildProcess demo =
            startInSession(session, {QUORVANE_DEMO_BINARY},
                           {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}});
        SwayWindow box;
        ASSERT_TRUE(waitForSwayWindow(session, "Error", DEMO_START_TIMEOUT, &box, &demo,
                                      [](const SwayWindow& w) { return w.focused; }))
            << demo.describeStatus() << "\n"
            << demo.standardError();
        EXPECT_TRUE(demo.waitForStandardError(RECTANGLE_BOX, DEMO_ACTION_TIMEOUT))
            << demo.standardError();
        for (const SwayWindow& w : swayWindows(session))
            EXPECT_NE(DEMO_TITLE, w.title) << "the main window is shown after a failure";
        // Drawn: text and a button on the box's background, not one flat colour.
        Image inside;
        EXPECT_TRUE(waitUntil(
            [&] {
                inside = sessionScreenshot(session).crop(box.rect);
                const Rgb background = inside.at(2, 2);
                return !inside.empty() &&
                       inside.countNear(background, 4) < inside.width * inside.height * 97 / 100;
            },
            DEMO_ACTION_TIMEOUT))
            << "the box shows nothing but its background";
        inside.savePng(screenshotDirectory() + "/wayland_e2e_box_" + way.name + ".png");
        EXPECT_TRUE(demo.running()) << "the box must wait for the user";

        if (way.key)
            session.keyTap(way.key);
        else
            swaymsg(session, {"[title=\"^Error$\"]", "kill"});
        ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT)) << "still running with the box answered";
        EXPECT_TRUE(demo.exited()) << demo.describeStatus();
        EXPECT_EQ(1, demo.exitCode()) << demo.standardError();
    }
}

// ---- Several outputs --------------------------------------------------------------------------

// The overlay's lines below the frame rate (vertical sync, window size, FBO size, FBO samples) at
// the top-left of a client area in an output's physical pixels: the text's edge pixels, to set
// beside a reference rendered where one physical pixel is one pixel of the offscreen image. Empty
// when the statistics are not all there.
Image overlayText(const Image& output, const Rect& client) {
    const Image corner =
        output.crop({client.x, client.y, std::min(client.width, 800), std::min(client.height, 240)});
    const std::vector<TextLine> lines = textLines(corner);
    if (lines.size() != 6)
        return {};
    int right = 0;
    for (size_t i = 1; i <= 4; ++i)
        right = std::max(right, lines[i].right);
    return corner.crop(
        {0, lines[1].top - 1, right + 3, lines[4].bottom - lines[1].top + 3});
}

// Within one step of brightness per channel everywhere (the same frame of text, whatever the
// compositor's copy did to it).
bool sameText(const Image& a, const Image& b) {
    if (a.empty() || a.width != b.width || a.height != b.height)
        return false;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        if (std::abs(int(a.rgb[i]) - int(b.rgb[i])) > 1)
            return false;
    return true;
}

std::string describeText(const Image& text) {
    return text.empty() ? "no statistics"
                        : std::to_string(text.width) + " x " + std::to_string(text.height);
}

// The demo on a sway of several outputs: which output its window is on, and the picture there in
// that output's physical pixels.
class SwayOutputsDemo : public ::testing::Test {
  protected:
    // sway with these outputs (nested in a headless parent sway when `nested`), the focus on
    // `focused`, and the demo started there.
    void start(const std::vector<SwayOutput>& outputs, const std::string& focused,
               bool nested = false) {
        if (nested) {
            // The parent's one output holds the nested outputs' windows side by side.
            int width = 0, height = 0;
            for (const SwayOutput& o : outputs) {
                width += o.width;
                height = std::max(height, o.height);
            }
            m_parent = std::make_unique<WaylandSession>(
                std::vector<SwayOutput>{{width + 64, height + 64, 1}});
            SKIP_UNLESS_UP(*m_parent);
            m_session = std::make_unique<WaylandSession>(outputs, m_parent.get());
        } else {
            m_session = std::make_unique<WaylandSession>(outputs);
        }
        SKIP_UNLESS_UP(*m_session);
        ASSERT_TRUE(swaymsg(*m_session, {"focus", "output", focused}));
        launch();
    }
    void launch() {
        m_demo = std::make_unique<ChildProcess>(startInSession(*m_session, {QUORVANE_DEMO_BINARY}));
        ASSERT_TRUE(m_demo->started());
        ASSERT_TRUE(waitForSwayWindow(*m_session, DEMO_TITLE, DEMO_START_TIMEOUT, &m_window,
                                      m_demo.get(), [](const SwayWindow& w) { return w.focused; }))
            << "no focused window \"" << DEMO_TITLE << "\": " << m_demo->describeStatus() << "\n"
            << m_demo->standardError();
    }
    const SwayOutputState* output(const std::string& name) {
        m_outputs = swayOutputs(*m_session);
        for (const SwayOutputState& o : m_outputs)
            if (o.name == name)
                return &o;
        return nullptr;
    }
    // The window's client area within its output's screenshot, in physical pixels.
    Rect clientOn(const SwayOutputState& o) const {
        const int scale = int(o.scale);
        const Rect& r = m_window.rect;
        return {(r.x - o.rect.x) * scale, (r.y - o.rect.y) * scale, r.width * scale,
                r.height * scale};
    }
    // Waits until the window is on `name` (and full screen or not), then until its picture
    // there has the scene up to its corners, the cube in the middle and the statistics, and
    // `text` (when given) accepts the statistics' pixels. The last screenshot of the output goes
    // to `shot`, the statistics' pixels to `statistics`.
    // With `stretched`, the offscreen image is not the window's size: the statistics are only
    // looked for (five lines of text or more, however the stretch cut them), not compared.
    ::testing::AssertionResult waitOn(const std::string& name, bool fullScreen, Image* statistics,
                                      const std::function<bool(const Image&)>& text = {},
                                      const std::string& screenshot = "", bool stretched = false) {
        if (!waitForSwayWindow(*m_session, DEMO_TITLE, DEMO_ACTION_TIMEOUT, &m_window,
                               m_demo.get(), [&](const SwayWindow& w) {
                                   return w.output == name && (w.fullscreenMode != 0) == fullScreen;
                               }))
            return ::testing::AssertionFailure()
                   << "the window is not " << (fullScreen ? "full screen" : "windowed") << " on "
                   << name << ": on " << m_window.output << " at " << toString(m_window.rect)
                   << ", full screen mode " << m_window.fullscreenMode;
        const SwayOutputState* o = output(name);
        if (!o)
            return ::testing::AssertionFailure() << "no output " << name;
        const SwayOutputState on = *o;
        Image screen;
        Rect c;
        const bool shown = waitUntil(
            [&] {
                screen = outputScreenshot(*m_session, name);
                c = clientOn(on);
                if (screen.empty() || !near(screen.at(c.x + c.width - 3, c.y + 3), SCENE_BLUE, 1) ||
                    !near(screen.at(c.x + c.width - 3, c.y + c.height - 3), SCENE_BLUE, 1) ||
                    !near(screen.at(c.x + c.width / 2, c.y + c.height / 2), CUBE_WHITE, 0))
                    return false;
                if (stretched) {
                    *statistics = screen.crop({c.x, c.y, 320, 160});
                    return textLines(*statistics).size() >= 5;
                }
                *statistics = overlayText(screen, c);
                return !statistics->empty() && (!text || text(*statistics));
            },
            DEMO_ACTION_TIMEOUT, 100ms);
        if (!screenshot.empty() && !screen.empty())
            screen.savePng(screenshotDirectory() + "/" + screenshot + ".png");
        if (!shown)
            return ::testing::AssertionFailure()
                   << "on " << name << " (scale " << on.scale << ") the window's picture at "
                   << toString(c) << " is not the scene with the expected statistics ("
                   << describeText(*statistics) << ")";
        return ::testing::AssertionSuccess();
    }
    void moveTo(const std::string& name) {
        ASSERT_TRUE(swaymsg(*m_session, {"[app_id=\"" + std::string(APP_ID) + "\"]", "move",
                                         "output", name}));
        // Moved as a user drags it: the window keeps the focus (an inactive demo draws nothing).
        ASSERT_TRUE(swaymsg(*m_session, {"[app_id=\"" + std::string(APP_ID) + "\"]", "focus"}));
    }
    // sway keeps a floating window's place in the layout when its output's scale changes or it
    // moves to another output; the user puts it back in the middle.
    void centre() {
        ASSERT_TRUE(swaymsg(*m_session, {"[app_id=\"" + std::string(APP_ID) + "\"]", "move",
                                         "position", "center"}));
    }
    void altEnter() { ASSERT_TRUE(m_session->keyTap(KEY_ENTER, {KEY_LEFTALT})); }
    void expectEndsWith(int status) {
        ASSERT_TRUE(m_session->keyTap(KEY_ESC));
        ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running";
        EXPECT_TRUE(m_demo->exited()) << m_demo->describeStatus();
        EXPECT_EQ(status, m_demo->exitCode()) << m_demo->standardError();
    }

    std::unique_ptr<WaylandSession> m_parent;
    std::unique_ptr<WaylandSession> m_session;
    std::unique_ptr<ChildProcess> m_demo;
    SwayWindow m_window;
    std::vector<SwayOutputState> m_outputs;
};

const std::vector<SwayOutput> SCALES_1_AND_2 = {{1920, 1080, 1}, {1920, 1080, 2}};

// Moved between outputs of scale 1 and 2, the window keeps its logical size and renders at the
// scale of the output it is on: on the scale-2 output its buffer is 1920 x 1080 and shows the
// offscreen image pixel for pixel, exactly as full screen on the scale-1 output does; back on the
// scale-1 output it is as it was when it opened there.
TEST_F(SwayOutputsDemo, MovedBetweenOutputsOfScale1And2ItIsSharpOnEachAtTheSameLogicalSize) {
    START(SCALES_1_AND_2, "HEADLESS-1");
    Image windowed, native, text;
    ASSERT_TRUE(waitOn("HEADLESS-1", false, &windowed, {}, "wayland_e2e_outputs_opened_1"));
    EXPECT_EQ((Rect{480, 270, 960, 540}), m_window.rect) << toString(m_window.rect);
    altEnter();
    ASSERT_TRUE(waitOn("HEADLESS-1", true, &native, {}, "wayland_e2e_outputs_full_screen_1"));
    altEnter();
    ASSERT_TRUE(waitOn("HEADLESS-1", false, &text, [&](const Image& t) {
        return sameText(t, windowed);
    })) << "not the window it was";

    moveTo("HEADLESS-2");
    EXPECT_TRUE(waitOn(
        "HEADLESS-2", false, &text, [&](const Image& t) { return sameText(t, native); },
        "wayland_e2e_outputs_moved_2"))
        << "on the scale-2 output the statistics are not pixel for pixel those of a 1920 x 1080 "
           "window at scale 1 ("
        << describeText(native) << "): " << describeText(text);
    EXPECT_EQ(960, m_window.rect.width) << "the same logical size";
    EXPECT_EQ(540, m_window.rect.height);

    moveTo("HEADLESS-1");
    EXPECT_TRUE(waitOn(
        "HEADLESS-1", false, &text, [&](const Image& t) { return sameText(t, windowed); },
        "wayland_e2e_outputs_moved_back_1"))
        << "back on the scale-1 output it is not the window it was at the start ("
        << describeText(windowed) << "): " << describeText(text);
    expectEndsWith(0);
}

// Opened on the scale-2 output (the focus there, the first output of scale 1), the window renders
// at scale 2 from its first frame: its text as sharp as full screen on the scale-1 output, which
// a first run of the demo shows.
TEST_F(SwayOutputsDemo, OpenedOnTheScale2OutputItIsSharpThere) {
    START(SCALES_1_AND_2, "HEADLESS-1");
    Image native, opened;
    altEnter();
    ASSERT_TRUE(waitOn("HEADLESS-1", true, &native));
    expectEndsWith(0);

    ASSERT_TRUE(swaymsg(*m_session, {"focus", "output", "HEADLESS-2"}));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitOn("HEADLESS-2", false, &opened, {}, "wayland_e2e_outputs_opened_2"));
    EXPECT_TRUE(sameText(opened, native))
        << "opened on the scale-2 output the statistics are " << describeText(opened)
        << ", not pixel for pixel those of full screen at scale 1 (" << describeText(native)
        << ")";
    EXPECT_EQ(960, m_window.rect.width) << "the same logical size as on the first output";
    EXPECT_EQ(540, m_window.rect.height);
    expectEndsWith(0);
}

// A scale changed while it runs (sway nested in sway: its headless back end cannot): the window
// keeps its logical size and renders at the new scale, so that at scale 2 its 1280 x 720 pixels
// show the offscreen image pixel for pixel, as full screen did at scale 1; full screen then
// covers the output with the overlay, pixel for pixel again, and gives the window back; full
// screen still covers it when the scale changes back meanwhile.
TEST_F(SwayOutputsDemo, AScaleChangedWhileItRunsIsFollowedWindowedAndInFullScreen) {
    START({{1280, 720, 1}}, "WL-1", true);
    Image native, text;
    altEnter();
    ASSERT_TRUE(waitOn("WL-1", true, &native, {}, "wayland_e2e_rescaled_full_screen_at_1"));
    altEnter();
    ASSERT_TRUE(waitOn("WL-1", false, &text));
    const Rect windowed = m_window.rect;
    EXPECT_EQ((Rect{320, 180, 640, 360}), windowed) << toString(windowed);

    ASSERT_TRUE(swaymsg(*m_session, {"output", "WL-1", "scale", "2"}));
    centre();
    EXPECT_TRUE(waitOn(
        "WL-1", false, &text, [&](const Image& t) { return sameText(t, native); },
        "wayland_e2e_rescaled_window_at_2"))
        << "at scale 2 the window's statistics are " << describeText(text)
        << ", not pixel for pixel those of full screen at scale 1 (" << describeText(native)
        << ")";
    EXPECT_EQ(640, m_window.rect.width) << "the same logical size";
    EXPECT_EQ(360, m_window.rect.height);

    altEnter();
    EXPECT_TRUE(waitOn(
        "WL-1", true, &text, [&](const Image& t) { return sameText(t, native); },
        "wayland_e2e_rescaled_full_screen_at_2"))
        << "full screen at scale 2 does not show the whole picture with its statistics ("
        << describeText(text) << ")";
    EXPECT_EQ((Rect{0, 0, 640, 360}), m_window.rect) << toString(m_window.rect);
    altEnter();
    EXPECT_TRUE(waitOn("WL-1", false, &text));
    EXPECT_EQ(640, m_window.rect.width);
    EXPECT_EQ(360, m_window.rect.height);

    // Back to scale 1 while in full screen: it still covers the output, now 1280 x 720 logical.
    altEnter();
    ASSERT_TRUE(waitOn("WL-1", true, &text));
    ASSERT_TRUE(swaymsg(*m_session, {"output", "WL-1", "scale", "1"}));
    EXPECT_TRUE(waitOn(
        "WL-1", true, &text,
        [&](const Image& t) { return m_window.rect.width == 1280 && sameText(t, native); },
        "wayland_e2e_rescaled_full_screen_back_at_1"))
        << "full screen at scale 1 again: " << toString(m_window.rect) << ", statistics "
        << describeText(text);
    expectEndsWith(0);
}

// The window's output unplugged (its window in the parent sway closed), the next one of another
// scale and size takes the window: it renders at that scale (pixel for pixel at 1280 x 720, its
// offscreen image's size), and full screen covers the new output with the overlay.
TEST_F(SwayOutputsDemo, TheWindowsOutputUnpluggedTheNextOneOfAnotherScaleIsFollowed) {
    START((std::vector<SwayOutput>{{1280, 720, 1}, {1600, 900, 2}}), "WL-1", true);
    Image native, text;
    altEnter();
    ASSERT_TRUE(waitOn("WL-1", true, &native));
    altEnter();
    ASSERT_TRUE(waitOn("WL-1", false, &text, {}, "wayland_e2e_unplug_before"));

    ASSERT_TRUE(swaymsg(*m_parent, {"[title=\"^wlroots - WL-1$\"]", "kill"}));
    ASSERT_TRUE(waitUntil([&] { return swayOutputs(*m_session).size() == 1; },
                          DEMO_ACTION_TIMEOUT))
        << "WL-1 is still there";
    ASSERT_TRUE(swaymsg(*m_session, {"[app_id=\"" + std::string(APP_ID) + "\"]", "focus"}));
    centre();
    EXPECT_TRUE(waitOn(
        "WL-2", false, &text, [&](const Image& t) { return sameText(t, native); },
        "wayland_e2e_unplug_moved_to_2"))
        << "on the scale-2 output the window's statistics are " << describeText(text)
        << ", not pixel for pixel those of full screen at scale 1 (" << describeText(native)
        << ")";
    EXPECT_EQ(640, m_window.rect.width) << "the same logical size";
    EXPECT_EQ(360, m_window.rect.height);

    altEnter();
    EXPECT_TRUE(waitOn("WL-2", true, &text, {}, "wayland_e2e_unplug_full_screen_on_2", true))
        << "full screen on the remaining output does not show the picture with its statistics";
    const SwayOutputState* remaining = output("WL-2");
    ASSERT_NE(nullptr, remaining);
    EXPECT_EQ(remaining->rect, m_window.rect)
        << toString(m_window.rect) << " on " << toString(remaining->rect);
    EXPECT_EQ(800, remaining->rect.width) << "1600 x 900 at scale 2";
    altEnter();
    EXPECT_TRUE(waitOn("WL-2", false, &text));
    EXPECT_EQ(640, m_window.rect.width);
    EXPECT_EQ(360, m_window.rect.height);
    expectEndsWith(0);
}

// ---- weston: no server-side decorations (the frame is libdecor's) ---------------------------

// weston headless (no seat at all: the layer activates the window itself, and the run ends with
// the compositor, there being no key to press), and weston in a window of the binary's own Xvfb,
// whose keyboard is its seat (XTest types there): the window appears with the scene, ESC ends it;
// the error box appears and Enter ends it.
class WestonDemo : public ::testing::TestWithParam<bool> {
  protected:
    bool onX11() const { return GetParam(); }
    void SetUp() override {
        m_session = std::make_unique<WaylandSession>(Compositor::Weston, 1600, 900, 1, false,
                                                     onX11() ? defaultServer().display() : "");
        SKIP_UNLESS_UP(*m_session);
        if (onX11()) {
            m_x = std::make_unique<XClient>(defaultServer().display());
            ASSERT_TRUE(m_x->connected());
        }
    }
    // The user's answer, then the program's end: a key in weston's X window (which has the
    // Xvfb's focus while the pointer is on it), pressed again while the program goes on, as a
    // user would (now and then weston passes no key on to the window it has just activated);
    // headless, the compositor going away. False when the program did not end.
    bool answer(ChildProcess& demo, unsigned long keysym) {
        if (!onX11()) {
            m_session->kill();
            return demo.wait(DEMO_ACTION_TIMEOUT);
        }
        for (int attempt = 0; attempt < 6; ++attempt) {
            m_x->mouseMove(800, 450);
            m_x->keyPress(keysym);
            m_x->sync();
            // Held like a finger, not released in the same instant.
            std::this_thread::sleep_for(30ms);
            m_x->keyRelease(keysym);
            m_x->sync();
            if (demo.wait(2s))
                return true;
        }
        return false;
    }
    std::string name(const char* what) const {
        return std::string("wayland_e2e_weston_") + (onX11() ? "x11_" : "headless_") + what;
    }
    std::unique_ptr<WaylandSession> m_session;
    std::unique_ptr<XClient> m_x;
};

TEST_P(WestonDemo, StartsRendersAndEnds) {
    ChildProcess demo = startInSession(*m_session, {QUORVANE_DEMO_BINARY});
    Image screen;
    // The scene somewhere on the output: weston's shell places the window where it likes.
    const bool shown = waitForPicture(
        *m_session,
        [&](const Image& s) {
            int rows = 0;
            for (int y = 0; y < s.height; y += 4)
                rows += pixelRun(s, 0, s.width, y, [](Rgb p) {
                            return near(p, SCENE_BLUE, 1);
                        }).first >= 0;
            return rows * 4 > 400 && s.countNear(CUBE_WHITE, 0) > 250 * 250;
        },
        &screen, DEMO_START_TIMEOUT);
    screen.savePng(screenshotDirectory() + "/" + name("window") + ".png");
    ASSERT_TRUE(shown) << "no scene on weston: " << demo.describeStatus() << "\n"
                       << demo.standardError();
    EXPECT_TRUE(demo.running());
    ASSERT_TRUE(answer(demo, XK_Escape)) << "still running";
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    if (onX11())
        EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
    else // ended by the compositor's end: a lost session
        EXPECT_EQ(1, demo.exitCode()) << demo.standardError();
}

TEST_P(WestonDemo, TheErrorBoxAppearsAndItsAnswerEndsItWithStatus1) {
    ChildProcess demo = startInSession(*m_session, {QUORVANE_DEMO_BINARY},
                                       {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}});
    ASSERT_TRUE(demo.waitForStandardError(RECTANGLE_BOX, DEMO_START_TIMEOUT))
        << demo.describeStatus() << "\n"
        << demo.standardError();
    // The shell's background, and something on it: the box (with its libdecor frame).
    const Rgb background{0x20, 0x40, 0x60};
    Image screen;
    const bool drawn = waitForPicture(
        *m_session,
        [&](const Image& s) {
            const int seen = s.countNear(background, 2);
            return seen > s.width * s.height / 2 && seen < s.width * s.height * 97 / 100;
        },
        &screen);
    screen.savePng(screenshotDirectory() + "/" + name("box") + ".png");
    EXPECT_TRUE(drawn) << "no box on the output";
    EXPECT_TRUE(demo.running()) << "the box must wait for the user";
    ASSERT_TRUE(answer(demo, XK_Return)) << "still running";
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(1, demo.exitCode()) << demo.standardError();
}

INSTANTIATE_TEST_SUITE_P(Seats, WestonDemo, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnX11" : "Headless"; });

// A compositor that minimises (weston hides a minimised window): the full-screen window asks to
// be minimised when another window takes the focus, and goes from the screen. weston runs in a
// window of the binary's Xvfb, whose keyboard is its seat; the other window is weston's own
// simple-shm client, which weston activates as it appears.
TEST(WestonFullScreen, LosingTheFocusMinimisesTheWindowAndTheCompositorHidesIt) {
    WaylandSession weston(Compositor::Weston, 1600, 900, 1, false, defaultServer().display());
    SKIP_UNLESS_UP(weston);
    XClient x(defaultServer().display());
    ASSERT_TRUE(x.connected());
    ChildProcess demo = startInSession(weston, {QUORVANE_DEMO_BINARY});
    auto sceneCount = [](const Image& s) { return s.countNear(SCENE_BLUE, 1); };
    Image screen;
    ASSERT_TRUE(waitForPicture(
        weston, [&](const Image& s) { return sceneCount(s) > 200 * 200; }, &screen,
        DEMO_START_TIMEOUT))
        << "no scene on weston: " << demo.describeStatus() << "\n"
        << demo.standardError();
    // A click into the window gives it weston's keyboard focus; then ALT+ENTER, again only when
    // weston did not pass it on (the picture stays windowed): one switch, never two.
    // Three corners (weston draws its pointer in the fourth, at the origin).
    auto coversTheOutput = [](const Image& s) {
        return near(s.at(s.width - 3, 2), SCENE_BLUE, 1) &&
               near(s.at(2, s.height - 3), SCENE_BLUE, 1) &&
               near(s.at(s.width - 3, s.height - 3), SCENE_BLUE, 1);
    };
    bool fullScreen = false;
    for (int attempt = 0; attempt < 4 && !fullScreen; ++attempt) {
        x.mouseMove(800, 450);
        x.mousePress(1);
        x.mouseRelease(1);
        x.keyTap(XK_Return, {XK_Alt_L});
        x.sync();
        fullScreen = waitForPicture(weston, coversTheOutput, &screen, 3s);
    }
    screen.savePng(screenshotDirectory() + "/wayland_e2e_weston_full_screen.png");
    ASSERT_TRUE(fullScreen) << "ALT+ENTER did not cover weston's output";

    ChildProcess other = startInSession(weston, {"weston-simple-shm"});
    const bool hidden = waitForPicture(
        weston, [&](const Image& s) { return sceneCount(s) < s.width * s.height / 100; }, &screen);
    screen.savePng(screenshotDirectory() + "/wayland_e2e_weston_focus_away.png");
    EXPECT_TRUE(hidden) << "the full-screen window that lost the focus was not minimised: "
                        << sceneCount(screen) << " of its pixels are still on the output";
    EXPECT_TRUE(other.running()) << other.describeStatus() << "\n" << other.standardError();
    EXPECT_TRUE(demo.running()) << demo.describeStatus() << "\n" << demo.standardError();
}

} // namespace

namespace {

// QUORVANE_OUTPUT picks an output by its whole name: HEADLESS-10 is not HEADLESS-1, announced
// before it, and "HEADLESS", the start of every name, names none, which the program says on
// standard error with the outputs there are and the one it uses (the first). The chosen output
// shows in the window's size: half its own.
TEST(SwayOutputs, QuorvaneOutputMatchesAWholeNameAndSaysWhenItMatchesNone) {
    WaylandSession session(Compositor::Sway, 1280, 720, 1);
    SKIP_UNLESS_UP(session);
    std::string names = "HEADLESS-1";
    for (int i = 2; i <= 10; ++i) {
        const std::string name = "HEADLESS-" + std::to_string(i);
        ASSERT_TRUE(swaymsg(session, {"create_output"}));
        ASSERT_TRUE(swaymsg(session, {"output", name, "resolution", "800x600"}));
        names += ", " + name;
    }
    const struct {
        const char* output;
        Rect size;           // the window's, in logical pixels (every scale is 1)
        std::string message; // on standard error; empty: nothing about QUORVANE_OUTPUT
    } cases[] = {
        {"HEADLESS-1", {0, 0, 640, 360}, ""},
        {"HEADLESS-10", {0, 0, 400, 300}, ""},
        {"HEADLESS", {0, 0, 640, 360},
         "Wayland: QUORVANE_OUTPUT=\"HEADLESS\" names no output (there are: " + names +
             "); using HEADLESS-1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("QUORVANE_OUTPUT=") + c.output);
        ChildProcess demo =
            startInSession(session, {QUORVANE_DEMO_BINARY}, {{"QUORVANE_OUTPUT", c.output}});
        SwayWindow w;
        ASSERT_TRUE(waitForSwayWindow(session, APP_ID, DEMO_START_TIMEOUT, &w, &demo))
            << demo.describeStatus() << "\n"
            << demo.standardError();
        EXPECT_EQ(c.size.width, w.rect.width) << "the window is half of another output's width";
        EXPECT_EQ(c.size.height, w.rect.height) << "the window is half of another output's height";
        demo.kill(SIGTERM);
        ASSERT_TRUE(demo.wait(DEMO_ACTION_TIMEOUT));
        const std::string err = demo.standardError();
        if (c.message.empty())
            EXPECT_EQ(std::string::npos, err.find("QUORVANE_OUTPUT")) << err;
        else
            EXPECT_NE(std::string::npos, err.find(c.message))
                << "no word of the output that is not there:\n"
                << err;
    }
}

} // namespace
