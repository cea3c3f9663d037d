// The start-up font made ahead: from the moment the display opens, a thread of the layer sets up
// fontconfig and FreeType and realises the font the program asks for while it starts. The font
// handed out must be the one the call itself makes (face, metrics, advances, the atlas drawn
// with it), a failure must still come from the call, and exit must not leave the thread running.
// GoogleTest first: Xlib's None and Bool macros would break its headers.
#include <gtest/gtest.h>

#include "platform/linux/core/gdi32_internal.h"
#include "platform/testing.h"
#include "src/demo.h"
#include "src/gl_font.h"
#include "tests/support/e2e.h"
#include "tests/support/gl_font_access.h"
#include "tests/support/gl_window.h"
#include "tests/support/x_server.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using Access = GLFontTestAccess;

namespace {

const char* const CHILD_VARIABLE = "QV_FONT_PREPARATION_CHILD";

bool childRun(const char* name) {
    const char* run = std::getenv(CHILD_VARIABLE);
    return run && std::strcmp(run, name) == 0;
}

// The thread of this process that carries the preparation's name; 0 for none.
pid_t preparingThread() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "qv-fonts")
            found = static_cast<pid_t>(std::atoi(entry->d_name));
    }
    closedir(tasks);
    return found;
}

bool preparingThreadRuns() {
    return preparingThread() != 0;
}

// Runs after every exit handler and static destructor of the process (the executable's
// destructors come last): in the exit child, the thread must be gone by then.
__attribute__((destructor)) void checkNothingLeftRunning() {
    if (childRun("exit") && preparingThreadRuns()) {
        static const char text[] = "the preparing thread still runs at the end of exit\n";
        ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
        (void)written;
        _exit(3);
    }
}

// A fontconfig configuration of its own: `copies` directories that each link to the fonts of the
// given one (none: no fonts at all), and an empty cache directory, so that fontconfig has to read
// every font itself.
class FontconfigFiles {
  public:
    FontconfigFiles(const std::string& fontDirectory, int copies) {
        char dir[] = "/tmp/qv_fontconfig_XXXXXX";
        m_dir = mkdtemp(dir) ? dir : "";
        std::ofstream conf(file());
        conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
             << "<fontconfig>\n";
        for (int i = 0; i < copies && !fontDirectory.empty(); ++i) {
            const std::string copy = m_dir + "/fonts" + std::to_string(i);
            std::system(
                ("mkdir '" + copy + "' && ln -s '" + fontDirectory + "'/* '" + copy + "'").c_str());
            conf << "  <dir>" << copy << "</dir>\n";
        }
        conf << "  <cachedir>" << m_dir << "/cache</cachedir>\n</fontconfig>\n";
    }
    ~FontconfigFiles() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    FontconfigFiles(const FontconfigFiles&) = delete;
    FontconfigFiles& operator=(const FontconfigFiles&) = delete;
    std::string file() const { return m_dir + "/fonts.conf"; }

  private:
    std::string m_dir;
};

// Runs one of the child cases below in a fresh process of this binary; its exit status.
int runChild(const char* name, const std::vector<std::pair<std::string, std::string>>& more) {
    std::vector<std::pair<std::string, std::string>> environment = {{CHILD_VARIABLE, name}};
    environment.insert(environment.end(), more.begin(), more.end());
    test_support::ChildProcess child = test_support::startThisBinary(
        "FontPreparationChild.*", test_support::defaultServer().display(), environment);
    EXPECT_TRUE(child.started());
    if (!child.wait(std::chrono::seconds(120))) {
        ADD_FAILURE() << name << ": still running";
        child.kill();
        return -1;
    }
    if (!child.exited() || (child.exitCode() != 0 && child.exitCode() != 4))
        ADD_FAILURE() << name << ": " << child.describeStatus() << "\n" << child.standardError();
    return child.exited() ? child.exitCode() : -1;
}

// What GDI says of a font: metrics, face name and the advance of every byte.
struct FontFacts {
    TEXTMETRICA metrics = {};
    std::string face;
    std::vector<LONG> advances;
};

FontFacts factsOf(HFONT font) {
    FontFacts facts;
    HDC hdc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(hdc, font);
    GetTextMetricsA(hdc, &facts.metrics);
    char face[128] = {};
    GetTextFaceA(hdc, sizeof face, face);
    facts.face = face;
    for (int byte = 0; byte < 256; ++byte) {
        const char text = static_cast<char>(byte);
        SIZE size = {};
        GetTextExtentPoint32A(hdc, &text, 1, &size);
        facts.advances.push_back(size.cx);
    }
    SelectObject(hdc, previous);
    DeleteDC(hdc);
    return facts;
}

std::vector<unsigned char> atlasOf(const GLFont& font) {
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, Access::texture(font));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<unsigned char> alpha(size_t(width) * size_t(height), 0xEE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return alpha;
}

// First in the binary: the static font object opened the display at load time, so the prepared
// font is there for the first request like the program's.
TEST(FontPreparation, TheStartUpFontIsTheFontTheCallMakes) {
    if (std::getenv(CHILD_VARIABLE))
        GTEST_SKIP() << "a child run";
    ASSERT_NO_FATAL_FAILURE(test_support::openPlainGLWindow("FontPreparationClass"));
    ASSERT_EQ(0, gdi::preparedFontsTaken());

    GLFont prepared, made;
    ASSERT_TRUE(prepared.create("Arial", 10));
    EXPECT_EQ(1, gdi::preparedFontsTaken()) << "the demo's request takes the prepared font";
    ASSERT_TRUE(made.create("Arial", 10));
    EXPECT_EQ(1, gdi::preparedFontsTaken()) << "the next one is made by the call";

    EXPECT_EQ(Access::faceName(made), Access::faceName(prepared));
    EXPECT_FALSE(Access::faceName(made).empty());
    EXPECT_EQ(Access::cellWidth(made), Access::cellWidth(prepared));
    EXPECT_EQ(Access::cellHeight(made), Access::cellHeight(prepared));
    EXPECT_EQ(Access::charHeight(made), Access::charHeight(prepared));
    EXPECT_EQ(Access::avgCharWidth(made), Access::avgCharWidth(prepared));
    EXPECT_EQ(Access::maxCharWidth(made), Access::maxCharWidth(prepared));
    for (int c = GLFont::CHAR_FIRST; c <= GLFont::CHAR_LAST; ++c) {
        const GLFont::Glyph& a = Access::glyph(made, char(c));
        const GLFont::Glyph& b = Access::glyph(prepared, char(c));
        EXPECT_EQ(a.width, b.width) << char(c);
        EXPECT_EQ(0, std::memcmp(a.texCoords, b.texCoords, sizeof a.texCoords)) << char(c);
    }
    const std::vector<unsigned char> atlas = atlasOf(made);
    EXPECT_EQ(atlas, atlasOf(prepared)) << "the same bytes in the atlas";
    EXPECT_NE(std::string(atlas.size(), '\0'), std::string(atlas.begin(), atlas.end()));

    const FontFacts a = factsOf(Access::font(made)), b = factsOf(Access::font(prepared));
    EXPECT_EQ(0, std::memcmp(&a.metrics, &b.metrics, sizeof a.metrics)) << "TEXTMETRICA";
    EXPECT_EQ(a.face, b.face);
    EXPECT_EQ(a.advances, b.advances);

    // Another request never gets it, even one that differs only in the weight.
    LOGFONTA lf = Access::logFont(made);
    lf.lfWeight = FW_NORMAL;
    HFONT normal = CreateFontIndirectA(&lf);
    ASSERT_NE(nullptr, normal);
    EXPECT_EQ(400, factsOf(normal).metrics.tmWeight);
    DeleteObject(normal);

    prepared.destroy();
    made.destroy();
    test_support::closePlainGLWindow("FontPreparationClass");
}

TEST(FontPreparation, ExitWaitsForTheThread) {
    if (std::getenv(CHILD_VARIABLE))
        GTEST_SKIP() << "a child run";
    // With the cache empty fontconfig reads the fonts itself (a few dozen times the same ones):
    // the thread is still at work when the child returns, and exit has to wait for it.
    FontconfigFiles files("/usr/share/fonts/truetype/liberation", 12);
    int status = 4;
    for (int run = 0; run < 10 && status == 4; ++run)
        status = runChild("exit", {{"FONTCONFIG_FILE", files.file()}});
    EXPECT_EQ(0, status) << "4: the thread had always finished before the child ended";
}

TEST(FontPreparation, APinnedThreadKeepsItsProcessorToItself) {
    if (std::getenv(CHILD_VARIABLE))
        GTEST_SKIP() << "a child run";
    cpu_set_t process;
    if (sched_getaffinity(0, sizeof process, &process) != 0 || CPU_COUNT(&process) < 2)
        GTEST_SKIP() << "a single processor: the thread has nowhere else to go";
    FontconfigFiles files("/usr/share/fonts/truetype/liberation", 12);
    int status = 4;
    for (int run = 0; run < 10 && status == 4; ++run)
        status = runChild("pin", {{"FONTCONFIG_FILE", files.file()}});
    EXPECT_EQ(0, status) << "4: the thread had always finished before the pin";
}

TEST(FontPreparation, WithoutFontsTheCallsFailAsBefore) {
    if (std::getenv(CHILD_VARIABLE))
        GTEST_SKIP() << "a child run";
    FontconfigFiles files("", 0);
    EXPECT_EQ(0, runChild("no fonts", {{"FONTCONFIG_FILE", files.file()}}));
}

// ---- Children: run by the cases above in a process of their own ---------------------------

// Disabled: only the cases above run it, each in a child process of its own.
TEST(FontPreparationChild, DISABLED_Run) {
    if (childRun("exit")) {
        // The display opened during static initialisation; the program gives up at once, while
        // the thread still works (a run where it finished already proves nothing: status 4).
        std::fflush(stdout);
        std::exit(preparingThreadRuns() ? 0 : 4);
    }
    if (childRun("pin")) {
        // While the thread works, the main thread pins itself as the demo does: the thread,
        // which may use every processor of the process until then, leaves the pinned one.
        const pid_t thread = preparingThread();
        cpu_set_t process, before, after;
        ASSERT_EQ(0, sched_getaffinity(0, sizeof process, &process));
        // Started off this thread's processor, it takes all of the process's once it runs
        // (which on a busy machine may take a while).
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            if (thread == 0 || sched_getaffinity(thread, sizeof before, &before) != 0)
                std::exit(4);
        } while (!CPU_EQUAL(&process, &before) && std::chrono::steady_clock::now() < limit &&
                 usleep(500) == 0);
        EXPECT_TRUE(CPU_EQUAL(&process, &before)) << "before the pin";
        DWORD_PTR processMask = 0, systemMask = 0;
        ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
        const DWORD_PTR lowest = processMask & (~processMask + 1);
        ASSERT_NE(0u, SetThreadAffinityMask(GetCurrentThread(), lowest));
        if (sched_getaffinity(thread, sizeof after, &after) != 0)
            std::exit(4); // it ended in between
        int lowestIndex = 0;
        while (!(lowest & (DWORD_PTR(1) << lowestIndex)))
            ++lowestIndex;
        EXPECT_FALSE(CPU_ISSET(lowestIndex, &after));
        EXPECT_EQ(CPU_COUNT(&process) - 1, CPU_COUNT(&after));
        const bool failed = ::testing::Test::HasFailure();
        if (failed) // the parent shows standard error
            std::fprintf(stderr,
                         "processors: process %d, thread before the pin %d (%s), after %d%s\n",
                         CPU_COUNT(&process), CPU_COUNT(&before),
                         CPU_EQUAL(&process, &before) ? "the process's" : "not the process's",
                         CPU_COUNT(&after),
                         CPU_ISSET(lowestIndex, &after) ? ", the pinned one among them" : "");
        std::fflush(stdout);
        std::exit(failed ? 1 : 0);
    }
    ASSERT_TRUE(childRun("no fonts")) << "run by the cases above, in a child";
    LOGFONTA lf = {};
    lf.lfHeight = -13;
    lf.lfWeight = FW_BOLD;
    lf.lfQuality = CLEARTYPE_QUALITY;
    std::strcpy(lf.lfFaceName, "Arial");
    EXPECT_EQ(nullptr, CreateFontIndirectA(&lf)) << "the start-up request";
    lf.lfWeight = FW_NORMAL;
    EXPECT_EQ(nullptr, CreateFontIndirectA(&lf)) << "another request";
    EXPECT_EQ(0, gdi::preparedFontsTaken());
    HDC desktop = GetDCEx(GetDesktopWindow(), nullptr, DCX_WINDOW | DCX_CACHE);
    ASSERT_NE(nullptr, desktop);
    char face[64] = {};
    EXPECT_EQ(0, GetTextFaceA(desktop, sizeof face, face)) << "the stock font has no face";
    ReleaseDC(GetDesktopWindow(), desktop);
}

} // namespace
