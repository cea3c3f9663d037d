// The null back end's surfaces: records that a window system without a window manager would
// keep, every request answered before it returns and reported to the core as such a window
// system reports it.
#include "platform/linux/null/null.h"

#include <algorithm>
#include <cstring>

namespace null {
namespace {

int widthOf(const RECT& r) {
    return r.right - r.left;
}
int heightOf(const RECT& r) {
    return r.bottom - r.top;
}

// Tells the core where the window is now; its procedure may destroy it meanwhile.
void report(Surface* s) {
    backend::onPlaced(s->window, s->rect.left, s->rect.top, widthOf(s->rect), heightOf(s->rect));
}

const char* onOff(bool on) {
    return on ? "on" : "off";
}

} // namespace

void moveFocus(Surface* to) {
    State& st = state();
    Surface* from = st.focus;
    if (from == to)
        return;
    st.focus = to;
    // The window that had it hears first, as with X's FocusOut before FocusIn.
    if (from && !from->box)
        backend::onActivated(from->window, false);
    if (alive(to) && st.focus == to && !to->box)
        backend::onActivated(to->window, true);
}

backend::Surface* createSurface(HWND window, const RECT& client, const backend::SurfaceStyle& style,
                                const char* title, backend::Surface* owner) {
    auto* s = new Surface;
    s->window = window;
    s->rect = client;
    s->windowed = client;
    s->style = style;
    s->topmost = style.topmost;
    s->title = title ? title : "";
    s->owner = surfaceOf(owner);
    state().surfaces.push_back(s);
    logCall("createSurface %ld,%ld %ldx%ld", long(client.left), long(client.top),
            long(widthOf(client)), long(heightOf(client)));
    return reinterpret_cast<backend::Surface*>(s);
}

void destroySurface(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return;
    State& st = state();
    logCall(s->box ? "destroyBoxSurface" : "destroySurface");
    if (st.focus == s)
        st.focus = nullptr; // the core forgets the activation of a window it destroys
    if (st.capture == s)
        st.capture = nullptr;
    if (s->box)
        st.lastBox.open = false;
    for (Surface* other : st.surfaces)
        if (other->owner == s)
            other->owner = nullptr;
    // Input still queued for the window goes nowhere.
    st.events.erase(
        std::remove_if(st.events.begin(), st.events.end(),
                       [s](const Event& e) { return s->window && e.window == s->window; }),
        st.events.end());
    st.surfaces.erase(std::find(st.surfaces.begin(), st.surfaces.end(), s));
    delete s;
}

bool show(backend::Surface* surface, bool activate) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return false;
    logCall(activate ? "show activate" : "show");
    const bool wasMinimized = s->minimized;
    s->mapped = true;
    s->minimized = false;
    if (wasMinimized)
        backend::onMinimized(s->window, false);
    // Nobody gives an unmanaged window the focus: the layer takes it when the window is shown.
    if (activate && alive(s))
        moveFocus(s);
    return true;
}

void hide(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return;
    logCall("hide");
    s->mapped = false;
    s->minimized = false;
    if (state().focus == s)
        moveFocus(nullptr);
}

bool place(backend::Surface* surface, int x, int y, int width, int height) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return false;
    logCall("place %d,%d %dx%d", x, y, width, height);
    s->rect = {x, y, x + width, y + height};
    if (!s->fullScreen)
        s->windowed = s->rect;
    report(s);
    return true;
}

void setTitle(backend::Surface* surface, const char* title) {
    if (Surface* s = surfaceOf(surface)) {
        s->title = title ? title : "";
        logCall("setTitle %s", s->title.c_str());
    }
}

void setStyle(backend::Surface* surface, const backend::SurfaceStyle& style) {
    if (Surface* s = surfaceOf(surface)) {
        s->style = style;
        logCall("setStyle%s%s%s", style.caption ? " caption" : "", style.popup ? " popup" : "",
                style.topmost ? " topmost" : "");
    }
}

void setTopmost(backend::Surface* surface, bool on) {
    if (Surface* s = surfaceOf(surface)) {
        s->topmost = on;
        logCall("setTopmost %s", onOff(on));
    }
}

void raise(backend::Surface* surface) {
    if (Surface* s = surfaceOf(surface)) {
        ++s->raises;
        logCall("raise");
    }
}

bool setFullScreen(backend::Surface* surface, bool on) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return false;
    logCall("setFullScreen %s", onOff(on));
    if (s->fullScreen == on)
        return true;
    s->fullScreen = on;
    // Without a window manager full screen is a move and resize onto the screen; the way back is
    // the core's next placement.
    if (on) {
        s->windowed = s->rect;
        s->rect = {0, 0, state().screenWidth, state().screenHeight};
        report(s);
    }
    return true;
}

void minimize(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s || s->minimized)
        return;
    logCall("minimize");
    if (state().minimizeRefused)
        return;
    // No window manager to keep an icon: the window goes away until it is shown again.
    s->mapped = false;
    s->minimized = true;
    backend::onMinimized(s->window, true);
    if (alive(s) && state().focus == s)
        moveFocus(nullptr);
}

void requestFocus(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return;
    logCall("requestFocus");
    if (s->mapped)
        moveFocus(s);
}

void capturePointer(backend::Surface* surface, bool on) {
    Surface* s = surfaceOf(surface);
    logCall("capturePointer %s", onOff(on));
    State& st = state();
    if (on && s)
        st.capture = s;
    else if (!on)
        st.capture = nullptr;
}

POINT clientToScreen(backend::Surface* surface, POINT client) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return client;
    return POINT{client.x + s->rect.left, client.y + s->rect.top};
}

backend::Surface* createBoxSurface(backend::Surface* owner, const char* caption, int width,
                                   int height, const backend::BoxInput& input) {
    auto* s = new Surface;
    s->box = true;
    s->title = caption ? caption : "";
    s->owner = surfaceOf(owner);
    s->boxInput = input;
    s->mapped = true;
    // Centred on the screen, as a window system without a window manager leaves it to the
    // program.
    const int x = (state().screenWidth - width) / 2, y = (state().screenHeight - height) / 2;
    s->rect = {x, y, x + width, y + height};
    State& st = state();
    st.surfaces.push_back(s);
    st.lastBox = {};
    st.lastBox.shown = true;
    st.lastBox.open = true;
    st.lastBox.owned = s->owner != nullptr;
    st.lastBox.caption = s->title;
    st.lastBox.width = width;
    st.lastBox.height = height;
    logCall("createBoxSurface %dx%d", width, height);
    return reinterpret_cast<backend::Surface*>(s);
}

void presentPixels(backend::Surface* surface, const void* pixels, int width, int height,
                   int stride) {
    Surface* s = surfaceOf(surface);
    if (!s || !s->box || !pixels || width <= 0 || height <= 0)
        return;
    platform_testing::null::BoxRecord& box = state().lastBox;
    box.width = width;
    box.height = height;
    ++box.presents;
    box.pixels.resize(size_t(width) * size_t(height));
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bytes + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * 4; // B, G, R, unused
            box.pixels[size_t(y) * size_t(width) + size_t(x)] =
                uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
}

} // namespace null
