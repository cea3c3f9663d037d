// WGL pieces every back end shares.
#pragma once

#include "platform/win32.h"

namespace wgl {

template <typename Function> PROC toProc(Function* function) {
    return reinterpret_cast<PROC>(reinterpret_cast<void (*)()>(function));
}

// True when the address lies in the program itself. The demo defines functions under the names
// of entry points: a driver lookup that resolved to one of them would have it call itself for
// ever, so the back ends treat such an answer as missing.
bool inMainProgram(void (*function)());

// What wglGetProcAddress hands out for the driver's entry point `function` of this name: the
// function itself, or the test seam's counting wrapper around it where one is asked for.
PROC wrapEntryPoint(const char* name, void (*function)());

} // namespace wgl
