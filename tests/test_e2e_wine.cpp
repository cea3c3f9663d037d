// The Windows build end to end, where it differs from the other sessions: the cross-built
// quorvane-demo.exe (and a small probe built beside it) under Wine on an Xvfb of its own, driven
// through XTest. What the user does with the demo (its picture, the keys, the drags, full screen,
// ESC, the error box) runs under Wine with every other session in test_e2e_desktops; here are the
// multisampling warning, the manifest's effects and a failed assertion's box. One Wine prefix,
// set to Windows 10, serves the whole binary. Skipped where Wine or the executables are missing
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
using test_support::tracedBoxText;
using test_support::WinePrefix;
using test_support::XClient;
using test_support::XWindow;
using test_support::TextLine;
using test_support::describe;
using test_support::differingPixels;
using test_support::isYellow;
using test_support::textLines;
using Environment = std::vector<std::pair<std::string, std::string>>;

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

// ---- The overlay's text, read as yellow ink in the top-left corner of the client area -------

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
        s_prefix->keepRunning(s_wine, s_server->display());
    }

    static void TearDownTestSuite() {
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

    // The statistics' text corner of a run with everything the driver has, once it shows them.
    Image multisampledStatistics() {
        ChildProcess demo = run(test_support::findWindowsExecutable());
        const XWindow window = m_x->waitForWindow(test_support::DEMO_TITLE, 90s, &demo);
        if (!window)
            return {};
        Image corner;
        test_support::waitUntil(
            [&] {
                Rect client = m_x->clientRect(window);
                corner = textCorner(m_x->screenshot(), client);
                return client.width > 0 && textLines(corner).size() == 6;
            },
            30s, 100ms);
        demo.kill();
        test_support::waitUntil([&] { return !m_x->isViewable(window); }, 30s);
        return corner;
    }

    static std::string s_wine;
    static std::string s_skipReason;
    static std::string s_setUpFailure;
    static std::unique_ptr<test_support::XServer> s_server;
    static std::unique_ptr<WinePrefix> s_prefix;

    std::unique_ptr<XClient> m_x;
};

std::string WineEndToEnd::s_wine;
std::string WineEndToEnd::s_skipReason;
std::string WineEndToEnd::s_setUpFailure;
std::unique_ptr<test_support::XServer> WineEndToEnd::s_server;
std::unique_ptr<WinePrefix> WineEndToEnd::s_prefix;

// ---- Start-up without the extensions ------------------------------------------------------------

TEST_F(WineEndToEnd, WithoutMultisamplingTheWarningBoxThenASingleSampledPicture) {
    const Image reference = multisampledStatistics();
    ASSERT_FALSE(reference.empty()) << "no statistics from the multisampled demo";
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
    {
        const TextLine line = textLines(reference)[4];
        const int prefix = last.width > 0 ? lines[4].right - last.width - lines[4].left : 0;
        EXPECT_GT(line.width(), lines[4].width() + 10) << "the multisampled line is longer";
        EXPECT_EQ(0, differingPixels(corner.crop({lines[4].left, lines[4].top, prefix, rows}),
                                     reference.crop({line.left, line.top, prefix, rows})))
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
