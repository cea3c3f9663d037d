// End-to-end test support: the demo under test (its title, how long it is waited for, how it is
// started), with what the tests drive it through: child processes (process.h), images
// (image.h) and an X client (x_client.h).
//
//   test_support::XServer server(1366, 768, true);            // x_server.h
//   test_support::ChildProcess demo = test_support::startDemo(server.display());
//   test_support::XClient x(server.display());
//   test_support::XWindow w = x.waitForWindow("Quorvane Demo", std::chrono::seconds(20), &demo);
//   x.keyTap(XK_Escape);
//   ASSERT_TRUE(demo.wait(std::chrono::seconds(10)));
//   EXPECT_EQ(0, demo.exitCode());
#pragma once

#include "tests/support/image.h"
#include "tests/support/process.h"
#include "tests/support/x_client.h"

#include <chrono>
#include <string>

namespace test_support {

// The demo's window title, and how long a test waits for the demo to show its window and for it
// to answer one action. Generous: under the sanitizers the demo and the GL driver start several
// times slower.
const char* const DEMO_TITLE = "Quorvane Demo";
const std::chrono::seconds DEMO_START_TIMEOUT(60);
const std::chrono::seconds DEMO_ACTION_TIMEOUT(15);

// The built demo (QUORVANE_DEMO_BINARY) on `display`.
ChildProcess startDemo(const std::string& display, Environment environment = {});

} // namespace test_support
