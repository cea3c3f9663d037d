// One way to drive the demo on every kind of session the end-to-end tests run it in: start it
// with the session's environment, find its windows, read where its client area is on the
// screen, type keys and drag the pointer, take screenshots, give the focus to another program
// and back, close it the desktop's way, let the desktop switch full screen by itself. Each kind
// of session has its driver (desktop_driver_x11.cpp: an X server alone or with a window manager,
// XWayland under weston and sway; desktop_driver_wayland.cpp: native Wayland on sway and weston;
// desktop_driver_wine.cpp: the Windows build under Wine), and a behaviour is written once, over
// the drivers (tests/test_e2e_desktops.cpp).
//
//   std::unique_ptr<DesktopDriver> driver = session.create();
//   ASSERT_EQ("", driver->failure());
//   ASSERT_EQ("", driver->startDemo());
//   driver->key(Key::Return, /*alt=*/true);
//   Image screen = driver->screenshot();
//
// Adding a session (a new desktop or compositor): write a DesktopDriver for it (or reuse one of
// the classes below with other settings), add one Session entry to sessions() in
// desktop_driver.cpp with its name and its capabilities, and add the name to the list of
// test_e2e_desktops sessions in tests/CMakeLists.txt (one CTest test each, so sessions run in
// parallel). Every behaviour whose capability the session has then runs on it; a behaviour the
// session cannot do is left out by its capability, never skipped inside a test.
#pragma once

#include "tests/support/e2e.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// The keys the demo answers; each driver types them on its own keyboard.
// (KeypadEnter: on Windows the keypad's Enter is VK_RETURN with the extended-key flag.)
enum class Key { Escape, Return, Space, H, V, KeypadEnter };
enum class Button { Left, Middle, Right };

// What a session can do, known before it starts: the behaviours that need something a session
// lacks are not instantiated for it.
struct Capabilities {
    // The window opens where the program puts it (centred); otherwise where the desktop likes.
    bool keepsPlacement = true;
    // Pointer drags reach the window at the positions the test gives.
    bool drags = true;
    // Another program's window can take the focus and give it back.
    bool focusAway = true;
    // The desktop minimises a full-screen window that asks for it on losing the focus (Win32's
    // rule); i3 and sway refuse.
    bool minimisesOnFocusLoss = true;
    // The desktop can put the window into full screen and take it out by itself (a window
    // manager's key binding or command).
    bool desktopFullScreen = false;
    // The desktop's own close (a title bar's close button, a window manager's close command).
    bool desktopClose = true;
};

// A window as the desktop shows it.
struct ShownWindow {
    std::string title;
    Rect rect; // its client area in screenshot pixels
};

class DesktopDriver {
  public:
    explicit DesktopDriver(std::string name) : m_name(std::move(name)) {}
    virtual ~DesktopDriver();
    DesktopDriver(const DesktopDriver&) = delete;
    DesktopDriver& operator=(const DesktopDriver&) = delete;

    const std::string& name() const { return m_name; }
    // A program the session needs that is not installed (the test is skipped); empty when all
    // are.
    virtual std::string missingTool() const = 0;
    // Why the session did not come up; empty once it runs.
    virtual std::string failure() const = 0;
    // The whole output (the screen), in screenshot pixels.
    virtual Rect output() const = 0;

    // Starts the demo with the session's environment and `environment`, and waits for its main
    // window to be shown with its first picture on the screen; empty then, otherwise what went
    // wrong. Fails within moments when the program has plainly not shown the window (it ended,
    // or shows other windows only) rather than at the timeout.
    std::string startDemo(const Environment& environment = {});
    // Starts the demo without waiting for anything.
    virtual bool launchDemo(const Environment& environment) = 0;
    ChildProcess& demo() { return *m_demo; }
    bool demoStarted() const { return m_demo != nullptr; }
    // Waits for a window of the demo titled `title` to be shown; empty when it is, otherwise
    // why not (as startDemo).
    std::string waitForWindow(const std::string& title, milliseconds timeout = DEMO_START_TIMEOUT);
    // The demo's windows that are shown now.
    virtual std::vector<ShownWindow> demoWindows() = 0;
    // The client area of the demo's window titled `title` in screenshot pixels, as the desktop
    // shows it now; empty when it shows none.
    Rect clientArea(const std::string& title = DEMO_TITLE);
    // Waits for the demo to end; false when it still runs after `timeout`.
    bool waitForExit(milliseconds timeout = DEMO_ACTION_TIMEOUT);
    // Ends a demo that still runs (killed), and waits until the desktop shows none of its
    // windows.
    virtual void stopDemo();
    // The text of the message box the demo showed, as the session reports it.
    virtual std::string boxText() const;

    // Input, as the user gives it, to the focused window.
    virtual void key(Key key, bool alt = false) = 0;
    // Press at `from`, move in even steps to `to`, release; positions in screenshot pixels.
    virtual void drag(Button button, int fromX, int fromY, int toX, int toY, int steps = 10) = 0;

    // What the user sees now, the whole output; empty when it cannot be taken.
    virtual Image screenshot() = 0;
    // Screenshots until `condition` holds for one; the last one taken in *screen.
    bool waitForPicture(const std::function<bool(const Image&)>& condition, Image* screen,
                        milliseconds timeout = DEMO_ACTION_TIMEOUT);
    // Saves a screenshot as <screenshotDirectory()>/desktops_<name>_<what>.png.
    void save(const Image& screen, const std::string& what) const;

    // Whether the desktop's own record of the demo's window says full screen; empty when it
    // agrees with `fullScreen`, otherwise what it says. Sessions without such a record agree.
    // `programAsked`: the program switched by itself, so what it asks the desktop for along with
    // full screen (X: to bypass the compositor) is checked too.
    virtual std::string fullScreenRecord(bool fullScreen, bool programAsked = true);
    // Whether what the program asks for along with full screen follows the desktop's record of
    // it (where the desktop ended full screen by itself, the program no longer asks); empty when
    // it does.
    virtual std::string fullScreenRequestFollowsRecord();
    // Whether the window is minimised (or hidden: not shown at all).
    virtual bool minimised() = 0;
    // Opens another program's window (Capabilities::focusAway) and gives it the focus; false
    // when that did not happen.
    virtual bool focusOther() = 0;
    // Gives the focus back to the demo's window, the way this desktop's users do.
    virtual bool focusDemo() = 0;
    // Closes the other program's window.
    virtual void closeOther() = 0;
    // The desktop closes the demo's window titled `title` (Capabilities::desktopClose).
    virtual bool close(const std::string& title = DEMO_TITLE) = 0;
    // The desktop switches the demo's window into full screen or out of it by itself
    // (Capabilities::desktopFullScreen).
    virtual bool desktopFullScreen(bool on) = 0;
    // Whether the GL driver offers a swap interval here, so that V changes something.
    virtual bool swapControl() = 0;

  protected:
    std::unique_ptr<ChildProcess> m_demo;

  private:
    std::string m_name;
};

// A kind of session the tests run in.
struct Session {
    const char* name; // in test names; tests/CMakeLists.txt runs test_e2e_desktops_<name>
    Capabilities capabilities;
    std::function<std::unique_ptr<DesktopDriver>()> create;
};

// Every session, and those with one capability.
const std::vector<Session>& sessions();
std::vector<Session> sessionsWith(bool Capabilities::*capability);

// Drivers (one file each).
enum class DesktopKind;
std::unique_ptr<DesktopDriver> makeX11Driver(const char* name, DesktopKind kind);
std::unique_ptr<DesktopDriver> makeWaylandDriver(const char* name, bool sway);
std::unique_ptr<DesktopDriver> makeWineDriver(const char* name);
enum class WaylandDesktopKind;
std::unique_ptr<DesktopDriver> makeGnomeKdeDriver(const char* name, WaylandDesktopKind kind);

} // namespace test_support
