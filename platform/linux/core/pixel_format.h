// The pixel-format ranking of WGL, the same for every back end: a back end describes its
// frame-buffer configurations (backend::ConfigDescription) and these say which serve a request
// and how well, so that ChoosePixelFormat answers alike on GLX and on EGL.
#pragma once

#include "platform/linux/backend.h"

#include <array>

namespace wgl {

// Smaller is better, compared in order; the last element is the configuration's index, so that
// equal candidates keep the driver's order.
using Cost = std::array<int, 6>;

// What a configuration may have beyond colour and depth, each a cost when nobody asked for it.
enum : unsigned {
    EXTRA_ALPHA = 1,
    EXTRA_STENCIL = 2,
    EXTRA_ACCUM = 4,
    EXTRA_AUX = 8,
    EXTRA_SAMPLES = 16,
    EXTRA_STEREO = 32,
};

// The EXTRA_* bits a configuration has.
unsigned extraBits(const backend::ConfigDescription& c);
// The EXTRA_* bits that cost for this descriptor (null: for a window's visual).
unsigned unaskedExtras(const PIXELFORMATDESCRIPTOR* pfd);
// How many of the configuration's extras the descriptor did not ask for.
int unaskedExtraCount(const backend::ConfigDescription& c, const PIXELFORMATDESCRIPTOR* pfd);

// ChoosePixelFormat's ranking: false when configuration `index` cannot serve the descriptor
// (wrong buffering or stereo, fewer bits than asked); otherwise its cost: a caveat, then unasked
// extras, then surplus colour bits, surplus depth bits, surplus alpha/stencil/accum/aux.
bool pixelFormatCost(const backend::ConfigDescription& c, const PIXELFORMATDESCRIPTOR& pfd,
                     int index, Cost* cost);

// The ranking of the configuration OpenGL windows are made with: double-buffered 8-bit RGB with
// at least 16 depth bits; then the back end's preferred kind (X11: a 24-bit TrueColor visual),
// no caveat, no extras, the smallest depth buffer.
bool windowConfigCost(const backend::ConfigDescription& c, bool preferredKind, int index,
                      Cost* cost);

} // namespace wgl
