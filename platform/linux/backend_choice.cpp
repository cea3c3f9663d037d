// The choice of the window-system back end, made once on first use.
#include "platform/linux/backend.h"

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

namespace backend {
namespace {

struct Entry {
    Kind kind;
    const char* name;        // as QUORVANE_PLATFORM names it
    const char* label;       // as the messages name it
    const char* environment; // the variable naming the server; the back end is not tried without
    Factory factory;         // null: not built into this program
};

// In the order of preference.
const Entry BACKENDS[] = {
#if QUORVANE_HAVE_WAYLAND
    {Kind::Wayland, "wayland", "Wayland", "WAYLAND_DISPLAY", wayland::openBackend},
#else
    {Kind::Wayland, "wayland", "Wayland", "WAYLAND_DISPLAY", nullptr},
#endif
#if QUORVANE_HAVE_X11
    {Kind::X11, "x11", "X11", nullptr, x11::openBackend},
#else
    {Kind::X11, "x11", "X11", nullptr, nullptr},
#endif
};
constexpr int BACKEND_COUNT = int(sizeof BACKENDS / sizeof BACKENDS[0]);

struct Choice {
    bool made = false;
    const Backend* backend = nullptr;
};
Choice g_choice;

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
    return b;
}

const Backend* choose() {
    const char* forced = std::getenv("QUORVANE_PLATFORM");
    if (forced && *forced) {
        for (const Entry& entry : BACKENDS) {
            if (std::strcmp(forced, entry.name) != 0)
                continue;
            Failure failure;
            const Backend* b = tryBackend(entry, &failure);
            if (!b)
                std::fprintf(stderr, "No display: QUORVANE_PLATFORM=%s asks for %s (%s)\n",
                             entry.name, entry.label, failure.reason);
            return b;
        }
        std::fprintf(stderr,
                     "QUORVANE_PLATFORM=\"%s\" names no back end (x11 or wayland): choosing "
                     "as without it\n",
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
        g_choice.made = true;
        g_choice.backend = choose();
    }
    return g_choice.backend;
}

bool chosen(Kind kind) {
    const Backend* b = current();
    return b && b->kind == kind;
}

} // namespace backend
