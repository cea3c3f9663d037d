// Desktops as people have them, for end-to-end tests: an X server alone or with a window manager
// (openbox, i3, mutter, KWin), or a Wayland compositor whose XWayland the program connects to
// (weston, sway). Each is started by the test, in its own process group and private runtime
// directory, and ended with the object.
//
//   test_support::Desktop desktop(test_support::DesktopKind::Sway);
//   if (!desktop.missingTool().empty()) GTEST_SKIP() << desktop.missingTool() << " is not
//   installed"; ASSERT_EQ("", desktop.failure()); test_support::ChildProcess demo =
//   test_support::startDemo(desktop.display());
#pragma once

#include "tests/support/e2e.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class XServer;

enum class DesktopKind { Bare, Openbox, I3, Mutter, KWin, Weston, Sway };

// "Bare", "Openbox", ...: usable in test names.
const char* desktopName(DesktopKind kind);

class Desktop {
  public:
    explicit Desktop(DesktopKind kind, int width = 1920, int height = 1080);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    DesktopKind kind() const { return m_kind; }
    // The program this desktop needs and that is not installed; empty when all are.
    const std::string& missingTool() const { return m_missing; }
    // Why the desktop did not start; empty once it runs.
    const std::string& failure() const { return m_failure; }
    bool hasWindowManager() const { return m_kind != DesktopKind::Bare; }
    bool wayland() const { return m_kind == DesktopKind::Weston || m_kind == DesktopKind::Sway; }

    // The X display programs connect to (XWayland's on a Wayland compositor).
    const std::string& display() const { return m_display; }
    // The X display whose screen the user looks at and whose keyboard and mouse the user uses:
    // the same as display(), except for weston, which runs in a window of an Xvfb of its own;
    // empty for sway (headless: its picture comes from grim, input from wtype or its XWayland).
    const std::string& userDisplay() const { return m_userDisplay; }

    // Runs a program with the desktop's environment (DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
    // SWAYSOCK); its exit status (-1 when it did not end in time) and everything it printed.
    int run(std::vector<std::string> argv, std::string* output = nullptr) const;

    // What the user sees: the compositor's own picture on sway (grim), the user display's root
    // window otherwise. Empty when it cannot be taken.
    Image screenshot() const;

  private:
    bool startProcess(std::vector<std::string> argv, std::vector<std::string> environment);
    bool waitForWindowManager(const std::string& display, int timeoutMs);
    void startX11(int width, int height);
    void startWeston(int width, int height);
    void startSway(int width, int height);

    DesktopKind m_kind;
    std::string m_missing;
    std::string m_failure;
    std::string m_display;
    std::string m_userDisplay;
    std::string m_runtimeDir; // private XDG_RUNTIME_DIR
    std::string m_waylandSocket;
    std::string m_swaySocket;
    std::unique_ptr<XServer> m_server;
    pid_t m_group = -1; // the window manager's or compositor's process group
};

} // namespace test_support
