// The driver for native Wayland sessions (wayland_session.h), no X display reaching the program:
// sway, headless, with its own virtual keyboard and pointer, its windows read from its tree
// (swaymsg); weston in a window of an Xvfb of its own, whose keyboard is weston's seat (XTest
// types there), its picture through weston's screenshooter. weston tells nobody about its windows:
// the demo's window is where its scene is on the output, its box where the output is not weston's
// background.
#include "tests/support/desktop_driver.h"
#include "tests/support/wayland_e2e.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test_support {
namespace {

using namespace std::chrono_literals;

const char* const APP_ID = "quorvane-demo";
// Another program's window: weston's simplest client, an xdg-shell toplevel of its own.
const char* const OTHER_PROGRAM = "weston-simple-shm";

class WaylandDriver : public DesktopDriver {
  public:
    WaylandDriver(const char* name, bool sway) : DesktopDriver(name), m_sway(sway) {
        if (!m_sway) {
            m_server = std::make_unique<XServer>(1920, 1080);
            if (!m_server->running()) {
                m_failure = "Xvfb did not start";
                return;
            }
            m_input = std::make_unique<XClient>(m_server->display());
        }
        m_session =
            std::make_unique<WaylandSession>(m_sway ? Compositor::Sway : Compositor::Weston, 1920,
                                             1080, 1, false, m_sway ? "" : m_server->display());
    }

    std::string missingTool() const override { return m_session ? m_session->missingTool() : ""; }
    std::string failure() const override {
        return !m_failure.empty() ? m_failure : m_session ? m_session->failure() : "";
    }
    Rect output() const override { return {0, 0, 1920, 1080}; }

    bool launchDemo(const Environment& environment) override {
        m_demo = std::make_unique<ChildProcess>(
            startInSession(*m_session, {QUORVANE_DEMO_BINARY}, environment));
        return m_demo->started();
    }

    std::vector<ShownWindow> demoWindows() override {
        std::vector<ShownWindow> shown;
        if (!m_demo || !m_demo->started())
            return shown;
        if (m_sway) {
            for (const SwayWindow& w : swayWindows(*m_session))
                if (w.pid == m_demo->pid() && w.visible)
                    shown.push_back({w.title, w.rect});
            return shown;
        }
        const Image screen = screenshot();
        const Rect scene = sceneOnScreen(screen);
        if (scene.width > 0 && scene.height > 0 && m_demo->running()) {
            shown.push_back({DEMO_TITLE, scene});
            return shown;
        }
        if (m_demo->standardError().find("Error: ") != std::string::npos) {
            const Rect drawn = notBackground(screen);
            if (drawn.width > 0)
                shown.push_back({"Error", drawn});
        }
        return shown;
    }

    void key(Key key, bool alt) override {
        if (m_sway) {
            static const unsigned codes[] = {KEY_ESC, KEY_ENTER, KEY_SPACE,
                                             KEY_H,   KEY_V,     KEY_KPENTER};
            if (alt)
                m_session->keyTap(codes[static_cast<int>(key)], {KEY_LEFTALT});
            else
                m_session->keyTap(codes[static_cast<int>(key)]);
            return;
        }
        // A key in weston's X window, which has the Xvfb's focus while the pointer is on it;
        // held like a finger, not released in the same instant.
        static const XKeySym syms[] = {XK_Escape, XK_Return, XK_space, XK_h, XK_v, XK_KP_Enter};
        m_input->mouseMove(960, 1079);
        if (alt)
            m_input->keyPress(XK_Alt_L);
        m_input->keyPress(syms[static_cast<int>(key)]);
        std::this_thread::sleep_for(30ms);
        m_input->keyRelease(syms[static_cast<int>(key)]);
        if (alt)
            m_input->keyRelease(XK_Alt_L);
        m_input->sync();
    }

    void drag(Button button, int fromX, int fromY, int toX, int toY, int steps) override {
        static const unsigned buttons[] = {BTN_LEFT, BTN_MIDDLE, BTN_RIGHT};
        m_session->pointerDrag(fromX, fromY, toX, toY, steps, buttons[static_cast<int>(button)]);
    }

    Image screenshot() override { return sessionScreenshot(*m_session); }

    std::string fullScreenRecord(bool fullScreen, bool) override {
        if (!m_sway)
            return "";
        for (const SwayWindow& w : swayWindows(*m_session))
            if (w.pid == m_demo->pid() && w.title == DEMO_TITLE)
                return (w.fullscreenMode == 1) == fullScreen
                           ? ""
                           : "sway's full screen mode " + std::to_string(w.fullscreenMode);
        return "sway shows no window of the demo";
    }

    bool minimised() override {
        // Neither compositor minimises; a window it does not show is hidden all the same.
        return clientArea().width == 0;
    }

    bool focusOther() override {
        m_other = std::make_unique<ChildProcess>(startInSession(*m_session, {OTHER_PROGRAM}));
        SwayWindow other;
        return waitForSwayWindow(*m_session, "simple-shm", DEMO_ACTION_TIMEOUT, &other,
                                 m_other.get()) &&
               waitUntil(
                   [&] {
                       swaymsg(*m_session,
                               {"[pid=" + std::to_string(m_other->pid()) + "]", "focus"});
                       return waitForSwayWindow(*m_session, "simple-shm", 1s, &other, m_other.get(),
                                                [](const SwayWindow& w) { return w.focused; });
                   },
                   DEMO_ACTION_TIMEOUT);
    }

    bool focusDemo() override {
        SwayWindow demo;
        return waitUntil(
            [&] {
                swaymsg(*m_session, {"[app_id=\"" + std::string(APP_ID) + "\"]", "focus"});
                return waitForSwayWindow(*m_session, DEMO_TITLE, 1s, &demo, m_demo.get(),
                                         [](const SwayWindow& w) { return w.focused; });
            },
            DEMO_ACTION_TIMEOUT);
    }

    void closeOther() override { m_other.reset(); }

    bool close(const std::string& title) override {
        return swaymsg(*m_session, {"[title=\"^" + title + "$\"]", "kill"});
    }

    bool desktopFullScreen(bool on) override {
        return swaymsg(*m_session, {"[app_id=\"" + std::string(APP_ID) + "\"]", "fullscreen",
                                    on ? "enable" : "disable"});
    }

    // Mesa's EGL on Wayland has a swap interval.
    bool swapControl() override { return true; }

  private:
    // The bounding box of what is not weston's background on its output.
    Rect notBackground(const Image& screen) const {
        const unsigned b = m_session->background();
        const Rgb background{static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 8),
                             static_cast<uint8_t>(b)};
        int left = screen.width, right = -1, top = screen.height, bottom = -1;
        for (int y = 0; y < screen.height; y += 2)
            for (int x = 0; x < screen.width; x += 2)
                if (!near(screen.at(x, y), background, 2)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0 || right - left < 40 || bottom - top < 40)
            return {};
        return {left, top, right - left + 1, bottom - top + 1};
    }

    bool m_sway;
    std::string m_failure;
    std::unique_ptr<XServer> m_server; // weston's window and seat
    std::unique_ptr<XClient> m_input;
    std::unique_ptr<WaylandSession> m_session;
    std::unique_ptr<ChildProcess> m_other;
};

} // namespace

std::unique_ptr<DesktopDriver> makeWaylandDriver(const char* name, bool sway) {
    return std::make_unique<WaylandDriver>(name, sway);
}

} // namespace test_support
