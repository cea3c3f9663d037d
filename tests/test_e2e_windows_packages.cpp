// The Windows packages as a user meets them: the zip and the installer made with cpack from the
// MinGW build, twice to the same bytes; the installer's own resources and licence page; the
// installer run silently under Wine in a fresh prefix, over an earlier installation elsewhere, the
// program started as its finish page starts it, and the uninstaller found through its registry
// entry. Skipped where Wine, makensis or the MinGW build (scripts/cross-build-windows) is missing.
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
using test_support::WinePrefix;
using test_support::XClient;
namespace fs = std::filesystem;

const Rgb BACKGROUND = {77, 128, 230};
const std::string PACKAGE = "quorvane-demo-" QUORVANE_VERSION "-win64";
const std::string INSTALLER = PACKAGE + "-setup.exe";
const std::string UNINSTALL_KEY =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane Demo";
const std::string VENDOR_KEY = "HKLM\\Software\\Quorvane";
// The time the packages are made for (as scripts/package takes it from the commit): every file
// in them carries it.
const long SOURCE_DATE_EPOCH = 1767225600; // 2026-01-01 00:00:00 UTC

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

// Whether a registry key exists at all (with or without values).
bool registryKeyExists(const std::string& wine, const WinePrefix& prefix, const std::string& key) {
    ChildProcess reg({wine, "reg", "query", key}, "", prefix.environment());
    return reg.wait(60s) && reg.exitCode() == 0;
}

// A REG_DWORD value of a key as `reg query` lists it; -1 when there is none.
long registryDword(const std::string& wine, const WinePrefix& prefix, const std::string& key,
                   const std::string& name) {
    ChildProcess reg({wine, "reg", "query", key, "/v", name}, "", prefix.environment());
    if (!reg.wait(60s) || reg.exitCode() != 0)
        return -1;
    std::smatch m;
    const std::string out = reg.standardOutput();
    if (!std::regex_search(out, m, std::regex(name + " {4}REG_DWORD {4}0x([0-9a-fA-F]+)")))
        return -1;
    return std::stol(m[1], nullptr, 16);
}

// The file's contents with CR LF line ends made LF.
std::string withUnixLines(const std::string& text) {
    return std::regex_replace(text, std::regex("\r\n"), "\n");
}

// The version record's strings of a Windows executable (name -> value), by icoutils' wrestool.
std::map<std::string, std::string> versionStrings(const std::string& exe) {
    std::map<std::string, std::string> found;
    CommandResult r =
        runCommand("wrestool -x --raw --type=16 " + shellQuote(exe) + " | strings -el");
    std::istringstream lines(r.output);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    for (size_t i = 0; i + 1 < all.size(); ++i)
        for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                                 "ProductName", "ProductVersion"})
            if (all[i] == name && !found.count(name))
                found[name] = all[i + 1];
    return found;
}

// The width x height of each image of an .ico file, by icoutils' icotool.
std::set<std::string> iconSizes(const std::string& ico) {
    std::set<std::string> sizes;
    const std::string out = runCommand("icotool -l " + shellQuote(ico)).output;
    std::regex size("--width=([0-9]+) --height=([0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), size); it != std::sregex_iterator();
         ++it)
        sizes.insert((*it)[1].str() + "x" + (*it)[2].str());
    return sizes;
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
        CommandResult pack = runCommand(cpackCommand(config, s_work->path() + "/out"));
        s_packOutput = pack.output;
        if (pack.status != 0)
            return;
        s_config = config;
        s_zip = s_work->path() + "/out/" + PACKAGE + ".zip";
        s_installer = s_work->path() + "/out/" + INSTALLER;
        s_script = s_work->path() + "/out/_CPack_Packages/win64/NSIS/project.nsi";
        const std::string unpacked = s_work->path() + "/zip";
        fs::create_directories(unpacked);
        CommandResult unzip =
            runCommand("cd " + shellQuote(unpacked) + " && cmake -E tar xf " + shellQuote(s_zip));
        s_packOutput += unzip.output;
        s_unzipped = unpacked + "/" + PACKAGE;
    }
    static void TearDownTestSuite() { s_work.reset(); }

    static std::string cpackCommand(const std::string& config, const std::string& out) {
        return "SOURCE_DATE_EPOCH=" + std::to_string(SOURCE_DATE_EPOCH) + " cpack --config " +
               shellQuote(config) + " -B " + shellQuote(out);
    }

    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_TRUE(fs::is_regular_file(s_zip)) << "cpack made no " << PACKAGE << ".zip:\n"
                                                << s_packOutput;
        ASSERT_TRUE(fs::is_regular_file(s_installer)) << "cpack made no " << INSTALLER << ":\n"
                                                      << s_packOutput;
    }

    // The first value a `!define NAME "value"` or `!insertmacro NAME "value"` line of the
    // installer's generated script gives NAME; empty when there is none.
    static std::string scriptValue(const std::string& name) {
        std::smatch m;
        const std::string script = readFile(s_script);
        if (std::regex_search(script, m,
                              std::regex("!(?:define|insertmacro) " + name + " \"([^\"]*)\"")))
            return m[1];
        return "";
    }

    static std::string s_skip;
    static std::string s_wine;
    static std::unique_ptr<test_support::TemporaryDirectory> s_work;
    static std::string s_packOutput;
    static std::string s_config;
    static std::string s_zip;
    static std::string s_installer;
    static std::string s_script;   // the NSIS script cpack generated for the installer
    static std::string s_unzipped; // the zip's folder, unpacked
};

std::string WindowsPackages::s_skip;
std::string WindowsPackages::s_wine;
std::unique_ptr<test_support::TemporaryDirectory> WindowsPackages::s_work;
std::string WindowsPackages::s_packOutput;
std::string WindowsPackages::s_config;
std::string WindowsPackages::s_zip;
std::string WindowsPackages::s_installer;
std::string WindowsPackages::s_script;
std::string WindowsPackages::s_unzipped;

// The zip unpacks into one folder holding the program, a README for Windows' editors and the
// licence: the project's MIT licence as LICENSE has it, and the notice of mingw-w64's winpthreads,
// which the program links statically.
TEST_F(WindowsPackages, ZipHoldsTheExecutableAReadmeAndTheLicence) {
    CommandResult list = runCommand("cmake -E tar tf " + shellQuote(s_zip));
    ASSERT_EQ(0, list.status) << list.output;
    EXPECT_EQ(PACKAGE + "/quorvane-demo.exe\n" + PACKAGE + "/README.txt\n" + PACKAGE +
                  "/LICENSE.txt\n",
              list.output);
    const std::string licence = readFile(s_unzipped + "/LICENSE.txt");
    const std::string mit = readFile(QUORVANE_SOURCE_DIR "/LICENSE");
    ASSERT_FALSE(mit.empty());
    EXPECT_NE(std::string::npos, withUnixLines(licence).find(mit))
        << "LICENSE.txt does not hold the project's licence:\n"
        << licence;
    for (const char* text : {"winpthreads", "Copyright (c) 2011-2016 mingw-w64 project",
                             "Copyright (c) 2010 Lockless Inc.", "GCC Runtime Library Exception"})
        EXPECT_NE(std::string::npos, licence.find(text)) << text << " missing from LICENSE.txt";
    EXPECT_EQ(std::string::npos, std::regex_replace(licence, std::regex("\r\n"), "").find('\n'))
        << "every line of LICENSE.txt ends in CR LF";
    const std::string exe = readFile(s_unzipped + "/quorvane-demo.exe");
    EXPECT_EQ(0u, exe.rfind("MZ", 0)) << "not a Windows executable";
    const std::string readme = readFile(s_unzipped + "/README.txt");
    EXPECT_EQ(0u, readme.rfind("Quorvane Demo " QUORVANE_VERSION "\r\n", 0)) << readme;
    for (const char* text : {"ESC", "quorvane-demo.exe", "Uninstall", "OpenGL", "LICENSE.txt"})
        EXPECT_NE(std::string::npos, readme.find(text)) << text;
    EXPECT_EQ(std::string::npos, std::regex_replace(readme, std::regex("\r\n"), "").find('\n'))
        << "every line ends in CR LF";
}

// The installer tells itself from the program by its name, and carries the program's icon, a
// version record of its own and the licence on a page of its own.
TEST_F(WindowsPackages, InstallerCarriesItsIconVersionAndLicencePage) {
    EXPECT_NE(INSTALLER, PACKAGE + ".exe");
    const std::string ico = s_work->path() + "/installer.ico";
    CommandResult icon =
        runCommand("wrestool -x --type=14 -o " + shellQuote(ico) + " " + shellQuote(s_installer));
    ASSERT_EQ(0, icon.status) << icon.output;
    const std::set<std::string> ours =
        iconSizes(QUORVANE_SOURCE_DIR "/data/windows/quorvane-demo.ico");
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours, iconSizes(ico)) << "the installer's icon is not the program's";

    const auto version = versionStrings(s_installer);
    const std::map<std::string, std::string> expected = {
        {"ProductName", "Quorvane Demo"},
        {"CompanyName", "Quorvane"},
        {"FileDescription", "Quorvane Demo Setup"},
        {"FileVersion", QUORVANE_VERSION},
        {"ProductVersion", QUORVANE_VERSION},
        {"LegalCopyright", "Copyright (c) 2026 Quorvane. MIT licence"}};
    for (const auto& [name, text] : expected) {
        auto found = version.find(name);
        EXPECT_TRUE(found != version.end() && found->second == text)
            << "the installer's version record lacks " << name << " \"" << text << "\"";
    }

    // The licence page shows the file the zip and the installation carry.
    const std::string page = scriptValue("MUI_PAGE_LICENSE");
    ASSERT_FALSE(page.empty()) << "the installer has no licence page (" << s_script << ")";
    EXPECT_EQ(readFile(s_unzipped + "/LICENSE.txt"), readFile(page)) << page;
}

// cpack again, into another directory, for the same commit time: the same bytes, and every file
// in the zip stamped with that time.
TEST_F(WindowsPackages, RebuiltPackagesAreTheSameBytes) {
    const std::string again = s_work->path() + "/again";
    CommandResult pack = runCommand(cpackCommand(s_config, again));
    ASSERT_EQ(0, pack.status) << pack.output;
    EXPECT_TRUE(readFile(s_zip) == readFile(again + "/" + PACKAGE + ".zip"))
        << "the zip differs from the first one";
    EXPECT_TRUE(readFile(s_installer) == readFile(again + "/" + INSTALLER))
        << "the installer differs from the first one";
    for (const char* file : {"quorvane-demo.exe", "README.txt", "LICENSE.txt"}) {
        struct stat info = {};
        ASSERT_EQ(0, stat((s_unzipped + "/" + file).c_str(), &info)) << file;
        EXPECT_EQ(SOURCE_DATE_EPOCH, info.st_mtime) << file << " in the zip";
    }
}

// Silent install into Program Files over an earlier one elsewhere (/D), which goes entirely;
// the Start-menu shortcut, the uninstaller entry with the size; the program started as the finish
// page's box starts it; the uninstaller named by the entry takes everything away again, registry
// keys included.
TEST_F(WindowsPackages, InstallerReplacesAnEarlierCopyRunsAndUninstalls) {
    test_support::XServer server(1920, 1080);
    ASSERT_TRUE(server.running());
    WinePrefix prefix(test_support::findWineServer(s_wine));
    ASSERT_TRUE(prefix.created());
    {
        ChildProcess boot({s_wine, "wineboot", "--init"}, server.display(), prefix.environment());
        ASSERT_TRUE(boot.wait(180s)) << "wineboot did not finish";
        ASSERT_EQ(0, boot.exitCode()) << boot.describeStatus() << "\n" << boot.standardError();
    }

    // The earlier installation, in a directory of the user's choice (without a space: Wine would
    // quote the argument, and NSIS takes /D only unquoted).
    const std::string earlier = prefix.path() + "/drive_c/Earlier/QuorvaneDemo";
    {
        ChildProcess install({s_wine, s_installer, "/S", "/D=C:\\Earlier\\QuorvaneDemo"},
                             server.display(), prefix.environment());
        ASSERT_TRUE(install.wait(120s)) << "the first installer did not finish";
        ASSERT_EQ(0, install.exitCode()) << install.describeStatus() << "\n"
                                         << install.standardError();
    }
    ASSERT_TRUE(fs::is_regular_file(earlier + "/quorvane-demo.exe"));
    ASSERT_TRUE(fs::is_regular_file(earlier + "/Uninstall.exe"));

    ChildProcess install({s_wine, s_installer, "/S"}, server.display(), prefix.environment());
    ASSERT_TRUE(install.wait(120s)) << "the installer did not finish";
    ASSERT_EQ(0, install.exitCode()) << install.describeStatus() << "\n" << install.standardError();
    EXPECT_FALSE(fs::exists(earlier)) << "the earlier installation is still there: " << [&] {
        std::string files;
        if (fs::exists(earlier))
            for (const auto& f : fs::directory_iterator(earlier))
                files += f.path().filename().string() + " ";
        return files;
    }();

    const std::string programFiles = prefix.path() + "/drive_c/Program Files";
    const std::string dir = programFiles + "/Quorvane Demo";
    uintmax_t installedBytes = 0;
    for (const char* file : {"quorvane-demo.exe", "README.txt", "LICENSE.txt", "Uninstall.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(dir + "/" + file)) << file;
        if (fs::is_regular_file(dir + "/" + file))
            installedBytes += fs::file_size(dir + "/" + file);
    }
    EXPECT_EQ(readFile(s_unzipped + "/LICENSE.txt"), readFile(dir + "/LICENSE.txt"));
    // Installed with the commit's time, not the build's.
    for (const char* file : {"quorvane-demo.exe", "README.txt", "LICENSE.txt"}) {
        struct stat info = {};
        EXPECT_EQ(0, stat((dir + "/" + file).c_str(), &info));
        EXPECT_EQ(SOURCE_DATE_EPOCH, info.st_mtime) << file << " as installed";
    }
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
    // Settings, Apps shows the size: the files' in KiB, within a block per file.
    const long size = registryDword(s_wine, prefix, UNINSTALL_KEY, "EstimatedSize");
    EXPECT_GE(size, long(installedBytes / 1024)) << "EstimatedSize";
    EXPECT_LE(size, long(installedBytes / 1024) + 4 * 4) << "EstimatedSize";

    // The finish page's box runs the command the generated script names, from the installation
    // directory: it must be the installed program.
    std::string run = scriptValue("MUI_FINISHPAGE_RUN");
    ASSERT_EQ(0u, run.rfind("$INSTDIR\\", 0)) << "the finish page runs " << run;
    run = "C:\\Program Files\\Quorvane Demo" + run.substr(std::string("$INSTDIR").size());
    ASSERT_TRUE(fs::is_regular_file(unixPath(prefix, run)))
        << "the finish page's command " << run << " is not an installed file";
    EXPECT_EQ(fs::canonical(dir + "/quorvane-demo.exe"), fs::canonical(unixPath(prefix, run)));

    {
        ChildProcess demo(
            {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", dir, s_wine, run},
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
    EXPECT_FALSE(registryKeyExists(s_wine, prefix, UNINSTALL_KEY))
        << "the uninstaller entry is still there";
    EXPECT_FALSE(registryKeyExists(s_wine, prefix, VENDOR_KEY)) << VENDOR_KEY << " is still there";
    EXPECT_TRUE(fs::exists(programFiles));
}

} // namespace
