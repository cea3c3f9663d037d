// The pixel-format ranking of WGL, the same for every back end: a back end describes its
// frame-buffer configurations (backend::ConfigDescription) and these say which serve a request
// and how well, so that ChoosePixelFormat answers alike on GLX and on EGL. What back ends use of
// it (the costs, the extras, the window configuration's ranking) is declared in backend.h.
#pragma once

#include "platform/linux/backend.h"

namespace wgl {

// The EXTRA_* bits a configuration has.
unsigned extraBits(const backend::ConfigDescription& c);

// ChoosePixelFormat's ranking: false when configuration `index` cannot serve the descriptor
// (wrong buffering or stereo, fewer bits than asked); otherwise its cost: a caveat, then unasked
// extras, then surplus colour bits, surplus depth bits, surplus alpha/stencil/accum/aux.
bool pixelFormatCost(const backend::ConfigDescription& c, const PIXELFORMATDESCRIPTOR& pfd,
                     int index, Cost* cost);

} // namespace wgl
