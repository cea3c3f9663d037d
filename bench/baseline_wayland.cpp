// The baseline's window and context on Wayland: an xdg-shell toplevel with a wl_egl_window and a
// legacy OpenGL context through EGL, nothing in between.
#include "bench/baseline_window.h"

#include "xdg-shell-client-protocol.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace qvbench {
namespace {

// Opens a toplevel with an EGL context for desktop GL and keeps its pixel size in step with the
// compositor. The listeners mostly just record events in the shared g_wl;
// openWaylandBaselineWindow and the per-frame pump dispatch them and then let applyConfigure act
// on the newest size. Opening has to come first, and each later swap commits the buffer that
// answers the last acknowledged configure. Closing releases everything and resets g_wl.
struct WaylandWindow {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_output* output = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_egl_window* eglWindow = nullptr;
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface eglSurface = EGL_NO_SURFACE;

    // The mode is in physical pixels. Window sizes from the compositor are logical, and scale
    // converts them to buffer pixels.
    int modeWidth = 0, modeHeight = 0, scale = 1;
    // Set when the compositor has finished sending a batch of output properties, so mode and scale
    // can be read together.
    bool outputDone = false;
    // The toplevel's size in logical pixels as last configured (0: the client's choice), and
    // whether a configure waits for its acknowledgement.
    int configuredWidth = 0, configuredHeight = 0;
    // Stays true after the first configure, unlike pendingAck, which is cleared at each
    // acknowledgement.
    bool configured = false;
    // Only the newest serial is kept: in xdg-shell, acknowledging it also covers the configures
    // before it.
    uint32_t pendingSerial = 0;
    bool pendingAck = false;
    // The size in use, which the next configure falls back to if it leaves the choice to the
    // client.
    int logicalWidth = 0, logicalHeight = 0;
    bool closed = false;
};

// The listeners are registered with null user data and write here directly, so the module handles
// one window at a time.
WaylandWindow g_wl;

// Declared early because REGISTRY needs its address, while its body needs the WM_BASE and OUTPUT
// tables defined further down.
void registryGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t version);
void registryRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY = {registryGlobal, registryRemove};

// Does nothing, but the entry must exist: libwayland aborts when an event arrives for a null
// listener.
void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}
// An output may announce several modes; only the one flagged current counts.
void outputMode(void*, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        g_wl.modeWidth = width;
        g_wl.modeHeight = height;
    }
}
void outputDone(void*, wl_output*) {
    g_wl.outputDone = true;
}
void outputScale(void*, wl_output*, int32_t factor) {
    // Kept at 1 or more because the open code divides by it.
    g_wl.scale = factor > 0 ? factor : 1;
}
// The last two entries exist only in newer headers. The output is bound at version 2 at most, so
// those events do not arrive.
const wl_output_listener OUTPUT = {outputGeometry,
                                   outputMode,
                                   outputDone,
                                   outputScale,
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
                                   [](void*, wl_output*, const char*) {},
                                   [](void*, wl_output*, const char*) {}
#endif
};

// A client that leaves pings unanswered can be treated as hung by the compositor.
void ping(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener WM_BASE = {ping};

void registryGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t version) {
    // Binds the first global of each kind and ignores later ones. The version is the lower of what
    // is offered and what is used here: an offer of 6 binds 4, an offer of 3 binds 3.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !g_wl.compositor) {
        g_wl.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, version < 4 ? version : 4));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !g_wl.wmBase) {
        g_wl.wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        // Added right after the bind, before any event for the new object can be dispatched.
        xdg_wm_base_add_listener(g_wl.wmBase, &WM_BASE, nullptr);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !g_wl.output) {
        // The first output, as the demo takes it.
        g_wl.output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? version : 2));
        wl_output_add_listener(g_wl.output, &OUTPUT, nullptr);
    }
}

// Closes a configure sequence, so the toplevel's size has already been stored. The acknowledgement
// is left to applyConfigure, which pairs it with the resize.
void surfaceConfigure(void*, xdg_surface*, uint32_t serial) {
    g_wl.pendingSerial = serial;
    g_wl.pendingAck = true;
    g_wl.configured = true;
}
const xdg_surface_listener XDG_SURFACE = {surfaceConfigure};

void toplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    g_wl.configuredWidth = width;
    g_wl.configuredHeight = height;
}
void toplevelClose(void*, xdg_toplevel*) {
    g_wl.closed = true;
}
// Fills its table entry only; with the shell bound at version 1, neither this event nor the next
// is sent.
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener TOPLEVEL = {toplevelConfigure, toplevelClose, toplevelBounds,
                                        toplevelCapabilities};

// Reads and dispatches what the compositor sent, without blocking (waitMs 0) or waiting at most
// waitMs for something to arrive; false when the connection broke.
bool pump(int waitMs) {
    // Handles what is already queued before touching the socket.
    if (wl_display_dispatch_pending(g_wl.display) < 0)
        return false;
    // prepare_read refuses while events are queued, so they are dispatched until it succeeds and
    // this thread is registered as a reader.
    while (wl_display_prepare_read(g_wl.display) != 0)
        if (wl_display_dispatch_pending(g_wl.display) < 0)
            return false;
    // Sends buffered requests first; otherwise the wait could be for a reply to something not yet
    // sent.
    wl_display_flush(g_wl.display);
    pollfd fd = {wl_display_get_fd(g_wl.display), POLLIN, 0};
    // A successful prepare_read must end in either a read or a cancel, or other threads reading
    // this connection would block. Timeout and poll errors both take the cancel branch.
    if (poll(&fd, 1, waitMs) > 0) {
        if (wl_display_read_events(g_wl.display) < 0)
            return false;
    } else {
        wl_display_cancel_read(g_wl.display);
    }
    // Reading only queues the events; this call runs the listeners.
    return wl_display_dispatch_pending(g_wl.display) >= 0;
}

// Takes a configure: the size it gives (or the one asked for), acknowledged.
void applyConfigure(int wantedWidth, int wantedHeight, int* pixelWidth, int* pixelHeight) {
    // Without a new configure the output sizes are left untouched, so callers pass in variables
    // that already hold the current size.
    if (!g_wl.pendingAck)
        return;
    g_wl.logicalWidth = g_wl.configuredWidth > 0 ? g_wl.configuredWidth : wantedWidth;
    g_wl.logicalHeight = g_wl.configuredHeight > 0 ? g_wl.configuredHeight : wantedHeight;
    // The acknowledgement must precede the commit that carries the new size; the next buffer swap
    // makes that commit.
    xdg_surface_ack_configure(g_wl.xdgSurface, g_wl.pendingSerial);
    g_wl.pendingAck = false;
    *pixelWidth = g_wl.logicalWidth * g_wl.scale;
    *pixelHeight = g_wl.logicalHeight * g_wl.scale;
    // Null on the first configure, because the EGL window is created afterwards at the size just
    // computed.
    if (g_wl.eglWindow)
        wl_egl_window_resize(g_wl.eglWindow, *pixelWidth, *pixelHeight, 0, 0);
}

} // namespace

// Returns true with the context current and all four sizes filled in, and false at the first
// failure. The configure must be received before the EGL window is made, since it decides the
// size.
bool openWaylandBaselineWindow(bool fullScreen, BaselineWindow* out) {
    // The compositor is named in QVBENCH_WAYLAND_DISPLAY (see childEnv in orchestrator.cpp).
    g_wl.display = wl_display_connect(std::getenv("QVBENCH_WAYLAND_DISPLAY"));
    if (!g_wl.display)
        return false;
    g_wl.registry = wl_display_get_registry(g_wl.display);
    wl_registry_add_listener(g_wl.registry, &REGISTRY, nullptr);
    // One roundtrip delivers the registry's globals, so afterwards a missing compositor, shell or
    // output is known to be absent.
    if (wl_display_roundtrip(g_wl.display) < 0 || !g_wl.compositor || !g_wl.wmBase || !g_wl.output)
        return false;
    // The output was bound during that first roundtrip, so its own events may need another.
    while (!g_wl.outputDone)
        if (wl_display_roundtrip(g_wl.display) < 0)
            return false;
    out->screenWidth = g_wl.modeWidth;
    out->screenHeight = g_wl.modeHeight;

    g_wl.eglDisplay = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, g_wl.display, nullptr);
    // EGL's default API is OpenGL ES; without eglBindAPI the context created below would be an ES
    // one.
    if (g_wl.eglDisplay == EGL_NO_DISPLAY || !eglInitialize(g_wl.eglDisplay, nullptr, nullptr) ||
        !eglBindAPI(EGL_OPENGL_API))
        return false;
    // The configuration the demo ends up with: RGB 8/8/8 without alpha, the smallest depth
    // buffer of at least 16 bits, no stencil, no samples.
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 EGL_WINDOW_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_DEPTH_SIZE,
                                 16,
                                 EGL_NONE};
    EGLConfig configs[256];
    EGLint count = 0;
    if (!eglChooseConfig(g_wl.eglDisplay, attributes, configs, 256, &count) || count == 0)
        return false;
    EGLConfig config = nullptr;
    EGLint bestDepth = 0;
    // EGL also treats sizes as minimums and lists deeper colour first, so 10-bit configurations
    // can lead the list. The exact test on red drops them, and a strict comparison keeps the first
    // of equal depths.
    for (EGLint i = 0; i < count; ++i) {
        EGLint depth = 0, alpha = 0, stencil = 0, samples = 0, red = 0;
        eglGetConfigAttrib(g_wl.eglDisplay, configs[i], EGL_DEPTH_SIZE, &depth);
        eglGetConfigAttrib(g_wl.eglDisplay, configs[i], EGL_ALPHA_SIZE, &alpha);
        eglGetConfigAttrib(g_wl.eglDisplay, configs[i], EGL_STENCIL_SIZE, &stencil);
        eglGetConfigAttrib(g_wl.eglDisplay, configs[i], EGL_SAMPLES, &samples);
        eglGetConfigAttrib(g_wl.eglDisplay, configs[i], EGL_RED_SIZE, &red);
        if (red != 8 || alpha || stencil || samples)
            continue;
        if (!config || depth < bestDepth) {
            config = configs[i];
            bestDepth = depth;
        }
    }
    if (!config)
        return false;
    // No attributes, so neither a version nor a core profile is requested; the baseline draws with
    // fixed-function calls.
    g_wl.context = eglCreateContext(g_wl.eglDisplay, config, EGL_NO_CONTEXT, nullptr);
    if (g_wl.context == EGL_NO_CONTEXT)
        return false;

    // Each object wraps the one before: surface, xdg_surface, toplevel. The listeners are in place
    // before the commit that brings the first configure.
    g_wl.surface = wl_compositor_create_surface(g_wl.compositor);
    g_wl.xdgSurface = xdg_wm_base_get_xdg_surface(g_wl.wmBase, g_wl.surface);
    xdg_surface_add_listener(g_wl.xdgSurface, &XDG_SURFACE, nullptr);
    g_wl.toplevel = xdg_surface_get_toplevel(g_wl.xdgSurface);
    xdg_toplevel_add_listener(g_wl.toplevel, &TOPLEVEL, nullptr);
    xdg_toplevel_set_title(g_wl.toplevel, "Baseline");
    xdg_toplevel_set_app_id(g_wl.toplevel, "quorvane-baseline");
    if (fullScreen)
        xdg_toplevel_set_fullscreen(g_wl.toplevel, g_wl.output);
    if (g_wl.scale > 1)
        wl_surface_set_buffer_scale(g_wl.surface, g_wl.scale);
    // This commit carries no buffer, as xdg-shell demands: it asks for the first configure, and
    // attaching a buffer before that one is acknowledged is a protocol error.
    wl_surface_commit(g_wl.surface);
    // Blocks for events, since nothing can be sized until the configure arrives.
    while (!g_wl.configured)
        if (wl_display_dispatch(g_wl.display) < 0)
            return false;
    // A 3840 x 2160 mode at scale 2 is 1920 x 1080 logical. A windowed run wants 960 x 540 of
    // that, and applyConfigure turns it into 1920 x 1080 pixels if the compositor leaves the size
    // open.
    const int logicalWidth = g_wl.modeWidth / g_wl.scale,
              logicalHeight = g_wl.modeHeight / g_wl.scale;
    const int wantedWidth = fullScreen ? logicalWidth : logicalWidth / 2;
    const int wantedHeight = fullScreen ? logicalHeight : logicalHeight / 2;
    applyConfigure(wantedWidth, wantedHeight, &out->windowWidth, &out->windowHeight);

    g_wl.eglWindow = wl_egl_window_create(g_wl.surface, out->windowWidth, out->windowHeight);
    g_wl.eglSurface = eglCreateWindowSurface(
        g_wl.eglDisplay, config, reinterpret_cast<EGLNativeWindowType>(g_wl.eglWindow), nullptr);
    if (g_wl.eglSurface == EGL_NO_SURFACE ||
        !eglMakeCurrent(g_wl.eglDisplay, g_wl.eglSurface, g_wl.eglSurface, g_wl.context))
        return false;
    // Applies to the current surface, hence after eglMakeCurrent. Interval 0 keeps swaps from
    // being held to the display's refresh.
    eglSwapInterval(g_wl.eglDisplay, 0);
    return true;
}

void* waylandBaselineProcAddress(const char* name) {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// Called once per frame and never waits. It returns false when the connection broke or the window
// was closed, and changes the sizes only after a configure.
bool pumpWaylandBaselineWindow(BaselineWindow* window) {
    if (!pump(0))
        return false;
    applyConfigure(g_wl.logicalWidth, g_wl.logicalHeight, &window->windowWidth,
                   &window->windowHeight);
    return !g_wl.closed;
}

// Also commits the surface; the first call attaches the first buffer, which is what makes the
// window appear.
bool swapWaylandBaselineWindow() {
    return eglSwapBuffers(g_wl.eglDisplay, g_wl.eglSurface) == EGL_TRUE;
}

// Tests each object, so it also fits an open that stopped halfway. Users go before what they use:
// the EGL surface before its wl_egl_window, the toplevel before the xdg_surface and wl_surface,
// the connection last.
void closeWaylandBaselineWindow() {
    if (g_wl.eglDisplay != EGL_NO_DISPLAY) {
        eglMakeCurrent(g_wl.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (g_wl.eglSurface != EGL_NO_SURFACE)
            eglDestroySurface(g_wl.eglDisplay, g_wl.eglSurface);
        if (g_wl.context != EGL_NO_CONTEXT)
            eglDestroyContext(g_wl.eglDisplay, g_wl.context);
        // No eglTerminate: Mesa unloads its driver there, and what the driver still holds then
        // shows as a leak in a module LeakSanitizer can no longer name (nor a suppression match).
    }
    if (g_wl.eglWindow)
        wl_egl_window_destroy(g_wl.eglWindow);
    if (g_wl.toplevel)
        xdg_toplevel_destroy(g_wl.toplevel);
    if (g_wl.xdgSurface)
        xdg_surface_destroy(g_wl.xdgSurface);
    if (g_wl.surface)
        wl_surface_destroy(g_wl.surface);
    if (g_wl.output)
        wl_output_destroy(g_wl.output);
    if (g_wl.wmBase)
        xdg_wm_base_destroy(g_wl.wmBase);
    if (g_wl.compositor)
        wl_compositor_destroy(g_wl.compositor);
    if (g_wl.registry)
        wl_registry_destroy(g_wl.registry);
    if (g_wl.display)
        wl_display_disconnect(g_wl.display);
    // Back to the defaults, so that a second close finds nothing to release and a new open waits
    // for fresh output and configure events.
    g_wl = WaylandWindow{};
}

} // namespace qvbench
