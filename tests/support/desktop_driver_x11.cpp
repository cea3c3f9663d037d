// The driver for X sessions: an X server alone or with a window manager (openbox, i3, mutter,
// KWin), and XWayland under weston and sway (desktop.h starts them). The demo's windows are found
// by their _NET_WM_PID; keys and the pointer go through XTest on the display whose keyboard and
// mouse the user has (weston's Xvfb), or through wtype on sway, where XTest into XWayland loses the
// modifiers.
#include "tests/support/desktop.h"
#include "tests/support/desktop_driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <GL/glx.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {
namespace {

using namespace std::chrono_literals;

const char* const OTHER_TITLE = "Other window";

bool hasState(Display* d, Window w, const char* state) {
    for (unsigned long a : property32(d, w, "_NET_WM_STATE"))
        if (a == XInternAtom(d, state, False))
            return true;
    return false;
}

std::string stateNames(Display* d, Window w) {
    std::string names;
    for (unsigned long a : property32(d, w, "_NET_WM_STATE")) {
        char* name = XGetAtomName(d, a);
        names += std::string(names.empty() ? "" : " ") + (name ? name : "?");
        if (name)
            XFree(name);
    }
    return names.empty() ? "(none)" : names;
}

bool bypassesCompositor(Display* d, Window w) {
    const std::vector<unsigned long> value = property32(d, w, "_NET_WM_BYPASS_COMPOSITOR");
    return value.size() == 1 && value[0] == 1;
}

class X11Driver : public DesktopDriver {
  public:
    X11Driver(const char* name, DesktopKind kind)
        : DesktopDriver(name), m_kind(kind), m_desktop(kind, 1920, 1080) {
        if (!m_desktop.missingTool().empty() || !m_desktop.failure().empty())
            return;
        m_x = std::make_unique<XClient>(m_desktop.display());
        m_input = std::make_unique<XClient>(
            m_desktop.userDisplay().empty() ? m_desktop.display() : m_desktop.userDisplay());
        if (!m_x->connected() || !m_input->connected())
            m_failure = "cannot connect to " + m_desktop.display();
        // weston draws its pointer where it last learnt the user display's pointer to be (at
        // times the middle of the screen, over the window). At the left edge below the window it
        // covers nothing the picture checks look at.
        if (m_kind == DesktopKind::Weston && m_failure.empty()) {
            m_input->mouseMove(0, 720);
            m_input->sync();
        }
    }

    std::string missingTool() const override { return m_desktop.missingTool(); }
    std::string failure() const override {
        return m_desktop.failure().empty() ? m_failure : m_desktop.failure();
    }
    Rect output() const override { return {0, 0, 1920, 1080}; }

    bool launchDemo(const Environment& environment) override {
        m_window = 0;
        m_demo = std::make_unique<ChildProcess>(
            test_support::startDemo(m_desktop.display(), environment));
        return m_demo->started();
    }

    std::vector<ShownWindow> demoWindows() override {
        std::vector<ShownWindow> shown;
        if (!m_demo || !m_demo->started())
            return shown;
        for (const auto& [window, title] : windowsOfDemo()) {
            Rect rect = m_x->clientRect(window);
            // weston shows an XWayland window where it likes, not where its X position says:
            // the scene on the screen is where the main window is.
            if (m_kind == DesktopKind::Weston && title == DEMO_TITLE)
                rect = sceneOnScreen(screenshot());
            if (title == DEMO_TITLE)
                m_window = window;
            shown.push_back({title, rect});
        }
        return shown;
    }

    void stopDemo() override {
        DesktopDriver::stopDemo();
        // weston goes on showing an XWayland window's last picture for a moment after the
        // window has gone; the next case must not take it for its own.
        if (m_kind == DesktopKind::Weston)
            waitUntil([&] { return sceneOnScreen(screenshot()).width == 0; }, DEMO_ACTION_TIMEOUT,
                      50ms);
    }

    void key(Key key, bool alt) override {
        if (m_kind == DesktopKind::Sway) {
            // sway's keyboard: wtype's virtual keyboard, through the compositor as a real one.
            // Keys typed at once after the keymap are lost while sway is busy: it is given a
            // moment first.
            static const char* const names[] = {"Escape", "Return", "space", "h", "v", "KP_Enter"};
            std::vector<std::string> keys = {"wtype", "-s", "300"};
            if (alt)
                keys.insert(keys.end(), {"-M", "alt"});
            keys.insert(keys.end(), {"-k", names[static_cast<int>(key)]});
            if (alt)
                keys.insert(keys.end(), {"-m", "alt"});
            m_desktop.run(keys);
            return;
        }
        static const XKeySym syms[] = {XK_Escape, XK_Return, XK_space, XK_h, XK_v, XK_KP_Enter};
        if (alt)
            m_input->keyTap(syms[static_cast<int>(key)], {XK_Alt_L});
        else
            m_input->keyTap(syms[static_cast<int>(key)]);
    }

    void drag(Button button, int fromX, int fromY, int toX, int toY, int steps) override {
        static const int buttons[] = {1, 2, 3};
        m_input->mouseDrag(buttons[static_cast<int>(button)], fromX, fromY, toX, toY, steps);
    }

    Image screenshot() override { return m_desktop.screenshot(); }

    std::string fullScreenRecord(bool fullScreen, bool programAsked) override {
        const XWindow w = mainWindow();
        Display* d = m_x->display();
        std::string problems;
        if (m_desktop.hasWindowManager() &&
            hasState(d, w, "_NET_WM_STATE_FULLSCREEN") != fullScreen)
            problems += "_NET_WM_STATE " + stateNames(d, w) + "; ";
        if (programAsked && bypassesCompositor(d, w) != fullScreen)
            problems += std::string("_NET_WM_BYPASS_COMPOSITOR ") +
                        (fullScreen ? "not set" : "still set") + "; ";
        return problems;
    }

    std::string fullScreenRequestFollowsRecord() override {
        const XWindow w = mainWindow();
        Display* d = m_x->display();
        if (!m_desktop.hasWindowManager() ||
            hasState(d, w, "_NET_WM_STATE_FULLSCREEN") == bypassesCompositor(d, w))
            return "";
        return "_NET_WM_STATE " + stateNames(d, w) + ", _NET_WM_BYPASS_COMPOSITOR " +
               (bypassesCompositor(d, w) ? "set" : "not set");
    }

    bool minimised() override {
        const XWindow w = mainWindow();
        Display* d = m_x->display();
        return wmStateOf(d, w) == IconicState || hasState(d, w, "_NET_WM_STATE_HIDDEN") ||
               !m_x->isViewable(w);
    }

    bool focusOther() override {
        Display* d = m_x->display();
        m_other = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 400, 300, 0, 0, 0x808080);
        XStoreName(d, m_other, OTHER_TITLE);
        XWMHints hints = {};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(d, m_other, &hints);
        XMapRaised(d, m_other);
        XSync(d, False);
        // Given the focus as soon as the window manager has it (i3 keeps a window behind a
        // full-screen one unmapped).
        return waitUntil([&] { return focus(OTHER_TITLE) && m_x->hasFocus(m_other); },
                         DEMO_ACTION_TIMEOUT);
    }

    bool focusDemo() override {
        const XWindow w = mainWindow();
        return waitUntil([&] { return focus(DEMO_TITLE) && m_x->hasFocus(w); },
                         DEMO_ACTION_TIMEOUT);
    }

    void closeOther() override {
        if (m_other && m_kind != DesktopKind::Weston)
            XDestroyWindow(m_x->display(), m_other);
        m_other = 0;
        m_x->sync();
    }

    bool close(const std::string& title) override {
        XWindow target = 0;
        for (const auto& [window, t] : windowsOfDemo())
            if (t == title)
                target = window;
        if (!target)
            return false;
        switch (m_kind) {
        case DesktopKind::Bare:
            // What a close button would send.
            m_x->sendDeleteWindow(target);
            m_x->sync();
            return true;
        case DesktopKind::I3:
            return m_desktop.run({"i3-msg", "[title=\"^" + title + "$\"] kill"}) == 0;
        case DesktopKind::Sway:
            return m_desktop.run({"swaymsg", "[title=\"^" + title + "$\"] kill"}) == 0;
        default:
            return m_x->closeThroughWindowManager(target);
        }
    }

    bool desktopFullScreen(bool on) override {
        const std::string criteria = "[title=\"^" + std::string(DEMO_TITLE) + "$\"]";
        switch (m_kind) {
        case DesktopKind::I3:
            return m_desktop.run(
                       {"i3-msg", criteria + " fullscreen " + (on ? "enable" : "disable")}) == 0;
        case DesktopKind::Sway:
            return m_desktop.run(
                       {"swaymsg", criteria + " fullscreen " + (on ? "enable" : "disable")}) == 0;
        default:
            // What a window manager's key binding or a task bar's menu does.
            return m_desktop.run({"wmctrl", "-r", DEMO_TITLE, "-b",
                                  std::string(on ? "add" : "remove") + ",fullscreen"}) == 0;
        }
    }

    bool swapControl() override {
        // Asked in a process of its own: the GL driver loaded here would stay for the rest of
        // the test binary.
        if (m_swapControl < 0) {
            FreshProcess probe(m_desktop.display(), [] {
                Display* display = XOpenDisplay(nullptr);
                const char* extensions =
                    display ? glXQueryExtensionsString(display, DefaultScreen(display)) : nullptr;
                const std::string list = extensions ? std::string(" ") + extensions + " " : "";
                _exit(list.find(" GLX_EXT_swap_control ") != std::string::npos ||
                              list.find(" GLX_MESA_swap_control ") != std::string::npos
                          ? 0
                          : 1);
            });
            probe.wait(DEMO_ACTION_TIMEOUT);
            m_swapControl = probe.exitCode() == 0 ? 1 : 0;
        }
        return m_swapControl == 1;
    }

  private:
    // The demo's viewable windows and their titles.
    std::vector<std::pair<XWindow, std::string>> windowsOfDemo() {
        std::vector<std::pair<XWindow, std::string>> windows;
        for (XWindow w : m_x->viewableWindowsOf(m_demo->pid()))
            windows.emplace_back(w, m_x->title(w));
        return windows;
    }

    XWindow mainWindow() {
        if (!m_window)
            demoWindows();
        return m_window;
    }

    // Gives the focus to the window with this title the way this desktop's users do.
    bool focus(const std::string& title) {
        switch (m_kind) {
        case DesktopKind::I3:
            return m_desktop.run({"i3-msg", "[title=\"^" + title + "$\"] focus"}) == 0;
        case DesktopKind::Sway:
            return m_desktop.run({"swaymsg", "[title=\"^" + title + "$\"] focus"}) == 0;
        case DesktopKind::Bare: {
            // No window manager: a task bar of the user's would map the window and focus it.
            XWindow w = 0;
            for (XWindow found : m_x->findWindows(title))
                w = found;
            if (!w)
                return false;
            XMapRaised(m_x->display(), w);
            m_x->sync();
            if (!waitUntil([&] { return m_x->isViewable(w); }, DEMO_ACTION_TIMEOUT))
                return false;
            XSetInputFocus(m_x->display(), w, RevertToParent, CurrentTime);
            m_x->sync();
            return true;
        }
        case DesktopKind::Weston:
            // weston gives the focus to a window when it appears and, when the focused one
            // goes, to the one below: the other window is closed to come back.
            if (title == OTHER_TITLE)
                return true;
            if (m_other)
                XDestroyWindow(m_x->display(), m_other);
            m_other = 0;
            m_x->sync();
            return true;
        default:
            return m_desktop.run({"wmctrl", "-a", title}) == 0;
        }
    }

    DesktopKind m_kind;
    Desktop m_desktop;
    std::string m_failure;
    std::unique_ptr<XClient> m_x;     // the display the program is on
    std::unique_ptr<XClient> m_input; // the user's keyboard and mouse
    XWindow m_window = 0;
    XWindow m_other = 0;
    int m_swapControl = -1;
};

} // namespace

std::unique_ptr<DesktopDriver> makeX11Driver(const char* name, DesktopKind kind) {
    return std::make_unique<X11Driver>(name, kind);
}

} // namespace test_support
