// What the user does with the program, written once and run on every kind of session people have
// (tests/support/desktop_driver.h): an X server alone, openbox, i3, mutter, KWin, XWayland under
// weston and sway; sway and weston natively; the Windows build under Wine. Each case starts the
// demo afresh in the session (which lives for the test binary's run: one CTest test per session,
// tests/CMakeLists.txt), does one thing as the user does it and checks what the screen shows.
// The picture is judged at each step: the scene up to every edge of the client area and the cube
// in its middle, which holds only when the program's idea of its size (the overlay's "Window
// size") is the real one, and nothing of the scene outside it.
#include <gtest/gtest.h>

#include "tests/support/desktop_driver.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace test_support;
using namespace std::chrono_literals;

const Rect CENTRED{480, 270, 960, 540};
const char* const RECTANGLE_BOX = "Application initialization failed!\n\n"
                                  "Required extension not supported: GL_ARB_texture_rectangle.";

// The sessions of this run, each started by the first case that needs it and ended with the
// binary's run.
class Sessions : public ::testing::Environment {
  public:
    static DesktopDriver& of(const Session& session) {
        std::unique_ptr<DesktopDriver>& driver = s_drivers[session.name];
        if (!driver)
            driver = session.create();
        return *driver;
    }
    void TearDown() override { s_drivers.clear(); }

  private:
    static std::map<std::string, std::unique_ptr<DesktopDriver>> s_drivers;
};
std::map<std::string, std::unique_ptr<DesktopDriver>> Sessions::s_drivers;
::testing::Environment* const g_sessions = ::testing::AddGlobalTestEnvironment(new Sessions);

class SessionTest : public ::testing::TestWithParam<Session> {
  protected:
    void SetUp() override {
        m_driver = &Sessions::of(GetParam());
        if (!m_driver->missingTool().empty())
            GTEST_SKIP() << m_driver->missingTool() << " is not installed";
        ASSERT_EQ("", m_driver->failure());
    }
    void TearDown() override {
        if (!m_driver)
            return;
        if (HasFailure() && m_driver->demoStarted())
            std::fprintf(stderr, "demo %s, standard error:\n%s\n",
                         m_driver->demo().describeStatus().c_str(),
                         m_driver->demo().standardError().c_str());
        m_driver->stopDemo();
    }

    DesktopDriver& driver() { return *m_driver; }
    const Capabilities& can() const { return GetParam().capabilities; }

    // The demo started and its first picture shown; its window where the session puts it.
    void start(const Environment& environment = {}) {
        ASSERT_EQ("", driver().startDemo(environment));
        m_opened = driver().clientArea();
        if (can().keepsPlacement) {
            // (KWin maps it at the corner first and then moves it where the program asked.)
            EXPECT_TRUE(waitUntil([&] { return (m_opened = driver().clientArea()) == CENTRED; },
                                  DEMO_ACTION_TIMEOUT))
                << toString(m_opened);
        }
    }

    // The picture fits the client area and nothing of the scene is outside it: empty, or what is
    // wrong.
    static std::string fitOf(const Image& screen, const Rect& area) {
        const Rect scene = sceneOnScreen(screen);
        if (scene != area)
            return "the scene on the screen is " + toString(scene) + ", the client area " +
                   toString(area);
        return frameFit(screen.crop(area));
    }

    // Waits for the picture to fit the window's client area (the screen itself: compositors show
    // a change a little after the window has it); saves the screenshot as `step`.
    void expectPicture(const std::string& step, Image* shown = nullptr) {
        std::string fit = "no picture";
        Image screen;
        Rect area;
        driver().waitForPicture(
            [&](const Image& s) {
                area = driver().clientArea();
                return (fit = fitOf(s, area)).empty();
            },
            &screen);
        driver().save(screen, step);
        EXPECT_EQ("", fit) << step << ": client area " << toString(area);
        if (shown)
            *shown = screen;
    }

    // Waits for the window to cover the output, the desktop to say full screen, the picture to
    // fit.
    void expectFullScreen(const std::string& step, bool programAsked = true) {
        const Rect full = driver().output();
        std::string record;
        EXPECT_TRUE(waitUntil(
            [&] {
                return driver().clientArea() == full &&
                       (record = driver().fullScreenRecord(true, programAsked)).empty();
            },
            DEMO_ACTION_TIMEOUT))
            << step << ": client area " << toString(driver().clientArea()) << "; " << record;
        EXPECT_FALSE(driver().minimised()) << step;
        expectPicture(step);
    }

    // Waits for the window to be back where it opened, not full screen, with its picture.
    void expectWindowed(const std::string& step, bool programAsked = true) {
        std::string record;
        Rect area;
        EXPECT_TRUE(waitUntil(
            [&] {
                area = driver().clientArea();
                const bool placed = can().keepsPlacement ? area == m_opened
                                                         : area.width == 960 && area.height == 540;
                return placed && (record = driver().fullScreenRecord(false, programAsked)).empty();
            },
            DEMO_ACTION_TIMEOUT))
            << step << ": client area " << toString(area) << ", opened at " << toString(m_opened)
            << "; " << record;
        expectPicture(step);
    }

    void expectEndsWith(int status, const std::string& what) {
        ASSERT_TRUE(driver().waitForExit(DEMO_ACTION_TIMEOUT)) << what << " did not end the demo";
        EXPECT_TRUE(driver().demo().exited()) << driver().demo().describeStatus();
        EXPECT_EQ(status, driver().demo().exitCode()) << driver().demo().standardError();
    }

    // The overlay's corner of the client area.
    Image textCorner(const Image& screen) { return screen.crop(textCornerRect()); }
    Rect textCornerRect() {
        const Rect area = driver().clientArea();
        return {area.x, area.y, 480, 200};
    }
    // Waits for the overlay to show `lines` bands of text (a condition on them too, if given).
    bool waitForText(size_t lines, std::vector<TextLine>* seen, Image* screen,
                     const std::function<bool(const std::vector<TextLine>&)>& also = {}) {
        return driver().waitForPicture(
            [&](const Image& s) {
                *seen = textLines(textCorner(s));
                return seen->size() == lines && (!also || also(*seen));
            },
            screen);
    }

    DesktopDriver* m_driver = nullptr;
    Rect m_opened;
};

std::string sessionName(const ::testing::TestParamInfo<Session>& info) {
    return info.param.name;
}

} // namespace

namespace test_support {
void PrintTo(const Session& session, std::ostream* os) {
    *os << session.name;
}
} // namespace test_support

namespace {

// ---- Every session ------------------------------------------------------------------------------

class EverySession : public SessionTest {};

TEST_P(EverySession, OpensWithTheSceneTheLitFaceAndTheStatistics) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Rect area = m_opened;
    std::printf("%s: opened at %s\n", GetParam().name, toString(area).c_str());
    EXPECT_EQ(960, area.width);
    EXPECT_EQ(540, area.height);
    const Rect out = driver().output();
    EXPECT_GE(area.x, out.x);
    EXPECT_GE(area.y, out.y);
    EXPECT_LE(area.x + area.width, out.x + out.width);
    EXPECT_LE(area.y + area.height, out.y + out.height);
    Image screen;
    ASSERT_NO_FATAL_FAILURE(expectPicture("opened", &screen));

    // The front face lit straight on: 0.577 of the 540-pixel height (the face at distance 1.5
    // under a 60 degree field of view), in the middle.
    const int cx = area.x + area.width / 2, cy = area.y + area.height / 2;
    const auto face = pixelRun(screen, area.x, area.x + area.width, cy,
                               [](Rgb p) { return near(p, CUBE_WHITE, 8); });
    EXPECT_NEAR(312, face.second - face.first, 4);
    EXPECT_NEAR(cx, (face.first + face.second) / 2.0, 2);
    for (Rgb p : {screen.at(cx - 8, cy - 8), screen.at(cx + 8, cy + 8)})
        EXPECT_TRUE(near(p, CUBE_WHITE, 0)) << describe(p);

    // The statistics at the top left: FPS, vertical sync, window size, FBO size, FBO samples,
    // (blank), "Press H to display help".
    std::vector<TextLine> lines;
    EXPECT_TRUE(waitForText(6, &lines, &screen)) << describe(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.front().left, 2) << describe(lines);
    EXPECT_LE(lines.front().top, 5) << describe(lines);
    EXPECT_LT(lines.back().bottom, 108) << describe(lines);
    EXPECT_GT(lines[4].bottom + 10, lines.back().top - 15) << "the blank line: " << describe(lines);
}

TEST_P(EverySession, EscapeEndsItWithStatus0) {
    ASSERT_NO_FATAL_FAILURE(start());
    driver().key(Key::Escape);
    expectEndsWith(0, "ESC");
    EXPECT_TRUE(driver().demoWindows().empty()) << "a window stayed";
}

// H shows the help (more lines, the longest wider than any statistics line, reaching further
// down) and brings the statistics back as they were.
TEST_P(EverySession, HShowsTheHelpAndBringsBackTheStatistics) {
    ASSERT_NO_FATAL_FAILURE(start());
    Image screen;
    std::vector<TextLine> statistics;
    ASSERT_TRUE(waitForText(6, &statistics, &screen)) << describe(statistics);
    auto widest = [](const std::vector<TextLine>& lines) {
        int right = 0;
        for (const TextLine& line : lines)
            right = std::max(right, line.right);
        return right;
    };

    driver().key(Key::H);
    std::vector<TextLine> help;
    const bool shown = waitForText(7, &help, &screen, [&](const std::vector<TextLine>& l) {
        return widest(l) > widest(statistics) + 100;
    });
    driver().save(screen, "help");
    EXPECT_TRUE(shown) << "no help after H: " << describe(help);
    EXPECT_GT(widest(help), 300) << describe(help);
    EXPECT_GT(help.back().bottom, statistics.back().bottom + 20) << describe(help);

    driver().key(Key::H);
    std::vector<TextLine> again;
    EXPECT_TRUE(waitForText(6, &again, &screen))
        << "no statistics after the second H: " << describe(again);
    driver().save(screen, "help_back");
    EXPECT_EQ(statistics.back().bottom, again.back().bottom);
    EXPECT_LT(widest(again), 200);
}

// V changes the second line (vertical sync) where the driver has a swap interval, and nothing
// else; a second V brings the line back.
TEST_P(EverySession, VSwitchesTheVerticalSyncLineAndBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    Image screen;
    std::vector<TextLine> lines;
    ASSERT_TRUE(waitForText(6, &lines, &screen)) << describe(lines);
    const Image before = textCorner(screen);
    const Rect second{0, lines[1].top - 1, 250, lines[1].height() + 2};
    const Rect lower{0, lines[2].top - 1, 250, lines.back().bottom - lines[2].top + 3};
    const bool swapControl = driver().swapControl();

    driver().key(Key::V);
    const bool changed = driver().waitForPicture(
        [&](const Image& s) {
            const Image corner = textCorner(s);
            return differingPixels(corner.crop(second), before.crop(second)) > 0;
        },
        &screen, swapControl ? DEMO_ACTION_TIMEOUT : 2s);
    driver().save(screen, "vsync");
    EXPECT_EQ(swapControl, changed)
        << "the vertical sync line " << (changed ? "changed" : "did not change") << " with"
        << (swapControl ? "" : "out") << " swap control";
    EXPECT_EQ(0, differingPixels(textCorner(screen).crop(lower), before.crop(lower)))
        << "other lines changed";

    driver().key(Key::V);
    const bool back = driver().waitForPicture(
        [&](const Image& s) {
            return differingPixels(textCorner(s).crop(second), before.crop(second)) == 0;
        },
        &screen);
    driver().save(screen, "vsync_back");
    EXPECT_TRUE(back) << "the second line did not come back";
}

// ALT+ENTER covers the whole output and comes back to exactly the window it was (the picture
// below the frame-rate line the same), then into full screen again, and ESC from there.
TEST_P(EverySession, AltEnterCoversTheOutputAndComesBackToExactlyTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    Image screen;
    ASSERT_NO_FATAL_FAILURE(expectPicture("windowed", &screen));
    auto belowFrameRate = [](const Image& s, const Rect& a) {
        return s.crop({a.x, a.y + 20, a.width, a.height - 20});
    };
    const Image before = belowFrameRate(screen, m_opened);
    EXPECT_EQ("", driver().fullScreenRecord(false));

    std::vector<TextLine> windowedText;
    ASSERT_TRUE(waitForText(6, &windowedText, &screen)) << describe(windowedText);

    driver().key(Key::Return, true);
    expectFullScreen("full_screen");
    // Full screen, the text pass maps the client area one to one onto the offscreen image: the
    // overlay's text is its atlas's own size, as in the window.
    std::vector<TextLine> fullText;
    EXPECT_TRUE(waitForText(6, &fullText, &screen,
                            [&](const std::vector<TextLine>& l) {
                                return std::abs(l.back().bottom - windowedText.back().bottom) <= 3;
                            }))
        << "windowed " << describe(windowedText) << ", full screen " << describe(fullText);

    driver().key(Key::Return, true);
    expectWindowed("restored");
    int differing = 0;
    const bool same = driver().waitForPicture(
        [&](const Image& s) {
            differing = differingPixels(belowFrameRate(s, driver().clientArea()), before);
            return differing == 0;
        },
        &screen);
    driver().save(screen, "restored_same");
    EXPECT_TRUE(same) << differing << " pixels differ from the picture before full screen";

    driver().key(Key::Return, true);
    expectFullScreen("full_screen_again");
    driver().key(Key::Escape);
    expectEndsWith(0, "ESC in full screen");
}

// ALT with the keypad's Enter switches as ALT+ENTER does, both ways (on Windows the keypad's Enter
// is VK_RETURN with the extended-key flag).
TEST_P(EverySession, AltWithTheKeypadsEnterSwitchesBothWays) {
    ASSERT_NO_FATAL_FAILURE(start());
    driver().key(Key::KeypadEnter, true);
    expectFullScreen("keypad_full_screen");
    driver().key(Key::KeypadEnter, true);
    expectWindowed("keypad_restored");
}

// A driver without rectangle textures: the error box instead of the window, its text on standard
// error too; it waits for the user, and Enter ends the program with status 1.
TEST_P(EverySession, AMissingExtensionShowsTheErrorBoxAndEnterEndsItWithStatus1) {
    ASSERT_TRUE(driver().launchDemo({{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}}));
    ASSERT_EQ("", driver().waitForWindow("Error"));
    Image inside;
    Image screen;
    int red = 0;
    auto flat = [&] {
        return inside.countNear(inside.at(2, 2), 4) >= inside.width * inside.height * 97 / 100;
    };
    // Drawn, the error icon's red disc included: a box is painted after it is mapped, its icon
    // and its text one after the other.
    driver().waitForPicture(
        [&](const Image& s) {
            inside = s.crop(driver().clientArea("Error"));
            red = 0;
            for (int y = 0; y < inside.height; ++y)
                for (int x = 0; x < inside.width; ++x) {
                    const Rgb p = inside.at(x, y);
                    red += p.r > 180 && p.g < 90 && p.b < 90;
                }
            return !inside.empty() && !flat() && red > 100;
        },
        &screen);
    driver().save(screen, "error_box");
    EXPECT_FALSE(inside.empty() || flat()) << "the box shows nothing but its background";
    EXPECT_GT(red, 100) << "no error icon in the box";
    EXPECT_NE(std::string::npos, driver().boxText().find(RECTANGLE_BOX))
        << "the box's text: " << driver().boxText();
    for (const ShownWindow& w : driver().demoWindows())
        EXPECT_NE(DEMO_TITLE, w.title) << "the main window is shown after a failure";
    EXPECT_TRUE(driver().demo().running()) << "the box must wait for the user";

    // The desktop may still be settling the focus when the first press arrives, and the box acts
    // only on a release whose press it saw; a user would press again, so do the same.
    bool ended = false;
    for (int attempt = 0; attempt < 8 && !ended; ++attempt) {
        driver().key(Key::Return);
        ended = driver().waitForExit(2s);
    }
    ASSERT_TRUE(ended) << "still running after Enter in the box";
    EXPECT_TRUE(driver().demo().exited()) << driver().demo().describeStatus();
    EXPECT_EQ(1, driver().demo().exitCode()) << driver().demo().standardError();
}

INSTANTIATE_TEST_SUITE_P(Desktops, EverySession, ::testing::ValuesIn(sessions()), sessionName);

// ---- The pointer ------------------------------------------------------------------------------

class PointerSession : public SessionTest {};

TEST_P(PointerSession, LeftRightAndMiddleDragsMoveTurnAndDistanceTheCube) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Rect c = driver().clientArea();
    const int cx = c.x + c.width / 2, cy = c.y + c.height / 2;
    const auto white = [](Rgb p) { return near(p, CUBE_WHITE, 8); };
    const int side = 312;
    Image screen;

    // Dragging right moves the camera left: the cube follows the pointer by one edge.
    driver().drag(Button::Left, cx, cy, cx + 200, cy);
    std::pair<int, int> face;
    const bool moved = driver().waitForPicture(
        [&](const Image& s) {
            face = pixelRun(s, c.x, c.x + c.width, cy, white);
            return face.first >= 0 && std::abs((face.first + face.second) / 2 - (cx + side)) <= 3 &&
                   std::abs(face.second - face.first - side) <= 6 &&
                   near(s.at(cx - side / 2 - 8, cy), SCENE_BLUE, 1) &&
                   near(s.at(cx, cy), SCENE_BLUE, 1);
        },
        &screen);
    driver().save(screen, "left_drag");
    ASSERT_TRUE(moved) << "after the left drag the face spans " << face.first << ".." << face.second
                       << ", expected around " << cx + side;

    // 100 pixels at 0.3 degrees turn the front face 30 degrees away from the light.
    driver().drag(Button::Right, cx + side, cy, cx + side + 100, cy);
    const bool turned = driver().waitForPicture(
        [&](const Image& s) { return near(s.at(cx + side, cy), FACE_TURNED, 3); }, &screen);
    driver().save(screen, "right_drag");
    ASSERT_TRUE(turned) << "after the right drag the face's middle is "
                        << describe(screen.at(cx + side, cy));

    // Dragging up takes the camera away: 25 pixels at 0.02 move the eye from 2.0 to 2.5, so the
    // cube and its offset from the middle shrink by about a quarter.
    const auto notBackground = [](Rgb p) { return !near(p, SCENE_BLUE, 6); };
    std::pair<int, int> cube = pixelRun(screen, c.x, c.x + c.width, cy, notBackground);
    const int before = cube.second - cube.first;
    const int centre = (cube.first + cube.second) / 2;
    driver().drag(Button::Middle, cx, cy, cx, cy - 25, 5);
    const bool farther = driver().waitForPicture(
        [&](const Image& s) {
            cube = pixelRun(s, c.x, c.x + c.width, cy, notBackground);
            const int width = cube.second - cube.first;
            return cube.first >= 0 && width > before * 60 / 100 && width < before * 85 / 100 &&
                   (cube.first + cube.second) / 2 - cx < centre - cx - 20;
        },
        &screen);
    driver().save(screen, "middle_drag");
    EXPECT_TRUE(farther) << "after the middle drag the cube spans " << cube.first << ".."
                         << cube.second << ", was " << before << " wide";
}

INSTANTIATE_TEST_SUITE_P(Desktops, PointerSession,
                         ::testing::ValuesIn(sessionsWith(&Capabilities::drags)), sessionName);

// ---- The focus to another program and back ------------------------------------------------------

class FocusSession : public SessionTest {};

// In full screen the focus goes to another program's window and comes back: minimised meanwhile
// where the desktop minimises; then ALT+ENTER back to the window (also where the desktop ended
// full screen itself, since the program's own flag still says full screen) and into full screen
// again (asked for again also where the desktop had ended it).
TEST_P(FocusSession, InFullScreenTheFocusGoesAwayAndComesBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    driver().key(Key::Return, true);
    expectFullScreen("full_screen");

    ASSERT_TRUE(driver().focusOther()) << "the other window did not get the focus";
    if (can().minimisesOnFocusLoss) {
        EXPECT_TRUE(waitUntil([&] { return driver().minimised(); }, DEMO_ACTION_TIMEOUT))
            << "deactivated in full screen, the window is minimised";
    }
    std::printf("%s: focus away, demo %s, at %s\n", GetParam().name,
                driver().minimised() ? "minimised" : "not minimised",
                toString(driver().clientArea()).c_str());
    ASSERT_TRUE(driver().focusDemo()) << "the focus did not come back";
    EXPECT_TRUE(waitUntil([&] { return !driver().minimised(); }, DEMO_ACTION_TIMEOUT));
    const Rect back = driver().clientArea();
    std::printf("%s: focus back at %s\n", GetParam().name, toString(back).c_str());
    expectPicture("focus_back");
    // Where the desktop ended full screen by itself (i3, sway), the window no longer asks for
    // what goes with it (once the program has read the new state, which may come after the new
    // size it has drawn at).
    std::string record;
    EXPECT_TRUE(
        waitUntil([&] { return (record = driver().fullScreenRequestFollowsRecord()).empty(); },
                  DEMO_ACTION_TIMEOUT))
        << record;
    driver().closeOther();

    driver().key(Key::Return, true);
    expectWindowed("restored");
    driver().key(Key::Return, true);
    expectFullScreen("full_screen_again");
}

INSTANTIATE_TEST_SUITE_P(Desktops, FocusSession,
                         ::testing::ValuesIn(sessionsWith(&Capabilities::focusAway)), sessionName);

// ---- Full screen by the desktop's own hand ----------------------------------------------------

class DesktopFullScreenSession : public SessionTest {};

// The desktop puts the window into full screen by itself (a window manager's binding, sway's or
// i3's command): the picture covers the output at its size; the desktop takes it out again: the
// window comes back with its picture. Then ALT+ENTER still goes into full screen and back.
TEST_P(DesktopFullScreenSession, TheProgramFollowsTheDesktopsFullScreenInAndOut) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(driver().desktopFullScreen(true));
    expectFullScreen("desktop_full_screen", false);
    ASSERT_TRUE(driver().desktopFullScreen(false));
    expectWindowed("desktop_windowed", false);

    driver().key(Key::Return, true);
    expectFullScreen("full_screen_after");
    driver().key(Key::Return, true);
    expectWindowed("windowed_after");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopFullScreenSession,
                         ::testing::ValuesIn(sessionsWith(&Capabilities::desktopFullScreen)),
                         sessionName);

// ---- The desktop's close ------------------------------------------------------------------------

class CloseSession : public SessionTest {};

// The desktop's close (a title bar's close button, a window manager's close command) ends the
// program as ESC does.
TEST_P(CloseSession, TheDesktopsCloseEndsItWithStatus0) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(driver().close());
    expectEndsWith(0, "the desktop's close");
}

INSTANTIATE_TEST_SUITE_P(Desktops, CloseSession,
                         ::testing::ValuesIn(sessionsWith(&Capabilities::desktopClose)),
                         sessionName);

} // namespace
