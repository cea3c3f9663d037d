// WGL on GLX against Mesa and Xvfb: pixel formats for windows, legacy contexts and their
// binding, buffer swaps and the swap interval, entry-point lookup (never into the program
// itself), the wrapped framebuffer entry points, the fault seams, and life without GLX or
// after the X server went away.
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "platform/opengl.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/x_server.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

using platform_testing::Fault;

// Named like the driver's entry point and hidden like the demo's own: neither the lookup nor
// the dynamic linker may ever hand this out in place of the driver's.
static int g_ownBindFramebufferCalls = 0;
// C linkage gives this function the same symbol name as the driver's. It only counts: the lookup
// test zeroes the counter, calls the pointer it was given and expects 0, so a call that landed
// here would show up as 1.
extern "C" QV_LOCAL_ENTRY void APIENTRY glBindFramebufferEXT(GLenum, GLuint) {
    ++g_ownBindFramebufferCalls;
}

namespace {

// The cast goes through a plain function pointer type because the lookup's return type and Pfn are
// unrelated function types. Nothing checks that Pfn fits the name, so the caller must pair them
// correctly. A failed lookup stays null and can be compared with nullptr.
template <typename Pfn> Pfn procAddress(const char* name) {
    return reinterpret_cast<Pfn>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
}

// These two WGL extension functions are reached through procAddress by name. The calling
// convention and parameters must match the real functions, since the cast would hide a mismatch
// until the call.
typedef const char*(WINAPI* GetExtensionsStringProc)(HDC);
typedef BOOL(WINAPI* SwapIntervalProc)(int);

// The descriptor the demo asks for.
PIXELFORMATDESCRIPTOR demoDescriptor() {
    // Zeroing first means that fields not set below, such as alpha, stencil, accumulation and
    // auxiliary bits, ask for nothing. The tests build their variants by changing single fields of
    // this result.
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags =
        PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SUPPORT_COMPOSITION;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 16;
    pfd.iLayerType = PFD_MAIN_PLANE;
    return pfd;
}

HWND createWindow(int width = 160, int height = 120) {
    // The initialiser of a static runs once, on the first call, because registering the same class
    // name again would fail. A failed registration leaves 0 in the static, so later calls return
    // null as well instead of trying again.
    static ATOM atom = [] {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        // With CS_OWNDC a window keeps one device context for its lifetime. That is why the tests
        // hold on to the HDC from GetDC across calls and let it go with the window rather than
        // releasing it.
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "WglTestWindow";
        return RegisterClassExA(&wc);
    }();
    if (!atom)
        return nullptr;
    return CreateWindowExA(0, "WglTestWindow", "wgl", WS_OVERLAPPEDWINDOW, 0, 0, width, height,
                           nullptr, nullptr, nullptr, nullptr);
}

// A window with the demo's pixel format set and a context made current on it.
struct GLWindow {
    // A handle stays null when its own step or an earlier one failed. The destructor relies on
    // this to undo just what was done.
    HWND hWnd = nullptr;
    HDC hdc = nullptr;
    HGLRC rc = nullptr;
    // A 1-based index, with 0 meaning that no format was chosen.
    int format = 0;

    // Each step runs only if the one before it worked, so a failure early in the chain leaves rc
    // null. A constructor cannot use the ASSERT macros, which return from the function, so a test
    // has to check ok() before using the object.
    explicit GLWindow(int width = 160, int height = 120) {
        hWnd = createWindow(width, height);
        hdc = hWnd ? GetDC(hWnd) : nullptr;
        PIXELFORMATDESCRIPTOR pfd = demoDescriptor();
        format = hdc ? ChoosePixelFormat(hdc, &pfd) : 0;
        // The order is fixed: a context takes its format from the device context, so the format
        // has to be set before wglCreateContext.
        if (format && SetPixelFormat(hdc, format, &pfd))
            rc = wglCreateContext(hdc);
        // A context that cannot be bound is deleted at once. A non-null rc after construction
        // therefore means both created and current on the constructing thread.
        if (rc && !wglMakeCurrent(hdc, rc)) {
            wglDeleteContext(rc);
            rc = nullptr;
        }
    }
    // The context is unbound and deleted before its window goes away. A test that deletes the
    // context itself must set rc to null afterwards, or this would use the dead handle again. It
    // should run on the thread that bound the context.
    ~GLWindow() {
        if (rc) {
            wglMakeCurrent(hdc, nullptr);
            wglDeleteContext(rc);
        }
        if (hWnd)
            DestroyWindow(hWnd);
    }
    bool ok() const { return rc != nullptr; }
};

class PlatformGL : public ::testing::Test {
  protected:
    // The back-end choice opens the X connection, as the program's first call does; the cases
    // ask the X11 back end's pieces directly.
    void SetUp() override { ASSERT_NE(nullptr, backend::current()); }
    // Faults and hidden names set by a test are cleared here even when an ASSERT left the body
    // early, so they cannot leak into the next test. The configuration walk switch belongs to x11
    // and is put back by the test that uses it.
    void TearDown() override { platform_testing::resetAll(); }
};

// Mesa's GLX advertises the same list to the layer and to any other client of the server.
std::string glxExtensions() {
    return glXQueryExtensionsString(x11::display(), x11::screen());
}

// Padding both strings with spaces makes this a whole-word search. Without it,
// "GLX_EXT_swap_control" would also be found in a list that holds just
// "GLX_EXT_swap_control_tear".
bool listed(const std::string& list, const std::string& name) {
    return (" " + list + " ").find(" " + name + " ") != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Pixel formats and contexts
// ---------------------------------------------------------------------------------------------
TEST_F(PlatformGL, DemoDescriptorGivesADoubleBufferedContextWithDepth) {
    x11::VisualChoice visual = x11::glWindowVisual();
    ASSERT_NE(nullptr, visual.visual);
    EXPECT_EQ(24, visual.depth);
    EXPECT_EQ(TrueColor, visual.visual->c_class);

    GLWindow w;
    ASSERT_TRUE(w.ok());
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x11::display(), x11::windowOf(w.hWnd), &attributes));
    EXPECT_EQ(XVisualIDFromVisual(visual.visual), XVisualIDFromVisual(attributes.visual))
        << "windows are created with the GL visual";
    int formats = 0, formatVisual = 0;
    GLXFBConfig* configs = glXGetFBConfigs(x11::display(), x11::screen(), &formats);
    // A format index is the position in this list plus one, so format 1 is configs[0]. The
    // assertion keeps the subscript below inside the array.
    ASSERT_GE(formats, w.format);
    glXGetFBConfigAttrib(x11::display(), configs[w.format - 1], GLX_VISUAL_ID, &formatVisual);
    // XFree releases the array alone. The configurations it pointed to belong to the display and
    // stay valid.
    XFree(configs);
    EXPECT_EQ(XVisualIDFromVisual(attributes.visual), VisualID(formatVisual))
        << "the chosen format is one of the window's visual";

    EXPECT_EQ(w.rc, wglGetCurrentContext());
    GLint red = 0, green = 0, blue = 0, depth = 0;
    GLboolean doubleBuffer = GL_FALSE;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffer);
    // The sum is compared rather than each channel, and with "at least", since a format may offer
    // more than was asked: 8+8+8 gives 24, while 10+10+10 gives 30 and would pass too.
    EXPECT_GE(red + green + blue, 24);
    EXPECT_GE(depth, 16);
    EXPECT_EQ(GL_TRUE, doubleBuffer);
    EXPECT_NE(nullptr, glGetString(GL_VERSION)) << "a legacy context renders";

    // Constructing a second window makes its context current in place of the first, so the GL
    // queries have to come before this point.
    GLWindow other;
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(w.format, other.format) << "format indices are stable for the process";
}

TEST_F(PlatformGL, SetPixelFormatOnceAndOnlyValidIndices) {
    PIXELFORMATDESCRIPTOR pfd = demoDescriptor();
    HWND hWnd = createWindow();
    HDC hdc = GetDC(hWnd);
    const int chosen = ChoosePixelFormat(hdc, &pfd);
    ASSERT_GT(chosen, 0);

    // A format of the screen that the window's visual cannot take.
    int formats = 0, foreign = 0;
    GLXFBConfig* configs = glXGetFBConfigs(x11::display(), x11::screen(), &formats);
    VisualID own = XVisualIDFromVisual(x11::glWindowVisual().visual);
    // Looks for the first configuration that could draw to a window, but through a different
    // visual. A visual ID of 0 marks a configuration with no X visual at all. If none qualifies,
    // foreign stays 0 and the check that needs it is skipped.
    for (int i = 0; i < formats && !foreign; ++i) {
        int visualId = 0, drawable = 0;
        glXGetFBConfigAttrib(x11::display(), configs[i], GLX_VISUAL_ID, &visualId);
        glXGetFBConfigAttrib(x11::display(), configs[i], GLX_DRAWABLE_TYPE, &drawable);
        if (visualId && VisualID(visualId) != own && (drawable & GLX_WINDOW_BIT))
            foreign = i + 1;
    }
    XFree(configs);

    // The order of the rows matters, because they run against one window. The three bad indices
    // come while no format is set, then the chosen one is set, repeated, and finally challenged by
    // a different valid index: 2 if the chosen one is 1, otherwise 1.
    struct Case {
        int format;
        BOOL expected;
        const char* why;
    } const cases[] = {
        {0, FALSE, "0 is no format"},
        {-1, FALSE, "negative index"},
        {formats + 1, FALSE, "past the last format"},
        {chosen, TRUE, "the chosen format"},
        {chosen, TRUE, "the same format again"},
        {chosen == 1 ? 2 : 1, FALSE, "another format once one is set"},
    };
    // This must come before the table. Once a format is set, a different index is refused for that
    // reason alone, and the check would say nothing about the visual.
    if (foreign != 0) {
        EXPECT_FALSE(SetPixelFormat(hdc, foreign, &pfd)) << "another visual than the window's";
    }
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, SetPixelFormat(hdc, c.format, &pfd)) << c.why;

    // Only window contexts take pixel formats.
    HDC desktop = GetDCEx(GetDesktopWindow(), nullptr, DCX_WINDOW | DCX_CACHE);
    ASSERT_NE(nullptr, desktop);
    EXPECT_EQ(0, ChoosePixelFormat(desktop, &pfd));
    // The index passed is one that the window accepted above, so the refusal comes from the kind
    // of device context and not from the number.
    EXPECT_FALSE(SetPixelFormat(desktop, chosen, &pfd));
    EXPECT_EQ(nullptr, wglCreateContext(desktop));
    ReleaseDC(GetDesktopWindow(), desktop);
    DestroyWindow(hWnd);
}

// An X window's visual never changes: whatever the descriptor asks for, the format chosen is one
// of the window's visual, which SetPixelFormat then takes.
TEST_F(PlatformGL, ChosenFormatsAreOfTheWindowsVisual) {
    const VisualID own = XVisualIDFromVisual(x11::glWindowVisual().visual);
    int formats = 0;
    GLXFBConfig* configs = glXGetFBConfigs(x11::display(), x11::screen(), &formats);
    ASSERT_NE(nullptr, configs);
    const struct {
        const char* what;
        BYTE alpha, stencil, accum;
        bool singleBuffered;
    } cases[] = {
        {"the demo's descriptor", 0, 0, 0, false}, {"alpha", 8, 0, 0, false},
        {"alpha and stencil", 8, 8, 0, false},     {"an accumulation buffer", 0, 0, 32, false},
        {"single-buffered", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        // A new window for each case, because a window's format can be set once and the cases may
        // choose different ones.
        HWND hWnd = createWindow();
        HDC hdc = GetDC(hWnd);
        PIXELFORMATDESCRIPTOR pfd = demoDescriptor();
        pfd.cAlphaBits = c.alpha;
        pfd.cStencilBits = c.stencil;
        pfd.cAccumBits = c.accum;
        if (c.singleBuffered)
            pfd.dwFlags &= ~DWORD(PFD_DOUBLEBUFFER);
        const int chosen = ChoosePixelFormat(hdc, &pfd);
        // Finding nothing is an accepted answer here, as the driver may have no such format on the
        // window's visual. The test only demands that a format which is returned belongs to that
        // visual and can be set.
        if (chosen > 0) {
            ASSERT_LE(chosen, formats) << c.what;
            int visualId = 0;
            glXGetFBConfigAttrib(x11::display(), configs[chosen - 1], GLX_VISUAL_ID, &visualId);
            EXPECT_EQ(own, VisualID(visualId)) << c.what;
            EXPECT_TRUE(SetPixelFormat(hdc, chosen, &pfd)) << c.what;
        }
        DestroyWindow(hWnd);
    }
    XFree(configs);
}

TEST_F(PlatformGL, DescriptorMatchingAsksOnlyForWhatIsThere) {
    HWND hWnd = createWindow();
    HDC hdc = GetDC(hWnd);
    PIXELFORMATDESCRIPTOR pfd = demoDescriptor();
    struct Case {
        const char* what;
        std::function<void(PIXELFORMATDESCRIPTOR&)> change;
        bool found;
    } const cases[] = {
        {"the demo's descriptor", [](PIXELFORMATDESCRIPTOR&) {}, true},
        {"colour index", [](PIXELFORMATDESCRIPTOR& p) { p.iPixelType = PFD_TYPE_COLORINDEX; },
         false},
        {"drawing to a bitmap", [](PIXELFORMATDESCRIPTOR& p) { p.dwFlags |= PFD_DRAW_TO_BITMAP; },
         false},
        {"more colour than 8 bits a channel", [](PIXELFORMATDESCRIPTOR& p) { p.cColorBits = 48; },
         false},
        {"a 64-bit depth buffer", [](PIXELFORMATDESCRIPTOR& p) { p.cDepthBits = 64; }, false},
    };
    for (const Case& c : cases) {
        // Each case changes its own copy, so the requests do not add up. One window serves all of
        // them because choosing a format does not set it.
        PIXELFORMATDESCRIPTOR asked = pfd;
        c.change(asked);
        EXPECT_EQ(c.found, ChoosePixelFormat(hdc, &asked) > 0) << c.what;
    }
    // A missing descriptor or device context yields 0, the same answer as no match.
    EXPECT_EQ(0, ChoosePixelFormat(hdc, nullptr));
    EXPECT_EQ(0, ChoosePixelFormat(nullptr, &pfd));
    DestroyWindow(hWnd);
}

// The matches look only at the configurations glXChooseFBConfig pre-selects; on this driver
// they must choose what a look at every configuration chooses: the window visual, and the format
// for each descriptor the tests and the demo ask with and for kinds of request that take the
// other branches (most find nothing on the window's visual, which is a choice too).
TEST_F(PlatformGL, PreSelectedChoicesEqualTheWalkOverEveryConfiguration) {
    // Switches the search mode and then asks for the visual. The result is reduced to an ID and a
    // depth so that the two answers compare by value, with 0 standing for no visual.
    auto visualOf = [](bool fullWalk) {
        x11::setFullConfigWalk(fullWalk);
        x11::VisualChoice choice = x11::glWindowVisual();
        return std::make_pair(choice.visual ? XVisualIDFromVisual(choice.visual) : VisualID(0),
                              choice.depth);
    };
    const auto everyConfiguration = visualOf(true);
    // The pre-selecting search is asked second, which leaves the switch in that mode even if the
    // assertion below ends the test.
    const auto preSelected = visualOf(false);
    // Without this, two searches that both found nothing would count as equal.
    ASSERT_NE(VisualID(0), everyConfiguration.first);
    EXPECT_EQ(everyConfiguration, preSelected) << "the window visual";

    HWND hWnd = createWindow();
    HDC hdc = GetDC(hWnd);
    ASSERT_NE(nullptr, hdc);
    using Change = std::function<void(PIXELFORMATDESCRIPTOR&)>;
    const std::pair<const char*, Change> cases[] = {
        {"the demo's descriptor", [](PIXELFORMATDESCRIPTOR&) {}},
        {"before composition",
         [](PIXELFORMATDESCRIPTOR& p) { p.dwFlags &= ~PFD_SUPPORT_COMPOSITION; }},
        {"an alpha channel", [](PIXELFORMATDESCRIPTOR& p) { p.cAlphaBits = 8; }},
        {"a stencil buffer", [](PIXELFORMATDESCRIPTOR& p) { p.cStencilBits = 8; }},
        {"an accumulation buffer", [](PIXELFORMATDESCRIPTOR& p) { p.cAccumBits = 64; }},
        {"a 24-bit depth buffer", [](PIXELFORMATDESCRIPTOR& p) { p.cDepthBits = 24; }},
        {"no depth buffer", [](PIXELFORMATDESCRIPTOR& p) { p.cDepthBits = 0; }},
        {"16 colour bits", [](PIXELFORMATDESCRIPTOR& p) { p.cColorBits = 16; }},
        {"single-buffered", [](PIXELFORMATDESCRIPTOR& p) { p.dwFlags &= ~PFD_DOUBLEBUFFER; }},
        {"stereo", [](PIXELFORMATDESCRIPTOR& p) { p.dwFlags |= PFD_STEREO; }},
        {"an auxiliary buffer", [](PIXELFORMATDESCRIPTOR& p) { p.cAuxBuffers = 1; }},
        {"colour index", [](PIXELFORMATDESCRIPTOR& p) { p.iPixelType = PFD_TYPE_COLORINDEX; }},
        {"drawing to a bitmap", [](PIXELFORMATDESCRIPTOR& p) { p.dwFlags |= PFD_DRAW_TO_BITMAP; }},
        {"more colour than 8 bits a channel", [](PIXELFORMATDESCRIPTOR& p) { p.cColorBits = 48; }},
        {"a 64-bit depth buffer", [](PIXELFORMATDESCRIPTOR& p) { p.cDepthBits = 64; }},
    };
    int found = 0;
    for (const auto& c : cases) {
        PIXELFORMATDESCRIPTOR asked = demoDescriptor();
        c.second(asked);
        // Both modes get the same descriptor and window, so a difference can only come from the
        // search. Each round ends with the full walk off, which is also the state the test leaves
        // behind.
        x11::setFullConfigWalk(true);
        const int full = ChoosePixelFormat(hdc, &asked);
        x11::setFullConfigWalk(false);
        EXPECT_EQ(full, ChoosePixelFormat(hdc, &asked)) << c.first;
        // Counts the cases that found a format. Agreement on 0 passes the comparison above, so the
        // minimum of 4 after the loop keeps the test from passing when both searches find nothing.
        found += full > 0;
    }
    EXPECT_GE(found, 4) << "the demo's, before composition, no depth, 16 colour bits";
    DestroyWindow(hWnd);
}

TEST_F(PlatformGL, EachFaultFailsItsCallAndLeavesNothingBehind) {
    PIXELFORMATDESCRIPTOR pfd = demoDescriptor();
    struct Case {
        Fault fault;
        const char* call;
    } const cases[] = {
        {Fault::ChoosePixelFormat, "ChoosePixelFormat"},
        {Fault::SetPixelFormat, "SetPixelFormat"},
        {Fault::wglCreateContext, "wglCreateContext"},
        {Fault::wglMakeCurrent, "wglMakeCurrent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        HWND hWnd = createWindow();
        HDC hdc = GetDC(hWnd);
        // Arms the seam if the step about to run is the one this case is about, and disarms it
        // otherwise. In the wglCreateContext case, for example, choosing and setting the format
        // run normally and the third step fails.
        auto step = [&](Fault fault) { platform_testing::setFault(fault, fault == c.fault); };

        step(Fault::ChoosePixelFormat);
        const int format = ChoosePixelFormat(hdc, &pfd);
        // Comparing the two conditions checks both directions: the call fails in its own case and
        // succeeds in the others.
        EXPECT_EQ(c.fault == Fault::ChoosePixelFormat, format == 0);
        if (format == 0) {
            // With the fault cleared, the same call is repeated on the same window. Its success
            // shows that the failure left no state in the way. The case then ends, since the later
            // steps are not its subject.
            platform_testing::resetAll();
            EXPECT_GT(ChoosePixelFormat(hdc, &pfd), 0);
            DestroyWindow(hWnd);
            continue;
        }
        step(Fault::SetPixelFormat);
        const BOOL set = SetPixelFormat(hdc, format, &pfd);
        EXPECT_EQ(c.fault != Fault::SetPixelFormat, bool(set));
        if (!set) {
            platform_testing::resetAll();
            EXPECT_TRUE(SetPixelFormat(hdc, format, &pfd)) << "the failed call set nothing";
            DestroyWindow(hWnd);
            continue;
        }
        step(Fault::wglCreateContext);
        HGLRC rc = wglCreateContext(hdc);
        EXPECT_EQ(c.fault == Fault::wglCreateContext, rc == nullptr);
        if (!rc) {
            platform_testing::resetAll();
            // The retry uses the format set before the failed creation, so the window must still
            // have it.
            rc = wglCreateContext(hdc);
            EXPECT_NE(nullptr, rc);
            wglDeleteContext(rc);
            DestroyWindow(hWnd);
            continue;
        }
        // The first three cases have already left through continue when their faults work, so this
        // part is reached by the wglMakeCurrent case.
        step(Fault::wglMakeCurrent);
        EXPECT_EQ(c.fault != Fault::wglMakeCurrent, bool(wglMakeCurrent(hdc, rc)));
        if (c.fault == Fault::wglMakeCurrent) {
            EXPECT_EQ(nullptr, wglGetCurrentContext());
            // The fault is still armed here: it stops binding a context but must not stop letting
            // go of one. It is cleared only afterwards, for the bind that has to succeed.
            EXPECT_TRUE(wglMakeCurrent(hdc, nullptr)) << "unbinding still works";
            platform_testing::resetAll();
            EXPECT_TRUE(wglMakeCurrent(hdc, rc));
            EXPECT_EQ(rc, wglGetCurrentContext());
            EXPECT_TRUE(wglMakeCurrent(hdc, nullptr));
        }
        EXPECT_TRUE(wglDeleteContext(rc));
        platform_testing::resetAll();
        DestroyWindow(hWnd);
    }
}

TEST_F(PlatformGL, ContextsBindToTheCallingThreadAndDeleteOnce) {
    GLWindow w;
    ASSERT_TRUE(w.ok());
    // The starting values are the opposite of what is expected, so the checks pass only if the
    // thread really stored its results.
    BOOL boundElsewhere = TRUE, deletedElsewhere = TRUE;
    HGLRC seenElsewhere = w.rc;
    // The thread writes to these locals by reference. Joining it before the checks makes the
    // values complete and keeps the locals alive while it runs.
    std::thread([&] {
        seenElsewhere = wglGetCurrentContext();
        boundElsewhere = wglMakeCurrent(w.hdc, w.rc);
        deletedElsewhere = wglDeleteContext(w.rc);
    }).join();
    EXPECT_EQ(nullptr, seenElsewhere) << "current on the creating thread only";
    EXPECT_FALSE(boundElsewhere) << "a context is current on one thread at a time";
    EXPECT_FALSE(deletedElsewhere) << "nor deleted from another thread while current";

    // Deleting the current context unbinds it first.
    EXPECT_TRUE(wglDeleteContext(w.rc));
    EXPECT_EQ(nullptr, wglGetCurrentContext());
    // Asks GLX directly as well, so the layer cannot merely forget the context while it remains
    // bound underneath.
    EXPECT_EQ(nullptr, glXGetCurrentContext());
    EXPECT_FALSE(wglDeleteContext(w.rc)) << "a deleted context is no context";
    EXPECT_FALSE(wglMakeCurrent(w.hdc, w.rc));
    // Keeps the destructor of w from unbinding and deleting a handle that is already gone.
    w.rc = nullptr;
    EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr)) << "unbinding with nothing bound";
}

// ---------------------------------------------------------------------------------------------
// Swapping and the swap interval
// ---------------------------------------------------------------------------------------------
// Mesa 22.3's software path on Xvfb lists neither swap-control extension for the screen (only
// its client library does); there glXQueryDrawable(GLX_SWAP_INTERVAL_EXT) even crashes and
// glXSwapIntervalMESA answers GLX_BAD_CONTEXT. The entry point exists exactly when the screen
// lists one of them.
TEST_F(PlatformGL, SwapBuffersShowsTheBackBufferAndTheIntervalFollowsTheScreen) {
    const std::string extensions = glxExtensions();
    const bool ext = listed(extensions, "GLX_EXT_swap_control");
    const bool mesa = listed(extensions, "GLX_MESA_swap_control");
    std::printf("swap control listed for this screen: GLX_EXT_swap_control %s, "
                "GLX_MESA_swap_control %s\n",
                ext ? "yes" : "no", mesa ? "yes" : "no");

    // The lookup happens before a context exists, so the answer has to come from the screen's
    // extension list and not from a current context.
    auto swapInterval = procAddress<SwapIntervalProc>("wglSwapIntervalEXT");
    EXPECT_EQ(ext || mesa, swapInterval != nullptr);

    // The size is given explicitly because the image read back below has to match it, down to the
    // last pixel at (199, 99).
    GLWindow w(200, 100);
    ASSERT_TRUE(w.ok());
    ShowWindow(w.hWnd, SW_SHOW);
    if (swapInterval) {
        // Reads the interval back from the driver rather than from the layer. The EXT query names
        // the drawable, while the MESA one answers for the current context.
        auto interval = [&]() -> int {
            if (ext) {
                // Neither 0 nor 1, so a query that writes nothing cannot look like a correct
                // interval.
                unsigned value = 99;
                glXQueryDrawable(x11::display(), x11::windowOf(w.hWnd), GLX_SWAP_INTERVAL_EXT,
                                 &value);
                return int(value);
            }
            auto get = reinterpret_cast<int (*)()>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXGetSwapIntervalMESA")));
            return get ? get() : -1;
        };
        EXPECT_TRUE(swapInterval(1));
        EXPECT_EQ(1, interval());
        EXPECT_TRUE(swapInterval(0));
        EXPECT_EQ(0, interval());
        // A negative interval is refused, and the next line shows that the earlier 0 is still in
        // force.
        EXPECT_FALSE(swapInterval(-1));
        EXPECT_EQ(0, interval());
        wglMakeCurrent(nullptr, nullptr);
        EXPECT_FALSE(swapInterval(1)) << "no current context";
        // The drawing below needs a context again after the check without one.
        ASSERT_TRUE(wglMakeCurrent(w.hdc, w.rc));
    }

    // Cleared to green in the back buffer, shown by the swap.
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(SwapBuffers(w.hdc));
    glFinish();
    // X keeps requests in order within one connection, not between two. Waiting for this
    // connection to be processed ensures that the swap has reached the server before the second
    // client reads the window.
    XSync(x11::display(), False);
    Display* viewer = XOpenDisplay(nullptr); // what another client of the server sees
    ASSERT_NE(nullptr, viewer);
    // Reading a window's pixels requires it to be mapped, which is why ShowWindow was called
    // earlier. Otherwise the server answers with an error instead of an image.
    XImage* image = XGetImage(viewer, x11::windowOf(w.hWnd), 0, 0, 200, 100, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, image);
    // The mask keeps the 24 colour bits and drops the unused top byte of the pixel. Opposite
    // corners are checked so that a swap covering just part of the window would be noticed.
    EXPECT_EQ(0x00ff00ul, XGetPixel(image, 0, 0) & 0xffffff);
    EXPECT_EQ(0x00ff00ul, XGetPixel(image, 199, 99) & 0xffffff);
    XDestroyImage(image);
    XCloseDisplay(viewer);

    HWND plain = createWindow();
    // This window never had SetPixelFormat called on it, though its device context is otherwise
    // valid.
    EXPECT_FALSE(SwapBuffers(GetDC(plain))) << "no pixel format, nothing to swap";
    DestroyWindow(plain);
    EXPECT_FALSE(SwapBuffers(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------
TEST_F(PlatformGL, LookupNeverHandsOutAFunctionOfTheProgram) {
    GLWindow w;
    ASSERT_TRUE(w.ok());
    auto driver = procAddress<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
    ASSERT_NE(nullptr, driver);
    // Inside this program the plain name refers to the local function, so equal addresses would
    // mean the lookup had returned it.
    EXPECT_NE(&glBindFramebufferEXT, driver);
    // RTLD_DEFAULT searches the program before its libraries. If the local function were exported,
    // it would be the one found here.
    void* exported = dlsym(RTLD_DEFAULT, "glBindFramebufferEXT");
    EXPECT_NE(nullptr, exported) << "libGL exports the name";
    EXPECT_NE(reinterpret_cast<void*>(&glBindFramebufferEXT), exported)
        << "ours is not in the dynamic symbol table";

    // dladdr tells which loaded object contains an address. Comparing base addresses proves that
    // the function lies in another module, which the differing pointers alone do not.
    Dl_info where = {};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(driver), &where));
    Dl_info program = {};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&glBindFramebufferEXT), &program));
    EXPECT_NE(program.dli_fbase, where.dli_fbase) << "found in " << where.dli_fname;

    g_ownBindFramebufferCalls = 0;
    // Binding framebuffer 0 selects the window's own framebuffer, so this is a real call into the
    // driver that changes nothing for the test. It needs the context made current by w.
    driver(GL_FRAMEBUFFER_EXT, 0);
    EXPECT_EQ(0, g_ownBindFramebufferCalls);
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError()) << "the driver's function ran";
}

TEST_F(PlatformGL, LookupAnswersOurWglFunctionsAndTheHideSeam) {
    GLWindow w;
    ASSERT_TRUE(w.ok());
    auto getExtensions = procAddress<GetExtensionsStringProc>("wglGetExtensionsStringARB");
    ASSERT_NE(nullptr, getExtensions);
    ASSERT_NE(nullptr, getExtensions(w.hdc));
    EXPECT_EQ(glxExtensions(), getExtensions(w.hdc)) << "the GLX list";
    EXPECT_EQ(nullptr, wglGetProcAddress("wglChoosePixelFormatARB")) << "no other WGL functions";
    EXPECT_EQ(nullptr, wglGetProcAddress(nullptr));

    // glvnd hands out a stub for any gl* name, so a missing entry point exists only by seam.
    platform_testing::resetCallCounts();
    // This successful lookup is the first of the two counted for the name. The hidden one in the
    // loop is the second.
    EXPECT_NE(nullptr, wglGetProcAddress("glGenFramebuffersEXT"));
    for (const char* name :
         {"glGenFramebuffersEXT", "wglSwapIntervalEXT", "wglGetExtensionsStringARB"}) {
        // The names stay hidden until TearDown resets the seams, so a later lookup of them in this
        // test would also return null.
        platform_testing::hideProcAddress(name);
        EXPECT_EQ(nullptr, wglGetProcAddress(name)) << name;
    }
    EXPECT_EQ(2, platform_testing::procAddressLookups("glGenFramebuffersEXT"))
        << "every lookup counts, hidden or not";
}

TEST_F(PlatformGL, WrappedEntryPointsCountCallsAndApplyTheOverrides) {
    GLWindow w;
    ASSERT_TRUE(w.ok());
    // Fetched before the wrappers are switched on, to have the driver's own pointer to compare
    // with. The counters are reset after it, so this lookup is not counted.
    auto plain = procAddress<PFNGLGENFRAMEBUFFERSEXTPROC>("glGenFramebuffersEXT");
    platform_testing::setEntryPointWrappers(true);
    platform_testing::resetCallCounts();

    auto genFramebuffers = procAddress<PFNGLGENFRAMEBUFFERSEXTPROC>("glGenFramebuffersEXT");
    auto checkStatus =
        procAddress<PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC>("glCheckFramebufferStatusEXT");
    auto genRenderbuffers = procAddress<PFNGLGENRENDERBUFFERSEXTPROC>("glGenRenderbuffersEXT");
    auto bindRenderbuffer = procAddress<PFNGLBINDRENDERBUFFEREXTPROC>("glBindRenderbufferEXT");
    auto storage = procAddress<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEEXTPROC>(
        "glRenderbufferStorageMultisampleEXT");
    auto parameter =
        procAddress<PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC>("glGetRenderbufferParameterivEXT");
    auto getString = procAddress<PFNGLGETSTRINGIPROC>("glGetStringi");
    // glGetStringi is left out here and checked separately below, because it stands for the names
    // that get no wrapper.
    ASSERT_TRUE(genFramebuffers && checkStatus && genRenderbuffers && bindRenderbuffer && storage &&
                parameter);
    EXPECT_NE(plain, genFramebuffers) << "a wrapper while the seam is on";
    EXPECT_EQ(1, platform_testing::procAddressLookups("glCheckFramebufferStatusEXT"));
    EXPECT_NE(nullptr, getString) << "other names are not wrapped";

    GLuint framebuffers[2] = {0, 0};
    genFramebuffers(2, framebuffers);
    EXPECT_NE(0u, framebuffers[0]) << "forwarded to the driver";
    EXPECT_EQ(1, platform_testing::entryPointCalls("glGenFramebuffersEXT"));

    EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE_EXT), checkStatus(GL_FRAMEBUFFER_EXT))
        << "the window's framebuffer, the driver's answer";
    // The override replaces the answer but the call is still counted, so one call before it and
    // one after it make 2.
    platform_testing::setFramebufferStatusOverride(GL_FRAMEBUFFER_UNSUPPORTED_EXT);
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER_UNSUPPORTED_EXT), checkStatus(GL_FRAMEBUFFER_EXT));
    EXPECT_EQ(2, platform_testing::entryPointCalls("glCheckFramebufferStatusEXT"));

    GLuint renderbuffer = 0;
    // The order is required: the storage call acts on the bound renderbuffer, and the parameter
    // queries below read that same binding.
    genRenderbuffers(1, &renderbuffer);
    bindRenderbuffer(GL_RENDERBUFFER_EXT, renderbuffer);
    storage(GL_RENDERBUFFER_EXT, 4, GL_RGBA8, 64, 32);
    // An override of -1 means none, so the driver's 4 samples come through. 0 is a real override
    // and reports no samples. The last row shows that a width query still returns the true 64
    // while the sample count is overridden.
    struct Case {
        int override;
        GLenum pname;
        GLint expected;
    } const cases[] = {
        {-1, GL_RENDERBUFFER_SAMPLES_EXT, 4},
        {2, GL_RENDERBUFFER_SAMPLES_EXT, 2},
        {0, GL_RENDERBUFFER_SAMPLES_EXT, 0},
        {2, GL_RENDERBUFFER_WIDTH_EXT, 64},
    };
    for (const Case& c : cases) {
        platform_testing::setGrantedSamplesOverride(c.override);
        // A value that no row expects, so a wrapper that writes nothing is caught.
        GLint value = -7;
        parameter(GL_RENDERBUFFER_EXT, c.pname, &value);
        EXPECT_EQ(c.expected, value) << "override " << c.override << ", pname " << c.pname;
    }
    EXPECT_EQ(4, platform_testing::entryPointCalls("glGetRenderbufferParameterivEXT"));
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());

    // Pointers fetched while the wrappers were on are not changed by this. A new lookup is what
    // yields the driver's function again.
    platform_testing::setEntryPointWrappers(false);
    EXPECT_EQ(plain, procAddress<PFNGLGENFRAMEBUFFERSEXTPROC>("glGenFramebuffersEXT"));
}

// ---------------------------------------------------------------------------------------------
// Without GLX, and after the connection broke. Each runs in a fresh process: the layer keeps
// one X connection per process, opened on first use.
// ---------------------------------------------------------------------------------------------
#define CHECK_IN_CHILD(condition)                                                                  \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "failed: %s\n", #condition);                                      \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (0)

// A plain TEST and not the fixture, whose SetUp would already open a connection to the usual
// server. The "threadsafe" style runs the program again for the child, so it starts without a
// connection. DISPLAY must point to the new server before the back end is first asked for, and a
// failed check ends the child with 1 instead of the expected 0.
TEST(PlatformGLDeathTest, WithoutGlxPixelFormatsAndSwapControlAreMissing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test_support::XServer server(640, 480, false, false);
            CHECK_IN_CHILD(server.running());
            setenv("DISPLAY", server.display().c_str(), 1);
            CHECK_IN_CHILD(backend::current() != nullptr); // the choice opens the connection
            CHECK_IN_CHILD(x11::glWindowVisual().visual == nullptr);
            HWND hWnd = createWindow();
            CHECK_IN_CHILD(hWnd != nullptr); // on the screen's default visual
            PIXELFORMATDESCRIPTOR pfd = demoDescriptor();
            HDC hdc = GetDC(hWnd);
            CHECK_IN_CHILD(ChoosePixelFormat(hdc, &pfd) == 0);
            CHECK_IN_CHILD(!SetPixelFormat(hdc, 1, &pfd));
            CHECK_IN_CHILD(wglCreateContext(hdc) == nullptr);
            CHECK_IN_CHILD(wglGetProcAddress("wglSwapIntervalEXT") == nullptr);
            auto getExtensions = procAddress<GetExtensionsStringProc>("wglGetExtensionsStringARB");
            CHECK_IN_CHILD(getExtensions && getExtensions(hdc) == nullptr);
            DestroyWindow(hWnd);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The window and context are created while the server is alive, then the server is killed beneath
// them. Afterwards unbinding and deleting must still succeed without a server to talk to, while
// binding the deleted context must fail. The message printed at the end shows that the child got
// past the last check, and std::_Exit leaves without running the destructors of w and server.
TEST(PlatformGLDeathTest, AfterTheConnectionBrokeContextsAreOnlyForgotten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test_support::XServer server(640, 480);
            CHECK_IN_CHILD(server.running());
            setenv("DISPLAY", server.display().c_str(), 1);
            GLWindow w;
            CHECK_IN_CHILD(w.ok());
            ShowWindow(w.hWnd, SW_SHOW);
            server.kill();
            // The layer learns of it on its next read from the server.
            MSG msg;
            for (int i = 0; i < 500 && IsWindow(w.hWnd); ++i) {
                // Peeking for messages makes the layer read from its connection, which is how it
                // notices the loss. IsWindow turning false ends the outer loop.
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageA(&msg);
                // Pauses 10 ms per round, so 500 rounds wait about 5 seconds at most before the
                // check below decides.
                usleep(10000);
            }
            CHECK_IN_CHILD(x11::connectionLost());
            // The window and its device context are gone with the connection.
            CHECK_IN_CHILD(wglMakeCurrent(nullptr, nullptr));
            CHECK_IN_CHILD(wglGetCurrentContext() == nullptr);
            CHECK_IN_CHILD(wglDeleteContext(w.rc));
            CHECK_IN_CHILD(!wglMakeCurrent(w.hdc, w.rc));
            w.rc = nullptr;
            w.hWnd = nullptr;
            std::fprintf(stderr, "contexts forgotten\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "contexts forgotten");
}

} // namespace
