// Child processes for tests: a program run with its output captured and ended with the object,
// and waiting for a condition instead of sleeping.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace test_support {

using std::chrono::milliseconds;
// Variables added to or replaced in a child's environment: ("NAME", "value").
using Environment = std::vector<std::pair<std::string, std::string>>;

// Polls `condition` every `interval` until it holds or `timeout` has passed; the last answer.
bool waitUntil(const std::function<bool()>& condition, milliseconds timeout,
               milliseconds interval = milliseconds(20));

// A child process with its standard output and error captured (stdin is /dev/null). The
// destructor kills a child that is still running.
class ChildProcess {
  public:
    // argv[0] is looked up in PATH unless it contains a slash. `display` becomes DISPLAY (empty:
    // DISPLAY is removed); `environment` adds or replaces variables ("NAME", "value").
    ChildProcess(std::vector<std::string> argv, const std::string& display,
                 std::vector<std::pair<std::string, std::string>> environment = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    pid_t pid() const;
    // True while the child has not ended (reaps it when it has).
    bool running();
    // Waits for the child to end; false on timeout (the child keeps running).
    bool wait(milliseconds timeout);
    // Sends `signal` (SIGKILL by default) and waits for the child to end.
    void kill(int signal = 9);

    // After the child ended: exited() says it returned or called exit, exitCode() is then its
    // status; otherwise termSignal() is the signal that ended it. -1 where not applicable.
    bool exited() const;
    int exitCode() const;
    int termSignal() const;
    // "exit status 1", "signal 6", "running": for assertion messages.
    std::string describeStatus() const;

    // Everything the child wrote so far (complete once it has ended).
    std::string standardOutput() const;
    std::string standardError() const;
    // Waits until standard error contains `text`; false on timeout.
    bool waitForStandardError(const std::string& text, milliseconds timeout) const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// This test binary again, in a process of its own that runs only the tests `filter` names
// (disabled ones included: a child's half of a case is a disabled test, never run by itself); as
// ChildProcess for `display` and `environment`.
ChildProcess startThisBinary(const std::string& filter, const std::string& display,
                             Environment environment = {});

// A function run in a fresh process: a forked child of the test that has not touched the
// platform layer's process-wide state (one X connection or compositor connection a process,
// opened on first use), with DISPLAY naming `display` (empty: no DISPLAY at all) and its standard
// error in a file of its own. A hang ends as a failure: the child is killed after `seconds`. The
// child's GoogleTest failures make its exit status 1 (they print in its own output); the parent
// checks that status. The destructor kills a child that still runs.
//
//   FreshProcess child(display, [] { EXPECT_TRUE(...); });
//   ASSERT_TRUE(child.wait(10s));
//   EXPECT_EQ("", child.verdict());
class FreshProcess {
  public:
    FreshProcess(const std::string& display, const std::function<void()>& body, int seconds = 60);
    ~FreshProcess();
    FreshProcess(const FreshProcess&) = delete;
    FreshProcess& operator=(const FreshProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    bool running();
    // Waits for the child to end; false on timeout (it keeps running).
    bool wait(milliseconds timeout);
    // Once it ended: empty when its checks held, otherwise how it ended ("failures in the child",
    // "signal 14").
    std::string verdict() const;
    bool exited() const;
    int exitCode() const;
    // What the child wrote on standard error so far.
    std::string standardError() const;

  private:
    bool reap(bool block);

    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
    std::string m_stderrPath;
};

// Runs `body` in a FreshProcess and waits for it: a failure of the calling test when the child's
// checks failed or it did not end by itself.
void inFreshProcess(const std::string& display, const std::function<void()>& body,
                    int seconds = 60);

} // namespace test_support
