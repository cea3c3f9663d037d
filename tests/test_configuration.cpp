// The program as this build configured it (QUORVANE_X11, QUORVANE_WAYLAND): the window-system
// libraries it links and what its choice of a back end says about one that was left out. Needs no
// display server, so it runs in every configuration.
#include "tests/support/e2e.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

using namespace test_support;

namespace {

const bool HAVE_X11 = QUORVANE_TEST_HAVE_X11;
const bool HAVE_WAYLAND = QUORVANE_TEST_HAVE_WAYLAND;
const std::chrono::seconds END_TIMEOUT(30);
const char* const LEFT_OUT = "this program was built without it";

// The shared libraries the program names in its dynamic section (DT_NEEDED).
std::set<std::string> neededLibraries(const std::string& binary) {
    const CommandResult r = runCommand("readelf -d " + shellQuote(binary));
    EXPECT_EQ(0, r.status) << r.output;
    std::set<std::string> found;
    std::istringstream lines(r.output);
    const std::string marker = "Shared library: [";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(marker);
        if (line.find("(NEEDED)") == std::string::npos || at == std::string::npos)
            continue;
        const size_t start = at + marker.size();
        found.insert(line.substr(start, line.find(']', start) - start));
    }
    return found;
}

} // namespace

// Each back end brings its window system's libraries and nothing else does: a build without
// X11 runs where Xlib and GLX are not installed, one without Wayland where libwayland, EGL and
// libdecor are not.
TEST(Configuration, LinksTheLibrariesOfItsBackEndsOnly) {
    const std::set<std::string> needed = neededLibraries(QUORVANE_DEMO_BINARY);
    ASSERT_FALSE(needed.empty()) << "readelf listed no libraries of " << QUORVANE_DEMO_BINARY;
    const struct {
        const char* library;
        bool wanted;
    } cases[] = {
        {"libX11.so.6", HAVE_X11},     {"libGLX.so.0", HAVE_X11},
        {"libXrandr.so.2", HAVE_X11},  {"libwayland-client.so.0", HAVE_WAYLAND},
        {"libEGL.so.1", HAVE_WAYLAND}, {"libdecor-0.so.0", HAVE_WAYLAND},
        {"libOpenGL.so.0", true},      {"libfreetype.so.6", true},
    };
    std::string all;
    for (const std::string& library : needed)
        all += " " + library;
    for (const auto& c : cases)
        EXPECT_EQ(c.wanted, needed.count(c.library) == 1)
            << c.library
            << (c.wanted ? " is missing" : " is linked although its back end is not built")
            << "; the program needs:" << all;
}

// With no server reachable the program names both window systems and why each failed, a back end
// left out of the build as such; forcing one that was left out says so too. Exit status 1 each
// time.
TEST(Configuration, TheChoiceNamesABackEndLeftOut) {
    TemporaryDirectory runtime("quorvane-configuration");
    ASSERT_TRUE(runtime.created());
    const std::string nobody = "quorvane-no-compositor";
    const std::string x11Unset = HAVE_X11 ? "DISPLAY is not set" : LEFT_OUT;
    const struct {
        const char* name;
        std::string platform; // QUORVANE_PLATFORM
        std::string wayland;  // WAYLAND_DISPLAY
        std::string expected; // a line of standard error; an empty reason: the back end's own
        bool leftOut;         // the back end in question was not built
    } cases[] = {
        {"nothing set", "", "",
         "No display: neither Wayland (WAYLAND_DISPLAY is not set) nor X11 (" + x11Unset + ")\n",
         !HAVE_X11},
        {"compositor named, none there", "", nobody,
         HAVE_WAYLAND ? "No display: neither Wayland ("
                      : "No display: neither Wayland (" + std::string(LEFT_OUT) + ") nor X11 (" +
                            x11Unset + ")\n",
         !HAVE_WAYLAND || !HAVE_X11},
        {"x11 forced", "x11", "",
         "No display: QUORVANE_PLATFORM=x11 asks for X11 (" + x11Unset + ")\n", !HAVE_X11},
        {"wayland forced", "wayland", nobody,
         HAVE_WAYLAND ? "No display: QUORVANE_PLATFORM=wayland asks for Wayland ("
                      : "No display: QUORVANE_PLATFORM=wayland asks for Wayland (" +
                            std::string(LEFT_OUT) + ")\n",
         !HAVE_WAYLAND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess demo = startDemo("", {{"QUORVANE_PLATFORM", c.platform},
                                           {"WAYLAND_DISPLAY", c.wayland},
                                           {"XDG_RUNTIME_DIR", runtime.path()},
                                           {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
        ASSERT_TRUE(demo.started());
        ASSERT_TRUE(demo.wait(END_TIMEOUT)) << "still running without a display";
        EXPECT_TRUE(demo.exited()) << demo.describeStatus();
        EXPECT_EQ(1, demo.exitCode());
        const std::string err = demo.standardError();
        EXPECT_NE(std::string::npos, err.find(c.expected))
            << "expected \"" << c.expected << "\" in standard error:\n"
            << err;
        EXPECT_EQ(c.leftOut, err.find(LEFT_OUT) != std::string::npos)
            << (c.leftOut ? "the back end left out is not named as such"
                          : "a built back end is called left out")
            << "; standard error:\n"
            << err;
    }
}
