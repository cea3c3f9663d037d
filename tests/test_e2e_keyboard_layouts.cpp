// The built program's keyboard commands under the layouts people have (setxkbmap us, de, ru,us),
// typed through XTest as on a keyboard after a click into the window: ALT+ENTER and ESC work on
// every layout, H wherever the layout gives the letter (on ru,us in its Latin group).
#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/x_server.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace test_support;
using std::chrono::milliseconds;

struct LayoutCase {
    const char* name;
    const char* layout;
    int latinGroup; // the group that has H and V
};

const LayoutCase CASES[] = {
    {"us", "us", 0},
    {"de", "de", 0},
    {"ru_us", "ru,us", 1},
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

const int WIDTH = 1280, HEIGHT = 720;

// Yellow overlay pixels in a band of the client area.
int yellowIn(const Image& client, const Rect& band) {
    return client.crop(band).countNear({255, 255, 0}, 80);
}

class KeyboardLayouts : public testing::TestWithParam<LayoutCase> {
  protected:
    void TearDown() override {
        if (m_demo && m_demo->running())
            m_demo->kill();
        if (HasFailure() && m_demo)
            std::fprintf(stderr, "demo %s, standard error:\n%s\n", m_demo->describeStatus().c_str(),
                         m_demo->standardError().c_str());
    }
    std::unique_ptr<ChildProcess> m_demo;
};

TEST_P(KeyboardLayouts, CommandsWorkWhereTheLayoutGivesTheirKeys) {
    const LayoutCase& c = GetParam();
    XServer server(WIDTH, HEIGHT, true);
    ASSERT_TRUE(server.running());
    {
        ChildProcess setxkbmap({"setxkbmap", "-layout", c.layout}, server.display());
        ASSERT_TRUE(setxkbmap.wait(std::chrono::seconds(10)));
        ASSERT_EQ(0, setxkbmap.exitCode()) << setxkbmap.standardError();
    }
    XClient x(server.display()); // reads the new keymap
    ASSERT_TRUE(x.connected());
    m_demo = std::make_unique<ChildProcess>(startDemo(server.display()));
    XWindow window = x.waitForWindow(DEMO_TITLE, DEMO_START_TIMEOUT, m_demo.get());
    ASSERT_NE(0u, window) << m_demo->describeStatus();
    const Rect windowed = x.clientRect(window);
    x.mouseMove(windowed.x + windowed.width / 2, windowed.y + windowed.height / 2);
    x.mousePress(1);
    x.mouseRelease(1);
    ASSERT_TRUE(x.waitForFocus(window, DEMO_ACTION_TIMEOUT));

    // The first group is active: ALT+ENTER there and back.
    x.keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(x.waitForClientRect(window, Rect{0, 0, WIDTH, HEIGHT}, DEMO_ACTION_TIMEOUT))
        << "ALT+ENTER: " << toString(x.clientRect(window));
    x.keyTap(XK_Return, {XK_Alt_L});
    EXPECT_TRUE(x.waitForClientRect(window, windowed, DEMO_ACTION_TIMEOUT))
        << "ALT+ENTER again: " << toString(x.clientRect(window));

    XkbLockGroup(x.display(), XkbUseCoreKbd, static_cast<unsigned>(c.latinGroup));
    x.sync();
    auto client = [&] { return x.screenshot().crop(x.clientRect(window)); };
    // (V's effect shows on the screen only where the driver has swap control, which Xvfb's
    // has not: its key and character are checked per layout in the platform's tests.)
    Image before;
    ASSERT_TRUE(waitUntil(
        [&] {
            return yellowIn(before = client(), Rect{0, 0, 100, 15}) > 20;
        },
        DEMO_ACTION_TIMEOUT, milliseconds(100)))
        << "no statistics overlay";
    // H: the help's long first line reaches far beyond "FPS: 60".
    const Rect farOnFirstLine{200, 0, 150, 15};
    EXPECT_EQ(0, yellowIn(before, farOnFirstLine));
    x.keyTap(XK_h);
    Image help;
    EXPECT_TRUE(waitUntil([&] { return yellowIn(help = client(), farOnFirstLine) > 20; },
                          DEMO_ACTION_TIMEOUT, milliseconds(100)))
        << "H did not show the help";
    help.savePng(screenshotDirectory() + "/e2e_keyboard_" + c.name + "_help.png");

    x.keyTap(XK_Escape);
    ASSERT_TRUE(m_demo->wait(DEMO_ACTION_TIMEOUT)) << "still running after ESC";
    EXPECT_TRUE(m_demo->exited()) << m_demo->describeStatus();
    EXPECT_EQ(0, m_demo->exitCode());
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardLayouts, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
