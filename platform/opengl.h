// OpenGL 1.1, GLU and the extension tokens, in the order each platform needs them.
#pragma once

#include "platform/win32.h" // <windows.h> must come before <GL/gl.h> on Windows

// The extension entry points are called through pointers fetched at run time, never through
// prototypes bound at link time.
#ifdef GL_GLEXT_PROTOTYPES
#error "GL_GLEXT_PROTOTYPES must not be defined: extension entry points are fetched at run time"
#endif

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glext.h>

// The system's libGL on Linux exports functions under the names of the extension entry points.
// The demo defines its own functions with those names; keeping them out of the dynamic symbol
// table stops libGL (or anything else loaded) from binding to ours, and ours from interposing.
#if defined(_WIN32)
#define QV_LOCAL_ENTRY
#else
#define QV_LOCAL_ENTRY __attribute__((visibility("hidden")))
#endif
