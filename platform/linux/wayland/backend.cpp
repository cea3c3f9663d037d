// The Wayland back end's table of entry points: the shared Win32 part's requests in terms of the
// back end's surfaces, and the compositor's events handed back as the shared part's callbacks.
#include "platform/linux/backend.h"
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/wayland/wayland.h"

#include <cmath>

namespace wayland {
namespace {

// What backend::Surface stands for here. The shared part only holds the pointer.
struct WindowSurface {
    HWND window = nullptr;
    Surface* surface = nullptr;
    GlSurface* gl = nullptr;
    int config = -1;    // the configuration index the shared part set, -1 for none
    POINT origin = {};  // where the program placed the client area (Wayland never says)
    POINT pointer = {}; // the pointer's last client position over the window
    bool box = false;   // the message box: its input goes to boxInput
    backend::BoxInput boxInput;
};

WindowSurface* windowOf(backend::Surface* surface) {
    return reinterpret_cast<WindowSurface*>(surface);
}
backend::Surface* handleOf(WindowSurface* surface) {
    return reinterpret_cast<backend::Surface*>(surface);
}
WindowSurface* ownerOf(Surface* surface) {
    return surface ? static_cast<WindowSurface*>(surfaceOwner(surface)) : nullptr;
}

// Full-screen and windowed waits: a compositor that takes longer is followed when it answers.
const int kConfigureTimeoutMs = 1000;

// --- the compositor's events ------------------------------------------------------------------

void onResized(void* owner, int width, int height) {
    auto* w = static_cast<WindowSurface*>(owner);
    if (!w->box)
        backend::onResized(w->window, width, height);
}
void onActivated(void* owner, bool active) {
    auto* w = static_cast<WindowSurface*>(owner);
    if (!w->box)
        backend::onActivated(w->window, active);
}
void onFullScreen(void* owner, bool on) {
    auto* w = static_cast<WindowSurface*>(owner);
    if (!w->box && on)
        backend::onMoved(w->window, 0, 0);
    else if (!w->box)
        backend::onMoved(w->window, w->origin.x, w->origin.y);
}
void onClose(void* owner) {
    auto* w = static_cast<WindowSurface*>(owner);
    if (w->box) {
        if (w->boxInput.close)
            w->boxInput.close(w->boxInput.context);
        return;
    }
    backend::onCloseRequest(w->window);
}
const SurfaceListener kSurfaceListener = {onResized, onActivated, onFullScreen, onClose};

// Wayland has no global positions: screen coordinates are the program's own placement.
POINT screenOf(const WindowSurface* w, POINT client) {
    const POINT origin = fullScreen(w->surface) ? POINT{0, 0} : w->origin;
    return {origin.x + client.x, origin.y + client.y};
}

void onKey(const KeyEvent& event) {
    WindowSurface* w = ownerOf(event.surface);
    if (!w)
        return;
    if (w->box) {
        if (w->boxInput.key)
            w->boxInput.key(w->boxInput.context, event.virtualKey, event.down);
        return;
    }
    backend::KeyEvent key;
    key.virtualKey = event.virtualKey;
    key.scanCode = event.scanCode;
    key.character = event.unicode;
    key.down = event.down;
    key.repeat = event.repeat;
    key.extended = event.extended;
    key.alt = event.alt;
    key.control = event.control;
    key.time = event.time;
    key.screen = screenOf(w, w->pointer);
    backend::onKey(w->window, key);
}

UINT buttonMessage(int button, bool pressed) {
    switch (button) {
    case 1:
        return pressed ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case 2:
        return pressed ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default:
        return pressed ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    }
}

void onPointer(const PointerEvent& event) {
    WindowSurface* w = ownerOf(event.surface);
    if (!w)
        return;
    if (w->box) {
        const backend::BoxInput& in = w->boxInput;
        if (event.kind == PointerEvent::Button && event.button == 1 && in.button)
            in.button(in.context, event.x, event.y, event.pressed);
        else if ((event.kind == PointerEvent::Motion || event.kind == PointerEvent::Enter) &&
                 in.motion)
            in.motion(in.context, event.x, event.y, (event.mk & MK_LBUTTON) != 0);
        return;
    }
    w->pointer = {event.x, event.y};
    backend::MouseEvent mouse;
    mouse.x = event.x;
    mouse.y = event.y;
    mouse.flags = event.mk;
    mouse.time = event.time;
    mouse.screen = screenOf(w, w->pointer);
    switch (event.kind) {
    case PointerEvent::Enter:
    case PointerEvent::Motion:
        mouse.message = WM_MOUSEMOVE;
        break;
    case PointerEvent::Button:
        mouse.message = buttonMessage(event.button, event.pressed);
        break;
    case PointerEvent::Wheel:
        mouse.message = WM_MOUSEWHEEL;
        mouse.wheelDelta = event.wheelDelta;
        break;
    case PointerEvent::Leave:
        return;
    }
    backend::onMouse(w->window, mouse);
}

void onKeyboardFocus(Surface*, bool) {
    // Activation follows the toplevel's activated state: keyboard focus comes and goes with
    // every new keyboard device (a virtual keyboard's each use), while the window stays active.
}
const InputListener kInputListener = {onKey, onPointer, onKeyboardFocus};

// --- the table --------------------------------------------------------------------------------

SurfaceOptions optionsOf(const backend::SurfaceStyle& style) {
    SurfaceOptions options;
    options.frame = style.caption && !style.popup;
    options.closeBox = style.closeBox;
    options.minimizeBox = style.minimizeBox;
    options.resizable = style.resizable;
    return options;
}

backend::Surface* createWindowSurface(HWND window, const RECT& client,
                                      const backend::SurfaceStyle& style, const char* title,
                                      backend::Surface* owner) {
    SurfaceOptions options = optionsOf(style);
    options.title = title;
    options.width = client.right - client.left;
    options.height = client.bottom - client.top;
    WindowSurface* parent = windowOf(owner);
    options.parent = parent ? parent->surface : nullptr;
    auto* w = new WindowSurface;
    w->window = window;
    w->origin = {client.left, client.top};
    w->surface = createSurface(options, &kSurfaceListener, w);
    if (!w->surface) {
        delete w;
        return nullptr;
    }
    return handleOf(w);
}

void destroyWindowSurface(backend::Surface* surface) {
    WindowSurface* w = windowOf(surface);
    if (!w)
        return;
    destroyGlSurface(w->gl);
    destroySurface(w->surface);
    delete w;
}

bool showSurface(backend::Surface* surface, bool) {
    WindowSurface* w = windowOf(surface);
    if (!w)
        return false;
    const bool configured = show(w->surface, kConfigureTimeoutMs);
    int width = 0, height = 0;
    size(w->surface, &width, &height);
    if (!w->box)
        backend::onResized(w->window, width, height);
    return configured;
}

void hideSurface(backend::Surface* surface) {
    if (WindowSurface* w = windowOf(surface))
        hide(w->surface);
}

bool placeSurface(backend::Surface* surface, int x, int y, int width, int height) {
    WindowSurface* w = windowOf(surface);
    if (!w)
        return false;
    // Wayland clients do not place their windows; the position is the program's own record.
    w->origin = {x, y};
    if (!fullScreen(w->surface))
        backend::onMoved(w->window, x, y);
    requestSize(w->surface, width, height, kConfigureTimeoutMs);
    return true;
}

void setSurfaceTitle(backend::Surface* surface, const char* title) {
    if (WindowSurface* w = windowOf(surface))
        setTitle(w->surface, title);
}

void setSurfaceStyle(backend::Surface* surface, const backend::SurfaceStyle& style) {
    if (WindowSurface* w = windowOf(surface))
        setFrame(w->surface, style.caption && !style.popup);
}

bool setSurfaceFullScreen(backend::Surface* surface, bool on) {
    WindowSurface* w = windowOf(surface);
    return w && setFullScreen(w->surface, on, kConfigureTimeoutMs);
}

void minimizeSurface(backend::Surface* surface) {
    if (WindowSurface* w = windowOf(surface))
        minimize(w->surface);
}

// Wayland keeps no stacking a client could ask for: the compositor orders its toplevels.
void setSurfaceTopmost(backend::Surface*, bool) {}
void raiseSurface(backend::Surface*) {}

// A client cannot take the focus on Wayland; the compositor activates shown windows itself.
void requestSurfaceFocus(backend::Surface*) {}

// The press's implicit grab already delivers moves and the release outside the window.
void capturePointer(backend::Surface*, bool) {}

POINT clientToScreen(backend::Surface* surface, POINT client) {
    const WindowSurface* w = windowOf(surface);
    return w ? screenOf(w, client) : client;
}

void pump() {
    dispatchPending();
}

bool wait() {
    return dispatchWait(-1);
}

bool screenSize(int* width, int* height) {
    const Output* o = primaryOutput();
    if (!o || o->width <= 0 || o->height <= 0)
        return false;
    *width = o->width;
    *height = o->height;
    return true;
}

int dpi() {
    return int(std::lround(96.0 * primaryScale()));
}

backend::Surface* createBoxSurface(backend::Surface* owner, const char* caption, int width,
                                   int height, const backend::BoxInput& input) {
    SurfaceOptions options;
    options.title = caption;
    options.width = width;
    options.height = height;
    WindowSurface* parent = windowOf(owner);
    options.parent = parent ? parent->surface : nullptr;
    auto* w = new WindowSurface;
    w->box = true;
    w->boxInput = input;
    w->surface = createSurface(options, &kSurfaceListener, w);
    if (!w->surface || !show(w->surface, kConfigureTimeoutMs)) {
        if (w->surface)
            destroySurface(w->surface);
        delete w;
        return nullptr;
    }
    return handleOf(w);
}

void presentSurfacePixels(backend::Surface* surface, const void* pixels, int width, int height,
                          int stride) {
    if (WindowSurface* w = windowOf(surface))
        presentPixels(w->surface, pixels, width, height, stride);
}

int glConfigCount() {
    return configCount();
}

bool describeConfig(int index, backend::ConfigDescription* out) {
    const ConfigDescription* c = config(index + 1);
    if (!c || !out)
        return false;
    *out = backend::ConfigDescription();
    out->red = c->red;
    out->green = c->green;
    out->blue = c->blue;
    out->alpha = c->alpha;
    out->depth = c->depth;
    out->stencil = c->stencil;
    out->samples = c->samples;
    out->caveat = c->caveat;
    out->doubleBuffer = c->doubleBuffer;
    out->windowCapable = true;
    return true;
}

// EGL offers no cheap narrowing: every configuration is ranked.
void configCandidates(backend::Surface*, const PIXELFORMATDESCRIPTOR&, unsigned,
                      std::vector<int>* out) {
    const int count = configCount();
    for (int i = 0; i < count; ++i)
        out->push_back(i);
}

bool setSurfaceConfig(backend::Surface* surface, int index) {
    WindowSurface* w = windowOf(surface);
    if (!w || !config(index + 1))
        return false;
    if (w->config >= 0)
        return w->config == index;
    w->gl = createGlSurface(w->surface, index + 1);
    if (!w->gl)
        return false;
    w->config = index;
    return true;
}

backend::GlContext* createGlContext(backend::Surface*, int index) {
    return reinterpret_cast<backend::GlContext*>(createContext(index + 1));
}

void deleteGlContext(backend::GlContext* context) {
    destroyContext(reinterpret_cast<GlContext*>(context));
}

bool makeGlCurrent(backend::Surface* surface, backend::GlContext* context) {
    WindowSurface* w = windowOf(surface);
    if (!w || !context)
        return makeCurrent(nullptr, nullptr);
    return w->gl && makeCurrent(w->gl, reinterpret_cast<GlContext*>(context));
}

bool swapSurfaceBuffers(backend::Surface* surface) {
    WindowSurface* w = windowOf(surface);
    return w && w->gl && swapBuffers(w->gl);
}

bool setSwapInterval(backend::Surface*, int interval) {
    return swapInterval(interval);
}

// eglSwapInterval is core EGL.
bool hasSwapInterval() {
    return true;
}

void* glProcAddress(const char* name) {
    return reinterpret_cast<void*>(procAddress(name));
}

const char* glExtensions() {
    return eglExtensions();
}

const backend::Backend kBackend = {
    backend::Kind::Wayland,
    "wayland",
    createWindowSurface,
    destroyWindowSurface,
    showSurface,
    hideSurface,
    placeSurface,
    setSurfaceTitle,
    setSurfaceStyle,
    setSurfaceTopmost,
    raiseSurface,
    setSurfaceFullScreen,
    minimizeSurface,
    requestSurfaceFocus,
    capturePointer,
    clientToScreen,
    pump,
    wait,
    screenSize,
    dpi,
    createBoxSurface,
    presentSurfacePixels,
    glConfigCount,
    describeConfig,
    configCandidates,
    setSurfaceConfig,
    createGlContext,
    deleteGlContext,
    makeGlCurrent,
    swapSurfaceBuffers,
    setSwapInterval,
    hasSwapInterval,
    glProcAddress,
    glExtensions,
};

} // namespace
} // namespace wayland

namespace wayland {

const backend::Backend* openBackend(backend::Failure* failure) {
    backend::Failure ignored;
    backend::Failure* f = failure ? failure : &ignored;
    if (!wayland::connect(f->reason, sizeof f->reason))
        return nullptr;
    wayland::setInputListener(&wayland::kInputListener);
    wayland::setConnectionLostCallback(backend::onConnectionLost);
    // The outputs' scales are known now: the font's set-up runs beside the window and the GL
    // context instead of before the first frame.
    gdi::startFontPreparationAtDpi(wayland::dpi());
    return &wayland::kBackend;
}

} // namespace wayland
