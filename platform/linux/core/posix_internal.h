// Shared state of the KERNEL32 half of the layer: the process's processors and the calling
// thread's pin, as the GLX module needs them. Only files under platform/linux/ include this.
#pragma once

#include "platform/win32.h"

namespace posix {

// The processors the process may use, one bit each (processors 0 to 63). Linux has no process
// mask, only per-thread ones, so this is the calling thread's mask at the first affinity query
// of the process, taken before any pin. 0 when it cannot be read.
DWORD_PTR processAffinityMask();

// The calling thread's pin from SetThreadAffinityMask, 0 while it has none.
DWORD_PTR threadPin();

// Lets the calling thread run on every processor of the process while it lives, then puts its
// pin back. Mesa's llvmpipe sizes its rasterizer pool from the affinity of the thread that
// starts the driver, and the threads it starts inherit the creating thread's affinity: without
// this scope a pinned thread would leave the driver a single processor. Scopes nest; a thread
// without a pin makes no system call here.
class DriverAffinityScope {
  public:
    DriverAffinityScope();
    ~DriverAffinityScope();
    DriverAffinityScope(const DriverAffinityScope&) = delete;
    DriverAffinityScope& operator=(const DriverAffinityScope&) = delete;

  private:
    bool m_widened = false;
};

} // namespace posix
