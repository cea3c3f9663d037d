// The X11 back end's error traps against a real X server: an error belongs to the scope whose
// request failed, whenever it arrives.
#include <gtest/gtest.h>

#include "platform/linux/x11/display.h"
#include "tests/support/platform_window.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace platform_window;
using namespace std::chrono_literals;

TEST(PlatformXErrors, AnErrorBelongsToTheScopeWhoseRequestFailed) {
    inChild(defaultDisplay(), [] {
        // The back-end choice opens the connection.
        Display* d = backend::current() ? x11::display() : nullptr;
        ASSERT_NE(nullptr, d);
        // A window that no longer exists: every request on it fails with BadWindow.
        const Window gone = XCreateSimpleWindow(d, x11::root(), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(d, gone);
        XSync(d, False);
        FILE* captured = std::tmpfile();
        ASSERT_NE(nullptr, captured);
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        dup2(fileno(captured), STDERR_FILENO);
        auto reported = [&] {
            std::fflush(stderr);
            std::string text(4096, '\0');
            text.resize(pread(fileno(captured), &text[0], text.size(), 0) > 0
                            ? std::strlen(text.c_str())
                            : 0);
            EXPECT_EQ(0, ftruncate(fileno(captured), 0));
            lseek(STDERR_FILENO, 0, SEEK_SET); // the offset is shared with the file's own
            return text;
        };

        XMapWindow(d, gone); // before the trap: reported, not the trap's
        {
            x11::ErrorTrap trap;
            XNoOp(d);
            EXPECT_FALSE(trap.failed()) << "an earlier request's error";
        }
        EXPECT_NE(std::string::npos, reported().find("X error 3 (BadWindow")) << "reported";

        {
            x11::ErrorTrap outer;
            XMapWindow(d, gone);
            {
                x11::ErrorTrap inner;
                XNoOp(d);
                EXPECT_FALSE(inner.failed()) << "the outer scope's request";
            }
            EXPECT_TRUE(outer.failed());
            EXPECT_EQ(BadWindow, outer.errorCode());
        }
        EXPECT_EQ("", reported()) << "trapped errors are not reported";

        {
            // A reply read after the failing request has brought its error along: the check
            // knows without a sync of its own.
            x11::ErrorTrap trap;
            XMapWindow(d, gone);
            XInternAtom(d, "WM_NAME", False);
            EXPECT_TRUE(trap.failed());
        }

        {
            x11::ErrorTrap dropped(x11::ErrorTrap::End::Drop);
            XMapWindow(d, gone);
        }
        {
            x11::ErrorTrap later;
            XNoOp(d);
            EXPECT_FALSE(later.failed()) << "the dropped scope's error";
        }
        XSync(d, False);
        EXPECT_EQ("", reported()) << "a dropped error is not reported either";

        dup2(saved, STDERR_FILENO);
        close(saved);
        std::fclose(captured);
    });
}
