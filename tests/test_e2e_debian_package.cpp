// The Debian package as a user meets it: made with cpack from this build (twice, to the same
// bytes), read with dpkg-deb, unpacked into a throwaway root (the machine's own packages stay
// untouched), its desktop entry and AppStream metadata validated, its copyright and manual page
// read, lintian's pedantic verdict, and the unpacked program started.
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
const char* const METAINFO = "usr/share/metainfo/org.quorvane.demo.metainfo.xml";
const char* const COPYRIGHT = "usr/share/doc/quorvane-demo/copyright";
const char* const MANUAL = "usr/share/man/man1/quorvane-demo.1.gz";
// The time the package is made for (as scripts/package takes it from the commit).
const long SOURCE_DATE_EPOCH = 1767225600; // 2026-01-01 00:00:00 UTC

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
        CommandResult pack = runCommand(cpackCommand(s_work->path() + "/out"));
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

    static std::string cpackCommand(const std::string& out) {
        return "SOURCE_DATE_EPOCH=" + std::to_string(SOURCE_DATE_EPOCH) + " cpack --config " +
               shellQuote(buildDirectory() + "/CPackConfig.cmake") + " -G DEB -B " +
               shellQuote(out);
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
                                         "usr/share/metainfo/org.quorvane.demo.metainfo.xml",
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
    // The whole tree, pedantically: the file's name against its id, the entry it launches, the
    // icon. Nothing to say is the verdict wanted.
    CommandResult appstream =
        runCommand("appstreamcli validate-tree --pedantic --no-net " + shellQuote(s_root));
    EXPECT_EQ(0, appstream.status) << appstream.output;
    for (const std::string& line : split(appstream.output, '\n'))
        EXPECT_EQ(std::string::npos, line.find(": ")) << "appstreamcli: " << line;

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

    // On Wayland the shell finds the entry, its icon and name, by the window's app id: every app
    // id the Wayland back end sets is the entry's file name.
    const std::string wayland = readFile(QUORVANE_SOURCE_DIR "/platform/linux/wayland/window.cpp");
    const std::vector<std::string> appIds =
        allMatches(wayland, "set_app_id\\([^,;]+, \"([^\"]+)\"\\)");
    EXPECT_FALSE(appIds.empty()) << "no app id found in platform/linux/wayland/window.cpp";
    const std::string entryName =
        std::string(DESKTOP_ENTRY).substr(std::string(DESKTOP_ENTRY).rfind('/') + 1);
    for (const std::string& appId : appIds)
        EXPECT_EQ(entryName, appId + ".desktop") << "the Wayland app id names no desktop entry";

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

// lintian, Debian's package checker, pedantic: no tag at all, of any severity. This package is
// packed from the developers' build, which is not compiled with Debian's hardening flags
// (dpkg-buildflags): the two tags that says are left to scripts/package, whose release build has
// the flags and which fails on any tag.
TEST_F(DebianPackage, LintianPedanticFindsNothing) {
    if (!hasTool("lintian"))
        GTEST_SKIP() << "lintian is not installed";
    CommandResult lint =
        runCommand("lintian --pedantic --display-info --fail-on error,warning,info,"
                   "pedantic --suppress-tags hardening-no-bindnow,"
                   "hardening-no-fortify-functions " +
                   shellQuote(s_deb));
    EXPECT_EQ(0, lint.status) << lint.output;
    for (const std::string& line : split(lint.output, '\n'))
        EXPECT_EQ(std::string::npos, line.find(" quorvane-demo")) << "lintian: " << line;
}

// The copyright file in Debian's machine-readable format: the project's MIT licence (Expat, as
// LICENSE words it) for its own files, and each Wayland protocol whose generated code the program
// carries, with its holders and licence.
TEST_F(DebianPackage, CopyrightNamesTheLicenceAndWhatIsLinkedIn) {
    const std::string copyright = readFile(s_root + "/" + COPYRIGHT);
    ASSERT_EQ(0u, copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                                  "copyright-format/1.0/\n",
                                  0))
        << copyright;
    EXPECT_NE(std::string::npos, copyright.find("\nFiles: *\nCopyright: 2026 Quorvane\n"
                                                "License: Expat\n"))
        << copyright;

    // The stand-alone Expat paragraph's text, unwrapped, is LICENSE's permission text.
    auto words = [](const std::string& text) {
        std::string out;
        std::istringstream in(text);
        for (std::string word; in >> word;)
            if (word != ".")
                out += word + " ";
        return out;
    };
    const std::string mit = readFile(QUORVANE_SOURCE_DIR "/LICENSE");
    const size_t permission = mit.find("Permission is hereby granted");
    ASSERT_NE(std::string::npos, permission);
    const size_t paragraph = copyright.find("\nLicense: Expat\n ");
    ASSERT_NE(std::string::npos, paragraph) << "no stand-alone Expat licence paragraph";
    const size_t start = paragraph + std::string("\nLicense: Expat\n").size();
    const size_t end = copyright.find("\n\n", start);
    EXPECT_EQ(words(mit.substr(permission)), words(copyright.substr(start, end - start)));

    // The protocols the Wayland back end generates code from.
    const std::string cmake =
        readFile(QUORVANE_SOURCE_DIR "/platform/linux/wayland/CMakeLists.txt");
    const std::vector<std::string> protocols =
        allMatches(cmake, "\n    ((?:stable|unstable|staging)/[^ \n)]+\\.xml)");
    ASSERT_FALSE(protocols.empty()) << "no protocol found in the Wayland back end's CMakeLists.txt";
    for (const std::string& protocol : protocols) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(copyright, m,
                                      std::regex("\nFiles: wayland-protocols/" + protocol +
                                                 "\nCopyright: [^\n]+\n"
                                                 "(?: +[^\n]+\n)*License: [A-Za-z0-9.+-]+\n")))
            << protocol << " is compiled into the program but not in the copyright file";
    }
}

// The manual page names every variable the program reads and says what each exit status means,
// the cases without a display and with a lost connection among them.
TEST_F(DebianPackage, ManualPageNamesTheEnvironmentAndTheExitStatus) {
    CommandResult page = runCommand("gzip -dc " + shellQuote(s_root + "/" + MANUAL));
    ASSERT_EQ(0, page.status) << page.output;
    auto section = [&](const std::string& name) {
        const size_t start = page.output.find(".SH " + name + "\n");
        if (start == std::string::npos)
            return std::string();
        return page.output.substr(start, page.output.find("\n.SH ", start + 1) - start);
    };
    const std::string environment = section("ENVIRONMENT");
    for (const char* variable :
         {"DISPLAY", "WAYLAND_DISPLAY", "QUORVANE_PLATFORM", "QUORVANE_OUTPUT"})
        EXPECT_NE(std::string::npos, environment.find("\n.B " + std::string(variable) + "\n"))
            << variable << " missing from ENVIRONMENT:\n"
            << environment;
    const std::string status = section("EXIT STATUS");
    for (const char* text : {"no display", "connection", "lost"})
        EXPECT_NE(std::string::npos, status.find(text)) << text << " missing from EXIT STATUS:\n"
                                                        << status;
    // groff finds nothing to warn about.
    CommandResult render =
        runCommand("gzip -dc " + shellQuote(s_root + "/" + MANUAL) +
                   " | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null");
    EXPECT_EQ("", render.output);
}

// cpack again, into another directory, for the same commit time: the same bytes, and every file
// in the package stamped with that time.
TEST_F(DebianPackage, RebuiltPackageIsTheSameBytes) {
    const std::string again = s_work->path() + "/again";
    CommandResult pack = runCommand(cpackCommand(again));
    ASSERT_EQ(0, pack.status) << pack.output;
    EXPECT_TRUE(readFile(s_deb) == readFile(again + "/" + s_deb.substr(s_deb.rfind('/') + 1)))
        << "the package differs from the first one";
    struct stat info = {};
    for (const char* file : {"usr/bin/quorvane-demo", COPYRIGHT, DESKTOP_ENTRY}) {
        ASSERT_EQ(0, stat((s_root + "/" + file).c_str(), &info)) << file;
        EXPECT_EQ(SOURCE_DATE_EPOCH, info.st_mtime) << file << " in the package";
    }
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
