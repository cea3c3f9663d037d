// Toplevel surfaces on xdg-shell. Where the compositor draws frames (zxdg_decoration_manager_v1)
// the toplevel is ours; otherwise libdecor owns it and draws the frame. Sizes cross this file's
// boundary in physical pixels; the protocol speaks logical ones.
#include "platform/linux/wayland/display.h"
#include "platform/linux/wayland/window.h"

#include <libdecor.h>
#include <wayland-egl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace wayland {

struct SurfaceOptions {
    const char* title = "";
    Surface* parent = nullptr; // xdg_toplevel.set_parent (the message box on its owner)
    bool frame = true;         // a title bar (WS_CAPTION)
    bool closeBox = true;      // WS_SYSMENU
    bool minimizeBox = false;  // WS_MINIMIZEBOX
    bool resizable = false;    // WS_THICKFRAME
    int width = 0, height = 0; // physical pixels; 0 lets the compositor choose
};

struct Surface {
    wl_surface* surface = nullptr;
    // Our own toplevel (server-side frames or none)...
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    zxdg_toplevel_decoration_v1* decoration = nullptr;
    // ...or libdecor's.
    libdecor_frame* frame = nullptr;
    wp_fractional_scale_v1* fractional = nullptr;
    wp_viewport* viewport = nullptr;
    // Stretches the small black stand-in over the window until the first real buffer (where
    // the surface has no viewport of its own).
    wp_viewport* standIn = nullptr;
    bool standInShown = false; // the stand-in's crop is set (on standIn or viewport)
    wl_egl_window* eglWindow = nullptr;
    ShmBuffer* shm = nullptr;

    HWND window = nullptr; // the shared record's handle, for the callbacks; null for the box
    bool box = false;      // the message box: its input goes to boxInput
    backend::BoxInput boxInput;
    GlSurface* gl = nullptr;
    POINT origin = {};  // where the program placed the client area (Wayland never says)
    POINT pointer = {}; // the pointer's last client position over the window
    SurfaceOptions options;
    std::string title;

    double scale = 1.0;
    // The outputs the surface is on (wl_surface.enter/leave): without a preferred scale from the
    // compositor, the highest of their scales is the one it renders at.
    std::vector<wl_output*> outputs;
    bool preferredScale = false; // the compositor said which scale it wants (it then decides)
    int bufferScale = 0;         // the wl_surface buffer scale last sent (0: none yet)
    int requestedWidth = 0, requestedHeight = 0; // logical, what we asked for while windowed
    int width = 0, height = 0;                   // logical, acknowledged
    bool isActivated = false;
    bool isFullScreen = false;
    bool wantFullScreen = false;
    bool mapped = false;     // the role's initial commit was made
    bool hasBuffer = false;  // a buffer was committed since
    bool showsShm = false;   // ...and it is `shm`, not one of EGL's
    unsigned configures = 0; // acknowledged so far

    // The toplevel's configure, applied when its xdg_surface.configure arrives.
    struct Pending {
        int width = 0, height = 0;
        bool activated = false, fullScreen = false;
        bool constrained = false; // maximised or tiled: the compositor's size holds
    } pending;
};

namespace {

struct Toplevels {
    std::vector<Surface*> surfaces;
    libdecor* decor = nullptr;
};

Toplevels& toplevels() {
    static Toplevels* t = new Toplevels;
    return *t;
}

// Full-screen and windowed waits: a compositor that takes longer is followed when it answers.
const int kConfigureTimeoutMs = 1000;
int g_switchTimeoutMs = kConfigureTimeoutMs;

// What the compositor decided, told to the window's record; the box hears only its close.
void reportResized(Surface* s, int width, int height) {
    if (!s->box)
        backend::onResized(s->window, width, height);
}
void reportActivated(Surface* s, bool active) {
    if (!s->box)
        backend::onActivated(s->window, active);
}
void reportFullScreen(Surface* s, bool on) {
    if (!s->box)
        backend::onMoved(s->window, on ? 0 : s->origin.x, on ? 0 : s->origin.y);
}
void reportFullScreenEnded(Surface* s) {
    if (!s->box)
        backend::onFullScreenLeft(s->window);
}
void reportClose(Surface* s) {
    if (!s->box)
        backend::onCloseRequest(s->window);
    else if (s->boxInput.close)
        s->boxInput.close(s->boxInput.context);
}

int physical(const Surface* s, int logical) {
    return int(std::lround(logical * s->scale));
}
int logical(const Surface* s, int physicalPixels) {
    return std::max(1, int(std::lround(physicalPixels / s->scale)));
}

// The buffer's pixel size for the logical size, at the surface's scale.
void bufferSize(const Surface* s, int* width, int* height) {
    *width = physical(s, s->width);
    *height = physical(s, s->height);
}

// Applies the logical size to everything that holds it, and tells the owner.
void applySize(Surface* s, int width, int height) {
    const bool changed = width != s->width || height != s->height;
    s->width = width;
    s->height = height;
    int bw = 0, bh = 0;
    bufferSize(s, &bw, &bh);
    if (s->viewport)
        wp_viewport_set_destination(s->viewport, width, height);
    if (s->standIn)
        wp_viewport_set_destination(s->standIn, width, height);
    if (s->eglWindow)
        wl_egl_window_resize(s->eglWindow, bw, bh, 0, 0);
    if (!s->options.resizable && !s->isFullScreen) {
        // A fixed size is what makes tiling compositors (sway) float the window.
        if (s->toplevel) {
            xdg_toplevel_set_min_size(s->toplevel, width, height);
            xdg_toplevel_set_max_size(s->toplevel, width, height);
        } else if (s->frame) {
            libdecor_frame_set_min_content_size(s->frame, width, height);
            libdecor_frame_set_max_content_size(s->frame, width, height);
        }
    }
    if (changed)
        reportResized(s, bw, bh);
}

void applyConfigure(Surface* s, int width, int height, bool activated, bool fullScreen,
                    bool constrained) {
    const bool wasActivated = s->isActivated, wasFullScreen = s->isFullScreen;
    s->isActivated = activated;
    s->isFullScreen = fullScreen;
    // Full screen gone without our asking (sway ends it when another window takes the focus):
    // the owner hears it before the windowed size, and a later request asks again.
    if (wasFullScreen && !fullScreen && s->wantFullScreen) {
        s->wantFullScreen = false;
        reportFullScreenEnded(s);
    }
    // A floating window without a sizing border keeps the size the program gave it, as on
    // Win32; sway suggests its frame's size on leaving full screen, for one.
    const bool free = !fullScreen && !constrained && !s->options.resizable;
    if (width <= 0 || height <= 0 || free) {
        // The compositor leaves the size to us: the one asked for.
        width = s->requestedWidth > 0 ? s->requestedWidth : 1;
        height = s->requestedHeight > 0 ? s->requestedHeight : 1;
    }
    applySize(s, width, height);
    ++s->configures;
    if (fullScreen != wasFullScreen)
        reportFullScreen(s, fullScreen);
    if (activated != wasActivated)
        reportActivated(s, activated);
}

// The commit that follows an acknowledged configure. weston applies the acknowledged state only
// with a buffer: once it has painted the last one it lets go of it, and a bare commit then leaves
// it in the old state, deaf to the next request for the same change. Our own picture goes along
// again; EGL's next frame brings its own.
void commitAcknowledged(Surface* s) {
    if (!s->hasBuffer)
        return;
    if (s->showsShm && s->shm) {
        wl_surface_attach(s->surface, s->shm->buffer, 0, 0);
        s->shm->busy = true;
    }
    wl_surface_commit(s->surface);
}

// --- our own xdg_toplevel -------------------------------------------------------------------

void onXdgSurfaceConfigure(void* data, xdg_surface* xdgSurface, uint32_t serial) {
    auto* s = static_cast<Surface*>(data);
    xdg_surface_ack_configure(xdgSurface, serial);
    applyConfigure(s, s->pending.width, s->pending.height, s->pending.activated,
                   s->pending.fullScreen, s->pending.constrained);
    // A compositor like sway holds its next configure until the client has committed on this
    // one; the buffer of the new size follows with the next frame.
    commitAcknowledged(s);
}
const xdg_surface_listener kXdgSurfaceListener = {onXdgSurfaceConfigure};

void onToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height,
                         wl_array* states) {
    auto* s = static_cast<Surface*>(data);
    s->pending = Surface::Pending();
    s->pending.width = width;
    s->pending.height = height;
    const uint32_t* state = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < states->size / sizeof *state; ++i) {
        if (state[i] == XDG_TOPLEVEL_STATE_ACTIVATED)
            s->pending.activated = true;
        else if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN)
            s->pending.fullScreen = true;
        else if (state[i] != XDG_TOPLEVEL_STATE_RESIZING)
            s->pending.constrained = true; // maximised, or tiled on some edge
    }
}
void onToplevelClose(void* data, xdg_toplevel*) {
    reportClose(static_cast<Surface*>(data));
}
#ifdef XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION
void onToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
#endif
#ifdef XDG_TOPLEVEL_WM_CAPABILITIES_SINCE_VERSION
void onToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
#endif
const xdg_toplevel_listener kToplevelListener = {
    onToplevelConfigure,
    onToplevelClose,
#ifdef XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION
    onToplevelBounds,
#endif
#ifdef XDG_TOPLEVEL_WM_CAPABILITIES_SINCE_VERSION
    onToplevelCapabilities,
#endif
};

void onDecorationMode(void*, zxdg_toplevel_decoration_v1*, uint32_t) {}
const zxdg_toplevel_decoration_v1_listener kDecorationListener = {onDecorationMode};

void setDecorationMode(Surface* s) {
    if (!s->decoration)
        return;
    // Full screen needs no mode of its own: compositors draw no frame around it.
    zxdg_toplevel_decoration_v1_set_mode(
        s->decoration, s->options.frame ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE
                                        : ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
}

// --- libdecor's ------------------------------------------------------------------------------

void onDecorError(libdecor*, libdecor_error error, const char* message) {
    reportError("libdecor: %s (%d)", message ? message : "", int(error));
}
libdecor_interface kDecorInterface = {onDecorError, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr,      nullptr, nullptr, nullptr, nullptr};

void onFrameConfigure(libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
    auto* s = static_cast<Surface*>(data);
    int width = 0, height = 0;
    if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height))
        width = height = 0;
    libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
    bool activated = s->isActivated, fullScreen = s->isFullScreen, constrained = false;
    if (libdecor_configuration_get_window_state(configuration, &state)) {
        activated = (state & LIBDECOR_WINDOW_STATE_ACTIVE) != 0;
        fullScreen = (state & LIBDECOR_WINDOW_STATE_FULLSCREEN) != 0;
        constrained =
            (state & ~(LIBDECOR_WINDOW_STATE_ACTIVE | LIBDECOR_WINDOW_STATE_FULLSCREEN)) != 0;
    }
    const bool free = !fullScreen && !constrained && !s->options.resizable;
    if (free)
        width = height = 0;
    // libdecor needs the content size to place its frame before the commit that acknowledges.
    const int w = width > 0 ? width : (s->requestedWidth > 0 ? s->requestedWidth : 1);
    const int h = height > 0 ? height : (s->requestedHeight > 0 ? s->requestedHeight : 1);
    libdecor_state* committed = libdecor_state_new(w, h);
    libdecor_frame_commit(frame, committed, configuration);
    libdecor_state_free(committed);
    applyConfigure(s, w, h, activated, fullScreen, constrained);
    commitAcknowledged(s);
}
void onFrameClose(libdecor_frame*, void* data) {
    reportClose(static_cast<Surface*>(data));
}
void onFrameCommit(libdecor_frame*, void* data) {
    wl_surface_commit(static_cast<Surface*>(data)->surface);
}
void onFrameDismissPopup(libdecor_frame*, const char*, void*) {}
libdecor_frame_interface kFrameInterface = {
    onFrameConfigure, onFrameClose, onFrameCommit, onFrameDismissPopup,
    nullptr,          nullptr,      nullptr,       nullptr,
    nullptr,          nullptr,      nullptr,       nullptr,
    nullptr,          nullptr};

libdecor* decorContext() {
    Toplevels& t = toplevels();
    if (!t.decor)
        t.decor = libdecor_new(display(), &kDecorInterface);
    return t.decor;
}

void applyCapabilities(Surface* s) {
    if (!s->frame)
        return;
    const unsigned all = LIBDECOR_ACTION_MOVE | LIBDECOR_ACTION_RESIZE | LIBDECOR_ACTION_MINIMIZE |
                         LIBDECOR_ACTION_FULLSCREEN | LIBDECOR_ACTION_CLOSE;
    unsigned wanted = LIBDECOR_ACTION_MOVE | LIBDECOR_ACTION_FULLSCREEN;
    if (s->options.resizable)
        wanted |= LIBDECOR_ACTION_RESIZE;
    if (s->options.minimizeBox)
        wanted |= LIBDECOR_ACTION_MINIMIZE;
    if (s->options.closeBox)
        wanted |= LIBDECOR_ACTION_CLOSE;
    libdecor_frame_unset_capabilities(s->frame, libdecor_capabilities(all & ~wanted));
    libdecor_frame_set_capabilities(s->frame, libdecor_capabilities(wanted));
}

// --- scale -----------------------------------------------------------------------------------

// A new scale for the surface: the logical size stays, the buffer grows or shrinks with it and
// the owner hears its new pixel size. The buffer scale goes out with the next buffer, which has
// the new size (a buffer of the old size at the new scale would be a protocol error at an odd
// size, and a wrong size for a frame in any case).
void setScale(Surface* s, double scale) {
    if (scale <= 0 || scale == s->scale)
        return;
    s->scale = scale;
    const int w = s->width, h = s->height;
    s->width = s->height = 0;
    applySize(s, w, h);
}

// Without a preferred scale from the compositor, the highest scale of the outputs the surface
// is on, so that it is sharp on each of them; on none (not mapped yet, or its output just went)
// it keeps the one it has. Where fractional scaling is offered its preferred scale alone
// decides (the outputs' integer scales are rounded up).
void followOutputScales(Surface* s) {
    if (s->fractional || s->preferredScale || s->outputs.empty())
        return;
    int highest = 0;
    for (wl_output* proxy : s->outputs)
        highest = std::max(highest, outputOf(proxy)->scale);
    if (highest > 0)
        setScale(s, highest);
}

void onPreferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale120) {
    auto* s = static_cast<Surface*>(data);
    s->preferredScale = true;
    setScale(s, scale120 / 120.0);
}
const wp_fractional_scale_v1_listener kFractionalListener = {onPreferredScale};

void onSurfaceEnter(void* data, wl_surface*, wl_output* output) {
    auto* s = static_cast<Surface*>(data);
    // Other bindings of the output (libdecor's own) enter too; ours alone count.
    if (outputOf(output) &&
        std::find(s->outputs.begin(), s->outputs.end(), output) == s->outputs.end())
        s->outputs.push_back(output);
    followOutputScales(s);
}
void onSurfaceLeave(void* data, wl_surface*, wl_output* output) {
    auto* s = static_cast<Surface*>(data);
    s->outputs.erase(std::remove(s->outputs.begin(), s->outputs.end(), output), s->outputs.end());
    followOutputScales(s);
}
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
// wl_surface v6: the compositor names the integer scale itself. With fractional scaling the
// fractional one decides (the buffer scale stays 1 under the viewport).
void onPreferredBufferScale(void* data, wl_surface*, int32_t factor) {
    auto* s = static_cast<Surface*>(data);
    if (s->fractional || factor <= 0)
        return;
    s->preferredScale = true;
    setScale(s, factor);
}
void onPreferredBufferTransform(void*, wl_surface*, uint32_t) {}
#endif
const wl_surface_listener kSurfaceListener = {
    onSurfaceEnter,
    onSurfaceLeave,
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
    onPreferredBufferScale,
    onPreferredBufferTransform,
#endif
};

// The integer buffer scale, set with the commit of a buffer at the surface's scale. Under a
// fractional scale's viewport it stays 1.
void applyBufferScale(Surface* s) {
    const int wanted = s->fractional ? 1 : std::max(1, int(std::lround(s->scale)));
    if (wanted == s->bufferScale)
        return;
    s->bufferScale = wanted;
    wl_surface_set_buffer_scale(s->surface, wanted);
}

// A title in the ANSI code page (Windows-1252's Latin-1 part) as UTF-8.
std::string utf8Of(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p;
         ++p) {
        if (*p < 0x80) {
            out += char(*p);
        } else if (*p >= 0xA0) {
            out += char(0xC0 | (*p >> 6));
            out += char(0x80 | (*p & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

int64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Dispatches until the surface has acknowledged more configures than `before` or the time is up.
bool waitForConfigure(Surface* s, unsigned before, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    while (s->configures == before) {
        const int64_t left = deadline - nowMs();
        if (left <= 0 || !dispatchWait(int(left)))
            return s->configures != before;
    }
    return true;
}

} // namespace

double primaryScale() {
    // With fractional scaling the output's integer scale is rounded up; its logical size gives
    // the real one before any surface has heard its preferred scale.
    return renderScale(primaryOutput());
}

namespace {

Surface* newSurface(const SurfaceOptions& options) {
    const Globals& g = globals();
    if (!display() || !g.compositor || !g.wmBase)
        return nullptr;
    auto* s = new Surface;
    s->options = options;
    s->title = utf8Of(options.title);
    s->scale = primaryScale();
    s->surface = wl_compositor_create_surface(g.compositor);
    wl_surface_add_listener(s->surface, &kSurfaceListener, s);

    if (g.fractionalScale && g.viewporter) {
        s->fractional =
            wp_fractional_scale_manager_v1_get_fractional_scale(g.fractionalScale, s->surface);
        wp_fractional_scale_v1_add_listener(s->fractional, &kFractionalListener, s);
        s->viewport = wp_viewporter_get_viewport(g.viewporter, s->surface);
    }
    applyBufferScale(s);
    s->requestedWidth = options.width > 0 ? logical(s, options.width) : 0;
    s->requestedHeight = options.height > 0 ? logical(s, options.height) : 0;
    s->width = s->requestedWidth > 0 ? s->requestedWidth : 1;
    s->height = s->requestedHeight > 0 ? s->requestedHeight : 1;

    if (g.decorationManager || !options.frame) {
        s->xdgSurface = xdg_wm_base_get_xdg_surface(g.wmBase, s->surface);
        xdg_surface_add_listener(s->xdgSurface, &kXdgSurfaceListener, s);
        s->toplevel = xdg_surface_get_toplevel(s->xdgSurface);
        xdg_toplevel_add_listener(s->toplevel, &kToplevelListener, s);
        xdg_toplevel_set_title(s->toplevel, s->title.c_str());
        xdg_toplevel_set_app_id(s->toplevel, "quorvane-demo");
        if (options.parent && options.parent->toplevel)
            xdg_toplevel_set_parent(s->toplevel, options.parent->toplevel);
        if (g.decorationManager) {
            s->decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(g.decorationManager,
                                                                               s->toplevel);
            zxdg_toplevel_decoration_v1_add_listener(s->decoration, &kDecorationListener, s);
            setDecorationMode(s);
        }
    } else {
        libdecor* decor = decorContext();
        if (decor)
            s->frame = libdecor_decorate(decor, s->surface, &kFrameInterface, s);
        if (!s->frame) {
            reportError("libdecor could not frame the window");
            wl_surface_destroy(s->surface);
            if (s->viewport)
                wp_viewport_destroy(s->viewport);
            if (s->fractional)
                wp_fractional_scale_v1_destroy(s->fractional);
            delete s;
            return nullptr;
        }
        libdecor_frame_set_title(s->frame, s->title.c_str());
        libdecor_frame_set_app_id(s->frame, "quorvane-demo");
        if (options.parent && options.parent->frame)
            libdecor_frame_set_parent(s->frame, options.parent->frame);
        applyCapabilities(s);
    }
    toplevels().surfaces.push_back(s);
    return s;
}

} // namespace

Surface* surfaceOf(backend::Surface* surface) {
    return reinterpret_cast<Surface*>(surface);
}

backend::Surface* handleOf(Surface* surface) {
    return reinterpret_cast<backend::Surface*>(surface);
}

backend::Surface* createSurface(HWND window, const RECT& client, const backend::SurfaceStyle& style,
                                const char* title, backend::Surface* owner) {
    SurfaceOptions options;
    options.title = title;
    options.parent = surfaceOf(owner);
    options.frame = style.caption && !style.popup;
    options.closeBox = style.closeBox;
    options.minimizeBox = style.minimizeBox;
    options.resizable = style.resizable;
    options.width = client.right - client.left;
    options.height = client.bottom - client.top;
    Surface* s = newSurface(options);
    if (!s)
        return nullptr;
    s->window = window;
    s->origin = {client.left, client.top};
    return handleOf(s);
}

backend::Surface* createBoxSurface(backend::Surface* owner, const char* caption, int width,
                                   int height, const backend::BoxInput& input) {
    SurfaceOptions options;
    options.title = caption;
    options.parent = surfaceOf(owner);
    options.width = width;
    options.height = height;
    Surface* s = newSurface(options);
    if (!s)
        return nullptr;
    s->box = true;
    s->boxInput = input;
    if (!show(handleOf(s), true)) {
        destroySurface(handleOf(s));
        return nullptr;
    }
    return handleOf(s);
}

void destroySurface(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return;
    destroyGlSurface(s->gl);
    auto& all = toplevels().surfaces;
    all.erase(std::remove(all.begin(), all.end(), s), all.end());
    forgetSurface(s);
    // Children lose their parent first: the protocol wants no dangling parent.
    for (Surface* other : all)
        if (other->options.parent == s)
            other->options.parent = nullptr;
    if (s->shm)
        destroyShmBuffer(s->shm);
    if (s->standIn)
        wp_viewport_destroy(s->standIn);
    if (s->decoration)
        zxdg_toplevel_decoration_v1_destroy(s->decoration);
    if (s->toplevel)
        xdg_toplevel_destroy(s->toplevel);
    if (s->xdgSurface)
        xdg_surface_destroy(s->xdgSurface);
    if (s->frame)
        libdecor_frame_unref(s->frame);
    if (s->viewport)
        wp_viewport_destroy(s->viewport);
    if (s->fractional)
        wp_fractional_scale_v1_destroy(s->fractional);
    wl_surface_destroy(s->surface);
    delete s;
    if (all.empty() && toplevels().decor && connectionLost()) {
        libdecor_unref(toplevels().decor);
        toplevels().decor = nullptr;
    }
    dispatchPending();
}

void releaseDecorations() {
    Toplevels& t = toplevels();
    if (t.decor && t.surfaces.empty()) {
        libdecor_unref(t.decor);
        t.decor = nullptr;
    }
}

wl_surface* surfaceProxy(Surface* s) {
    return s ? s->surface : nullptr;
}

Surface* surfaceOf(wl_surface* proxy) {
    for (Surface* s : toplevels().surfaces)
        if (s->surface == proxy)
            return s;
    return nullptr;
}

HWND windowOf(Surface* s) {
    return s ? s->window : nullptr;
}

const backend::BoxInput* boxInputOf(Surface* s) {
    return s && s->box ? &s->boxInput : nullptr;
}

void notePointer(Surface* s, POINT client) {
    s->pointer = client;
}

POINT pointerOf(Surface* s) {
    return s->pointer;
}

POINT screenOf(Surface* s, POINT client) {
    const POINT origin = s->isFullScreen ? POINT{0, 0} : s->origin;
    return {origin.x + client.x, origin.y + client.y};
}

GlSurface* glSurfaceOf(Surface* s) {
    return s ? s->gl : nullptr;
}

void setGlSurface(Surface* s, GlSurface* gl) {
    s->gl = gl;
}

void setEglWindow(Surface* s, wl_egl_window* window) {
    s->eglWindow = window;
}

void bufferSizeOf(Surface* s, int* width, int* height) {
    bufferSize(s, width, height);
}

void bufferCommitted(Surface* s) {
    s->hasBuffer = true;
    s->showsShm = false;
}

bool acceptsBuffers(Surface* s) {
    return s && s->mapped && s->configures > 0;
}

void prepareBufferCommit(Surface* s) {
    if (!s)
        return;
    applyBufferScale(s);
    // Its removal takes effect with the commit of the buffer that follows: the buffer is shown at
    // its own size, never the stand-in's stretch.
    if (!s->standInShown)
        return;
    s->standInShown = false;
    if (s->standIn) {
        wp_viewport_destroy(s->standIn);
        s->standIn = nullptr;
    } else if (s->viewport) {
        const wl_fixed_t unset = wl_fixed_from_int(-1);
        wp_viewport_set_source(s->viewport, unset, unset, unset, unset);
    }
}

namespace {

// The surface's pixel buffer at the size, free for writing: the one it has if the compositor
// released it, else a new one.
ShmBuffer* writableBuffer(Surface* s, int width, int height) {
    if (!s->shm || s->shm->busy || s->shm->width != width || s->shm->height != height) {
        if (s->shm && !s->shm->busy)
            destroyShmBuffer(s->shm);
        // A busy buffer is the compositor's until it releases it; its release frees it.
        else if (s->shm)
            s->shm->orphaned = true;
        s->shm = createShmBuffer(width, height);
    }
    return s->shm;
}

bool commitBuffer(Surface* s) {
    applyBufferScale(s);
    wl_surface_attach(s->surface, s->shm->buffer, 0, 0);
    s->hasBuffer = true;
    s->showsShm = true;
    wl_surface_damage_buffer(s->surface, 0, 0, s->shm->width, s->shm->height);
    s->shm->busy = true;
    wl_surface_commit(s->surface);
    return dispatchPending();
}

// The unused byte set as well: weston reads it as alpha in its screenshots.
const uint32_t kOpaque = 0xFF000000u;

bool presentBlack(Surface* s) {
    if (!s || !display())
        return false;
    // With a viewport the compositor stretches a few black pixels over the window: no
    // window-sized buffer to fill and hand over. The middle of a 4 x 4 block is shown, so that
    // a filtering compositor blends black with black at the edges too, not with what lies
    // beyond the buffer; the buffer's size a multiple of the buffer scale.
    const Globals& g = globals();
    int width = 0, height = 0;
    if (g.viewporter && s->width > 0 && s->height > 0) {
        width = height = 4 * (s->viewport ? 1 : std::max(1, int(s->scale)));
        wp_viewport* viewport = s->viewport;
        if (!viewport) {
            if (!s->standIn)
                s->standIn = wp_viewporter_get_viewport(g.viewporter, s->surface);
            viewport = s->standIn;
            wp_viewport_set_destination(viewport, s->width, s->height);
        }
        wp_viewport_set_source(viewport, wl_fixed_from_int(1), wl_fixed_from_int(1),
                               wl_fixed_from_int(2), wl_fixed_from_int(2));
        s->standInShown = true;
    } else {
        bufferSize(s, &width, &height);
        if (width <= 0 || height <= 0)
            return false;
    }
    ShmBuffer* b = writableBuffer(s, width, height);
    if (!b)
        return false;
    auto* pixels = static_cast<uint32_t*>(b->pixels);
    std::fill(pixels, pixels + size_t(b->stride / 4) * size_t(height), kOpaque);
    return commitBuffer(s);
}

bool mapSurface(Surface* s, int timeoutMs) {
    if (!s || !display())
        return false;
    if (s->mapped)
        return true;
    s->mapped = true;
    const unsigned before = s->configures;
    if (!s->options.resizable)
        applySize(s, s->width, s->height);
    if (s->frame)
        libdecor_frame_map(s->frame);
    else
        wl_surface_commit(s->surface);
    if (!waitForConfigure(s, before, timeoutMs))
        return false;
    // A compositor maps, and activates, a surface once it has content; a program that renders
    // only while active would otherwise wait for ever. Black, as an X window starts.
    if (!s->hasBuffer)
        presentBlack(s);
    if (!capabilities().seat) {
        // No seat (weston headless): nobody can activate anything, so showing activates, as on
        // an X server without a window manager.
        if (!s->isActivated) {
            s->isActivated = true;
            reportActivated(s, true);
        }
        return true;
    }
    // The compositor's activation normally follows the first buffer at once, and the output it
    // put the surface on comes right after (sway: within a millisecond): the first frame is then
    // drawn at that output's scale, not at the first output's.
    const int64_t deadline = nowMs() + 500;
    const auto placed = [s] { return s->fractional || s->preferredScale || !s->outputs.empty(); };
    while (!(s->isActivated && placed()) && nowMs() < deadline)
        if (!dispatchWait(int(deadline - nowMs())))
            break;
    return true;
}

} // namespace

bool show(backend::Surface* surface, bool) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return false;
    const bool configured = mapSurface(s, kConfigureTimeoutMs);
    int width = 0, height = 0;
    bufferSize(s, &width, &height);
    reportResized(s, width, height);
    return configured;
}

void hide(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s || !s->mapped || !display())
        return;
    prepareBufferCommit(s);
    wl_surface_attach(s->surface, nullptr, 0, 0);
    wl_surface_commit(s->surface);
    s->mapped = false;
    s->hasBuffer = false;
    s->showsShm = false;
    dispatchPending();
}

bool shown(Surface* s) {
    return s && s->mapped;
}

bool place(backend::Surface* surface, int x, int y, int width, int height) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return false;
    // Wayland clients do not place their windows; the position is the program's own record.
    s->origin = {x, y};
    if (!s->box && !s->isFullScreen)
        backend::onMoved(s->window, x, y);
    s->requestedWidth = logical(s, width);
    s->requestedHeight = logical(s, height);
    if (s->isFullScreen || s->wantFullScreen)
        return true;
    // A floating window takes the size of the buffer it commits; a compositor that wants
    // another says so in a configure, which is followed.
    applySize(s, s->requestedWidth, s->requestedHeight);
    if (s->mapped)
        wl_surface_commit(s->surface);
    return true;
}

namespace {

// The size limits are the surface's double-buffered state: a compositor that places a full-screen
// window by the limits in force (mutter) must have them lifted by a commit before it hears
// set_fullscreen.
void liftLimits(Surface* s) {
    if (s->mapped)
        wl_surface_commit(s->surface);
}

} // namespace

bool setFullScreen(backend::Surface* surface, bool on) {
    Surface* s = surfaceOf(surface);
    const int timeoutMs = g_switchTimeoutMs;
    if (!s || !display())
        return false;
    s->wantFullScreen = on;
    if (on == s->isFullScreen)
        return true;
    const Output* o = primaryOutput();
    const unsigned before = s->configures;
    if (s->toplevel) {
        setDecorationMode(s);
        if (on) {
            // No fixed size on the full-screen window: the compositor would letterbox it.
            xdg_toplevel_set_min_size(s->toplevel, 0, 0);
            xdg_toplevel_set_max_size(s->toplevel, 0, 0);
            liftLimits(s);
            xdg_toplevel_set_fullscreen(s->toplevel, o ? o->proxy : nullptr);
        } else {
            xdg_toplevel_unset_fullscreen(s->toplevel);
        }
    } else if (s->frame) {
        if (on) {
            libdecor_frame_set_min_content_size(s->frame, 0, 0);
            libdecor_frame_set_max_content_size(s->frame, 0, 0);
            // libdecor sends its limits only with a frame commit, and that comes after the
            // compositor's answer; mutter would size the full-screen window by the fixed ones
            // still in force. They go out here, on libdecor's own toplevel, first.
            if (xdg_toplevel* toplevel = libdecor_frame_get_xdg_toplevel(s->frame)) {
                xdg_toplevel_set_min_size(toplevel, 0, 0);
                xdg_toplevel_set_max_size(toplevel, 0, 0);
                liftLimits(s);
            }
            libdecor_frame_set_fullscreen(s->frame, o ? o->proxy : nullptr);
        } else {
            libdecor_frame_unset_fullscreen(s->frame);
        }
    }
    if (s->mapped)
        wl_surface_commit(s->surface);
    if (!s->mapped)
        return true;
    // Wait for the configure that says it; one about something else does not end the wait.
    // sway first says "full screen" at the old size and gives the output's size in a later one;
    // a compositor may also keep another size for good. Once the state is there, one round trip
    // brings a size that follows at once; a later one is followed when it comes, so that no
    // frame waits for a size that may never come.
    auto covers = [&] {
        if (!on || !o)
            return true;
        int width = 0, height = 0;
        logicalSize(o, &width, &height);
        return s->width == width && s->height == height;
    };
    const int64_t deadline = nowMs() + timeoutMs;
    unsigned seen = before;
    while (s->isFullScreen != on) {
        if (!waitForConfigure(s, seen, int(std::max<int64_t>(0, deadline - nowMs()))))
            return s->isFullScreen == on;
        seen = s->configures;
    }
    if (!covers())
        roundtrip();
    return true;
}

void setFullScreenTimeout(int timeoutMs) {
    g_switchTimeoutMs = timeoutMs > 0 ? timeoutMs : kConfigureTimeoutMs;
}

void minimize(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s || !display())
        return;
    if (s->toplevel)
        xdg_toplevel_set_minimized(s->toplevel);
    else if (s->frame)
        libdecor_frame_set_minimized(s->frame);
    // Sent, nothing read: the demo minimises inside its WM_ACTIVATE, and an activation read here
    // would reach it before that handler has finished with the deactivation (which then undoes
    // it: a window the compositor shows active that believes it is not, and draws nothing).
    flush();
}

void setStyle(backend::Surface* surface, const backend::SurfaceStyle& style) {
    Surface* s = surfaceOf(surface);
    const bool frame = style.caption && !style.popup;
    if (!s || s->options.frame == frame)
        return;
    s->options.frame = frame;
    setDecorationMode(s);
    if (s->frame)
        libdecor_frame_set_visibility(s->frame, frame);
}

void setTitle(backend::Surface* surface, const char* title) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return;
    s->title = utf8Of(title);
    if (s->toplevel)
        xdg_toplevel_set_title(s->toplevel, s->title.c_str());
    else if (s->frame)
        libdecor_frame_set_title(s->frame, s->title.c_str());
}

void size(Surface* s, int* width, int* height) {
    bufferSize(s, width, height);
}

bool activated(Surface* s) {
    return s && s->isActivated;
}

bool fullScreen(Surface* s) {
    return s && s->isFullScreen;
}

double scale(Surface* s) {
    return s ? s->scale : 1.0;
}

void presentPixels(backend::Surface* surface, const void* pixels, int width, int height,
                   int stride) {
    Surface* s = surfaceOf(surface);
    if (!s || !display() || width <= 0 || height <= 0)
        return;
    if (!writableBuffer(s, width, height))
        return;
    prepareBufferCommit(s);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(pixels) +
                                                             int64_t(y) * stride);
        auto* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->shm->pixels) +
                                               int64_t(y) * s->shm->stride);
        for (int x = 0; x < width; ++x)
            to[x] = from[x] | kOpaque;
    }
    commitBuffer(s);
}

// Wayland keeps no stacking a client could ask for: the compositor orders its toplevels.
void setTopmost(backend::Surface*, bool) {}
void raise(backend::Surface*) {}

// A client cannot take the focus on Wayland; the compositor activates shown windows itself.
void requestFocus(backend::Surface*) {}

// The press's implicit grab already delivers moves and the release outside the window.
void capturePointer(backend::Surface*, bool) {}

POINT clientToScreen(backend::Surface* surface, POINT client) {
    Surface* s = surfaceOf(surface);
    return s ? screenOf(s, client) : client;
}

void followOutputs() {
    for (Surface* s : toplevels().surfaces)
        followOutputScales(s);
}

void forgetOutput(wl_output* output) {
    for (Surface* s : toplevels().surfaces) {
        auto& on = s->outputs;
        on.erase(std::remove(on.begin(), on.end(), output), on.end());
    }
}

} // namespace wayland
