/*
 * Runs clients inside a compositor session and reads back what the compositor shows or reports.
 * Screenshots come over a Wayland connection of our own for Weston and from the grim tool
 * otherwise. Window and output state comes from running swaymsg and parsing its JSON with the
 * small reader at the end, whose values the sway functions then turn into plain structs. Nothing
 * is cached between calls: each query starts a tool or connects afresh, and waitForSwayWindow()
 * simply repeats the query. Failures are returned as an empty result, false or -1.
 */
#include "tests/support/wayland_e2e.h"

#include "tests/support/shell.h"

#include <wayland-client.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace test_support {

using namespace std::chrono_literals;

ChildProcess startInSession(const WaylandSession& session, std::vector<std::string> argv,
                            std::vector<std::pair<std::string, std::string>> environment) {
    std::vector<std::pair<std::string, std::string>> all = session.environment();
    for (auto& variable : environment)
        all.push_back(std::move(variable));
    return ChildProcess(std::move(argv), "", std::move(all));
}

// The output is collected even when the 20 seconds ran out, so a caller can still show what the
// program said. It is standard output followed by standard error, not the order in which they were
// written. A result of -1 covers both the timeout and an end without an exit code.
int runInSession(const WaylandSession& session, std::vector<std::string> argv,
                 std::string* output) {
    ChildProcess child = startInSession(session, std::move(argv));
    const bool ended = child.wait(20s);
    if (output)
        *output = child.standardOutput() + child.standardError();
    return ended && child.exited() ? child.exitCode() : -1;
}

namespace {

// weston's screenshooter (offered with --debug): the compositor copies the output into a wl_shm
// buffer of ours. Described by hand, as its protocol file is not installed: one request,
// take_shot(output, buffer), and one event, done.
const wl_interface* const SHOT_TYPES[2] = {&wl_output_interface, &wl_buffer_interface};
// libwayland marshals by these tables. "oo" means two object arguments, whose interfaces are
// looked up in SHOT_TYPES in the same order, and a message's index in its table is its opcode, so
// take_shot is request 0 and done is event 0.
const wl_message SHOT_REQUESTS[] = {
    {"take_shot", "oo", const_cast<const wl_interface**>(SHOT_TYPES)}};
const wl_message SHOT_EVENTS[] = {{"done", "", nullptr}};
// Name, version, then the number of requests and of events with their tables; the counts must
// match the array lengths.
const wl_interface SCREENSHOOTER = {"weston_screenshooter", 1, 1, SHOT_REQUESTS, 1, SHOT_EVENTS};

// Filled in by the listeners while events are dispatched and read by westonScreenshot() between
// its roundtrips. The listeners hold its address, so it has to outlive the last dispatch.
struct Shot {
    wl_shm* shm = nullptr;
    wl_output* output = nullptr;
    wl_proxy* shooter = nullptr;
    int width = 0, height = 0;
    bool outputDone = false;
    bool done = false;
};

// The output's picture; the channel the compositor keeps beside red, green and blue is not
// looked at (an opaque window's buffer may leave anything there).
Image westonScreenshot(const WaylandSession& session) {
    // Stays empty until the compositor has reported done, so each failure below can fall through
    // to the common clean-up and return it as it is.
    Image image;
    wl_display* display = wl_display_connect(session.socketPath().c_str());
    if (!display)
        return image;
    Shot shot;
    wl_registry* registry = wl_display_get_registry(display);
    // Static because libwayland keeps the pointer to a listener and does not copy the table; the
    // same goes for the two listeners below.
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            Shot* s = static_cast<Shot*>(data);
            // Binds the first global of each kind, so with several outputs the first one announced
            // is photographed. wl_output is bound at version 2 because that version introduced the
            // done event this code waits for.
            const std::string i = interface;
            if (i == "wl_shm" && !s->shm)
                s->shm =
                    static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
            else if (i == "wl_output" && !s->output)
                s->output = static_cast<wl_output*>(
                    wl_registry_bind(registry, name, &wl_output_interface, 2));
            else if (i == SCREENSHOOTER.name && !s->shooter)
                s->shooter =
                    static_cast<wl_proxy*>(wl_registry_bind(registry, name, &SCREENSHOOTER, 1));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &registryListener, &shot);
    static const wl_output_listener outputListener = {
        [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
           int32_t) {},
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
            // An output may list several modes; only the one flagged as current gives the size of
            // the picture.
            if (flags & WL_OUTPUT_MODE_CURRENT) {
                static_cast<Shot*>(data)->width = width;
                static_cast<Shot*>(data)->height = height;
            }
        },
        [](void* data, wl_output*) { static_cast<Shot*>(data)->outputDone = true; },
        [](void*, wl_output*, int32_t) {},
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
        [](void*, wl_output*, const char*) {},
        [](void*, wl_output*, const char*) {},
#endif
    };
    // This roundtrip brings in the globals, and the registry listener binds them as they arrive.
    // Without a screenshooter among them, as when weston runs without --debug, no picture is
    // attempted.
    if (wl_display_roundtrip(display) >= 0 && shot.shm && shot.output && shot.shooter) {
        wl_output_add_listener(shot.output, &outputListener, &shot);
        // One generic function pointer per event, in the order of SHOT_EVENTS. The unary plus
        // turns the lambda into a plain function pointer, which reinterpret_cast needs.
        static void (*shooterListener[1])(void) = {reinterpret_cast<void (*)(void)>(
            +[](void* data, wl_proxy*) { static_cast<Shot*>(data)->done = true; })};
        wl_proxy_add_listener(shot.shooter, shooterListener, &shot);
        // The second roundtrip lets the compositor handle the binds and answer with the output's
        // mode and done, so the size is known before the buffer is made.
        if (wl_display_roundtrip(display) >= 0 && shot.outputDone && shot.width > 0) {
            // Four bytes per pixel and no padding between rows: 1920 x 1080 gives a stride of 7680
            // and a size of 8294400 bytes.
            const int stride = shot.width * 4;
            const size_t size = static_cast<size_t>(stride) * shot.height;
            // Anonymous memory that the compositor can map too, through the descriptor passed with
            // the pool. A new memfd has length zero, so it must be grown before it is mapped and
            // shared.
            const int fd = memfd_create("quorvane-shot", MFD_CLOEXEC);
            void* pixels = MAP_FAILED;
            if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0)
                pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // pixels is still MAP_FAILED if creating, growing or mapping the memory failed, so
            // this one test covers all three.
            if (pixels != MAP_FAILED) {
                wl_shm_pool* pool = wl_shm_create_pool(shot.shm, fd, static_cast<int32_t>(size));
                wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, shot.width, shot.height,
                                                              stride, WL_SHM_FORMAT_ARGB8888);
                // Sends request 0, take_shot. The null interface says that the request creates no
                // object, the 1 is the protocol version, and the output and buffer are the two
                // "oo" arguments.
                wl_proxy_marshal_flags(shot.shooter, 0, nullptr, 1, 0, shot.output, buffer);
                bool ok = true;
                // Each dispatch sends what is pending and blocks until events arrive. The loop
                // ends with the done event or when the connection fails, and only the former
                // leaves ok set.
                while (ok && !shot.done)
                    ok = wl_display_dispatch(display) >= 0;
                if (ok) {
                    image.width = shot.width;
                    image.height = shot.height;
                    image.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
                    const uint8_t* in = static_cast<const uint8_t*>(pixels);
                    // As neither side has row padding, one index runs over the whole picture.
                    // Pixel 2 occupies bytes 8 to 11 of the buffer and goes to bytes 6 to 8 of the
                    // image: red from byte 10, green from 9, blue from 8.
                    for (size_t i = 0; i < static_cast<size_t>(shot.width) * shot.height; ++i) {
                        // Little-endian ARGB8888: blue, green, red, the fourth byte.
                        image.rgb[i * 3] = in[i * 4 + 2];
                        image.rgb[i * 3 + 1] = in[i * 4 + 1];
                        image.rgb[i * 3 + 2] = in[i * 4];
                    }
                }
                wl_buffer_destroy(buffer);
                wl_shm_pool_destroy(pool);
                munmap(pixels, size);
            }
            if (fd >= 0)
                close(fd);
        }
    }
    // Reached on each path once connected, so objects that were not bound are still null here. The
    // proxies go before the disconnect, which frees the connection they belong to. The
    // screenshooter has no generated destroy function, hence the generic one.
    if (shot.shooter)
        wl_proxy_destroy(shot.shooter);
    if (shot.output)
        wl_output_destroy(shot.output);
    if (shot.shm)
        wl_shm_destroy(shot.shm);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return image;
}

} // namespace

Image sessionScreenshot(const WaylandSession& session) {
    if (session.compositor() == Compositor::Weston)
        return westonScreenshot(session);
    // Removes the picture file on return, so the file has to be read while dir is still in scope.
    TemporaryDirectory dir("quorvane-shot");
    if (!dir.created())
        return {};
    const std::string ppm = dir.path() + "/screen.ppm";
    if (runInSession(session, {"grim", "-t", "ppm", ppm}) != 0)
        return {};
    return readPpm(ppm);
}

// An empty picture is not written but still returned, so the caller can tell that no file was
// made.
Image saveSessionScreenshot(const WaylandSession& session, const std::string& name) {
    Image image = sessionScreenshot(session);
    if (!image.empty())
        image.savePng(screenshotDirectory() + "/" + name + ".png");
    return image;
}

// Unlike sessionScreenshot() this has no branch for Weston: it needs a session in which grim works
// and an output name as swayOutputs() reports it.
Image outputScreenshot(const WaylandSession& session, const std::string& output) {
    TemporaryDirectory dir("quorvane-shot");
    if (!dir.created())
        return {};
    const std::string ppm = dir.path() + "/output.ppm";
    if (runInSession(session, {"grim", "-t", "ppm", "-o", output, ppm}) != 0)
        return {};
    return readPpm(ppm);
}

// The caller passes only the arguments: {"-t", "get_tree"} runs as swaymsg -t get_tree. The text
// is handed over on failure as well, so that a caller can report the error.
bool swaymsg(const WaylandSession& session, std::vector<std::string> arguments,
             std::string* output) {
    arguments.insert(arguments.begin(), "swaymsg");
    std::string text;
    const int status = runInSession(session, std::move(arguments), &text);
    if (output)
        *output = text;
    return status == 0;
}

bool wtype(const WaylandSession& session, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "wtype");
    return runInSession(session, std::move(arguments)) == 0;
}

namespace {

// Walks sway's tree depth first. floating says which of the parent's two lists the node came from.
// output is passed by value, so a branch inherits the name of the output above it without changing
// what its siblings see.
void collectWindows(const JsonValue& node, bool floating, std::vector<SwayWindow>* windows,
                    std::string output = "") {
    if (node["type"].string == "output")
        output = node["name"].string;
    const JsonValue& appId = node["app_id"];
    // A node whose app_id is not a string gets no entry of its own, but its children are still
    // visited below. Workspaces are left out by type.
    if (appId.kind == JsonValue::Kind::String && node["type"].string != "workspace") {
        SwayWindow w;
        w.id = static_cast<long>(node["id"].number);
        w.appId = appId.string;
        w.title = node["name"].string;
        w.pid = node["pid"].asInt();
        const JsonValue& rect = node["rect"];
        const JsonValue& inner = node["window_rect"];
        // window_rect is relative to rect, and the sum is the content without the frame. With rect
        // at 100,50 and window_rect at 2,20 the window's content starts at 102,70, and its size is
        // that of window_rect.
        w.rect = {rect["x"].asInt() + inner["x"].asInt(), rect["y"].asInt() + inner["y"].asInt(),
                  inner["width"].asInt(), inner["height"].asInt()};
        w.focused = node["focused"].boolean;
        w.visible = node["visible"].boolean;
        w.floating = floating;
        w.fullscreenMode = node["fullscreen_mode"].asInt();
        w.shell = node["shell"].string;
        w.output = output;
        windows->push_back(w);
    }
    for (const JsonValue& child : node["nodes"].items)
        collectWindows(child, false, windows, output);
    for (const JsonValue& child : node["floating_nodes"].items)
        collectWindows(child, true, windows, output);
}

} // namespace

// An empty list can mean no windows or a failed query; callers that poll treat both as "not yet".
std::vector<SwayWindow> swayWindows(const WaylandSession& session) {
    std::string output;
    JsonValue tree;
    std::vector<SwayWindow> windows;
    // swaymsg prints the JSON on standard output; runInSession appends standard error after it,
    // which stays empty on success.
    if (!swaymsg(session, {"-r", "-t", "get_tree"}, &output) || !parseJson(output, &tree))
        return windows;
    collectWindows(tree, false, &windows);
    return windows;
}

std::vector<SwayOutputState> swayOutputs(const WaylandSession& session) {
    std::string output;
    JsonValue list;
    std::vector<SwayOutputState> outputs;
    if (!swaymsg(session, {"-r", "-t", "get_outputs"}, &output) || !parseJson(output, &list))
        return outputs;
    for (const JsonValue& o : list.items) {
        // Sway also lists disabled outputs, which have no place in the layout.
        if (!o["active"].boolean)
            continue;
        SwayOutputState state;
        state.name = o["name"].string;
        const JsonValue& rect = o["rect"];
        // rect is in layout coordinates and the mode in physical pixels, so they differ by the
        // scale: a 1920 x 1080 mode at scale 1.5 has a rect of 1280 x 720.
        state.rect = {rect["x"].asInt(), rect["y"].asInt(), rect["width"].asInt(),
                      rect["height"].asInt()};
        state.scale = o["scale"].number;
        state.modeWidth = o["current_mode"]["width"].asInt();
        state.modeHeight = o["current_mode"]["height"].asInt();
        outputs.push_back(state);
    }
    return outputs;
}

bool waitForSwayWindow(const WaylandSession& session, const std::string& name, milliseconds timeout,
                       SwayWindow* found, ChildProcess* owner,
                       const std::function<bool(const SwayWindow&)>& condition) {
    bool ownerEnded = false;
    const bool seen = waitUntil(
        [&] {
            // Checked before the query, so a program that ended at start stops the wait at once
            // instead of using up the timeout. Returning true only ends the polling; ownerEnded
            // turns the result into false.
            if (owner && !owner->running()) {
                ownerEnded = true;
                return true;
            }
            // The first window in tree order that matches by app_id or title and passes the
            // condition wins. *found is written only then and otherwise keeps its old value.
            for (const SwayWindow& w : swayWindows(session))
                if ((w.appId == name || w.title == name) && (!condition || condition(w))) {
                    if (found)
                        *found = w;
                    return true;
                }
            return false;
        },
        timeout, 50ms);
    return seen && !ownerEnded;
}

// ---- JSON -------------------------------------------------------------------------------------

const JsonValue& JsonValue::operator[](const std::string& name) const {
    // Shared result for a missing key, so lookups can be chained: o["current_mode"]["width"] finds
    // none twice when there is no current_mode. Other results point into members and live only as
    // long as this value does. With duplicate keys the first one is returned.
    static const JsonValue none;
    for (const auto& [key, value] : members)
        if (key == name)
            return value;
    return none;
}

namespace {

// Recursive descent over the text, where at is the index of the next unread character and a
// successful method leaves it just behind what it consumed. A failure abandons the whole parse, so
// at and depth are not restored. The text is only referenced and must outlive the reader.
struct JsonReader {
    const std::string& text;
    size_t at = 0;
    int depth = 0;

    void space() {
        // The cast is needed because isspace() is undefined for negative values, which bytes of
        // UTF-8 text can be where char is signed.
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    }
    // Consumes the word only if it matches, so value() can try one word after another from the
    // same position.
    bool literal(const char* word) {
        const size_t n = std::char_traits<char>::length(word);
        if (text.compare(at, n, word) != 0)
            return false;
        at += n;
        return true;
    }
    // Escapes other than \uXXXX keep their meaning; \uXXXX of ASCII becomes the character,
    // anything else a '?' (window titles are compared only in ASCII here).
    bool string(std::string* out) {
        if (at >= text.size() || text[at] != '"')
            return false;
        ++at;
        // Bytes other than a backslash are copied unchanged, which keeps UTF-8 in titles intact.
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c == '\\') {
                if (at >= text.size())
                    return false;
                const char e = text[at++];
                switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'u': {
                    if (at + 4 > text.size())
                        return false;
                    const long code = std::strtol(text.substr(at, 4).c_str(), nullptr, 16);
                    at += 4;
                    c = code < 0x80 ? static_cast<char>(code) : '?';
                    break;
                }
                // Quote, backslash and slash stand for themselves after a backslash.
                default:
                    c = e;
                    break;
                }
            }
            out->push_back(c);
        }
        // The text ended before the closing quote.
        if (at >= text.size())
            return false;
        ++at;
        return true;
    }
    bool value(JsonValue* v) {
        space();
        // Bounds the recursion, and so the stack: 200 nested values are accepted and the next
        // level fails. "[[1]]" reaches a depth of 3.
        if (at >= text.size() || ++depth > 200)
            return false;
        bool ok = true;
        const char c = text[at];
        if (c == '{') {
            v->kind = JsonValue::Kind::Object;
            ++at;
            space();
            if (at < text.size() && text[at] == '}') {
                ++at;
            } else {
                // The empty object was dealt with above, so from here a key is required. That also
                // rejects a trailing comma: after {"a":1, the reader wants a quote and finds the
                // brace.
                for (;;) {
                    std::string key;
                    space();
                    JsonValue member;
                    if (!string(&key))
                        return false;
                    space();
                    // The order of the tests matters: the bounds check guards the access, which
                    // steps over the colon, and only then is the member's value read.
                    if (at >= text.size() || text[at++] != ':' || !value(&member))
                        return false;
                    v->members.emplace_back(std::move(key), std::move(member));
                    space();
                    if (at < text.size() && text[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at >= text.size() || text[at++] != '}')
                        return false;
                    break;
                }
            }
        } else if (c == '[') {
            v->kind = JsonValue::Kind::Array;
            ++at;
            space();
            if (at < text.size() && text[at] == ']') {
                ++at;
            } else {
                // As with objects, a comma must be followed by another item: in [1,] the bracket
                // is tried as a number and fails.
                for (;;) {
                    JsonValue item;
                    if (!value(&item))
                        return false;
                    v->items.push_back(std::move(item));
                    space();
                    if (at < text.size() && text[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at >= text.size() || text[at++] != ']')
                        return false;
                    break;
                }
            }
        } else if (c == '"') {
            v->kind = JsonValue::Kind::String;
            ok = string(&v->string);
        } else if (literal("true")) {
            v->kind = JsonValue::Kind::Bool;
            v->boolean = true;
        } else if (literal("false")) {
            v->kind = JsonValue::Kind::Bool;
        } else if (literal("null")) {
            v->kind = JsonValue::Kind::Null;
        } else {
            // Whatever is left must be a number. strtod() stops at the first character that does
            // not belong to it, so in "12]" at ends up on the bracket; if it consumed nothing, end
            // equals start and the value is rejected.
            const char* start = text.c_str() + at;
            char* end = nullptr;
            v->kind = JsonValue::Kind::Number;
            v->number = std::strtod(start, &end);
            ok = end != start;
            at += static_cast<size_t>(end - start);
        }
        --depth;
        return ok;
    }
};

} // namespace

bool parseJson(const std::string& text, JsonValue* value) {
    JsonReader reader{text};
    *value = JsonValue{};
    // On failure *value may hold the part read so far, so callers must go by the result.
    if (!reader.value(value))
        return false;
    // Only white space may follow the value. "{} x" fails here, which is why text from standard
    // error behind swaymsg's JSON would spoil the parse.
    reader.space();
    return reader.at == text.size();
}

} // namespace test_support
