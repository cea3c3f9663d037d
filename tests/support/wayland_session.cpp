/*
 * Starts a private sway or weston compositor for tests in a temporary runtime directory, waits
 * until its output answers, and gives tests input and environment for it. A constructor checks the
 * tools, makes the directory and calls startSway or startWeston; both go through spawn and
 * waitUntilUp, which polls waylandOutputReady over a short-lived connection. On sway a Seat then
 * opens a second, lasting connection whose virtual keyboard and pointer carry the key and pointer
 * calls. Problems at start are not thrown but left in m_missing (a tool is absent) or m_failure
 * (the start went wrong). m_pid is positive only while there is a compositor to end, so kill, stop
 * and the destructor can follow one another.
 */
#include "tests/support/wayland_session.h"

#include "tests/support/shell.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Searches PATH as a shell would, without running anything. Empty entries are skipped instead of
// meaning the current directory, and an unset PATH falls back to the usual system directories.
bool installed(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Polls `condition` every 20 ms until it holds or `timeoutMs` has passed; the last answer.
template <typename Condition> bool pollUntil(Condition condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is tested before the clock, so it runs at least once even with a timeout
        // of 0, and once more after the last sleep. A condition that blocks can overrun the
        // timeout, because nothing interrupts it.
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Dispatches until `done` holds, at most timeoutMs; false on timeout or a broken connection.
template <typename Done> bool dispatchUntil(wl_display* display, Done done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // Events already queued are handled first and pending requests are sent; otherwise the
        // poll below could wait for an answer to a request that never left this process.
        if (wl_display_dispatch_pending(display) < 0 || wl_display_flush(display) < 0)
            return false;
        if (done())
            return true;
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0)
            return false;
        // libwayland refuses to prepare a read while events are queued, so they are dispatched
        // until it agrees. Each successful prepare must be followed by exactly one read or cancel.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
        // Timeout and an interrupted poll are treated alike: the prepared read is given up and the
        // loop goes round, where the deadline check decides whether to go on.
        if (poll(&fd, 1, left) <= 0) {
            wl_display_cancel_read(display);
            continue;
        }
        if (wl_display_read_events(display) < 0)
            return false;
    }
    return true;
}

// A round trip bounded in time (wl_display_roundtrip waits for ever on a compositor that hangs).
bool roundTrip(wl_display* display, int timeoutMs) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    // The listener is static because libwayland keeps the pointer to it, not a copy.
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    const bool ok = dispatchUntil(
        display, [&] { return done; }, timeoutMs);
    // Destroyed on timeout as well: the callback points at the local `done`, and a late answer
    // must not be written there after this function has returned.
    wl_callback_destroy(callback);
    return ok;
}

// ---- The outputs a client sees ----------------------------------------------------------------

struct OutputState {
    // The size is the current mode in physical pixels. The scale stays 1 when the compositor sends
    // no scale event, which is the protocol's default.
    int width = 0, height = 0, scale = 1;
    bool done = false;
};

// The entries are matched by position: geometry, mode, done, scale, name, description. An output
// may announce several modes, so just the one flagged as current is kept. The last two exist only
// in newer wayland headers, hence the condition.
const wl_output_listener OUTPUT_LISTENER = {
    [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
       int32_t) {},
    [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
        if (flags & WL_OUTPUT_MODE_CURRENT) {
            static_cast<OutputState*>(data)->width = width;
            static_cast<OutputState*>(data)->height = height;
        }
    },
    [](void* data, wl_output*) { static_cast<OutputState*>(data)->done = true; },
    [](void* data, wl_output*, int32_t factor) { static_cast<OutputState*>(data)->scale = factor; },
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
#endif
};

// What the registry announced, in order. `names` and `versions` are parallel: the listener appends
// to both, so index i describes the same global in each. Removed globals are not taken out.
struct Globals {
    wl_registry* registry = nullptr;
    std::vector<std::pair<uint32_t, std::string>> names; // name, interface
    std::vector<uint32_t> versions;
};

const wl_registry_listener REGISTRY_LISTENER = {
    [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        static_cast<Globals*>(data)->names.push_back({name, interface});
        static_cast<Globals*>(data)->versions.push_back(version);
    },
    [](void*, wl_registry*, uint32_t) {},
};

// ---- The virtual keyboard and pointer of wlroots, described by hand (their protocol files are
// not installed); only the requests made here are listed. -------------------------------------

const wl_interface* const NO_TYPES[5] = {};

// The type tables below need the addresses of these interfaces before their request lists are
// defined. A const object can be declared without its value only with extern.
extern const wl_interface VIRTUAL_POINTER;
extern const wl_interface VIRTUAL_KEYBOARD;

// One entry per argument of the create request's signature: in "?on", o is the seat and n the new
// pointer object. The question mark only makes the seat nullable and has no entry.
const wl_interface* const CREATE_POINTER_TYPES[2] = {&wl_seat_interface, &VIRTUAL_POINTER};
// A request's position in such a table is its opcode, and the marshal calls in Seat pass these
// positions as plain numbers. Inserting or reordering an entry would therefore send a different
// request.
const wl_message POINTER_MANAGER_REQUESTS[] = {
    {"create_virtual_pointer", "?on", const_cast<const wl_interface**>(CREATE_POINTER_TYPES)},
    {"destroy", "", const_cast<const wl_interface**>(NO_TYPES)},
};
// The number before each table is its count of requests and must match it; the 0 and nullptr say
// that no events are described.
const wl_interface POINTER_MANAGER = {"zwlr_virtual_pointer_manager_v1", 1, 2,
                                      POINTER_MANAGER_REQUESTS,          0, nullptr};

// Signature letters are u for unsigned, i for signed, f for fixed point. Their types all come from
// NO_TYPES, whose five null entries are just enough for the longest signature, "uuuuu". Seat uses
// opcodes 1 (motion_absolute), 2 (button) and 4 (frame).
const wl_message POINTER_REQUESTS[] = {
    {"motion", "uff", const_cast<const wl_interface**>(NO_TYPES)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface**>(NO_TYPES)},
    {"button", "uuu", const_cast<const wl_interface**>(NO_TYPES)},
    {"axis", "uuf", const_cast<const wl_interface**>(NO_TYPES)},
    {"frame", "", const_cast<const wl_interface**>(NO_TYPES)},
    {"axis_source", "u", const_cast<const wl_interface**>(NO_TYPES)},
    {"axis_stop", "uu", const_cast<const wl_interface**>(NO_TYPES)},
    {"axis_discrete", "uufi", const_cast<const wl_interface**>(NO_TYPES)},
    {"destroy", "", const_cast<const wl_interface**>(NO_TYPES)},
};
const wl_interface VIRTUAL_POINTER = {"zwlr_virtual_pointer_v1", 1, 9,
                                      POINTER_REQUESTS,          0, nullptr};

const wl_interface* const CREATE_KEYBOARD_TYPES[2] = {&wl_seat_interface, &VIRTUAL_KEYBOARD};
const wl_message KEYBOARD_MANAGER_REQUESTS[] = {
    {"create_virtual_keyboard", "on", const_cast<const wl_interface**>(CREATE_KEYBOARD_TYPES)},
};
const wl_interface KEYBOARD_MANAGER = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                       KEYBOARD_MANAGER_REQUESTS,         0, nullptr};

// Seat uses opcodes 0, 1 and 2. The h in the keymap request is a file descriptor, which travels
// beside the message and not in its bytes.
const wl_message KEYBOARD_REQUESTS[] = {
    {"keymap", "uhu", const_cast<const wl_interface**>(NO_TYPES)},
    {"key", "uuu", const_cast<const wl_interface**>(NO_TYPES)},
    {"modifiers", "uuuu", const_cast<const wl_interface**>(NO_TYPES)},
    {"destroy", "", const_cast<const wl_interface**>(NO_TYPES)},
};
const wl_interface VIRTUAL_KEYBOARD = {"zwp_virtual_keyboard_v1", 1, 4,
                                       KEYBOARD_REQUESTS,         0, nullptr};

// The keymap in a memory file, as the keyboard's keymap request takes it; -1 on failure.
int keymapFile(xkb_keymap* keymap, uint32_t* size) {
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text)
        return -1;
    // The terminating zero is counted and written too, so a keymap text of 100 characters gives a
    // size of 101.
    const size_t length = std::strlen(text) + 1;
    int fd = memfd_create("quorvane-keymap", MFD_CLOEXEC);
    // A short write counts as a failure, since the receiver would map a truncated keymap. `size`
    // is set even then, so callers must go by the descriptor. On success the descriptor belongs to
    // the caller.
    if (fd >= 0 && write(fd, text, length) != static_cast<ssize_t>(length)) {
        close(fd);
        fd = -1;
    }
    *size = static_cast<uint32_t>(length);
    std::free(text);
    return fd;
}

} // namespace

// ---- The seat's devices -----------------------------------------------------------------------

// A connection of its own that owns a virtual keyboard and a virtual pointer. Nothing is read
// from it after the set-up: the devices live as long as the connection.
struct WaylandSession::Seat {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    // The two devices and their managers are plain proxies because there are no generated types
    // for these protocols; requests go through wl_proxy_marshal_flags.
    wl_proxy* keyboard = nullptr;
    wl_proxy* pointer = nullptr;
    // Written by the seat listener in open, which waits for the keyboard and pointer bits to
    // appear here.
    uint32_t capabilities = 0;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    uint32_t modifiers[4] = {}; // depressed, latched, locked, group as last sent

    ~Seat() {
        // Proxies go before the display, because disconnecting frees the connection they refer to.
        // Destroying a proxy sends no request; the compositor drops the devices when the
        // connection closes. Each member is tested, so a Seat whose open failed halfway can be
        // destroyed too.
        for (wl_proxy* device : {keyboard, pointer})
            if (device)
                wl_proxy_destroy(device);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (state)
            xkb_state_unref(state);
        if (keymap)
            xkb_keymap_unref(keymap);
        if (context)
            xkb_context_unref(context);
        if (display)
            wl_display_disconnect(display);
    }

    static uint32_t now() {
        // Wayland timestamps are 32-bit milliseconds with no fixed starting point. The cast makes
        // them wrap after about 49.7 days, which the protocol's type implies anyway.
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count());
    }

    // Requests are only buffered until flushed, and nothing dispatches this connection after open,
    // so every input method has to end with this.
    bool flush() { return wl_display_flush(display) >= 0; }

    // The key, then the modifier state it leaves (as a keyboard's driver reports both).
    bool key(unsigned code, bool pressed) {
        if (!keyboard)
            return false;
        // The arguments after the proxy are the opcode (1, key), no interface since no object is
        // created, the version 1 and no flags; the request's own arguments follow.
        wl_proxy_marshal_flags(keyboard, 1, nullptr, 1, 0, now(), code,
                               pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                       : WL_KEYBOARD_KEY_STATE_RELEASED);
        // XKB key codes are the kernel's plus 8. Pressing left shift, code 42, updates key 50 and
        // leaves depressed modifiers of 1, which differs from the last 0 and is sent. Pressing the
        // A key, code 30, then changes no modifier, so only the key goes out.
        xkb_state_update_key(state, code + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
        const uint32_t next[4] = {xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                  xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                  xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                  xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE)};
        if (std::memcmp(next, modifiers, sizeof next) != 0) {
            std::memcpy(modifiers, next, sizeof next);
            wl_proxy_marshal_flags(keyboard, 2, nullptr, 1, 0, next[0], next[1], next[2], next[3]);
        }
        return flush();
    }

    bool move(int x, int y, int width, int height) {
        // Positions run from 0 to width - 1 and height - 1; anything outside is refused here and
        // not clamped.
        if (!pointer || x < 0 || y < 0 || x >= width || y >= height)
            return false;
        // motion_absolute sends the position together with the extent it is measured against, so
        // width and height must be those of the whole layout in the same units as x and y.
        wl_proxy_marshal_flags(pointer, 1, nullptr, 1, 0, now(), static_cast<uint32_t>(x),
                               static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height));
        // The frame request closes the group of pointer events that belong together. It follows
        // the button request for the same reason.
        wl_proxy_marshal_flags(pointer, 4, nullptr, 1, 0);
        return flush();
    }

    bool button(unsigned code, bool pressed) {
        if (!pointer)
            return false;
        wl_proxy_marshal_flags(pointer, 2, nullptr, 1, 0, now(), code,
                               pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                       : WL_POINTER_BUTTON_STATE_RELEASED);
        wl_proxy_marshal_flags(pointer, 4, nullptr, 1, 0);
        return flush();
    }

    // An empty string once both devices are on the seat, otherwise what failed.
    std::string open(const std::string& socketPath, int timeoutMs) {
        // An absolute path is used as it stands. A bare name would be looked up in this process's
        // XDG_RUNTIME_DIR, not in the session's.
        display = wl_display_connect(socketPath.c_str());
        if (!display)
            return "cannot connect to " + socketPath;
        // The registry listener keeps a pointer to this local. That holds because the connection
        // is dispatched only inside this function. The registry itself is owned by the Seat.
        Globals globals;
        globals.registry = registry = wl_display_get_registry(display);
        wl_registry_add_listener(globals.registry, &REGISTRY_LISTENER, &globals);
        if (!roundTrip(display, timeoutMs))
            return "no answer to the registry";
        wl_proxy* keyboardManager = nullptr;
        wl_proxy* pointerManager = nullptr;
        // The first global of each kind wins. Everything is bound at version 1, the version the
        // hand-written interfaces declare.
        for (const auto& [name, interface] : globals.names) {
            if (interface == "wl_seat" && !seat)
                seat = static_cast<wl_seat*>(
                    wl_registry_bind(globals.registry, name, &wl_seat_interface, 1));
            else if (interface == KEYBOARD_MANAGER.name && !keyboardManager)
                keyboardManager = static_cast<wl_proxy*>(
                    wl_registry_bind(globals.registry, name, &KEYBOARD_MANAGER, 1));
            else if (interface == POINTER_MANAGER.name && !pointerManager)
                pointerManager = static_cast<wl_proxy*>(
                    wl_registry_bind(globals.registry, name, &POINTER_MANAGER, 1));
        }
        if (!seat || !keyboardManager || !pointerManager) {
            for (wl_proxy* manager : {keyboardManager, pointerManager})
                if (manager)
                    wl_proxy_destroy(manager);
            return "the compositor offers no seat, virtual keyboard or virtual pointer";
        }
        static const wl_seat_listener seatListener = {
            [](void* data, wl_seat*, uint32_t capabilities) {
                static_cast<Seat*>(data)->capabilities = capabilities;
            },
            [](void*, wl_seat*, const char*) {},
        };
        // Added before the next dispatch, so that no capabilities event is lost. The same
        // `timeoutMs` applies separately to the registry round trip and to the final wait, so open
        // may take up to twice that.
        wl_seat_add_listener(seat, &seatListener, this);

        // The nullptr at the end stands in for the new object's id, which libwayland fills in from
        // the interface passed.
        keyboard =
            wl_proxy_marshal_flags(keyboardManager, 0, &VIRTUAL_KEYBOARD, 1, 0, seat, nullptr);
        // A US keyboard, whatever the machine's default is, so that key codes mean the same keys
        // everywhere.
        const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                         : nullptr;
        state = keymap ? xkb_state_new(keymap) : nullptr;
        uint32_t size = 0;
        const int file = state ? keymapFile(keymap, &size) : -1;
        if (file < 0)
            return "no keymap for the virtual keyboard";
        // The keymap has to reach the compositor before any key does, because key codes mean
        // nothing without it.
        wl_proxy_marshal_flags(keyboard, 0, nullptr, 1, 0, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file,
                               size);
        // libwayland duplicates a descriptor when it marshals the request, so this copy can be
        // closed before the flush.
        close(file);
        pointer = wl_proxy_marshal_flags(pointerManager, 0, &VIRTUAL_POINTER, 1, 0, seat, nullptr);
        // The managers are needed only to create the devices, which live on without them.
        wl_proxy_destroy(keyboardManager);
        wl_proxy_destroy(pointerManager);
        const uint32_t both = WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER;
        // Creating the devices gives no reply of its own; the seat's capabilities are what shows
        // that both have arrived. This wait also flushes the requests above.
        if (!dispatchUntil(
                display, [&] { return (capabilities & both) == both; }, timeoutMs))
            return "the seat did not get the virtual keyboard and pointer";
        return "";
    }
};

// ---- Output readiness ---------------------------------------------------------------------------

bool waylandOutputReady(const std::string& path, int width, int height, int scale) {
    // Opens a fresh connection for each question and closes it again. One call may take about 10 s
    // against a hanging compositor, as each of the two round trips has its own limit.
    wl_display* display = wl_display_connect(path.c_str());
    if (!display)
        return false;
    const int timeoutMs = 5000;
    Globals globals;
    globals.registry = wl_display_get_registry(display);
    wl_registry_add_listener(globals.registry, &REGISTRY_LISTENER, &globals);
    bool ready = false;
    if (roundTrip(display, timeoutMs)) {
        // Sized once for all globals, so the addresses given to the listeners stay valid. Entries
        // for globals that are not outputs keep `done` false and can never match below.
        std::vector<OutputState> states(globals.names.size());
        std::vector<wl_output*> outputs;
        for (size_t i = 0; i < globals.names.size(); ++i) {
            if (globals.names[i].second != "wl_output")
                continue;
            // Version 2 brought the scale and done events and is all this needs. An output offered
            // only at version 1 sends no done and so never counts as ready.
            const uint32_t version = std::min<uint32_t>(globals.versions[i], 2);
            auto* output = static_cast<wl_output*>(wl_registry_bind(
                globals.registry, globals.names[i].first, &wl_output_interface, version));
            wl_output_add_listener(output, &OUTPUT_LISTENER, &states[i]);
            outputs.push_back(output);
        }
        // The second round trip brings the events of the outputs just bound. One matching output
        // is enough; a width of 0 accepts any size and a scale of 0 any scale. Asked for 1280x720
        // at scale 2, an output already at 1280x720 but still at scale 1 is not ready.
        if (!outputs.empty() && roundTrip(display, timeoutMs))
            for (const OutputState& s : states)
                ready = ready || (s.done && s.width > 0 &&
                                  (width == 0 || (s.width == width && s.height == height)) &&
                                  (scale == 0 || s.scale == scale));
        for (wl_output* output : outputs)
            wl_output_destroy(output);
    }
    wl_registry_destroy(globals.registry);
    wl_display_disconnect(display);
    return ready;
}

// ---- The session ------------------------------------------------------------------------------

const char* compositorName(Compositor compositor) {
    return compositor == Compositor::Sway ? "sway" : "weston";
}

WaylandSession::WaylandSession(Compositor compositor, int width, int height, int scale, bool tiling,
                               const std::string& xDisplay)
    : m_compositor(compositor), m_width(width), m_height(height), m_scale(scale),
      m_outputs{SwayOutput{width, height, scale}}, m_layoutWidth(width / scale),
      m_layoutHeight(height / scale) {
    // Checked before anything is created, so a missing tool leaves no directory and no process
    // behind. Only the first one absent is reported.
    const std::vector<std::string> tools =
        compositor == Compositor::Sway
            ? std::vector<std::string>{"sway", "swaymsg", "setpriv", "grim", "wtype"}
            : std::vector<std::string>{"weston"};
    for (const std::string& tool : tools)
        if (!installed(tool)) {
            m_missing = tool;
            return;
        }
    char dir[] = "/tmp/quorvane-wayland-XXXXXX";
    if (!mkdtemp(dir)) {
        m_failure = std::string("no runtime directory: ") + std::strerror(errno);
        return;
    }
    m_runtimeDir = dir;
    chmod(dir, 0700);
    if (compositor == Compositor::Sway)
        startSway(tiling);
    else
        startWeston(xDisplay);
}

// An empty list throws std::out_of_range from at(0), before any work is done.
WaylandSession::WaylandSession(const std::vector<SwayOutput>& outputs,
                               const WaylandSession* parent)
    : m_compositor(Compositor::Sway), m_width(outputs.at(0).width),
      m_height(outputs.at(0).height), m_scale(outputs.at(0).scale), m_outputs(outputs) {
    // The outputs stand side by side, so logical widths add up and the tallest sets the height.
    // 1920x1080 at scale 1 beside 2560x1440 at scale 2 gives 1920 + 1280 = 3200 by max(1080, 720)
    // = 1080. startSway must place them the same way, since pointerMove measures against these
    // totals.
    for (const SwayOutput& o : outputs) {
        m_layoutWidth += o.width / o.scale;
        m_layoutHeight = std::max(m_layoutHeight, o.height / o.scale);
    }
    for (const char* tool : {"sway", "swaymsg", "setpriv", "grim", "wtype"})
        if (!installed(tool)) {
            m_missing = tool;
            return;
        }
    if (parent && !parent->running()) {
        m_failure = "the parent session does not run";
        return;
    }
    char dir[] = "/tmp/quorvane-wayland-XXXXXX";
    if (!mkdtemp(dir)) {
        m_failure = std::string("no runtime directory: ") + std::strerror(errno);
        return;
    }
    m_runtimeDir = dir;
    chmod(dir, 0700);
    startSway(false, parent);
}

WaylandSession::~WaylandSession() {
    // The compositor has to be gone before its directory is removed, as its sockets and log are in
    // there. The error_code overload keeps a failed removal from throwing out of the destructor.
    stop();
    if (!m_runtimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_runtimeDir, ignored);
    }
}

std::vector<std::pair<std::string, std::string>> WaylandSession::environment() const {
    std::vector<std::pair<std::string, std::string>> env = {{"XDG_RUNTIME_DIR", m_runtimeDir},
                                                            {"WAYLAND_DISPLAY", m_socket}};
    // Known only after waitUntilUp has found sway's IPC socket, so weston sessions do not set the
    // variable.
    if (!m_swaySocket.empty())
        env.emplace_back("SWAYSOCK", m_swaySocket);
    return env;
}

std::vector<std::string> WaylandSession::environmentStrings() const {
    std::vector<std::string> strings;
    for (const auto& [name, value] : environment())
        strings.push_back(name + "=" + value);
    return strings;
}

std::string WaylandSession::log() const {
    // Gives an empty string when there is no log yet.
    std::ifstream in(m_runtimeDir + "/log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The compositor leads a process group of its own, with only the environment given (PATH kept);
// its output goes to <runtime dir>/log.
bool WaylandSession::spawn(std::vector<std::string> argv, std::vector<std::string> environment) {
    const char* path = getenv("PATH");
    environment.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
    // With HOME in the runtime directory, the compositor does not pick up the settings of the user
    // running the tests.
    environment.push_back("HOME=" + m_runtimeDir);
    environment.push_back("XDG_RUNTIME_DIR=" + m_runtimeDir);
    // sway, as nobody, appends to the log too.
    const pid_t pid =
        spawnGroupLeader(argv, environment, ProcessOutput::Log, m_runtimeDir + "/log");
    if (pid < 0) {
        m_failure = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    m_pid = pid;
    return true;
}

// Until the Wayland socket answers with the configured output (and, on sway, its IPC socket is
// there), or the compositor ended.
bool WaylandSession::waitUntilUp(int timeoutMs) {
    bool ended = false;
    const bool up = pollUntil(
        [&] {
            int status;
            // A successful waitpid has reaped the process, so m_pid is cleared at once and later
            // calls cannot signal a reused id. Returning true only ends the polling; `ended` tells
            // this case from a real success.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                ended = true;
                return true;
            }
            if (DIR* dir = opendir(m_runtimeDir.c_str())) {
                // sway chooses its own socket names, so they are read from the directory.
                // "wayland-1" is taken, while its lock file "wayland-1.lock" is passed over
                // because of the dot. On weston m_socket was fixed beforehand.
                while (dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name.compare(0, 9, "sway-ipc.") == 0)
                        m_swaySocket = m_runtimeDir + "/" + name;
                    else if (m_compositor == Compositor::Sway &&
                             name.compare(0, 8, "wayland-") == 0 &&
                             name.find('.') == std::string::npos)
                        m_socket = name;
                }
                closedir(dir);
            }
            if (m_socket.empty() || (m_compositor == Compositor::Sway && m_swaySocket.empty()))
                return false;
            return waylandOutputReady(socketPath(), m_width, m_height, m_scale);
        },
        timeoutMs);
    if (ended || !up) {
        // The log goes into the message because the directory is removed with the session. A
        // compositor that is merely late keeps running until stop ends it.
        m_failure = std::string(compositorName(m_compositor)) +
                    (ended ? " ended at start:\n" : " did not come up in time:\n") + log();
        return false;
    }
    return true;
}

void WaylandSession::startSway(bool tiling, const WaylandSession* parent) {
    passwd* nobody = getpwnam("nobody");
    // sway creates its sockets in this directory as nobody, so it must own it. Changing the owner
    // normally takes root, and without that the session ends here with m_failure set.
    if (!nobody || chown(m_runtimeDir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        m_failure = "cannot hand the runtime directory to nobody";
        return;
    }
    const std::string config = m_runtimeDir + "/sway.config";
    {
        // The inner block closes the stream, so the whole configuration is on disk before sway is
        // started.
        std::ofstream out(config);
        int x = 0;
        for (size_t i = 0; i < m_outputs.size(); ++i) {
            const SwayOutput& o = m_outputs[i];
            // Both backends number their outputs from 1. Positions are logical: in the 1920 and
            // 2560 at scale 2 example the second output starts at x = 1920 and a third would start
            // at 3200.
            out << "output " << (parent ? "WL-" : "HEADLESS-") << i + 1 << " resolution " << o.width
                << "x" << o.height << " position " << x << " 0 scale " << o.scale << "\n";
            x += o.width / o.scale;
        }
        out << "xwayland disable\n"
            << "default_border none\n"
            << "default_floating_border none\n"
            << "gaps inner 0\n"
            << "gaps outer 0\n"
            << "focus_follows_mouse no\n"
            // The pointer drawn into the output only while it moves (screenshots then show the
            // windows alone).
            << "seat * hide_cursor 100\n";
        if (!tiling)
            out << "for_window [app_id=\".*\"] floating enable\n";
        // Running as nobody, sway loses the parent-death signal: it ends itself when this process
        // is gone (a test binary that crashed or hit its time limit).
        out << "exec sh -c 'while [ -d /proc/" << getpid()
            << " ]; do sleep 1; done; swaymsg exit'\n";
    }
    // sway reads this file as nobody, whatever umask the tests run under.
    chmod(config.c_str(), 0644);
    const std::string count = std::to_string(m_outputs.size());
    std::vector<std::string> environment = {"WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
    if (parent) {
        // The parent's socket by its path: the nested sway's own goes into its runtime directory.
        environment.push_back("WLR_BACKENDS=wayland");
        environment.push_back("WLR_WL_OUTPUTS=" + count);
        environment.push_back("WAYLAND_DISPLAY=" + parent->socketPath());
    } else {
        environment.push_back("WLR_BACKENDS=headless");
        environment.push_back("WLR_HEADLESS_OUTPUTS=" + count);
    }
    if (!spawn({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c",
                config},
               environment))
        return;
    if (!waitUntilUp(30000))
        return;
    m_seat = std::make_unique<Seat>();
    // Opened only after waitUntilUp, which supplies the socket's name. If it fails, sway stays up
    // but m_failure is set.
    const std::string problem = m_seat->open(socketPath(), 10000);
    if (!problem.empty())
        m_failure = "sway's seat: " + problem;
    else
        pointerMove(m_layoutWidth - 1, m_layoutHeight - 1); // out of the way
}

void WaylandSession::startWeston(const std::string& xDisplay) {
    // Fixed before the start because it is passed to weston and waitUntilUp needs a name to try.
    m_socket = "wayland-quorvane";
    const std::string config = m_runtimeDir + "/weston.ini";
    {
        char colour[16];
        // Eight hex digits with an opaque alpha in front: a background of 0x336699 becomes
        // 0xff336699.
        std::snprintf(colour, sizeof colour, "0xff%06x", background());
        std::ofstream out(config);
        out << "[core]\nidle-time=0\n\n[shell]\nbackground-color=" << colour
            << "\npanel-position=none\nlocking=false\n";
    }
    // --debug offers the screenshooter. Sizes are logical: weston multiplies them by the scale.
    std::vector<std::string> environment;
    if (!xDisplay.empty())
        environment.push_back("DISPLAY=" + xDisplay);
    // An X display selects the X11 backend, otherwise weston runs headless. For 1280 physical
    // pixels at scale 2 it is given a width of 640.
    if (!spawn({"weston",
                xDisplay.empty() ? "--backend=headless-backend.so" : "--backend=x11-backend.so",
                "--use-pixman", "--width=" + std::to_string(m_width / m_scale),
                "--height=" + std::to_string(m_height / m_scale),
                "--scale=" + std::to_string(m_scale), "--socket=" + m_socket, "--idle-time=0",
                "--debug", "--config=" + config},
               environment))
        return;
    // The result can be dropped, since a failure is already recorded in m_failure.
    waitUntilUp(30000);
}

void WaylandSession::kill() {
    // Ends the compositor with no chance to clean up, unlike stop. The leader is reaped before its
    // group is signalled; the group's id lasts as long as a helper is still in it.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status;
    waitpid(m_pid, &status, 0);
    ::kill(-m_pid, SIGKILL); // its helpers (weston's shell client), in its own group
    m_pid = -1;
}

bool WaylandSession::key(unsigned code, bool pressed) {
    // False when there is no seat: startSway creates one and startWeston does not, so input
    // through these methods works on sway alone.
    return m_seat && m_seat->key(code, pressed);
}

bool WaylandSession::keyTap(unsigned code, std::initializer_list<unsigned> modifiers) {
    bool ok = true;
    // The call stands before `&& ok`, so every event is sent even after one failed and no modifier
    // is left out of the release. For code 20 with modifiers 29 and 42 the order is 29, 42, 20
    // down, then 20, 42, 29 up.
    for (unsigned modifier : modifiers)
        ok = key(modifier, true) && ok;
    ok = key(code, true) && ok;
    ok = key(code, false) && ok;
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        ok = key(*it, false) && ok;
    return ok;
}

bool WaylandSession::pointerMove(int x, int y) {
    // Coordinates are logical pixels of the whole layout, not of one output.
    return m_seat && m_seat->move(x, y, m_layoutWidth, m_layoutHeight);
}

bool WaylandSession::pointerButton(bool pressed, unsigned button) {
    return m_seat && m_seat->button(button, pressed);
}

bool WaylandSession::pointerDrag(int fromX, int fromY, int toX, int toY, int steps,
                                 unsigned button) {
    bool ok = pointerMove(fromX, fromY) && pointerButton(true, button);
    for (int i = 1; ok && i <= steps; ++i) {
        // Paced like a hand, so that the program sees the moves in separate frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Multiplying before dividing makes the last step land exactly on the target: from 0 to
        // 100 in 4 steps gives 25, 50, 75, 100. With steps of 0 or less the loop never runs, so
        // nothing is divided by zero and the button is pressed and released at the start.
        ok = pointerMove(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    // The release comes first in the expression so that it is sent even when a move failed;
    // otherwise the button would stay down for whatever follows.
    return pointerButton(false, button) && ok;
}

void WaylandSession::stop() {
    // The seat's connection is closed while the compositor is still there to see it.
    m_seat.reset();
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status;
    // SIGTERM gets 5 s to work. The polled waitpid also reaps the process, so a second waitpid is
    // needed only after SIGKILL. The group is signalled last, for helpers that outlived their
    // leader.
    const bool ended = pollUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 5000);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    ::kill(-m_pid, SIGKILL);
    m_pid = -1;
}

} // namespace test_support
