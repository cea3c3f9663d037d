#include "tests/support/e2e.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {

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
    int outFd = -1;
    int errFd = -1;
    std::thread reader;
    std::atomic<bool> stopReading{false};
    std::atomic<bool> doneReading{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string out;
    std::string err;

    void read() {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int open = 2;
        char buffer[4096];
        while (open > 0) {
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
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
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
        if (reaped)
            return true;
        if (pid <= 0)
            return false;
        pid_t r;
        do
            r = waitpid(pid, &status, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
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
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

} // namespace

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
        bool replaced = name == "DISPLAY";
        for (const auto& [n, v] : environment)
            replaced = replaced || n == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [n, v] : environment)
        env.push_back(n + "=" + v);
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
        if (getppid() != parent)
            _exit(127);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(path.c_str(), args.data(), envp.data());
        _exit(127);
    }
    close(devnull);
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
    m_state->reader = std::thread([state = m_state.get()] { state->read(); });
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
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
    if (!started() || m_state->reaped)
        return;
    ::kill(m_state->pid, signal);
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
    return m_state->changed.wait_for(lock, timeout,
                                     [&] { return m_state->err.find(text) != std::string::npos; });
}

ChildProcess startDemo(const std::string& display,
                       std::vector<std::pair<std::string, std::string>> environment) {
    return ChildProcess({QUORVANE_DEMO_BINARY}, display, std::move(environment));
}

// ---------------------------------------------------------------------------------------------
// Images

std::string toString(const Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
           "+" + std::to_string(r.y);
}

Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {};
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

Image Image::crop(const Rect& r) const {
    Image out;
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
    if (x1 <= x0 || y1 <= y0)
        return out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = y0; y < y1; ++y)
        std::memcpy(&out.rgb[static_cast<size_t>(y - y0) * out.width * 3],
                    &rgb[(static_cast<size_t>(y) * width + x0) * 3],
                    static_cast<size_t>(out.width) * 3);
    return out;
}

int Image::countNear(Rgb c, int tolerance) const {
    int count = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (std::abs(rgb[i] - c.r) <= tolerance && std::abs(rgb[i + 1] - c.g) <= tolerance &&
            std::abs(rgb[i + 2] - c.b) <= tolerance)
            ++count;
    return count;
}

namespace {

void putBigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void putChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

} // namespace

Image readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    Image image;
    if (!in || magic != "P6" || width <= 0 || height <= 0 || maximum != 255)
        return image;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    if (!in.read(reinterpret_cast<char*>(image.rgb.data()),
                 static_cast<std::streamsize>(image.rgb.size())))
        return Image{};
    image.width = width;
    image.height = height;
    return image;
}

bool Image::savePng(const std::string& path) const {
    if (empty())
        return false;
    // Each row is preceded by its filter type (0, none).
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = &rgb[static_cast<size_t>(y) * width * 3];
        raw.insert(raw.end(), row, row + static_cast<size_t>(width) * 3);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, raw.data(),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    compressed.resize(size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header, static_cast<uint32_t>(height));
    header +=
        std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", "");

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    return std::fclose(file) == 0 && ok;
}

std::string frameFit(const Image& image) {
    const int w = image.width, h = image.height;
    if (image.empty())
        return "no image";
    auto near = [](Rgb a, Rgb b) {
        return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
    };
    // The overlay text sits at the top left; every other stretch of edge is the scene's.
    for (int y = 0; y < h; ++y)
        if (!near(image.at(w - 1, y), SCENE_BLUE))
            return "right edge not the scene at y " + std::to_string(y);
    for (int x = w / 2; x < w; ++x)
        if (!near(image.at(x, 0), SCENE_BLUE))
            return "top edge not the scene at x " + std::to_string(x);
    for (int x = 0; x < w; ++x)
        if (!near(image.at(x, h - 1), SCENE_BLUE))
            return "bottom edge not the scene at x " + std::to_string(x);
    // The cube's extent: the columns and rows with a tenth of the other side white, so that a
    // pointer a compositor draws into the picture does not count.
    std::vector<int> columns(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (near(image.at(x, y), CUBE_WHITE)) {
                ++columns[static_cast<size_t>(x)];
                ++rows[static_cast<size_t>(y)];
            }
    int left = w, right = -1, top = h, bottom = -1;
    for (int x = 0; x < w; ++x)
        if (columns[static_cast<size_t>(x)] >= h / 10) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    for (int y = 0; y < h; ++y)
        if (rows[static_cast<size_t>(y)] >= w / 10) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0 || bottom < 0)
        return "no cube";
    const int dx = (left + right + 1) - w, dy = (top + bottom + 1) - h; // twice the offset
    if (std::abs(dx) > 4 || std::abs(dy) > 4)
        return "cube off centre by " + std::to_string(dx / 2) + ", " + std::to_string(dy / 2);
    return "";
}

std::string screenshotDirectory() {
    const char* env = getenv("QUORVANE_SCREENSHOT_DIR");
    std::string dir = env && *env ? env : QUORVANE_SCREENSHOT_DIR_DEFAULT;
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0755);
    return dir;
}

} // namespace test_support
