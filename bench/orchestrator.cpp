// The whole benchmark run: starts one Xvfb and one headless sway per screen size, runs the demo
// and the baseline as alternating child processes (one process, one GL context, one measurement)
// on each, counts the demo's own instructions per frame under callgrind, and prints the tables.
#include "bench/bench.h"

#include "tests/support/wayland_session.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// spawn() copies the parent's environment from here.
extern char** environ;

namespace qvbench {
namespace {

// The defaults describe a full run; parseOptions() changes them from the command line, and the
// start-up runs use a copy with shorter times.
struct Options {
    int reps = 5;
    double seconds = 2.0;
    double warmup = 0.5;
    std::vector<std::pair<int, int>> screens = {{1366, 768}, {1920, 1080}};
    // Also the divisor that turns callgrind's totals into per-frame numbers, so parseOptions()
    // keeps it at 1 or more.
    int callgrindFrames = 10;
    int startupPairs = 16;
    bool callgrind = true;
    bool startupOnly = false; // only the start-up pairs and their table
    bool pin = true;          // the demo pins its thread as WinMain does (--no-pin: not)
    bool phases = false;      // start-up children log their phases (--phases)
    bool x11 = true;          // the sessions measured (--sessions x11,wayland)
    bool wayland = true;
    // When left empty, runOrchestrator() picks a directory under /tmp named by its process id. The
    // logs and callgrind profiles go there.
    std::string workDir;
};

// ---- Child processes --------------------------------------------------------------------------

std::string selfPath() {
    char path[4096] = {};
    // readlink() writes no terminator, so the string is built from the returned length. The path
    // becomes argv[0] of the children, which makes them run this same binary.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Starts argv with the parent's environment minus the variables the benchmark sets, plus extra;
// standard output comes back through a pipe, standard error goes to the log.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
            const std::string& logPath, int* outFd) {
    // The caller's own session must not leak into a child: the demo picks Wayland whenever
    // WAYLAND_DISPLAY is set.
    static const char* const OWN[] = {
        "DISPLAY=",        "QVBENCH_",  "MESA_EXTENSION_OVERRIDE=", "WAYLAND_DISPLAY=",
        "WAYLAND_SOCKET=", "SWAYSOCK=", "QUORVANE_PLATFORM="};
    // Entries of OWN are prefixes: "DISPLAY=" drops that one variable, while "QVBENCH_" drops the
    // whole family. The test applies to inherited variables; those in extra are added after it and
    // stay.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool own = false;
        for (const char* prefix : OWN)
            own = own || std::strncmp(*e, prefix, std::strlen(prefix)) == 0;
        // Compares up to and including the '=', so "DISPLAY=:5" replaces DISPLAY but leaves a
        // variable named DISPLAYS alone. Without this the inherited entry would stand first in the
        // list, and getenv() would find it before the new one.
        for (const std::string& variable : extra)
            own = own || std::strncmp(*e, variable.c_str(), variable.find('=') + 1) == 0;
        if (!own)
            env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    // Taken last, so that the start-up time includes fork and exec but none of this preparation.
    env.push_back("QVBENCH_T0_NS=" + std::to_string(monotonicNs()));
    // The pointers lead into the strings of env and argCopy, so both vectors must be complete by
    // now: a later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> envp, args;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    // Close-on-exec keeps these descriptors out of the executed program, while the copies dup2()
    // makes on 0, 1 and 2 lose the flag and stay open. A write end that leaked into another
    // process would keep runChild() from seeing the end of the output.
    int pipeFds[2] = {-1, -1};
    if (outFd && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before the fork, so that the child can tell whether its parent is still the same one.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // In a group of its own the child does not get the terminal's Ctrl-C; the death signal set
        // next ends it when the orchestrator goes. That signal covers only deaths after the
        // prctl() call, hence the check of getppid(): a parent that died earlier has already been
        // replaced by another.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(devnull, 0);
        dup2(outFd ? pipeFds[1] : devnull, 1);
        dup2(log >= 0 ? log : devnull, 2);
        // Looks the program up in PATH, which lets callers pass plain names such as "valgrind". It
        // returns only on failure, and _exit() then leaves without flushing stdio buffers copied
        // from the parent.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (log >= 0)
        close(log);
    close(devnull);
    // The parent must drop its own write end, or reading the pipe would never reach its end even
    // after the child has gone.
    if (outFd) {
        close(pipeFds[1]);
        *outFd = pipeFds[0];
    }
    return pid;
}

// Runs a child to its end; its standard output and exit status.
std::string runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                     const std::string& logPath, int* status) {
    int fd = -1;
    pid_t pid = spawn(argv, extra, logPath, &fd);
    std::string out;
    // With no child, *status keeps the caller's value; the empty output is what makes parse()
    // report a measurement that is not ok.
    if (pid <= 0)
        return out;
    char buffer[4096];
    // The pipe is drained before waitpid(). A child that writes more than the pipe holds, as
    // callgrind_annotate may, would otherwise block on its write while the parent waits for it to
    // end.
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    close(fd);
    waitpid(pid, status, 0);
    return out;
}

// ---- X servers --------------------------------------------------------------------------------

// An Xvfb, or a headless sway (a WaylandSession) when `wayland` is set.
struct Server {
    // Above 0 once the server has started; runOrchestrator() tests this to decide whether to go
    // on.
    pid_t pid = -1;
    std::string display;
    // When set, the session object owns the process, and pid and display above are just copies of
    // what it reports. Dropping the last reference destroys the session.
    std::shared_ptr<test_support::WaylandSession> wayland;
};

Server startSway(int width, int height) {
    Server s;
    s.wayland = std::make_shared<test_support::WaylandSession>(test_support::Compositor::Sway,
                                                               width, height);
    // Either string being non-empty means there is no usable session. The Server returned then has
    // pid -1, which the caller treats as not started.
    if (!s.wayland->missingTool().empty() || !s.wayland->failure().empty()) {
        std::fprintf(stderr, "bench: sway %dx%d: %s%s\n", width, height,
                     s.wayland->missingTool().empty() ? "" : "missing ",
                     s.wayland->missingTool().empty() ? s.wayland->failure().c_str()
                                                      : s.wayland->missingTool().c_str());
        return Server{};
    }
    s.pid = s.wayland->pid();
    s.display = s.wayland->socketName();
    return s;
}

// With -displayfd Xvfb picks a free display number itself and writes it to the pipe, so no number
// has to be guessed and parallel runs do not collide. The function reads that number, then waits
// until a client can really connect.
Server startXvfb(int width, int height, const std::string& logPath) {
    Server s;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return s;
    // Width, height and colour depth in Xvfb's notation, such as "1366x768x24".
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The same guard as in spawn(): die with the orchestrator, and leave at once if it has
        // already gone.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // Xvfb has to inherit this one descriptor, so its close-on-exec flag is cleared, but in
        // the forked child alone. The parent's copy keeps the flag.
        fcntl(fds[1], F_SETFD, 0);
        // By default an X server resets when its last client disconnects. The children come and go
        // one after another here, so -noreset keeps the server in one state between them.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", "+extension", "GLX", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (log >= 0)
        close(log);
    // Without this close, an Xvfb that dies before naming its display would leave the read below
    // waiting forever.
    close(fds[1]);
    char buffer[32] = {};
    size_t used = 0;
    // The number may arrive in pieces, so reading goes on up to the newline. The last byte of the
    // buffer is never written and stays zero, which ends the string for atoi().
    while (used < sizeof buffer - 1) {
        ssize_t n = read(fds[0], buffer + used, sizeof buffer - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += size_t(n);
        if (std::memchr(buffer, '\n', used))
            break;
    }
    close(fds[0]);
    // Nothing on the pipe means no display was named, and the Server goes back with pid -1.
    if (pid <= 0 || used == 0)
        return s;
    s.pid = pid;
    // The text "99" and its newline become ":99".
    s.display = ":" + std::to_string(std::atoi(buffer));
    // A display number does not yet prove that connections are accepted, so this tries to connect
    // up to 200 times, 25 ms apart, about 5 seconds in all.
    for (int i = 0; i < 200; ++i) {
        if (Display* d = XOpenDisplay(s.display.c_str())) {
            XCloseDisplay(d);
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return s;
}

// May be called again, or on a server that never started: pid is -1 then and no session is held,
// so nothing happens.
void stopServer(Server& s) {
    if (s.wayland) {
        s.wayland.reset();
        s.pid = -1;
        return;
    }
    if (s.pid > 0) {
        // The minus sign addresses the whole process group, which exists because startXvfb() gave
        // the child its own. Waiting afterwards reaps the process.
        kill(-s.pid, SIGTERM);
        int status = 0;
        waitpid(s.pid, &status, 0);
        s.pid = -1;
    }
}

// ---- Results ----------------------------------------------------------------------------------

struct Measurement {
    // Stays false until parse() has found a usable line; pick() passes over the runs where it is
    // false.
    bool ok = false;
    double msPerFrame = 0.0;
    double firstFrameMs = 0.0;
    // Negative means the child did not count allocations, the same convention as in ChildResult.
    double allocationsPerFrame = -1.0;
    long peakRssKb = 0;
    int samples = -1;
    std::string window;
    int threads = 0;
    int threadsAllCpus = 0;
};

// Finds the result line wherever it stands in the output, so other text printed before it does no
// harm.
Measurement parse(const std::string& out) {
    Measurement m;
    size_t at = out.find("QVBENCH ");
    if (at == std::string::npos)
        return m;
    // 8 is the length of "QVBENCH ". With the marker at 0 and the newline at 100, the 92
    // characters between them are kept. If there is no newline, the count becomes huge and
    // substr() cuts it at the end of the text.
    std::istringstream line(out.substr(at + 8, out.find('\n', at) - at - 8));
    std::map<std::string, std::string> fields;
    std::string item;
    while (line >> item) {
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            fields[item.substr(0, eq)] = item.substr(eq + 1);
    }
    // Looking up a missing key creates an empty string, which converts to 0. A line without frames
    // or seconds thus fails the next test, which also guards the division.
    const int frames = std::atoi(fields["frames"].c_str());
    const double seconds = std::atof(fields["seconds"].c_str());
    if (frames <= 0 || seconds <= 0.0)
        return m;
    m.ok = true;
    // For example, 800 frames in 2.0 s give 2.5 ms per frame.
    m.msPerFrame = seconds * 1000.0 / frames;
    m.firstFrameMs = std::atof(fields["first_frame_ms"].c_str());
    m.allocationsPerFrame = std::atof(fields["allocs_per_frame"].c_str());
    m.peakRssKb = std::atol(fields["peak_rss_kb"].c_str());
    m.samples = std::atoi(fields["samples"].c_str());
    m.window = fields["window"];
    m.threads = std::atoi(fields["threads"].c_str());
    m.threadsAllCpus = std::atoi(fields["threads_all_cpus"].c_str());
    return m;
}

// Takes its argument by value, so sorting leaves the caller's order alone. {3, 1, 2} gives 2 and
// {4, 1, 2, 3} gives 2.5. An empty list gives 0.0, which is what the ratio column shows when no
// repetition had two good runs.
double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The value below which the fraction q of the values lie (linear between neighbours).
double quantile(std::vector<double> values, double q) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // A position between sorted values: 16 values and q = 0.25 give 3.75, three quarters of the
    // way from values[3] to values[4].
    const double at = q * double(values.size() - 1);
    const size_t low = size_t(at);
    // At q = 1 the position is the last index, and the limit keeps the upper neighbour inside the
    // list.
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

// One row of the tables. The Measurement lists also keep failed runs, whereas the ratio lists take
// a pair only when both of its sides succeeded, so they can be shorter.
struct Configuration {
    int width, height;
    bool msaa;
    bool fullScreen;
    bool wayland;
    // An index stays valid while the vector of servers grows and moves its elements; a pointer
    // would not.
    size_t server; // index into the servers
    std::vector<Measurement> demo, baseline;
    std::vector<double> pairRatios; // baseline ms / demo ms = demo fps / baseline fps
    std::vector<Measurement> demoStart, baselineStart; // start-up runs
    std::vector<double> startRatios; // demo first frame / baseline first frame, per pair
};

std::string configName(const Configuration& c) {
    // Gives names like "x11 1366x768 4x window", used in progress lines and as the value of
    // QVBENCH_PHASES.
    return std::string(c.wayland ? "wayland " : "x11 ") + std::to_string(c.width) + "x" +
           std::to_string(c.height) + (c.msaa ? " 4x" : " 1x") +
           (c.fullScreen ? " full" : " window");
}

const char* sessionName(const Configuration& c) {
    return c.wayland ? "Wayland (sway)" : "X11 (Xvfb)";
}

// Collects one double field, chosen by the caller, from the successful runs. The result is empty
// when all of them failed, so callers check that before asking for a minimum or maximum.
std::vector<double> pick(const std::vector<Measurement>& runs, double Measurement::*field) {
    std::vector<double> values;
    for (const Measurement& m : runs)
        if (m.ok)
            values.push_back(m.*field);
    return values;
}

// The one-minute load average.
double loadNow() {
    double one = 0.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = 0.0;
        std::fclose(f);
    }
    return one;
}

std::string loadAverage() {
    std::string text;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f))
            text = line;
        std::fclose(f);
    }
    // The line holds more than the three averages; the first three words are kept as text, without
    // any rounding.
    std::istringstream in(text);
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// ---- Instructions in our own code -------------------------------------------------------------

struct InstructionCount {
    // False when the profile could not be summarised; the report then points to the log.
    bool ok = false;
    double perFrame = 0.0;
    std::vector<std::pair<long long, std::string>> top; // per frame, by function
};

bool valgrindAvailable() {
    // callgrind_annotate --version exits with 255, so ask the shell whether both exist.
    return std::system("command -v valgrind > /dev/null 2>&1 && "
                       "command -v callgrind_annotate > /dev/null 2>&1") == 0;
}

// Self cost (not inclusive) of every function whose source file is the demo's or the layer's.
InstructionCount annotate(const std::string& outFile, int frames, const std::string& logPath) {
    // Has callgrind_annotate print the cost of each function, then reads that text line by line,
    // keeps the functions from our own directories and adds up their counts.
    InstructionCount result;
    int status = 0;
    std::string text =
        runChild({"callgrind_annotate", "--inclusive=no", "--threshold=100", "--auto=no", outFile},
                 {}, logPath, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    // Kept beside the profile, for a look at what was summed.
    if (FILE* kept = std::fopen((outFile + ".txt").c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), kept);
        std::fclose(kept);
    }
    // callgrind_annotate names files relative to its working directory when they lie below it.
    const std::string root = std::string(QVBENCH_SOURCE_DIR) + "/";
    // The numbers are the lengths of the two prefixes. Absolute paths lose the source root further
    // down before they get here, so both spellings of a file pass the same test.
    const auto ours = [](const std::string& path) {
        return path.compare(0, 4, "src/") == 0 || path.compare(0, 15, "platform/linux/") == 0;
    };
    long long total = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A cost line starts, after blanks, with a digit. Headings, rulers and empty lines do not,
        // and are passed over.
        size_t p = line.find_first_not_of(' ');
        if (p == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[p])))
            continue;
        // Drops the thousands separators: "12,345 (10.00%) src/demo.cpp:renderFrame [bench]" gives
        // 12345 here.
        std::string number;
        while (p < line.size() &&
               (std::isdigit(static_cast<unsigned char>(line[p])) || line[p] == ','))
            if (line[p++] != ',')
                number += line[p - 1];
        // An optional "(12.34%)" column, then "file:function [object]".
        p = line.find_first_not_of(' ', p);
        // Steps over the percentage when there is one. The searches pass npos along, so a line
        // that holds nothing after its number ends at the test below.
        if (p != std::string::npos && line[p] == '(')
            p = line.find(')', p) + 1;
        p = line.find_first_not_of(' ', p);
        if (p == std::string::npos)
            continue;
        std::string where = line.substr(p);
        if (where.compare(0, root.size(), root) == 0)
            where.erase(0, root.size());
        if (!ours(where))
            continue;
        // The total adds undivided counts, while the entry for each function is cut to whole
        // instructions per frame. With 1005 counted over 10 frames the list shows 100, but the
        // total contributes 100.5.
        const long long count = std::atoll(number.c_str());
        total += count;
        std::string name = where;
        size_t object = name.rfind(" [");
        if (object != std::string::npos)
            name.resize(object);
        result.top.push_back({count / frames, name});
    }
    // Largest first. Shortening the list does not touch the total, which was summed over all
    // matching functions.
    std::sort(result.top.begin(), result.top.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    if (result.top.size() > 8)
        result.top.resize(8);
    result.ok = true;
    result.perFrame = static_cast<double>(total) / frames;
    return result;
}

// ---- The run ----------------------------------------------------------------------------------

bool parseOptions(int argc, char** argv, Options& o) {
    // Options apply from left to right, and a later one overrides an earlier one. An unknown
    // option, or one whose value is missing, falls through to the last branch and makes the caller
    // print its usage.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--reps" && hasValue) {
            // atoi() gives 0 for text that is not a number, so the lower bound also turns such
            // input into a single repetition.
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--seconds" && hasValue) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--warmup" && hasValue) {
            o.warmup = std::atof(argv[++i]);
        } else if (a == "--callgrind-frames" && hasValue) {
            o.callgrindFrames = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--startup-pairs" && hasValue) {
            o.startupPairs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-callgrind") {
            o.callgrind = false;
        } else if (a == "--no-pin") {
            o.pin = false;
        } else if (a == "--phases") {
            o.phases = true;
        } else if (a == "--startup-only") {
            o.startupOnly = true;
            // The start-up mode ends before the instruction table, so callgrind's slow runs are
            // switched off with it.
            o.callgrind = false;
        } else if (a == "--quick") {
            // Sets several values at once, so its place matters: "--quick --reps 3" runs three
            // repetitions, "--reps 3 --quick" two. The number of start-up pairs is left alone when
            // --startup-only came earlier.
            o.reps = 2;
            o.seconds = 1.0;
            o.callgrindFrames = 5;
            o.startupPairs = o.startupOnly ? o.startupPairs : 2;
        } else if (a == "--sessions" && hasValue) {
            // Commas around the list let whole names be matched: "x11" becomes ",x11,". Unknown
            // names are ignored as long as one known session remains.
            const std::string list = std::string(",") + argv[++i] + ",";
            o.x11 = list.find(",x11,") != std::string::npos;
            o.wayland = list.find(",wayland,") != std::string::npos;
            if (!o.x11 && !o.wayland)
                return false;
        } else if (a == "--work-dir" && hasValue) {
            o.workDir = argv[++i];
        } else if (a == "--screens" && hasValue) {
            // The first given size replaces the defaults instead of joining them. An empty list
            // leaves no screen, which the final return reports as an error.
            o.screens.clear();
            std::istringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                int w = 0, h = 0;
                if (std::sscanf(item.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
                    return false;
                o.screens.push_back({w, h});
            }
        } else {
            return false;
        }
    }
    return !o.screens.empty();
}

// Builds the command line that main() parses in the child. The demo gets no --wayland because it
// chooses its back end from the environment, and the baseline gets no --no-pin because that option
// concerns the demo's pin.
std::vector<std::string> childArgs(const std::string& self, const char* kind,
                                   const Configuration& c, const Options& o) {
    std::vector<std::string> args = {self,
                                     "--child",
                                     kind,
                                     "--seconds",
                                     std::to_string(o.seconds),
                                     "--warmup",
                                     std::to_string(o.warmup)};
    if (!c.msaa)
        args.push_back("--single");
    if (c.fullScreen)
        args.push_back("--fullscreen");
    if (!o.pin && std::strcmp(kind, "demo") == 0)
        args.push_back("--no-pin");
    if (c.wayland && std::strcmp(kind, "baseline") == 0)
        args.push_back("--wayland");
    return args;
}

// Returns just the variables spawn() lays over the inherited ones. Both sides reach the same
// server, but the baseline finds it under a name starting with QVBENCH_, which the platform layer
// does not look at.
std::vector<std::string> childEnv(const Server& server, bool demo, bool msaa) {
    std::vector<std::string> env;
    if (server.wayland) {
        // The demo is held to its Wayland back end (never XWayland, which this sway does not
        // start anyway).
        env = server.wayland->environmentStrings();
        if (demo) {
            env.push_back("QUORVANE_PLATFORM=wayland");
        } else {
            // The baseline must not pay for the demo's font object either: with WAYLAND_DISPLAY
            // set, the layer would connect and start its font thread during static
            // initialisation of the baseline's process too.
            for (std::string& variable : env)
                if (variable.rfind("WAYLAND_DISPLAY=", 0) == 0)
                    variable = "QVBENCH_" + variable;
        }
    } else {
        // The demo connects through DISPLAY (its font already asks for the desktop during static
        // initialisation); the baseline must not pay for that, so it names its server otherwise.
        env = {demo ? "DISPLAY=" + server.display : "QVBENCH_DISPLAY=" + server.display};
    }
    // The demo uses multisampling whenever the driver offers it; both sides get the same driver.
    if (!msaa)
        env.push_back("MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_multisample");
    return env;
}

// A start-up child's environment; with --phases it logs its phases, named by the configuration.
std::vector<std::string> startupEnv(const Options& o, const Configuration& c, const Server& server,
                                    bool demo) {
    // The label goes to both sides, so their phase lines in the shared log can be matched by
    // configuration.
    std::vector<std::string> env = childEnv(server, demo, c.msaa);
    if (o.phases)
        env.push_back("QVBENCH_PHASES=" + configName(c));
    return env;
}

// The format must take exactly one double; the text is cut at 63 characters.
std::string fmt(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

// Starts the servers, then measures frame rates, start-up times and instruction counts, stops the
// servers and prints the tables last. Progress goes to standard error and the tables to standard
// output, so the report can be redirected by itself. Returns 2 for a bad command line, 1 when a
// server did not start or a child failed, and 0 otherwise.
int runOrchestrator(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: quorvane-bench [--reps N] [--seconds S] [--warmup S] "
                             "[--screens WxH,...] [--callgrind-frames N] [--no-callgrind] "
                             "[--startup-pairs N] [--startup-only] [--no-pin] [--phases] [--quick] "
                             "[--work-dir DIR] "
                             "[--sessions x11,wayland]\n");
        return 2;
    }
    if (o.workDir.empty())
        o.workDir = "/tmp/quorvane-bench." + std::to_string(getpid());
    std::system(("mkdir -p '" + o.workDir + "'").c_str());
    const std::string log = o.workDir + "/children.log";
    const std::string self = selfPath();
    // Clock and load are read before the first server starts, so that the report's figures cover
    // the whole run.
    const auto started = std::chrono::steady_clock::now();
    const std::string loadBefore = loadAverage();

    // X11 servers first: servers[s] is the Xvfb of screen s when X11 is measured (callgrind).
    std::vector<Server> servers;
    // Each server carries four configurations: two sample counts times two window modes. The
    // defaults, two sessions and two screens, make 4 servers and 16 configurations.
    std::vector<Configuration> configs;
    for (bool wayland : {false, true}) {
        if (wayland ? !o.wayland : !o.x11)
            continue;
        for (const auto& s : o.screens) {
            servers.push_back(wayland ? startSway(s.first, s.second)
                                      : startXvfb(s.first, s.second, o.workDir + "/xvfb.log"));
            // One missing server ends the run, since its rows could not be filled. Those already
            // started are stopped first, and the one that failed is skipped by stopServer()
            // because its pid is -1.
            if (servers.back().pid <= 0) {
                std::fprintf(stderr, "bench: %s %dx%d did not start\n", wayland ? "sway" : "Xvfb",
                             s.first, s.second);
                for (Server& server : servers)
                    stopServer(server);
                return 1;
            }
            // The four share one server without disturbing each other because their children run
            // one at a time, each with the screen and the focus to itself.
            for (bool msaa : {true, false})
                for (bool full : {false, true})
                    configs.push_back({s.first,
                                       s.second,
                                       msaa,
                                       full,
                                       wayland,
                                       servers.size() - 1,
                                       {},
                                       {},
                                       {},
                                       {},
                                       {},
                                       {}});
        }
    }

    // Repetitions outside, configurations inside: a change in the machine's load spreads over all
    // of them. Which side runs first alternates.
    int failures = 0;
    for (int rep = 0; rep < (o.startupOnly ? 0 : o.reps); ++rep) {
        for (size_t i = 0; i < configs.size(); ++i) {
            Configuration& c = configs[i];
            const Server& server = servers[c.server];
            Measurement pair[2];
            for (int k = 0; k < 2; ++k) {
                // On even repetitions the demo runs first, on odd ones the baseline, so neither
                // side gains from its place in the pair.
                const bool demo = (k == 0) == (rep % 2 == 0);
                int status = 0;
                std::string out = runChild(childArgs(self, demo ? "demo" : "baseline", c, o),
                                           childEnv(server, demo, c.msaa), log, &status);
                Measurement m = parse(out);
                // Three ways to fail: no usable result line, an end by signal such as the child's
                // own alarm, or a non-zero exit status.
                if (!m.ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    ++failures;
                    std::fprintf(stderr, "bench: %s %s failed (status %d), see %s\n",
                                 demo ? "demo" : "baseline", configName(c).c_str(), status,
                                 log.c_str());
                }
                (demo ? c.demo : c.baseline).push_back(m);
                // Index 0 is the demo and 1 the baseline whichever ran first, so the ratio below
                // keeps its direction.
                pair[demo ? 0 : 1] = m;
            }
            // Dividing the times of adjacent runs cancels much of a slow drift in the machine's
            // load. Above 1 the demo is faster: 2.4 ms for the baseline against 2.0 ms for the
            // demo gives 1.2.
            if (pair[0].ok && pair[1].ok)
                c.pairRatios.push_back(pair[1].msPerFrame / pair[0].msPerFrame);
            std::fprintf(stderr, "bench: rep %d/%d %-22s demo %7.3f ms  baseline %7.3f ms\n",
                         rep + 1, o.reps, configName(c).c_str(), pair[0].msPerFrame,
                         pair[1].msPerFrame);
        }
    }

    // Start-up alone, windowed: short children, many alternating pairs, since one start-up is a
    // single sample of a noisy machine. The load is read before each pair.
    std::vector<double> startupLoads;
    for (int pair = 0; pair < o.startupPairs; ++pair) {
        startupLoads.push_back(loadNow());
        for (size_t i = 0; i < configs.size(); ++i) {
            Configuration& c = configs[i];
            // The demo enters full screen after its first frame, so a full-screen run would time
            // the same start-up again.
            if (c.fullScreen)
                continue;
            // A copy, so that the options reported later keep their values. Some measuring time
            // must remain, because parse() rejects a run without frames.
            Options brief = o;
            brief.seconds = 0.05;
            brief.warmup = 0.0;
            Measurement pairRuns[2];
            for (int k = 0; k < 2; ++k) {
                const bool demo = (k == 0) == (pair % 2 == 0);
                int status = 0;
                std::string out = runChild(childArgs(self, demo ? "demo" : "baseline", c, brief),
                                           startupEnv(o, c, servers[c.server], demo), log, &status);
                Measurement m = parse(out);
                if (!m.ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    ++failures;
                    std::fprintf(stderr, "bench: start-up of %s %s failed, see %s\n",
                                 demo ? "demo" : "baseline", configName(c).c_str(), log.c_str());
                }
                (demo ? c.demoStart : c.baselineStart).push_back(m);
                pairRuns[demo ? 0 : 1] = m;
            }
            // The opposite direction to pairRatios: this is the demo's time over the baseline's,
            // so 300 ms against 250 ms gives 1.2 and means a slower start of the demo.
            if (pairRuns[0].ok && pairRuns[1].ok)
                c.startRatios.push_back(pairRuns[0].firstFrameMs / pairRuns[1].firstFrameMs);
        }
        std::fprintf(stderr, "bench: start-up pair %d/%d done (load %.2f)\n", pair + 1,
                     o.startupPairs, startupLoads.back());
    }

    // Instructions of our own code per frame, on the smallest screen, both sample counts at once.
    InstructionCount instructions[2];
    bool callgrindRan = false;
    // servers[0] is used below as an X server, which holds only when X11 was among the measured
    // sessions.
    if (o.callgrind && o.x11 && valgrindAvailable()) {
        callgrindRan = true;
        // Each run needs a server of its own: a second window would take the focus, and the demo
        // renders nothing without it.
        Server second = startXvfb(o.screens[0].first, o.screens[0].second, o.workDir + "/xvfb.log");
        // -1 marks a run that was not started; the waiting loop skips it.
        pid_t pids[2] = {-1, -1};
        std::string outFiles[2];
        for (int k = 0; k < 2; ++k) {
            Configuration c = {o.screens[0].first,
                               o.screens[0].second,
                               k == 0,
                               false,
                               false,
                               0,
                               {},
                               {},
                               {},
                               {},
                               {},
                               {}};
            outFiles[k] = o.workDir + "/callgrind." + (k == 0 ? "4x" : "1x") + ".out";
            // Counting is switched on inside qvbench_demo_frames alone, which leaves start-up and
            // the first frame out. A fixed number of frames gives the divisor for the per-frame
            // figure. The longer timeout allows for valgrind, under which the program runs many
            // times slower.
            std::vector<std::string> args = {"valgrind",
                                             "--tool=callgrind",
                                             "--toggle-collect=qvbench_demo_frames",
                                             "--callgrind-out-file=" + outFiles[k],
                                             self,
                                             "--child",
                                             "demo",
                                             "--frames",
                                             std::to_string(o.callgrindFrames),
                                             "--warmup",
                                             "0",
                                             "--timeout",
                                             "900"};
            if (k == 1)
                args.push_back("--single");
            // The two runs overlap in time, each on its own display. That would spoil a timing,
            // but a count of executed instructions hardly depends on how busy the machine is.
            std::vector<std::string> env = childEnv(k == 0 ? servers[0] : second, true, k == 0);
            pids[k] = spawn(args, env, log, nullptr);
        }
        for (int k = 0; k < 2; ++k) {
            int status = 0;
            // The test matters: waitpid() with -1 would wait for any child of this process and
            // could reap an Xvfb instead.
            if (pids[k] > 0)
                waitpid(pids[k], &status, 0);
            if (pids[k] > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                instructions[k] = annotate(outFiles[k], o.callgrindFrames, log);
        }
        // The extra server goes after both runs have been waited for, since the single-sampled one
        // still draws on it until then.
        stopServer(second);
    }

    // All measuring is over; what follows only reads the collected results.
    for (Server& server : servers)
        stopServer(server);
    const std::string loadAfter = loadAverage();
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;

    // ---- Tables ----
    if (!o.startupOnly) {
        std::printf(
            "Frame rate: %d runs of each side per row, %.1f s measured after %.1f s of warm-up; "
            "ms/frame median (min-max); ratio = median over runs of demo fps / baseline fps "
            "of the adjacent run.\n\n",
            o.reps, o.seconds, o.warmup);
        std::printf("| Session | Screen | Samples | Window | Demo fps | Demo ms/frame | Baseline "
                    "fps | Baseline "
                    "ms/frame | Ratio |\n");
        std::printf("|---|---|---|---|---:|---:|---:|---:|---:|\n");
        for (const Configuration& c : configs) {
            // Failed runs drop out here. A row with no good run on one of its sides is printed as
            // failed, which also keeps empty lists away from the minimum and maximum below.
            std::vector<double> d = pick(c.demo, &Measurement::msPerFrame);
            std::vector<double> b = pick(c.baseline, &Measurement::msPerFrame);
            if (d.empty() || b.empty()) {
                std::printf("| %s | %dx%d | %s | %s | failed |\n", sessionName(c), c.width,
                            c.height, c.msaa ? "4x" : "1",
                            c.fullScreen ? "full screen" : "half screen");
                continue;
            }
            auto cell = [](const std::vector<double>& v) {
                // Produces text such as "2.41 (2.30-2.55)"; the list must not be empty.
                return fmt("%.2f", median(v)) + " (" +
                       fmt("%.2f", *std::min_element(v.begin(), v.end())) + "-" +
                       fmt("%.2f", *std::max_element(v.begin(), v.end())) + ")";
            };
            // Ends up with the size reported by the last successful demo run.
            std::string window = c.demo.front().window;
            for (const Measurement& m : c.demo)
                if (m.ok)
                    window = m.window;
            // The frame rates are derived from the median times, 2.5 ms giving 400.0. The ratio is
            // the median of the pairs' own ratios, so it can differ a little from the quotient of
            // the two fps columns.
            std::printf("| %s | %dx%d | %s | %s %s | %.1f | %s | %.1f | %s | %.3f |\n",
                        sessionName(c), c.width, c.height, c.msaa ? "4x" : "1",
                        c.fullScreen ? "full screen" : "windowed", window.c_str(),
                        1000.0 / median(d), cell(d).c_str(), 1000.0 / median(b), cell(b).c_str(),
                        median(c.pairRatios));
        }
    }

    // Like cell above, but with the number format chosen by the caller. It needs a non-empty list
    // too, which the loop below checks before calling it.
    auto spread = [](const std::vector<double>& v, const char* format) {
        return fmt(format, median(v)) + " (" + fmt(format, *std::min_element(v.begin(), v.end())) +
               "-" + fmt(format, *std::max_element(v.begin(), v.end())) + ")";
    };
    std::printf("\nTime from process start (fork) to the return of the first SwapBuffers, "
                "windowed, %d alternating pairs; ms median (min-max); ratio = median over pairs "
                "of demo / baseline, with the middle half of the pairs' ratios (25th-75th "
                "percentile) and their range:\n\n",
                o.startupPairs);
    std::printf(
        "| Session | Screen | Samples | Demo ms | Baseline ms | Ratio | Middle half | Range |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
    for (const Configuration& c : configs) {
        if (c.fullScreen)
            continue;
        std::vector<double> d = pick(c.demoStart, &Measurement::firstFrameMs);
        std::vector<double> b = pick(c.baselineStart, &Measurement::firstFrameMs);
        if (d.empty() || b.empty() || c.startRatios.empty())
            continue;
        // The quantiles at 0.25 and 0.75 enclose the middle half of the pairs; those at 0 and 1
        // are the smallest and largest ratio.
        std::printf("| %s | %dx%d | %s | %s | %s | %.3f | %.3f-%.3f | %.3f-%.3f |\n",
                    sessionName(c), c.width, c.height, c.msaa ? "4x" : "1",
                    spread(d, "%.0f").c_str(), spread(b, "%.0f").c_str(), median(c.startRatios),
                    quantile(c.startRatios, 0.25), quantile(c.startRatios, 0.75),
                    quantile(c.startRatios, 0.0), quantile(c.startRatios, 1.0));
    }
    if (!startupLoads.empty())
        std::printf(
            "\nOne-minute load average before each start-up pair: median %.2f (%.2f-%.2f).\n",
            median(startupLoads), quantile(startupLoads, 0.0), quantile(startupLoads, 1.0));
    // The remaining tables need frame-rate and callgrind runs, which this mode does not make, so
    // the report closes here with the same summary line.
    if (o.startupOnly) {
        std::printf("\nLoad average (1/5/15 min) before: %s, after: %s; %ld processors; run took "
                    "%.1f min; %d failed children.\n",
                    loadBefore.c_str(), loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN), minutes,
                    failures);
        return failures == 0 ? 0 : 1;
    }

    std::printf("\nSteady state (medians over the frame-rate runs): heap allocations per frame on "
                "the main thread, peak resident memory, and the other threads (the GL driver's) "
                "that may run on every processor of the process:\n\n");
    std::printf("| Session | Screen | Samples | Window | Allocations/frame demo | baseline | demo "
                "- baseline "
                "| Peak RSS demo MiB | baseline MiB | Driver threads on all processors demo | "
                "baseline |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Configuration& c : configs) {
        std::vector<double> da = pick(c.demo, &Measurement::allocationsPerFrame);
        std::vector<double> ba = pick(c.baseline, &Measurement::allocationsPerFrame);
        if (da.empty() || ba.empty())
            continue;
        std::vector<double> dr, br;
        // The thread counts are not medians: each successful run overwrites them, and the last one
        // is shown.
        int dThreads = 0, dAll = 0, bThreads = 0, bAll = 0;
        for (const Measurement& m : c.demo)
            if (m.ok) {
                // From the kernel's kB to MiB: 204800 becomes 200.0.
                dr.push_back(m.peakRssKb / 1024.0);
                dThreads = m.threads;
                dAll = m.threadsAllCpus;
            }
        for (const Measurement& m : c.baseline)
            if (m.ok) {
                br.push_back(m.peakRssKb / 1024.0);
                bThreads = m.threads;
                bAll = m.threadsAllCpus;
            }
        // A negative median means the children could not count allocations. All three allocation
        // columns then read "n/a" instead of a difference between placeholders.
        const bool counted = median(da) >= 0.0 && median(ba) >= 0.0;
        // The strings made by fmt() live until the whole printf() call has finished, so their
        // c_str() pointers are valid inside it. A thread cell such as "1 of 4" reads: four other
        // threads, one of them free to use every processor.
        std::printf("| %s | %dx%d | %s | %s | %s | %s | %s | %.1f | %.1f | %d of %d | %d of %d |\n",
                    sessionName(c), c.width, c.height, c.msaa ? "4x" : "1",
                    c.fullScreen ? "full screen" : "windowed",
                    counted ? fmt("%.2f", median(da)).c_str() : "n/a",
                    counted ? fmt("%.2f", median(ba)).c_str() : "n/a",
                    counted ? fmt("%+.2f", median(da) - median(ba)).c_str() : "n/a", median(dr),
                    median(br), dAll, dThreads, bAll, bThreads);
    }

    std::printf("\nInstructions per frame in src/ and platform/linux/ (callgrind, self cost, %d "
                "frames of the demo at %dx%d windowed, driver and libraries excluded):\n\n",
                o.callgrindFrames, o.screens[0].first, o.screens[0].second);
    if (!callgrindRan) {
        std::printf("not measured (valgrind or callgrind_annotate missing, or --no-callgrind)\n");
    } else {
        for (int k = 0; k < 2; ++k) {
            if (!instructions[k].ok) {
                std::printf("- %s: failed, see %s\n", k == 0 ? "4x MSAA" : "single-sampled",
                            log.c_str());
                continue;
            }
            std::printf("- %s: %.0f instructions/frame; largest:",
                        k == 0 ? "4x MSAA" : "single-sampled", instructions[k].perFrame);
            // Prints at most five of the up to eight functions annotate() kept, largest first.
            for (size_t i = 0; i < instructions[k].top.size() && i < 5; ++i)
                std::printf("%s %s %lld", i ? "," : "", instructions[k].top[i].second.c_str(),
                            instructions[k].top[i].first);
            std::printf("\n");
        }
    }
    std::printf("\nLoad average (1/5/15 min) before: %s, after: %s; %ld processors; run took %.1f "
                "min; %d failed children.\n",
                loadBefore.c_str(), loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN), minutes,
                failures);
    // A failed child makes the exit status 1 even though the tables were printed. A failed
    // callgrind run is not in this count and shows up in its own line above.
    return failures == 0 ? 0 : 1;
}

} // namespace qvbench
