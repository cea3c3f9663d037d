// An Xorg server on the dummy video driver, for tests that need several monitors: one X screen
// whose outputs are laid out with xrandr like monitors side by side, one of them primary. Xvfb has
// a single output, so it cannot show where a window lands among monitors.
//
//   test_support::DummyXorg server({{0, 0, 1280, 720, false}, {1280, 0, 1920, 1080, true}});
//   if (!server.running()) GTEST_SKIP() << server.skipReason();
//   server.startWindowManager(test_support::DummyXorg::WindowManager::Openbox);
//
// Xorg runs as root only (the dummy driver needs no device, but the server insists), with a
// private configuration, log file and configuration directory, so nothing of the machine's own
// X set-up is read.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class DummyXorg {
  public:
    struct Monitor {
        int x = 0, y = 0, width = 0, height = 0;
        bool primary = false;
    };
    enum class WindowManager { Bare, Openbox, Mutter };

    explicit DummyXorg(std::vector<Monitor> monitors);
    ~DummyXorg();
    DummyXorg(const DummyXorg&) = delete;
    DummyXorg& operator=(const DummyXorg&) = delete;

    bool running() const { return m_server > 0; }
    // Why the server is not running (not root, the driver is not installed, it failed).
    const std::string& skipReason() const { return m_skipReason; }
    const std::string& display() const { return m_display; } // ":N"
    const std::vector<Monitor>& monitors() const { return m_monitors; }
    const Monitor& primary() const;

    // Starts the window manager and waits until it manages the screen. Mutter arranges the
    // outputs itself when it starts, so the layout is applied again afterwards. False when it
    // did not come up (the reason goes to skipReason()).
    bool startWindowManager(WindowManager windowManager);
    // Lays the outputs out as `monitors` (xrandr) and waits until the server reports that layout.
    bool applyLayout(const std::vector<Monitor>& monitors);
    // Gives the outputs the modes a later layout needs, without laying them out: to mutter a mode
    // added while it runs is a new monitor, which it arranges itself, racing the layout.
    bool addModes(const std::vector<Monitor>& monitors);
    // Whether the server's monitor list is the layout asked for.
    bool layoutIsCurrent() const;

  private:
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
    std::string m_display;
    std::string m_directory; // configuration and log
    std::string m_skipReason;
    std::vector<Monitor> m_monitors;
    std::vector<std::string> m_modes; // mode names already made with --newmode
    std::vector<std::string> m_added; // "output mode" pairs already given with --addmode
};

} // namespace test_support
