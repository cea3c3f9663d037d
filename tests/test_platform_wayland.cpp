// The Wayland back end's pieces on a real compositor: headless sway (as nobody, its socket used
// by the test as root). Output mode and scale, the configure/acknowledge cycle with the sizes it
// gives, full screen on the output and back, activation, keys with the layer's own repeat, the
// compositor's close, shared-memory pixels, and the compositor going away. The back end's entry
// points are called directly; what it reports reaches the test's window records as messages.
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/user32_window_internal.h"
#include "platform/linux/wayland/wayland.h"
#include "platform/linux/wayland/window.h"
#include "platform/opengl.h"
#include "platform/win32.h"
#include "tests/support/e2e.h"
#include "tests/support/shell.h"
#include "tests/support/wayland_desktop.h"
#include "tests/support/wayland_e2e.h"
#include "tests/support/wayland_session.h"

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <dlfcn.h>
#include <cstdarg>
#include <fcntl.h>
#include <sys/mman.h>
#include <wayland-cursor.h>
#include <poll.h>
#include <sys/types.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::runCommand;
using test_support::shellQuote;
using test_support::waitUntil;

// The wl_callback proxies alive while tracking is on: libwayland's proxy calls, interposed here
// (the back end is linked into this executable, so its calls come here first), pass each
// listener-bearing callback and each destruction through this count.
namespace {
bool g_trackCallbacks = false;
std::set<wl_proxy*> g_liveCallbacks;

template <typename Function> Function realWaylandCall(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(void), void* data) {
    static const auto real =
        realWaylandCall<int (*)(wl_proxy*, void (**)(void), void*)>("wl_proxy_add_listener");
    if (g_trackCallbacks && std::strcmp(wl_proxy_get_class(proxy), "wl_callback") == 0)
        g_liveCallbacks.insert(proxy);
    return real(proxy, implementation, data);
}

extern "C" void wl_proxy_destroy(wl_proxy* proxy) {
    static const auto real = realWaylandCall<void (*)(wl_proxy*)>("wl_proxy_destroy");
    if (g_trackCallbacks)
        g_liveCallbacks.erase(proxy);
    real(proxy);
}

// What the compositor is given for the pointer, read at the protocol: every request passes
// through this forwarder, which notes the shared-memory pools (a duplicate of their file), the
// buffers cut from them, the last buffer attached to each surface and the last set_cursor.
namespace {
struct PoolRecord {
    int fd = -1;
};
struct BufferRecord {
    wl_proxy* pool = nullptr;
    int32_t offset = 0, width = 0, height = 0, stride = 0;
};
struct CursorRecord {
    wl_proxy* surface = nullptr;
    int32_t hotspotX = 0, hotspotY = 0;
    int count = 0;
};
const int kMaxRequestArguments = 20; // libwayland's limit for one message
std::map<wl_proxy*, PoolRecord> g_pools;
std::map<wl_proxy*, BufferRecord> g_buffers;
std::map<wl_proxy*, wl_proxy*> g_attached; // surface -> buffer
CursorRecord g_cursor;

bool isClass(wl_proxy* proxy, const char* name) {
    return proxy && std::strcmp(wl_proxy_get_class(proxy), name) == 0;
}

// The pixels of a recorded buffer, rows of width 32-bit pixels; empty when unknown.
std::vector<uint32_t> pixelsOf(wl_proxy* buffer) {
    const auto b = g_buffers.find(buffer);
    if (b == g_buffers.end())
        return {};
    const auto pool = g_pools.find(b->second.pool);
    if (pool == g_pools.end() || pool->second.fd < 0)
        return {};
    const BufferRecord& r = b->second;
    const size_t length = size_t(r.offset) + size_t(r.stride) * size_t(r.height);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, pool->second.fd, 0);
    if (map == MAP_FAILED)
        return {};
    std::vector<uint32_t> pixels(size_t(r.width) * size_t(r.height));
    for (int y = 0; y < r.height; ++y)
        std::memcpy(&pixels[size_t(y) * size_t(r.width)],
                    static_cast<const char*>(map) + r.offset + size_t(y) * size_t(r.stride),
                    size_t(r.width) * 4);
    munmap(map, length);
    return pixels;
}
} // namespace

extern "C" wl_proxy* wl_proxy_marshal_flags(wl_proxy* proxy, uint32_t opcode,
                                            const wl_interface* interface, uint32_t version,
                                            uint32_t flags, ...) {
    static const auto real =
        realWaylandCall<wl_proxy* (*)(wl_proxy*, uint32_t, const wl_interface*, uint32_t,
                                      uint32_t, wl_argument*)>("wl_proxy_marshal_array_flags");
    // The arguments as the request's signature lists them (as libwayland reads them).
    const wl_interface* own = *reinterpret_cast<const wl_interface* const*>(proxy);
    const char* signature = own->methods[opcode].signature;
    wl_argument args[kMaxRequestArguments] = {};
    int count = 0;
    va_list list;
    va_start(list, flags);
    for (const char* c = signature; *c && count < kMaxRequestArguments; ++c) {
        switch (*c) {
        case 'i': args[count++].i = va_arg(list, int32_t); break;
        case 'u': args[count++].u = va_arg(list, uint32_t); break;
        case 'f': args[count++].f = va_arg(list, wl_fixed_t); break;
        case 's': args[count++].s = va_arg(list, const char*); break;
        case 'o': args[count++].o = va_arg(list, wl_object*); break;
        case 'n': args[count++].o = va_arg(list, wl_object*); break;
        case 'a': args[count++].a = va_arg(list, wl_array*); break;
        case 'h': args[count++].h = va_arg(list, int32_t); break;
        default: break; // '?' and the version digits
        }
    }
    va_end(list);
    if (isClass(proxy, "wl_shm") && opcode == 0) { // create_pool(id, fd, size)
        wl_proxy* pool = real(proxy, opcode, interface, version, flags, args);
        g_pools[pool].fd = fcntl(args[1].h, F_DUPFD_CLOEXEC, 0);
        return pool;
    }
    if (isClass(proxy, "wl_shm_pool") && opcode == 0) { // create_buffer(id, offset, w, h, stride, format)
        wl_proxy* buffer = real(proxy, opcode, interface, version, flags, args);
        g_buffers[buffer] = {proxy, args[1].i, args[2].i, args[3].i, args[4].i};
        return buffer;
    }
    if (isClass(proxy, "wl_surface") && opcode == 1) // attach(buffer, x, y)
        g_attached[proxy] = reinterpret_cast<wl_proxy*>(args[0].o);
    if (isClass(proxy, "wl_pointer") && opcode == 0) { // set_cursor(serial, surface, x, y)
        g_cursor.surface = reinterpret_cast<wl_proxy*>(args[1].o);
        g_cursor.hotspotX = args[2].i;
        g_cursor.hotspotY = args[3].i;
        ++g_cursor.count;
    }
    return real(proxy, opcode, interface, version, flags, args);
}

namespace {

// A headless sway of the test's own (tests/support/wayland_session: as nobody, with a keyboard
// and a pointer on its seat); root connects to its socket.
class Sway {
  public:
    Sway(int width, int height, int scale)
        : m_session(test_support::Compositor::Sway, width, height, scale) {}

    bool up() const { return m_session.missingTool().empty() && m_session.failure().empty(); }
    std::string failure() const { return m_session.missingTool() + m_session.failure(); }
    const std::string& runtimeDir() const { return m_session.runtimeDir(); }
    const std::string& socketName() const { return m_session.socketName(); }
    std::vector<std::pair<std::string, std::string>> environment() const {
        return m_session.environment();
    }
    // A command of the session: swaymsg, wtype, grim.
    test_support::CommandResult run(const std::string& command) const {
        std::string prefix;
        for (const auto& [name, value] : m_session.environment())
            prefix += name + "=" + shellQuote(value) + " ";
        return runCommand(prefix + command);
    }
    // The seat's pointer: "move X Y" (the layout's pixels), "press", "release" (left button).
    bool pointer(const std::string& command) {
        int x = 0, y = 0;
        if (std::sscanf(command.c_str(), "move %d %d", &x, &y) == 2)
            return m_session.pointerMove(x, y);
        return m_session.pointerButton(command == "press");
    }
    // Ends the compositor while its clients are still connected.
    void kill() { m_session.kill(); }

  private:
    test_support::WaylandSession m_session;
};

bool toolsPresent() {
    return runCommand("command -v sway && command -v swaymsg && command -v wtype && "
                      "command -v grim && command -v setpriv")
               .status == 0;
}

// What a test window's procedure heard, in order.
struct Heard {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Heard> g_heard;

// What the back end told a window's record, as its procedure heard it.
struct Record {
    int resizes = 0; // WM_SIZE
    int width = 0, height = 0;
    int x = 0, y = 0; // WM_MOVE
    bool active = false;
    int closes = 0;
};
std::map<HWND, Record*> g_records;
Record* g_creating = nullptr; // the record of the window CreateWindowExA is making

LRESULT CALLBACK heardProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_heard.push_back({hWnd, message, wParam, lParam});
    auto found = g_records.find(hWnd);
    if (found == g_records.end() && g_creating)
        found = g_records.emplace(hWnd, g_creating).first;
    Record* r = found == g_records.end() ? nullptr : found->second;
    switch (message) {
    case WM_SIZE:
        if (r && wParam != SIZE_MINIMIZED) {
            ++r->resizes;
            r->width = LOWORD(lParam);
            r->height = HIWORD(lParam);
        }
        return 0;
    case WM_MOVE:
        if (r) {
            r->x = short(LOWORD(lParam));
            r->y = short(HIWORD(lParam));
        }
        return 0;
    case WM_ACTIVATE:
        if (r)
            r->active = LOWORD(wParam) != WA_INACTIVE;
        break;
    case WM_CLOSE:
        if (r)
            ++r->closes;
        return 0; // the test destroys its windows itself
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

bool isKey(const Heard& m) {
    return m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP ||
           m.message == WM_SYSKEYUP;
}
bool isKeyDown(const Heard& m) {
    return m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
}
bool isCharacter(const Heard& m) {
    return m.message == WM_CHAR || m.message == WM_SYSCHAR;
}
bool isMouse(const Heard& m) {
    return m.message == WM_MOUSEMOVE || (m.message >= WM_LBUTTONDOWN && m.message <= WM_MBUTTONUP);
}

// The messages the back end queued for the test's windows, through their procedures.
void deliverMessages() {
    if (g_records.empty())
        return; // a process without windows of the test leaves the core's queue alone
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Dispatches until `condition` holds or the time is up.
bool dispatchUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        deliverMessages();
        if (condition())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wayland::dispatchWait(int(std::min<long>(left.count(), 100)))) {
            deliverMessages();
            return condition();
        }
    }
}

// A frame with a title and a close box, as a captioned window's.
backend::SurfaceStyle captioned() {
    backend::SurfaceStyle style;
    style.caption = true;
    style.closeBox = true;
    return style;
}

// Whether the surface has acknowledged its first configure since it was shown.
bool configured(backend::Surface* surface) {
    return wayland::acceptsBuffers(wayland::surfaceOf(surface));
}

const char* const kClass = "WaylandBackEndTest";

// A window of the program with a picture in it, so that the compositor maps it: a record of the
// core made by CreateWindowExA (captioned, a minimize box, no sizing border) at (100, 50) on the
// back end QUORVANE_PLATFORM names, or the error box's surface over an owner.
struct Window {
    Record record;
    HWND hWnd = nullptr;
    backend::Surface* surface = nullptr;
    bool box = false;
    std::vector<uint32_t> pixels;

    Window(int width, int height, uint32_t color = 0x3060C0) {
        static const bool registered = [] {
            WNDCLASSEXA wc = {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = heardProc;
            wc.lpszClassName = kClass;
            return RegisterClassExA(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        g_creating = &record;
        hWnd = CreateWindowExA(0, kClass, "Quorvane Test", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                               100, 50, width, height, nullptr, nullptr, nullptr, nullptr);
        g_creating = nullptr;
        surface = user32::surfaceOfWindow(hWnd);
        pixels.assign(size_t(width) * size_t(height), color);
    }
    Window(int width, int height, uint32_t color, const Window& owner) : box(true) {
        surface = wayland::createBoxSurface(owner.surface, "Quorvane Test", width, height,
                                            backend::BoxInput());
        pixels.assign(size_t(width) * size_t(height), color);
    }
    ~Window() {
        if (box) {
            wayland::destroySurface(surface);
        } else if (hWnd) {
            DestroyWindow(hWnd);
            g_records.erase(hWnd);
        }
    }
    // ShowWindow, and the compositor's first configure (the box's came with its creation).
    bool show() {
        if (!surface)
            return false;
        if (!box)
            ShowWindow(hWnd, SW_SHOWNORMAL);
        return dispatchUntil([&] { return configured(surface); }, 5000ms);
    }
    bool showAndDraw() {
        if (!show())
            return false;
        int w = 0, h = 0;
        wayland::size(wayland::surfaceOf(surface), &w, &h);
        pixels.resize(size_t(w) * size_t(h), pixels.empty() ? 0 : pixels[0]);
        wayland::presentPixels(surface, pixels.data(), w, h, w * 4);
        return !wayland::connectionLost();
    }
    // The size the program asks for, at the window's place.
    void resize(int width, int height) {
        RECT r = {};
        GetWindowRect(hWnd, &r);
        wayland::place(surface, r.left, r.top, width, height);
    }
    // Draws again and waits until the compositor has put the picture on its output.
    bool drawUntilPainted() {
        bool painted = false;
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback* frame = wl_surface_frame(wayland::surfaceProxy(wayland::surfaceOf(surface)));
        wl_callback_add_listener(frame, &listener, &painted);
        int w = 0, h = 0;
        wayland::size(wayland::surfaceOf(surface), &w, &h);
        wayland::presentPixels(surface, pixels.data(), w, h, w * 4);
        const bool drawn = dispatchUntil([&] { return painted; }, std::chrono::seconds(5));
        wl_callback_destroy(frame);
        return drawn;
    }
};

// The output's picture as grim takes it: (red, green, blue) at a pixel.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    uint32_t at(int x, int y) const {
        const unsigned char* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

bool screenshot(const Sway& sway, Screenshot* shot) {
    test_support::TemporaryDirectory dir("quorvane-grim");
    const std::string file = dir.path() + "/shot.ppm";
    if (sway.run("grim -t ppm " + shellQuote(file)).status != 0)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> shot->width >> shot->height >> max;
    in.get();
    if (magic != "P6" || max != 255 || shot->width <= 0 || shot->height <= 0)
        return false;
    shot->rgb.resize(size_t(shot->width) * size_t(shot->height) * 3);
    in.read(reinterpret_cast<char*>(shot->rgb.data()), std::streamsize(shot->rgb.size()));
    return bool(in);
}

// The smallest box around the screenshot's pixels of a colour, as width and height (0 x 0 when
// there are none).
struct Extent {
    int width = 0, height = 0;
};
Extent extentOf(const Screenshot& shot, uint32_t color) {
    int left = shot.width, top = shot.height, right = -1, bottom = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.at(x, y) == color) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? Extent{} : Extent{right - left + 1, bottom - top + 1};
}

// An opaque 8-bit RGB configuration without extras, as the demo's pixel format ranks first;
// -1 for none.
int opaqueConfig() {
    for (int i = 0; i < wayland::configCount(); ++i) {
        backend::ConfigDescription c;
        if (wayland::describeConfig(i, &c) && c.red == 8 && c.green == 8 && c.blue == 8 &&
            c.alpha == 0 && c.samples == 0 && !c.caveat)
            return i;
    }
    return -1;
}

// One compositor for the binary; the back end connects once per process.
class WaylandBackEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!toolsPresent())
            return;
        s_sway = new Sway(1920, 1080, 1);
        if (!s_sway->up())
            return;
        // The back end reads these; SWAYSOCK stays out of the process's environment, where it
        // would be every later sway's socket too.
        setenv("XDG_RUNTIME_DIR", s_sway->runtimeDir().c_str(), 1);
        setenv("WAYLAND_DISPLAY", s_sway->socketName().c_str(), 1);
        s_connected = wayland::connect();
        // The test's windows are the core's records, on this back end.
        setenv("QUORVANE_PLATFORM", "wayland", 1);
    }
    static void TearDownTestSuite() {
        wayland::disconnect();
        unsetenv("QUORVANE_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_RUNTIME_DIR");
        delete s_sway;
        s_sway = nullptr;
    }
    void SetUp() override {
        if (!s_sway)
            GTEST_SKIP() << "sway, swaymsg, wtype, grim or setpriv is not installed";
        ASSERT_TRUE(s_sway->up()) << s_sway->failure();
        ASSERT_TRUE(s_connected);
        g_heard.clear();
    }
    // Sets the output's mode and scale and waits until the back end has heard of them.
    void setOutput(int width, int height, int scale) {
        ASSERT_EQ(0, s_sway
                         ->run("swaymsg output HEADLESS-1 resolution " + std::to_string(width) +
                               "x" + std::to_string(height) + " scale " + std::to_string(scale))
                         .status);
        ASSERT_TRUE(dispatchUntil(
            [&] {
                const wayland::Output* o = wayland::primaryOutput();
                return o && o->width == width && o->height == height && o->scale == scale;
            },
            5000ms));
    }
    static Sway* s_sway;
    static bool s_connected;
};
Sway* WaylandBackEnd::s_sway = nullptr;
bool WaylandBackEnd::s_connected = false;

TEST_F(WaylandBackEnd, ScreenIsTheOutputsModeAndSurfacesArePhysicalPixels) {
    struct Case {
        int width, height, scale;
    } cases[] = {{1920, 1080, 1}, {3840, 2160, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " +
                     std::to_string(c.scale));
        setOutput(c.width, c.height, c.scale);
        EXPECT_STREQ("HEADLESS-1", wayland::primaryOutput()->name);
        EXPECT_EQ(double(c.scale), wayland::primaryScale());
        // Half the screen in physical pixels, as the demo asks for its window.
        Window w(c.width / 2, c.height / 2);
        ASSERT_TRUE(w.showAndDraw());
        int width = 0, height = 0;
        wayland::size(wayland::surfaceOf(w.surface), &width, &height);
        EXPECT_EQ(c.width / 2, width);
        EXPECT_EQ(c.height / 2, height);
        EXPECT_EQ(double(c.scale), wayland::scale(wayland::surfaceOf(w.surface)));
        // Full screen covers the output's every physical pixel.
        ASSERT_TRUE(wayland::setFullScreen(w.surface, true));
        EXPECT_EQ(c.width, w.record.width);
        EXPECT_EQ(c.height, w.record.height);
        ASSERT_TRUE(wayland::setFullScreen(w.surface, false));
    }
    setOutput(1920, 1080, 1);
}

TEST_F(WaylandBackEnd, SizeChangesAreReportedBeforeTheCallReturns) {
    Window w(960, 540);
    ASSERT_TRUE(w.showAndDraw());
    const int before = w.record.resizes;
    w.resize(800, 600);
    EXPECT_EQ(before + 1, w.record.resizes);
    EXPECT_EQ(800, w.record.width);
    EXPECT_EQ(600, w.record.height);
    // Asking for the size it has already is no change.
    w.resize(800, 600);
    EXPECT_EQ(before + 1, w.record.resizes);
}

TEST_F(WaylandBackEnd, FullScreenOnTheOutputAndBackToTheWindowedSize) {
    Window w(960, 540);
    ASSERT_TRUE(w.showAndDraw());
    ASSERT_TRUE(wayland::setFullScreen(w.surface, true));
    // The record moves to the screen's origin and takes the output's size.
    EXPECT_EQ(0, w.record.x);
    EXPECT_EQ(0, w.record.y);
    EXPECT_EQ(1920, w.record.width);
    EXPECT_EQ(1080, w.record.height);
    int width = 0, height = 0;
    wayland::size(wayland::surfaceOf(w.surface), &width, &height);
    std::vector<uint32_t> full(size_t(width) * size_t(height), 0xE04020);
    wayland::presentPixels(w.surface, full.data(), width, height, width * 4);
    Screenshot shot;
    ASSERT_TRUE(dispatchUntil(
        [&] { return screenshot(*s_sway, &shot) && shot.at(5, 5) == 0xE04020; }, 5000ms));
    EXPECT_EQ(0xE04020u, shot.at(1915, 1075)) << "the window does not cover the output";

    // Back: the size the window had, not the one the compositor's frame suggests.
    ASSERT_TRUE(wayland::setFullScreen(w.surface, false));
    EXPECT_EQ(100, w.record.x);
    EXPECT_EQ(50, w.record.y);
    EXPECT_EQ(960, w.record.width);
    EXPECT_EQ(540, w.record.height);
}

// sway ends full screen when another window takes the focus: the record gets the windowed size
// and place back, and the next request for full screen (the popup at the screen's size) asks
// the compositor again instead of counting as made already.
TEST_F(WaylandBackEnd, AFullScreenTheCompositorEndsIsFollowedAndAskedForAgain) {
    Window w(960, 540);
    ASSERT_TRUE(w.showAndDraw());
    wayland::Surface* surface = wayland::surfaceOf(w.surface);
    // As the demo asks for it.
    const auto askForFullScreen = [&] {
        SetWindowLongA(w.hWnd, GWL_STYLE, LONG(WS_POPUP));
        SetWindowPos(w.hWnd, HWND_TOPMOST, 0, 0, 1920, 1080, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    };
    askForFullScreen();
    ASSERT_TRUE(wayland::fullScreen(surface));
    ASSERT_EQ(1920, w.record.width);
    {
        Window other(300, 200, 0x20A040);
        wayland::setTitle(other.surface, "Other");
        ASSERT_TRUE(other.showAndDraw());
        ASSERT_EQ(0, s_sway->run("swaymsg '[title=\"^Other$\"] focus'").status);
        EXPECT_TRUE(dispatchUntil([&] { return !wayland::fullScreen(surface); }, 5000ms))
            << "the configure without the full-screen state was not followed";
        EXPECT_EQ(960, w.record.width);
        EXPECT_EQ(540, w.record.height);
        EXPECT_EQ(100, w.record.x);
        EXPECT_EQ(50, w.record.y);
    }
    askForFullScreen();
    EXPECT_TRUE(wayland::fullScreen(surface)) << "full screen was not asked for again";
    EXPECT_EQ(1920, w.record.width);
    EXPECT_EQ(1080, w.record.height);
}

// A window procedure as the demo's: it minimises inside its WM_ACTIVATE of the deactivation and
// only then notes that it is inactive.
std::vector<bool> g_noted;
LRESULT CALLBACK minimisingProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ACTIVATE) {
        const bool active = LOWORD(wParam) != WA_INACTIVE;
        if (!active)
            ShowWindow(hWnd, SW_MINIMIZE);
        g_noted.push_back(active);
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// The focus away and straight back, both answers read at once: the minimise inside the first
// WM_ACTIVATE reads nothing more, so the procedure ends up noting the activation, as the
// compositor has it (sway does not minimise).
TEST_F(WaylandBackEnd, AMinimiseInsideTheDeactivationReadsNoLaterEvents) {
    Window other(300, 200, 0x20A040);
    wayland::setTitle(other.surface, "Other");
    ASSERT_TRUE(other.showAndDraw());
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = minimisingProc;
    wc.lpszClassName = "WaylandMinimisingTest";
    ASSERT_NE(0, RegisterClassExA(&wc));
    g_noted.clear();
    HWND hWnd = CreateWindowExA(0, wc.lpszClassName, "Ours", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                100, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hWnd);
    backend::Surface* surface = user32::surfaceOfWindow(hWnd);
    ShowWindow(hWnd, SW_SHOWNORMAL);
    std::vector<uint32_t> pixels(400 * 300, 0x3060C0);
    wayland::presentPixels(surface, pixels.data(), 400, 300, 400 * 4);
    ASSERT_TRUE(dispatchUntil([&] { return !g_noted.empty() && g_noted.back(); }, 5000ms));
    const size_t before = g_noted.size();

    // Two commands, two configures; nothing read until both have been sent.
    ASSERT_EQ(0, s_sway->run("swaymsg '[title=\"^Other$\"] focus'").status);
    ASSERT_EQ(0, s_sway->run("swaymsg '[title=\"^Ours$\"] focus'").status);
    pollfd p = {wayland::fd(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    EXPECT_TRUE(dispatchUntil([&] { return g_noted.size() >= before + 2; }, 5000ms));
    ASSERT_GE(g_noted.size(), before + 2);
    EXPECT_FALSE(g_noted[before]);
    EXPECT_TRUE(g_noted.back()) << "the procedure believes it is inactive in an active window";
    EXPECT_TRUE(wayland::activated(wayland::surfaceOf(surface)));
    DestroyWindow(hWnd);
    UnregisterClassA(wc.lpszClassName, nullptr);
}

TEST_F(WaylandBackEnd, ActivationFollowsTheToplevelsActivatedState) {
    Window first(400, 300);
    ASSERT_TRUE(first.showAndDraw());
    ASSERT_TRUE(dispatchUntil([&] { return first.record.active; }, 5000ms));
    // Another toplevel taking the focus deactivates the first; a size change does not.
    first.resize(420, 300);
    EXPECT_TRUE(first.record.active);
    {
        Window second(300, 200, 0x20A040);
        ASSERT_TRUE(second.showAndDraw());
        ASSERT_TRUE(
            dispatchUntil([&] { return second.record.active && !first.record.active; }, 5000ms));
    }
    ASSERT_TRUE(dispatchUntil([&] { return first.record.active; }, 5000ms));
}

TEST_F(WaylandBackEnd, KeysCarryVirtualKeysCharactersAndAlt) {
    Window w(400, 300);
    ASSERT_TRUE(w.showAndDraw());
    ASSERT_TRUE(dispatchUntil([&] { return w.record.active; }, 5000ms));
    ASSERT_EQ(0, s_sway->run("wtype aA && wtype -M alt -k Return -m alt && "
                             "wtype -M alt -k KP_Enter -m alt")
                     .status);
    // The key-downs that type (SHIFT and ALT type nothing), and the characters they typed.
    auto downs = [&] {
        std::vector<Heard> d;
        for (const Heard& m : g_heard)
            if (isKeyDown(m) && m.wParam != VK_SHIFT && m.wParam != VK_MENU)
                d.push_back(m);
        return d;
    };
    auto characters = [&] {
        std::vector<Heard> c;
        for (const Heard& m : g_heard)
            if (isCharacter(m))
                c.push_back(m);
        return c;
    };
    ASSERT_TRUE(
        dispatchUntil([&] { return downs().size() >= 4 && characters().size() >= 4; }, 5000ms));
    const std::vector<Heard> d = downs();
    const std::vector<Heard> c = characters();
    // The keypad's Enter is VK_RETURN too, marked as an extended key (lParam bit 24) as Win32
    // marks it.
    struct Expected {
        UINT message;
        WPARAM vk, character;
        bool alt, extended;
    } expected[] = {{WM_KEYDOWN, 'A', 'a', false, false},
                    {WM_KEYDOWN, 'A', 'A', false, false},
                    {WM_SYSKEYDOWN, VK_RETURN, '\r', true, false},
                    {WM_SYSKEYDOWN, VK_RETURN, '\r', true, true}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].message, d[i].message);
        EXPECT_EQ(expected[i].vk, d[i].wParam);
        EXPECT_EQ(expected[i].character, c[i].wParam);
        EXPECT_EQ(expected[i].alt, ((d[i].lParam >> 29) & 1) != 0);
        EXPECT_EQ(expected[i].extended, ((d[i].lParam >> 24) & 1) != 0) << "the extended-key flag";
        EXPECT_EQ(w.hWnd, d[i].hwnd);
        EXPECT_EQ(0, (d[i].lParam >> 30) & 1) << "a first press marked as a repeat";
    }
}

TEST_F(WaylandBackEnd, AHeldKeyRepeatsUntilItsRelease) {
    Window w(400, 300);
    ASSERT_TRUE(w.showAndDraw());
    ASSERT_TRUE(dispatchUntil([&] { return w.record.active; }, 5000ms));
    // sway's default: 600 ms before the first repeat, then 25 a second.
    // The virtual keyboard stays a second after the release: a repeat that outlived the
    // release would show there.
    ChildProcess hold({"wtype", "-P", "x", "-s", "1500", "-p", "x", "-s", "1000"}, "",
                      s_sway->environment());
    ASSERT_TRUE(dispatchUntil([&] { return !hold.running(); }, 10000ms));
    int repeats = 0, afterRelease = 0;
    bool released = false;
    for (const Heard& m : g_heard) {
        if (!isKey(m) || m.wParam != 'X')
            continue;
        if (!isKeyDown(m))
            released = true;
        else if ((m.lParam >> 30) & 1) // the key was down already: a repeat
            ++(released ? afterRelease : repeats);
    }
    EXPECT_TRUE(released);
    EXPECT_GE(repeats, 5);
    EXPECT_LE(repeats, 30);
    EXPECT_EQ(0, afterRelease);
}

TEST_F(WaylandBackEnd, PointerInClientPixelsWithTheButtonsHeldAndTheGrabOfAPress) {
    // The moves are in the layout's (logical) pixels; the messages want the buffer's.
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        setOutput(1920 * scale, 1080 * scale, scale);
        g_heard.clear();
        Window w(960 * scale, 540 * scale);
        ASSERT_TRUE(w.showAndDraw());
        // The seat gains its pointer with the first command; moves before the back end bound
        // it reach nobody.
        ASSERT_TRUE(s_sway->pointer("move 950 530"));
        ASSERT_TRUE(wayland::roundtrip() && wayland::roundtrip());
        deliverMessages();
        g_heard.clear();
        // Mouse messages as client positions (signed, outside the window while the press holds
        // the pointer) with the flags held.
        struct Mouse {
            UINT message;
            int x, y;
            WPARAM flags;
            HWND hwnd;
        };
        auto mouse = [&] {
            std::vector<Mouse> e;
            for (const Heard& m : g_heard)
                if (isMouse(m))
                    e.push_back({m.message, short(LOWORD(m.lParam)), short(HIWORD(m.lParam)),
                                 m.wParam, m.hwnd});
            return e;
        };
        ASSERT_TRUE(s_sway->pointer("move 960 540"));
        ASSERT_TRUE(dispatchUntil(
            [&] {
                const std::vector<Mouse> e = mouse();
                return !e.empty() && e.back().message == WM_MOUSEMOVE && e.back().hwnd == w.hWnd;
            },
            5000ms));
        const Mouse centre = mouse().back();
        EXPECT_EQ(480 * scale, centre.x);
        EXPECT_EQ(270 * scale, centre.y);
        EXPECT_EQ(0u, centre.flags);
        g_heard.clear();
        // A drag that leaves the window: the press's grab brings the moves and the release,
        // left of and above the client area.
        ASSERT_TRUE(s_sway->pointer("press"));
        ASSERT_TRUE(s_sway->pointer("move 910 510"));
        ASSERT_TRUE(s_sway->pointer("move 100 50"));
        ASSERT_TRUE(s_sway->pointer("release"));
        ASSERT_TRUE(dispatchUntil(
            [&] {
                for (const Mouse& m : mouse())
                    if (m.message == WM_LBUTTONUP)
                        return true;
                return false;
            },
            5000ms));
        const std::vector<Mouse> e = mouse();
        ASSERT_EQ(4u, e.size());
        struct Expected {
            UINT message;
            int dx, dy;
            WPARAM flags;
        } expected[] = {{WM_LBUTTONDOWN, 0, 0, MK_LBUTTON},
                        {WM_MOUSEMOVE, -50, -30, MK_LBUTTON},
                        {WM_MOUSEMOVE, -860, -490, MK_LBUTTON},
                        {WM_LBUTTONUP, -860, -490, 0}};
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].message, e[i].message);
            EXPECT_EQ(centre.x + expected[i].dx * scale, e[i].x);
            EXPECT_EQ(centre.y + expected[i].dy * scale, e[i].y);
            EXPECT_EQ(expected[i].flags, e[i].flags);
            EXPECT_EQ(w.hWnd, e[i].hwnd);
        }
        // Out of the way of the screenshots of later tests.
        ASSERT_TRUE(s_sway->pointer("move 1 1"));
    }
    setOutput(1920, 1080, 1);
}

// The pointer over a window is the theme's arrow: the cursor surface the layer gives the
// compositor on the pointer's entry carries exactly the pixels, size and hotspot of left_ptr
// from the default theme at the output's scale, as this test loads it itself.
TEST_F(WaylandBackEnd, ThePointerOverAWindowIsTheThemesArrow) {
    Window w(960, 540);
    ASSERT_TRUE(w.showAndDraw());
    ASSERT_TRUE(s_sway->pointer("move 5 5"));
    ASSERT_TRUE(wayland::roundtrip() && wayland::roundtrip());
    deliverMessages();
    const int before = g_cursor.count;
    ASSERT_TRUE(s_sway->pointer("move 900 500"));
    ASSERT_TRUE(dispatchUntil([&] { return g_cursor.count > before; }, 5000ms))
        << "no cursor was set when the pointer entered the window";
    ASSERT_NE(nullptr, g_cursor.surface) << "the pointer over the window is hidden";
    const auto attached = g_attached.find(g_cursor.surface);
    ASSERT_NE(g_attached.end(), attached) << "the cursor surface has no picture";
    const std::vector<uint32_t> given = pixelsOf(attached->second);
    const BufferRecord givenBuffer = g_buffers[attached->second];

    // The arrow as the theme has it, loaded on the same connection.
    wl_shm* shm = nullptr;
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            if (std::strcmp(interface, "wl_shm") == 0)
                *static_cast<wl_shm**>(data) = static_cast<wl_shm*>(
                    wl_registry_bind(registry, name, &wl_shm_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry* registry = wl_display_get_registry(wayland::display());
    wl_registry_add_listener(registry, &registryListener, &shm);
    ASSERT_TRUE(wayland::roundtrip());
    ASSERT_NE(nullptr, shm);
    wl_cursor_theme* theme = wl_cursor_theme_load(nullptr, 24, shm);
    ASSERT_NE(nullptr, theme);
    wl_cursor* arrow = wl_cursor_theme_get_cursor(theme, "left_ptr");
    ASSERT_NE(nullptr, arrow);
    wl_cursor_image* image = arrow->images[0];
    const std::vector<uint32_t> expected =
        pixelsOf(reinterpret_cast<wl_proxy*>(wl_cursor_image_get_buffer(image)));
    EXPECT_EQ(int(image->width), givenBuffer.width) << "the cursor is not the arrow's size";
    EXPECT_EQ(int(image->height), givenBuffer.height) << "the cursor is not the arrow's size";
    EXPECT_EQ(int(image->hotspot_x), g_cursor.hotspotX) << "the cursor's hotspot is not the arrow's tip";
    EXPECT_EQ(int(image->hotspot_y), g_cursor.hotspotY) << "the cursor's hotspot is not the arrow's tip";
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(given == expected) << "the cursor given to the compositor is not the arrow "
                                      "(left_ptr) of the theme: its pixels differ";
    wl_cursor_theme_destroy(theme);
    wl_shm_destroy(shm);
    wl_registry_destroy(registry);
}

TEST_F(WaylandBackEnd, TheCompositorsCloseReachesTheOwner) {
    Window w(400, 300);
    ASSERT_TRUE(w.showAndDraw());
    ASSERT_TRUE(dispatchUntil([&] { return w.record.active; }, 5000ms));
    ASSERT_EQ(0, s_sway->run("swaymsg '[app_id=\"quorvane-demo\"] kill'").status);
    EXPECT_TRUE(dispatchUntil([&] { return w.record.closes > 0; }, 5000ms));
}

// A window shown before it has content is black at its size, and its first content at another
// size is shown at that size, not stretched to the black's: through the surface's own pixels and
// through EGL's buffer, at the output's scales.
TEST_F(WaylandBackEnd, AShownWindowIsBlackAtItsSizeUntilItsFirstContentAtItsOwnSize) {
    struct Case {
        int scale;
        bool gl;
    } cases[] = {{1, false}, {1, true}, {2, true}};
    const uint32_t color = 0xE04020;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gl ? "EGL" : "pixels") + ", scale " + std::to_string(c.scale));
        setOutput(1920 * c.scale, 1080 * c.scale, c.scale);
        const int width = 640 * c.scale, height = 360 * c.scale;
        Window w(width, height, color);
        backend::GlContext* context = nullptr;
        if (c.gl) {
            ASSERT_TRUE(wayland::setSurfaceConfig(w.surface, opaqueConfig()));
            context = wayland::createContext(w.surface, opaqueConfig());
            ASSERT_TRUE(context);
            ASSERT_TRUE(wayland::makeCurrent(w.surface, context));
            ASSERT_TRUE(wayland::swapInterval(w.surface, 0));
        }
        ASSERT_TRUE(w.show());
        Screenshot shot;
        EXPECT_TRUE(dispatchUntil(
            [&] {
                const Extent black = screenshot(*s_sway, &shot) ? extentOf(shot, 0) : Extent{};
                return black.width == width && black.height == height;
            },
            5000ms))
            << "black " << extentOf(shot, 0).width << "x" << extentOf(shot, 0).height;
        // The first content, half the window's size each way.
        if (c.gl) {
            // EGL takes a new size with the frame after the next one.
            wayland::resizeGlSurface(wayland::glSurfaceOf(wayland::surfaceOf(w.surface)), width / 2,
                                     height / 2);
            for (int frame = 0; frame < 2; ++frame) {
                glViewport(0, 0, width / 2, height / 2);
                glClearColor(0xE0 / 255.0f, 0x40 / 255.0f, 0x20 / 255.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ASSERT_TRUE(wayland::swapBuffers(w.surface));
            }
        } else {
            wayland::presentPixels(w.surface, w.pixels.data(), width / 2, height / 2, width * 4);
        }
        EXPECT_TRUE(dispatchUntil(
            [&] {
                const Extent drawn = screenshot(*s_sway, &shot) ? extentOf(shot, color) : Extent{};
                return drawn.width == width / 2 && drawn.height == height / 2;
            },
            5000ms))
            << "content " << extentOf(shot, color).width << "x" << extentOf(shot, color).height;
        if (c.gl) {
            // The EGL surface goes with the window.
            wayland::makeCurrent(nullptr, nullptr);
            wayland::deleteContext(context);
        }
    }
    setOutput(1920, 1080, 1);
}

TEST_F(WaylandBackEnd, ChildSurfaceShowsItsPixelsOpaque) {
    Window owner(960, 540, 0x3060C0);
    ASSERT_TRUE(owner.showAndDraw());
    Window box(300, 120, 0xF0F0F0, owner);
    ASSERT_TRUE(box.showAndDraw());
    Screenshot shot;
    // The box sits over its owner, centred by sway as a child (away from the centre, where an
    // earlier test may have left the pointer).
    ASSERT_TRUE(dispatchUntil(
        [&] { return screenshot(*s_sway, &shot) && shot.at(1080, 580) == 0xF0F0F0; }, 5000ms));
    EXPECT_EQ(0x3060C0u, shot.at(960, 540 - 100)) << "the owner is not around the box";
}

} // namespace

namespace {

// Runs WaylandLoss.<test> of this binary in a process of its own with `variable` set, on a sway
// of its own; once the child has printed `ready`, kills sway. The child must then leave by its
// own exit with status 3 (its verdict that the loss was seen and later calls fail), having said
// the loss once on standard error.
void expectTheChildSeesTheLoss(const char* variable, const char* test, const char* ready) {
    Sway sway(1280, 720, 1);
    ASSERT_TRUE(sway.up()) << sway.failure();
    std::vector<std::pair<std::string, std::string>> environment = sway.environment();
    environment.emplace_back(variable, "1");
    ChildProcess child = test_support::startThisBinary(std::string("WaylandLoss.") + test, "", environment);
    ASSERT_TRUE(waitUntil(
        [&] { return child.standardOutput().find(ready) != std::string::npos || !child.running(); },
        30000ms))
        << child.standardOutput() << child.standardError();
    ASSERT_TRUE(child.running()) << child.standardOutput() << child.standardError();
    sway.kill();
    ASSERT_TRUE(child.wait(20000ms));
    ASSERT_TRUE(child.exited()) << child.describeStatus() << "\n" << child.standardError();
    EXPECT_EQ(3, child.exitCode()) << child.standardOutput() << child.standardError();
    const std::string errors = child.standardError();
    const std::string message = "Wayland: Connection to the compositor lost";
    EXPECT_NE(std::string::npos, errors.find(message)) << errors;
    EXPECT_EQ(errors.find(message), errors.rfind(message)) << "reported more than once:\n"
                                                           << errors;
}

} // namespace

// The compositor going away, in a process of its own (the back end connects once per process):
// the loss is reported once on standard error, the owner's callback runs, every later call
// fails instead of blocking, and the process leaves by its own exit.
TEST(WaylandLoss, TheCompositorGoingAwayIsReportedAndEndsTheLoop) {
    if (std::getenv("QUORVANE_WAYLAND_LOSS_CHILD")) {
        static bool lost = false;
        ASSERT_TRUE(wayland::connect());
        wayland::setConnectionLostCallback([] { lost = true; });
        ASSERT_TRUE(wayland::eglReady());
        const int config = opaqueConfig();
        // No window record behind it: the reports go nowhere.
        backend::Surface* surface =
            wayland::createSurface(nullptr, {0, 0, 640, 480}, captioned(), "", nullptr);
        ASSERT_TRUE(wayland::setSurfaceConfig(surface, config));
        backend::GlContext* context = wayland::createContext(surface, config);
        ASSERT_TRUE(wayland::makeCurrent(surface, context));
        wayland::show(surface, true);
        ASSERT_TRUE(dispatchUntil([&] { return configured(surface); }, 5000ms));
        std::fprintf(stdout, "rendering\n");
        std::fflush(stdout);
        for (int frame = 0; frame < 100000 && !lost; ++frame) {
            wayland::swapBuffers(surface);
            wayland::dispatchPending();
        }
        const bool afterwards = wayland::dispatchWait(1000) || wayland::roundtrip();
        wayland::makeCurrent(nullptr, nullptr);
        wayland::deleteContext(context);
        wayland::destroySurface(surface);
        wayland::eglRelease();
        wayland::disconnect();
        std::exit(lost && !afterwards ? 3 : 4);
    }
    if (!toolsPresent())
        GTEST_SKIP() << "sway, swaymsg, wtype, grim or setpriv is not installed";
    expectTheChildSeesTheLoss("QUORVANE_WAYLAND_LOSS_CHILD",
                              "TheCompositorGoingAwayIsReportedAndEndsTheLoop", "rendering");
}

// The compositor gone while requests still wait to be sent: the wait's flush meets a closed
// socket, which libwayland does not count as the connection's end (the last events may still be
// read). The wait must read on, find the end and report it, not spin on the failed flush.
TEST(WaylandLoss, AWaitWithRequestsUnsentReportsTheLoss) {
    if (std::getenv("QUORVANE_WAYLAND_UNSENT_CHILD")) {
        static bool lost = false;
        ASSERT_TRUE(wayland::connect());
        wayland::setConnectionLostCallback([] { lost = true; });
        backend::Surface* surface =
            wayland::createSurface(nullptr, {0, 0, 320, 240}, captioned(), "", nullptr);
        ASSERT_TRUE(surface);
        ASSERT_TRUE(wayland::roundtrip());
        std::fprintf(stdout, "connected\n");
        std::fflush(stdout);
        // Until the compositor has gone, without reading or sending anything.
        pollfd p = {wl_display_get_fd(wayland::display()), POLLRDHUP, 0};
        while (poll(&p, 1, -1) < 0 || !(p.revents & (POLLRDHUP | POLLHUP))) {
        }
        wayland::setTitle(surface, "queued, not sent");
        alarm(10); // a spinning wait ends by the signal, which the parent reports
        const bool waited = wayland::dispatchWait(-1);
        std::exit(lost && !waited ? 3 : 4);
    }
    if (!toolsPresent())
        GTEST_SKIP() << "sway, swaymsg, wtype, grim or setpriv is not installed";
    expectTheChildSeesTheLoss("QUORVANE_WAYLAND_UNSENT_CHILD",
                              "AWaitWithRequestsUnsentReportsTheLoss", "connected");
}

// The black stand-in and the first content on weston, whose shell frames the window through
// libdecor, in a process of its own: the child shows its window, then presents its first content
// once the parent has seen the black (each step when a file appears).
TEST(WaylandStandIn, WestonShowsTheWindowBlackAtItsSizeThenItsContentAtItsOwn) {
    if (const char* dir = std::getenv("QUORVANE_WAYLAND_STANDIN_CHILD")) {
        auto flag = [&](const char* name) {
            const std::string path = std::string(dir) + "/" + name;
            return dispatchUntil([&] { return access(path.c_str(), F_OK) == 0; }, 20000ms);
        };
        backend::Surface* surface =
            wayland::connect() ? wayland::createSurface(nullptr, {0, 0, 640, 360}, captioned(),
                                                        "Quorvane Test", nullptr)
                               : nullptr;
        if (!surface || !wayland::show(surface, true))
            std::exit(4);
        std::printf("shown\n");
        std::fflush(stdout);
        const std::vector<uint32_t> pixels(320 * 180, 0xE04020);
        if (!flag("next"))
            std::exit(5);
        wayland::presentPixels(surface, pixels.data(), 320, 180, 320 * 4);
        if (wayland::connectionLost())
            std::exit(5);
        std::printf("content\n");
        std::fflush(stdout);
        const bool done = flag("done");
        wayland::destroySurface(surface);
        wayland::disconnect();
        std::exit(done ? 3 : 6);
    }
    if (runCommand("command -v weston").status != 0)
        GTEST_SKIP() << "weston is not installed";
    test_support::WaylandSession weston(test_support::Compositor::Weston, 1600, 900, 1);
    ASSERT_TRUE(weston.running()) << weston.failure();
    test_support::TemporaryDirectory dir("quorvane-standin");
    std::vector<std::pair<std::string, std::string>> environment = weston.environment();
    environment.emplace_back("QUORVANE_WAYLAND_STANDIN_CHILD", dir.path());
    ChildProcess child = test_support::startThisBinary("WaylandStandIn.*", "", environment);
    auto said = [&](const char* what) {
        return waitUntil(
                   [&] {
                       return child.standardOutput().find(what) != std::string::npos ||
                              !child.running();
                   },
                   30000ms) &&
               child.standardOutput().find(what) != std::string::npos;
    };
    auto extentOnScreen = [&](uint32_t color, const char* name) {
        const test_support::Image image = test_support::saveSessionScreenshot(
            weston, std::string("wayland_standin_weston_") + name);
        Screenshot shot;
        shot.width = image.width;
        shot.height = image.height;
        shot.rgb = image.rgb;
        return image.empty() ? Extent{} : extentOf(shot, color);
    };
    // Whether the colour comes to cover width x height on the screen; what it covered, in `seen`.
    auto extentBecomes = [&](uint32_t color, const char* name, int width, int height,
                             Extent* seen) {
        return waitUntil(
            [&] {
                *seen = extentOnScreen(color, name);
                return seen->width == width && seen->height == height;
            },
            5000ms);
    };
    auto touch = [&](const char* name) { std::ofstream(dir.path() + "/" + name) << "\n"; };
    ASSERT_TRUE(said("shown")) << child.describeStatus() << "\n" << child.standardError();
    Extent black;
    EXPECT_TRUE(extentBecomes(0, "black", 640, 360, &black))
        << "black " << black.width << "x" << black.height;
    touch("next");
    ASSERT_TRUE(said("content")) << child.describeStatus() << "\n" << child.standardError();
    Extent drawn;
    EXPECT_TRUE(extentBecomes(0xE04020, "content", 320, 180, &drawn))
        << "content " << drawn.width << "x" << drawn.height;
    touch("done");
    ASSERT_TRUE(child.wait(20000ms));
    EXPECT_TRUE(child.exited() && child.exitCode() == 3)
        << child.describeStatus() << "\n"
        << child.standardOutput() << child.standardError();
}

// weston offers no server-side decorations: libdecor frames the window there. In a process of
// its own, as above.
TEST(WaylandLibdecor, WestonFramedWindowConfiguresAndGoesFullScreenAndBack) {
    if (std::getenv("QUORVANE_WAYLAND_WESTON_CHILD")) {
        ASSERT_TRUE(wayland::connect());
        ASSERT_FALSE(wayland::capabilities().serverDecorations);
        setenv("QUORVANE_PLATFORM", "wayland", 1);
        Window w(640, 480);
        ASSERT_TRUE(w.surface);
        ASSERT_TRUE(w.showAndDraw());
        int width = 0, height = 0;
        wayland::size(wayland::surfaceOf(w.surface), &width, &height);
        ASSERT_EQ(640, width);
        ASSERT_EQ(480, height);
        // weston lets go of a buffer it has painted; the full-screen change must still take.
        ASSERT_TRUE(w.drawUntilPainted());
        ASSERT_TRUE(wayland::setFullScreen(w.surface, true));
        ASSERT_EQ(1280, w.record.width);
        ASSERT_EQ(720, w.record.height);
        ASSERT_TRUE(wayland::setFullScreen(w.surface, false));
        ASSERT_EQ(640, w.record.width);
        ASSERT_EQ(480, w.record.height);
        Window box(300, 120, 0xF0F0F0, w);
        ASSERT_TRUE(box.showAndDraw());
        std::exit(3);
    }
    if (runCommand("command -v weston").status != 0)
        GTEST_SKIP() << "weston is not installed";
    test_support::TemporaryDirectory dir("quorvane-weston");
    ASSERT_TRUE(dir.created());
    chmod(dir.path().c_str(), 0700);
    // No idle time: with no input devices weston would blank its output after five minutes and
    // stop answering frames.
    ChildProcess weston({"weston", "--backend=headless-backend.so", "--use-pixman", "--idle-time=0",
                         "--width=1280", "--height=720", "--socket=wayland-q"},
                        "", {{"XDG_RUNTIME_DIR", dir.path()}});
    ASSERT_TRUE(waitUntil(
        [&] { return access((dir.path() + "/wayland-q").c_str(), F_OK) == 0 || !weston.running(); },
        30000ms));
    ASSERT_TRUE(weston.running()) << weston.standardError();
    ChildProcess child = test_support::startThisBinary("WaylandLibdecor.*", "",
                       {{"XDG_RUNTIME_DIR", dir.path()},
                        {"WAYLAND_DISPLAY", "wayland-q"},
                        {"QUORVANE_WAYLAND_WESTON_CHILD", "1"}});
    ASSERT_TRUE(child.wait(60000ms));
    EXPECT_TRUE(child.exited() && child.exitCode() == 3)
        << child.describeStatus() << "\n"
        << child.standardOutput() << child.standardError();
}

// Frames are paced by the compositor's frame callbacks, and a window that gets none (on a
// workspace nobody looks at, minimised) goes on slowly instead of stopping in SwapBuffers, where
// it would answer no message and no ping any more. In a process of its own, as above.
TEST(WaylandPacing, FramesFollowTheCompositorAndAHiddenWindowKeepsGoing) {
    if (std::getenv("QUORVANE_WAYLAND_PACING_CHILD")) {
        ASSERT_TRUE(wayland::connect());
        const int config = opaqueConfig();
        backend::Surface* surface =
            wayland::createSurface(nullptr, {0, 0, 320, 240}, captioned(), "", nullptr);
        ASSERT_TRUE(wayland::setSurfaceConfig(surface, config));
        backend::GlContext* context = wayland::createContext(surface, config);
        ASSERT_TRUE(wayland::makeCurrent(surface, context));
        wayland::show(surface, true);
        ASSERT_TRUE(dispatchUntil([&] { return configured(surface); }, 5000ms));
        auto frames = [&](int count) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                EXPECT_TRUE(wayland::swapBuffers(surface));
                wayland::dispatchPending();
            }
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                .count();
        };
        g_trackCallbacks = true;
        frames(5);
        const size_t callbacksBefore = g_liveCallbacks.size();
        // The headless output runs at 60 Hz: 60 frames take about a second, not a moment.
        const long shown = frames(60);
        EXPECT_EQ(callbacksBefore, g_liveCallbacks.size())
            << "each frame's wl_callback must be destroyed once it is done: "
            << g_liveCallbacks.size() - callbacksBefore << " more alive after 60 frames";
        g_trackCallbacks = false;
        EXPECT_GE(shown, 600) << "frames are not paced";
        EXPECT_LT(shown, 3000);
        // Without pacing as many frames as the driver can draw.
        ASSERT_TRUE(wayland::swapInterval(surface, 0));
        const long unpaced = frames(60);
        EXPECT_LT(unpaced, shown / 2);
        ASSERT_TRUE(wayland::swapInterval(surface, 1));
        ASSERT_EQ(0, std::system("swaymsg -q workspace 2"));
        wayland::roundtrip();
        frames(3);
        const long hidden = frames(20);
        EXPECT_LT(hidden, 5000) << "a hidden window's frames stall";
        std::printf("shown %ld ms, unpaced %ld ms, hidden %ld ms\n", shown, unpaced, hidden);
        wayland::makeCurrent(nullptr, nullptr);
        wayland::deleteContext(context);
        wayland::destroySurface(surface);
        std::exit(::testing::Test::HasFailure() ? 4 : 3);
    }
    if (!toolsPresent())
        GTEST_SKIP() << "sway, swaymsg, wtype, grim or setpriv is not installed";
    Sway sway(1280, 720, 1);
    ASSERT_TRUE(sway.up()) << sway.failure();
    std::vector<std::pair<std::string, std::string>> environment = sway.environment();
    environment.emplace_back("QUORVANE_WAYLAND_PACING_CHILD", "1");
    ChildProcess child = test_support::startThisBinary("WaylandPacing.*", "", environment);
    ASSERT_TRUE(child.wait(60000ms)) << "the child stalled:\n" << child.standardOutput();
    EXPECT_TRUE(child.exited() && child.exitCode() == 3)
        << child.describeStatus() << "\n"
        << child.standardOutput() << child.standardError();
}

// Start-up that cannot go on: the reason is given, nothing is left behind (the sanitizer build's
// leak check runs at each child's exit), and a later call fails instead of crashing. Each case in
// a process of its own.
TEST(WaylandStartUp, FailuresAreReportedAndLeaveNothingBehind) {
    if (const char* which = std::getenv("QUORVANE_WAYLAND_STARTUP_CHILD")) {
        char why[160] = {};
        if (std::strcmp(which, "no-compositor") == 0) {
            if (wayland::connect(why, sizeof why))
                std::exit(4);
            std::printf("%s\n", why);
            // Asked again, the answer stays; nothing is created on a connection never made.
            if (wayland::connect() ||
                wayland::createSurface(nullptr, {0, 0, 0, 0}, captioned(), "", nullptr) ||
                wayland::eglReady() || wayland::dispatchPending())
                std::exit(5);
            std::exit(3);
        }
        if (!wayland::connect(why, sizeof why))
            std::exit(6);
        if (wayland::eglReady() || wayland::configCount() != 0 ||
            wayland::createContext(nullptr, 0))
            std::exit(4);
        wayland::disconnect();
        std::exit(3);
    }
    if (!toolsPresent())
        GTEST_SKIP() << "sway, swaymsg, wtype, grim or setpriv is not installed";
    Sway sway(1280, 720, 1);
    ASSERT_TRUE(sway.up()) << sway.failure();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        const char* output;
        const char* error;
    } cases[] = {
        {"no-compositor",
         {{"XDG_RUNTIME_DIR", sway.runtimeDir()}, {"WAYLAND_DISPLAY", "nope"}},
         "no compositor answers on \"nope\"",
         ""},
        // libglvnd finds no EGL driver.
        {"no-egl",
         {{"XDG_RUNTIME_DIR", sway.runtimeDir()},
          {"WAYLAND_DISPLAY", sway.socketName()},
          {"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}},
         "",
         "Wayland: EGL: no display on the Wayland connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> environment = c.environment;
        environment.emplace_back("QUORVANE_WAYLAND_STARTUP_CHILD", c.name);
        ChildProcess child = test_support::startThisBinary("WaylandStartUp.*", "", environment);
        ASSERT_TRUE(child.wait(30000ms));
        EXPECT_TRUE(child.exited() && child.exitCode() == 3)
            << child.describeStatus() << "\n"
            << child.standardOutput() << child.standardError();
        EXPECT_NE(std::string::npos, child.standardOutput().find(c.output))
            << child.standardOutput();
        EXPECT_NE(std::string::npos, child.standardError().find(c.error)) << child.standardError();
    }
}

// ---------------------------------------------------------------------------------------------
// Win32 on the Wayland back end, as the demo uses it: in a process of its own that picks the
// back end the way the program does (WAYLAND_DISPLAY).
// ---------------------------------------------------------------------------------------------
namespace {

struct Sent {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Sent> g_sent;

LRESULT CALLBACK recordingProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_sent.push_back({message, wParam, lParam});
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// The last WM_SIZE sent since `from`, as width x height; "none" without one.
std::string lastSize(size_t from) {
    for (size_t i = g_sent.size(); i > from; --i)
        if (g_sent[i - 1].message == WM_SIZE)
            return std::to_string(LOWORD(g_sent[i - 1].lParam)) + "x" +
                   std::to_string(HIWORD(g_sent[i - 1].lParam));
    return "none";
}

// Pumps the queue (as the demo's loop does) until a message of this kind was sent since
// `from` (an index into g_sent).
bool pumpUntil(UINT message, WPARAM wParam, size_t from, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t seen = from;
    while (std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        for (; seen < g_sent.size(); ++seen)
            if (g_sent[seen].message == message &&
                (wParam == ~WPARAM(0) || g_sent[seen].wParam == wParam))
                return true;
        WaitMessage();
    }
    return false;
}

int win32Child() {
    const int width = std::atoi(std::getenv("QUORVANE_TEST_WIDTH"));
    const int height = std::atoi(std::getenv("QUORVANE_TEST_HEIGHT"));
    const int scale = std::atoi(std::getenv("QUORVANE_TEST_SCALE"));
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "WaylandTest";
    EXPECT_NE(0, RegisterClassExA(&wc));
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    HWND hWnd = CreateWindowExA(0, "WaylandTest", "Quorvane Test", style, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
    if (!hWnd)
        return 5;
    // The screen is the output's mode in physical pixels, the resolution 96 x the scale.
    EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(height, GetSystemMetrics(SM_CYSCREEN));
    HDC desktop = GetDC(nullptr);
    EXPECT_EQ(96 * scale, GetDeviceCaps(desktop, LOGPIXELSY));
    // The demo's font at that resolution was prepared on the layer's thread when the compositor
    // answered: the call takes it instead of starting fontconfig and FreeType itself.
    LOGFONTA lf = {};
    lf.lfHeight = -MulDiv(10, GetDeviceCaps(desktop, LOGPIXELSY), 72);
    lf.lfWeight = FW_BOLD;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    EXPECT_NE(nullptr, font);
    EXPECT_EQ(1, gdi::preparedFontsTaken());
    DeleteObject(font);
    ReleaseDC(nullptr, desktop);

    // WM_SIZE arrives inside the placing call, before it returns.
    size_t mark = g_sent.size();
    MoveWindow(hWnd, width / 4, height / 4, width / 2, height / 2, TRUE);
    EXPECT_EQ(std::to_string(width / 2) + "x" + std::to_string(height / 2), lastSize(mark));

    HDC dc = GetDC(hWnd);
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 24;
    const int format = ChoosePixelFormat(dc, &pfd);
    EXPECT_NE(0, format);
    EXPECT_TRUE(SetPixelFormat(dc, format, &pfd));
    HGLRC rc = wglCreateContext(dc);
    EXPECT_TRUE(rc && wglMakeCurrent(dc, rc));
    EXPECT_NE(nullptr, wglGetProcAddress("glGenFramebuffersEXT"));
    EXPECT_NE(nullptr, wglGetProcAddress("wglSwapIntervalEXT"));

    mark = g_sent.size();
    ShowWindow(hWnd, SW_SHOWNORMAL);
    EXPECT_EQ(std::to_string(width / 2) + "x" + std::to_string(height / 2), lastSize(mark));
    // Activation follows the compositor's, which comes with the first content.
    EXPECT_TRUE(pumpUntil(WM_ACTIVATE, WA_ACTIVE, mark, 5000ms));
    glClearColor(0.3f, 0.5f, 0.9f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(SwapBuffers(dc));

    // Full screen as the demo asks for it, on the output and back.
    SetWindowLongA(hWnd, GWL_STYLE, WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    mark = g_sent.size();
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, width, height, SWP_SHOWWINDOW);
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), lastSize(mark));
    RECT client = {};
    GetClientRect(hWnd, &client);
    EXPECT_EQ(width, client.right);
    EXPECT_EQ(height, client.bottom);
    SetWindowLongA(hWnd, GWL_STYLE, LONG(style));
    SetWindowPos(hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    SetWindowPos(hWnd, HWND_NOTOPMOST, width / 4, height / 4, width / 2, height / 2,
                 SWP_SHOWWINDOW);
    GetClientRect(hWnd, &client);
    EXPECT_EQ(width / 2, client.right);
    EXPECT_EQ(std::to_string(width / 2) + "x" + std::to_string(height / 2), lastSize(0));

    // Full screen the compositor decides on by itself is followed, and its end too.
    mark = g_sent.size();
    EXPECT_EQ(0, std::system("swaymsg -q '[title=\"Quorvane Test\"] fullscreen enable'"));
    EXPECT_TRUE(pumpUntil(WM_SIZE, SIZE_RESTORED, mark, 5000ms));
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), lastSize(mark));
    mark = g_sent.size();
    EXPECT_EQ(0, std::system("swaymsg -q '[title=\"Quorvane Test\"] fullscreen disable'"));
    EXPECT_TRUE(pumpUntil(WM_SIZE, SIZE_RESTORED, mark, 5000ms));
    EXPECT_EQ(std::to_string(width / 2) + "x" + std::to_string(height / 2), lastSize(mark));

    // Keys: ESC is WM_KEYDOWN and, translated, the character 27; ALT+ENTER a system key.
    mark = g_sent.size();
    EXPECT_EQ(0, std::system("wtype -k Escape"));
    EXPECT_TRUE(pumpUntil(WM_CHAR, 27, mark, 5000ms));
    mark = g_sent.size();
    EXPECT_EQ(0, std::system("wtype -M alt -k Return -m alt"));
    EXPECT_TRUE(pumpUntil(WM_SYSKEYDOWN, VK_RETURN, mark, 5000ms));

    // The error box: a window of its own, ended by ENTER once it is there.
    EXPECT_EQ(0, std::system("(for i in $(seq 100); do swaymsg -t get_tree | grep -q "
                             "'\"name\": \"Error\"' && break; sleep 0.1; done; "
                             "wtype -k Return) >/dev/null 2>&1 &"));
    EXPECT_EQ(IDOK, MessageBoxA(hWnd, "Something failed.", "Error", MB_OK | MB_ICONERROR));

    // The compositor's close: WM_CLOSE, then the window is destroyed.
    mark = g_sent.size();
    EXPECT_EQ(0, std::system("swaymsg -q '[title=\"Quorvane Test\"] kill'"));
    EXPECT_TRUE(pumpUntil(WM_DESTROY, 0, mark, 5000ms));
    EXPECT_NE(std::find_if(g_sent.begin() + long(mark), g_sent.end(),
                           [](const Sent& m) { return m.message == WM_CLOSE; }),
              g_sent.end());
    EXPECT_FALSE(IsWindow(hWnd));
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(rc);
    UnregisterClassA("WaylandTest", nullptr);
    return ::testing::Test::HasFailure() ? 4 : 3;
}

} // namespace

TEST(WaylandWin32, WindowsMessagesAndTheBoxOnTheOutputAtEachScale) {
    if (std::getenv("QUORVANE_WAYLAND_WIN32_CHILD"))
        std::exit(win32Child());
    if (!toolsPresent())
        GTEST_SKIP() << "sway, swaymsg, wtype, grim or setpriv is not installed";
    struct Case {
        int width, height, scale;
    } cases[] = {{1920, 1080, 1}, {3840, 2160, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        Sway sway(c.width, c.height, c.scale);
        ASSERT_TRUE(sway.up()) << sway.failure();
        std::vector<std::pair<std::string, std::string>> environment = sway.environment();
        environment.emplace_back("QUORVANE_WAYLAND_WIN32_CHILD", "1");
        environment.emplace_back("QUORVANE_TEST_WIDTH", std::to_string(c.width));
        environment.emplace_back("QUORVANE_TEST_HEIGHT", std::to_string(c.height));
        environment.emplace_back("QUORVANE_TEST_SCALE", std::to_string(c.scale));
        ChildProcess child = test_support::startThisBinary("WaylandWin32.*", "", environment);
        ASSERT_TRUE(child.wait(90000ms)) << child.standardOutput() << child.standardError();
        EXPECT_TRUE(child.exited() && child.exitCode() == 3)
            << child.describeStatus() << "\n"
            << child.standardOutput() << child.standardError();
    }
}

// Two outputs, of scale 1 (1280 x 720) and 2 (1600 x 900), of a sway nested in another (whose
// window of an output closed unplugs it): a window renders at the scale of the output it is on
// (the higher one while it is across both), at the same logical size, and hears its buffer's
// size as WM_SIZE; when the primary output goes away, the windows hear WM_DISPLAYCHANGE with the
// next one's size and the window there follows its scale.
TEST(WaylandOutputs, AWindowFollowsTheScaleOfItsOutputAndTheScreenItsChanges) {
    if (std::getenv("QUORVANE_WAYLAND_OUTPUTS_CHILD")) {
        ASSERT_TRUE(wayland::connect());
        Window w(640, 360, 0xE04020);
        ASSERT_TRUE(w.showAndDraw());
        wayland::Surface* s = wayland::surfaceOf(w.surface);
        ASSERT_TRUE(dispatchUntil([&] { return w.record.active; }, 5000ms));
        EXPECT_EQ(1.0, wayland::scale(s));
        // The window's colour on an output, as width and height in its physical pixels.
        const auto extentOn = [](const char* output) {
            test_support::TemporaryDirectory dir("quorvane-grim");
            const std::string file = dir.path() + "/shot.ppm";
            const std::string grim = "grim -t ppm -o " + std::string(output) + " " + file;
            if (std::system(grim.c_str()) != 0)
                return Extent{};
            const test_support::Image image = test_support::readPpm(file);
            Screenshot shot{image.width, image.height, image.rgb};
            return extentOf(shot, 0xE04020);
        };
        const auto moveTo = [&](const char* output, double scale) {
            // In the middle of that output: sway keeps the place it had in the layout.
            const std::string move = "swaymsg -q '[title=\"^Quorvane Test$\"] move output " +
                                     std::string(output) + ", move position center'";
            EXPECT_EQ(0, std::system(move.c_str()));
            EXPECT_TRUE(dispatchUntil([&] { return wayland::scale(s) == scale; }, 5000ms))
                << "on " << output << " the scale is " << wayland::scale(s);
        };

        moveTo("WL-2", 2.0);
        EXPECT_EQ(1280, w.record.width) << "WM_SIZE in the buffer's pixels";
        EXPECT_EQ(720, w.record.height);
        w.pixels.assign(1280 * 720, 0xE04020);
        EXPECT_TRUE(w.drawUntilPainted());
        Extent e = extentOn("WL-2");
        EXPECT_EQ(1280, e.width) << "640 x 360 logical at scale 2";
        EXPECT_EQ(720, e.height);

        moveTo("WL-1", 1.0);
        EXPECT_EQ(640, w.record.width);
        EXPECT_EQ(360, w.record.height);
        w.pixels.assign(640 * 360, 0xE04020);
        EXPECT_TRUE(w.drawUntilPainted());
        e = extentOn("WL-1");
        EXPECT_EQ(640, e.width);
        EXPECT_EQ(360, e.height);

        // Across both outputs: the higher scale, so that it is sharp on either; all on the first
        // again: its scale.
        EXPECT_EQ(0, std::system("swaymsg -q '[title=\"^Quorvane Test$\"] move absolute position "
                                 "1000 100'"));
        EXPECT_TRUE(dispatchUntil([&] { return wayland::scale(s) == 2.0; }, 5000ms))
            << "across both outputs the scale is " << wayland::scale(s);
        EXPECT_EQ(1280, w.record.width);
        moveTo("WL-1", 1.0);
        EXPECT_EQ(640, w.record.width);

        // The scale of the output the window is on changes, and back.
        for (int scale : {2, 1}) {
            const std::string rescale = "swaymsg -q output WL-1 scale " + std::to_string(scale);
            EXPECT_EQ(0, std::system(rescale.c_str()));
            EXPECT_TRUE(dispatchUntil([&] { return wayland::scale(s) == scale; }, 5000ms))
                << "at WL-1's scale " << scale << " the window's is " << wayland::scale(s);
            EXPECT_EQ(640 * scale, w.record.width);
            EXPECT_EQ(360 * scale, w.record.height);
        }
        EXPECT_EQ(0u, std::count_if(g_heard.begin(), g_heard.end(), [](const Heard& m) {
                      return m.message == WM_DISPLAYCHANGE;
                  })) << "a scale leaves the screen's size as it is";

        // The primary output unplugged: the other one, of scale 2, is the screen now and has the
        // window.
        g_heard.clear();
        const std::string unplug = "swaymsg -q -s " +
                                   shellQuote(std::getenv("QUORVANE_TEST_PARENT_SWAYSOCK")) +
                                   " '[title=\"^wlroots - WL-1$\"] kill'";
        EXPECT_EQ(0, std::system(unplug.c_str()));
        EXPECT_TRUE(dispatchUntil(
            [&] {
                for (const Heard& m : g_heard)
                    if (m.hwnd == w.hWnd && m.message == WM_DISPLAYCHANGE)
                        return true;
                return false;
            },
            5000ms))
            << "no WM_DISPLAYCHANGE";
        for (const Heard& m : g_heard)
            if (m.message == WM_DISPLAYCHANGE) {
                EXPECT_EQ(32u, m.wParam);
                EXPECT_EQ(1600, LOWORD(m.lParam));
                EXPECT_EQ(900, HIWORD(m.lParam));
            }
        EXPECT_EQ(1600, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_EQ(900, GetSystemMetrics(SM_CYSCREEN));
        EXPECT_TRUE(dispatchUntil([&] { return wayland::scale(s) == 2.0; }, 5000ms));
        EXPECT_EQ(1280, w.record.width);
        EXPECT_EQ(720, w.record.height);
        std::exit(::testing::Test::HasFailure() ? 4 : 3);
    }
    if (!toolsPresent())
        GTEST_SKIP() << "sway, swaymsg, wtype, grim or setpriv is not installed";
    test_support::WaylandSession parent(std::vector<test_support::SwayOutput>{{2944, 964, 1}});
    ASSERT_EQ("", parent.missingTool() + parent.failure());
    test_support::WaylandSession sway(
        std::vector<test_support::SwayOutput>{{1280, 720, 1}, {1600, 900, 2}}, &parent);
    ASSERT_EQ("", sway.failure());
    std::vector<std::pair<std::string, std::string>> environment = sway.environment();
    environment.emplace_back("QUORVANE_TEST_PARENT_SWAYSOCK", parent.swaySocket());
    environment.emplace_back("QUORVANE_WAYLAND_OUTPUTS_CHILD", "1");
    environment.emplace_back("QUORVANE_PLATFORM", "wayland");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ChildProcess child({self, "--gtest_filter=WaylandOutputs.*"}, "", environment);
    ASSERT_TRUE(child.wait(60000ms)) << "the child stalled:\n" << child.standardOutput();
    EXPECT_TRUE(child.exited() && child.exitCode() == 3)
        << child.describeStatus() << "\n"
        << child.standardOutput() << child.standardError();
}

// A full-screen switch waits for the compositor's answer, not for a size it may not give: on
// mutter (libdecor's frame) and on KWin at 150 % (the output's scale a fraction), each switch
// returns once the compositor has said full screen, or windowed, and the size it gave is the
// output's and then the window's again. The wait allowed is a minute: a switch that waited for a
// size of its own reckoning would run it out.
TEST(WaylandFullScreen, ASwitchWaitsForTheCompositorsAnswerNotForASizeOnGnomeAndKde) {
    if (std::getenv("QUORVANE_WAYLAND_SWITCH_CHILD")) {
        ASSERT_TRUE(wayland::connect());
        setenv("QUORVANE_PLATFORM", "wayland", 1);
        wayland::setFullScreenTimeout(60000);
        Window w(960, 540);
        ASSERT_TRUE(w.surface);
        ASSERT_TRUE(w.showAndDraw());
        wayland::Surface* s = wayland::surfaceOf(w.surface);
        for (bool on : {true, false, true, false}) {
            const auto begun = std::chrono::steady_clock::now();
            const bool answered = wayland::setFullScreen(w.surface, on);
            const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - begun)
                                       .count();
            int width = 0, height = 0;
            wayland::size(s, &width, &height);
            std::printf("%s %d %lld %dx%d %d\n", on ? "on" : "off", answered ? 1 : 0, took, width,
                        height, wayland::fullScreen(s) ? 1 : 0);
            std::fflush(stdout);
        }
        std::exit(3);
    }
    const struct {
        test_support::WaylandDesktopKind kind;
        double scale;
    } cases[] = {{test_support::WaylandDesktopKind::Gnome, 1.0},
                 {test_support::WaylandDesktopKind::Kde, 1.5}};
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(test_support::waylandDesktopName(c.kind));
        test_support::WaylandDesktop desktop(c.kind, 1920, 1080, c.scale);
        if (!desktop.missingTool().empty())
            GTEST_SKIP() << desktop.missingTool() << " is not installed";
        ASSERT_EQ("", desktop.failure());
        std::vector<std::pair<std::string, std::string>> environment = desktop.environment();
        environment.emplace_back("QUORVANE_WAYLAND_SWITCH_CHILD", "1");
        ChildProcess child({self, "--gtest_filter=WaylandFullScreen.*"}, "", environment);
        ASSERT_TRUE(child.wait(300000ms)) << child.standardOutput();
        ASSERT_TRUE(child.exited() && child.exitCode() == 3)
            << child.describeStatus() << "\n"
            << child.standardOutput() << child.standardError();
        std::istringstream lines(child.standardOutput());
        int switches = 0;
        for (std::string line; std::getline(lines, line);) {
            char state[8] = {};
            int answered = 0, width = 0, height = 0, full = 0;
            long long took = 0;
            if (std::sscanf(line.c_str(), "%7s %d %lld %dx%d %d", state, &answered, &took, &width,
                            &height, &full) != 6)
                continue;
            ++switches;
            const bool on = std::strcmp(state, "on") == 0;
            SCOPED_TRACE(line);
            EXPECT_EQ(1, answered) << "the compositor did not answer";
            EXPECT_EQ(on ? 1 : 0, full);
            EXPECT_LT(took, 10000) << "the switch waited for a size the compositor did not give";
            EXPECT_EQ(on ? 1920 : 960, width);
            EXPECT_EQ(on ? 1080 : 540, height);
        }
        EXPECT_EQ(4, switches) << child.standardOutput();
    }
}
