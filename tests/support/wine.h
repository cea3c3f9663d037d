// Test support for running Windows programs under Wine: where Wine and the cross-built
// executable are, and a Wine prefix of a test's own.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ChildProcess;

// The Wine loader ($QUORVANE_WINE, else where Debian's wine64 puts it); empty when there is none.
std::string findWine();
// The wineserver that belongs to `wine`; empty when there is none.
std::string findWineServer(const std::string& wine);
// The cross-built quorvane-demo.exe ($QUORVANE_WINDOWS_EXE, else build-mingw/ in the tree),
// whether or not it exists.
std::string findWindowsExecutable();
// Another file of the MinGW build ($QUORVANE_WINDOWS_BUILD, else build-mingw/ in the tree).
std::string windowsBuildFile(const std::string& relativePath);
// Whether a test that needs Wine must fail, not skip, when Wine or the Windows build is missing:
// in CI and under scripts/run-tests, which install and build both.
bool wineRequired();
// The text a message box was created with, as Wine's msgbox trace channel reports it (a
// WINEDEBUG=+msgbox run); empty when no box was traced.
std::string tracedBoxText(const std::string& standardError);

// A Wine prefix of its own for a test, so that nothing of the user's ~/.wine or desktop menus is
// used or changed. The mono and gecko installers are switched off (a fresh prefix would otherwise
// stop to offer them in a dialog), and so is the menu builder, which would copy the Start menu
// into the user's desktop menus.
class WinePrefix {
  public:
    explicit WinePrefix(std::string wineServer);
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool created() const { return !m_base.empty(); }
    // The prefix directory (WINEPREFIX); drive C: is its drive_c/.
    std::string path() const { return m_base + "/prefix"; }
    std::vector<std::pair<std::string, std::string>> environment() const;

    // Keeps the prefix's server running from now on, with the desktop process and the services
    // it starts (on the X display `display`), as on a desktop where Wine programs come and go:
    // each program then starts in a moment instead of bringing them up again (Wine's RPC
    // service then took 10 s to time out). Call once the prefix is set up (wineboot); the
    // prefix's end stops them all.
    void keepRunning(const std::string& wine, const std::string& display);

  private:
    std::string m_wineServer;
    std::string m_base;
    std::unique_ptr<ChildProcess> m_server;   // wineserver -p
    std::unique_ptr<ChildProcess> m_services; // what started the desktop and services
};

} // namespace test_support
