// The Wayland desktops most people run, for end-to-end tests: GNOME's mutter and KDE's KWin as
// native Wayland compositors, each nested in a private Xvfb whose screen shows the compositor's
// output and whose keyboard and mouse (XTest) are the compositor's seat. Each runs under a bus of
// its own (dbus-run-session) in a runtime directory of its own, leads a process group of its own
// and is ended with the object, together with its Xvfb.
//
//   test_support::WaylandDesktop kde(test_support::WaylandDesktopKind::Kde, 1920, 1080, 1.5);
//   if (!kde.missingTool().empty()) GTEST_SKIP() << kde.missingTool() << " is not installed";
//   ASSERT_EQ("", kde.failure());
//   ChildProcess demo({QUORVANE_DEMO_BINARY}, "", kde.environment());
//   XClient user(kde.xDisplay()); // what the user sees and types
#pragma once

#include "tests/support/e2e.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace test_support {

class XServer;

enum class WaylandDesktopKind { Gnome, Kde };

// "Gnome", "Kde": usable in test names.
const char* waylandDesktopName(WaylandDesktopKind kind);

class WaylandDesktop {
  public:
    // One output of width x height physical pixels at `scale` (mutter: its dummy monitor's scale,
    // a fraction through its experimental framebuffer scaling, whose nested window then shows
    // the logical size; KWin: any, fractions included, its output then width / scale logical
    // pixels wide). The compositor draws nothing of its own but its background and the windows'
    // frames.
    WaylandDesktop(WaylandDesktopKind kind, int width, int height, double scale);
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    WaylandDesktopKind kind() const { return m_kind; }
    // The program this desktop needs and that is not installed; empty when all are.
    const std::string& missingTool() const { return m_missing; }
    // Why the desktop did not start; empty once it runs.
    const std::string& failure() const { return m_failure; }

    int width() const { return m_width; } // physical pixels
    int height() const { return m_height; }
    double scale() const { return m_scale; }
    // The Xvfb the compositor's output is shown in and its seat's devices come from.
    const std::string& xDisplay() const;
    const std::string& runtimeDir() const { return m_runtimeDir; }
    const std::string& socketName() const { return m_socket; }

    // XDG_RUNTIME_DIR and WAYLAND_DISPLAY for a client of the compositor (DISPLAY is for the
    // caller to remove).
    std::vector<std::pair<std::string, std::string>> environment() const;
    // What the compositor logged so far.
    std::string log() const;
    // The compositor's output, as the Xvfb shows it; empty when it cannot be taken.
    Image screenshot() const;
    // Kills the compositor at once (SIGKILL), as a crash would; the object only cleans up after.
    void kill();

  private:
    bool waitUntilUp(int timeoutMs);
    void stop();

    WaylandDesktopKind m_kind;
    int m_width, m_height;
    double m_scale;
    std::string m_missing;
    std::string m_failure;
    std::string m_runtimeDir;
    std::string m_socket = "wayland-quorvane";
    std::unique_ptr<XServer> m_server;
    pid_t m_group = -1;
};

} // namespace test_support
