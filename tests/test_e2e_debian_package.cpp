// The Debian package as a user meets it: made with cpack from this build, read with dpkg-deb,
// unpacked into a throwaway root (the machine's own packages stay untouched), its desktop entry
// and AppStream metadata validated, lintian's verdict, and the unpacked program started.
#include "tests/support/e2e.h"
#include "tests/support/shell.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::CommandResult;
using test_support::Image;
using test_support::Rect;
using test_support::Rgb;
using test_support::runCommand;
using test_support::shellQuote;
using test_support::XClient;

const Rgb BACKGROUND = {77, 128, 230};
const char* const DESKTOP_ENTRY = "usr/share/applications/quorvane-demo.desktop";
const char* const METAINFO = "usr/share/metainfo/quorvane-demo.metainfo.xml";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string buildDirectory() {
    std::string binary = QUORVANE_DEMO_BINARY;
    return binary.substr(0, binary.rfind('/'));
}

bool hasTool(const std::string& name) {
    return runCommand("command -v " + shellQuote(name)).status == 0;
}

// The value of a control field as dpkg-deb prints it (continuation lines joined with '\n').
std::string field(const std::string& deb, const std::string& name) {
    CommandResult r = runCommand("dpkg-deb --field " + shellQuote(deb) + " " + name);
    while (!r.output.empty() && r.output.back() == '\n')
        r.output.pop_back();
    return r.output;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        part.erase(0, part.find_first_not_of(" \t\n"));
        part.erase(part.find_last_not_of(" \t\n") + 1);
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

// The packages apt has heard of, of those asked for: installed here, or available from a source.
std::set<std::string> aptKnows(const std::set<std::string>& packages) {
    std::string command = "apt-cache policy";
    for (const std::string& package : packages)
        command += " " + shellQuote(package);
    // One record per package it knows: "name:", then "  Installed: v" and "  Candidate: v",
    // "(none)" for a name only other packages provide.
    std::set<std::string> known;
    std::string current;
    for (const std::string& line : split(runCommand(command).output, '\n')) {
        if (line.back() == ':' && line.find(' ') == std::string::npos)
            current = line.substr(0, line.size() - 1);
        else if ((line.rfind("Installed: ", 0) == 0 || line.rfind("Candidate: ", 0) == 0) &&
                 line.find("(none)") == std::string::npos && packages.count(current))
            known.insert(current);
    }
    return known;
}

// Every match of the first group of `pattern` in `text`, in order.
std::vector<std::string> allMatches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.push_back((*it)[1]);
    return found;
}

// A PNG file's width and height from its header; {0, 0} when it is not one.
std::pair<int, int> pngSize(const std::string& path) {
    std::string data = readFile(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0)
        return {0, 0};
    auto at = [&](size_t i) {
        return (static_cast<unsigned char>(data[i]) << 24) |
               (static_cast<unsigned char>(data[i + 1]) << 16) |
               (static_cast<unsigned char>(data[i + 2]) << 8) |
               static_cast<unsigned char>(data[i + 3]);
    };
    return {static_cast<int>(at(16)), static_cast<int>(at(20))};
}

// One package for the whole binary: cpack on this build into a temporary directory, then
// unpacked with dpkg-deb -x beside it.
class DebianPackage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_work = std::make_unique<test_support::TemporaryDirectory>("quorvane-deb");
        if (!s_work->created())
            return;
        CommandResult pack =
            runCommand("cpack --config " + shellQuote(buildDirectory() + "/CPackConfig.cmake") +
                       " -G DEB -B " + shellQuote(s_work->path() + "/out"));
        s_packOutput = pack.output;
        const std::string expected =
            s_work->path() + "/out/quorvane-demo_" QUORVANE_VERSION "_" + architecture() + ".deb";
        if (pack.status != 0 || access(expected.c_str(), R_OK) != 0)
            return;
        s_deb = expected;
        s_root = s_work->path() + "/root";
        CommandResult unpack =
            runCommand("dpkg-deb -x " + shellQuote(s_deb) + " " + shellQuote(s_root));
        if (unpack.status != 0) {
            s_packOutput += unpack.output;
            s_root.clear();
        }
    }
    static void TearDownTestSuite() { s_work.reset(); }

    void SetUp() override {
        ASSERT_FALSE(s_deb.empty())
            << "cpack made no quorvane-demo_" QUORVANE_VERSION "_" << architecture() << ".deb:\n"
            << s_packOutput;
        ASSERT_FALSE(s_root.empty()) << s_packOutput;
    }

    static std::string architecture() {
        std::string arch = runCommand("dpkg --print-architecture").output;
        return arch.substr(0, arch.find('\n'));
    }

    static std::unique_ptr<test_support::TemporaryDirectory> s_work;
    static std::string s_packOutput;
    static std::string s_deb;
    static std::string s_root;
};

std::unique_ptr<test_support::TemporaryDirectory> DebianPackage::s_work;
std::string DebianPackage::s_packOutput;
std::string DebianPackage::s_deb;
std::string DebianPackage::s_root;

// The control record: the project's version, the section, a maintainer to write to, a
// description of what the program shows, and dependencies dpkg-shlibdeps found in the binary,
// each a package apt knows.
TEST_F(DebianPackage, ControlRecordDescribesThePackage) {
    CommandResult info = runCommand("dpkg-deb --info " + shellQuote(s_deb));
    ASSERT_EQ(0, info.status) << info.output;
    EXPECT_EQ("quorvane-demo", field(s_deb, "Package"));
    EXPECT_EQ(QUORVANE_VERSION, field(s_deb, "Version"));
    EXPECT_EQ(architecture(), field(s_deb, "Architecture"));
    EXPECT_EQ("graphics", field(s_deb, "Section"));
    EXPECT_TRUE(std::regex_match(field(s_deb, "Maintainer"), std::regex(".+ <[^ @]+@[^ @]+>")))
        << field(s_deb, "Maintainer");

    const std::string description = field(s_deb, "Description");
    const std::string synopsis = description.substr(0, description.find('\n'));
    EXPECT_LE(synopsis.size(), 80u) << synopsis;
    for (const char* word : {"OpenGL", "cube", "mouse"})
        EXPECT_NE(std::string::npos, synopsis.find(word)) << synopsis;
    EXPECT_GT(split(description, '\n').size(), 3u) << "a long description too:\n" << description;

    // The libraries the binary links, as their packages; alternatives ("a | b") need one known.
    const std::string depends = field(s_deb, "Depends");
    std::vector<std::vector<std::string>> groups;
    std::set<std::string> names;
    for (const std::string& group : split(depends, ',')) {
        groups.emplace_back();
        for (const std::string& alternative : split(group, '|')) {
            groups.back().push_back(alternative.substr(0, alternative.find_first_of(" (:")));
            names.insert(groups.back().back());
        }
    }
    const std::set<std::string> known = aptKnows(names);
    for (const auto& group : groups) {
        bool any = false;
        for (const std::string& name : group)
            any = any || known.count(name);
        EXPECT_TRUE(any) << "apt-cache policy knows no package of \"" << group.front() << "\"...";
    }
    for (const char* library : {"libc6", "libstdc++6", "libx11-6", "libxrandr2", "libfreetype6",
                                "libfontconfig1", "libxkbcommon0"})
        EXPECT_EQ(1u, names.count(library)) << library << " missing from Depends: " << depends;
    EXPECT_TRUE(names.count("libgl1") || names.count("libopengl0")) << depends;
}

// What is in it, where a desktop looks for it, owned by root; nothing of the build tree.
TEST_F(DebianPackage, ContentsAreTheProgramItsEntryIconsAndMetadata) {
    CommandResult contents = runCommand("dpkg-deb --contents " + shellQuote(s_deb));
    ASSERT_EQ(0, contents.status) << contents.output;
    std::map<std::string, std::string> files; // path -> "mode owner"
    for (const std::string& line : split(contents.output, '\n')) {
        std::istringstream in(line);
        std::string mode, owner, size, date, time, path;
        in >> mode >> owner >> size >> date >> time >> path;
        if (mode[0] == '-')
            files[path.substr(path.find('/') + 1)] = mode + " " + owner;
        EXPECT_EQ("root/root", owner) << line;
        EXPECT_TRUE(path == "./" || path.rfind("./usr/", 0) == 0) << line;
    }
    std::vector<std::string> expected = {"usr/share/applications/quorvane-demo.desktop",
                                         "usr/share/metainfo/quorvane-demo.metainfo.xml",
                                         "usr/share/icons/hicolor/scalable/apps/quorvane-demo.svg",
                                         "usr/share/man/man1/quorvane-demo.1.gz",
                                         "usr/share/doc/quorvane-demo/copyright",
                                         "usr/share/doc/quorvane-demo/changelog.gz"};
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
        expected.push_back(std::string("usr/share/icons/hicolor/") + size +
                           "/apps/quorvane-demo.png");
    EXPECT_EQ("-rwxr-xr-x root/root", files["usr/bin/quorvane-demo"]) << contents.output;
    for (const std::string& path : expected)
        EXPECT_EQ("-rw-r--r-- root/root", files[path]) << path << "\n" << contents.output;
    EXPECT_EQ(expected.size() + 1, files.size()) << contents.output;

    // Stripped: the debugging information stays in the build.
    CommandResult sections =
        runCommand("readelf -S " + shellQuote(s_root + "/usr/bin/quorvane-demo"));
    EXPECT_EQ(std::string::npos, sections.output.find(".debug_info")) << "not stripped";
}

// The unpacked desktop entry and AppStream file pass their validators, name each other, and
// the metadata carries this version, its date, the README's pictures and a content rating.
TEST_F(DebianPackage, DesktopEntryAndAppStreamMetadataValidate) {
    const std::string entry = s_root + "/" + DESKTOP_ENTRY;
    const std::string metainfo = s_root + "/" + METAINFO;
    CommandResult desktop = runCommand("desktop-file-validate " + shellQuote(entry));
    EXPECT_EQ(0, desktop.status) << desktop.output;
    EXPECT_EQ("", desktop.output);
    CommandResult appstream = runCommand("appstreamcli validate --no-net " + shellQuote(metainfo));
    EXPECT_EQ(0, appstream.status) << appstream.output;

    const std::string xml = readFile(metainfo);
    EXPECT_NE(std::string::npos, xml.find("<component type=\"desktop-application\">"));
    EXPECT_NE(std::string::npos,
              xml.find("<launchable type=\"desktop-id\">quorvane-demo.desktop</launchable>"));
    EXPECT_NE(std::string::npos, xml.find("<name>Quorvane Demo</name>"));
    EXPECT_NE(std::string::npos, xml.find("<content_rating type=\"oars-1.1\""));
    EXPECT_NE(std::string::npos, xml.find("<binary>quorvane-demo</binary>"));
    std::vector<std::string> releases = allMatches(xml, "<release version=\"([^\"]*)\"");
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(QUORVANE_VERSION, releases.front()) << "the newest release comes first";
    EXPECT_TRUE(std::regex_search(xml, std::regex("<release version=\"[^\"]*\" "
                                                  "date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"")));

    // The README's pictures, in its order, each with the size of the file in docs/screenshots/.
    std::vector<std::string> readme =
        allMatches(readFile(QUORVANE_SOURCE_DIR "/README.md"), "\\(docs/screenshots/([^)]+)\\)");
    ASSERT_FALSE(readme.empty());
    std::regex image("<image type=\"source\" width=\"([0-9]+)\" height=\"([0-9]+)\">"
                     "https://[^<]+/([^/<]+)</image>");
    std::vector<std::string> published;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), image);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[3];
        published.push_back(name);
        auto [width, height] = pngSize(QUORVANE_SOURCE_DIR "/docs/screenshots/" + name);
        EXPECT_EQ(std::to_string(width), (*it)[1]) << name;
        EXPECT_EQ(std::to_string(height), (*it)[2]) << name;
    }
    EXPECT_EQ(readme, published);

    // The icon the entry names is in the package.
    std::string icon;
    std::smatch m;
    const std::string desktopText = readFile(entry);
    if (std::regex_search(desktopText, m, std::regex("\\nIcon=([^\\n]+)")))
        icon = m[1];
    struct stat info = {};
    EXPECT_EQ(0, stat((s_root + "/usr/share/icons/hicolor/scalable/apps/" + icon + ".svg").c_str(),
                      &info))
        << "Icon=" << icon;
}

// lintian, Debian's package checker: no errors. Its warnings are printed for the record.
TEST_F(DebianPackage, LintianFindsNoErrors) {
    if (!hasTool("lintian"))
        GTEST_SKIP() << "lintian is not installed";
    CommandResult lint = runCommand("lintian --fail-on error " + shellQuote(s_deb));
    std::cout << "lintian: " << (lint.output.empty() ? "no tags\n" : lint.output);
    EXPECT_EQ(0, lint.status) << lint.output;
    for (const std::string& line : split(lint.output, '\n'))
        EXPECT_NE(0u, line.rfind("E: ", 0)) << line;
}

// The unpacked program, started as a launcher starts it, shows the cube and ends on ESC.
TEST_F(DebianPackage, UnpackedProgramShowsItsWindow) {
    test_support::XServer server(1366, 768, true);
    ASSERT_TRUE(server.running());
    ChildProcess demo({s_root + "/usr/bin/quorvane-demo"}, server.display());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    unsigned long window =
        x.waitForWindow(test_support::DEMO_TITLE, test_support::DEMO_START_TIMEOUT, &demo);
    ASSERT_NE(0u, window) << demo.describeStatus() << "\n" << demo.standardError();

    Rect client = x.clientRect(window);
    Image shot;
    bool rendered = test_support::waitUntil(
        [&] {
            client = x.clientRect(window);
            shot = x.screenshot().crop(client);
            return !shot.empty() && shot.countNear(BACKGROUND, 2) > shot.width * shot.height / 2;
        },
        30s, 100ms);
    x.saveScreenshot("debian_package_demo");
    ASSERT_TRUE(rendered) << "no picture in " << test_support::toString(client)
                          << "; see debian_package_demo.png";
    EXPECT_EQ(683, client.width);
    EXPECT_EQ(384, client.height);
    // The cube's lit front face in the middle.
    Rgb middle = shot.at(shot.width / 2, shot.height / 2);
    EXPECT_FALSE(near(BACKGROUND, middle, 30)) << "no cube in the middle";
    EXPECT_TRUE(std::abs(middle.r - middle.g) <= 3 && std::abs(middle.g - middle.b) <= 3)
        << "the cube is grey";

    ASSERT_TRUE(x.waitForFocus(window, test_support::DEMO_ACTION_TIMEOUT));
    x.keyTap(XK_Escape);
    ASSERT_TRUE(demo.wait(test_support::DEMO_ACTION_TIMEOUT)) << demo.describeStatus();
    EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
}

} // namespace
