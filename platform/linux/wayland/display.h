// The bound globals, for the back end's own files (they need the generated protocol headers).
#pragma once

#include "platform/linux/wayland/wayland.h"

#include <wayland-client.h>

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wayland {

struct Globals {
    wl_compositor* compositor = nullptr;
    xdg_wm_base* wmBase = nullptr;
    int wmBaseVersion = 0;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    zxdg_decoration_manager_v1* decorationManager = nullptr;
    wp_fractional_scale_manager_v1* fractionalScale = nullptr;
    wp_viewporter* viewporter = nullptr;
    zxdg_output_manager_v1* outputManager = nullptr;
};
const Globals& globals();

// Our record of an output by its proxy; null for a proxy of someone else's binding (libdecor's).
const Output* outputOf(wl_output* proxy);

// True when the last libwayland call failed because the connection is gone (reported once).
bool failed();

// A wl_shm buffer of 32-bit XRGB pixels, mapped into our memory (wayland/shm.cpp).
struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    void* pixels = nullptr;
    int width = 0, height = 0, stride = 0;
    size_t size = 0;
    bool busy = false;     // the compositor has not released it yet
    bool orphaned = false; // its surface moved on: the release frees it
};
ShmBuffer* createShmBuffer(int width, int height);
void destroyShmBuffer(ShmBuffer* buffer);

} // namespace wayland
