// The driver for the Windows build: the cross-built quorvane-demo.exe under Wine on an Xvfb of
// its own, no window manager, driven through XTest. One Wine prefix, set to Windows 10, serves
// the driver's life. Wine leaves caption and frame to a window manager, so with none the X window
// is the client area and the 2-pixel client edge Wine draws itself. With no window manager the
// keyboard focus follows the pointer: keys go to the window under it, so the pointer is put on
// the demo's window before each key.
#include "tests/support/desktop_driver.h"
#include "tests/support/wine.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {
namespace {

using namespace std::chrono_literals;

const int CLIENT_EDGE = 2;

class WineDriver : public DesktopDriver {
  public:
    explicit WineDriver(const char* name) : DesktopDriver(name) {
        m_wine = findWine();
        if (m_wine.empty()) {
            m_missing = "wine64";
        } else if (access(findWindowsExecutable().c_str(), R_OK) != 0) {
            m_missing = findWindowsExecutable() + " (scripts/cross-build-windows builds it)";
        }
        if (!m_missing.empty()) {
            // Where everything is installed and built, a missing part is a failure.
            if (wineRequired())
                m_failure = m_missing + " is missing";
            return;
        }
        m_server = std::make_unique<XServer>(1920, 1080);
        m_prefix = std::make_unique<WinePrefix>(findWineServer(m_wine));
        if (!m_server->running() || !m_prefix->created()) {
            m_failure = "no X server or no prefix directory";
            return;
        }
        m_x = std::make_unique<XClient>(m_server->display());
        // Creating the prefix takes several seconds; doing it first keeps it out of the
        // program's start-up and tells a broken Wine apart from a broken demo. Then the version
        // users have: Windows 10.
        for (std::vector<std::string> step :
             {std::vector<std::string>{m_wine, "wineboot", "--init"},
              std::vector<std::string>{m_wine, "winecfg", "-v", "win10"}}) {
            ChildProcess run(step, m_server->display(), m_prefix->environment());
            if (!run.started() || !run.wait(180s) || run.exitCode() != 0) {
                m_failure =
                    step[1] + " failed: " + run.describeStatus() + "\n" + run.standardError();
                return;
            }
        }
        m_prefix->keepRunning(m_wine, m_server->display());
    }

    ~WineDriver() override {
        stopDemo();
        m_prefix.reset();
    }

    std::string missingTool() const override { return m_failure.empty() ? m_missing : ""; }
    std::string failure() const override { return m_failure; }
    Rect output() const override { return {0, 0, 1920, 1080}; }

    bool launchDemo(const Environment& extra) override {
        // The prefix's environment, with the message box trace (the box's text) and `extra`
        // replacing what they name: the child's environment would keep the first of two.
        Environment env = m_prefix->environment();
        Environment wanted = {{"WINEDEBUG", "-all,+msgbox"}};
        wanted.insert(wanted.end(), extra.begin(), extra.end());
        for (const auto& [name, value] : wanted) {
            bool replaced = false;
            for (auto& entry : env)
                if (entry.first == name) {
                    entry.second = value;
                    replaced = true;
                }
            if (!replaced)
                env.emplace_back(name, value);
        }
        m_demo = std::make_unique<ChildProcess>(
            std::vector<std::string>{m_wine, findWindowsExecutable()}, m_server->display(), env);
        return m_demo->started();
    }

    std::vector<ShownWindow> demoWindows() override {
        std::vector<ShownWindow> shown;
        if (!m_demo || !m_demo->started())
            return shown;
        for (XWindow w : m_x->viewableWindowsOf(m_demo->pid())) {
            Rect r = m_x->clientRect(w);
            const std::string title = m_x->title(w);
            if (title == DEMO_TITLE && r != output())
                r = {r.x + CLIENT_EDGE, r.y + CLIENT_EDGE, r.width - 2 * CLIENT_EDGE,
                     r.height - 2 * CLIENT_EDGE};
            if (r.width > 0)
                shown.push_back({title, r});
        }
        return shown;
    }

    std::string boxText() const override {
        return m_demo ? tracedBoxText(m_demo->standardError()) : "";
    }

    void key(Key key, bool alt) override {
        pointAtTheDemo();
        static const XKeySym syms[] = {XK_Escape, XK_Return, XK_space, XK_h, XK_v, XK_KP_Enter};
        if (alt)
            m_x->keyTap(syms[static_cast<int>(key)], {XK_Alt_L});
        else
            m_x->keyTap(syms[static_cast<int>(key)]);
    }

    void drag(Button button, int fromX, int fromY, int toX, int toY, int steps) override {
        static const int buttons[] = {1, 2, 3};
        m_pointerX = m_pointerY = -1;
        m_x->mouseDrag(buttons[static_cast<int>(button)], fromX, fromY, toX, toY, steps);
    }

    Image screenshot() override { return m_x->screenshot(); }

    bool minimised() override { return clientArea().width == 0; }
    bool focusOther() override { return false; }
    bool focusDemo() override { return false; }
    void closeOther() override {}

    bool close(const std::string& title) override {
        for (XWindow w : m_x->viewableWindowsOf(m_demo->pid()))
            if (m_x->title(w) == title) {
                // What a window manager's close button sends.
                m_x->sendDeleteWindow(w);
                m_x->sync();
                return true;
            }
        return false;
    }

    bool desktopFullScreen(bool) override { return false; }
    // Wine's WGL passes the swap interval to Mesa's GLX, which has it on Xvfb.
    bool swapControl() override { return true; }

  private:
    // The pointer on the demo's window (its box first, which is on top).
    void pointAtTheDemo() {
        Rect target;
        for (const ShownWindow& w : demoWindows())
            if (target.width == 0 || w.title != DEMO_TITLE)
                target = w.rect;
        if (target.width == 0)
            return;
        const int x = target.x + target.width / 2, y = target.y + target.height / 2;
        if (x != m_pointerX || y != m_pointerY) {
            m_x->mouseMove(x, y);
            m_x->sync();
            m_pointerX = x;
            m_pointerY = y;
        }
    }

    std::string m_wine;
    std::string m_missing;
    std::string m_failure;
    std::unique_ptr<XServer> m_server;
    std::unique_ptr<WinePrefix> m_prefix;
    std::unique_ptr<XClient> m_x;
    int m_pointerX = -1, m_pointerY = -1;
};

} // namespace

std::unique_ptr<DesktopDriver> makeWineDriver(const char* name) {
    return std::make_unique<WineDriver>(name);
}

} // namespace test_support
