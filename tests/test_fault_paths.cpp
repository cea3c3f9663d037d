// Every way start-up can fail, each in a process of its own (this binary run again with the case
// named in QUORVANE_FAULT_CASE), so that it starts clean and LeakSanitizer checks it at exit: the
// exact box text or assertion, the exit status, and nothing left behind by the failure - no
// window, no device or rendering context, no framebuffer object, no GDI object.
#include <gtest/gtest.h>

#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/user32_window_internal.h"
#include "platform/linux/x11/display.h"
#include "platform/testing.h"
#include "src/demo.h"
#include "src/gl_font.h"
#include "tests/support/e2e.h"
#include "tests/support/gl_font_access.h"
#include "tests/support/x_server.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform_testing::Fault;
using namespace test_support;

const char* const CASE_VARIABLE = "QUORVANE_FAULT_CASE";
const char* const HEADING = "Application initialization failed!\n\n";
const char* const MULTISAMPLE_WARNING =
    "GL_EXT_framebuffer_multisample is not supported.\nMultisampling disabled.";
const char* const SINGLE_SAMPLE = "-GL_EXT_framebuffer_multisample";

enum class Outcome {
    Failure,  // one box with the heading and the message, exit status 1
    Silent,   // no box, exit status 1
    Warning,  // one warning box, start-up goes on; the window is closed, exit status 0
    Assertion // the assertion's line on standard error, ended by SIGABRT
};

struct FaultCase {
    const char* name;
    Outcome outcome;
    const char* text; // the message after the heading, the warning, or the assertion's line
    const char* extensionOverride; // MESA_EXTENSION_OVERRIDE, or null
    void (*arrange)();
    GLenum status; // framebuffer status override, 0 for none
};

void none() {}
template <Fault F> void fail() {
    platform_testing::setFault(F, true);
}
void fewerSamples() {
    platform_testing::setGrantedSamplesOverride(2);
} // of llvmpipe's 4
void hideGenFramebuffers() {
    platform_testing::hideProcAddress("glGenFramebuffersEXT");
}

#define STATUS_CASE(name, status, text)                                                            \
    { name, Outcome::Failure, text, nullptr, none, status }
#define STATUS_CASE_SINGLE(name, status, text)                                                     \
    { name, Outcome::Failure, text, SINGLE_SAMPLE, none, status }

const FaultCase CASES[] = {
    {"RegisterClassEx", Outcome::Silent, "", nullptr, fail<Fault::RegisterClassEx>, 0},
    {"CreateWindowEx", Outcome::Silent, "", nullptr, fail<Fault::CreateWindowEx>, 0},
    {"GetDC", Outcome::Failure, "GetDC() failed.", nullptr, fail<Fault::GetDC>, 0},
    {"GetVersionEx", Outcome::Failure, "GetVersionEx() failed.", nullptr, fail<Fault::GetVersionEx>,
     0},
    {"ChoosePixelFormat", Outcome::Failure, "SetPixelFormat() failed.", nullptr,
     fail<Fault::ChoosePixelFormat>, 0},
    {"SetPixelFormat", Outcome::Failure, "SetPixelFormat() failed.", nullptr,
     fail<Fault::SetPixelFormat>, 0},
    {"wglCreateContext", Outcome::Failure, "wglCreateContext() failed.", nullptr,
     fail<Fault::wglCreateContext>, 0},
    {"wglMakeCurrent", Outcome::Failure, "wglMakeCurrent() failed.", nullptr,
     fail<Fault::wglMakeCurrent>, 0},
    {"NoFramebufferObject", Outcome::Failure,
     "Required extension not supported: GL_EXT_framebuffer_object.", "-GL_EXT_framebuffer_object",
     none, 0},
    {"NoTextureRectangle", Outcome::Failure,
     "Required extension not supported: GL_ARB_texture_rectangle.", "-GL_ARB_texture_rectangle",
     none, 0},
    {"NoMultisample", Outcome::Warning, MULTISAMPLE_WARNING, SINGLE_SAMPLE, none, 0},
    // Mesa lists GL_EXT_framebuffer_blit among the extensions every driver has, and switching
    // one of those off switches them all off: the framebuffer-object check fails first.
    {"NoBlitOverride", Outcome::Failure,
     "Required extension not supported: GL_EXT_framebuffer_object.", "-GL_EXT_framebuffer_blit",
     none, 0},
    STATUS_CASE("IncompleteAttachment", GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT,
                "Setup FBO failed. Duplicate attachment."),
    STATUS_CASE("MissingAttachment", GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT,
                "Setup FBO failed. Missing attachment."),
    STATUS_CASE("Dimensions", GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT,
                "Setup FBO failed. Attached images must have the same dimensions."),
    STATUS_CASE("Formats", GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT,
                "Setup FBO failed. Attached images must have the same format."),
    STATUS_CASE("DrawBuffer", GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT,
                "Setup FBO failed. Missing draw buffer."),
    STATUS_CASE("ReadBuffer", GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT,
                "Setup FBO failed. Missing read buffer."),
    STATUS_CASE("Unsupported", GL_FRAMEBUFFER_UNSUPPORTED_EXT,
                "Setup FBO failed. Unsupported framebuffer format."),
    STATUS_CASE("Multisample", GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE_EXT,
                "Setup FBO failed. Attached images must have the same number of samples."),
    STATUS_CASE("UnknownStatus", 0x8CD8, "Setup FBO failed. Fatal error."),
    // The single-sample build obtains other objects before its check fails.
    STATUS_CASE_SINGLE("SingleSampleUnsupported", GL_FRAMEBUFFER_UNSUPPORTED_EXT,
                       "Setup FBO failed. Unsupported framebuffer format."),
    STATUS_CASE_SINGLE("SingleSampleMissingAttachment",
                       GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT,
                       "Setup FBO failed. Missing attachment."),
    {"FewerSamplesGranted", Outcome::Assertion,
     "Assertion failed: g_fboSamples >= samples, unit main", nullptr, fewerSamples, 0},
    {"MissingEntryPoint", Outcome::Assertion,
     "Assertion failed: pfnGenFramebuffersEXT != 0, unit GL_EXT_framebuffer_object", nullptr,
     hideGenFramebuffers, 0},
    {"CreateFontIndirect", Outcome::Failure, "Failed to create font.", nullptr,
     fail<Fault::CreateFontIndirect>, 0},
    {"CreateCompatibleDC", Outcome::Failure, "Failed to create font.", nullptr,
     fail<Fault::CreateCompatibleDC>, 0},
    {"CreateDIBSection", Outcome::Failure, "Failed to create font.", nullptr,
     fail<Fault::CreateDIBSection>, 0},
};

// ---- The child side ---------------------------------------------------------------------------

const char* const REPORT = "fault-path: ";

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void report(const std::string& line) {
    std::fprintf(stderr, "%s%s\n", REPORT, line.c_str());
    std::fflush(stderr);
}

// Top-level windows on this process's own server (nobody else draws on it).
int windowsOnTheServer() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return -1;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    if (children)
        XFree(children);
    XCloseDisplay(d);
    return static_cast<int>(count);
}

// What the failed (or closed) start-up left behind, one report line per kind.
void reportLeftovers() {
    auto left = [](const char* what, long count) {
        if (count != 0)
            report(std::string("left ") + what + " " + std::to_string(count));
    };
    left("device context", g_hDC != NULL);
    left("rendering context", g_hRC != NULL);
    left("current context", wglGetCurrentContext() != NULL);
    left("framebuffer handles", (g_fbo != 0) + (g_fboResolve != 0));
    left("renderbuffer handles", (g_fboColorBuffer != 0) + (g_fboDepthBuffer != 0));
    left("texture handle", g_fboTexture != 0);
    left("display list", g_fullScreenQuadList != 0);
    left("font texture", GLFontTestAccess::texture(g_font) != 0);
    left("font handle", GLFontTestAccess::font(g_font) != NULL);
    // Every object the wrappers handed out was deleted again (one name per call).
    left("framebuffers not deleted",
         platform_testing::entryPointCalls("glGenFramebuffersEXT") -
             platform_testing::entryPointCalls("glDeleteFramebuffersEXT"));
    left("renderbuffers not deleted",
         platform_testing::entryPointCalls("glGenRenderbuffersEXT") -
             platform_testing::entryPointCalls("glDeleteRenderbuffersEXT"));
    left("GDI objects", gdi::liveObjectCount());
    left("memory contexts", gdi::memoryContextCount());
    left("windows", user32::windowCount());
    left("X windows", windowsOnTheServer());
}

const FaultCase* findCase(const char* name) {
    for (const FaultCase& c : CASES)
        if (name && std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

// Disabled: only the child processes of FaultPaths.EachEndsWithItsMessageStatusAndNothingLeft
// run it, one case each.
TEST(FaultPathChild, DISABLED_Run) {
    const FaultCase* c = findCase(std::getenv(CASE_VARIABLE));
    ASSERT_NE(nullptr, c) << "no case named by " << CASE_VARIABLE;

    // Before the first entry-point lookup, so that every framebuffer call is counted.
    platform_testing::setEntryPointWrappers(true);
    if (c->status != 0)
        platform_testing::setFramebufferStatusOverride(c->status);
    c->arrange();
    platform_testing::setMessageBoxHook([](HWND, const char* text, const char*, UINT) {
        report("box " + escaped(text));
        // After a warning start-up goes on; closing the window ends the run the usual way.
        if (g_hWnd && std::strncmp(text, HEADING, std::strlen(HEADING)) != 0)
            PostMessageA(g_hWnd, WM_CLOSE, 0, 0);
        return IDOK;
    });

    char commandLine[] = "";
    const int status = WinMain(NULL, NULL, commandLine, SW_SHOWNORMAL);
    report("WinMain returned " + std::to_string(status));
    if (c->outcome == Outcome::Warning)
        report("samples " + std::to_string(g_fboSamples));
    reportLeftovers();
    platform_testing::resetAll();
    // exit, not _exit: LeakSanitizer checks at exit.
    std::exit(status);
}

// ---- The parent side --------------------------------------------------------------------------

std::vector<std::string> reportedLines(const std::string& standardError, const std::string& kind) {
    std::vector<std::string> lines;
    const std::string prefix = std::string(REPORT) + kind;
    size_t start = 0;
    while (start < standardError.size()) {
        size_t end = standardError.find('\n', start);
        if (end == std::string::npos)
            end = standardError.size();
        std::string line = standardError.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return lines;
}

bool sanitizerReported(const std::string& standardError) {
    for (const char* marker : {"LeakSanitizer", "AddressSanitizer", "runtime error:"})
        if (standardError.find(marker) != std::string::npos)
            return true;
    return false;
}

void expectOutcome(const FaultCase& c, ChildProcess& child) {
    SCOPED_TRACE(c.name);
    const std::string err = child.standardError();
    EXPECT_FALSE(sanitizerReported(err)) << err;

    if (c.outcome == Outcome::Assertion) {
        EXPECT_EQ(SIGABRT, child.termSignal()) << child.describeStatus() << "\n" << err;
        EXPECT_NE(std::string::npos, err.find(std::string(c.text) + "\n")) << err;
        EXPECT_TRUE(reportedLines(err, "WinMain returned").empty()) << "WinMain came back";
        return;
    }

    const int status = c.outcome == Outcome::Warning ? 0 : 1;
    ASSERT_TRUE(child.exited()) << child.describeStatus() << "\n" << err;
    EXPECT_EQ(status, child.exitCode()) << err;
    EXPECT_EQ(std::vector<std::string>{std::to_string(status)},
              reportedLines(err, "WinMain returned "));

    std::vector<std::string> boxes;
    if (c.outcome == Outcome::Failure && c.extensionOverride &&
        std::strcmp(c.extensionOverride, SINGLE_SAMPLE) == 0)
        boxes.push_back(escaped(MULTISAMPLE_WARNING));
    if (c.outcome == Outcome::Failure)
        boxes.push_back(escaped(std::string(HEADING) + c.text));
    else if (c.outcome == Outcome::Warning)
        boxes.push_back(escaped(c.text));
    EXPECT_EQ(boxes, reportedLines(err, "box ")) << err;
    if (c.outcome == Outcome::Warning) {
        EXPECT_EQ(std::vector<std::string>{"0"}, reportedLines(err, "samples "))
            << "the run after the warning is single-sampled";
    }
    EXPECT_EQ(std::vector<std::string>{}, reportedLines(err, "left ")) << err;
}

TEST(FaultPaths, EachEndsWithItsMessageStatusAndNothingLeft) {
    // A few at a time: each child starts its own X server and GL driver.
    const size_t parallel = 6;
    const size_t count = sizeof CASES / sizeof CASES[0];
    for (size_t first = 0; first < count; first += parallel) {
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (size_t i = first; i < std::min(count, first + parallel); ++i) {
            std::vector<std::pair<std::string, std::string>> environment = {
                {CASE_VARIABLE, CASES[i].name}};
            if (CASES[i].extensionOverride)
                environment.emplace_back("MESA_EXTENSION_OVERRIDE", CASES[i].extensionOverride);
            children.push_back(std::make_unique<ChildProcess>(test_support::startThisBinary(
                "FaultPathChild.DISABLED_Run", defaultServer().display(), environment)));
        }
        for (size_t i = 0; i < children.size(); ++i) {
            ChildProcess& child = *children[i];
            ASSERT_TRUE(child.started());
            if (!child.wait(std::chrono::seconds(120))) {
                ADD_FAILURE() << CASES[first + i].name << ": still running";
                child.kill();
                continue;
            }
            expectOutcome(CASES[first + i], child);
        }
    }
}

} // namespace
