// libFuzzer target: message sequences into the main window's procedure and the mouse controller
// (fuzz/window_messages_input.h has the input format). The window is real, on the Xvfb that the
// test support starts at static initialisation; no GL context is needed by the procedure (V
// reaches a swap control that answers FALSE without a current context).
#include "fuzz/window_messages_input.h"

#include <cstdio>
#include <cstdlib>

namespace {
fuzz_input::MessageHarness* harness() {
    static fuzz_input::MessageHarness* h = [] {
        auto* created = new fuzz_input::MessageHarness;
        if (!created->registerClass()) {
            std::fprintf(stderr, "fuzz_window_messages: RegisterClassExA failed (no X server?)\n");
            std::abort();
        }
        return created;
    }();
    return h;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = harness()->run(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "fuzz_window_messages: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
