// The Windows build end to end: the cross-built quorvane-demo.exe (and a small probe built beside
// it) under Wine on an Xvfb of its own, driven through XTest. One Wine prefix, set to Windows 10,
// serves the whole binary. Skipped where Wine or the executables are missing
// (scripts/cross-build-windows makes the latter), except in CI and under scripts/run-tests, where
// that is a failure.

#include "tests/support/e2e.h"
#include "tests/support/wine.h"
#include "tests/support/x_server.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Image;
using test_support::Rect;
using test_support::Rgb;
using test_support::WinePrefix;
using test_support::XClient;
using test_support::XWindow;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The offscreen clear colour (0.3, 0.5, 0.9); the red half-way value lands on 76 or 77 depending
// on the driver's rounding.
const Rgb BACKGROUND{77, 128, 230};
const int BACKGROUND_TOLERANCE = 1;

const char* const RECTANGLE_ERROR =
    "Application initialization failed!\n\nRequired extension not supported: "
    "GL_ARB_texture_rectangle.";
const char* const MULTISAMPLE_WARNING =
    "GL_EXT_framebuffer_multisample is not supported.\nMultisampling disabled.";

std::string fromEnvironment(const char* name, const std::string& fallback) {
    if (const char* env = std::getenv(name); env && *env)
        return env;
    return fallback;
}

std::string windowsProbe() {
    return fromEnvironment(
        "QUORVANE_WINDOWS_PROBE",
        test_support::windowsBuildFile("tests/windows/quorvane-windows-probe.exe"));
}

// The prefix's environment with `extra` added or replacing (WINEDEBUG for a trace channel,
// MESA_EXTENSION_OVERRIDE); one entry a name, since the child's environment would keep the first
// of two.
Environment environment(const WinePrefix& prefix, const Environment& extra = {}) {
    Environment env = prefix.environment();
    for (const auto& [name, value] : extra) {
        auto same = [&](const auto& entry) { return entry.first == name; };
        auto found = std::find_if(env.begin(), env.end(), same);
        if (found != env.end())
            found->second = value;
        else
            env.emplace_back(name, value);
    }
    return env;
}

bool isNear(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

bool isGrey(Rgb c, int minimum) {
    return c.r >= minimum && std::abs(c.r - c.g) <= 3 && std::abs(c.g - c.b) <= 3;
}

bool isYellow(Rgb c) {
    return c.r > 160 && c.g > 160 && c.b < 120;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Pixels of two images of one size that differ by more than `tolerance` in a channel; every
// pixel when the sizes differ.
int differingPixels(const Image& a, const Image& b, int tolerance = 8) {
    if (a.width != b.width || a.height != b.height)
        return std::max(a.width * a.height, b.width * b.height);
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            count += !isNear(a.at(x, y), b.at(x, y), tolerance);
    return count;
}

// ---- The overlay's text, read as yellow ink in the top-left corner of the client area -------

struct TextLine {
    int top = 0, bottom = 0, left = 0, right = 0; // inclusive, in the area's coordinates
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Bands of rows holding ink, top to bottom; a line's ink is one band.
std::vector<TextLine> textLines(const Image& area) {
    std::vector<TextLine> lines;
    bool inLine = false;
    for (int y = 0; y < area.height; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < area.width; ++x) {
            if (!isYellow(area.at(x, y)))
                continue;
            if (left < 0)
                left = x;
            right = x;
        }
        if (left < 0) {
            inLine = false;
            continue;
        }
        if (!inLine) {
            lines.push_back({y, y, left, right});
            inLine = true;
        }
        TextLine& line = lines.back();
        line.bottom = y;
        line.left = std::min(line.left, left);
        line.right = std::max(line.right, right);
    }
    return lines;
}

std::string describe(const std::vector<TextLine>& lines) {
    std::string text = std::to_string(lines.size()) + " lines:";
    for (const TextLine& l : lines)
        text += " [" + std::to_string(l.left) + ".." + std::to_string(l.right) + " x " +
                std::to_string(l.top) + ".." + std::to_string(l.bottom) + "]";
    return text;
}

bool columnHasInk(const Image& area, const TextLine& line, int x) {
    for (int y = line.top; y <= line.bottom; ++y)
        if (isYellow(area.at(x, y)))
            return true;
    return false;
}

// The line's last glyph: the inked columns right of the last blank column, `rows` rows from the
// top of the line (rows that every line has, so that glyphs of two lines compare).
Image lastGlyph(const Image& area, const TextLine& line, int rows) {
    int x = line.right;
    while (x > line.left && columnHasInk(area, line, x - 1))
        --x;
    return area.crop({x, line.top, line.right - x + 1, rows});
}

// The text corner of a client area: the overlay stays within it in every mode.
Image textCorner(const Image& screen, const Rect& client) {
    return screen.crop({client.x, client.y, 480, 160});
}

// ---- Message boxes -----------------------------------------------------------------------------

// The text a message box was created with, as Wine's msgbox trace channel reports it (a
// WINEDEBUG=+msgbox run); empty when no box was traced.
std::string tracedBoxText(const std::string& standardError) {
    const std::string marker = "MSGBOX_OnInit L\"";
    size_t start = standardError.find(marker);
    if (start == std::string::npos)
        return "";
    start += marker.size();
    std::string text;
    for (size_t i = start; i < standardError.size() && standardError[i] != '\n'; ++i) {
        char c = standardError[i];
        if (c == '"')
            break;
        if (c == '\\' && i + 1 < standardError.size()) {
            char escaped = standardError[++i];
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            continue;
        }
        text += c;
    }
    return text;
}

// A box is up: titled "Error", drawn (not one flat colour), with the error icon's red disc.
void expectErrorBox(const XClient& x, XWindow box, const std::string& screenshot) {
    Rect rect;
    ASSERT_TRUE(test_support::waitUntil(
        [&] {
            rect = x.clientRect(box);
            return rect.width > 0 && rect.height > 0;
        },
        10s));
    Image inside;
    auto redPixels = [&] {
        int red = 0;
        for (int py = 0; py < inside.height; ++py)
            for (int px = 0; px < inside.width; ++px) {
                Rgb c = inside.at(px, py);
                red += c.r > 180 && c.g < 90 && c.b < 90;
            }
        return red;
    };
    auto drawn = [&] {
        return inside.countNear(inside.at(1, 1), 4) < inside.width * inside.height * 95 / 100;
    };
    // Wine paints the box after mapping it, the icon and the text one after the other: wait
    // for both.
    test_support::waitUntil(
        [&] {
            inside = x.screenshot().crop(rect);
            return redPixels() > 100 && drawn();
        },
        10s, 100ms);
    x.saveScreenshot(screenshot);
    EXPECT_GT(redPixels(), 100) << "no error icon in the box; see " << screenshot << ".png";
    EXPECT_TRUE(drawn()) << "the box shows nothing but its background";
}

// Ends a box with Enter: no window manager gives focus here, and with the focus following the
// pointer, keys go to the window under it.
bool confirmBox(XClient& x, XWindow box, ChildProcess& owner) {
    Rect rect = x.clientRect(box);
    x.mouseMove(rect.x + rect.width / 2, rect.y + rect.height / 2);
    x.sync();
    for (int attempt = 0; attempt < 8; ++attempt) {
        x.keyTap(XK_Return);
        if (test_support::waitUntil([&] { return !x.isViewable(box) || !owner.running(); }, 2s))
            return true;
    }
    return false;
}

// ---- The shared Wine set-up ------------------------------------------------------------------

class WineEndToEnd : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_wine = test_support::findWine();
        std::string missing;
        if (s_wine.empty())
            missing = "wine64 is not installed";
        for (const std::string& exe : {test_support::findWindowsExecutable(), windowsProbe()})
            if (missing.empty() && access(exe.c_str(), R_OK) != 0)
                missing = exe + " is missing (scripts/cross-build-windows builds it)";
        if (!missing.empty()) {
            (test_support::wineRequired() ? s_setUpFailure : s_skipReason) = missing;
            return;
        }
        s_server = std::make_unique<test_support::XServer>(1920, 1080);
        s_prefix = std::make_unique<WinePrefix>(test_support::findWineServer(s_wine));
        if (!s_server->running() || !s_prefix->created()) {
            s_setUpFailure = "no X server or no prefix directory";
            return;
        }
        // Creating the prefix takes several seconds; doing it first keeps it out of the
        // program's start-up and tells a broken Wine apart from a broken demo. Then the
        // version users have: Windows 10, where only a manifested program is told the truth.
        for (std::vector<std::string> step :
             {std::vector<std::string>{s_wine, "wineboot", "--init"},
              std::vector<std::string>{s_wine, "winecfg", "-v", "win10"}}) {
            ChildProcess run(step, s_server->display(), s_prefix->environment());
            if (!run.started() || !run.wait(180s) || run.exitCode() != 0) {
                s_setUpFailure =
                    step[1] + " failed: " + run.describeStatus() + "\n" + run.standardError();
                return;
            }
        }
    }

    static void TearDownTestSuite() {
        s_demo.reset();
        s_prefix.reset();
        s_server.reset();
    }

    void SetUp() override {
        if (!s_skipReason.empty())
            GTEST_SKIP() << s_skipReason;
        ASSERT_TRUE(s_setUpFailure.empty()) << s_setUpFailure;
        m_x = std::make_unique<XClient>(s_server->display());
        ASSERT_TRUE(m_x->connected());
    }

    ChildProcess run(const std::string& exe, std::vector<std::string> arguments = {},
                     const Environment& extra = {}) {
        std::vector<std::string> argv = {s_wine, exe};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return ChildProcess(argv, s_server->display(), environment(*s_prefix, extra));
    }

    // Waits for the program's window or a box titled "Error", whichever comes first.
    void waitForWindowOrBox(ChildProcess& program, XWindow& window, XWindow& box) {
        test_support::waitUntil(
            [&] {
                window = m_x->findViewableWindow(test_support::DEMO_TITLE);
                box = m_x->findViewableWindow("Error");
                return window != 0 || box != 0 || !program.running();
            },
            90s, 100ms);
    }

    // The demo of the interactive cases: started by the first case that needs it, ended by ESC.
    ChildProcess& demo() { return *s_demo; }
    XWindow demoWindow() const { return s_demoWindow; }
    void startDemo() {
        if (s_demo && s_demo->running() && m_x->isViewable(s_demoWindow))
            return;
        s_demo = std::make_unique<ChildProcess>(run(test_support::findWindowsExecutable()));
        ASSERT_TRUE(s_demo->started());
        XWindow box = 0;
        waitForWindowOrBox(*s_demo, s_demoWindow, box);
        if (box) {
            m_x->saveScreenshot("wine_e2e_unexpected_box");
            FAIL() << "the demo showed an error box; see wine_e2e_unexpected_box.png";
        }
        ASSERT_NE(0u, s_demoWindow)
            << "no window \"Quorvane Demo\"; demo " << s_demo->describeStatus() << "\n"
            << s_demo->standardError();
        ASSERT_TRUE(test_support::waitUntil([&] { return clientRect().width > 0; }, 10s));
        // No window manager gives focus here; with the focus following the pointer, keys go to
        // the window under it.
        Rect client = clientRect();
        m_x->mouseMove(client.x + client.width / 2, client.y + client.height / 2);
        m_x->sync();
    }

    Rect clientRect() const { return m_x->clientRect(s_demoWindow); }

    // Ends the interactive cases' demo where a case before left it running, so that its window
    // is not taken for another run's.
    void stopDemo() {
        if (!s_demo)
            return;
        s_demo->kill();
        s_demo.reset();
        ASSERT_TRUE(test_support::waitUntil(
            [&] { return m_x->findViewableWindow(test_support::DEMO_TITLE) == 0; }, 30s));
    }

    // Waits until a screenshot satisfies `condition` (given the screen and the client area).
    bool waitForPicture(const std::function<bool(const Image&, const Rect&)>& condition,
                        Image& screen, std::chrono::milliseconds timeout = 20s) {
        return test_support::waitUntil(
            [&] {
                const Rect client = clientRect();
                screen = m_x->screenshot();
                return client.width > 0 && condition(screen, client);
            },
            timeout, 100ms);
    }

    static std::string s_wine;
    static std::string s_skipReason;
    static std::string s_setUpFailure;
    static std::unique_ptr<test_support::XServer> s_server;
    static std::unique_ptr<WinePrefix> s_prefix;
    static std::unique_ptr<ChildProcess> s_demo;
    static XWindow s_demoWindow;
    // The statistics as the multisampled demo first showed them (its text corner).
    static Image s_multisampledStatistics;

    std::unique_ptr<XClient> m_x;
};

std::string WineEndToEnd::s_wine;
std::string WineEndToEnd::s_skipReason;
std::string WineEndToEnd::s_setUpFailure;
std::unique_ptr<test_support::XServer> WineEndToEnd::s_server;
std::unique_ptr<WinePrefix> WineEndToEnd::s_prefix;
std::unique_ptr<ChildProcess> WineEndToEnd::s_demo;
XWindow WineEndToEnd::s_demoWindow = 0;
Image WineEndToEnd::s_multisampledStatistics;

// ---- The demo, one run through every control --------------------------------------------------

TEST_F(WineEndToEnd, StartsCentredAndRendersTheCube) {
    ASSERT_NO_FATAL_FAILURE(startDemo());

    // Half the screen's size, centred. Wine leaves caption and frame to a window manager, so with
    // none running the X window is the client area plus the 2-pixel client edge Wine draws itself.
    const Rect client = clientRect();
    EXPECT_NEAR(s_server->width() / 2, client.width, 8) << toString(client);
    EXPECT_NEAR(s_server->height() / 2, client.height, 8) << toString(client);
    EXPECT_NEAR(s_server->width() / 2, client.x + client.width / 2, 8) << toString(client);
    EXPECT_NEAR(s_server->height() / 2, client.y + client.height / 2, 8) << toString(client);

    // The first frames may still be on their way; wait for the background and the statistics'
    // six lines of text, then judge the shot.
    Image screen;
    const bool rendered = waitForPicture(
        [&](const Image& s, const Rect& c) {
            Image shot = s.crop(c);
            return shot.countNear(BACKGROUND, BACKGROUND_TOLERANCE) >
                       shot.width * shot.height / 2 &&
                   textLines(textCorner(s, c)).size() == 6;
        },
        screen, 30s);
    m_x->saveScreenshot("wine_smoke");
    ASSERT_TRUE(rendered) << "client " << toString(client) << " never showed the background "
                          << describe(BACKGROUND) << " with the statistics; see wine_smoke.png";
    s_multisampledStatistics = textCorner(screen, client);

    // The window's corners are background; the cube faces the camera in the middle, its front
    // face lit straight on along the line of sight: a bright, uncoloured grey.
    const Image shot = screen.crop(client);
    const int w = shot.width, h = shot.height;
    for (auto [px, py] : {std::pair{w / 20, h - h / 20}, std::pair{w - w / 20, h / 20},
                          std::pair{w - w / 20, h - h / 20}})
        EXPECT_TRUE(isNear(BACKGROUND, shot.at(px, py), BACKGROUND_TOLERANCE))
            << "at (" << px << "," << py << "): " << describe(shot.at(px, py));
    Image middle = shot.crop({w / 2 - 8, h / 2 - 8, 16, 16});
    int grey = 0;
    for (int y = 0; y < middle.height; ++y)
        for (int px = 0; px < middle.width; ++px)
            grey += isGrey(middle.at(px, y), 180);
    EXPECT_EQ(middle.width * middle.height, grey)
        << "centre pixel " << describe(shot.at(w / 2, h / 2)) << " is not the lit front face";
}

TEST_F(WineEndToEnd, HShowsTheHelpAndBringsBackTheStatistics) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Image screen;
    ASSERT_TRUE(waitForPicture(
        [](const Image& s, const Rect& c) { return textLines(textCorner(s, c)).size() == 6; },
        screen))
        << "no statistics";
    const std::vector<TextLine> statistics = textLines(textCorner(screen, clientRect()));

    // The help: nine lines, seven of them with text, the longest wider than any statistics
    // line, reaching further down.
    auto widest = [](const std::vector<TextLine>& lines) {
        int right = 0;
        for (const TextLine& line : lines)
            right = std::max(right, line.right);
        return right;
    };
    m_x->keyTap(XK_h);
    std::vector<TextLine> help;
    const bool shown = waitForPicture(
        [&](const Image& s, const Rect& c) {
            help = textLines(textCorner(s, c));
            return help.size() == 7 && widest(help) > widest(statistics) + 100;
        },
        screen);
    m_x->saveScreenshot("wine_e2e_help");
    ASSERT_TRUE(shown) << "no help after H: " << describe(help);
    EXPECT_GT(help.back().bottom, statistics.back().bottom + 20) << describe(help);

    m_x->keyTap(XK_h);
    std::vector<TextLine> again;
    const bool back = waitForPicture(
        [&](const Image& s, const Rect& c) {
            again = textLines(textCorner(s, c));
            return again.size() == 6;
        },
        screen);
    m_x->saveScreenshot("wine_e2e_help_back");
    ASSERT_TRUE(back) << "no statistics after the second H: " << describe(again);
    EXPECT_EQ(statistics.back().bottom, again.back().bottom);
}

TEST_F(WineEndToEnd, VSwitchesVerticalSyncOnAndOff) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Image screen;
    ASSERT_TRUE(waitForPicture(
        [](const Image& s, const Rect& c) { return textLines(textCorner(s, c)).size() == 6; },
        screen))
        << "no statistics";
    const Image before = textCorner(screen, clientRect());
    const TextLine disabled = textLines(before)[1];

    // "Vertical sync: enabled" is "disabled" less "dis" plus "en": narrower, the same "abled" at
    // its end, the same start.
    const int tail = 22, head = 60;
    auto sameEdges = [&](const Image& a, const TextLine& la, const Image& b, const TextLine& lb) {
        const int rows = std::min(la.height(), lb.height());
        return differingPixels(a.crop({la.right - tail + 1, la.top, tail, rows}),
                               b.crop({lb.right - tail + 1, lb.top, tail, rows})) == 0 &&
               differingPixels(a.crop({la.left, la.top, head, rows}),
                               b.crop({lb.left, lb.top, head, rows})) == 0;
    };
    m_x->keyTap(XK_v);
    TextLine enabled;
    const bool on = waitForPicture(
        [&](const Image& s, const Rect& c) {
            const Image corner = textCorner(s, c);
            const std::vector<TextLine> lines = textLines(corner);
            if (lines.size() != 6)
                return false;
            enabled = lines[1];
            return enabled.width() < disabled.width() &&
                   sameEdges(corner, enabled, before, disabled);
        },
        screen);
    m_x->saveScreenshot("wine_e2e_vsync_enabled");
    EXPECT_TRUE(on) << "the second line did not come to read \"Vertical sync: enabled\"; width "
                    << enabled.width() << " against " << disabled.width() << " before";

    m_x->keyTap(XK_v);
    const bool off = waitForPicture(
        [&](const Image& s, const Rect& c) {
            const Image corner = textCorner(s, c);
            const std::vector<TextLine> lines = textLines(corner);
            if (lines.size() != 6 || lines[1].width() != disabled.width())
                return false;
            const int rows = std::min(lines[1].height(), disabled.height());
            return differingPixels(
                       corner.crop({lines[1].left, lines[1].top, lines[1].width(), rows}),
                       before.crop({disabled.left, disabled.top, disabled.width(), rows})) == 0;
        },
        screen);
    m_x->saveScreenshot("wine_e2e_vsync_disabled");
    EXPECT_TRUE(off) << "the second line did not come back to \"Vertical sync: disabled\"";
}

// First and one-past-last x of the pixels in row y of the client area that `inside` accepts.
std::pair<int, int> pixelRun(const Image& screen, const Rect& client, int y,
                             const std::function<bool(Rgb)>& inside) {
    int begin = -1, end = -1;
    for (int x = client.x; x < client.x + client.width; ++x) {
        if (!inside(screen.at(x, y)))
            continue;
        if (begin < 0)
            begin = x;
        end = x + 1;
    }
    return {begin, end};
}

bool white(Rgb c) {
    return isNear(c, Rgb{255, 255, 255}, 8);
}

bool notBackground(Rgb c) {
    return !isNear(c, BACKGROUND, 6);
}

TEST_F(WineEndToEnd, LeftRightAndMiddleDragsMoveTurnAndDistanceTheCube) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    // Inside the 2-pixel client edge that Wine draws without a window manager.
    const Rect outer = clientRect();
    const Rect client{outer.x + 2, outer.y + 2, outer.width - 4, outer.height - 4};
    const int cx = client.x + client.width / 2;
    // Below the overlay's lines, through the cube's middle.
    const int cy = client.y + client.height / 2;
    Image screen;
    std::pair<int, int> square;
    ASSERT_TRUE(waitForPicture(
        [&](const Image& s, const Rect&) {
            square = pixelRun(s, client, cy, white);
            return square.first >= 0 && std::abs((square.first + square.second) / 2 - cx) <= 4;
        },
        screen))
        << "the cube's front face is not in the middle";
    const int side = square.second - square.first;
    // 0.577 of the client height: the face at distance 1.5 under a 60 degree field of view.
    EXPECT_NEAR(client.height * 0.577, side, 6);

    // Dragging right moves the camera left: the cube follows the cursor by one edge.
    m_x->mouseDrag(1, cx, cy, cx + 200, cy, 10);
    const bool moved = waitForPicture(
        [&](const Image& s, const Rect&) {
            square = pixelRun(s, client, cy, white);
            return square.first >= 0 &&
                   std::abs((square.first + square.second) / 2 - (cx + side)) <= 4 &&
                   isNear(s.at(cx - side / 2 - 8, cy), BACKGROUND, BACKGROUND_TOLERANCE);
        },
        screen);
    m_x->saveScreenshot("wine_e2e_left_drag");
    ASSERT_TRUE(moved) << "after the left drag the face spans " << square.first << ".."
                       << square.second << ", expected around " << cx + side;

    // 100 pixels at 0.3 degrees turn the front face 30 degrees away from the light.
    m_x->mouseDrag(3, cx + side, cy, cx + side + 100, cy, 10);
    const bool turned = waitForPicture(
        [&](const Image& s, const Rect&) {
            return isNear(s.at(cx + side, cy), Rgb{122, 122, 122}, 4);
        },
        screen);
    m_x->saveScreenshot("wine_e2e_right_drag");
    ASSERT_TRUE(turned) << "after the right drag the face's middle is "
                        << describe(screen.at(cx + side, cy));

    // Dragging up takes the camera away: 25 pixels at 0.02 move the eye from 2.0 to 2.5, so
    // the cube and its offset from the middle shrink, by about a quarter.
    std::pair<int, int> cube = pixelRun(screen, client, cy, notBackground);
    const int before = cube.second - cube.first;
    const int centre = (cube.first + cube.second) / 2;
    m_x->mouseDrag(2, cx, cy, cx, cy - 25, 5);
    const bool farther = waitForPicture(
        [&](const Image& s, const Rect&) {
            cube = pixelRun(s, client, cy, notBackground);
            const int width = cube.second - cube.first;
            return cube.first >= 0 && width > before * 60 / 100 && width < before * 85 / 100 &&
                   (cube.first + cube.second) / 2 - cx < centre - cx - 20;
        },
        screen);
    m_x->saveScreenshot("wine_e2e_middle_drag");
    EXPECT_TRUE(farther) << "after the middle drag the cube spans " << cube.first << ".."
                         << cube.second << ", was " << before << " wide";
}

TEST_F(WineEndToEnd, AltEnterCoversTheScreenAndComesBackToTheCentredWindow) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const Rect windowed = clientRect();
    // The window's picture below the frame-rate line, which alone changes on its own.
    auto belowFrameRate = [](const Image& s, const Rect& c) {
        return s.crop({c.x, c.y + 20, c.width, c.height - 20});
    };
    const Image before = belowFrameRate(m_x->screenshot(), windowed);
    m_x->keyTap(XK_Return, {XK_Alt_L});
    const Rect full{0, 0, s_server->width(), s_server->height()};
    Image screen;
    const bool covered = waitForPicture(
        [&](const Image& s, const Rect& c) {
            // The picture, not what was behind the window: background in all four corners.
            return c == full && isNear(s.at(2, 2 + 200), BACKGROUND, BACKGROUND_TOLERANCE) &&
                   isNear(s.at(full.width - 3, 2), BACKGROUND, BACKGROUND_TOLERANCE) &&
                   isNear(s.at(2, full.height - 3), BACKGROUND, BACKGROUND_TOLERANCE) &&
                   isNear(s.at(full.width - 3, full.height - 3), BACKGROUND,
                          BACKGROUND_TOLERANCE) &&
                   textLines(textCorner(s, c)).size() >= 6;
        },
        screen);
    m_x->saveScreenshot("wine_e2e_full_screen");
    ASSERT_TRUE(covered) << "client " << toString(clientRect()) << " after ALT+ENTER";

    // Full screen, the text pass maps the client area one to one onto the offscreen image:
    // the overlay's text is its atlas's own size, as in the window.
    const std::vector<TextLine> lines = textLines(textCorner(screen, full));
    if (!s_multisampledStatistics.empty()) {
        EXPECT_NEAR(textLines(s_multisampledStatistics).back().bottom, lines.back().bottom, 3)
            << describe(lines);
    }

    // The pointer is still where it was: the focus follows it back to the window.
    m_x->keyTap(XK_Return, {XK_Alt_L});
    ASSERT_TRUE(m_x->waitForClientRect(demoWindow(), windowed, 20s))
        << "client " << toString(clientRect()) << " after the second ALT+ENTER, was "
        << toString(windowed);
    // The same picture as before: the window's size in the statistics, the cube where it was.
    int differing = 0;
    const bool shown = waitForPicture(
        [&](const Image& s, const Rect& c) {
            differing = differingPixels(belowFrameRate(s, c), before);
            return differing == 0;
        },
        screen);
    m_x->saveScreenshot("wine_e2e_windowed_again");
    EXPECT_TRUE(shown) << differing << " pixels differ from the picture before full screen";
    EXPECT_TRUE(isNear(screen.at(windowed.x - 20, windowed.y - 20), Rgb{0, 0, 0}, 0))
        << "the screen around the window is not the bare root again";
}

TEST_F(WineEndToEnd, EscapeEndsTheDemoWithZero) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    m_x->keyTap(XK_Escape);
    ASSERT_TRUE(demo().wait(60s)) << "ESC did not end the demo";
    EXPECT_TRUE(demo().exited()) << demo().describeStatus();
    EXPECT_EQ(0, demo().exitCode()) << demo().standardError();
}

// ---- Start-up without the extensions ------------------------------------------------------------

TEST_F(WineEndToEnd, WithoutTextureRectanglesTheErrorBoxEndsTheStartWithOne) {
    ASSERT_NO_FATAL_FAILURE(stopDemo());
    ChildProcess demo = run(
        test_support::findWindowsExecutable(), {},
        {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}, {"WINEDEBUG", "-all,+msgbox"}});
    ASSERT_TRUE(demo.started());
    XWindow window = 0, box = 0;
    waitForWindowOrBox(demo, window, box);
    ASSERT_NE(0u, box) << "no \"Error\" box; demo " << demo.describeStatus() << "\n"
                       << demo.standardError();
    EXPECT_EQ(0u, window) << "the main window is shown after a failed start";
    ASSERT_NO_FATAL_FAILURE(expectErrorBox(*m_x, box, "wine_e2e_rectangle_error"));
    EXPECT_EQ(RECTANGLE_ERROR, tracedBoxText(demo.standardError())) << demo.standardError();
    EXPECT_TRUE(demo.running()) << "the box must wait for the user";

    ASSERT_TRUE(confirmBox(*m_x, box, demo)) << "the box stayed after Enter";
    ASSERT_TRUE(demo.wait(30s)) << "the demo did not end after its box";
    EXPECT_TRUE(demo.exited()) << demo.describeStatus();
    EXPECT_EQ(1, demo.exitCode());
    EXPECT_EQ(0u, m_x->findViewableWindow(test_support::DEMO_TITLE));
}

TEST_F(WineEndToEnd, WithoutMultisamplingTheWarningBoxThenASingleSampledPicture) {
    ASSERT_NO_FATAL_FAILURE(stopDemo());
    ChildProcess demo = run(test_support::findWindowsExecutable(), {},
                            {{"MESA_EXTENSION_OVERRIDE", "-GL_EXT_framebuffer_multisample"},
                             {"WINEDEBUG", "-all,+msgbox"}});
    ASSERT_TRUE(demo.started());
    XWindow window = 0, box = 0;
    waitForWindowOrBox(demo, window, box);
    ASSERT_NE(0u, box) << "no warning box; demo " << demo.describeStatus() << "\n"
                       << demo.standardError();
    EXPECT_EQ(0u, window) << "the main window is shown before the warning is closed";
    ASSERT_NO_FATAL_FAILURE(expectErrorBox(*m_x, box, "wine_e2e_multisample_warning"));
    EXPECT_EQ(MULTISAMPLE_WARNING, tracedBoxText(demo.standardError())) << demo.standardError();
    ASSERT_TRUE(confirmBox(*m_x, box, demo)) << "the box stayed after Enter";

    window = m_x->waitForWindow(test_support::DEMO_TITLE, 60s, &demo);
    ASSERT_NE(0u, window) << "no window after the warning; demo " << demo.describeStatus();
    Rect client;
    ASSERT_TRUE(test_support::waitUntil(
        [&] {
            client = m_x->clientRect(window);
            return client.width > 0;
        },
        10s));

    // "FBO samples: 0": the fifth line ends in the glyph that ends the fourth ("... x 1080"), and
    // up to it reads as the multisampled demo's fifth line ("FBO samples: 4x MSAA").
    Image corner;
    std::vector<TextLine> lines;
    test_support::waitUntil(
        [&] {
            corner = textCorner(m_x->screenshot(), client);
            lines = textLines(corner);
            return lines.size() == 6;
        },
        30s, 100ms);
    m_x->saveScreenshot("wine_e2e_single_sampled");
    ASSERT_EQ(6u, lines.size()) << describe(lines) << "; see wine_e2e_single_sampled.png";
    const int rows = std::min(lines[3].height(), lines[4].height());
    // The fifth line's last glyph stands alone after a space; the fourth's may touch the 8.
    const Image last = lastGlyph(corner, lines[4], rows);
    const Image zero =
        corner.crop({lines[3].right - last.width + 1, lines[3].top, last.width, rows});
    EXPECT_EQ(0, differingPixels(zero, last)) << "the fifth line does not end in 0";
    if (!s_multisampledStatistics.empty()) {
        const TextLine reference = textLines(s_multisampledStatistics)[4];
        const int prefix = last.width > 0 ? lines[4].right - last.width - lines[4].left : 0;
        EXPECT_GT(reference.width(), lines[4].width() + 10) << "the multisampled line is longer";
        EXPECT_EQ(0, differingPixels(corner.crop({lines[4].left, lines[4].top, prefix, rows}),
                                     s_multisampledStatistics.crop(
                                         {reference.left, reference.top, prefix, rows})))
            << "the fifth line does not start with \"FBO samples: \"";
    }

    m_x->mouseMove(client.x + client.width / 2, client.y + client.height / 2);
    m_x->sync();
    m_x->keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(60s)) << "ESC did not end the demo";
    EXPECT_EQ(0, demo.exitCode()) << demo.describeStatus();
}

// ---- What the executable's manifest and the assertion report do on Windows
// ------------------------

// Report lines "name value..." of the probe.
std::string reported(const std::string& report, const std::string& name) {
    size_t at = report.find(name + " ");
    if (at == std::string::npos || (at > 0 && report[at - 1] != '\n'))
        return "";
    // The runtime ends lines in CR LF.
    size_t end = report.find_first_of("\r\n", at);
    return report.substr(at + name.size() + 1,
                         end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

TEST_F(WineEndToEnd, TheManifestMakesWindows10TellItsVersionAndTheFormatAsksForComposition) {
    ChildProcess probe = run(windowsProbe(), {"--report"});
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.wait(60s)) << "the probe did not end";
    ASSERT_EQ(0, probe.exitCode()) << probe.describeStatus() << "\n" << probe.standardError();
    const std::string report = probe.standardOutput();
    // Without the Windows 10 entry in the manifest, Windows 10 answers 6.2 to both calls.
    EXPECT_EQ("1 10.0", reported(report, "GetVersionExA")) << report;
    EXPECT_EQ("10.0", reported(report, "GetVersion")) << report;
    EXPECT_EQ("1", reported(report, "PFD_SUPPORT_COMPOSITION")) << report;
    EXPECT_EQ("1", reported(report, "IsProcessDPIAware")) << report;
}

TEST_F(WineEndToEnd, AFailedAssertionShowsTheErrorBoxAndTellsTheDebugger) {
    ChildProcess probe = run(windowsProbe(), {}, {{"WINEDEBUG", "-all,+msgbox,+debugstr"}});
    ASSERT_TRUE(probe.started());
    const std::string report =
        "Assertion failed: pfnBindFramebufferEXT != 0, unit GL_EXT_framebuffer_object";
    XWindow box = m_x->waitForWindow("Error", 60s, &probe);
    ASSERT_NE(0u, box) << "no \"Error\" box; probe " << probe.describeStatus() << "\n"
                       << probe.standardError();
    ASSERT_NO_FATAL_FAILURE(expectErrorBox(*m_x, box, "wine_e2e_assertion_box"));
    EXPECT_EQ(report, tracedBoxText(probe.standardError())) << probe.standardError();
    EXPECT_NE(std::string::npos,
              probe.standardError().find("OutputDebugStringA \"" + report + "\\n\""))
        << probe.standardError();
    EXPECT_TRUE(probe.running()) << "the box must wait for the user";

    // Then the program ends as an abort does: status 3.
    ASSERT_TRUE(confirmBox(*m_x, box, probe)) << "the box stayed after Enter";
    ASSERT_TRUE(probe.wait(30s)) << "the probe did not end after its box";
    EXPECT_TRUE(probe.exited()) << probe.describeStatus();
    EXPECT_EQ(3, probe.exitCode()) << probe.standardError();
}

} // namespace
