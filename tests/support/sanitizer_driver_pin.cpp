// Under LeakSanitizer: keep Mesa's DRI driver loaded for the whole test process.
//
// libGL unloads swrast_dri.so (and libLLVM with it) when the last display using it closes. The
// driver's own small leaks are reported only at exit, when its frames can no longer be
// symbolised ("<unknown module>"), so the suppressions for the driver cannot match them. Loading
// the same file once more with RTLD_NODELETE makes every later dlclose of it a no-op.
#if defined(__SANITIZE_ADDRESS__)

#include <GL/gl.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

std::string driverPath() {
    if (const char* dir = std::getenv("LIBGL_DRIVERS_PATH"))
        return std::string(dir) + "/swrast_dri.so";
    // Debian's multiarch layout: the drivers live in dri/ beside libOpenGL (which every
    // configuration links, with or without X11).
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&glGetString), &info) || !info.dli_fname)
        return {};
    std::string lib = info.dli_fname;
    return lib.substr(0, lib.rfind('/') + 1) + "dri/swrast_dri.so";
}

struct PinDriver {
    PinDriver() {
        std::string path = driverPath();
        if (!path.empty() && access(path.c_str(), R_OK) == 0)
            dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
};
__attribute__((init_priority(102))) PinDriver g_pinDriver;

} // namespace

#endif
