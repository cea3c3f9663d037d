// Runs one test binary and fails it when it leaves a process behind. As a child subreaper this
// process inherits whatever the test started and did not end (a server, a compositor, a bus, the
// demo) once the test binary itself has exited; it waits a moment for those already on their way
// out, names the rest, ends them and returns a failure. Otherwise it returns the test's own
// status (77, a skip, included).
//
//   quorvane-leftover-check <test binary> [arguments...]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

pid_t g_test = -1;

void forward(int signal) {
    if (g_test > 0)
        kill(g_test, signal);
}

// A /proc file's contents; empty when the process is gone (reading then fails with ESRCH).
std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

struct Process {
    pid_t pid;
    std::string command;
};

// The live processes whose parent is this one: after the test's exit, only what it left behind.
std::vector<Process> orphans() {
    std::vector<Process> found;
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end || pid <= 0)
            continue;
        const std::string stat = readProcFile("/proc/" + std::string(entry->d_name) + "/stat");
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 ||
            ppid != self || state == 'Z')
            continue;
        std::string cmdline = readProcFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0')
                c = ' ';
        found.push_back({pid_t(pid), cmdline.empty() ? stat.substr(0, close + 1) : cmdline});
    }
    closedir(proc);
    return found;
}

void reapZombies() {
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvane-leftover-check <test binary> [arguments...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("quorvane-leftover-check: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childSignal, nullptr);

    g_test = fork();
    if (g_test == 0) {
        // CTest's timeout kills this process: the test goes with it (and its servers with it).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(127);
        sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "quorvane-leftover-check: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    if (g_test < 0) {
        std::perror("quorvane-leftover-check: fork");
        return 2;
    }
    // CTest's timeout and an interrupt reach the test, which then ends what it started.
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, forward);

    // Orphans that end while the test runs are reaped at once; the test's own end stops this.
    int status = 0;
    for (;;) {
        int any = 0;
        const pid_t ended = waitpid(-1, &any, 0);
        if (ended == g_test) {
            status = any;
            break;
        }
        if (ended < 0 && errno != EINTR)
            break;
    }
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    // What the test ended just before its exit may still be going (a server writing its last
    // words, a compositor killing its helpers): each exit of an orphan wakes this loop, and
    // whatever is still alive five seconds after the test ended was left behind.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 5;
    std::vector<Process> left;
    for (;;) {
        reapZombies();
        left = orphans();
        if (left.empty())
            break;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long remainingMs = (deadline.tv_sec - now.tv_sec) * 1000 +
                           (deadline.tv_nsec - now.tv_nsec) / 1000000;
        if (remainingMs <= 0)
            break;
        // An orphan that ends sends SIGCHLD; one that reparents its own orphan to us may not,
        // so the list is read again at least every 100 ms.
        if (remainingMs > 100)
            remainingMs = 100;
        const timespec wait = {0, remainingMs * 1000000};
        sigtimedwait(&childSignal, nullptr, &wait);
    }
    if (left.empty())
        return result;
    std::fprintf(stderr, "\nquorvane-leftover-check: %s left %zu process(es) behind:\n", argv[1],
                 left.size());
    for (const Process& p : left) {
        std::fprintf(stderr, "  pid %d: %s\n", int(p.pid), p.command.c_str());
        kill(-p.pid, SIGKILL); // its group, when it leads one
        kill(p.pid, SIGKILL);
    }
    // Their own children come to us in turn as they die.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 5;
    for (;;) {
        reapZombies();
        std::vector<Process> still = orphans();
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (still.empty() || now.tv_sec > deadline.tv_sec)
            break;
        for (const Process& p : still)
            kill(p.pid, SIGKILL);
        const timespec wait = {0, 50 * 1000000};
        sigtimedwait(&childSignal, nullptr, &wait);
    }
    return result == 0 || result == 77 ? 1 : result;
}
