// What WGL needs, on EGL over the Wayland connection: OpenGL (not ES) bound, the window-capable
// configurations described for the core's pixel-format ranking, legacy contexts, wl_egl_window
// surfaces, the swap and the swap interval, entry points from eglGetProcAddress.
#include "platform/linux/wayland/display.h"
#include "platform/linux/wayland/window.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-egl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <vector>

namespace wayland {

struct GlSurface {
    Surface* surface = nullptr;
    wl_egl_window* window = nullptr;
    EGLSurface egl = EGL_NO_SURFACE;
    int config = 0; // its configuration's index
    // The pacing of our own (see swapBuffers): the surface on a queue of its own, and the
    // frame callback of the last frame while the compositor has not answered it.
    wl_event_queue* queue = nullptr;
    wl_surface* wrapper = nullptr;
    wl_callback* frame = nullptr;
    bool intervalSet = false; // EGL's own interval turned off for this surface
};

// What backend::GlContext stands for here.
struct GlContext {
    EGLContext egl = EGL_NO_CONTEXT;
    int config = 0;
};

namespace {

struct Egl {
    int interval = 1; // wglSwapIntervalEXT's, applied by swapBuffers
    bool probed = false;
    bool ready = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    std::vector<EGLConfig> configs;
    std::vector<backend::ConfigDescription> descriptions;
    const char* extensions = "";
};

Egl& egl() {
    static Egl* e = new Egl;
    return *e;
}

EGLint attribute(EGLDisplay d, EGLConfig c, EGLint name) {
    EGLint value = 0;
    eglGetConfigAttrib(d, c, name, &value);
    return value;
}

// The compositor's "now is a good time for the next frame", the vertical blank's stand-in.
const int kFrameWaitMs = 100;

void onFrameDone(void* data, wl_callback* callback, uint32_t) {
    auto* gl = static_cast<GlSurface*>(data);
    wl_callback_destroy(callback);
    if (gl->frame == callback)
        gl->frame = nullptr;
}
const wl_callback_listener kFrameListener = {onFrameDone};

// Waits, bounded, for the last frame's callback on the surface's own queue: nothing else is
// dispatched here, so no window message is sent from inside SwapBuffers.
void awaitFrame(GlSurface* gl) {
    wl_display* d = display();
    if (!d || !gl->frame)
        return;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (gl->frame) {
        while (wl_display_prepare_read_queue(d, gl->queue) != 0)
            if (wl_display_dispatch_queue_pending(d, gl->queue) < 0)
                return;
        if (!gl->frame) {
            wl_display_cancel_read(d);
            return;
        }
        wl_display_flush(d);
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        pollfd p = {wl_display_get_fd(d), POLLIN, 0};
        if (elapsed >= kFrameWaitMs || poll(&p, 1, int(kFrameWaitMs - elapsed)) <= 0) {
            // A hidden or minimised window gets no callbacks: it goes on at a slow pace
            // instead of stopping in the swap, so that its messages are still handled.
            wl_display_cancel_read(d);
            return;
        }
        if (wl_display_read_events(d) < 0 || wl_display_dispatch_queue_pending(d, gl->queue) < 0)
            return;
    }
}

bool listHas(const char* list, const char* name) {
    const size_t length = std::strlen(name);
    for (const char* p = list ? std::strstr(list, name) : nullptr; p;
         p = std::strstr(p + length, name))
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    return false;
}

EGLDisplay platformDisplay(wl_display* native) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (listHas(clientExtensions, "EGL_KHR_platform_wayland") ||
        listHas(clientExtensions, "EGL_EXT_platform_wayland")) {
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            return getPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, native, nullptr);
    }
    return EGL_NO_DISPLAY;
}

bool probe() {
    Egl& e = egl();
    if (e.probed)
        return e.ready;
    e.probed = true;
    wl_display* native = display();
    if (!native)
        return false;
    // The driver starts here, and with it the rasterizer threads that inherit our affinity.
    posix::DriverAffinityScope affinity;
    e.display = platformDisplay(native);
    EGLint major = 0, minor = 0;
    if (e.display == EGL_NO_DISPLAY || !eglInitialize(e.display, &major, &minor)) {
        reportError("EGL: no display on the Wayland connection (0x%x)", unsigned(eglGetError()));
        e.display = EGL_NO_DISPLAY;
        return false;
    }
    if (!listHas(eglQueryString(e.display, EGL_CLIENT_APIS), "OpenGL") ||
        !eglBindAPI(EGL_OPENGL_API)) {
        reportError("EGL: the driver offers no desktop OpenGL");
        eglTerminate(e.display);
        e.display = EGL_NO_DISPLAY;
        return false;
    }
    e.extensions = eglQueryString(e.display, EGL_EXTENSIONS);
    if (!e.extensions)
        e.extensions = "";
    EGLint count = 0;
    eglGetConfigs(e.display, nullptr, 0, &count);
    std::vector<EGLConfig> all(size_t(std::max(count, 0)));
    eglGetConfigs(e.display, all.data(), count, &count);
    all.resize(size_t(std::max(count, 0)));
    for (EGLConfig c : all) {
        if (!(attribute(e.display, c, EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) ||
            !(attribute(e.display, c, EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT) ||
            attribute(e.display, c, EGL_COLOR_BUFFER_TYPE) != EGL_RGB_BUFFER)
            continue;
        backend::ConfigDescription d;
        d.red = attribute(e.display, c, EGL_RED_SIZE);
        d.green = attribute(e.display, c, EGL_GREEN_SIZE);
        d.blue = attribute(e.display, c, EGL_BLUE_SIZE);
        d.alpha = attribute(e.display, c, EGL_ALPHA_SIZE);
        d.depth = attribute(e.display, c, EGL_DEPTH_SIZE);
        d.stencil = attribute(e.display, c, EGL_STENCIL_SIZE);
        d.samples = attribute(e.display, c, EGL_SAMPLES);
        d.caveat = attribute(e.display, c, EGL_CONFIG_CAVEAT) != EGL_NONE;
        // Window surfaces of EGL always have a back buffer.
        d.doubleBuffer = true;
        d.windowCapable = true;
        e.configs.push_back(c);
        e.descriptions.push_back(d);
    }
    if (e.configs.empty()) {
        reportError("EGL: no OpenGL configuration can draw into windows");
        eglTerminate(e.display);
        e.display = EGL_NO_DISPLAY;
        return false;
    }
    e.ready = true;
    return true;
}

// wl_egl_window and EGL surface for a surface at its current size.
GlSurface* createGlSurface(Surface* surface, int index) {
    int width = 0, height = 0;
    bufferSizeOf(surface, &width, &height);
    auto* gl = new GlSurface;
    gl->surface = surface;
    gl->config = index;
    gl->window =
        wl_egl_window_create(surfaceProxy(surface), std::max(width, 1), std::max(height, 1));
    if (gl->window) {
        posix::DriverAffinityScope affinity;
        gl->egl =
            eglCreateWindowSurface(egl().display, egl().configs[size_t(index)],
                                   reinterpret_cast<EGLNativeWindowType>(gl->window), nullptr);
    }
    if (gl->egl == EGL_NO_SURFACE) {
        reportError("EGL: cannot create the window surface (0x%x)", unsigned(eglGetError()));
        if (gl->window)
            wl_egl_window_destroy(gl->window);
        delete gl;
        return nullptr;
    }
    setEglWindow(surface, gl->window);
    gl->queue = wl_display_create_queue(display());
    gl->wrapper = static_cast<wl_surface*>(wl_proxy_create_wrapper(surfaceProxy(surface)));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(gl->wrapper), gl->queue);
    return gl;
}

bool validConfig(int index) {
    return probe() && index >= 0 && size_t(index) < egl().configs.size();
}

GlContext* contextOf(backend::GlContext* context) {
    return reinterpret_cast<GlContext*>(context);
}

} // namespace

bool eglReady() {
    return probe();
}

int configCount() {
    return probe() ? int(egl().configs.size()) : 0;
}

bool describeConfig(int index, backend::ConfigDescription* out) {
    if (!validConfig(index) || !out)
        return false;
    *out = egl().descriptions[size_t(index)];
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
    Surface* s = surfaceOf(surface);
    if (!s || !validConfig(index))
        return false;
    if (const GlSurface* gl = glSurfaceOf(s))
        return gl->config == index;
    GlSurface* gl = createGlSurface(s, index);
    if (!gl)
        return false;
    setGlSurface(s, gl);
    return true;
}

void destroyGlSurface(GlSurface* gl) {
    if (!gl)
        return;
    if (eglGetCurrentSurface(EGL_DRAW) == gl->egl)
        eglMakeCurrent(egl().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(egl().display, gl->egl);
    setEglWindow(gl->surface, nullptr);
    wl_egl_window_destroy(gl->window);
    if (gl->frame)
        wl_callback_destroy(gl->frame);
    wl_proxy_wrapper_destroy(gl->wrapper);
    wl_event_queue_destroy(gl->queue);
    delete gl;
}

void resizeGlSurface(GlSurface* gl, int width, int height) {
    if (gl)
        wl_egl_window_resize(gl->window, std::max(width, 1), std::max(height, 1), 0, 0);
}

backend::GlContext* createContext(backend::Surface*, int index) {
    if (!validConfig(index))
        return nullptr;
    // No attributes: EGL's OpenGL default is what wglCreateContext gives, the highest
    // compatibility-profile version the driver has.
    posix::DriverAffinityScope affinity;
    const EGLContext context =
        eglCreateContext(egl().display, egl().configs[size_t(index)], EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
        reportError("EGL: failed to create an OpenGL context (0x%x)", unsigned(eglGetError()));
        return nullptr;
    }
    auto* rc = new GlContext;
    rc->egl = context;
    rc->config = index;
    return reinterpret_cast<backend::GlContext*>(rc);
}

void deleteContext(backend::GlContext* handle) {
    GlContext* context = contextOf(handle);
    if (!context)
        return;
    if (eglGetCurrentContext() == context->egl)
        eglMakeCurrent(egl().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(egl().display, context->egl);
    delete context;
}

bool makeCurrent(backend::Surface* surface, backend::GlContext* handle) {
    if (!probe())
        return false;
    GlSurface* gl = glSurfaceOf(surfaceOf(surface));
    GlContext* context = contextOf(handle);
    if (!surface || !context)
        return eglMakeCurrent(egl().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ==
               EGL_TRUE;
    if (!gl || gl->config != context->config)
        return false;
    posix::DriverAffinityScope affinity;
    if (eglMakeCurrent(egl().display, gl->egl, gl->egl, context->egl) != EGL_TRUE)
        return false;
    // EGL's interval waits in eglSwapBuffers for a frame callback that a hidden window never
    // gets; swapBuffers paces with a bounded wait instead.
    if (!gl->intervalSet)
        gl->intervalSet = eglSwapInterval(egl().display, 0) == EGL_TRUE;
    return true;
}

bool swapBuffers(backend::Surface* surface) {
    GlSurface* gl = glSurfaceOf(surfaceOf(surface));
    if (!gl || !display())
        return false;
    // Before the compositor's first configure the surface may not take a buffer: the frame is
    // finished but not shown (a window not shown yet presents nothing, as on Win32).
    if (!acceptsBuffers(gl->surface)) {
        glFlush();
        return true;
    }
    if (egl().interval > 0 && gl->intervalSet) {
        awaitFrame(gl);
        if (!gl->frame) {
            gl->frame = wl_surface_frame(gl->wrapper);
            wl_callback_add_listener(gl->frame, &kFrameListener, gl);
        }
    }
    prepareBufferCommit(gl->surface);
    const bool swapped = eglSwapBuffers(egl().display, gl->egl) == EGL_TRUE;
    if (swapped)
        bufferCommitted(gl->surface);
    else
        failed();
    return swapped;
}

bool swapInterval(backend::Surface*, int interval) {
    if (!probe() || interval < 0)
        return false;
    egl().interval = interval;
    return true;
}

// eglSwapInterval is core EGL.
bool hasSwapInterval() {
    return true;
}

// The shared wglGetProcAddress guards the answer against functions of the program itself.
void* procAddress(const char* name) {
    if (!name || !probe())
        return nullptr;
    posix::DriverAffinityScope affinity;
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

const char* extensions() {
    return probe() ? egl().extensions : nullptr;
}

void eglRelease() {
    Egl& e = egl();
    if (e.display != EGL_NO_DISPLAY) {
        eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(e.display);
        eglReleaseThread();
    }
    *&e = Egl();
}

} // namespace wayland
