#include "tests/support/wine.h"

#include "tests/support/e2e.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace test_support {

namespace {

bool executable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string findWine() {
    if (const char* env = std::getenv("QUORVANE_WINE"); env && *env)
        return env;
    // Debian installs the loader outside PATH; the wine64 package links it in only sometimes.
    for (const char* candidate : {"/usr/bin/wine64", "/usr/lib/wine/wine64", "/usr/bin/wine"})
        if (executable(candidate))
            return candidate;
    return "";
}

std::string findWineServer(const std::string& wine) {
    std::filesystem::path dir = std::filesystem::path(wine).parent_path();
    for (const auto& candidate :
         {dir / "wineserver", std::filesystem::path("/usr/lib/wine/wineserver"),
          std::filesystem::path("/usr/bin/wineserver")})
        if (executable(candidate.string()))
            return candidate.string();
    return "";
}

std::string findWindowsExecutable() {
    if (const char* env = std::getenv("QUORVANE_WINDOWS_EXE"); env && *env)
        return env;
    return QUORVANE_SOURCE_DIR "/build-mingw/quorvane-demo.exe";
}

std::string windowsBuildFile(const std::string& relativePath) {
    const char* env = std::getenv("QUORVANE_WINDOWS_BUILD");
    std::string dir = env && *env ? env : QUORVANE_SOURCE_DIR "/build-mingw";
    return dir + "/" + relativePath;
}

bool wineRequired() {
    for (const char* name : {"QUORVANE_REQUIRE_WINE", "CI"}) {
        const char* env = std::getenv(name);
        if (env && *env && std::string(env) != "0" && std::string(env) != "false")
            return true;
    }
    return false;
}

WinePrefix::WinePrefix(std::string wineServer) : m_wineServer(std::move(wineServer)) {
    char base[] = "/tmp/quorvane-wine-XXXXXX";
    if (mkdtemp(base))
        m_base = base;
}

void WinePrefix::keepRunning(const std::string& wine, const std::string& display) {
    // The set-up's server is let go first, or the persistent one would find it still there and
    // leave. The services are brought up by a program of their own, so that they hold no
    // output of a program under test open.
    ChildProcess settled({m_wineServer, "-w"}, display, environment());
    settled.wait(std::chrono::seconds(60));
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{m_wineServer, "-f", "-p"},
                                              display, environment());
    m_services = std::make_unique<ChildProcess>(
        std::vector<std::string>{wine, "cmd.exe", "/c", "exit"}, display, environment());
    m_services->wait(std::chrono::seconds(60));
}

WinePrefix::~WinePrefix() {
    if (m_base.empty())
        return;
    // wineserver lingers after the last process of a prefix; end it (and what it still runs,
    // such as explorer.exe) before the prefix goes away.
    if (!m_wineServer.empty()) {
        ChildProcess kill({m_wineServer, "-k"}, "", environment());
        kill.wait(std::chrono::seconds(30));
    }
    m_services.reset();
    m_server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_base, ignored);
}

std::vector<std::pair<std::string, std::string>> WinePrefix::environment() const {
    return {{"WINEPREFIX", path()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
            {"WINEARCH", "win64"},
            // Where Wine would put menu entries and icons if anything still wrote them.
            {"XDG_DATA_HOME", m_base + "/xdg-data"},
            {"XDG_CONFIG_HOME", m_base + "/xdg-config"}};
}

std::string tracedBoxText(const std::string& standardError) {
    const std::string marker = "MSGBOX_OnInit L\"";
    size_t start = standardError.find(marker);
    if (start == std::string::npos)
        return "";
    start += marker.size();
    std::string text;
    for (size_t i = start; i < standardError.size() && standardError[i] != '\n'; ++i) {
        char c = standardError[i];
        if (c == '"')
            break;
        if (c == '\\' && i + 1 < standardError.size()) {
            char escaped = standardError[++i];
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            continue;
        }
        text += c;
    }
    return text;
}

} // namespace test_support
