// Run under Wine by tests/test_e2e_wine.
//
//   quorvane-windows-probe.exe           fails one of the demo's own assertions
//   quorvane-windows-probe.exe --report  prints what the platform tells a program with the
//                                        demo's manifest, one "name value" line each
#include "src/GL_EXT_framebuffer_object.h"
#include "src/demo.h"

#include <cstdio>
#include <cstring>

namespace {

int report() {
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996) // the same calls the demo makes
#endif
    const BOOL haveVersion = GetVersionExA(&version);
    const DWORD packedVersion = GetVersion();
#if defined(_MSC_VER)
#pragma warning(pop)
#endif
    PIXELFORMATDESCRIPTOR pfd;
    fillPixelFormatDescriptor(pfd);
    addCompositionFlag(pfd, version.dwMajorVersion);

    HDC screen = GetDC(NULL);
    std::printf("GetVersionExA %d %lu.%lu\n", haveVersion ? 1 : 0,
                static_cast<unsigned long>(version.dwMajorVersion),
                static_cast<unsigned long>(version.dwMinorVersion));
    std::printf("GetVersion %lu.%lu\n", static_cast<unsigned long>(packedVersion & 0xFF),
                static_cast<unsigned long>((packedVersion >> 8) & 0xFF));
    std::printf("PFD_SUPPORT_COMPOSITION %d\n", (pfd.dwFlags & PFD_SUPPORT_COMPOSITION) ? 1 : 0);
    std::printf("IsProcessDPIAware %d\n", IsProcessDPIAware() ? 1 : 0);
    std::printf("LOGPIXELSY %d\n", GetDeviceCaps(screen, LOGPIXELSY));
    std::printf("SM_CXSCREEN %d\n", GetSystemMetrics(SM_CXSCREEN));
    std::printf("SM_CYSCREEN %d\n", GetSystemMetrics(SM_CYSCREEN));
    std::fflush(stdout);
    ReleaseDC(NULL, screen);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--report") == 0)
        return report();
    // No rendering context is current, so the driver hands out no entry point: the demo's
    // check of the pointer fails the way a driver that lists the extension without it would.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return 0;
}
