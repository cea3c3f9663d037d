// The null back end's GL part: a context that does nothing. The configurations are a short list
// of the kinds a driver offers, so that the core's pixel-format ranking has choices to make;
// contexts are records, a swap is counted, no entry point is found.
#include "platform/linux/null/null.h"

#include <algorithm>

namespace null {
namespace {

struct Context {
    int config = 0;
};

std::vector<Context*>& contexts() {
    static auto* all = new std::vector<Context*>;
    return *all;
}

backend::ConfigDescription config(int depth, int stencil, int alpha, bool doubleBuffer,
                                  int samples = 0, bool caveat = false, bool windowCapable = true) {
    backend::ConfigDescription c;
    c.red = c.green = c.blue = 8;
    c.alpha = alpha;
    c.depth = depth;
    c.stencil = stencil;
    c.samples = samples;
    c.doubleBuffer = doubleBuffer;
    c.caveat = caveat;
    c.windowCapable = windowCapable;
    return c;
}

const backend::ConfigDescription CONFIGS[] = {
    config(0, 0, 0, false),          // no depth buffer, single-buffered
    config(24, 8, 8, true, 4),       // multisampled
    config(24, 8, 8, true, 0, true), // slow
    config(16, 0, 0, true),          config(24, 8, 8, true, 0, false, false), // offscreen only
    config(24, 8, 8, true), // what a window usually gets
    config(24, 0, 0, true),
};
constexpr int CONFIG_COUNT = int(sizeof CONFIGS / sizeof CONFIGS[0]);

} // namespace

void forgetContexts() {
    for (Context* c : contexts())
        delete c;
    contexts().clear();
}

int configCount() {
    return CONFIG_COUNT;
}

bool describeConfig(int index, backend::ConfigDescription* out) {
    if (index < 0 || index >= CONFIG_COUNT)
        return false;
    *out = CONFIGS[index];
    return true;
}

void configCandidates(backend::Surface*, const PIXELFORMATDESCRIPTOR&, unsigned,
                      std::vector<int>* out) {
    // No window system to narrow the list: the ranking looks at every one.
    for (int i = 0; i < CONFIG_COUNT; ++i)
        out->push_back(i);
}

bool setSurfaceConfig(backend::Surface* surface, int index) {
    Surface* s = surfaceOf(surface);
    if (!s || index < 0 || index >= CONFIG_COUNT)
        return false;
    s->config = index;
    logCall("setSurfaceConfig %d", index);
    return true;
}

backend::GlContext* createContext(backend::Surface* surface, int index) {
    Surface* s = surfaceOf(surface);
    if (!s || s->config != index)
        return nullptr;
    auto* c = new Context;
    c->config = index;
    contexts().push_back(c);
    logCall("createContext %d", index);
    return reinterpret_cast<backend::GlContext*>(c);
}

void deleteContext(backend::GlContext* context) {
    auto* c = reinterpret_cast<Context*>(context);
    auto& all = contexts();
    auto found = std::find(all.begin(), all.end(), c);
    if (found == all.end())
        return;
    all.erase(found);
    delete c;
    logCall("deleteContext");
}

bool makeCurrent(backend::Surface* surface, backend::GlContext* context) {
    if (!surface && !context) {
        logCall("makeCurrent none");
        return true;
    }
    Surface* s = surfaceOf(surface);
    auto* c = reinterpret_cast<Context*>(context);
    auto& all = contexts();
    if (!s || std::find(all.begin(), all.end(), c) == all.end() || c->config != s->config)
        return false;
    logCall("makeCurrent");
    return true;
}

bool swapBuffers(backend::Surface* surface) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return false;
    ++s->swaps;
    return true;
}

bool swapInterval(backend::Surface* surface, int interval) {
    Surface* s = surfaceOf(surface);
    if (!s)
        return false;
    s->swapInterval = interval;
    logCall("swapInterval %d", interval);
    return true;
}

bool hasSwapInterval() {
    return true;
}

void* procAddress(const char*) {
    return nullptr;
}

const char* extensions() {
    return "";
}

} // namespace null
