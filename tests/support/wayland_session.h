// Headless Wayland compositors for tests and the benchmark: sway (wlroots) or weston, each in a
// runtime directory of its own, started by the object and ended with it. Needs only POSIX and
// libwayland-client (the benchmark links this file too).
//
//   test_support::WaylandSession sway(test_support::Compositor::Sway, 1920, 1080);
//   if (!sway.missingTool().empty()) GTEST_SKIP() << sway.missingTool() << " is not installed";
//   ASSERT_EQ("", sway.failure());
//   ChildProcess demo(argv, "", sway.environment());
//
// sway refuses to run as root: it runs as nobody (setpriv) in a runtime directory of nobody's;
// root's clients still connect to its socket. Its headless back end has no input devices, so the
// session holds a virtual keyboard and a virtual pointer on its seat for as long as it runs, as a
// user's keyboard and mouse would be: wtype's own keyboard and sway's cursor commands then reach
// the focused window without the seat losing its keyboard between two keys.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace test_support {

enum class Compositor { Sway, Weston };

// One output of a sway session: its mode in physical pixels and its integer scale.
struct SwayOutput {
    int width = 1920, height = 1080, scale = 1;
};

const char* compositorName(Compositor compositor); // "sway", "weston"

class WaylandSession {
  public:
    // One output of width x height physical pixels at the integer scale, showing background()
    // where no window is (sway: no bar, no gaps, no borders, and windows float at the size they ask
    // for unless `tiling`, the pointer rests in the bottom right corner and is hidden 100 ms after
    // it last moved; weston: no panel, no seat).
    //
    // weston runs headless unless `xDisplay` names an X display: then it runs in a window there
    // (its X11 back end), with that display's keyboard and mouse as its seat (weston's headless
    // back end has none, so no window there is ever activated or gets a key).
    WaylandSession(Compositor compositor, int width = 1920, int height = 1080, int scale = 1,
                   bool tiling = false, const std::string& xDisplay = "");
    // sway with several outputs side by side from the left, top-aligned, configured as the
    // output names them (the first output also gives width(), height() and scale()). Headless
    // (HEADLESS-1, HEADLESS-2, ...) without a parent; with one, sway nested in the parent's sway
    // (wlroots' Wayland back end): its outputs WL-1, WL-2, ... are the parent's windows
    // "wlroots - WL-n", their modes the windows' sizes. Killing such a window unplugs the output,
    // `swaymsg create_output` adds one, and their scales can change at run time (the headless
    // back end of sway 1.7 cannot). The parent must outlive the nested session.
    explicit WaylandSession(const std::vector<SwayOutput>& outputs,
                            const WaylandSession* parent = nullptr);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // 0xRRGGBB, matching no colour of the demo: sway's own clear colour (no wallpaper client,
    // whose picture would come late), weston's configured shell background.
    unsigned background() const { return m_compositor == Compositor::Sway ? 0x3f3f3f : 0x204060; }

    Compositor compositor() const { return m_compositor; }
    // The program this compositor needs and that is not installed; empty when all are.
    const std::string& missingTool() const { return m_missing; }
    // Why the compositor did not start; empty once it runs.
    const std::string& failure() const { return m_failure; }
    bool running() const { return m_pid > 0 && m_failure.empty(); }

    pid_t pid() const { return m_pid; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int scale() const { return m_scale; }
    const std::string& runtimeDir() const { return m_runtimeDir; }
    const std::string& socketName() const { return m_socket; } // "wayland-1"
    std::string socketPath() const { return m_runtimeDir + "/" + m_socket; }
    const std::string& swaySocket() const { return m_swaySocket; } // sway's IPC; empty on weston

    // The variables a client of this compositor needs: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, and
    // SWAYSOCK on sway. DISPLAY is for the caller to remove.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // The same as "NAME=value" strings.
    std::vector<std::string> environmentStrings() const;

    // What the compositor has logged so far.
    std::string log() const;

    // Kills the compositor at once (SIGKILL), as a crash would; the object only cleans up after.
    void kill();

    // sway's keyboard and mouse (false on weston, whose headless back end has no seat). Keys are
    // evdev codes (KEY_ESC, KEY_H, ... of <linux/input-event-codes.h>); the modifiers are pressed
    // in order before the key and released after it, and the compositor learns the modifier
    // state as from a real keyboard. Pointer positions are in the layout's logical pixels.
    bool keyTap(unsigned key, std::initializer_list<unsigned> modifiers = {});
    bool key(unsigned key, bool pressed);
    bool pointerMove(int x, int y);
    bool pointerButton(bool pressed, unsigned button = 0x110); // BTN_LEFT
    // Press at `from`, `steps` even moves to `to`, release.
    bool pointerDrag(int fromX, int fromY, int toX, int toY, int steps = 10,
                     unsigned button = 0x110);

  private:
    void startSway(bool tiling, const WaylandSession* parent = nullptr);
    void startWeston(const std::string& xDisplay);
    bool spawn(std::vector<std::string> argv, std::vector<std::string> environment);
    bool waitUntilUp(int timeoutMs);
    void stop();

    struct Seat;

    Compositor m_compositor;
    int m_width, m_height, m_scale;
    std::vector<SwayOutput> m_outputs;
    int m_layoutWidth = 0, m_layoutHeight = 0; // all outputs, logical pixels
    std::string m_missing;
    std::string m_failure;
    std::string m_runtimeDir;
    std::string m_socket;
    std::string m_swaySocket;
    pid_t m_pid = -1;
    std::unique_ptr<Seat> m_seat;
};

// Whether a Wayland client can connect to the socket at `path` and the compositor advertises at
// least one wl_output whose current mode is width x height at `scale` (0: any size or scale);
// waits for the round trips, not longer than the compositor takes to answer.
bool waylandOutputReady(const std::string& path, int width, int height, int scale);

} // namespace test_support
