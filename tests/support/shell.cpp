/*
 * Starts outside programs for tests in two ways. runCommand() hands a line to the shell and blocks
 * until its output has been read and its status collected. spawnGroupLeader() forks and executes
 * an argument vector itself and returns at once, so signalling and reaping the process are left to
 * the caller. shellQuote() prepares single words for the first way; the second needs no quoting,
 * as no shell is involved.
 */
#include "tests/support/shell.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    // The leading exec redirects the shell itself, so each part of a compound command such as "a;
    // b" inherits the null stdin and the merged stderr.
    FILE* pipe = popen(("exec </dev/null 2>&1; " + command).c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // Drained before pclose(): a command that fills the pipe would otherwise block while we wait
    // for it.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t spawnGroupLeader(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, ProcessOutput output,
                       const std::string& logPath, int keepFd) {
    if (argv.empty())
        return -1;
    // execvpe() wants mutable pointers, hence copies. The pointers are taken only once env is
    // complete, as push_back() may move its strings.
    std::vector<std::string> args = argv, env = environment;
    // No bus of the machine's: the one the test process names (none, or the session's own)
    // unless the caller gives one.
    bool hasBus = false;
    for (const std::string& e : env)
        hasBus = hasBus || e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
    if (const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS"); bus && !hasBus)
        env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    std::vector<char*> argp, envp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Closed by the exec; the dup2() copies on 0, 1 and 2 do not inherit the flag.
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int out = -1;
    if (output == ProcessOutput::Log) {
        out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (out >= 0)
            fchmod(out, 0666);
    } else if (output == ProcessOutput::Discard) {
        out = devnull;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal would come, so the changed
        // parent pid is the only sign.
        if (getppid() != parent)
            _exit(127);
        dup2(devnull, 0);
        if (output != ProcessOutput::Inherit) {
            const int target = out >= 0 ? out : devnull;
            dup2(target, 1);
            dup2(target, 2);
        }
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // With Discard, out is devnull itself and must be closed only once.
    if (out >= 0 && out != devnull)
        close(out);
    if (devnull >= 0)
        close(devnull);
    // Done on both sides of the fork, so the group exists before either goes on and the caller can
    // signal -pid at once.
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // it's becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp() fills in the X's in place. On failure m_path stays empty, which tells the
    // destructor to remove nothing.
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace test_support
