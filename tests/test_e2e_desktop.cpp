// The demo as a citizen of the desktop: installed into a prefix and started the way its menu
// entry says, the identity its windows give window managers and task bars (the error box too),
// pings answered, and overlay text that follows the desktop's Xft.dpi.
#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/frame_watch.h"
#include "tests/support/shell.h"
#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using test_support::ChildProcess;
using test_support::CommandResult;
using test_support::Image;
using test_support::Rect;
using test_support::XClient;
using test_support::XServer;
using namespace std::chrono_literals;

namespace {

bool isFile(const std::string& path, bool executable = false) {
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (!executable || access(path.c_str(), X_OK) == 0);
}

std::string buildDirectory() {
    std::string binary = QUORVANE_DEMO_BINARY;
    return binary.substr(0, binary.rfind('/'));
}

// The value of `key` in the [Desktop Entry] group; empty when it is not there.
std::string desktopEntryValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[')
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Window properties
// ---------------------------------------------------------------------------------------------
struct Property {
    Atom type = 0;
    int format = 0;
    std::vector<unsigned char> bytes; // format 8
    std::vector<unsigned long> items; // format 32, as Xlib hands them out (long)
};

Property property(Display* d, Window w, const char* name) {
    Property p;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 16, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success)
        return p;
    p.type = type;
    p.format = format;
    if (data && format == 8)
        p.bytes.assign(data, data + count);
    if (data && format == 32)
        p.items.assign(reinterpret_cast<unsigned long*>(data),
                       reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return p;
}

std::string text(const Property& p) {
    return std::string(p.bytes.begin(), p.bytes.end());
}

bool hasAtom(Display* d, const Property& p, const char* name) {
    for (unsigned long a : p.items)
        if (a == XInternAtom(d, name, False))
            return true;
    return false;
}

// Sends _NET_WM_PING as a window manager does and waits for the answer on the root window.
bool answersPing(Display* d, Window w) {
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    const long timestamp = 0x5eed;
    XEvent ping = {};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = w;
    ping.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = timestamp;
    ping.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d, w, False, NoEventMask, &ping);
    XFlush(d);
    bool answered = test_support::waitUntil(
        [&] {
            XEvent event;
            while (XCheckTypedWindowEvent(d, root, ClientMessage, &event)) {
                const XClientMessageEvent& m = event.xclient;
                if (m.message_type == ping.xclient.message_type &&
                    m.data.l[0] == ping.xclient.data.l[0] && m.data.l[1] == timestamp &&
                    static_cast<Window>(m.data.l[2]) == w)
                    return true;
            }
            return false;
        },
        5000ms);
    XSelectInput(d, root, NoEventMask);
    return answered;
}

// What every top-level window of the program tells the desktop about it.
void expectIdentity(Display* d, Window w, pid_t pid, const std::string& title) {
    Property name = property(d, w, "_NET_WM_NAME");
    EXPECT_EQ(XInternAtom(d, "UTF8_STRING", False), name.type);
    EXPECT_EQ(title, text(name));
    EXPECT_EQ(title, text(property(d, w, "WM_NAME")));

    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(d, w, &hint));
    EXPECT_STREQ("quorvane-demo", hint.res_name);
    EXPECT_STREQ("Quorvane-demo", hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);

    Property pidProperty = property(d, w, "_NET_WM_PID");
    ASSERT_EQ(1u, pidProperty.items.size());
    EXPECT_EQ(static_cast<unsigned long>(pid), pidProperty.items[0]);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(host, text(property(d, w, "WM_CLIENT_MACHINE")));

    Property protocols = property(d, w, "WM_PROTOCOLS");
    EXPECT_TRUE(hasAtom(d, protocols, "WM_DELETE_WINDOW"));
    EXPECT_TRUE(hasAtom(d, protocols, "_NET_WM_PING"));

    // Three sizes of the same artwork: blue at the edge's middle, grey in the cube's middle.
    Property icon = property(d, w, "_NET_WM_ICON");
    EXPECT_EQ(XA_CARDINAL, icon.type);
    size_t at = 0;
    for (unsigned long size : {16ul, 32ul, 48ul}) {
        SCOPED_TRACE(size);
        ASSERT_LE(at + 2 + size * size, icon.items.size());
        EXPECT_EQ(size, icon.items[at]);
        EXPECT_EQ(size, icon.items[at + 1]);
        const unsigned long* pixels = &icon.items[at + 2];
        auto argb = [&](unsigned long x, unsigned long y) { return pixels[y * size + x]; };
        unsigned long edge = argb(size / 16, size / 2), middle = argb(size / 2, size / 2);
        EXPECT_EQ(0xffu, (edge >> 24) & 0xff);
        EXPECT_GT(edge & 0xff, ((edge >> 16) & 0xff) + 80) << std::hex << edge << " is blue";
        EXPECT_EQ(0xffu, (middle >> 24) & 0xff);
        EXPECT_EQ((middle >> 16) & 0xff, middle & 0xff) << std::hex << middle << " is grey";
        EXPECT_EQ(0u, argb(0, 0) >> 24) << "the rounded corner is transparent";
        at += 2 + size * size;
    }
    EXPECT_EQ(at, icon.items.size());

    EXPECT_TRUE(answersPing(d, w)) << title;
}

} // namespace

// Installed into a temporary prefix: the files where a desktop looks for them, an entry that
// validates, and the program started from its Exec line under a window manager.
TEST(DesktopEndToEnd, InstalledEntryValidatesAndStartsTheProgram) {
    char prefixTemplate[] = "/tmp/quorvane-install-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(prefixTemplate));
    const std::string prefix = prefixTemplate;
    CommandResult install = test_support::runCommand("cmake --install '" + buildDirectory() +
                                                     "' --prefix '" + prefix + "'");
    ASSERT_EQ(0, install.status) << install.output;

    EXPECT_TRUE(isFile(prefix + "/bin/quorvane-demo", true));
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(isFile(prefix + "/share/icons/hicolor/" + size + "/apps/quorvane-demo.png"))
            << size;
    EXPECT_TRUE(isFile(prefix + "/share/icons/hicolor/scalable/apps/quorvane-demo.svg"));
    const std::string entry = prefix + "/share/applications/quorvane-demo.desktop";
    ASSERT_TRUE(isFile(entry));
    CommandResult validation = test_support::runCommand("desktop-file-validate '" + entry + "'");
    EXPECT_EQ(0, validation.status)
        << "desktop-file-validate (desktop-file-utils): " << validation.output;
    EXPECT_EQ("", validation.output);
    EXPECT_EQ("quorvane-demo", desktopEntryValue(entry, "Icon"));
    const std::string exec = desktopEntryValue(entry, "Exec");
    ASSERT_EQ(std::string::npos, exec.find('%')) << "the demo takes no files or URLs: " << exec;

    // A launcher runs Exec through PATH, which holds the prefix's bin/ once it is installed.
    XServer server(1366, 768, true);
    ASSERT_TRUE(server.running());
    const char* path = getenv("PATH");
    ChildProcess demo({"/bin/sh", "-c", "exec " + exec}, server.display(),
                      {{"PATH", prefix + "/bin:" + (path ? path : "/usr/bin:/bin")}});
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    Window window = x.waitForWindow(desktopEntryValue(entry, "Name"), 30s, &demo);
    ASSERT_NE(0u, window) << demo.standardError();

    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(x.display(), window, &hint));
    EXPECT_EQ(desktopEntryValue(entry, "StartupWMClass"), hint.res_class)
        << "how a task bar ties the window to its menu entry";
    XFree(hint.res_name);
    XFree(hint.res_class);
    expectIdentity(x.display(), window, demo.pid(), "Quorvane Demo");

    ASSERT_TRUE(x.waitForFocus(window, 5s));
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(15s)) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
    test_support::runCommand("rm -rf '" + prefix + "'");
}

// Launched with a startup-notification id, as a desktop's launcher does: the window carries the
// id, so the window manager ties it to the launch, and the launch is announced complete (the
// launcher's busy cursor ends) once the window is shown.
TEST(DesktopEndToEnd, StartupNotificationEndsWhenTheWindowIsShown) {
    XServer server(1366, 768, true);
    ASSERT_TRUE(server.running());
    XClient x(server.display());
    Display* d = x.display();
    // Launchers listen for the messages on the root window.
    XSelectInput(d, x.root(), PropertyChangeMask);
    x.sync();
    const std::string id = "quorvane-launcher-42_TIME0";
    ChildProcess demo = test_support::startDemo(server.display(), {{"DESKTOP_STARTUP_ID", id}});
    Window window = x.waitForWindow("Quorvane Demo", 30s, &demo);
    ASSERT_NE(0u, window) << demo.standardError();
    EXPECT_EQ(id, text(property(d, window, "_NET_STARTUP_ID")));

    // The message comes in 20-byte pieces, the first of type _NET_STARTUP_INFO_BEGIN; it ends
    // with its nul byte.
    const Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
    std::string message;
    bool complete = false;
    test_support::waitUntil(
        [&] {
            XEvent event;
            // Sent to the root; the window they name is the sender's.
            while (!complete && XCheckTypedEvent(d, ClientMessage, &event)) {
                const XClientMessageEvent& m = event.xclient;
                if (m.format != 8 || (m.message_type != begin && m.message_type != more))
                    continue;
                if (m.message_type == begin)
                    message.clear();
                for (int i = 0; i < 20 && !complete; ++i) {
                    if (m.data.b[i] == 0)
                        complete = true;
                    else
                        message += m.data.b[i];
                }
            }
            return complete;
        },
        10s);
    EXPECT_TRUE(complete) << "received \"" << message << "\"";
    EXPECT_EQ("remove: ID=" + id, message);

    ASSERT_TRUE(x.waitForFocus(window, 5s));
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(15s)) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
}

// The start-up error box: the program's identity too, a dialog kept above, transient for the
// root (it has no owner), centred on the screen.
TEST(DesktopEndToEnd, ErrorBoxIsACentredDialogKeptAbove) {
    XServer server(1366, 768, true);
    ASSERT_TRUE(server.running());
    ChildProcess demo = test_support::startDemo(
        server.display(), {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}});
    XClient x(server.display());
    Display* d = x.display();
    Window box = x.waitForWindow("Error", 30s, &demo);
    ASSERT_NE(0u, box) << demo.standardError();

    Property type = property(d, box, "_NET_WM_WINDOW_TYPE");
    EXPECT_TRUE(hasAtom(d, type, "_NET_WM_WINDOW_TYPE_DIALOG"));
    EXPECT_TRUE(hasAtom(d, property(d, box, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
    Window transientFor = 0;
    EXPECT_TRUE(XGetTransientForHint(d, box, &transientFor));
    EXPECT_EQ(x.root(), transientFor);
    Rect r = x.clientRect(box);
    EXPECT_LE(std::abs(r.x + r.width / 2 - 683), 1) << test_support::toString(r);
    EXPECT_LE(std::abs(r.y + r.height / 2 - 384), 1) << test_support::toString(r);
    expectIdentity(d, box, demo.pid(), "Error");

    ASSERT_TRUE(test_support::waitUntil(
        [&] {
            x.keyTap(XK_Return);
            return test_support::waitUntil([&] { return !x.isViewable(box); }, 500ms);
        },
        10s));
    ASSERT_TRUE(demo.wait(15s)) << demo.describeStatus();
    EXPECT_EQ(1, demo.exitCode()) << demo.standardError();
}

// The start-up error box on desktops that are short of something, readable all the same: an
// 8-bit PseudoColor screen (the box was solid black), no fonts for fontconfig (the box had no
// text, and standard error said only "Failed to create font."), and that with a server that has
// no fonts but its own "fixed". Standard error says which faces were looked for.
struct BareDesktopCase {
    const char* name;
    int depth;
    std::vector<std::string> serverArguments;
    bool noFontconfigFonts;
    const char* failure; // the demo's own message, as it is
};

void PrintTo(const BareDesktopCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorBoxOnABareDesktop : public testing::TestWithParam<BareDesktopCase> {};

TEST_P(ErrorBoxOnABareDesktop, ShowsItsTextAndSaysWhy) {
    const BareDesktopCase& c = GetParam();
    XServer server(1024, 768, c.depth, c.serverArguments);
    ASSERT_TRUE(server.running());
    char directory[] = "/tmp/quorvane-fonts-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    const std::string configuration = std::string(directory) + "/fonts.conf";
    std::ofstream(configuration) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    std::vector<std::pair<std::string, std::string>> environment;
    if (c.noFontconfigFonts)
        environment.emplace_back("FONTCONFIG_FILE", configuration);
    ChildProcess demo = test_support::startDemo(server.display(), environment);
    XClient x(server.display());
    Window box = x.waitForWindow("Error", 30s, &demo);
    ASSERT_NE(0u, box) << demo.standardError();
    const Rect r = x.clientRect(box);
    // Right of the icon and above the button: the text's lines, dark on the box's light face.
    const Rect textArea{r.x + 60, r.y, r.width - 60, r.height - 54};
    auto dark = [](test_support::Rgb p) { return p.r < 80 && p.g < 80 && p.b < 80; };
    int lines = 0, ink = 0;
    Image screen;
    auto readable = [&] {
        screen = x.screenshot();
        const Image text = screen.crop(textArea);
        lines = ink = 0;
        bool inLine = false;
        for (int y = 0; y < text.height; ++y) {
            int row = 0;
            for (int i = 0; i < text.width; ++i)
                row += dark(text.at(i, y));
            ink += row;
            lines += row > 0 && !inLine;
            inLine = row > 0;
        }
        return lines == 2 && ink > 150 &&
               screen.crop(r).countNear({240, 240, 240}, 16) > r.width * r.height / 2;
    };
    EXPECT_TRUE(test_support::waitUntil(readable, 10s, 100ms))
        << "the box's text is not there: " << lines << " lines (" << ink
        << " dark pixels) in the box at " << test_support::toString(r);
    screen.crop(r).savePng(test_support::screenshotDirectory() + "/e2e_error_box_" + c.name +
                           ".png");
    const std::string said = demo.standardError();
    EXPECT_NE(
        std::string::npos,
        said.find(std::string("Error: Application initialization failed!\n\n") + c.failure + "\n"))
        << said;
    if (c.noFontconfigFonts) {
        EXPECT_NE(std::string::npos, said.find("Fontconfig: No face for \"Arial\" (looked for "
                                               "Arial): its configuration (" +
                                               configuration + ") lists no fonts at all\n"))
            << said;
    }
    x.keyTap(XK_Escape);
    EXPECT_TRUE(demo.wait(15s)) << demo.describeStatus();
    unlink(configuration.c_str());
    rmdir(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ErrorBoxOnABareDesktop,
    testing::Values(
        BareDesktopCase{"EightBitPseudoColor", 8, {"-cc", "3"}, false, "SetPixelFormat() failed."},
        BareDesktopCase{"NoFontconfigFonts", 24, {}, true, "Failed to create font."},
        BareDesktopCase{
            "OnlyTheServersFixed", 24, {"-fp", "built-ins"}, true, "Failed to create font."}),
    [](const testing::TestParamInfo<BareDesktopCase>& info) {
        return std::string(info.param.name);
    });

namespace {

// A BDF font of one 13-pixel strike, family "Boxes": every printable glyph a hollow 6x9 box.
std::string boxesBdf() {
    std::string bdf = "STARTFONT 2.1\n"
                      "FONT -quorvane-boxes-medium-r-normal--13-120-75-75-c-80-iso8859-1\n"
                      "SIZE 12 75 75\nFONTBOUNDINGBOX 8 13 0 -3\nSTARTPROPERTIES 4\n"
                      "FAMILY_NAME \"Boxes\"\nFONT_ASCENT 10\nFONT_DESCENT 3\n"
                      "CHARSET_REGISTRY \"ISO8859\"\nENDPROPERTIES\nCHARS 95\n";
    for (int c = 32; c < 127; ++c) {
        bdf += "STARTCHAR c" + std::to_string(c) + "\nENCODING " + std::to_string(c) +
               "\nSWIDTH 615 0\nDWIDTH 8 0\nBBX 8 13 0 -3\nBITMAP\n";
        for (int row = 0; row < 13; ++row)
            bdf += c == 32 || row < 1 || row > 9 ? "00\n" : row == 1 || row == 9 ? "7E\n" : "42\n";
        bdf += "ENDCHAR\n";
    }
    return bdf + "ENDFONT\n";
}

} // namespace

// A fontconfig that has nothing but a bitmap face (no outline fonts installed): the program
// takes that face, as GDI hands out a raster font, and its overlay shows text. It stopped at
// start-up with "Failed to create font.".
TEST(DesktopEndToEnd, RunsWithOnlyABitmapFaceForFontconfig) {
    XServer server(1024, 768);
    ASSERT_TRUE(server.running());
    char directory[] = "/tmp/quorvane-bitmap-font-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    const std::string dir = directory;
    std::ofstream(dir + "/boxes.bdf") << boxesBdf();
    std::ofstream(dir + "/fonts.conf")
        << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir << "</dir><cachedir>" << dir
        << "/cache</cachedir></fontconfig>\n";
    ChildProcess demo =
        test_support::startDemo(server.display(), {{"FONTCONFIG_FILE", dir + "/fonts.conf"}});
    XClient x(server.display());
    Window window = x.waitForWindow("Quorvane Demo", 30s, &demo);
    EXPECT_NE(0u, window) << demo.standardError();
    if (window) {
        const Rect r = x.clientRect(window);
        Image screen;
        int text = 0;
        // The statistics in the top-left corner, in the boxes' yellow.
        EXPECT_TRUE(test_support::waitUntil(
            [&] {
                screen = x.screenshot().crop(Rect{r.x, r.y, std::min(r.width, 240), 80});
                text = 0;
                for (int y = 0; y < screen.height; ++y)
                    for (int i = 0; i < screen.width; ++i) {
                        const test_support::Rgb p = screen.at(i, y);
                        text += p.r > 160 && p.g > 160 && p.b < 120; // the overlay's yellow
                    }
                return text > 300;
            },
            10s, 100ms))
            << "the overlay has no text (" << text << " pixels)";
        screen.savePng(test_support::screenshotDirectory() + "/e2e_bitmap_face_overlay.png");
        x.keyTap(XK_Escape);
    }
    EXPECT_TRUE(demo.wait(15s)) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
    for (const char* name : {"/boxes.bdf", "/fonts.conf"})
        unlink((dir + name).c_str());
    test_support::runCommand("rm -rf '" + dir + "/cache'");
    rmdir(directory);
}

namespace {

// Overlay text: yellow over the blue background.
bool isText(test_support::Rgb c) {
    return c.r > 160 && c.g > 160 && c.b < 120;
}

// The first inked row of the statistics' first line and of their last (the seventh), in a
// full-screen image shown at the offscreen image's own size. Every line is a run of inked rows
// of its own; the last run is the last line.
struct LineTops {
    int first = -1;
    int last = -1;
};

LineTops lineTops(const Image& screen) {
    LineTops tops;
    bool previousInked = false;
    for (int y = 0; y < screen.height / 2; ++y) {
        bool inked = false;
        for (int x = 0; x < 600 && !inked; ++x)
            inked = isText(screen.at(x, y));
        if (inked && !previousInked) {
            if (tops.first < 0)
                tops.first = y;
            tops.last = y;
        }
        previousInked = inked;
    }
    return tops;
}

struct DpiCase {
    int dpi; // 0: the desktop sets none
    int lineHeight;
};

} // namespace

// lfHeight = -MulDiv(10, LOGPIXELSY, 72): 13, 20 and 27 pixels of Arial Bold, whose GDI line
// height (tmHeight + tmExternalLeading) is 15, 23 and 31.
TEST(DesktopEndToEnd, OverlayTextFollowsTheDesktopsDpi) {
    const DpiCase cases[] = {{0, 15}, {96, 15}, {144, 23}, {192, 31}};
    for (const DpiCase& c : cases) {
        SCOPED_TRACE("Xft.dpi " + std::to_string(c.dpi));
        XServer server(1920, 1080);
        ASSERT_TRUE(server.running());
        XClient x(server.display());
        ASSERT_TRUE(x.connected());
        // The font reads the DPI during static initialisation: the resource must be there before
        // the program starts.
        if (c.dpi) {
            std::string resources = "Xft.antialias:\t1\nXft.dpi:\t" + std::to_string(c.dpi) + "\n";
            XChangeProperty(x.display(), x.root(), XA_RESOURCE_MANAGER, XA_STRING, 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(resources.c_str()),
                            static_cast<int>(resources.size()));
            x.sync();
        }
        ChildProcess demo = test_support::startDemo(server.display());
        Window window = x.waitForWindow("Quorvane Demo", 30s, &demo);
        ASSERT_NE(0u, window) << demo.standardError();
        ASSERT_TRUE(x.waitForFocus(window, 5s));
        x.keyTap(XK_Return, {XK_Alt_L});
        ASSERT_TRUE(x.waitForClientRect(window, Rect{0, 0, 1920, 1080}, 10s));
        test_support::FrameWatch frames(server.display(), window);
        ASSERT_TRUE(frames.waitForFramesAfterInput()) << "no frame in full screen";
        Image screen = x.saveScreenshot("desktop_dpi_" + std::to_string(c.dpi));

        LineTops tops = lineTops(screen);
        ASSERT_GE(tops.first, 0);
        ASSERT_GT(tops.last, tops.first);
        // Both lines begin with a capital, so their ink starts equally far into their cells; the
        // last line is the seventh.
        EXPECT_NEAR(6 * c.lineHeight, tops.last - tops.first, 1)
            << "first line at " << tops.first << ", last at " << tops.last;

        x.keyTap(XK_Escape);
        ASSERT_TRUE(demo.wait(15s)) << demo.describeStatus();
        EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
    }
}
