// Shared state of the KERNEL32 half of the layer: the process's processors and the calling
// thread's pin, as the core's WGL needs them (the driver-affinity scope is backend.h's). Only
// files of the core include this.
#pragma once

#include "platform/linux/backend.h"
#include "platform/win32.h"

namespace posix {

// The processors the process may use, one bit each (processors 0 to 63). Linux has no process
// mask, only per-thread ones, so this is the calling thread's mask at the first affinity query
// of the process, taken before any pin. 0 when it cannot be read.
DWORD_PTR processAffinityMask();

// The calling thread's pin from SetThreadAffinityMask, 0 while it has none.
DWORD_PTR threadPin();

} // namespace posix
