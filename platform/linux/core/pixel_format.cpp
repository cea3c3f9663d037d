// The shared pixel-format ranking.
#include "platform/linux/core/pixel_format.h"

namespace wgl {

// Decides which frame-buffer configurations can serve a request and what each one costs. The two
// cost functions return false and leave *cost alone when a configuration does not qualify;
// otherwise they fill it with the configuration's index last. The extras, features present without
// being asked for, are counted for those costs and also offered as bit masks.
unsigned extraBits(const backend::ConfigDescription& c) {
    return (c.alpha ? EXTRA_ALPHA : 0u) | (c.stencil ? EXTRA_STENCIL : 0u) |
           (c.accum ? EXTRA_ACCUM : 0u) | (c.aux ? EXTRA_AUX : 0u) |
           (c.samples > 0 ? EXTRA_SAMPLES : 0u) | (c.stereo ? EXTRA_STEREO : 0u);
}

unsigned unaskedExtras(const PIXELFORMATDESCRIPTOR* pfd) {
    // A descriptor has no field for samples, so they are always unasked. A null descriptor asks
    // for nothing and gets all six bits.
    unsigned bits = EXTRA_SAMPLES | EXTRA_STEREO;
    if (!pfd || !pfd->cAlphaBits)
        bits |= EXTRA_ALPHA;
    if (!pfd || !pfd->cStencilBits)
        bits |= EXTRA_STENCIL;
    if (!pfd || !pfd->cAccumBits)
        bits |= EXTRA_ACCUM;
    if (!pfd || !pfd->cAuxBuffers)
        bits |= EXTRA_AUX;
    return bits;
}

int unaskedExtraCount(const backend::ConfigDescription& c, const PIXELFORMATDESCRIPTOR* pfd) {
    const bool alpha = pfd && pfd->cAlphaBits, stencil = pfd && pfd->cStencilBits;
    const bool accum = pfd && pfd->cAccumBits, aux = pfd && pfd->cAuxBuffers;
    // Stereo counts even when it was asked for. That does not disturb pixelFormatCost, which has
    // already required all its candidates to match the request in stereo.
    return (c.alpha && !alpha) + (c.stencil && !stencil) + (c.accum && !accum) + (c.aux && !aux) +
           (c.samples > 0) + (c.stereo != 0);
}

bool pixelFormatCost(const backend::ConfigDescription& c, const PIXELFORMATDESCRIPTOR& pfd,
                     int index, Cost* cost) {
    const bool doubleBuffer = (pfd.dwFlags & PFD_DOUBLEBUFFER) != 0;
    const bool stereo = (pfd.dwFlags & PFD_STEREO) != 0;
    if (!c.windowCapable || c.doubleBuffer != doubleBuffer || c.stereo != stereo)
        return false;
    const int colorBits = c.red + c.green + c.blue;
    if (colorBits < pfd.cColorBits || c.depth < pfd.cDepthBits || c.alpha < pfd.cAlphaBits ||
        c.stencil < pfd.cStencilBits || c.accum < pfd.cAccumBits || c.aux < pfd.cAuxBuffers)
        return false;
    // No difference here can be negative, since fewer bits than asked were refused above. Alpha 8
    // and stencil 8 with neither requested give 2 extras and an excess of 16.
    const int excess = (c.alpha - pfd.cAlphaBits) + (c.stencil - pfd.cStencilBits) +
                       (c.accum - pfd.cAccumBits) + (c.aux - pfd.cAuxBuffers);
    *cost = {c.caveat,
             unaskedExtraCount(c, &pfd),
             colorBits - pfd.cColorBits,
             c.depth - pfd.cDepthBits,
             excess,
             index};
    return true;
}

// The preference is negated so that the preferred kind costs less. Colour is fixed at 8 bits each
// and has no surplus to rank; the depth enters as it is, so 16 bits cost less than 24.
bool windowConfigCost(const backend::ConfigDescription& c, bool preferredKind, int index,
                      Cost* cost) {
    if (!c.windowCapable || !c.doubleBuffer || c.red != 8 || c.green != 8 || c.blue != 8 ||
        c.depth < 16)
        return false;
    *cost = {!preferredKind, c.caveat, unaskedExtraCount(c, nullptr), c.depth, 0, index};
    return true;
}

} // namespace wgl
