// The Windows packages as a user meets them: the zip and the installer made with cpack from the
// MinGW build; the installer run silently under Wine in a fresh prefix, the installed program
// started from its directory, and the uninstaller found through its registry entry.
// Skipped where Wine, makensis or the MinGW build (scripts/cross-build-windows) is missing.
#include "tests/support/e2e.h"
#include "tests/support/shell.h"
#include "tests/support/wine.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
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
using test_support::WinePrefix;
using test_support::XClient;
namespace fs = std::filesystem;

const Rgb BACKGROUND = {77, 128, 230};
const std::string PACKAGE = "quorvane-demo-" QUORVANE_VERSION "-win64";
const std::string UNINSTALL_KEY =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane Demo";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A Windows executable with its time stamp and checksum zeroed: cpack strips the program once
// for each package, and strip writes the time of day into the header.
std::string withoutStripTime(std::string exe) {
    if (exe.size() < 0x40)
        return exe;
    size_t header = static_cast<unsigned char>(exe[0x3c]) | static_cast<unsigned char>(exe[0x3d])
                                                                << 8;
    for (size_t field :
         {header + 8, header + 24 + 64}) // TimeDateStamp; the optional header's CheckSum
        if (field + 4 <= exe.size())
            exe.replace(field, 4, 4, '\0');
    return exe;
}

// What a Windows shortcut (.lnk, the Shell Link format) points at and takes its icon from.
struct ShellLink {
    bool valid = false;
    std::string target;           // the local base path of its link information
    std::string workingDirectory; // empty when it names none
    std::string iconLocation;     // empty when it names none
    int iconIndex = 0;
};

ShellLink readShellLink(const std::string& path) {
    const std::string data = readFile(path);
    ShellLink link;
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 <= data.size() ? static_cast<unsigned char>(data[at]) |
                                           static_cast<unsigned char>(data[at + 1]) << 8
                                     : 0;
    };
    auto u32 = [&](size_t at) -> uint32_t { return u16(at) | u16(at + 2) << 16; };
    if (data.size() < 0x4c || u32(0) != 0x4c)
        return link;
    const uint32_t flags = u32(0x14);
    link.iconIndex = static_cast<int32_t>(u32(0x38));
    size_t at = 0x4c;
    if (flags & 0x1) // HasLinkTargetIDList
        at += 2 + u16(at);
    if (flags & 0x2) { // HasLinkInfo
        const size_t info = at;
        if (u32(info + 8) & 0x1) { // VolumeIDAndLocalBasePath
            size_t base = info + u32(info + 16);
            while (base < data.size() && data[base])
                link.target += data[base++];
        }
        at += u32(info);
    }
    const bool unicode = flags & 0x80;
    auto readString = [&]() {
        std::string text;
        const size_t count = u16(at);
        at += 2;
        for (size_t i = 0; i < count && at < data.size(); ++i) {
            uint32_t c = unicode ? u16(at) : static_cast<unsigned char>(data[at]);
            text += c < 0x80 ? static_cast<char>(c) : '?';
            at += unicode ? 2 : 1;
        }
        // Wine counts the terminating NUL in.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        return text;
    };
    // The string data follow in this order, each only when its flag is set.
    for (uint32_t bit : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (!(flags & bit))
            continue;
        std::string text = readString();
        if (bit == 0x10)
            link.workingDirectory = text;
        if (bit == 0x40)
            link.iconLocation = text;
    }
    link.valid = at <= data.size();
    return link;
}

// The REG_SZ values of a registry key as `reg query` lists them; empty when the key is missing.
std::vector<std::pair<std::string, std::string>>
registryValues(const std::string& wine, const WinePrefix& prefix, const std::string& key) {
    std::vector<std::pair<std::string, std::string>> values;
    ChildProcess reg({wine, "reg", "query", key}, "", prefix.environment());
    if (!reg.wait(60s) || reg.exitCode() != 0)
        return values;
    const std::string out = reg.standardOutput();
    std::regex line("\\n {4}(\\S+) {4}REG_SZ {4}([^\\r\\n]*)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        values.emplace_back((*it)[1], (*it)[2]);
    return values;
}

std::string value(const std::vector<std::pair<std::string, std::string>>& values,
                  const std::string& name) {
    for (const auto& [key, text] : values)
        if (key == name)
            return text;
    return "";
}

// "C:\dir\file" inside the prefix, as a path on this machine.
std::string unixPath(const WinePrefix& prefix, std::string windowsPath) {
    if (windowsPath.size() < 3 || lower(windowsPath.substr(0, 3)) != "c:\\")
        return "";
    for (char& c : windowsPath)
        if (c == '\\')
            c = '/';
    return prefix.path() + "/drive_c/" + windowsPath.substr(3);
}

// Both packages, made once for the binary by cpack on the MinGW build into a temporary directory.
class WindowsPackages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_wine = test_support::findWine();
        const fs::path mingwBuild = fs::path(test_support::findWindowsExecutable()).parent_path();
        const std::string config = (mingwBuild / "CPackConfig.cmake").string();
        if (s_wine.empty())
            s_skip = "wine64 is not installed";
        else if (runCommand("command -v makensis").status != 0)
            s_skip = "makensis (nsis) is not installed";
        else if (access(config.c_str(), R_OK) != 0)
            s_skip = config + " is missing (scripts/cross-build-windows makes it)";
        if (!s_skip.empty())
            return;
        s_work = std::make_unique<test_support::TemporaryDirectory>("quorvane-windows-packages");
        CommandResult pack = runCommand("cpack --config " + shellQuote(config) + " -B " +
                                        shellQuote(s_work->path() + "/out"));
        s_packOutput = pack.output;
        if (pack.status != 0)
            return;
        s_zip = s_work->path() + "/out/" + PACKAGE + ".zip";
        s_installer = s_work->path() + "/out/" + PACKAGE + ".exe";
        const std::string unpacked = s_work->path() + "/zip";
        fs::create_directories(unpacked);
        CommandResult unzip =
            runCommand("cd " + shellQuote(unpacked) + " && cmake -E tar xf " + shellQuote(s_zip));
        s_packOutput += unzip.output;
        s_unzipped = unpacked + "/" + PACKAGE;
    }
    static void TearDownTestSuite() { s_work.reset(); }

    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_TRUE(fs::is_regular_file(s_zip)) << "cpack made no " << PACKAGE << ".zip:\n"
                                                << s_packOutput;
        ASSERT_TRUE(fs::is_regular_file(s_installer)) << "cpack made no " << PACKAGE << ".exe:\n"
                                                      << s_packOutput;
    }

    static std::string s_skip;
    static std::string s_wine;
    static std::unique_ptr<test_support::TemporaryDirectory> s_work;
    static std::string s_packOutput;
    static std::string s_zip;
    static std::string s_installer;
    static std::string s_unzipped; // the zip's folder, unpacked
};

std::string WindowsPackages::s_skip;
std::string WindowsPackages::s_wine;
std::unique_ptr<test_support::TemporaryDirectory> WindowsPackages::s_work;
std::string WindowsPackages::s_packOutput;
std::string WindowsPackages::s_zip;
std::string WindowsPackages::s_installer;
std::string WindowsPackages::s_unzipped;

// The zip unpacks into one folder holding the program and a README for Windows' editors.
TEST_F(WindowsPackages, ZipHoldsTheExecutableAndAReadme) {
    CommandResult list = runCommand("cmake -E tar tf " + shellQuote(s_zip));
    ASSERT_EQ(0, list.status) << list.output;
    EXPECT_EQ(PACKAGE + "/quorvane-demo.exe\n" + PACKAGE + "/README.txt\n", list.output);
    const std::string exe = readFile(s_unzipped + "/quorvane-demo.exe");
    EXPECT_EQ(0u, exe.rfind("MZ", 0)) << "not a Windows executable";
    const std::string readme = readFile(s_unzipped + "/README.txt");
    EXPECT_EQ(0u, readme.rfind("Quorvane Demo " QUORVANE_VERSION "\r\n", 0)) << readme;
    for (const char* text : {"ESC", "quorvane-demo.exe", "Uninstall", "OpenGL"})
        EXPECT_NE(std::string::npos, readme.find(text)) << text;
    EXPECT_EQ(std::string::npos, std::regex_replace(readme, std::regex("\r\n"), "").find('\n'))
        << "every line ends in CR LF";
}

// Silent install into Program Files with a Start-menu shortcut and an uninstaller entry; the
// installed program runs from its directory and ends on ESC; the uninstaller named by the entry
// takes everything away again.
TEST_F(WindowsPackages, InstallerInstallsRunsAndUninstalls) {
    test_support::XServer server(1920, 1080);
    ASSERT_TRUE(server.running());
    WinePrefix prefix(test_support::findWineServer(s_wine));
    ASSERT_TRUE(prefix.created());
    {
        ChildProcess boot({s_wine, "wineboot", "--init"}, server.display(), prefix.environment());
        ASSERT_TRUE(boot.wait(180s)) << "wineboot did not finish";
        ASSERT_EQ(0, boot.exitCode()) << boot.describeStatus() << "\n" << boot.standardError();
    }

    ChildProcess install({s_wine, s_installer, "/S"}, server.display(), prefix.environment());
    ASSERT_TRUE(install.wait(120s)) << "the installer did not finish";
    ASSERT_EQ(0, install.exitCode()) << install.describeStatus() << "\n" << install.standardError();

    const std::string programFiles = prefix.path() + "/drive_c/Program Files";
    const std::string dir = programFiles + "/Quorvane Demo";
    for (const char* file : {"quorvane-demo.exe", "README.txt", "Uninstall.exe"})
        EXPECT_TRUE(fs::is_regular_file(dir + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(prefix.path() + "/drive_c/Program Files (x86)/Quorvane Demo"));
    const std::string zipped = withoutStripTime(readFile(s_unzipped + "/quorvane-demo.exe"));
    EXPECT_FALSE(zipped.empty());
    EXPECT_TRUE(zipped == withoutStripTime(readFile(dir + "/quorvane-demo.exe")))
        << "the installer and the zip carry the same program";

    // For all users, since the installer runs as an administrator.
    const std::string menu =
        prefix.path() + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvane Demo";
    ShellLink shortcut = readShellLink(menu + "/Quorvane Demo.lnk");
    ASSERT_TRUE(shortcut.valid) << menu << "/Quorvane Demo.lnk";
    EXPECT_EQ("c:\\program files\\quorvane demo\\quorvane-demo.exe", lower(shortcut.target));
    EXPECT_EQ("c:\\program files\\quorvane demo\\quorvane-demo.exe", lower(shortcut.iconLocation))
        << "the shortcut shows the program's own icon";
    EXPECT_EQ(0, shortcut.iconIndex);
    EXPECT_EQ("c:\\program files\\quorvane demo", lower(shortcut.workingDirectory));

    auto entry = registryValues(s_wine, prefix, UNINSTALL_KEY);
    ASSERT_FALSE(entry.empty()) << "no uninstaller entry " << UNINSTALL_KEY;
    EXPECT_EQ("Quorvane Demo", value(entry, "DisplayName"));
    EXPECT_EQ(QUORVANE_VERSION, value(entry, "DisplayVersion"));
    EXPECT_EQ("c:\\program files\\quorvane demo\\quorvane-demo.exe",
              lower(value(entry, "DisplayIcon")));
    std::string uninstaller = value(entry, "UninstallString");
    if (uninstaller.size() > 2 && uninstaller.front() == '"' && uninstaller.back() == '"')
        uninstaller = uninstaller.substr(1, uninstaller.size() - 2);
    EXPECT_EQ(fs::path(dir + "/Uninstall.exe"), fs::path(unixPath(prefix, uninstaller)))
        << value(entry, "UninstallString");

    {
        ChildProcess demo(
            {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" quorvane-demo.exe", "sh", dir, s_wine},
            server.display(), prefix.environment());
        XClient x(server.display());
        ASSERT_TRUE(x.connected());
        unsigned long window = x.waitForWindow(test_support::DEMO_TITLE, 90s, &demo);
        ASSERT_NE(0u, window) << demo.describeStatus() << "\n" << demo.standardError();
        Rect client;
        Image shot;
        bool rendered = test_support::waitUntil(
            [&] {
                client = x.clientRect(window);
                shot = x.screenshot().crop(client);
                return !shot.empty() &&
                       shot.countNear(BACKGROUND, 2) > shot.width * shot.height / 2;
            },
            60s, 200ms);
        x.saveScreenshot("windows_installed_demo");
        ASSERT_TRUE(rendered) << "no picture in " << test_support::toString(client)
                              << "; see windows_installed_demo.png";
        EXPECT_NEAR(960, client.width, 8) << test_support::toString(client);
        EXPECT_NEAR(540, client.height, 8) << test_support::toString(client);
        Rgb middle = shot.at(shot.width / 2, shot.height / 2);
        EXPECT_GT(middle.r, 180) << "no lit cube in the middle";

        // No window manager: the key goes to the window under the pointer.
        x.mouseMove(client.x + client.width / 2, client.y + client.height / 2);
        x.sync();
        x.keyTap(XK_Escape);
        ASSERT_TRUE(demo.wait(60s)) << "ESC did not end the installed program";
        EXPECT_TRUE(demo.exited()) << demo.describeStatus();
        EXPECT_EQ(0, demo.exitCode()) << demo.standardError();
    }

    // As Add/Remove Programs does: the entry's command with /S. The uninstaller copies itself
    // away and goes on from there, so wait for what it removes.
    ChildProcess uninstall({s_wine, uninstaller, "/S"}, server.display(), prefix.environment());
    ASSERT_TRUE(uninstall.wait(120s)) << "the uninstaller did not finish";
    EXPECT_EQ(0, uninstall.exitCode()) << uninstall.standardError();
    EXPECT_TRUE(
        test_support::waitUntil([&] { return !fs::exists(dir) && !fs::exists(menu); }, 60s, 100ms))
        << "still there: " << (fs::exists(dir) ? dir : menu);
    EXPECT_TRUE(registryValues(s_wine, prefix, UNINSTALL_KEY).empty())
        << "the uninstaller entry is still there";
    EXPECT_TRUE(fs::exists(programFiles));
}

} // namespace
