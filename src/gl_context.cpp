// The window's pixel format and its one rendering context, extension queries, the swap interval.
#include "src/demo.h"

#include <cstring>
#include <stdexcept>

HDC g_hDC = NULL;
HGLRC g_hRC = NULL;
bool g_enableVerticalSync = false;

namespace {

typedef const char*(WINAPI* WglGetExtensionsStringARBProc)(HDC hdc);
typedef BOOL(WINAPI* WglSwapIntervalEXTProc)(int interval);

// Kept for the whole process; the driver owns the texts.
const char* glExtensions = NULL;
const char* wglExtensions = NULL;

bool swapIntervalLookedUp = false;
WglSwapIntervalEXTProc pfnSwapIntervalEXT = NULL;

// PROC has no parameters; the detour through void (*)() is the conversion compilers accept
// between unrelated function pointer types without a warning.
template <typename Proc> Proc getProcAddress(const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
}

} // namespace

void fillPixelFormatDescriptor(PIXELFORMATDESCRIPTOR& pfd) {
    std::memset(&pfd, 0, sizeof(pfd));
    pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cAlphaBits = 0;
    pfd.cDepthBits = 16;
    pfd.cStencilBits = 0;
    pfd.iLayerType = PFD_MAIN_PLANE;
}

void addCompositionFlag(PIXELFORMATDESCRIPTOR& pfd, DWORD majorVersion) {
    // Vista's desktop composition needs formats that say they support it.
    if (majorVersion >= 6)
        pfd.dwFlags |= PFD_SUPPORT_COMPOSITION;
}

void createGLContext() {
    g_hDC = GetDC(g_hWnd);
    if (!g_hDC)
        throw std::runtime_error("GetDC() failed.");

    PIXELFORMATDESCRIPTOR pfd;
    fillPixelFormatDescriptor(pfd);

    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996) // GetVersionExA is deprecated, yet the major version is all we need
#endif
    BOOL haveVersion = GetVersionExA(&version);
#if defined(_MSC_VER)
#pragma warning(pop)
#endif
    if (!haveVersion)
        throw std::runtime_error("GetVersionEx() failed.");
    addCompositionFlag(pfd, version.dwMajorVersion);

    // A format index of 0 (none found) makes SetPixelFormat fail, which reports it.
    int format = ChoosePixelFormat(g_hDC, &pfd);
    if (!SetPixelFormat(g_hDC, format, &pfd))
        throw std::runtime_error("SetPixelFormat() failed.");

    g_hRC = wglCreateContext(g_hDC);
    if (!g_hRC)
        throw std::runtime_error("wglCreateContext() failed.");

    if (!wglMakeCurrent(g_hDC, g_hRC))
        throw std::runtime_error("wglMakeCurrent() failed.");

    enableVerticalSync(false);
}

void destroyGLContext() {
    // The graphics objects go first, while the context that owns them is still current.
    releaseGraphics();

    if (!g_hDC)
        return;
    if (g_hRC) {
        wglMakeCurrent(g_hDC, NULL);
        wglDeleteContext(g_hRC);
        g_hRC = NULL;
    }
    ReleaseDC(g_hWnd, g_hDC);
    g_hDC = NULL;
}

bool extensionListContains(const char* list, const char* name) {
    if (!list || !name || !*name)
        return false;
    const size_t length = std::strlen(name);
    // Whole names only: Mesa lists GL_EXT_framebuffer_multisample_blit_scaled even when
    // GL_EXT_framebuffer_multisample itself is switched off.
    for (const char* found = std::strstr(list, name); found; found = std::strstr(found + 1, name)) {
        bool startsName = found == list || found[-1] == ' ';
        bool endsName = found[length] == '\0' || found[length] == ' ';
        if (startsName && endsName)
            return true;
    }
    return false;
}

bool isExtensionSupported(const char* name) {
    // Either string may be null for now (no current context yet); keep asking until it is not.
    if (!glExtensions)
        glExtensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!wglExtensions) {
        WglGetExtensionsStringARBProc pfnGetExtensionsStringARB =
            getProcAddress<WglGetExtensionsStringARBProc>("wglGetExtensionsStringARB");
        if (pfnGetExtensionsStringARB)
            wglExtensions = pfnGetExtensionsStringARB(g_hDC);
    }
    return extensionListContains(glExtensions, name) || extensionListContains(wglExtensions, name);
}

void enableVerticalSync(bool enable) {
    if (!swapIntervalLookedUp) {
        swapIntervalLookedUp = true;
        pfnSwapIntervalEXT = getProcAddress<WglSwapIntervalEXTProc>("wglSwapIntervalEXT");
    }
    if (!pfnSwapIntervalEXT)
        return;

    pfnSwapIntervalEXT(enable ? 1 : 0);
    g_enableVerticalSync = enable;
}
