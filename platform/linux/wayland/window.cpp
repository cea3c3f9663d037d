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

    const SurfaceListener* listener = nullptr;
    void* owner = nullptr;
    SurfaceOptions options;
    std::string title;

    double scale = 1.0;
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
    if (changed && s->listener && s->listener->resized)
        s->listener->resized(s->owner, bw, bh);
}

void applyConfigure(Surface* s, int width, int height, bool activated, bool fullScreen,
                    bool constrained) {
    const bool wasActivated = s->isActivated, wasFullScreen = s->isFullScreen;
    s->isActivated = activated;
    s->isFullScreen = fullScreen;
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
    if (fullScreen != wasFullScreen && s->listener && s->listener->fullScreen)
        s->listener->fullScreen(s->owner, fullScreen);
    if (activated != wasActivated && s->listener && s->listener->activated)
        s->listener->activated(s->owner, activated);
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
    auto* s = static_cast<Surface*>(data);
    if (s->listener && s->listener->close)
        s->listener->close(s->owner);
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
    auto* s = static_cast<Surface*>(data);
    if (s->listener && s->listener->close)
        s->listener->close(s->owner);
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

void onPreferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale120) {
    auto* s = static_cast<Surface*>(data);
    const double scale = scale120 / 120.0;
    if (scale <= 0 || scale == s->scale)
        return;
    // The logical size stays; the buffer grows or shrinks with the scale.
    s->scale = scale;
    const int w = s->width, h = s->height;
    s->width = s->height = 0;
    applySize(s, w, h);
}
const wp_fractional_scale_v1_listener kFractionalListener = {onPreferredScale};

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

Surface* createSurface(const SurfaceOptions& options, const SurfaceListener* listener,
                       void* owner) {
    const Globals& g = globals();
    if (!display() || !g.compositor || !g.wmBase)
        return nullptr;
    auto* s = new Surface;
    s->options = options;
    s->title = utf8Of(options.title);
    s->listener = listener;
    s->owner = owner;
    s->scale = primaryScale();
    s->surface = wl_compositor_create_surface(g.compositor);
    wl_surface_set_user_data(s->surface, s);

    if (g.fractionalScale && g.viewporter) {
        s->fractional =
            wp_fractional_scale_manager_v1_get_fractional_scale(g.fractionalScale, s->surface);
        wp_fractional_scale_v1_add_listener(s->fractional, &kFractionalListener, s);
        s->viewport = wp_viewporter_get_viewport(g.viewporter, s->surface);
    } else {
        wl_surface_set_buffer_scale(s->surface, int(s->scale));
    }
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

void destroySurface(Surface* s) {
    if (!s)
        return;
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

void* surfaceOwner(Surface* s) {
    return s ? s->owner : nullptr;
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
    // Its removal takes effect with the commit of the buffer that follows: the buffer is shown at
    // its own size, never the stand-in's stretch.
    if (!s || !s->standInShown)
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

} // namespace

bool show(Surface* s, int timeoutMs) {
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
            if (s->listener && s->listener->activated)
                s->listener->activated(s->owner, true);
        }
        return true;
    }
    // The compositor's activation normally follows the first buffer at once.
    const int64_t deadline = nowMs() + 500;
    while (!s->isActivated && nowMs() < deadline)
        if (!dispatchWait(int(deadline - nowMs())))
            break;
    return true;
}

void hide(Surface* s) {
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

void requestSize(Surface* s, int width, int height, int timeoutMs) {
    if (!s)
        return;
    (void)timeoutMs;
    s->requestedWidth = logical(s, width);
    s->requestedHeight = logical(s, height);
    if (s->isFullScreen || s->wantFullScreen)
        return;
    // A floating window takes the size of the buffer it commits; a compositor that wants
    // another says so in a configure, which is followed.
    applySize(s, s->requestedWidth, s->requestedHeight);
    if (s->mapped)
        wl_surface_commit(s->surface);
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

bool setFullScreen(Surface* s, bool on, int timeoutMs) {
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

void minimize(Surface* s) {
    if (!s || !display())
        return;
    if (s->toplevel)
        xdg_toplevel_set_minimized(s->toplevel);
    else if (s->frame)
        libdecor_frame_set_minimized(s->frame);
    dispatchPending();
}

void setFrame(Surface* s, bool frame) {
    if (!s || s->options.frame == frame)
        return;
    s->options.frame = frame;
    setDecorationMode(s);
    if (s->frame)
        libdecor_frame_set_visibility(s->frame, frame);
}

void setTitle(Surface* s, const char* title) {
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

bool presentPixels(Surface* s, const void* pixels, int width, int height, int stride) {
    if (!s || !display() || width <= 0 || height <= 0)
        return false;
    if (!writableBuffer(s, width, height))
        return false;
    prepareBufferCommit(s);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(pixels) +
                                                             int64_t(y) * stride);
        auto* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->shm->pixels) +
                                               int64_t(y) * s->shm->stride);
        for (int x = 0; x < width; ++x)
            to[x] = from[x] | kOpaque;
    }
    return commitBuffer(s);
}

} // namespace wayland
