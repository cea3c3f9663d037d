// The driver for GNOME's mutter and KDE's KWin as native Wayland compositors (wayland_desktop.h),
// each nested in an Xvfb of its own: XTest into that Xvfb is the user's keyboard and mouse, its
// root window the user's screen. Neither tells a client about other clients' windows: the demo's
// window is where its scene is on the screen, its box what differs from the empty desktop, the
// other program's window (weston's simplest client) where its coloured rings are.
#include "tests/support/desktop_driver.h"
#include "tests/support/wayland_desktop.h"

#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace test_support {
namespace {

using namespace std::chrono_literals;

const char* const OTHER_PROGRAM = "weston-simple-shm";

// weston-simple-shm's rings: strongly coloured pixels that are neither the scene's blue nor the
// overlay's yellow.
bool ringColour(Rgb p) {
    const int high = std::max({p.r, p.g, p.b}), low = std::min({p.r, p.g, p.b});
    return high - low > 100 && !near(p, SCENE_BLUE, 12) && !(p.r > 160 && p.g > 160 && p.b < 120);
}

class GnomeKdeDriver : public DesktopDriver {
  public:
    GnomeKdeDriver(const char* name, WaylandDesktopKind kind)
        : DesktopDriver(name), m_desktop(std::make_unique<WaylandDesktop>(kind, 1920, 1080, 1.0)) {
        if (!m_desktop->missingTool().empty() || !m_desktop->failure().empty())
            return;
        m_input = std::make_unique<XClient>(m_desktop->xDisplay());
        if (!m_input->connected())
            m_failure = "no connection to the desktop's Xvfb";
        // The desktop as it is before any window: what a box is told apart from.
        waitUntil([&] { return !(m_empty = m_desktop->screenshot()).empty(); }, 10s);
    }

    std::string missingTool() const override { return m_desktop->missingTool(); }
    std::string failure() const override {
        return !m_failure.empty() ? m_failure : m_desktop->failure();
    }
    Rect output() const override { return {0, 0, 1920, 1080}; }

    bool launchDemo(const Environment& environment) override {
        Environment all = m_desktop->environment();
        all.insert(all.end(), environment.begin(), environment.end());
        m_demo =
            std::make_unique<ChildProcess>(std::vector<std::string>{QUORVANE_DEMO_BINARY}, "", all);
        return m_demo->started();
    }

    std::vector<ShownWindow> demoWindows() override {
        std::vector<ShownWindow> shown;
        if (!m_demo || !m_demo->running())
            return shown;
        const Image screen = screenshot();
        const Rect scene = sceneOnScreen(screen);
        if (scene.width > 0 && scene.height > 0) {
            shown.push_back({DEMO_TITLE, scene});
            return shown;
        }
        if (m_demo->standardError().find("Error: ") != std::string::npos) {
            const Rect drawn = changed(screen);
            if (drawn.width > 0)
                shown.push_back({"Error", drawn});
        }
        return shown;
    }

    // The compositor shows a closed window a while longer (mutter fades it out), where the next
    // demo's would be: the screen must show no scene before the next one starts.
    void stopDemo() override {
        DesktopDriver::stopDemo();
        waitUntil([&] { return sceneOnScreen(screenshot()).width == 0; }, DEMO_ACTION_TIMEOUT,
                  50ms);
    }

    void key(Key key, bool alt) override {
        static const XKeySym syms[] = {XK_Escape, XK_Return, XK_space, XK_h, XK_v, XK_KP_Enter};
        if (alt)
            m_input->keyTap(syms[static_cast<int>(key)], {XK_Alt_L});
        else
            m_input->keyTap(syms[static_cast<int>(key)]);
        m_input->sync();
    }

    void drag(Button button, int fromX, int fromY, int toX, int toY, int steps) override {
        m_input->mouseDrag(static_cast<int>(button) + 1, fromX, fromY, toX, toY, steps);
    }

    Image screenshot() override { return m_desktop->screenshot(); }

    bool minimised() override { return clientArea().width == 0; }

    // The new client gets the focus as it appears (both desktops give it to a new window).
    bool focusOther() override {
        m_other = std::make_unique<ChildProcess>(std::vector<std::string>{OTHER_PROGRAM}, "",
                                                 m_desktop->environment());
        return waitUntil(
            [&] {
                if (!m_other->running())
                    return false;
                const Image s = screenshot();
                int rings = 0;
                for (int y = 0; y < s.height; y += 2)
                    for (int x = 0; x < s.width; x += 2)
                        rings += ringColour(s.at(x, y));
                return rings > 2000;
            },
            DEMO_ACTION_TIMEOUT);
    }

    // ALT+TAB, as users of both desktops switch back.
    bool focusDemo() override {
        m_input->keyTap(XK_Tab, {XK_Alt_L});
        m_input->sync();
        return true;
    }

    void closeOther() override { m_other.reset(); }

    // ALT+F4, both desktops' close of the focused window; pressed again, as a user would, while
    // the desktop has not given the new window the focus yet.
    bool close(const std::string&) override {
        for (int attempt = 0; attempt < 8; ++attempt) {
            m_input->keyTap(XK_F4, {XK_Alt_L});
            m_input->sync();
            if (waitUntil([&] { return !m_demo->running(); }, 2s, 50ms))
                break;
        }
        return true;
    }

    bool desktopFullScreen(bool) override { return false; }

    // Mesa's EGL on Wayland has a swap interval.
    bool swapControl() override { return true; }

  private:
    // The bounding box of what differs from the empty desktop.
    Rect changed(const Image& screen) const {
        if (m_empty.width != screen.width || m_empty.height != screen.height)
            return {};
        int left = screen.width, right = -1, top = screen.height, bottom = -1;
        for (int y = 0; y < screen.height; y += 2)
            for (int x = 0; x < screen.width; x += 2)
                if (!near(screen.at(x, y), m_empty.at(x, y), 2)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0 || right - left < 40 || bottom - top < 40)
            return {};
        return {left, top, right - left + 1, bottom - top + 1};
    }

    std::string m_failure;
    std::unique_ptr<WaylandDesktop> m_desktop;
    std::unique_ptr<XClient> m_input;
    std::unique_ptr<ChildProcess> m_other;
    Image m_empty;
};

} // namespace

std::unique_ptr<DesktopDriver> makeGnomeKdeDriver(const char* name, WaylandDesktopKind kind) {
    return std::make_unique<GnomeKdeDriver>(name, kind);
}

} // namespace test_support
