#include "tests/support/desktop_driver.h"

#include "tests/support/desktop.h"
#include "tests/support/wayland_desktop.h"

#include <algorithm>

namespace test_support {

using namespace std::chrono_literals;

DesktopDriver::~DesktopDriver() = default;

std::string DesktopDriver::startDemo(const Environment& environment) {
    if (!launchDemo(environment) || !m_demo || !m_demo->started())
        return "the demo did not start";
    const std::string shown = waitForWindow(DEMO_TITLE);
    if (!shown.empty())
        return shown;
    // Its first frames: the scene's colour along the client area's right edge (the overlay is
    // at the left) and the lit face in the middle.
    Image screen;
    Rect area;
    const bool drawn = waitForPicture(
        [&](const Image& s) {
            area = clientArea();
            return area.width > 0 &&
                   near(s.at(area.x + area.width - 3, area.y + 3), SCENE_BLUE, 1) &&
                   near(s.at(area.x + area.width - 3, area.y + area.height - 3), SCENE_BLUE, 1) &&
                   near(s.at(area.x + area.width / 2, area.y + area.height / 2), CUBE_WHITE, 0);
        },
        &screen, DEMO_START_TIMEOUT);
    if (!drawn) {
        save(screen, "no_first_frame");
        return "no frame of the scene in the client area " + toString(area) + "; see desktops_" +
               m_name + "_no_first_frame.png";
    }
    return "";
}

std::string DesktopDriver::waitForWindow(const std::string& title, milliseconds timeout) {
    // A program that shows windows of its own, none of them this one, has plainly not shown it
    // (a wrong title, an error box instead): that is known within moments, not at the timeout.
    // The grace lets a desktop finish mapping and naming what it shows.
    const auto grace = 2s;
    auto since = std::chrono::steady_clock::time_point::max();
    std::string instead;
    bool found = false;
    waitUntil(
        [&] {
            if (!m_demo->running())
                return true;
            const std::vector<ShownWindow> shown = demoWindows();
            instead.clear();
            for (const ShownWindow& w : shown) {
                if (w.title == title && w.rect.width > 0)
                    return found = true;
                instead += (instead.empty() ? "\"" : ", \"") + w.title + "\"";
            }
            if (shown.empty()) {
                since = std::chrono::steady_clock::time_point::max();
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            since = std::min(since, now);
            return now - since >= grace;
        },
        timeout, 50ms);
    if (found)
        return "";
    if (!m_demo->running())
        return "no window \"" + title + "\": the demo ended (" + m_demo->describeStatus() + ")\n" +
               m_demo->standardError();
    if (!instead.empty())
        return "no window \"" + title + "\": the demo shows " + instead + " instead\n" +
               m_demo->standardError();
    return "no window \"" + title + "\" within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           " s\n" + m_demo->standardError();
}

Rect DesktopDriver::clientArea(const std::string& title) {
    for (const ShownWindow& w : demoWindows())
        if (w.title == title)
            return w.rect;
    return {};
}

bool DesktopDriver::waitForExit(milliseconds timeout) {
    return m_demo && m_demo->wait(timeout);
}

void DesktopDriver::stopDemo() {
    if (!m_demo)
        return;
    m_demo->kill();
    waitUntil([&] { return demoWindows().empty(); }, DEMO_ACTION_TIMEOUT, 50ms);
    m_demo.reset();
}

std::string DesktopDriver::boxText() const {
    const std::string err = m_demo ? m_demo->standardError() : "";
    const size_t at = err.find("Error: ");
    return at == std::string::npos ? "" : err.substr(at + 7);
}

bool DesktopDriver::waitForPicture(const std::function<bool(const Image&)>& condition,
                                   Image* screen, milliseconds timeout) {
    return waitUntil(
        [&] {
            *screen = screenshot();
            return !screen->empty() && condition(*screen);
        },
        timeout, 100ms);
}

void DesktopDriver::save(const Image& screen, const std::string& what) const {
    screen.savePng(screenshotDirectory() + "/desktops_" + m_name + "_" + what + ".png");
}

std::string DesktopDriver::fullScreenRecord(bool, bool) {
    return "";
}

std::string DesktopDriver::fullScreenRequestFollowsRecord() {
    return "";
}

const std::vector<Session>& sessions() {
    // Measured: where each desktop opens the window, which input reaches it, what it does on
    // its own.
    static const std::vector<Session> all = [] {
        Capabilities x11; // a window manager that does what the program asks
        x11.desktopFullScreen = true;
        Capabilities bare = x11; // no window manager: nobody but the program changes the window
        bare.desktopFullScreen = false;
        Capabilities i3 = x11; // tiles, refuses to minimise, ends full screen on a focus change
        i3.keepsPlacement = false;
        i3.minimisesOnFocusLoss = false;
        // weston's X11 back end does not follow XTest's pointer jumps, weston places windows
        // where it likes and never minimises; it has no command to close or switch full screen.
        Capabilities weston;
        weston.keepsPlacement = false;
        weston.drags = false;
        weston.minimisesOnFocusLoss = false;
        weston.desktopFullScreen = false;
        weston.desktopClose = false;
        // openbox and mutter keep a window that has no sizing border at its size: they do not
        // make it full screen by themselves.
        Capabilities fixed = x11;
        fixed.desktopFullScreen = false;
        Capabilities sway = x11; // floats the window where it asks, never minimises
        sway.minimisesOnFocusLoss = false;
#if QUORVANE_TEST_DRIVERS_WAYLAND
        Capabilities westonNative = weston; // and no other client to take the focus
        westonNative.focusAway = false;
        // mutter and KWin on Wayland place the window themselves and minimise a full-screen one
        // that loses the focus; neither has a binding of its own to switch full screen; ALT+F4
        // is their close.
        Capabilities gnomeKde = x11;
        gnomeKde.keepsPlacement = false;
        gnomeKde.desktopFullScreen = false;
#endif
        Capabilities wine = bare; // Wine on an X server alone: no other Windows program here
        wine.focusAway = false;
        std::vector<Session> list = {
            {"Bare", bare, [] { return makeX11Driver("Bare", DesktopKind::Bare); }},
            {"Openbox", fixed, [] { return makeX11Driver("Openbox", DesktopKind::Openbox); }},
            {"I3", i3, [] { return makeX11Driver("I3", DesktopKind::I3); }},
            {"Mutter", fixed, [] { return makeX11Driver("Mutter", DesktopKind::Mutter); }},
            {"KWin", x11, [] { return makeX11Driver("KWin", DesktopKind::KWin); }},
            {"Weston", weston, [] { return makeX11Driver("Weston", DesktopKind::Weston); }},
            {"Sway", sway, [] { return makeX11Driver("Sway", DesktopKind::Sway); }},
            {"Wine", wine, [] { return makeWineDriver("Wine"); }},
        };
#if QUORVANE_TEST_DRIVERS_WAYLAND
        list.push_back({"WaylandSway", sway, [] { return makeWaylandDriver("WaylandSway", true); }});
        list.push_back({"WaylandWeston", westonNative,
                        [] { return makeWaylandDriver("WaylandWeston", false); }});
        list.push_back({"WaylandGnome", gnomeKde, [] {
                            return makeGnomeKdeDriver("WaylandGnome", WaylandDesktopKind::Gnome);
                        }});
        list.push_back({"WaylandKde", gnomeKde, [] {
                            return makeGnomeKdeDriver("WaylandKde", WaylandDesktopKind::Kde);
                        }});
#endif
        return list;
    }();
    return all;
}

std::vector<Session> sessionsWith(bool Capabilities::*capability) {
    std::vector<Session> with;
    for (const Session& s : sessions())
        if (s.capabilities.*capability)
            with.push_back(s);
    return with;
}

} // namespace test_support
