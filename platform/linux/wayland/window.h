// What the EGL module and the connection need of a surface beyond the public calls.
#pragma once

#include "platform/linux/wayland/wayland.h"

struct wl_egl_window;
struct wl_output;

namespace wayland {

// The surface's wl_egl_window, resized with every acknowledged configure.
void setEglWindow(Surface* surface, wl_egl_window* window);
// The surface's EGL part, null until setSurfaceConfig made one; destroyed with the surface.
GlSurface* glSurfaceOf(Surface* surface);
void setGlSurface(Surface* surface, GlSurface* gl);
// The size the surface's buffer must have now, in pixels.
void bufferSizeOf(Surface* surface, int* width, int* height);
// Whether the surface may take a buffer: shown, and its first configure acknowledged.
bool acceptsBuffers(Surface* surface);
// Before a buffer of the EGL module or the surface's own pixels is committed: whatever stood in
// for the first content goes with that commit.
void prepareBufferCommit(Surface* surface);
// The EGL module committed a frame on the surface.
void bufferCommitted(Surface* surface);
// Lets libdecor go once no surface is left (at disconnect).
void releaseDecorations();
// An output's properties changed (its "done"): the surfaces on it follow its scale.
void followOutputs();
// An output goes away: no surface counts as on it any more.
void forgetOutput(wl_output* output);

} // namespace wayland
