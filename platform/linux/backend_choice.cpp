// The choice of the window-system back end, made once on first use.
#include "platform/linux/backend.h"
#include "platform/testing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if QUORVANE_HAVE_X11
namespace x11 {
const backend::Backend* openBackend(backend::Failure* failure);
} // namespace x11
#endif
#if QUORVANE_HAVE_WAYLAND
namespace wayland {
const backend::Backend* openBackend(backend::Failure* failure);
} // namespace wayland
#endif
namespace null {
const backend::Backend* openBackend(backend::Failure* failure);
void closeBackend();
} // namespace null

namespace backend {
namespace {

struct Entry {
    Kind kind;
    const char* name;        // as QUORVANE_PLATFORM names it
    const char* label;       // as the messages name it
    const char* environment; // the variable naming the server; the back end is not tried without
    Factory factory;         // null: not built into this program
    // What the back end forgets when the layer shuts down; null: it keeps everything (X11 and
    // Wayland keep their connection for the process).
    void (*close)();
};

// In the order of preference.
const Entry BACKENDS[] = {
#if QUORVANE_HAVE_WAYLAND
    {Kind::Wayland, "wayland", "Wayland", "WAYLAND_DISPLAY", wayland::openBackend, nullptr},
#else
    {Kind::Wayland, "wayland", "Wayland", "WAYLAND_DISPLAY", nullptr, nullptr},
#endif
#if QUORVANE_HAVE_X11
    {Kind::X11, "x11", "X11", nullptr, x11::openBackend, nullptr},
#else
    {Kind::X11, "x11", "X11", nullptr, nullptr, nullptr},
#endif
};
constexpr int BACKEND_COUNT = int(sizeof BACKENDS / sizeof BACKENDS[0]);
// No window system at all: only when asked for, never a fallback for a missing display.
const Entry NULL_BACKEND = {Kind::Null, "null", "the null back end", nullptr, null::openBackend,
                            null::closeBackend};

struct Choice {
    bool made = false;
    const Backend* backend = nullptr;
    bool nullForced = false; // platform_testing::null::use
};
Choice g_choice;

} // namespace

const char* unsetEntry(const Backend& b) {
    // In the table's order; the core calls every entry without looking first.
    const struct {
        const char* name;
        bool set;
    } entries[] = {
        {"name", b.name != nullptr},
        {"createSurface", b.createSurface != nullptr},
        {"destroySurface", b.destroySurface != nullptr},
        {"show", b.show != nullptr},
        {"hide", b.hide != nullptr},
        {"place", b.place != nullptr},
        {"setTitle", b.setTitle != nullptr},
        {"setStyle", b.setStyle != nullptr},
        {"setTopmost", b.setTopmost != nullptr},
        {"raise", b.raise != nullptr},
        {"setFullScreen", b.setFullScreen != nullptr},
        {"minimize", b.minimize != nullptr},
        {"requestFocus", b.requestFocus != nullptr},
        {"capturePointer", b.capturePointer != nullptr},
        {"clientToScreen", b.clientToScreen != nullptr},
        {"pump", b.pump != nullptr},
        {"wait", b.wait != nullptr},
        {"screenSize", b.screenSize != nullptr},
        {"dpi", b.dpi != nullptr},
        {"createBoxSurface", b.createBoxSurface != nullptr},
        {"presentPixels", b.presentPixels != nullptr},
        {"configCount", b.configCount != nullptr},
        {"describeConfig", b.describeConfig != nullptr},
        {"configCandidates", b.configCandidates != nullptr},
        {"setSurfaceConfig", b.setSurfaceConfig != nullptr},
        {"createContext", b.createContext != nullptr},
        {"deleteContext", b.deleteContext != nullptr},
        {"makeCurrent", b.makeCurrent != nullptr},
        {"swapBuffers", b.swapBuffers != nullptr},
        {"swapInterval", b.swapInterval != nullptr},
        {"hasSwapInterval", b.hasSwapInterval != nullptr},
        {"procAddress", b.procAddress != nullptr},
        {"extensions", b.extensions != nullptr},
    };
    for (const auto& entry : entries)
        if (!entry.set)
            return entry.name;
    return nullptr;
}

namespace {

// A variable that is set but empty counts as unset.
bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Tries one back end; *failure says why it gave none.
const Backend* tryBackend(const Entry& entry, Failure* failure) {
    if (entry.environment && !isSet(entry.environment)) {
        std::snprintf(failure->reason, sizeof failure->reason, "%s is not set", entry.environment);
        return nullptr;
    }
    if (!entry.factory) {
        std::snprintf(failure->reason, sizeof failure->reason, "this program was built without it");
        return nullptr;
    }
    const Backend* b = entry.factory(failure);
    if (!b && !failure->reason[0])
        std::snprintf(failure->reason, sizeof failure->reason, "it does not answer");
    if (const char* unset = b ? unsetEntry(*b) : nullptr) {
        std::snprintf(failure->reason, sizeof failure->reason, "its table leaves %s unset", unset);
        return nullptr;
    }
    return b;
}

const Backend* choose() {
    if (g_choice.nullForced) {
        Failure failure;
        return tryBackend(NULL_BACKEND, &failure);
    }
    const char* forced = std::getenv("QUORVANE_PLATFORM");
    if (forced && *forced) {
        const Entry* named = std::strcmp(forced, NULL_BACKEND.name) == 0 ? &NULL_BACKEND : nullptr;
        for (const Entry& entry : BACKENDS)
            if (!named && std::strcmp(forced, entry.name) == 0)
                named = &entry;
        if (named) {
            Failure failure;
            const Backend* b = tryBackend(*named, &failure);
            if (!b)
                std::fprintf(stderr, "No display: QUORVANE_PLATFORM=%s asks for %s (%s)\n",
                             named->name, named->label, failure.reason);
            return b;
        }
        std::fprintf(stderr,
                     "QUORVANE_PLATFORM=\"%s\" names no back end (x11, wayland or null): "
                     "choosing as without it\n",
                     forced);
    }
    Failure failures[BACKEND_COUNT];
    for (int i = 0; i < BACKEND_COUNT; ++i)
        if (const Backend* b = tryBackend(BACKENDS[i], &failures[i]))
            return b;
    char text[512] = "No display: neither";
    for (int i = 0; i < BACKEND_COUNT; ++i) {
        const size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "%s %s (%s)", i == 0 ? "" : " nor",
                      BACKENDS[i].label, failures[i].reason);
    }
    std::fprintf(stderr, "%s\n", text);
    return nullptr;
}

} // namespace

const Backend* current() {
    if (!g_choice.made) {
        // Set before choosing, so a call that comes back here while a factory runs gets null
        // instead of starting a second choice.
        g_choice.made = true;
        g_choice.backend = choose();
    }
    return g_choice.backend;
}

// May open a connection as a side effect. With no back end the answer is false for both kinds.
bool chosen(Kind kind) {
    const Backend* b = current();
    return b && b->kind == kind;
}

void forgetChoice() {
    g_choice.made = false;
    g_choice.backend = nullptr;
    // Whichever was chosen: the null back end also holds what the tests injected before any
    // choice.
    for (const Entry& entry : BACKENDS)
        if (entry.close)
            entry.close();
    NULL_BACKEND.close();
}

} // namespace backend

void platform_testing::null::use(bool on) {
    backend::g_choice.nullForced = on;
}
