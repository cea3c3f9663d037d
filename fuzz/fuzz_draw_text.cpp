// libFuzzer target: arbitrary bytes as text inside a text pass (fuzz/draw_text_input.h has the
// input format), with the demo's GL context on a hidden window and the overlay's font.
#include "fuzz/draw_text_input.h"

#include "src/demo.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_draw_text: %s\n", what);
    std::abort();
}

void setUp() {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "FuzzDrawTextClass";
    if (!RegisterClassExA(&wc))
        fail("RegisterClassExA failed (no X server?)");
    g_hWnd = createMainWindow(wc);
    if (!g_hWnd)
        fail("the window could not be created");
    try {
        createGLContext();
    } catch (const std::exception& error) {
        fail(error.what());
    }
    if (!g_font.create("Arial", 10))
        fail("the font could not be created");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_input::DrawTextHarness* harness = [] {
        setUp();
        return new fuzz_input::DrawTextHarness;
    }();
    const std::string failure = harness->run(data, size);
    if (!failure.empty())
        fail(failure.c_str());
    return 0;
}
