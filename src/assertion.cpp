#include "src/assertion.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "platform/win32.h"

#include <stdlib.h> // _set_error_mode
#endif

void assertionFailed(const char* condition, const char* unit) {
#ifdef _WIN32
    // A GUI-subsystem program has no console: standard error reaches nobody, so the report goes
    // to an attached debugger and into a box the user sees.
    char report[512];
    int length =
        std::snprintf(report, sizeof(report), "Assertion failed: %s, unit %s\n", condition, unit);
    OutputDebugStringA(report);
    if (length > 0 && static_cast<size_t>(length) < sizeof(report))
        report[length - 1] = '\0';
    MessageBoxA(NULL, report, "Error", MB_OK | MB_ICONERROR);
    // The runtime's own "abnormal program termination" box would only repeat less of it.
    _set_error_mode(_OUT_TO_STDERR);
#else
    std::fprintf(stderr, "Assertion failed: %s, unit %s\n", condition, unit);
    std::fflush(stderr);
#endif
    std::abort();
}
