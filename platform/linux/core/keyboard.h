// Virtual-key codes of keysyms, for every back end (X keysyms and xkbcommon's are the same
// numbers).
#pragma once

#include "platform/win32.h"

#include <cstdint>

namespace user32 {

// The VK_* code of a keysym; 0 for keys the layer does not name.
WPARAM virtualKeyOfKeysym(uint32_t keysym);
// Left or right ALT (or Meta, which some layouts put there): WM_SYSKEYDOWN while held.
bool isAltKeysym(uint32_t keysym);

} // namespace user32
