// Seams for tests: faults that a working machine does not produce, a manual performance counter,
// a message-box callback and call counters. Linux layer only; nothing here exists on Windows.
#pragma once

#include "platform/opengl.h"

#include <functional>
#include <string>

namespace platform_testing {

// Calls that can be made to fail. A failing call fails the Win32 way (null, 0 or FALSE) without
// touching the window system.
enum class Fault {
    RegisterClassEx,
    CreateWindowEx,
    GetDC,             // window device contexts only
    GetDCExDesktop,    // GetDCEx on the desktop window
    GetVersionEx,
    ChoosePixelFormat, // returns 0
    SetPixelFormat,
    wglCreateContext,
    wglMakeCurrent,    // binding a context; unbinding (NULL context) still works
    CreateFontIndirect,
    CreateCompatibleDC,
    CreateDIBSection,
    GetProcessAffinityMask,
};
void setFault(Fault fault, bool enabled);

// Makes wglGetProcAddress answer null for this name (exact match).
void hideProcAddress(const std::string& name);

// While on, wglGetProcAddress hands out wrappers for the framebuffer-object entry points (the
// thirteen gl*EXT functions) that count calls and apply the overrides below. The demo keeps an
// entry point for the whole process, so turn this on before the first lookup.
void setEntryPointWrappers(bool enabled);

// Framebuffer faults, applied by those wrappers:
// glCheckFramebufferStatusEXT answers `status` instead of the driver's (0 = no override);
// GL_RENDERBUFFER_SAMPLES_EXT reads back `samples` (negative = no override).
void setFramebufferStatusOverride(GLenum status);
void setGrantedSamplesOverride(int samples);

// How often the entry point of this name, as handed out by wglGetProcAddress, has been called
// since the last reset; and how often wglGetProcAddress was asked for the name.
int entryPointCalls(const std::string& name);
int procAddressLookups(const std::string& name);
void resetCallCounts();

// QueryPerformanceFrequency/QueryPerformanceCounter answer these values while enabled.
void setManualCounter(bool enabled, int64_t frequency = 1000000);
void setCounter(int64_t value);
void advanceCounter(int64_t ticks);

// While set, MessageBoxA calls this instead of showing its dialog (the text still goes to
// standard error). The callback's result is MessageBoxA's result.
using MessageBoxHook = std::function<int(HWND owner, const char* text, const char* caption, UINT type)>;
void setMessageBoxHook(MessageBoxHook hook);

// While set, the layer acts as if the screen offered GLX_EXT_swap_control: wglSwapIntervalEXT
// exists, and the interval it would pass to glXSwapIntervalEXT goes to `recorder` instead of the
// driver (on the same conditions: a current context and drawable). The demo looks the entry
// point up once per process, so set this before its first lookup.
using SwapIntervalRecorder = void (*)(int interval);
void setSwapIntervalRecorder(SwapIntervalRecorder recorder);

// While set, called after each SwapBuffers that handed a frame to the server.
using PresentHook = std::function<void()>;
void setPresentHook(PresentHook hook);

// Operating-system version as GetVersionExA and GetVersion report it (0 = the real one).
void setVersionOverride(DWORD major, DWORD minor);

// Ends every fault and override above.
void resetAll();

} // namespace platform_testing
