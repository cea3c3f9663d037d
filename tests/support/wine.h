// Running the cross-built Windows programs under Wine (as a black box) for the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// The Wine loader ($QUORVANE_WINE, else Debian's places); empty when none is installed.
std::string findWine();
// The wineserver beside that loader; empty when none is found.
std::string findWineServer(const std::string& wine);
// A file of the MinGW build (build-mingw/ under the source tree, or $QUORVANE_WINDOWS_BUILD).
std::string windowsBuildFile(const std::string& relativePath);
// Whether a test that needs Wine must fail, not skip, when Wine or the Windows build is missing:
// in CI and under scripts/run-tests, which install and build both.
bool wineRequired();

// A Wine prefix of its own for a run, so that nothing of the user's ~/.wine is used or changed.
// The mono and gecko installers are switched off: a fresh prefix would otherwise stop to offer
// them in a dialog. The destructor ends the prefix's wineserver and removes the prefix.
class WinePrefix {
  public:
    explicit WinePrefix(std::string wineServer);
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool created() const { return !m_base.empty(); }
    std::vector<std::pair<std::string, std::string>> environment() const;

  private:
    std::string m_wineServer;
    std::string m_base;
};

} // namespace test_support
