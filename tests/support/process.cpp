/*
 * Runs code in child processes and reports how they ended, in two ways: ChildProcess executes a
 * program and collects its output through pipes, while FreshProcess forks and runs a function in
 * the copy. A ChildProcess has a reader thread that appends to two strings under a mutex, and the
 * first successful reap also stops that thread and closes the pipes. Both kinds learn of the
 * child's end only through waitpid, called from running, wait, kill or the destructor. The const
 * queries about the exit just look at the stored status, so one of those calls has to come first.
 * waitUntil is the polling loop beneath the timed waits for an end.
 */
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {

// The condition is tested before the deadline, so a zero timeout still gives one test and the last
// sleep is followed by another. A call can overrun the timeout by about one interval plus the time
// the condition takes.
bool waitUntil(const std::function<bool()>& condition, milliseconds timeout,
               milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

// ---------------------------------------------------------------------------------------------
// Child processes

struct ChildProcess::State {
    pid_t pid = -1;
    int status = 0;
    bool reaped = false;
    // The read ends of the two pipes. They belong to this object and are closed by finishReading,
    // after the reader has stopped using them.
    int outFd = -1;
    int errFd = -1;
    std::thread reader;
    std::atomic<bool> stopReading{false};
    std::atomic<bool> doneReading{false};
    // Guards `out` and `err`, which the reader thread fills while the test reads them.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string out;
    std::string err;

    void read() {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int open = 2;
        char buffer[4096];
        while (open > 0) {
            // The 50 ms limit lets the thread look at stopReading when no output comes. It looks
            // only when nothing is ready, so data already in the pipes is read first.
            int ready = poll(fds, 2, 50);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                // A grandchild may hold the pipes open after the child ended.
                if (stopReading)
                    break;
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                // A hang-up counts as readable too: read then returns the remaining data and
                // finally 0, which is how the end is noticed.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // poll ignores negative descriptors, so this retires one pipe while the other
                    // goes on. The descriptor itself is still open and is closed later.
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
                changed.notify_all();
            }
        }
        doneReading = true;
    }

    bool reap(bool block) {
        // Once waitpid has collected the child, its pid may be given to another process, so it
        // must not be waited for again.
        if (reaped)
            return true;
        if (pid <= 0)
            return false;
        pid_t r;
        do
            r = waitpid(pid, &status, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        // A call that does not block gets 0 while the child runs, which leaves `reaped` false. On
        // success the reader is finished before returning, so whoever learns that the child ended
        // also finds its output collected.
        if (r == pid) {
            reaped = true;
            finishReading();
        }
        return reaped;
    }

    void finishReading() {
        if (!reader.joinable())
            return;
        // Let the reader drain what the child wrote before it ended; a grandchild may keep the
        // pipes open, so do not wait for end of file for ever.
        waitUntil([this] { return doneReading.load(); }, std::chrono::seconds(2), milliseconds(2));
        stopReading = true;
        // The join comes before the closes: a descriptor closed while the thread still polls it
        // could be reused for another file.
        reader.join();
        close(outFd);
        close(errFd);
        outFd = errFd = -1;
    }
};

namespace {

std::string findInPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin:/bin" and "ls", the first entry ends at 8 and gives "/usr/bin/ls"; the next
    // starts at 9, ends at 13 and gives "/bin/ls"; then start is 14, past the size of 13, and the
    // loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    // Nothing was found. The bare name goes to execve, which does no PATH search.
    return name;
}

} // namespace

// Each early return leaves pid at -1, so started() is false and the other methods treat the object
// as having no child.
ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& display,
                           std::vector<std::pair<std::string, std::string>> environment)
    : m_state(new State) {
    if (argv.empty())
        return;
    if (!display.empty())
        environment.emplace_back("DISPLAY", display);

    // Everything the child needs is built before fork: the test process may have threads (the
    // GL driver's), so the child may only make async-signal-safe calls before exec.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // The inherited DISPLAY is dropped in every case, so a child given an empty display does
        // not reach the one of the test process.
        bool replaced = name == "DISPLAY";
        for (const auto& [n, v] : environment)
            replaced = replaced || n == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [n, v] : environment)
        env.push_back(n + "=" + v);
    // These pointers refer to the strings in `env`, which must not change from here until the
    // fork. The same holds for `args` and `argv`.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = findInPath(argv[0]);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of executed programs, including other children; a
    // stray copy of a write end would delay the end of file.
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Do not outlive a test binary that crashed or was killed by its timeout.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, in which case no death signal would
        // come. A changed parent pid reveals that.
        if (getppid() != parent)
            _exit(127);
        dup2(devnull, 0);
        // The copies made by dup2 do not carry the close-on-exec flag, so standard input, output
        // and error survive the exec.
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(path.c_str(), args.data(), envp.data());
        // Reached only when execve failed. The object still counts as started, and the failure
        // shows as exit status 127.
        _exit(127);
    }
    close(devnull);
    // The parent has to give up its write ends, or the reader would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return;
    }
    m_state->pid = pid;
    m_state->outFd = out[0];
    m_state->errFd = err[0];
    // The thread holds a plain pointer to the State. That stays valid when the ChildProcess is
    // moved, because only the unique_ptr changes hands, and the destructor's kill joins the thread
    // before the State is freed.
    m_state->reader = std::thread([state = m_state.get()] { state->read(); });
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    // A moved-from object has no State.
    if (m_state)
        kill();
}

bool ChildProcess::started() const {
    return m_state->pid > 0;
}
pid_t ChildProcess::pid() const {
    return m_state->pid;
}

bool ChildProcess::running() {
    return started() && !m_state->reap(false);
}

bool ChildProcess::wait(milliseconds timeout) {
    if (!started())
        return false;
    return waitUntil([this] { return m_state->reap(false); }, timeout, milliseconds(5));
}

void ChildProcess::kill(int signal) {
    // A reaped child gets no signal, since its pid may belong to another process by then.
    if (!started() || m_state->reaped)
        return;
    ::kill(m_state->pid, signal);
    // Blocks until the child has really ended, so a signal that the child ignores makes this wait
    // as long as the child lives.
    m_state->reap(true);
}

bool ChildProcess::exited() const {
    return m_state->reaped && WIFEXITED(m_state->status);
}
int ChildProcess::exitCode() const {
    return exited() ? WEXITSTATUS(m_state->status) : -1;
}
int ChildProcess::termSignal() const {
    return m_state->reaped && WIFSIGNALED(m_state->status) ? WTERMSIG(m_state->status) : -1;
}

std::string ChildProcess::describeStatus() const {
    if (!started())
        return "not started";
    if (!m_state->reaped)
        return "running";
    if (exited())
        return "exit status " + std::to_string(exitCode());
    return "signal " + std::to_string(termSignal());
}

std::string ChildProcess::standardOutput() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->out;
}

std::string ChildProcess::standardError() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->err;
}

bool ChildProcess::waitForStandardError(const std::string& text, milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // The text is looked for before the first wait, so output that came earlier counts. The whole
    // string is searched each time, which also finds text that arrived split over two reads.
    return m_state->changed.wait_for(lock, timeout,
                                     [&] { return m_state->err.find(text) != std::string::npos; });
}

// ---------------------------------------------------------------------------------------------
// A fresh process

ChildProcess startThisBinary(const std::string& filter, const std::string& display,
                             Environment environment) {
    char self[4096] = {};
    // readlink adds no terminating zero; the zeroed buffer and the byte held back provide it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return ChildProcess({}, display);
    return ChildProcess({self, "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"},
                        display, std::move(environment));
}

// A weak declaration: its address is null in a binary linked without LeakSanitizer, which the
// child tests before calling it.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

FreshProcess::FreshProcess(const std::string& display, const std::function<void()>& body,
                           int seconds) {
    char path[] = "/tmp/quorvane-child-stderr-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return;
    m_stderrPath = path;
    // Output still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        dup2(fd, 2);
        alarm(static_cast<unsigned>(seconds)); // a hang ends as a failure, not as a stuck suite
        body();
        // _exit does not flush the stdio buffers, so the child's last output would be lost without
        // this.
        std::fflush(nullptr);
        if (__lsan_do_leak_check) // _exit skips the exit-time check
            __lsan_do_leak_check();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(fd);
}

FreshProcess::~FreshProcess() {
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
    if (!m_stderrPath.empty())
        unlink(m_stderrPath.c_str());
}

bool FreshProcess::reap(bool block) {
    if (m_ended)
        return true;
    if (m_pid <= 0)
        return false;
    pid_t r;
    do
        r = waitpid(m_pid, &m_status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    // Stays false while the child runs, when waitpid returns 0, and m_status means nothing until
    // it is true.
    m_ended = r == m_pid;
    return m_ended;
}

bool FreshProcess::running() {
    return started() && !reap(false);
}

bool FreshProcess::wait(milliseconds timeout) {
    return started() && waitUntil([this] { return reap(false); }, timeout, milliseconds(5));
}

bool FreshProcess::exited() const {
    return m_ended && WIFEXITED(m_status);
}

int FreshProcess::exitCode() const {
    return exited() ? WEXITSTATUS(m_status) : -1;
}

std::string FreshProcess::verdict() const {
    if (!started())
        return "the child did not start";
    if (!m_ended)
        return "the child still runs";
    // The signal case comes first because an exit status exists only for a child that exited.
    // SIGALRM is what the alarm set in the constructor raises.
    if (WIFSIGNALED(m_status))
        return "the child ended by signal " + std::to_string(WTERMSIG(m_status)) +
               (WTERMSIG(m_status) == SIGALRM ? " (it hung)" : "");
    if (WEXITSTATUS(m_status) != 0)
        return "failures in the child (exit status " + std::to_string(WEXITSTATUS(m_status)) +
               "), see its output:\n" + standardError();
    return "";
}

std::string FreshProcess::standardError() const {
    std::ifstream in(m_stderrPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void inFreshProcess(const std::string& display, const std::function<void()>& body, int seconds) {
    FreshProcess child(display, body, seconds);
    ASSERT_TRUE(child.started()) << "fork failed";
    // The parent waits 5 seconds longer than the child's alarm, 65000 ms for the default 60, so a
    // hang normally ends by SIGALRM and is reported as one. The result is not needed: after a
    // timeout verdict() says that the child still runs, and the destructor kills it.
    child.wait(milliseconds(static_cast<long>(seconds) * 1000 + 5000));
    EXPECT_EQ("", child.verdict());
}

} // namespace test_support
