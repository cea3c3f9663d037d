// A long run of the program's own message loop: random drags with all three buttons, H, V and
// ALT+ENTER posted after each frame it presents. Resident memory and the GL objects alive in the
// context stay as they were at frame 100.
// QUORVANE_SOAK_FRAMES sets the number of frames (default 1500), for long runs by hand.
#include "platform/testing.h"
#include "src/demo.h"
#include "tests/support/gl_window.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

// ASan keeps freed blocks resident in a quarantine of up to 256 MiB. The driver frees and
// allocates a few every frame (about thirty, none of them the demo's) and its window buffers at
// every full-screen switch, so the quarantine alone would grow resident memory for thousands of
// frames. Without it, resident memory is what is in use; ASAN_OPTIONS can still override.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0";
}

namespace {

// Kibibytes, from /proc/self/status; -1 when it cannot be read.
long residentKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

struct GLObjects {
    int textures = 0, renderbuffers = 0, framebuffers = 0, lists = 0;
    bool operator==(const GLObjects& o) const {
        return textures == o.textures && renderbuffers == o.renderbuffers &&
               framebuffers == o.framebuffers && lists == o.lists;
    }
};

std::ostream& operator<<(std::ostream& out, const GLObjects& o) {
    return out << o.textures << " textures, " << o.renderbuffers << " renderbuffers, "
               << o.framebuffers << " framebuffers, " << o.lists << " lists";
}

typedef GLboolean(APIENTRY* IsObjectProc)(GLuint name);

// Names the driver hands out count up from 1, so a leak per frame or per toggle shows here.
const GLuint HIGHEST_NAME = 64;

GLObjects liveObjects() {
    static const IsObjectProc isRenderbuffer = reinterpret_cast<IsObjectProc>(
        reinterpret_cast<void (*)()>(wglGetProcAddress("glIsRenderbufferEXT")));
    static const IsObjectProc isFramebuffer = reinterpret_cast<IsObjectProc>(
        reinterpret_cast<void (*)()>(wglGetProcAddress("glIsFramebufferEXT")));
    GLObjects live;
    for (GLuint name = 1; name <= HIGHEST_NAME; ++name) {
        live.textures += glIsTexture(name) == GL_TRUE;
        live.lists += glIsList(name) == GL_TRUE;
        if (isRenderbuffer)
            live.renderbuffers += isRenderbuffer(name) == GL_TRUE;
        if (isFramebuffer)
            live.framebuffers += isFramebuffer(name) == GL_TRUE;
    }
    return live;
}

// Random input, one step per frame: a drag with one button runs over several frames, the keys
// come now and then. Never ESC: the run must not end.
class InputStorm {
public:
    explicit InputStorm(unsigned seed) : m_random(seed) {}

    void step(HWND hWnd) {
        if (m_dragMoves > 0) {
            m_x += pick(-40, 40);
            m_y += pick(-40, 40);
            PostMessageA(hWnd, WM_MOUSEMOVE, m_buttonFlag, MAKELPARAM(m_x, m_y));
            if (--m_dragMoves == 0)
                PostMessageA(hWnd, m_upMessage, 0, MAKELPARAM(m_x, m_y));
            return;
        }
        const int roll = pick(0, 999);
        if (roll < 40) {
            static const struct {
                UINT down, up;
                WPARAM flag;
            } buttons[] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                           {WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
                           {WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON}};
            const auto& b = buttons[pick(0, 2)];
            m_x = pick(0, g_windowWidth - 1);
            m_y = pick(0, g_windowHeight - 1);
            m_buttonFlag = b.flag;
            m_upMessage = b.up;
            m_dragMoves = pick(1, 30);
            PostMessageA(hWnd, b.down, b.flag, MAKELPARAM(m_x, m_y));
        } else if (roll < 50) {
            PostMessageA(hWnd, WM_CHAR, pick(0, 1) ? 'H' : 'h', 1);
        } else if (roll < 55) {
            PostMessageA(hWnd, WM_CHAR, pick(0, 1) ? 'V' : 'v', 1);
        } else if (roll < 65) {
            // ALT held: the context code (bit 29).
            PostMessageA(hWnd, WM_SYSKEYDOWN, VK_RETURN, LPARAM(1) | LPARAM(1) << 29);
        }
    }

    // Releases the button of a drag still in progress.
    void finishDrag(HWND hWnd) {
        if (m_dragMoves > 0)
            PostMessageA(hWnd, m_upMessage, 0, MAKELPARAM(m_x, m_y));
        m_dragMoves = 0;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::mt19937 m_random;
    int m_dragMoves = 0;
    int m_x = 0, m_y = 0;
    WPARAM m_buttonFlag = 0;
    UINT m_upMessage = 0;
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test_support::openShownDemoWindow());
    }
    void TearDown() override {
        if (g_isFullScreen)
            toggleFullScreen();
        test_support::closeShownDemoWindow();
    }
};

// A hung loop ends the binary (SIGALRM) instead of waiting for the suite's time-out.
const unsigned LOOP_TIMEOUT_SECONDS = 580; // under the suite's 600

int framesToRun() {
    const char* text = std::getenv("QUORVANE_SOAK_FRAMES");
    const long frames = text ? std::strtol(text, nullptr, 10) : 0;
    return frames >= 100 ? int(frames) : 1500;
}

TEST_F(Soak, MemoryAndGLObjectsStayFlatFromFrame100) {
    // glibc raises its mmap threshold each time a large mapped block is freed, after which the
    // driver's full-screen buffers come from the heap and stay resident once freed. A fixed
    // threshold keeps them mapped, so resident memory shows what is really held.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    const int frames = framesToRun();
    struct Checkpoint {
        int frame;
        long residentKiB;
        GLObjects objects;
    };
    std::vector<Checkpoint> checkpoints;
    checkpoints.reserve(16);
    int nextCheckpoint = 100;

    InputStorm storm(20240601u);
    int windowedFor = 1; // shown windowed
    int switches = 0;
    int helpChanges = 0;
    bool helpShown = g_displayHelp;
    // Printed as they come, for long runs.
    auto record = [&](int frame) {
        glFinish();
        const Checkpoint c = {frame, residentKiB(), liveObjects()};
        checkpoints.push_back(c);
        const long growth = c.residentKiB - checkpoints.front().residentKiB;
        std::printf("soak: frame %7d: resident %6ld KiB (%+ld), %d textures, %d renderbuffers, "
                    "%d framebuffers, %d lists\n",
                    c.frame, c.residentKiB, growth, c.objects.textures, c.objects.renderbuffers,
                    c.objects.framebuffers, c.objects.lists);
        std::fflush(stdout);
    };

    // Measured in the windowed mode only, a few frames after any switch: full screen has a back
    // buffer four times the size, and the driver lets the old one go a frame or two late.
    const int SETTLE_FRAMES = 10;
    int frame = 0;
    int settleFrames = -1; // counting down to the last checkpoint once the storm is over
    bool endedByTest = false;
    // After each frame the loop presents: the bookkeeping, then the storm's next step, which
    // the loop takes in before its next frame.
    platform_testing::setPresentHook([&] {
        ++frame;
        switches += windowedFor == 0 && !g_isFullScreen;
        windowedFor = g_isFullScreen ? 0 : windowedFor + 1;
        helpChanges += g_displayHelp != helpShown;
        helpShown = g_displayHelp;
        if (settleFrames < 0) {
            if (frame >= nextCheckpoint && windowedFor >= SETTLE_FRAMES) {
                record(frame);
                while (nextCheckpoint <= frame)
                    nextCheckpoint *= 10;
            }
            if (frame < frames) {
                storm.step(g_hWnd);
                return;
            }
            storm.finishDrag(g_hWnd);
            if (g_isFullScreen)
                PostMessageA(g_hWnd, WM_SYSKEYDOWN, VK_RETURN, LPARAM(1) | LPARAM(1) << 29);
            settleFrames = SETTLE_FRAMES;
        } else if (--settleFrames == 0) {
            record(frame);
            endedByTest = true;
            PostQuitMessage(0);
        }
    });
    // The loop waits without focus; nothing takes it here, so a wait would last for ever.
    alarm(LOOP_TIMEOUT_SECONDS);
    MSG msg = {};
    runMessageLoop(msg);
    alarm(0);
    platform_testing::setPresentHook(nullptr);
    const bool quit = !endedByTest;
    ASSERT_FALSE(quit) << "the run ended by itself";
    std::printf("soak: %d returns from full screen, %d help switches\n", switches, helpChanges);
    EXPECT_GT(switches, 0);
    EXPECT_GT(helpChanges, 0);
    ASSERT_GE(checkpoints.size(), 2u);
    EXPECT_EQ(GL_NO_ERROR, glGetError());

    const Checkpoint& first = checkpoints.front();
    ASSERT_GT(first.residentKiB, 0);
    EXPECT_GT(first.objects.framebuffers + first.objects.textures, 0) << "nothing was counted";
    for (const Checkpoint& c : checkpoints)
        EXPECT_EQ(first.objects, c.objects) << "at frame " << c.frame;
    // Less than one lost full-screen back buffer (1920 x 1080 x 4 bytes, 8 MiB); the rest is
    // slack for the allocators' and the driver's caches.
    const Checkpoint& last = checkpoints.back();
    EXPECT_LT(last.residentKiB - first.residentKiB, 8 * 1024)
        << "resident memory grew from " << first.residentKiB << " KiB at frame 100 to "
        << last.residentKiB << " KiB at frame " << last.frame;
}

} // namespace
