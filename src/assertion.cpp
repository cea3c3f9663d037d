#include "src/assertion.h"

#include <cstdio>
#include <cstdlib>

void assertionFailed(const char* condition, const char* unit) {
    std::fprintf(stderr, "Assertion failed: %s, unit %s\n", condition, unit);
    std::fflush(stderr);
    std::abort();
}
