// The compositor connection: globals, outputs, dispatch with and without a wait, the loss.
#include "platform/linux/wayland/display.h"
#include "platform/linux/wayland/window.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace wayland {
namespace {

struct Connection {
    bool attempted = false;
    bool lost = false;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    Globals globals;
    std::vector<Output*> outputs; // in the order the compositor advertised them
    void (*lostCallback)() = nullptr;
    void (*outputsCallback)() = nullptr;
};

Connection& connection() {
    static Connection* c = new Connection; // used up to the last exit handler
    return *c;
}

void onPing(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBaseListener = {onPing};

// wl_output: geometry, mode, done, scale (v2), name and description (v4).
void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char*, const char*, int32_t) {
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
}
void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT))
        return;
    auto* o = static_cast<Output*>(data);
    o->width = width;
    o->height = height;
}
// The outputs' scales, modes or number changed: the surfaces on them follow, then the back end.
void outputsChanged() {
    followOutputs();
    if (connection().outputsCallback)
        connection().outputsCallback();
}

void onDone(void* data, wl_output*) {
    static_cast<Output*>(data)->done = true;
    outputsChanged();
}
void onScale(void* data, wl_output*, int32_t factor) {
    static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
void onName(void* data, wl_output*, const char* name) {
    auto* o = static_cast<Output*>(data);
    std::snprintf(o->name, sizeof o->name, "%s", name ? name : "");
}
void onDescription(void*, wl_output*, const char*) {}
#endif
const wl_output_listener kOutputListener = {onGeometry, onMode,       onDone, onScale,
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
                                            onName,     onDescription
#endif
};

// wl_compositor v6 brings wl_surface.preferred_buffer_scale, where libwayland knows it.
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
const uint32_t kCompositorVersion = 6;
#else
const uint32_t kCompositorVersion = 4;
#endif

// zxdg_output_v1: the output's place and size in the compositor's logical coordinates, which
// differ from the mode divided by wl_output's integer scale at a fractional scale (KWin at 150 %:
// a 1920 x 1080 mode, scale 2, 1280 x 720 logical); also the name where wl_output is older than v4
// (mutter 43).
void onLogicalPosition(void*, zxdg_output_v1*, int32_t, int32_t) {}
void onLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* o = static_cast<Output*>(data);
    o->logicalWidth = width > 0 ? width : 0;
    o->logicalHeight = height > 0 ? height : 0;
}
void onXdgOutputDone(void*, zxdg_output_v1*) {}
void onXdgOutputName(void* data, zxdg_output_v1*, const char* name) {
    auto* o = static_cast<Output*>(data);
    if (!o->name[0])
        std::snprintf(o->name, sizeof o->name, "%s", name ? name : "");
}
void onXdgOutputDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {
    onLogicalPosition, onLogicalSize, onXdgOutputDone, onXdgOutputName, onXdgOutputDescription};

void watchLogicalSize(Output* o) {
    zxdg_output_manager_v1* manager = connection().globals.outputManager;
    if (!manager || o->xdgOutput)
        return;
    o->xdgOutput = zxdg_output_manager_v1_get_xdg_output(manager, o->proxy);
    zxdg_output_v1_add_listener(o->xdgOutput, &kXdgOutputListener, o);
}

void destroyOutput(Output* o) {
    if (o->xdgOutput)
        zxdg_output_v1_destroy(o->xdgOutput);
    if (wl_output_get_version(o->proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(o->proxy);
    else
        wl_output_destroy(o->proxy);
    delete o;
}

uint32_t bounded(uint32_t offered, uint32_t wanted) {
    return offered < wanted ? offered : wanted;
}

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    Globals& g = connection().globals;
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 3) {
        g.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface,
                             bounded(version, kCompositorVersion)));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        g.wmBaseVersion = int(bounded(version, 3));
        g.wmBase = static_cast<xdg_wm_base*>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, uint32_t(g.wmBaseVersion)));
        xdg_wm_base_add_listener(g.wmBase, &kWmBaseListener, nullptr);
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        g.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g.seat) {
        // v5 for the pointer's frame events; repeat_info came with v4.
        g.seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, bounded(version, 5)));
        bindSeat(g.seat);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        auto* o = new Output;
        o->globalName = name;
        o->proxy = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, bounded(version, 4)));
        wl_output_add_listener(o->proxy, &kOutputListener, o);
        connection().outputs.push_back(o);
        watchLogicalSize(o);
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               !g.outputManager) {
        g.outputManager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, bounded(version, 3)));
        for (Output* o : connection().outputs)
            watchLogicalSize(o);
    } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
        g.decorationManager = static_cast<zxdg_decoration_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wp_fractional_scale_manager_v1_interface.name) == 0) {
        g.fractionalScale = static_cast<wp_fractional_scale_manager_v1*>(
            wl_registry_bind(registry, name, &wp_fractional_scale_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        g.viewporter = static_cast<wp_viewporter*>(
            wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
    }
}

void onGlobalRemove(void*, wl_registry*, uint32_t name) {
    auto& outputs = connection().outputs;
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i]->globalName == name) {
            forgetOutput(outputs[i]->proxy);
            destroyOutput(outputs[i]);
            outputs.erase(outputs.begin() + long(i));
            outputsChanged();
            return;
        }
}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// Called where a libwayland call failed: a protocol error or a broken socket ends the
// connection for good.
bool noteFailure() {
    Connection& c = connection();
    if (!c.display)
        return false;
    const int error = wl_display_get_error(c.display);
    if (error == 0 || c.lost)
        return !c.lost;
    c.lost = true;
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        uint32_t id = 0;
        const uint32_t code = wl_display_get_protocol_error(c.display, &interface, &id);
        reportError("Protocol error %u on %s@%u; the connection to the compositor is closed", code,
                    interface ? interface->name : "?", id);
    } else {
        reportError("Connection to the compositor lost (%s)", std::strerror(error));
    }
    if (c.lostCallback)
        c.lostCallback();
    return false;
}

int64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void destroyGlobals() {
    Connection& c = connection();
    releaseSeat();
    Globals& g = c.globals;
    if (g.seat) {
        if (wl_seat_get_version(g.seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release(g.seat);
        else
            wl_seat_destroy(g.seat);
    }
    if (g.decorationManager)
        zxdg_decoration_manager_v1_destroy(g.decorationManager);
    if (g.fractionalScale)
        wp_fractional_scale_manager_v1_destroy(g.fractionalScale);
    if (g.viewporter)
        wp_viewporter_destroy(g.viewporter);
    if (g.wmBase)
        xdg_wm_base_destroy(g.wmBase);
    if (g.shm)
        wl_shm_destroy(g.shm);
    if (g.compositor)
        wl_compositor_destroy(g.compositor);
    zxdg_output_manager_v1* outputManager = g.outputManager;
    g = Globals();
    for (Output* o : c.outputs) {
        if (o->xdgOutput)
            zxdg_output_v1_destroy(o->xdgOutput);
        wl_output_destroy(o->proxy);
        delete o;
    }
    c.outputs.clear();
    if (outputManager)
        zxdg_output_manager_v1_destroy(outputManager);
    if (c.registry)
        wl_registry_destroy(c.registry);
    c.registry = nullptr;
}

} // namespace

void reportError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "Wayland: %s\n", text);
    std::fflush(stderr);
}

void setConnectionLostCallback(void (*callback)()) {
    connection().lostCallback = callback;
}

void setOutputsChangedCallback(void (*callback)()) {
    connection().outputsCallback = callback;
}

const Output* outputOf(wl_output* proxy) {
    for (const Output* o : connection().outputs)
        if (o->proxy == proxy)
            return o;
    return nullptr;
}

bool connect(char* why, size_t size) {
    Connection& c = connection();
    auto fail = [&](const char* format, const char* what) {
        if (why && size)
            std::snprintf(why, size, format, what);
        return false;
    };
    if (c.attempted)
        return c.display && !c.lost ? true : fail("%s", "the connection was lost");
    c.attempted = true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    c.display = wl_display_connect(nullptr);
    if (!c.display)
        return fail("no compositor answers on \"%s\"", name ? name : "");
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &kRegistryListener, nullptr);
    // The first round trip brings the globals, the second what the bound ones say at once (the
    // outputs' modes and scales, the seat's capabilities and keymap).
    if (wl_display_roundtrip(c.display) < 0 || wl_display_roundtrip(c.display) < 0) {
        disconnect();
        return fail("the compositor on \"%s\" broke the connection", name ? name : "");
    }
    const Globals& g = c.globals;
    const char* missing = !g.compositor       ? "wl_compositor (version 3)"
                          : !g.wmBase         ? "xdg_wm_base"
                          : !g.shm            ? "wl_shm"
                          : c.outputs.empty() ? "wl_output"
                                              : nullptr;
    if (missing) {
        disconnect();
        return fail("the compositor offers no %s", missing);
    }
    return true;
}

void disconnect() {
    Connection& c = connection();
    if (!c.display)
        return;
    destroyGlobals();
    wl_display_disconnect(c.display);
    c.display = nullptr;
}

wl_display* display() {
    const Connection& c = connection();
    return c.lost ? nullptr : c.display;
}

bool connectionLost() {
    return connection().lost;
}

const Globals& globals() {
    return connection().globals;
}

Capabilities capabilities() {
    const Globals& g = connection().globals;
    Capabilities caps;
    caps.serverDecorations = g.decorationManager != nullptr;
    caps.viewporter = g.viewporter != nullptr;
    caps.fractionalScale = g.fractionalScale != nullptr && g.viewporter != nullptr;
    caps.seat = g.seat != nullptr;
    caps.wmBaseVersion = g.wmBaseVersion;
    return caps;
}

// Which outputs there are, for the report of a QUORVANE_OUTPUT that names none of them.
std::string outputNames(const std::vector<Output*>& outputs) {
    std::string names;
    for (const Output* o : outputs) {
        if (!names.empty())
            names += ", ";
        names += o->name[0] ? o->name : "(unnamed)";
    }
    return names;
}

const Output* primaryOutput() {
    const auto& outputs = connection().outputs;
    if (outputs.empty())
        return nullptr;
    const char* wanted = std::getenv("QUORVANE_OUTPUT");
    if (!wanted || !*wanted)
        return outputs.front();
    // The whole name: DP-1 is not DP-10.
    for (const Output* o : outputs)
        if (std::strcmp(o->name, wanted) == 0)
            return o;
    // Said once per name, not at every call (the screen size is asked for often).
    static char reported[64] = {}; // plain storage: asked for up to the last exit handler
    if (std::strncmp(reported, wanted, sizeof reported - 1) != 0) {
        std::snprintf(reported, sizeof reported, "%s", wanted);
        const Output* used = outputs.front();
        reportError("QUORVANE_OUTPUT=\"%s\" names no output (there are: %s); using %s", wanted,
                    outputNames(outputs).c_str(), used->name[0] ? used->name : "the first one");
    }
    return outputs.front();
}

void logicalSize(const Output* o, int* width, int* height) {
    *width = *height = 0;
    if (!o)
        return;
    const int scale = o->scale > 0 ? o->scale : 1;
    // mutter lays its outputs out in physical pixels unless it scales by fractions
    // (scale-monitor-framebuffer): xdg_output then gives the mode's own size, while a surface's
    // coordinates are still the mode's divided by the integer scale.
    const bool physicalLayout = scale > 1 && o->logicalWidth == o->width &&
                                o->logicalHeight == o->height;
    if (o->logicalWidth > 0 && o->logicalHeight > 0 && !physicalLayout) {
        *width = o->logicalWidth;
        *height = o->logicalHeight;
        return;
    }
    *width = o->width / scale;
    *height = o->height / scale;
}

double renderScale(const Output* o) {
    if (!o)
        return 1.0;
    const double integer = o->scale > 0 ? double(o->scale) : 1.0;
    int width = 0, height = 0;
    logicalSize(o, &width, &height);
    if (!capabilities().fractionalScale || width <= 0 || o->width <= 0)
        return integer;
    // The mode over the logical size, in the 120ths wp_fractional_scale_v1 speaks in. A
    // transformed output swaps its logical sides; the longer sides match either way.
    const int physicalLong = std::max(o->width, o->height);
    const int logicalLong = std::max(width, height);
    const double scale = std::round(120.0 * physicalLong / logicalLong) / 120.0;
    return scale > 0 ? scale : integer;
}

int fd() {
    const Connection& c = connection();
    return c.display && !c.lost ? wl_display_get_fd(c.display) : -1;
}

bool dispatchPending() {
    return dispatchWait(0);
}

bool flush() {
    Connection& c = connection();
    if (!c.display || c.lost)
        return false;
    // A full socket (EAGAIN) sends the rest with the next flush; EPIPE is found by the next read.
    if (wl_display_flush(c.display) < 0 && errno != EAGAIN && errno != EPIPE)
        return noteFailure();
    return true;
}

bool dispatchWait(int timeoutMs) {
    Connection& c = connection();
    if (!c.display || c.lost)
        return false;
    const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        runRepeat();
        // Events another reader (EGL, the frame pacing) took off the socket wait in our queue:
        // dispatching them is what the caller waited for.
        bool dispatched = false;
        while (wl_display_prepare_read(c.display) != 0) {
            const int count = wl_display_dispatch_pending(c.display);
            if (count < 0)
                return noteFailure();
            dispatched = dispatched || count > 0;
        }
        if (dispatched && timeoutMs != 0) {
            wl_display_cancel_read(c.display);
            wl_display_flush(c.display);
            return true;
        }
        // EAGAIN: the socket is full; the poll below waits for room as well as for events.
        // EPIPE: the compositor has gone, and libwayland leaves the connection usable so that
        // its last events can still be read; the read below finds the end and reports it.
        bool flushed = wl_display_flush(c.display) >= 0 || errno == EAGAIN || errno == EPIPE;
        if (!flushed) {
            wl_display_cancel_read(c.display);
            return noteFailure();
        }
        int wait = deadline < 0 ? -1 : int(deadline - nowMs());
        if (wait < 0 && deadline >= 0)
            wait = 0;
        const int repeat = msUntilRepeat();
        if (repeat >= 0 && (wait < 0 || repeat < wait))
            wait = repeat;
        pollfd p = {wl_display_get_fd(c.display), POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
            if (wl_display_read_events(c.display) < 0)
                return noteFailure();
            if (wl_display_dispatch_pending(c.display) < 0)
                return noteFailure();
            runRepeat();
            return true;
        }
        wl_display_cancel_read(c.display);
        if (ready < 0 && errno != EINTR)
            return true;
        runRepeat();
        // A repeat that came due ends a wait as an event would.
        if (repeat >= 0 && (deadline < 0 || nowMs() < deadline))
            return true;
        if (deadline >= 0 && nowMs() >= deadline)
            return true;
    }
}

bool roundtrip() {
    Connection& c = connection();
    if (!c.display || c.lost)
        return false;
    if (wl_display_roundtrip(c.display) < 0)
        return noteFailure();
    return true;
}

bool failed() {
    return !noteFailure() && connection().lost;
}

} // namespace wayland
