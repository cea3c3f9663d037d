// MessageBoxA on the Linux layer: a real modal dialog titled "Error" that each way of closing
// ends, its text on standard error, the hook that bypasses it, and no display at all.
#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/e2e.h"
#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using test_support::Rect;
using test_support::XClient;
using test_support::XServer;
using namespace std::chrono_literals;

namespace {

const char* const TEXT = "Application initialization failed!\n\nRequired extension not supported: "
                         "GL_ARB_texture_rectangle.";

// The layer keeps one X connection per process, opened on first use: the box runs in a fresh
// process (its verdict empty when its checks held), with its standard error in a file.
using BoxProcess = test_support::FreshProcess;

void showBox() {
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, TEXT, "Error", MB_OK | MB_ICONERROR));
}

std::string expectedStderr() {
    return std::string("Error: ") + TEXT + "\n";
}

bool hasAtom(Display* d, Window w, const char* property, const char* name) {
    for (unsigned long atom : test_support::property32(d, w, property))
        if (atom == XInternAtom(d, name, False))
            return true;
    return false;
}

// Pings the box's window from a connection of its own and waits for the answer, which the box
// gives only after it has handled every event that reached it before: true when it answered,
// false when it ended (or the time ran out) instead.
bool answersPing(const std::string& display, Window box, BoxProcess& process) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    // The box's window may be gone already (BadWindow).
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XEvent ping = {};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = box;
    ping.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = long(XInternAtom(d, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = 4242;
    ping.xclient.data.l[2] = long(box);
    XSendEvent(d, box, False, NoEventMask, &ping);
    XSync(d, False);
    bool answered = false;
    test_support::waitUntil(
        [&] {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                answered =
                    answered || (event.type == ClientMessage && event.xclient.data.l[1] == 4242 &&
                                 Window(event.xclient.data.l[2]) == box);
            }
            return answered || !process.running();
        },
        5000ms, 5ms);
    XCloseDisplay(d);
    XSetErrorHandler(previous);
    return answered;
}

enum class Close { Enter, Space, Escape, ClickOk, CloseBox, WindowManagerClose };

struct CloseCase {
    const char* name;
    Close how;
    bool windowManager;
};

class MessageBoxCloses : public ::testing::TestWithParam<CloseCase> {};

} // namespace

TEST_P(MessageBoxCloses, TheDialogAppearsAndEnds) {
    const CloseCase& c = GetParam();
    XServer server(1366, 768, c.windowManager);
    ASSERT_TRUE(server.running());
    XClient x(server.display());
    BoxProcess box(server.display(), showBox);
    Window w = x.waitForWindow("Error", 10000ms);
    ASSERT_NE(0u, w) << box.standardError();
    Display* d = x.display();
    EXPECT_TRUE(hasAtom(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG"));
    EXPECT_TRUE(
        test_support::waitUntil([&] { return box.standardError() == expectedStderr(); }, 2000ms))
        << box.standardError();
    Rect r = x.clientRect(w);
    EXPECT_LE(std::abs(r.x + r.width / 2 - 683), 1) << test_support::toString(r);
    EXPECT_LE(std::abs(r.y + r.height / 2 - 384), 1) << test_support::toString(r);
    EXPECT_TRUE(test_support::waitUntil(
        [&] {
            Window focus;
            int revert;
            XGetInputFocus(d, &focus, &revert);
            return focus == w;
        },
        3000ms))
        << "the box takes the keyboard";

    // The OK button sits centred at the bottom.
    int okX = r.x + r.width / 2, okY = r.y + r.height - 14 - 13;
    switch (c.how) {
    case Close::Enter:
        x.keyTap(XK_Return);
        break;
    case Close::Space:
        x.keyTap(XK_space);
        break;
    case Close::Escape:
        x.keyTap(XK_Escape);
        break;
    case Close::ClickOk:
        // Pressed on the button and released elsewhere is no click.
        x.mouseMove(okX, okY);
        x.mousePress(1);
        x.mouseMove(r.x + 5, r.y + 5);
        x.mouseRelease(1);
        EXPECT_TRUE(answersPing(server.display(), w, box))
            << "a press released off the button does not count";
        x.mouseMove(okX, okY);
        x.mousePress(1);
        x.mouseRelease(1);
        break;
    case Close::CloseBox:
        x.sendDeleteWindow(w);
        break;
    case Close::WindowManagerClose:
        ASSERT_TRUE(x.closeThroughWindowManager(w));
        break;
    }
    ASSERT_TRUE(box.wait(5000ms));
    EXPECT_EQ("", box.verdict());
    EXPECT_EQ(expectedStderr(), box.standardError());
    EXPECT_TRUE(x.findWindows("Error").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MessageBoxCloses,
    ::testing::Values(CloseCase{"Enter", Close::Enter, false},
                      CloseCase{"Space", Close::Space, false},
                      CloseCase{"Escape", Close::Escape, false},
                      CloseCase{"ClickOk", Close::ClickOk, false},
                      CloseCase{"CloseBox", Close::CloseBox, false},
                      CloseCase{"EnterWithOpenbox", Close::Enter, true},
                      CloseCase{"ClickOkWithOpenbox", Close::ClickOk, true},
                      CloseCase{"CloseWithOpenbox", Close::WindowManagerClose, true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST(MessageBox, AKeyPressedBeforeTheBoxDoesNotCloseItOnRelease) {
    XServer server(1024, 768);
    XClient x(server.display());
    x.keyPress(XK_Return); // the ENTER that led to the box is still held when it appears
    BoxProcess box(server.display(), showBox);
    Window w = x.waitForWindow("Error", 10000ms);
    ASSERT_NE(0u, w);
    x.keyRelease(XK_Return);
    EXPECT_TRUE(answersPing(server.display(), w, box)) << "the release closed it";
    x.keyTap(XK_Return);
    ASSERT_TRUE(box.wait(5000ms));
    EXPECT_EQ("", box.verdict());
}

TEST(MessageBox, OwnedBoxIsTransientAndLeavesTheProgramsEventsQueued) {
    XServer server(1024, 768);
    XClient x(server.display());
    static const char* const CLASS = "BoxOwnerClass";
    static int s_closes = 0;
    BoxProcess box(server.display(), [] {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_CLOSE) {
                ++s_closes;
                return 0;
            }
            return DefWindowProcA(h, m, wp, lp);
        };
        wc.lpszClassName = CLASS;
        ASSERT_NE(0, RegisterClassExA(&wc));
        HWND owner = CreateWindowExA(0, CLASS, "Owner", WS_CAPTION | WS_SYSMENU, 10, 10, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr);
        ShowWindow(owner, SW_SHOWDEFAULT);
        EXPECT_EQ(IDOK, MessageBoxA(owner, TEXT, "Error", MB_OK | MB_ICONERROR));
        EXPECT_EQ(0, s_closes) << "the owner's events wait while the box runs";
        MSG msg;
        for (int i = 0; i < 500 && s_closes == 0; ++i) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            usleep(2000);
        }
        EXPECT_EQ(1, s_closes) << "and reach it afterwards";
    });
    Window w = x.waitForWindow("Error", 10000ms);
    ASSERT_NE(0u, w);
    Window ownerWindow = x.waitForWindow("Owner", 1000ms);
    ASSERT_NE(0u, ownerWindow);
    Window transientFor = 0;
    EXPECT_TRUE(XGetTransientForHint(x.display(), w, &transientFor));
    EXPECT_EQ(ownerWindow, transientFor);
    x.sendDeleteWindow(ownerWindow);
    x.sync();
    EXPECT_TRUE(answersPing(server.display(), w, box)) << "the owner's close ended the box";

    // Once, a look at it: the red disc of the icon and the white cross on it.
    Rect r = x.clientRect(w);
    test_support::Image shot = x.saveScreenshot("message_box").crop(r);
    EXPECT_GT(shot.countNear({210, 40, 40}, 8), 400) << "the error icon's disc";
    EXPECT_GT(shot.countNear({255, 255, 255}, 0), 60) << "the cross";
    EXPECT_GT(shot.countNear({0, 0, 0}, 40), 100) << "text";

    x.keyTap(XK_Escape);
    ASSERT_TRUE(box.wait(5000ms));
    EXPECT_EQ("", box.verdict());
}

// A box with `text` on a server whose desktop says `dpi` (0: says nothing): its client
// rectangle and the screen while it is up. The box is closed again before this returns.
struct ShownBox {
    Rect rect;
    test_support::Image screen;
};

ShownBox showAndMeasure(XServer& server, const std::string& text, int dpi, const char* shotName) {
    ShownBox shown;
    XClient x(server.display());
    Display* d = x.display();
    const std::string resources = dpi ? "Xft.dpi:\t" + std::to_string(dpi) + "\n" : "";
    XChangeProperty(d, x.root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    x.sync();
    BoxProcess box(server.display(), [&] { MessageBoxA(nullptr, text.c_str(), "Error", MB_OK); });
    Window w = x.waitForWindow("Error", 10000ms);
    EXPECT_NE(0u, w) << box.standardError();
    if (!w)
        return shown;
    shown.rect = x.clientRect(w);
    // Drawn once the text's dark pixels are there and the bottom row has the box's face colour:
    // a large box's picture reaches the server in strips from the top, over the window's own
    // background.
    test_support::waitUntil(
        [&] {
            shown.screen = x.screenshot();
            const Rect bottom = {shown.rect.x, shown.rect.y + shown.rect.height - 1,
                                 shown.rect.width, 1};
            return shown.screen.crop(shown.rect).countNear({0, 0, 0}, 60) > 50 &&
                   shown.screen.crop(bottom).countNear({240, 240, 240}, 8) > shown.rect.width / 2;
        },
        3000ms, 50ms);
    shown.screen.savePng(test_support::screenshotDirectory() + "/" + shotName + ".png");
    x.sendDeleteWindow(w);
    EXPECT_TRUE(box.wait(5000ms));
    EXPECT_EQ("", box.verdict());
    return shown;
}

// Rows of `area` with text in them (dark pixels), counted in runs: the number of text lines.
int textLines(const test_support::Image& screen, const Rect& area) {
    test_support::Image part = screen.crop(area);
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < part.height; ++y) {
        bool dark = false;
        for (int x = 0; x < part.width && !dark; ++x) {
            const test_support::Rgb p = part.at(x, y);
            dark = p.r < 90 && p.g < 90 && p.b < 90;
        }
        lines += dark && !inLine;
        inLine = dark;
    }
    return lines;
}

// The box follows the desktop's DPI as the overlay does: at 192 dpi everything is twice as big.
TEST(MessageBox, TextAndBoxFollowTheDesktopsDpi) {
    XServer server(1920, 1080);
    ASSERT_TRUE(server.running());
    const ShownBox at96 = showAndMeasure(server, TEXT, 0, "message_box_96dpi");
    const ShownBox at192 = showAndMeasure(server, TEXT, 192, "message_box_192dpi");
    ASSERT_GT(at96.rect.width, 0);
    ASSERT_GT(at192.rect.width, 0);
    const double wide = double(at192.rect.width) / at96.rect.width;
    const double high = double(at192.rect.height) / at96.rect.height;
    EXPECT_NEAR(2.0, wide, 0.2) << test_support::toString(at96.rect) << " and "
                                << test_support::toString(at192.rect);
    EXPECT_NEAR(2.0, high, 0.2) << test_support::toString(at96.rect) << " and "
                                << test_support::toString(at192.rect);
    // Twice the ink: the text is drawn at the larger size, not only laid out for it.
    const int ink96 = at96.screen.crop(at96.rect).countNear({0, 0, 0}, 60);
    const int ink192 = at192.screen.crop(at192.rect).countNear({0, 0, 0}, 60);
    EXPECT_GT(ink192, ink96 * 3) << "dark pixels at 96 dpi " << ink96 << ", at 192 dpi " << ink192;
    for (const ShownBox* b : {&at96, &at192}) {
        EXPECT_LE(std::abs(b->rect.x + b->rect.width / 2 - 960), 1) << "centred";
        EXPECT_LE(std::abs(b->rect.y + b->rect.height / 2 - 540), 1) << "centred";
    }
}

// Long lines wrap at spaces to keep the box within about three quarters of the monitor, and
// every line of a long text is shown.
TEST(MessageBox, LongLinesWrapAndNoLineIsDropped) {
    XServer server(1366, 2600);
    ASSERT_TRUE(server.running());
    std::string sentence;
    for (int i = 0; i < 60; ++i)
        sentence += "wrapping ";
    sentence += "end.";
    const ShownBox wrapped =
        showAndMeasure(server, "First line.\n" + sentence, 0, "message_box_wrapped");
    EXPECT_LE(wrapped.rect.width, 1366 * 3 / 4) << test_support::toString(wrapped.rect);
    EXPECT_GE(wrapped.rect.width, 1366 * 3 / 4 - 120) << "wrapped well short of the limit";
    // 60 words of about 65 pixels each on lines of about 900: at least five lines.
    const Rect textArea{wrapped.rect.x + 50, wrapped.rect.y, wrapped.rect.width - 50,
                        wrapped.rect.height - 50};
    EXPECT_GE(textLines(wrapped.screen, textArea), 6);

    std::string many;
    for (int i = 1; i <= 100; ++i)
        many += "Line " + std::to_string(i) + (i < 100 ? "\n" : "");
    const ShownBox tall = showAndMeasure(server, many, 0, "message_box_100_lines");
    EXPECT_EQ(100, textLines(tall.screen, Rect{tall.rect.x + 50, tall.rect.y, tall.rect.width - 50,
                                               tall.rect.height - 50}))
        << test_support::toString(tall.rect);
}

// On a screen of 8-bit colour cells, whichever class its default visual has, the box shows its
// face, its text and its icon (it was all black on PseudoColor: its pixels went in by colour
// masks the visual does not have).
struct VisualCase {
    const char* name;
    int visualClass; // Xlib's StaticGray 0 .. DirectColor 5
    bool colour;
};

void PrintTo(const VisualCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageBoxOnColourCells : public ::testing::TestWithParam<VisualCase> {};

TEST_P(MessageBoxOnColourCells, FaceTextAndIconAreThere) {
    const VisualCase& c = GetParam();
    XServer server(1024, 768, 8, {"-cc", std::to_string(c.visualClass)});
    ASSERT_TRUE(server.running());
    XClient x(server.display());
    ASSERT_EQ(c.visualClass, DefaultVisual(x.display(), DefaultScreen(x.display()))->c_class);
    BoxProcess box(server.display(), showBox);
    Window w = x.waitForWindow("Error", 10000ms);
    ASSERT_NE(0u, w) << box.standardError();
    const Rect r = x.clientRect(w);
    auto count = [](const test_support::Image& image,
                    const std::function<bool(int, int, int)>& is) {
        int n = 0;
        for (int y = 0; y < image.height; ++y)
            for (int i = 0; i < image.width; ++i) {
                const test_support::Rgb p = image.at(i, y);
                n += is(p.r, p.g, p.b);
            }
        return n;
    };
    auto light = [](int red, int green, int blue) {
        return red > 200 && green > 200 && blue > 200;
    };
    auto dark = [](int red, int green, int blue) { return red < 60 && green < 60 && blue < 60; };
    // The disc: red, or on grey cells the grey of its brightness (about 90).
    auto disc = [&](int red, int green, int blue) {
        return c.colour ? red > 150 && green < 100 && blue < 100
                        : std::abs(red - 91) < 40 && red == green && green == blue;
    };
    test_support::Image shot;
    const bool drawn = test_support::waitUntil(
        [&] {
            shot = x.screenshot().crop(r);
            return count(shot, light) > r.width * r.height / 2 && count(shot, dark) > 100;
        },
        5000ms, 50ms);
    shot.savePng(test_support::screenshotDirectory() + "/message_box_8bit_" + c.name + ".png");
    EXPECT_TRUE(drawn) << "the box is not drawn: face " << count(shot, light) << " of "
                       << r.width * r.height << " pixels, text " << count(shot, dark);
    EXPECT_GT(count(shot, disc), 400) << "the error icon's disc";
    // Right of the icon everything is grey: the text's edges too, in no colour of their own.
    const test_support::Image rest = shot.crop(Rect{60, 0, r.width - 60, r.height});
    const int coloured = count(rest, [](int red, int green, int blue) {
        return std::max({red, green, blue}) - std::min({red, green, blue}) > 100;
    });
    EXPECT_EQ(0, coloured) << "coloured pixels in the text";
    x.keyTap(XK_Escape);
    ASSERT_TRUE(box.wait(5000ms));
    EXPECT_EQ("", box.verdict());
}

INSTANTIATE_TEST_SUITE_P(Classes, MessageBoxOnColourCells,
                         ::testing::Values(VisualCase{"StaticGray", StaticGray, false},
                                           VisualCase{"GrayScale", GrayScale, false},
                                           VisualCase{"StaticColor", StaticColor, true},
                                           VisualCase{"PseudoColor", PseudoColor, true},
                                           VisualCase{"TrueColor", TrueColor, true},
                                           VisualCase{"DirectColor", DirectColor, true}),
                         [](const ::testing::TestParamInfo<VisualCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MessageBox, AHookTakesTheBoxAndTheTextStillGoesToStandardError) {
    XServer server(1024, 768);
    XClient x(server.display());
    BoxProcess box(server.display(), [] {
        std::string seen;
        platform_testing::setMessageBoxHook(
            [&](HWND, const char* text, const char* caption, UINT type) {
                seen = std::string(caption) + "|" + text + "|" + std::to_string(type);
                return 42;
            });
        EXPECT_EQ(42, MessageBoxA(nullptr, TEXT, "Error", MB_OK | MB_ICONERROR));
        EXPECT_EQ(std::string("Error|") + TEXT + "|16", seen);
    });
    ASSERT_TRUE(box.wait(5000ms));
    EXPECT_EQ("", box.verdict());
    EXPECT_EQ(expectedStderr(), box.standardError());
    EXPECT_TRUE(x.findWindows("Error").empty());
}

TEST(MessageBox, WithoutADisplayOnlyStandardErrorHearsOfIt) {
    BoxProcess box("", [] {
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QUORVANE_PLATFORM");
        showBox();
    });
    ASSERT_TRUE(box.wait(5000ms));
    EXPECT_EQ("", box.verdict());
    EXPECT_EQ(expectedStderr() + "X11: No X display: DISPLAY is not set\n" +
                  "No display: neither Wayland (WAYLAND_DISPLAY is not set) nor X11 (DISPLAY is "
                  "not set)\n",
              box.standardError());
}
