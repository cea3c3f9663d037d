// Test support for command-line tools: a shell command's status and output, quoting for the
// shell, and a temporary directory that removes itself.
#pragma once

#include <string>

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
