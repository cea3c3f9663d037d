// Test support for command-line tools: a shell command's status and output, quoting for the
// shell, and a temporary directory that removes itself.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// A command's exit status (-1 when it did not exit normally) and everything it printed on
// standard output and standard error.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs `command` with /bin/sh and waits for it to end; stdin is /dev/null.
CommandResult runCommand(const std::string& command);

// `text` as one word for the shell: 'text', with embedded quotes escaped.
std::string shellQuote(const std::string& text);

// Where a started process's standard output and standard error go.
enum class ProcessOutput {
    Inherit, // the test's own
    Discard, // /dev/null
    Log,     // appended to a log file (made writable for every user: a server may drop its rights)
};

// Starts argv[0] (searched in PATH) with exactly `environment`, as the leader of a process group of
// its own, so that what it starts in turn can be ended with it; stdin is /dev/null, `keepFd`
// stays open across the exec, and it gets SIGTERM when the test process dies. Everything is
// prepared before the fork, since test processes have threads. The process id, or -1.
pid_t spawnGroupLeader(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, ProcessOutput output,
                       const std::string& logPath = {}, int keepFd = -1);

// A fresh directory under /tmp ("<prefix>-XXXXXX"), removed with everything in it at the end.
class TemporaryDirectory {
  public:
    explicit TemporaryDirectory(const std::string& prefix = "quorvane");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    bool created() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

} // namespace test_support
