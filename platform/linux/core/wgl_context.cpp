// WGL and the pixel-format calls of GDI over the back-end table: pixel formats are the back
// end's configurations ranked the shared way, contexts are its legacy contexts.
#include "platform/linux/backend.h"
#include "platform/linux/core/dc_internal.h"
#include "platform/linux/core/pixel_format.h"
#include "platform/linux/core/posix_internal.h"
#include "platform/linux/core/seams_internal.h"
#include "platform/linux/core/user32_window_internal.h"
#include "platform/linux/core/wgl_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

using platform_testing::Fault;

namespace wgl {
namespace {

// A rendering context. Win32 binds a context to the thread that makes it current; so do we.
struct Context {
    backend::GlContext* gl = nullptr;
    int format = 0;
    bool current = false;
    backend::Surface* surface = nullptr; // what it is current on
};

struct State {
    std::vector<Context*> contexts;
    std::unordered_map<backend::Surface*, int> formats; // the pixel format set on a surface
};

State& state() {
    static State* s = new State;
    return *s;
}

thread_local Context* t_current = nullptr;

backend::Surface* surfaceOf(HDC hdc) {
    if (!hdc || hdc->kind != HDC__::Kind::Window)
        return nullptr;
    return user32::surfaceOfWindow(hdc->window);
}

int formatOf(backend::Surface* surface) {
    auto found = state().formats.find(surface);
    return found == state().formats.end() ? 0 : found->second;
}

Context* contextOf(HGLRC rc) {
    for (Context* c : state().contexts)
        if (reinterpret_cast<HGLRC>(c) == rc)
            return c;
    return nullptr;
}

void unbindCurrent() {
    if (!t_current)
        return;
    if (const backend::Backend* b = backend::current())
        b->makeCurrent(nullptr, nullptr);
    t_current->current = false;
    t_current->surface = nullptr;
    t_current = nullptr;
}

const char* WINAPI getExtensionsStringARB(HDC) {
    const backend::Backend* b = backend::current();
    return b ? b->extensions() : nullptr;
}

BOOL WINAPI swapIntervalEXT(int interval) {
    const backend::Backend* b = backend::current();
    if (interval < 0 || !b || !t_current)
        return FALSE;
    if (platform_testing::SwapIntervalRecorder recorder = seams::swapIntervalRecorder()) {
        recorder(interval);
        return TRUE;
    }
    return b->swapInterval(t_current->surface, interval) ? TRUE : FALSE;
}

// The best-ranked of these configurations for the descriptor as a pixel format, 0 for none.
int bestOf(const backend::Backend* b, const std::vector<int>& candidates,
           const PIXELFORMATDESCRIPTOR& pfd, wgl::Cost* bestCost) {
    int best = 0;
    for (int i : candidates) {
        backend::ConfigDescription c;
        wgl::Cost cost;
        if (!b->describeConfig(i, &c) || !c.windowCapable ||
            !wgl::pixelFormatCost(c, pfd, i, &cost))
            continue;
        if (!best || cost < *bestCost) {
            best = i + 1;
            *bestCost = cost;
        }
    }
    return best;
}

} // namespace

void forgetSurface(backend::Surface* surface) {
    if (t_current && t_current->surface == surface)
        unbindCurrent();
    state().formats.erase(surface);
}

void shutdown() {
    unbindCurrent();
    State& s = state();
    // No context without a back end: a layer that never chose one must not choose now.
    const backend::Backend* b = s.contexts.empty() ? nullptr : backend::current();
    for (Context* c : s.contexts) {
        if (b)
            b->deleteContext(c->gl);
        delete c;
    }
    s.contexts.clear();
    s.formats.clear();
}

} // namespace wgl

using namespace wgl;

int WINAPI ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* pfd) {
    if (seams::faultActive(Fault::ChoosePixelFormat))
        return 0;
    const backend::Backend* b = backend::current();
    backend::Surface* surface = surfaceOf(hdc);
    if (!b || !surface || !pfd)
        return 0;
    // Only windows have pixel formats here: no bitmaps, no GDI drawing into OpenGL buffers.
    if (pfd->iPixelType != PFD_TYPE_RGBA || (pfd->dwFlags & (PFD_DRAW_TO_BITMAP | PFD_SUPPORT_GDI)))
        return 0;
    // Without caveat and unasked extras nothing beats a format on the cost's first two elements:
    // the formats with extras are ranked only when none without them qualifies.
    std::vector<int> candidates;
    wgl::Cost bestCost = {};
    b->configCandidates(surface, *pfd, wgl::unaskedExtras(pfd), &candidates);
    int best = bestOf(b, candidates, *pfd, &bestCost);
    if (!best || bestCost[0] != 0 || bestCost[1] != 0) {
        candidates.clear();
        b->configCandidates(surface, *pfd, 0, &candidates);
        best = bestOf(b, candidates, *pfd, &bestCost);
    }
    return best;
}

BOOL WINAPI SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
    if (seams::faultActive(Fault::SetPixelFormat))
        return FALSE;
    const backend::Backend* b = backend::current();
    backend::Surface* surface = surfaceOf(hdc);
    if (!b || !surface || format < 1 || format > b->configCount())
        return FALSE;
    // Win32 sets a window's pixel format once; asking again for the same one is harmless.
    const int current = formatOf(surface);
    if (current != 0)
        return current == format ? TRUE : FALSE;
    if (!b->setSurfaceConfig(surface, format - 1))
        return FALSE;
    state().formats[surface] = format;
    return TRUE;
}

BOOL WINAPI SwapBuffers(HDC hdc) {
    backend::Surface* surface = surfaceOf(hdc);
    if (!surface || formatOf(surface) == 0)
        return FALSE;
    const bool swapped = backend::current()->swapBuffers(surface);
    seams::notifyPresented();
    return swapped ? TRUE : FALSE;
}

HGLRC WINAPI wglCreateContext(HDC hdc) {
    if (seams::faultActive(Fault::wglCreateContext))
        return nullptr;
    backend::Surface* surface = surfaceOf(hdc);
    const int format = formatOf(surface);
    if (!surface || format == 0)
        return nullptr;
    // The driver starts its threads here; they inherit this thread's affinity.
    posix::DriverAffinityScope affinity;
    backend::GlContext* gl = backend::current()->createContext(surface, format - 1);
    if (!gl)
        return nullptr;
    auto* rc = new Context;
    rc->gl = gl;
    rc->format = format;
    state().contexts.push_back(rc);
    return reinterpret_cast<HGLRC>(rc);
}

BOOL WINAPI wglDeleteContext(HGLRC handle) {
    Context* rc = contextOf(handle);
    if (!rc || (rc->current && rc != t_current))
        return FALSE; // current on another thread: Win32 refuses too
    if (rc == t_current)
        unbindCurrent();
    backend::current()->deleteContext(rc->gl);
    auto& contexts = state().contexts;
    contexts.erase(std::find(contexts.begin(), contexts.end(), rc));
    delete rc;
    return TRUE;
}

BOOL WINAPI wglMakeCurrent(HDC hdc, HGLRC handle) {
    // Unbinding never looks at the device context: at teardown its window may be gone.
    if (!handle) {
        unbindCurrent();
        return TRUE;
    }
    if (seams::faultActive(Fault::wglMakeCurrent))
        return FALSE;
    Context* rc = contextOf(handle);
    if (!rc || (rc->current && rc != t_current))
        return FALSE;
    backend::Surface* surface = surfaceOf(hdc);
    if (!surface || formatOf(surface) != rc->format)
        return FALSE;
    posix::DriverAffinityScope affinity;
    if (!backend::current()->makeCurrent(surface, rc->gl))
        return FALSE;
    if (t_current && t_current != rc) {
        t_current->current = false;
        t_current->surface = nullptr;
    }
    rc->current = true;
    rc->surface = surface;
    t_current = rc;
    return TRUE;
}

HGLRC WINAPI wglGetCurrentContext(void) {
    return reinterpret_cast<HGLRC>(t_current);
}

PROC WINAPI wglGetProcAddress(LPCSTR name) {
    const backend::Backend* b = backend::current();
    if (!name || !b)
        return nullptr;
    seams::countProcAddressLookup(name);
    if (seams::procAddressHidden(name))
        return nullptr;
    if (std::strcmp(name, "wglGetExtensionsStringARB") == 0)
        return toProc(&getExtensionsStringARB);
    if (std::strcmp(name, "wglSwapIntervalEXT") == 0)
        return seams::swapIntervalRecorder() || b->hasSwapInterval() ? toProc(&swapIntervalEXT)
                                                                     : nullptr;
    if (std::strncmp(name, "wgl", 3) == 0)
        return nullptr;
    void (*function)() = nullptr;
    {
        posix::DriverAffinityScope affinity;
        function = reinterpret_cast<void (*)()>(b->procAddress(name));
    }
    if (!function)
        return nullptr;
    // The demo defines functions under the names of entry points; a lookup that resolved to one
    // of them would have it call itself for ever.
    if (inMainProgram(function)) {
        std::fprintf(stderr,
                     "%s: the driver answered \"%s\" with a function of the program itself; "
                     "treated as missing\n",
                     b->kind == backend::Kind::Wayland ? "Wayland" : "X11", name);
        return nullptr;
    }
    return wrapEntryPoint(name, function);
}
