// A connection to an X display for tests: windows found by title, XTest input, a window
// manager's close, screenshots, properties.
#pragma once

#include "tests/support/image.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

// Xlib's macros (None, Bool, Status, ...) break GoogleTest, so this header keeps Xlib out: X ids
// and keysyms are plain integers here; include <X11/keysym.h> for the XK_ names.
struct _XDisplay;

namespace test_support {

class ChildProcess;
using std::chrono::milliseconds;
using XWindow = unsigned long; // an X window id; 0 is no window
using XKeySym = unsigned long;

// The items of a window's 32-bit property (atoms, windows, cardinals); empty when it has none.
std::vector<unsigned long> property32(_XDisplay* d, XWindow w, const char* property);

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
    // given) has ended; for the demo's main window (DEMO_TITLE) also once the demo has shown only
    // other windows for a moment (a wrong title, an error box instead), which it then says on
    // standard error.
    XWindow waitForWindow(const std::string& title, milliseconds timeout,
                          ChildProcess* owner = nullptr) const;
    // The viewable windows whose _NET_WM_PID is `pid`.
    std::vector<XWindow> viewableWindowsOf(pid_t pid) const;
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
