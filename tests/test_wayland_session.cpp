// The headless compositors the Wayland tests and the benchmark run on (support/wayland_session.h):
// each comes up with the output it was asked for, shows a bare EGL/Wayland program (the
// benchmark's baseline) where a screenshot sees it, passes a keyboard and a mouse to the focused
// window, and leaves nothing behind.
#include "tests/support/wayland_e2e.h"
#include "tests/support/x_server.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

const char* const BASELINE_APP_ID = "quorvane-baseline";

Rgb backgroundOf(const WaylandSession& session) {
    const unsigned c = session.background();
    return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

bool near(Rgb a, Rgb b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

#define SKIP_UNLESS_UP(session)                                                                    \
    do {                                                                                           \
        if (!(session).missingTool().empty())                                                      \
            GTEST_SKIP() << (session).missingTool() << " is not installed";                        \
        ASSERT_EQ("", (session).failure());                                                        \
    } while (0)

struct Case {
    const char* name;
    Compositor compositor;
    int width, height, scale;
    bool onX11; // weston in a window of the binary's own Xvfb
};

class BareProgram : public ::testing::TestWithParam<Case> {};

// The baseline draws the demo's scene: the clear colour over its whole window and the white cube
// face in the middle, on an output of the session's background colour. Window size and place are
// in physical pixels (the screenshot's).
std::string sceneOnScreen(const Image& screen, const Rect& window, Rgb background) {
    if (screen.empty())
        return "no screenshot";
    const int cx = window.x + window.width / 2, cy = window.y + window.height / 2;
    const struct {
        const char* where;
        int x, y;
        Rgb expected;
    } points[] = {
        {"the window's top right", window.x + window.width - 3, window.y + 3, SCENE_BLUE},
        {"the window's bottom left", window.x + 3, window.y + window.height - 3, SCENE_BLUE},
        {"left of the window", window.x - 4, cy, background},
        {"below the window", cx, window.y + window.height + 4, background},
        {"the output's bottom right corner", screen.width - 2, screen.height - 2, background},
    };
    std::string wrong;
    for (const auto& p : points) {
        const Rgb seen = screen.at(p.x, p.y);
        if (!near(seen, p.expected))
            wrong += std::string(wrong.empty() ? "" : "; ") + p.where + " is " + describe(seen) +
                     ", not " + describe(p.expected);
    }
    // The face in the middle, at one of two points at least: a pointer drawn over one of them
    // leaves the other.
    if (!near(screen.at(cx - 40, cy), CUBE_WHITE) && !near(screen.at(cx + 40, cy), CUBE_WHITE))
        wrong += std::string(wrong.empty() ? "" : "; ") + "no white face in the window's middle";
    return wrong;
}

TEST_P(BareProgram, IsShownWhereTheCompositorPlacesItAndEndsCleanly) {
    const Case& c = GetParam();
#ifndef QUORVANE_BENCH_BINARY
    GTEST_SKIP() << "the benchmark (its bare EGL/Wayland program) is not built";
#else
    WaylandSession session(c.compositor, c.width, c.height, c.scale, false,
                           c.onX11 ? defaultServer().display() : "");
    SKIP_UNLESS_UP(session);

    // The output alone first: its size in physical pixels, all background once weston's shell
    // has drawn it and sway's resting pointer is hidden; weston on X11 draws the X pointer where
    // the X server has it (at most 32 x 32 pixels).
    Image empty;
    const int pointer = c.onX11 ? 32 * 32 : 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            empty = sessionScreenshot(session);
            return !empty.empty() && empty.countNear(backgroundOf(session), 2) >=
                                         empty.width * empty.height - pointer;
        },
        DEMO_ACTION_TIMEOUT))
        << "the empty output is not all background";
    empty.savePng(screenshotDirectory() + "/wayland_session_" + c.name + "_empty.png");
    ASSERT_EQ(c.width, empty.width);
    ASSERT_EQ(c.height, empty.height);

    ChildProcess program =
        startInSession(session, {QUORVANE_BENCH_BINARY, "--child", "baseline", "--wayland",
                                 "--seconds", "600", "--warmup", "0", "--timeout", "900"});
    ASSERT_TRUE(program.started());

    // A window of half the output's size, in the middle (sway floats it there; weston's
    // desktop shell places it where it likes, so the screenshot finds it).
    Rect window;
    if (c.compositor == Compositor::Sway) {
        SwayWindow w;
        ASSERT_TRUE(waitForSwayWindow(session, BASELINE_APP_ID, DEMO_START_TIMEOUT, &w, &program))
            << program.describeStatus() << "\n"
            << program.standardError();
        const int logicalWidth = c.width / c.scale, logicalHeight = c.height / c.scale;
        EXPECT_EQ((Rect{logicalWidth / 4, logicalHeight / 4, logicalWidth / 2, logicalHeight / 2}),
                  w.rect)
            << toString(w.rect);
        EXPECT_TRUE(w.floating);
        EXPECT_TRUE(w.focused);
        window = {w.rect.x * c.scale, w.rect.y * c.scale, w.rect.width * c.scale,
                  w.rect.height * c.scale};
    }
    Image screen;
    std::string wrong = "nothing checked";
    waitUntil(
        [&] {
            screen = sessionScreenshot(session);
            if (c.compositor == Compositor::Weston) {
                // The window is the box of scene-blue pixels.
                int left = screen.width, top = screen.height, right = -1, bottom = -1;
                for (int y = 0; y < screen.height; y += 2)
                    for (int x = 0; x < screen.width; x += 2)
                        if (near(screen.at(x, y), SCENE_BLUE)) {
                            left = std::min(left, x), right = std::max(right, x);
                            top = std::min(top, y), bottom = std::max(bottom, y);
                        }
                window = {left, top, right - left + 1, bottom - top + 1};
                if (right < 0 || std::abs(window.width - c.width / 2) > 2 ||
                    std::abs(window.height - c.height / 2) > 2) {
                    wrong = "no window of half the output's size: " + toString(window);
                    return false;
                }
            }
            wrong = sceneOnScreen(screen, window, backgroundOf(session));
            return wrong.empty() || !program.running();
        },
        DEMO_START_TIMEOUT, 100ms);
    screen.savePng(screenshotDirectory() + "/wayland_session_" + c.name + ".png");
    EXPECT_EQ("", wrong) << "window " << toString(window);

    // sway closes the window as its kill command (or a click on a close button) does; weston's
    // headless shell has no seat to close it with, so a SIGTERM ends the run there.
    if (c.compositor == Compositor::Sway) {
        EXPECT_TRUE(
            swaymsg(session, {"[app_id=\"" + std::string(BASELINE_APP_ID) + "\"]", "kill"}));
    } else {
        program.kill(SIGTERM);
    }
    ASSERT_TRUE(program.wait(DEMO_ACTION_TIMEOUT));
    EXPECT_TRUE(program.exited()) << program.describeStatus();
    EXPECT_EQ(0, program.exitCode()) << program.standardError();
    const std::string expectedWindow =
        "window=" + std::to_string(c.width / 2) + "x" + std::to_string(c.height / 2);
    EXPECT_NE(std::string::npos, program.standardOutput().find(expectedWindow))
        << program.standardOutput();
    if (c.compositor == Compositor::Sway) {
        EXPECT_TRUE(waitUntil([&] { return swayWindows(session).empty(); }, DEMO_ACTION_TIMEOUT))
            << "the window stayed";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, BareProgram,
    ::testing::Values(Case{"Sway", Compositor::Sway, 1920, 1080, 1, false},
                      Case{"SwayHiDpi", Compositor::Sway, 3840, 2160, 2, false},
                      Case{"Weston", Compositor::Weston, 1920, 1080, 1, false},
                      Case{"WestonOnX11", Compositor::Weston, 1600, 900, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the session's keyboard and mouse send arrives at the focused window as a user's would:
// keys with their modifiers, a press, the moves of a drag and the release at the drag's end, and
// keys typed through wtype's own keyboard in between.
TEST(SwaySeat, KeysAndDragsReachTheFocusedWindow) {
    WaylandSession session(Compositor::Sway);
    SKIP_UNLESS_UP(session);
    ChildProcess events =
        startInSession(session, {"stdbuf", "-oL", "weston-eventdemo", "--log-key", "--log-button",
                                 "--log-motion", "--width=400", "--height=300"});
    SwayWindow w;
    ASSERT_TRUE(waitForSwayWindow(
        session, "org.freedesktop.weston.eventdemo", DEMO_START_TIMEOUT, &w, &events,
        [](const SwayWindow& w) { return w.focused && w.rect.width > 0; }))
        << events.standardError();

    // Drawn: before its first frame the window takes a press anywhere for a move of its frame.
    const int cx = w.rect.x + w.rect.width / 2, cy = w.rect.y + w.rect.height / 2;
    ASSERT_TRUE(waitUntil(
        [&] {
            const Image s = sessionScreenshot(session);
            return !s.empty() && !near(s.at(cx, cy), backgroundOf(session));
        },
        DEMO_ACTION_TIMEOUT))
        << "the window never drew itself";
    ASSERT_TRUE(session.keyTap(KEY_H, {KEY_LEFTSHIFT}));
    ASSERT_TRUE(session.keyTap(KEY_ENTER, {KEY_LEFTALT}));
    // From the middle, away from the window's own frame (a press there would move the window).
    const int x0 = w.rect.x + w.rect.width / 2 - 40, y0 = w.rect.y + w.rect.height / 2 - 20;
    ASSERT_TRUE(session.pointerDrag(x0, y0, x0 + 80, y0 + 40, 4));
    ASSERT_TRUE(wtype(session, {"-k", "Escape"}));
    ASSERT_TRUE(session.keyTap(KEY_V));
    const std::string lastLine = "key key: 47, unicode: 118, state: released";
    EXPECT_TRUE(
        waitUntil([&] { return events.standardOutput().find(lastLine) != std::string::npos; },
                  DEMO_ACTION_TIMEOUT));
    const std::string log = events.standardOutput();
    // Where the press landed, in the window's own coordinates (its frame and shadow come first).
    int x = 0, y = 0;
    const size_t press = log.find("button: 272, state: pressed");
    ASSERT_NE(std::string::npos, press) << "window " << toString(w.rect) << ", now "
                                        << toString(swayWindows(session).at(0).rect) << "\n"
                                        << log;
    ASSERT_EQ(
        2, std::sscanf(log.c_str() + press, "button: 272, state: pressed, x: %d, y: %d", &x, &y));
    const std::string end = std::to_string(x + 80) + ".000000, y: " + std::to_string(y + 40);
    const std::string release = "button: 272, state: released, x: " + std::to_string(x + 80) +
                                ", y: " + std::to_string(y + 40);
    // In order: Shift+H (H is 'H' with Shift held), Alt+Enter, the drag, wtype's Escape, V.
    const std::string expected[] = {
        "key key: 35, unicode: 72, state: pressed",
        "key key: 28, unicode: 65293, state: pressed, modifiers: 0x2",
        "button: 272, state: pressed",
        "motion time:",
        "x: " + end,
        release,
        "key key: 1, unicode: 65307, state: pressed",
        lastLine,
    };
    size_t at = 0;
    for (const std::string& text : expected) {
        const size_t found = log.find(text, at);
        ASSERT_NE(std::string::npos, found)
            << "\"" << text << "\" missing after offset " << at << " in:\n"
            << log;
        at = found;
    }
}

// The session ends its compositor and removes its runtime directory; a client then finds no
// socket.
TEST(WaylandSessionLifetime, EndingTheSessionEndsTheCompositorAndRemovesItsDirectory) {
    for (Compositor compositor : {Compositor::Sway, Compositor::Weston}) {
        SCOPED_TRACE(compositorName(compositor));
        pid_t pid;
        std::string dir, socket;
        {
            WaylandSession session(compositor);
            SKIP_UNLESS_UP(session);
            pid = session.pid();
            dir = session.runtimeDir();
            socket = session.socketPath();
            struct stat info;
            ASSERT_EQ(0, stat(dir.c_str(), &info));
            EXPECT_EQ(0700u, info.st_mode & 0777);
            ASSERT_TRUE(waylandOutputReady(socket, 1920, 1080, 1));
            // Another output size is not what is there.
            EXPECT_FALSE(waylandOutputReady(socket, 1280, 720, 1));
        }
        EXPECT_FALSE(std::filesystem::exists(dir));
        EXPECT_EQ(-1, ::kill(pid, 0));
        EXPECT_EQ(ESRCH, errno);
        EXPECT_FALSE(waylandOutputReady(socket, 0, 0, 0));
    }
}

// swaymsg's JSON as the helpers read it.
TEST(Json, ReadsWhatSwaymsgPrintsAndRejectsTheRest) {
    JsonValue v;
    ASSERT_TRUE(parseJson(R"( {"id": 4, "name": "Quorvane \"Demo\"\u0021", "focused": true,
                               "rect": {"x": -3, "width": 960.0}, "nodes": [ {}, [], null ],
                               "floating_nodes": []} )",
                          &v));
    EXPECT_EQ(4, v["id"].asInt());
    EXPECT_EQ("Quorvane \"Demo\"!", v["name"].string);
    EXPECT_TRUE(v["focused"].boolean);
    EXPECT_EQ(-3, v["rect"]["x"].asInt());
    EXPECT_EQ(960, v["rect"]["width"].asInt());
    EXPECT_EQ(3u, v["nodes"].items.size());
    EXPECT_EQ(JsonValue::Kind::Null, v["missing"]["deeper"].kind);
    for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]x", "[1 2]", "\"open", "{\"a\":1}}", "tru"})
        EXPECT_FALSE(parseJson(bad, &v)) << bad;
}

} // namespace
