#include "tests/support/e2e.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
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

// ---------------------------------------------------------------------------------------------
// X client

namespace {

// Windows of other clients can vanish while we look at them; such errors are expected. The
// handler is process-wide, so it is only in force around our own requests.
class IgnoreXErrors {
  public:
    explicit IgnoreXErrors(Display* d) : m_display(d) {
        XSync(d, False);
        m_previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~IgnoreXErrors() {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }

  private:
    Display* m_display;
    XErrorHandler m_previous;
};

std::string windowTitle(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == utf8 && format == 8)
            title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty())
            return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

void collect(Display* d, Window w, const std::string& title, std::vector<Window>& found) {
    if (windowTitle(d, w) == title)
        found.push_back(w);
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        collect(d, children[i], title, found);
    if (children)
        XFree(children);
}

int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// A channel of a TrueColor pixel as 8 bits, whatever its width (an 8-bit screen's are 3, 3, 2).
uint8_t channelOf(unsigned long pixel, unsigned long mask, int shift) {
    const unsigned long most = mask >> shift;
    return most ? static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / most) : 0;
}

} // namespace

XClient::XClient(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}

std::string XClient::displayName() const {
    return m_display ? DisplayString(m_display) : "";
}

XClient::~XClient() {
    if (m_display)
        XCloseDisplay(m_display);
}

Window XClient::root() const {
    return DefaultRootWindow(m_display);
}
// Asked of the server: Xlib's own figures keep the size the screen had when it connected.
int XClient::screenWidth() const {
    Window root;
    int x, y;
    unsigned width = 0, height, border, depth;
    XGetGeometry(m_display, DefaultRootWindow(m_display), &root, &x, &y, &width, &height, &border,
                 &depth);
    return static_cast<int>(width);
}
int XClient::screenHeight() const {
    Window root;
    int x, y;
    unsigned width, height = 0, border, depth;
    XGetGeometry(m_display, DefaultRootWindow(m_display), &root, &x, &y, &width, &height, &border,
                 &depth);
    return static_cast<int>(height);
}

std::vector<Window> XClient::findWindows(const std::string& title) const {
    std::vector<Window> found;
    IgnoreXErrors ignore(m_display);
    collect(m_display, root(), title, found);
    return found;
}

Window XClient::findViewableWindow(const std::string& title) const {
    for (Window w : findWindows(title))
        if (isViewable(w))
            return w;
    return None;
}

Window XClient::waitForWindow(const std::string& title, milliseconds timeout,
                              ChildProcess* owner) const {
    Window found = None;
    waitUntil(
        [&] {
            found = findViewableWindow(title);
            return found != None || (owner && !owner->running());
        },
        timeout, milliseconds(50));
    return found;
}

long wmStateOf(Display* d, Window w) {
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (XGetWindowProperty(d, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) == Success &&
        data && count >= 1)
        state = reinterpret_cast<long*>(data)[0];
    if (data)
        XFree(data);
    return state;
}

bool XClient::isViewable(Window window) const {
    IgnoreXErrors ignore(m_display);
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

bool XClient::hasFocus(Window window) const {
    IgnoreXErrors ignore(m_display);
    Window focus = None;
    int revert;
    XGetInputFocus(m_display, &focus, &revert);
    while (focus != None && focus != PointerRoot && focus != root()) {
        if (focus == window)
            return true;
        Window rootReturn, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, focus, &rootReturn, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent;
    }
    return false;
}

bool XClient::waitForFocus(Window window, milliseconds timeout) const {
    return waitUntil([&] { return hasFocus(window); }, timeout, milliseconds(20));
}

std::string XClient::title(Window window) const {
    IgnoreXErrors ignore(m_display);
    return windowTitle(m_display, window);
}

Rect XClient::clientRect(Window window) const {
    IgnoreXErrors ignore(m_display);
    XWindowAttributes attributes;
    Window child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(m_display, window, &attributes) ||
        !XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

bool XClient::waitForClientRect(Window window, const Rect& expected, milliseconds timeout) const {
    return waitUntil([&] { return clientRect(window) == expected; }, timeout, milliseconds(20));
}

unsigned char XClient::keycode(KeySym key) const {
    return XKeysymToKeycode(m_display, key);
}

void XClient::keyPress(KeySym key) {
    XTestFakeKeyEvent(m_display, keycode(key), True, CurrentTime);
    XSync(m_display, False);
}

void XClient::keyRelease(KeySym key) {
    XTestFakeKeyEvent(m_display, keycode(key), False, CurrentTime);
    XSync(m_display, False);
}

void XClient::keyTap(KeySym key, std::initializer_list<KeySym> modifiers) {
    for (KeySym m : modifiers)
        keyPress(m);
    keyPress(key);
    keyRelease(key);
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
        keyRelease(*m);
}

void XClient::typeText(const std::string& text) {
    for (char c : text) {
        KeySym key = c == '\n' ? XK_Return : c == '\t' ? XK_Tab : static_cast<KeySym>(c & 0xff);
        KeyCode code = keycode(key);
        bool shifted = code && XkbKeycodeToKeysym(m_display, code, 0, 0) != key &&
                       XkbKeycodeToKeysym(m_display, code, 0, 1) == key;
        keyTap(key, shifted ? std::initializer_list<KeySym>{XK_Shift_L}
                            : std::initializer_list<KeySym>{});
    }
}

void XClient::mouseMove(int x, int y) {
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    XSync(m_display, False);
}

void XClient::mousePress(int button) {
    XTestFakeButtonEvent(m_display, static_cast<unsigned>(button), True, CurrentTime);
    XSync(m_display, False);
}

void XClient::mouseRelease(int button) {
    XTestFakeButtonEvent(m_display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(m_display, False);
}

void XClient::mouseDrag(int button, int fromX, int fromY, int toX, int toY, int steps,
                        milliseconds stepDelay) {
    mouseMove(fromX, fromY);
    mousePress(button);
    for (int i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(stepDelay);
        mouseMove(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    std::this_thread::sleep_for(stepDelay);
    mouseRelease(button);
}

void XClient::sendDeleteWindow(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    IgnoreXErrors ignore(m_display);
    XSendEvent(m_display, window, False, NoEventMask, &event);
}

bool XClient::windowManagerRunning() const {
    Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_display, root(), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        found = count > 0;
        XFree(data);
    }
    return found;
}

bool XClient::closeThroughWindowManager(Window window) {
    if (!windowManagerRunning())
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // source: a pager, which window managers obey without questions
    IgnoreXErrors ignore(m_display);
    XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return true;
}

Image XClient::screenshot() const {
    return image(root(), screenWidth(), screenHeight());
}

Image XClient::image(Window drawable, int w, int h) const {
    Image image;
    IgnoreXErrors ignore(m_display);
    XImage* x = XGetImage(m_display, drawable, 0, 0, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!x)
        return image;
    image.width = w;
    image.height = h;
    image.rgb.resize(static_cast<size_t>(w) * h * 3);
    const int screen = DefaultScreen(m_display);
    if (DefaultVisual(m_display, screen)->c_class != TrueColor) {
        // Colour cells (an 8-bit screen, or DirectColor): each pixel as the default colormap,
        // the one installed, shows it.
        std::vector<XColor> colors;
        std::vector<int> cellOf(size_t(1) << std::min(x->depth, 16), -1);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i) {
                const unsigned long p = XGetPixel(x, i, y) & (cellOf.size() - 1);
                if (cellOf[p] < 0) {
                    cellOf[p] = static_cast<int>(colors.size());
                    XColor c = {};
                    c.pixel = p;
                    colors.push_back(c);
                }
            }
        XQueryColors(m_display, DefaultColormap(m_display, screen), colors.data(),
                     static_cast<int>(colors.size()));
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i) {
                const XColor& c =
                    colors[size_t(cellOf[XGetPixel(x, i, y) & (cellOf.size() - 1)])];
                uint8_t* out = &image.rgb[(static_cast<size_t>(y) * w + i) * 3];
                out[0] = static_cast<uint8_t>(c.red >> 8);
                out[1] = static_cast<uint8_t>(c.green >> 8);
                out[2] = static_cast<uint8_t>(c.blue >> 8);
            }
        XDestroyImage(x);
        return image;
    }
    int rs = shiftOf(x->red_mask), gs = shiftOf(x->green_mask), bs = shiftOf(x->blue_mask);
    bool direct = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xff0000 &&
                  x->green_mask == 0xff00 && x->blue_mask == 0xff;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = &image.rgb[static_cast<size_t>(y) * w * 3];
        const uint8_t* row =
            reinterpret_cast<const uint8_t*>(x->data) + static_cast<size_t>(y) * x->bytes_per_line;
        for (int i = 0; i < w; ++i, out += 3) {
            if (direct) {
                out[0] = row[i * 4 + 2];
                out[1] = row[i * 4 + 1];
                out[2] = row[i * 4 + 0];
            } else {
                unsigned long p = XGetPixel(x, i, y);
                out[0] = channelOf(p, x->red_mask, rs);
                out[1] = channelOf(p, x->green_mask, gs);
                out[2] = channelOf(p, x->blue_mask, bs);
            }
        }
    }
    XDestroyImage(x);
    return image;
}

Image XClient::saveScreenshot(const std::string& name) const {
    Image image = screenshot();
    std::string path = screenshotDirectory() + "/" + name + ".png";
    if (!image.savePng(path))
        std::fprintf(stderr, "test support: could not write %s\n", path.c_str());
    return image;
}

void XClient::sync() const {
    XSync(m_display, False);
}

std::vector<unsigned long> property32(Display* d, XWindow w, const char* property) {
    std::vector<unsigned long> items;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items back as longs.
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

} // namespace test_support
