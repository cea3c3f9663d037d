// The X11 back end's OpenGL on GLX 1.3: its configurations are the screen's FBConfigs (listed
// once, read lazily), its contexts legacy GLX contexts, entry points from glXGetProcAddressARB.
// The shared WGL module ranks the configurations and keeps the contexts' records.
#include "platform/linux/x11/display.h"

#include <GL/glx.h>

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

// One GLX frame-buffer configuration with what matching needs, read when a match first looks at
// it: each read goes through libglvnd's dispatch (a getpid and a locked lookup, about 2 us), and
// Mesa offers hundreds of configurations, most of which no window could use.
struct Config {
    GLXFBConfig config = nullptr;
    bool visualRead = false;  // the visual's fields have been read
    bool described = false;   // the attributes below have been read
    unsigned extras = 0;      // EXTRA_* bits: what it has beyond plain colour and depth
    Visual* visual = nullptr; // owned by the display; null for configs without one
    VisualID visualId = 0;
    int visualClass = 0;
    int visualDepth = 0;
    int drawableType = 0;
    int renderType = 0;
    int doubleBuffer = 0;
    int stereo = 0;
    int red = 0, green = 0, blue = 0, alpha = 0;
    int depth = 0, stencil = 0, accum = 0, aux = 0, samples = 0;
    int caveat = GLX_NONE;
};

using wgl::Cost;
using wgl::EXTRA_ACCUM;
using wgl::EXTRA_ALPHA;
using wgl::EXTRA_AUX;
using wgl::EXTRA_SAMPLES;
using wgl::EXTRA_STENCIL;
using wgl::EXTRA_STEREO;
using wgl::unaskedExtras;

enum class SwapControl { Missing, Ext, Mesa };

struct Glx {
    bool probed = false;
    Display* display = nullptr; // the connection the configurations belong to
    bool available = false;
    std::vector<Config> configs; // pixel format i is configs[i - 1], for the whole process
    std::unordered_map<GLXFBConfig, size_t> indexOf;
    bool fullWalk = false; // matches look at every configuration (tests compare the two)
    const char* extensions = nullptr;
    SwapControl swapControl = SwapControl::Missing;
    PFNGLXSWAPINTERVALEXTPROC swapIntervalExt = nullptr;
    PFNGLXSWAPINTERVALMESAPROC swapIntervalMesa = nullptr;
    bool windowVisualChosen = false;
    x11::VisualChoice windowVisual;
};

struct WglState {
    Glx glx;
};

WglState& state() {
    static WglState* s = new WglState; // lives as long as the display connection
    return *s;
}

bool listHas(const char* list, const char* name) {
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    for (const char* found = std::strstr(list, name); found; found = std::strstr(found + 1, name))
        if ((found == list || found[-1] == ' ') && (found[length] == '\0' || found[length] == ' '))
            return true;
    return false;
}

template <typename Pfn> Pfn glxEntryPoint(const char* name) {
    return reinterpret_cast<Pfn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

void readVisual(Display* d, Config& c) {
    if (XVisualInfo* info = glXGetVisualFromFBConfig(d, c.config)) {
        c.visual = info->visual;
        c.visualId = info->visualid;
        c.visualClass = info->c_class;
        c.visualDepth = info->depth;
        XFree(info);
    }
}

void readAttributes(Display* d, Config& c) {
    const GLXFBConfig fb = c.config;
    struct {
        int attribute;
        int* value;
    } const attributes[] = {
        {GLX_DRAWABLE_TYPE, &c.drawableType},
        {GLX_RENDER_TYPE, &c.renderType},
        {GLX_DOUBLEBUFFER, &c.doubleBuffer},
        {GLX_STEREO, &c.stereo},
        {GLX_RED_SIZE, &c.red},
        {GLX_GREEN_SIZE, &c.green},
        {GLX_BLUE_SIZE, &c.blue},
        {GLX_ALPHA_SIZE, &c.alpha},
        {GLX_DEPTH_SIZE, &c.depth},
        {GLX_STENCIL_SIZE, &c.stencil},
        {GLX_AUX_BUFFERS, &c.aux},
        {GLX_SAMPLES, &c.samples},
        {GLX_CONFIG_CAVEAT, &c.caveat},
    };
    for (const auto& a : attributes)
        if (glXGetFBConfigAttrib(d, fb, a.attribute, a.value) != Success)
            *a.value = 0;
    const int accumAttributes[] = {GLX_ACCUM_RED_SIZE, GLX_ACCUM_GREEN_SIZE, GLX_ACCUM_BLUE_SIZE,
                                   GLX_ACCUM_ALPHA_SIZE};
    for (int attribute : accumAttributes) {
        int bits = 0;
        if (glXGetFBConfigAttrib(d, fb, attribute, &bits) == Success)
            c.accum += bits;
    }
}

// Mesa's GLX set-up reads some server replies through XCB without checking them, so a server
// that dies during the probe crashes the driver before Xlib notices the loss. For that span a
// crash on a connection the server has closed is reported as the loss it is; any other crash
// goes on to the handler that was there before.
class DriverSetUpGuard {
  public:
    explicit DriverSetUpGuard(Display* d) {
        s_fd = ConnectionNumber(d);
        struct sigaction action = {};
        action.sa_handler = onCrash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGSEGV, &action, &s_previous);
    }
    ~DriverSetUpGuard() { sigaction(SIGSEGV, &s_previous, nullptr); }
    DriverSetUpGuard(const DriverSetUpGuard&) = delete;
    DriverSetUpGuard& operator=(const DriverSetUpGuard&) = delete;

  private:
    static void onCrash(int) {
        pollfd descriptor = {s_fd, POLLIN, 0};
        char byte;
        const bool closed =
            poll(&descriptor, 1, 0) == 1 && ((descriptor.revents & (POLLHUP | POLLERR)) ||
                                             recv(s_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0);
        if (closed) {
            static const char text[] = "X11: Connection to the X server lost\n";
            ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
            (void)written;
            _exit(1);
        }
        // Returning runs the faulting instruction again, now under the previous handler.
        sigaction(SIGSEGV, &s_previous, nullptr);
    }
    static int s_fd;
    static struct sigaction s_previous;
};
int DriverSetUpGuard::s_fd = -1;
struct sigaction DriverSetUpGuard::s_previous;

// The base of every pre-selection: window configurations of any kind, transparent ones too (the
// default would leave those out, and the matches below do not look at transparency).
const int WINDOW_NEEDS[] = {GLX_DRAWABLE_TYPE,    GLX_WINDOW_BIT,    GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,         GLX_X_RENDERABLE,  int(GLX_DONT_CARE),
                            GLX_TRANSPARENT_TYPE, int(GLX_DONT_CARE)};

// The indices of the configurations glXChooseFBConfig offers for the window needs and these
// further ones, in the order of the list. glXChooseFBConfig compares inside the driver, in one
// dispatch instead of one per configuration and attribute.
std::vector<size_t> chosen(Display* d, const Glx& g, const std::vector<int>& more) {
    std::vector<int> attributes(std::begin(WINDOW_NEEDS), std::end(WINDOW_NEEDS));
    attributes.insert(attributes.end(), more.begin(), more.end());
    attributes.push_back(None);
    std::vector<size_t> indices;
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(d, x11::screen(), attributes.data(), &count);
    for (int i = 0; configs && i < count; ++i) {
        auto found = g.indexOf.find(configs[i]);
        if (found != g.indexOf.end())
            indices.push_back(found->second);
    }
    if (configs)
        XFree(configs);
    std::sort(indices.begin(), indices.end());
    return indices;
}

// Which configurations have which extras: one pre-selection per kind of extra ("at least one
// bit of it") instead of reading each configuration's attributes.
void readExtras(Display* d, Glx& g) {
    const struct {
        int attribute;
        int atLeast;
        unsigned bit;
    } kinds[] = {
        {GLX_ALPHA_SIZE, 1, EXTRA_ALPHA},      {GLX_STENCIL_SIZE, 1, EXTRA_STENCIL},
        {GLX_ACCUM_RED_SIZE, 1, EXTRA_ACCUM},  {GLX_ACCUM_GREEN_SIZE, 1, EXTRA_ACCUM},
        {GLX_ACCUM_BLUE_SIZE, 1, EXTRA_ACCUM}, {GLX_ACCUM_ALPHA_SIZE, 1, EXTRA_ACCUM},
        {GLX_AUX_BUFFERS, 1, EXTRA_AUX},       {GLX_SAMPLES, 1, EXTRA_SAMPLES},
        {GLX_STEREO, True, EXTRA_STEREO},
    };
    for (const auto& kind : kinds)
        for (size_t i : chosen(d, g, {kind.attribute, kind.atLeast}))
            g.configs[i].extras |= kind.bit;
}

// Reads the screen's configurations and extensions once. Everything here may load and start the
// driver, so it runs with the whole process's processors.
bool probe() {
    Glx& g = state().glx;
    if (g.probed)
        return g.available && !x11::connectionLost();
    Display* d = x11::display();
    if (!d)
        return false;
    g.probed = true;
    g.display = d;

    posix::DriverAffinityScope affinity;
    DriverSetUpGuard guard(d);
    x11::ErrorTrap trap;
    // The driver's set-up asks the server for its GLX version and strings and keeps them: the
    // version comes from there instead of a glXQueryExtension and a glXQueryVersion round trip
    // of our own. Without GLX there are no configurations and no version string.
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(d, x11::screen(), &count);
    const char* version = glXQueryServerString(d, x11::screen(), GLX_VERSION);
    int major = 0, minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2 || major < 1 ||
        (major == 1 && minor < 3)) {
        if (configs)
            XFree(configs);
        x11::reportError("GLX 1.3 is not available");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        Config c;
        c.config = configs[i];
        g.configs.push_back(c);
        g.indexOf.emplace(configs[i], size_t(i));
    }
    if (configs)
        XFree(configs);
    g.extensions = glXQueryExtensionsString(d, x11::screen());
    if (listHas(g.extensions, "GLX_EXT_swap_control")) {
        g.swapControl = SwapControl::Ext;
        g.swapIntervalExt = glxEntryPoint<PFNGLXSWAPINTERVALEXTPROC>("glXSwapIntervalEXT");
    } else if (listHas(g.extensions, "GLX_MESA_swap_control")) {
        g.swapControl = SwapControl::Mesa;
        g.swapIntervalMesa = glxEntryPoint<PFNGLXSWAPINTERVALMESAPROC>("glXSwapIntervalMESA");
    }
    if (trap.failed() || g.configs.empty()) {
        x11::reportError("No GLX frame-buffer configurations");
        g.configs.clear();
        return false;
    }
    g.available = true;
    readExtras(d, g);
    return true;
}

// What a window needs from any configuration: drawable into windows, RGBA, with a visual.
bool windowCapable(const Config& c) {
    return c.visual && (c.drawableType & GLX_WINDOW_BIT) && (c.renderType & GLX_RGBA_BIT);
}

// A read configuration in the terms of the shared ranking.
backend::ConfigDescription describe(const Config& c) {
    backend::ConfigDescription d;
    d.red = c.red;
    d.green = c.green;
    d.blue = c.blue;
    d.alpha = c.alpha;
    d.depth = c.depth;
    d.stencil = c.stencil;
    d.accum = c.accum;
    d.aux = c.aux;
    d.samples = c.samples;
    d.doubleBuffer = c.doubleBuffer != 0;
    d.stereo = c.stereo != 0;
    d.caveat = c.caveat != GLX_NONE;
    d.windowCapable = windowCapable(c);
    return d;
}

int extras(const Config& c, const PIXELFORMATDESCRIPTOR* pfd) {
    return wgl::unaskedExtraCount(describe(c), pfd);
}

// Mesa answers these reads from the configurations it already holds, without the server, so
// they work on a connection lost since the probe too.
const Config& withVisual(size_t index) {
    Glx& g = state().glx;
    Config& c = g.configs[index];
    if (!c.visualRead) {
        readVisual(g.display, c);
        c.visualRead = true;
    }
    return c;
}

const Config& described(size_t index) {
    Glx& g = state().glx;
    Config& c = g.configs[index];
    withVisual(index);
    if (!c.described) {
        readAttributes(g.display, c);
        c.described = true;
    }
    return c;
}

// Every index, for the walks that look at all configurations.
std::vector<size_t> allConfigs() {
    std::vector<size_t> indices(state().glx.configs.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    return indices;
}

// The configurations a match looks at: those glXChooseFBConfig offers for the needs, every one
// when it offers none (a driver that does not understand the question gets the whole walk).
std::vector<size_t> candidates(const std::vector<int>& needs) {
    const Glx& g = state().glx;
    if (g.fullWalk)
        return allConfigs();
    std::vector<size_t> indices = chosen(g.display, g, needs);
    return indices.empty() ? allConfigs() : indices;
}

// The candidates without any of these extras.
std::vector<size_t> without(std::vector<size_t> indices, unsigned extras) {
    const std::vector<Config>& configs = state().glx.configs;
    indices.erase(std::remove_if(indices.begin(), indices.end(),
                                 [&](size_t i) { return (configs[i].extras & extras) != 0; }),
                  indices.end());
    return indices;
}

bool trueColor24(const Config& c) {
    return c.visualDepth == 24 && c.visualClass == TrueColor;
}

} // namespace

namespace x11 {

namespace {

// The best window visual among these configurations, or null.
const Config* bestWindowVisual(const std::vector<size_t>& indices) {
    const Config* best = nullptr;
    Cost bestCost = {};
    for (size_t i : indices) {
        if (!withVisual(i).visual)
            continue;
        const Config& c = described(i);
        // The window visual: a 24-bit TrueColor one first.
        Cost cost;
        if (!wgl::windowConfigCost(describe(c), trueColor24(c), int(i), &cost))
            continue;
        if (!best || cost < bestCost) {
            best = &c;
            bestCost = cost;
        }
    }
    return best;
}

} // namespace

VisualChoice glWindowVisual() {
    if (!probe())
        return {};
    Glx& g = state().glx;
    if (!g.windowVisualChosen) {
        g.windowVisualChosen = true;
        const std::vector<int> needs = {GLX_DOUBLEBUFFER, True, GLX_RED_SIZE,  8,
                                        GLX_GREEN_SIZE,   8,    GLX_BLUE_SIZE, 8,
                                        GLX_DEPTH_SIZE,   16};
        std::vector<int> trueColor = needs;
        trueColor.insert(trueColor.end(), {GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR});
        // The cost's first three elements favour a 24-bit TrueColor visual, no caveat and no
        // extras: the best of the TrueColor configurations without extras is the best of all
        // when it has all three. Only otherwise are the others looked at.
        const Config* best =
            g.fullWalk ? nullptr
                       : bestWindowVisual(without(candidates(trueColor), unaskedExtras(nullptr)));
        if (!best || !trueColor24(*best) || best->caveat != GLX_NONE || extras(*best, nullptr))
            best = bestWindowVisual(candidates(needs));
        if (best)
            g.windowVisual = {best->visual, best->visualDepth};
        else
            x11::reportError("No double-buffered RGB visual with a depth buffer for OpenGL");
    }
    return g.windowVisual;
}

void setFullConfigWalk(bool enabled) {
    Glx& g = state().glx;
    g.fullWalk = enabled;
    g.windowVisualChosen = false;
    g.windowVisual = {};
}

// ---------------------------------------------------------------------------------------------
// The back end's GL entry points
// ---------------------------------------------------------------------------------------------
namespace {

GLXContext contextOf(backend::GlContext* context) {
    return reinterpret_cast<GLXContext>(context);
}

} // namespace

int configCount() {
    return probe() ? int(state().glx.configs.size()) : 0;
}

bool describeConfig(int index, backend::ConfigDescription* out) {
    if (!out || index < 0 || index >= configCount())
        return false;
    *out = describe(described(size_t(index)));
    return true;
}

void configCandidates(backend::Surface* surface, const PIXELFORMATDESCRIPTOR& pfd,
                        unsigned excluding, std::vector<int>* out) {
    // Only configurations of the window's own visual can draw into it (an X window's visual
    // never changes): the others are not even read.
    const VisualID visual = surfaceVisual(surface);
    if (!visual || !probe())
        return;
    const bool doubleBuffer = (pfd.dwFlags & PFD_DOUBLEBUFFER) != 0;
    const bool stereo = (pfd.dwFlags & PFD_STEREO) != 0;
    const std::vector<int> needs = {GLX_DOUBLEBUFFER, doubleBuffer,    GLX_STEREO,
                                    stereo,           GLX_DEPTH_SIZE,  pfd.cDepthBits,
                                    GLX_ALPHA_SIZE,   pfd.cAlphaBits,  GLX_STENCIL_SIZE,
                                    pfd.cStencilBits, GLX_AUX_BUFFERS, pfd.cAuxBuffers};
    std::vector<size_t> offered = candidates(needs);
    if (excluding)
        offered = without(std::move(offered), excluding);
    for (size_t i : offered)
        if (withVisual(i).visual && withVisual(i).visualId == visual)
            out->push_back(int(i));
}

bool setSurfaceConfig(backend::Surface* surface, int index) {
    if (!surfaceWindow(surface) || !probe() || index < 0 || index >= configCount())
        return false;
    const Config& config = described(size_t(index));
    return windowCapable(config) && config.visualId == surfaceVisual(surface);
}

backend::GlContext* createContext(backend::Surface*, int index) {
    Display* d = x11::display();
    if (!d || index < 0 || index >= configCount())
        return nullptr;
    const Config& config = described(size_t(index));
    x11::ErrorTrap trap;
    GLXContext context = glXCreateNewContext(d, config.config, GLX_RGBA_TYPE, nullptr, True);
    if (trap.failed() || !context) {
        if (context && !x11::connectionLost())
            glXDestroyContext(d, context);
        x11::reportError("Failed to create an OpenGL context");
        return nullptr;
    }
    return reinterpret_cast<backend::GlContext*>(context);
}

void deleteContext(backend::GlContext* context) {
    // After the connection broke the context only has to be forgotten.
    if (Display* d = x11::display()) {
        x11::ErrorTrap trap;
        glXDestroyContext(d, contextOf(context));
    }
}

bool makeCurrent(backend::Surface* surface, backend::GlContext* context) {
    Display* d = x11::display();
    if (!context) {
        if (d) {
            x11::ErrorTrap trap;
            glXMakeCurrent(d, None, nullptr);
        }
        return true;
    }
    const Window xwindow = surfaceWindow(surface);
    if (!d || !xwindow)
        return false;
    x11::ErrorTrap trap;
    const Bool bound = glXMakeCurrent(d, xwindow, contextOf(context));
    return !trap.failed() && bound;
}

bool swapBuffers(backend::Surface* surface) {
    const Window xwindow = surfaceWindow(surface);
    Display* d = x11::display();
    if (!xwindow || !d)
        return false;
    // No error trap: its round trip would cost every frame, and an error here still only
    // reaches the layer's handler, which reports it.
    glXSwapBuffers(d, xwindow);
    return true;
}

bool swapInterval(backend::Surface*, int interval) {
    Display* d = x11::display();
    if (interval < 0 || !d || !probe())
        return false;
    const Glx& g = state().glx;
    switch (g.swapControl) {
    case SwapControl::Ext: {
        GLXDrawable drawable = glXGetCurrentDrawable();
        const PFNGLXSWAPINTERVALEXTPROC swapInterval = g.swapIntervalExt;
        if (!drawable || !swapInterval)
            return false;
        x11::ErrorTrap trap;
        swapInterval(d, drawable, interval);
        return !trap.failed();
    }
    case SwapControl::Mesa:
        return g.swapIntervalMesa && g.swapIntervalMesa(unsigned(interval)) == 0;
    case SwapControl::Missing:
        break;
    }
    return false;
}

bool hasSwapInterval() {
    return probe() && state().glx.swapControl != SwapControl::Missing;
}

// glvnd hands out a dispatch stub for any gl* name, so a driver's missing entry point is never
// null here; tests make one missing with the hide seam.
void* procAddress(const char* name) {
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

const char* extensions() {
    return probe() ? state().glx.extensions : nullptr;
}

} // namespace x11
