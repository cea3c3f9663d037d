// End-to-end test support on a Wayland compositor (wayland_session.h): programs run in the
// session, what the compositor shows (grim on sway, weston's screenshooter protocol), sway's view
// of its windows (swaymsg -t get_tree) and keys through wtype.
//
//   test_support::WaylandSession sway(test_support::Compositor::Sway);
//   test_support::ChildProcess demo = test_support::startInSession(sway, {QUORVANE_DEMO_BINARY});
//   test_support::SwayWindow w;
//   ASSERT_TRUE(test_support::waitForSwayWindow(sway, "quorvane-demo", DEMO_START_TIMEOUT, &w,
//                                               &demo));
//   test_support::Image screen = test_support::sessionScreenshot(sway);
#pragma once

#include "tests/support/e2e.h"
#include "tests/support/wayland_session.h"

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// A program in the session: its environment plus `environment`, DISPLAY removed.
ChildProcess startInSession(const WaylandSession& session, std::vector<std::string> argv,
                            std::vector<std::pair<std::string, std::string>> environment = {});

// Runs a program in the session to its end (at most 20 s); its exit status (-1: it did not end
// or was killed) and what it printed.
int runInSession(const WaylandSession& session, std::vector<std::string> argv,
                 std::string* output = nullptr);

// The whole output in physical pixels; empty when it cannot be taken.
Image sessionScreenshot(const WaylandSession& session);
// The same, also saved as <screenshotDirectory()>/<name>.png.
Image saveSessionScreenshot(const WaylandSession& session, const std::string& name);
// One output of sway's (grim -o), in its physical pixels; empty when it cannot be taken.
Image outputScreenshot(const WaylandSession& session, const std::string& output);

// A window as sway shows it. Rectangles are in the output's logical pixels.
struct SwayWindow {
    long id = 0;
    std::string appId;
    std::string title;
    int pid = 0;
    Rect rect; // the window's content (its surface), not counting borders
    bool focused = false;
    bool visible = false;
    bool floating = false;
    int fullscreenMode = 0; // 0 none, 1 the output, 2 global
    std::string shell;      // "xdg_shell", or "xwayland" for an X client
    std::string output;     // the output of its workspace ("HEADLESS-2")
};

// An output as sway lays it out.
struct SwayOutputState {
    std::string name;
    Rect rect; // in the layout's logical pixels
    double scale = 1.0;
    int modeWidth = 0, modeHeight = 0; // physical pixels
};
// sway's active outputs (get_outputs); empty when swaymsg fails.
std::vector<SwayOutputState> swayOutputs(const WaylandSession& session);

// sway's windows (the xdg-shell toplevels of every workspace), parsed from get_tree's JSON;
// empty when swaymsg fails.
std::vector<SwayWindow> swayWindows(const WaylandSession& session);
// The first window whose app_id or title is `name` and for which `condition` holds (nothing:
// any), waited for; false on timeout or as soon as `owner` (when given) ended.
bool waitForSwayWindow(const WaylandSession& session, const std::string& name, milliseconds timeout,
                       SwayWindow* found, ChildProcess* owner = nullptr,
                       const std::function<bool(const SwayWindow&)>& condition = {});
// Runs swaymsg with these arguments; true when it succeeded.
bool swaymsg(const WaylandSession& session, std::vector<std::string> arguments,
             std::string* output = nullptr);
// Keys through wtype's own virtual keyboard, e.g. {"-M", "alt", "-k", "Return", "-m", "alt"}.
bool wtype(const WaylandSession& session, std::vector<std::string> arguments);

// ---- A small JSON reader, enough for swaymsg's answers ---------------------------------------
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> items;                           // Array
    std::vector<std::pair<std::string, JsonValue>> members; // Object

    // The member `name` of an object; a null value when there is none.
    const JsonValue& operator[](const std::string& name) const;
    int asInt() const { return static_cast<int>(number); }
};
// False when `text` is not one well-formed JSON value.
bool parseJson(const std::string& text, JsonValue* value);

} // namespace test_support
