/*
 * Hands the demo binary, as a one-element command, to a ChildProcess that the caller owns.
 */
#include "tests/support/e2e.h"

#include <utility>

namespace test_support {

ChildProcess startDemo(const std::string& display, Environment environment) {
    return ChildProcess({QUORVANE_DEMO_BINARY}, display, std::move(environment));
}

} // namespace test_support
