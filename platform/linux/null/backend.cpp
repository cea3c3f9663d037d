// The null back end's entry in the back-end table: no window system behind it. The core's rules
// run against records that answer every request at once (window.cpp), input that the tests inject
// (input.cpp) and a GL part that does nothing (gl.cpp).
#include "platform/linux/null/null.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace null {

State& state() {
    static State* s = new State; // like the core's records: asked up to the last exit handler
    return *s;
}

void reset() {
    State& s = state();
    for (Surface* surface : s.surfaces)
        delete surface;
    s.surfaces.clear();
    s.focus = nullptr;
    s.capture = nullptr;
    s.events.clear();
    s.calls.clear();
    s.lastBox = {};
    std::fill(std::begin(s.keysDown), std::end(s.keysDown), false);
    forgetContexts();
}

Surface* surfaceOf(backend::Surface* surface) {
    auto* s = reinterpret_cast<Surface*>(surface);
    return alive(s) ? s : nullptr;
}

Surface* surfaceOfWindow(HWND window) {
    if (!window)
        return nullptr;
    for (Surface* s : state().surfaces)
        if (s->window == window)
            return s;
    return nullptr;
}

bool alive(const Surface* surface) {
    if (!surface)
        return false;
    const std::vector<Surface*>& all = state().surfaces;
    return std::find(all.begin(), all.end(), surface) != all.end();
}

void logCall(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    state().calls.push_back(text);
}

namespace {

bool screenSize(int* width, int* height) {
    *width = state().screenWidth;
    *height = state().screenHeight;
    return true;
}

int dpi() {
    return state().dpi;
}

backend::Backend makeTable() {
    backend::Backend b = {};
    b.kind = backend::Kind::Null;
    b.name = "null";
    b.createSurface = createSurface;
    b.destroySurface = destroySurface;
    b.show = show;
    b.hide = hide;
    b.place = place;
    b.setTitle = setTitle;
    b.setStyle = setStyle;
    b.setTopmost = setTopmost;
    b.raise = raise;
    b.setFullScreen = setFullScreen;
    b.minimize = minimize;
    b.requestFocus = requestFocus;
    b.capturePointer = capturePointer;
    b.clientToScreen = clientToScreen;
    b.pump = pump;
    b.wait = wait;
    b.screenSize = screenSize;
    b.dpi = dpi;
    b.createBoxSurface = createBoxSurface;
    b.presentPixels = presentPixels;
    b.configCount = configCount;
    b.describeConfig = describeConfig;
    b.configCandidates = configCandidates;
    b.setSurfaceConfig = setSurfaceConfig;
    b.createContext = createContext;
    b.deleteContext = deleteContext;
    b.makeCurrent = makeCurrent;
    b.swapBuffers = swapBuffers;
    b.swapInterval = swapInterval;
    b.hasSwapInterval = hasSwapInterval;
    b.procAddress = procAddress;
    b.extensions = extensions;
    return b;
}

} // namespace

// Always there: nothing to connect to. What the tests injected before the choice stays queued.
const backend::Backend* openBackend(backend::Failure*) {
    // Built on first use: the choice can be made while the program's statics are built.
    static const backend::Backend table = makeTable();
    return &table;
}

void closeBackend() {
    reset();
}

} // namespace null
