// The layer's shutdown and the choice of the null back end, in-process: everything the program
// left (windows, classes, the queue, contexts, device contexts, GDI objects) goes, and the next
// call starts a fresh layer that chooses its back end again; the null back end is chosen only
// when asked for.
#include "tests/support/core_rules.h"

#include "platform/linux/backend.h"
#include "platform/linux/core/gdi32_internal.h"

#include <cstdlib>
#include <cstring>

using namespace core_rules;

using Lines = std::vector<std::string>;

namespace {

// Sets or unsets environment variables for one scope, and puts them back.
class Environment {
  public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? old : "", old != nullptr});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->set)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

  private:
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> m_saved;
};

// What standard error received while `body` ran.
std::string standardErrorOf(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(CoreRules, ShutdownEndsEverythingTheProgramLeft) {
    HWND a = shown();
    HWND b = create();
    // A context current on a's pixel format.
    HDC dc = GetDC(a);
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 24;
    const int format = ChoosePixelFormat(dc, &pfd);
    ASSERT_NE(0, format);
    ASSERT_TRUE(SetPixelFormat(dc, format, &pfd));
    HGLRC rc = wglCreateContext(dc);
    ASSERT_NE(nullptr, rc);
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    HGLRC spare = wglCreateContext(dc);
    ASSERT_NE(nullptr, spare);
    // GDI: a memory context with a bitmap selected, a font, a desktop context.
    HDC memory = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 8;
    info.bmiHeader.biHeight = -8;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, bitmap);
    SelectObject(memory, bitmap);
    LOGFONTA lf = {};
    lf.lfHeight = -13;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    ASSERT_NE(nullptr, font);
    HDC desktop = GetDC(GetDesktopWindow());
    ASSERT_NE(nullptr, desktop);
    ASSERT_GE(gdi::liveObjectCount(), 2);
    // The queue: posted messages and the quit flag.
    PostMessageA(a, 0x8001, 0, 0);
    PostQuitMessage(7);
    nb::injectKey(a, {'A', 'a', true});

    platform_testing::shutdownLayer();

    EXPECT_EQ((Lines{"a: WM_DESTROY", "a: WM_NCDESTROY", "b: WM_DESTROY", "b: WM_NCDESTROY"}),
              g_heard)
        << "every window is destroyed as DestroyWindow destroys it";
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(b));
    EXPECT_EQ(nullptr, wglGetCurrentContext());
    EXPECT_FALSE(wglDeleteContext(rc)) << "deleted already";
    EXPECT_FALSE(wglDeleteContext(spare));
    EXPECT_EQ(0, gdi::liveObjectCount());
    EXPECT_EQ(0, gdi::memoryContextCount());
    EXPECT_FALSE(DeleteObject(font)) << "deleted already";
    EXPECT_EQ(0, ReleaseDC(GetDesktopWindow(), desktop)) << "released already";
    EXPECT_EQ(0, nb::pendingEvents()) << "the window system's input went with it";

    // The fresh layer: the class is gone and can come again with the first atom, the queue is
    // empty, and the back end is chosen again.
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = CLASS_NAME;
    EXPECT_EQ(0xC000, RegisterClassExA(&wc)) << "the registry starts afresh";
    MSG msg = {};
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "neither the message nor WM_QUIT";
    nb::clearCalls();
    EXPECT_NE(nullptr, CreateWindowExA(0, CLASS_NAME, "", DEMO_STYLE, 1, 2, 3, 4, nullptr, nullptr,
                                       nullptr, nullptr));
    EXPECT_EQ(Lines{"createSurface 1,2 3x4"}, nb::calls());
}

TEST_F(CoreRules, ShutdownOfALayerThatNeverStartedDoesNothing) {
    platform_testing::shutdownLayer();
    nb::use(false);
    Environment environment;
    environment.set("QUORVANE_PLATFORM", nullptr);
    environment.set("DISPLAY", nullptr);
    environment.set("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ("", standardErrorOf([] { platform_testing::shutdownLayer(); }))
        << "no back end is chosen on the way";
}

// Each row: the environment the choice sees, and the back end it falls on.
struct ChoiceCase {
    const char* name;
    const char* platform; // QUORVANE_PLATFORM, null: unset
    bool forcedByTheTest; // platform_testing::null::use
    bool null;            // it falls on the null back end (otherwise on none at all)
    const char* message;  // a line of standard error, "" for nothing at all
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class NullChoice : public CoreRules, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(NullChoice, IsMadeOnlyWhenAskedFor) {
    const ChoiceCase& c = GetParam();
    platform_testing::shutdownLayer();
    nb::use(c.forcedByTheTest);
    Environment environment;
    environment.set("QUORVANE_PLATFORM", c.platform);
    environment.set("DISPLAY", nullptr); // neither X11 nor Wayland can be reached
    environment.set("WAYLAND_DISPLAY", nullptr);
    const std::string err = standardErrorOf([&] {
        EXPECT_EQ(c.null, backend::chosen(backend::Kind::Null));
        EXPECT_EQ(c.null ? SCREEN_WIDTH : 0, GetSystemMetrics(SM_CXSCREEN));
    });
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    if (!*c.message) {
        EXPECT_EQ("", err);
    }
    EXPECT_EQ(std::string::npos, err.find("null back end")) << "never offered as a fallback";
    platform_testing::shutdownLayer();
}

INSTANTIATE_TEST_SUITE_P(
    Core, NullChoice,
    ::testing::Values(
        ChoiceCase{"ByTheTests", nullptr, true, true, ""},
        ChoiceCase{"ByTheTestsWhateverTheEnvironmentSays", "x11", true, true, ""},
        ChoiceCase{"ByTheEnvironment", "null", false, true, ""},
        ChoiceCase{"NeverOtherwise", nullptr, false, false, "No display: neither Wayland"},
        ChoiceCase{"NotForAnUnknownName", "nul", false, false,
                   "QUORVANE_PLATFORM=\"nul\" names no back end (x11, wayland or null)"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });
