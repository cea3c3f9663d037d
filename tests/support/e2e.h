// End-to-end test support: run a program as a child process, and drive and read an X display the
// way a user would (find windows by title, XTest input, a window manager's close, screenshots).
//
//   test_support::XServer server(1366, 768, true);            // x_server.h
//   test_support::ChildProcess demo = test_support::startDemo(server.display());
//   test_support::XClient x(server.display());
//   test_support::XWindow w = x.waitForWindow("Quorvane Demo", std::chrono::seconds(20));
//   x.keyTap(XK_Escape);
//   ASSERT_TRUE(demo.wait(std::chrono::seconds(10)));
//   EXPECT_EQ(0, demo.exitCode());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Xlib's macros (None, Bool, Status, ...) break GoogleTest, so this header keeps Xlib out: X ids
// and keysyms are plain integers here; include <X11/keysym.h> for the XK_ names.
struct _XDisplay;

namespace test_support {

using std::chrono::milliseconds;

// The demo's window title, and how long a test waits for the demo to show its window and for it
// to answer one action. Generous: under the sanitizers the demo and the GL driver start several
// times slower.
const char* const DEMO_TITLE = "Quorvane Demo";
const std::chrono::seconds DEMO_START_TIMEOUT(60);
const std::chrono::seconds DEMO_ACTION_TIMEOUT(15);
using XWindow = unsigned long; // an X window id; 0 is no window
using XKeySym = unsigned long;

// Polls `condition` every `interval` until it holds or `timeout` has passed; the last answer.
bool waitUntil(const std::function<bool()>& condition, milliseconds timeout,
               milliseconds interval = milliseconds(20));

// ---------------------------------------------------------------------------------------------
// A child process with its standard output and error captured (stdin is /dev/null). The
// destructor kills a child that is still running.
class ChildProcess {
  public:
    // argv[0] is looked up in PATH unless it contains a slash. `display` becomes DISPLAY (empty:
    // DISPLAY is removed); `environment` adds or replaces variables ("NAME", "value").
    ChildProcess(std::vector<std::string> argv, const std::string& display,
                 std::vector<std::pair<std::string, std::string>> environment = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    pid_t pid() const;
    // True while the child has not ended (reaps it when it has).
    bool running();
    // Waits for the child to end; false on timeout (the child keeps running).
    bool wait(milliseconds timeout);
    // Sends `signal` (SIGKILL by default) and waits for the child to end.
    void kill(int signal = 9);

    // After the child ended: exited() says it returned or called exit, exitCode() is then its
    // status; otherwise termSignal() is the signal that ended it. -1 where not applicable.
    bool exited() const;
    int exitCode() const;
    int termSignal() const;
    // "exit status 1", "signal 6", "running": for assertion messages.
    std::string describeStatus() const;

    // Everything the child wrote so far (complete once it has ended).
    std::string standardOutput() const;
    std::string standardError() const;
    // Waits until standard error contains `text`; false on timeout.
    bool waitForStandardError(const std::string& text, milliseconds timeout) const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The built demo (QUORVANE_DEMO_BINARY) on `display`.
ChildProcess startDemo(const std::string& display,
                       std::vector<std::pair<std::string, std::string>> environment = {});

// ---------------------------------------------------------------------------------------------
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};
std::string toString(const Rect& rect); // "683x384+341+192"

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// An RGB image, rows top to bottom, 3 bytes a pixel.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    bool empty() const { return width <= 0 || height <= 0; }
    Rgb at(int x, int y) const;
    Image crop(const Rect& rect) const; // clipped to the image
    // Pixels within `tolerance` (per channel) of `colour`, over the whole image.
    int countNear(Rgb colour, int tolerance = 0) const;
    // Writes a PNG file; false when it cannot be written.
    bool savePng(const std::string& path) const;
};

// A binary PPM file ("P6 <width> <height> 255", then RGB rows), as grim writes; empty when the
// file is not one.
Image readPpm(const std::string& path);

// The demo's colours on the screen: the scene's clear colour (0.3, 0.5, 0.9) and the lit cube.
const Rgb SCENE_BLUE{77, 128, 230};
const Rgb CUBE_WHITE{255, 255, 255};

// How the demo's frame fits an image of the window's client area: an empty string when it fills
// it exactly, otherwise what is wrong. The offscreen image is stretched over the viewport
// g_windowWidth x g_windowHeight, so with those globals equal to the real client size the scene
// reaches every edge and the cube sits in the middle; smaller globals leave black bands at the
// top and right, larger ones push the cube off centre, a window that shows no frame is black.
std::string frameFit(const Image& clientArea);

// The items of a window's 32-bit property (atoms, windows, cardinals); empty when it has none.
std::vector<unsigned long> property32(_XDisplay* d, XWindow w, const char* property);

// Directory for screenshots: $QUORVANE_SCREENSHOT_DIR, else <build dir>/screenshots; created on
// first use.
std::string screenshotDirectory();

// A connection to an X display for tests. Windows are top-level client windows (the ones with
// the title), found anywhere in the tree, since a window manager reparents them into frames.
class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return m_display != nullptr; }
    std::string displayName() const; // as it was opened, ":N"
    _XDisplay* display() const { return m_display; }
    XWindow root() const;
    int screenWidth() const;
    int screenHeight() const;

    // Windows whose _NET_WM_NAME or WM_NAME is exactly `title`, in any map state.
    std::vector<XWindow> findWindows(const std::string& title) const;
    // The first such window that is viewable (mapped, with mapped ancestors); None if none is.
    XWindow findViewableWindow(const std::string& title) const;
    // Waits for a viewable window with this title; 0 on timeout, or as soon as `owner` (when
    // given) has ended.
    XWindow waitForWindow(const std::string& title, milliseconds timeout,
                          ChildProcess* owner = nullptr) const;
    bool isViewable(XWindow window) const;
    // Whether the keyboard focus is on the window or inside it; waits for that to hold.
    bool hasFocus(XWindow window) const;
    bool waitForFocus(XWindow window, milliseconds timeout) const;
    std::string title(XWindow window) const;

    // The client area in root coordinates; {0,0,0,0} when the window is gone.
    Rect clientRect(XWindow window) const;
    // Waits until the client area equals `expected`; false on timeout.
    bool waitForClientRect(XWindow window, const Rect& expected, milliseconds timeout) const;

    // XTest input. Keys by keysym (XK_Return, XK_a, ...), modifiers as keysyms too
    // (XK_Alt_L, XK_Shift_L, XK_Control_L), pressed before and released after the key.
    void keyTap(XKeySym key, std::initializer_list<XKeySym> modifiers = {});
    void keyPress(XKeySym key);
    void keyRelease(XKeySym key);
    // Types ASCII text, holding Shift where the character needs it.
    void typeText(const std::string& text);
    void mouseMove(int x, int y); // root coordinates
    void mousePress(int button);  // 1 left, 2 middle, 3 right
    void mouseRelease(int button);
    // Press at `from`, move in `steps` even steps to `to` with `stepDelay` between, release.
    void mouseDrag(int button, int fromX, int fromY, int toX, int toY, int steps = 10,
                   milliseconds stepDelay = milliseconds(10));

    // What a window manager's close button does: a WM_DELETE_WINDOW client message.
    void sendDeleteWindow(XWindow window);
    // Asks the running window manager to close the window (_NET_CLOSE_WINDOW, which openbox
    // turns into WM_DELETE_WINDOW); false when no window manager is running.
    bool closeThroughWindowManager(XWindow window);
    bool windowManagerRunning() const;

    // The whole screen as it is now.
    Image screenshot() const;
    // Takes a screenshot, saves it as <screenshotDirectory()>/<name>.png and returns it.
    Image saveScreenshot(const std::string& name) const;

    void sync() const;

  private:
    unsigned char keycode(XKeySym key) const;
    Image image(XWindow drawable, int width, int height) const;

    _XDisplay* m_display = nullptr;
};

// ICCCM's WM_STATE of a window: NormalState (1), IconicState (3), or WithdrawnState (0) without
// one.
long wmStateOf(_XDisplay* display, XWindow window);

} // namespace test_support
