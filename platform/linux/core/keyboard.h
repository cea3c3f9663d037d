// Virtual-key codes of keysyms, for every back end (X keysyms and xkbcommon's are the same
// numbers).
#pragma once

#include "platform/win32.h"

#include <cstdint>

namespace user32 {

// The VK_* code of a keysym; 0 for keys the layer does not name.
WPARAM virtualKeyOfKeysym(uint32_t keysym);
// The keys a PC keyboard sends with the E0 prefix, which Win32 marks extended (lParam bit 24):
// the keypad's Enter and divide, the right ALT and CTRL, the arrows and the six keys above them
// (not their keypad twins), Num Lock and Print Screen.
bool isExtendedKeysym(uint32_t keysym);
// Left or right ALT (or Meta, which some layouts put there): WM_SYSKEYDOWN while held.
bool isAltKeysym(uint32_t keysym);

} // namespace user32
