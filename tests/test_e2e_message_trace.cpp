// The layer's Win32 semantics against an independent implementation: tests/trace/message_trace.cpp
// runs its script once on our layer and once, cross-built, on Wine's USER32, on the same X server
// (with no window manager, and with openbox). The two traces are lined up step by step:
//   - the messages the demo handles (WM_SIZE, WM_ACTIVATE, WM_CHAR, WM_SYSKEYDOWN, WM_CLOSE,
//     WM_DESTROY, WM_QUIT, the mouse messages) must come in the same order, with the same
//     parameters, sent or posted alike, from the same call of the script;
//   - the query answers at the end of each step and the calls' return values must be equal;
//   - everything else may differ and is only listed.
// Each difference that remains is either a fault of the layer or one line of the allow-list
// below, with the reason why it cannot matter or why Wine is not the reference there.

#include "tests/support/e2e.h"
#include "tests/support/wine.h"
#include "tests/support/x_server.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::XClient;
using test_support::XWindow;

// ---------------------------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------------------------
const std::set<std::string> DEMO_MESSAGES = {
    "WM_SIZE",        "WM_ACTIVATE",  "WM_CHAR",        "WM_SYSKEYDOWN",  "WM_CLOSE",
    "WM_DESTROY",     "WM_QUIT",      "WM_MOUSEMOVE",   "WM_LBUTTONDOWN", "WM_LBUTTONUP",
    "WM_RBUTTONDOWN", "WM_RBUTTONUP", "WM_MBUTTONDOWN", "WM_MBUTTONUP",   "WM_MOUSEWHEEL",
};

// A message as compared: the script's call it arrived in (the outermost one: a WM_SIZE that
// DefWindowProcA sends from inside MoveWindow belongs to MoveWindow), how, and its parameters.
struct Event {
    std::string key;  // "MoveWindow sent WM_SIZE 0x0 960x540"
    std::string line; // the trace line, for the listing
    bool demo = false;
};

struct Answer {
    std::string key; // "ask GetClientRect", "ret ShowWindow", with "#2" when asked again
    std::string value;
};

struct Step {
    std::string name;
    std::vector<Event> events;
    std::vector<Answer> answers;
};

struct Trace {
    std::vector<Step> steps;
    bool ended = false;
};

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string rest(const std::vector<std::string>& words, size_t from) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i)
        text += (i > from ? " " : "") + words[i];
    return text;
}

Trace parseTrace(const std::string& text) {
    Trace trace;
    std::istringstream in(text);
    std::map<std::string, int> asked;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = split(line);
        if (w.empty())
            continue;
        if (w[0] == "step" && w.size() == 2) {
            trace.steps.push_back({w[1], {}, {}});
            asked.clear();
            continue;
        }
        if (w[0] == "end") {
            trace.ended = true;
            continue;
        }
        if (trace.steps.empty())
            continue;
        Step& step = trace.steps.back();
        if (w[0] == "msg" && w.size() == 7) {
            std::string outer = w[2].substr(0, w[2].find('>'));
            step.events.push_back({outer + " " + rest(w, 3), line, DEMO_MESSAGES.count(w[4]) > 0});
        } else if (w[0] == "got" && w.size() == 5) {
            // Messages taken off the queue show again when dispatched; WM_QUIT never is.
            if (w[2] == "WM_QUIT")
                step.events.push_back({w[1] + " got " + rest(w, 2), line, true});
        } else if ((w[0] == "ask" || w[0] == "ret") && w.size() >= 3) {
            std::string key = w[0] + " " + w[1];
            int n = ++asked[key];
            if (n > 1)
                key += "#" + std::to_string(n);
            step.answers.push_back({key, rest(w, 2)});
        }
    }
    return trace;
}

// The longest common subsequence of two key lists: the pairs (i, j) that line up.
std::vector<std::pair<size_t, size_t>> lineUp(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b) {
    std::vector<std::vector<int>> length(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            length[i][j] = a[i] == b[j] ? length[i + 1][j + 1] + 1
                                        : std::max(length[i + 1][j], length[i][j + 1]);
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) {
            pairs.push_back({i, j});
            ++i;
            ++j;
        } else if (length[i + 1][j] >= length[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// Differences as text lines: "<step>: ours only: <key>", "<step>: wine only: <key>" and
// "<step>: <answer>: ours <value> | wine <value>".
std::vector<std::string> eventDifferences(const Step& ours, const Step& wine, bool demo) {
    std::vector<std::string> a, b;
    for (const Event& e : ours.events)
        if (e.demo == demo)
            a.push_back(e.key);
    for (const Event& e : wine.events)
        if (e.demo == demo)
            b.push_back(e.key);
    std::vector<std::string> out;
    size_t i = 0, j = 0;
    auto pairs = lineUp(a, b);
    pairs.push_back({a.size(), b.size()});
    for (auto [pi, pj] : pairs) {
        for (; i < pi; ++i)
            out.push_back(ours.name + ": ours only: " + a[i]);
        for (; j < pj; ++j)
            out.push_back(ours.name + ": wine only: " + b[j]);
        ++i;
        ++j;
    }
    return out;
}

std::vector<std::string> answerDifferences(const Step& ours, const Step& wine) {
    std::vector<std::string> out;
    std::map<std::string, std::string> theirs;
    for (const Answer& answer : wine.answers)
        theirs[answer.key] = answer.value;
    std::set<std::string> seen;
    for (const Answer& answer : ours.answers) {
        seen.insert(answer.key);
        auto found = theirs.find(answer.key);
        std::string other = found == theirs.end() ? "(not asked)" : found->second;
        if (other != answer.value)
            out.push_back(ours.name + ": " + answer.key + ": ours " + answer.value + " | wine " +
                          other);
    }
    for (const Answer& answer : wine.answers)
        if (!seen.count(answer.key))
            out.push_back(ours.name + ": " + answer.key + ": ours (not asked) | wine " +
                          answer.value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The differences that are known and explained. `config` is "bare", "openbox" or "" for both;
// a difference is covered when its step matches and its text contains `text`.
// ---------------------------------------------------------------------------------------------
struct Allowance {
    const char* config;
    const char* step;
    const char* text;
    const char* why;
};

const Allowance ALLOWED[] = {
    // Placement: the frame.
    {"", "minimize", "ask GetWindowRect:",
     "Win32 parks a minimised window at -32000,-32000; the demo never reads the window "
     "rectangle while minimised"},
    {"", "*", "ask GetWindowRect:",
     "our window rectangle is the client rectangle, the window manager's frame lies outside it; "
     "the demo only saves it and gives it back"},
    {"", "move-window", "ask AdjustWindowRectEx:",
     "the same: no frame of ours to add; the client area lands where the demo asks either way"},
    {"", "create-hidden", "ask GetClientRect:",
     "Win32 gives a captioned window at least its minimum tracking size; the demo moves the "
     "window before it reads the client size"},
    {"", "full-screen-on", "wine only: toggleFullScreen sent WM_SIZE 0x0 970x569",
     "dropping the Win32 frame first grows the client to the old window rectangle; we have no "
     "frame of our own, and the size that follows in the same call is the same"},
    {"openbox", "full-screen-on", " only: pump sent WM_SIZE 0x0 ",
     "openbox re-frames the window after the switch and reports earlier geometries once more, "
     "then the last; both sides follow with late WM_SIZEs, how many depends on timing (a frame "
     "may be drawn at an old size); the final size is compared in GetClientRect"},
    {"openbox", "full-screen-off", " only: pump sent WM_SIZE 0x0 ", "the same, on the way back"},
    {"", "full-screen-off", "wine only: toggleFullScreen sent WM_SIZE 0x0 1910x1051",
     "putting the Win32 frame back first shrinks the full-screen client; the same as above"},
    // The pointer.
    {"", "*", "wine only: pump posted WM_MOUSEMOVE 0x0 ",
     "Win32 tells a window that appears under the pointer where the pointer is; with no button "
     "held the demo's mouse controller only records the position"},
    // Activation around the message box and the destruction.
    {"", "message-box", "WM_ACTIVATE",
     "Wine moves the activation to the box and back inside MessageBoxA, we follow the X focus "
     "after it; the demo shows its box only before its window was ever shown, and then destroys "
     "the window"},
    {"", "close", "wine only: pump sent WM_ACTIVATE 0x0 hwnd:null",
     "Win32 deactivates the window it destroys, just before WM_DESTROY, after which the demo "
     "only ends"},
    // Minimising with nothing else to activate.
    {"bare", "minimize", "ours only: ShowWindow sent WM_ACTIVATE 0x10000 hwnd:null",
     "with no window manager Wine keeps the only window active when minimised; Windows "
     "activates the next window (the task bar), which deactivates ours as here"},
    {"bare", "minimize", "ask GetForegroundWindow: ours null | wine self",
     "the same: nothing else of Wine's to make the foreground window"},
    {"", "*", "ask GetForegroundWindow: ours null | wine other",
     "Wine names a window of its own desktop or of the window manager when none of ours is "
     "active; we know no other program's windows. The demo's text pass asks, and with null "
     "takes the viewport: only before the window is shown or while it is minimised"},
    {"openbox", "restore", "wine only: ShowWindow sent WM_ACTIVATE 0x1 hwnd:null",
     "Wine activates the restored window a second time inside ShowWindow; a second activation "
     "sets the demo's focus flag that is already set"},
    {"openbox", "minimize", "WM_ACTIVATE 0x10000 hwnd:null",
     "Wine deactivates the minimised window when the window manager takes the focus away, we "
     "at once; the demo ignores a deactivation with the minimised flag either way"},
};

bool allowed(const std::string& config, const std::string& step, const std::string& difference,
             std::string* why) {
    for (const Allowance& a : ALLOWED) {
        if (*a.config && config != a.config)
            continue;
        if (std::string(a.step) != "*" && step != a.step)
            continue;
        if (difference.find(a.text) == std::string::npos)
            continue;
        *why = a.why;
        return true;
    }
    return false;
}

struct Comparison {
    std::vector<std::string> unexplained;
    std::string report; // everything, for the log
};

Comparison compare(const std::string& config, const Trace& ours, const Trace& wine) {
    Comparison result;
    std::ostringstream report;
    if (!ours.ended)
        result.unexplained.push_back("our trace did not reach its end");
    if (!wine.ended)
        result.unexplained.push_back("Wine's trace did not reach its end");
    std::vector<std::string> ourNames, wineNames;
    for (const Step& s : ours.steps)
        ourNames.push_back(s.name);
    for (const Step& s : wine.steps)
        wineNames.push_back(s.name);
    if (ourNames != wineNames) {
        result.unexplained.push_back("the traces have different steps");
        return result;
    }
    for (size_t i = 0; i < ours.steps.size(); ++i) {
        const Step& a = ours.steps[i];
        const Step& b = wine.steps[i];
        std::vector<std::string> differences = eventDifferences(a, b, true);
        for (const std::string& d : answerDifferences(a, b))
            differences.push_back(d);
        for (const std::string& d : differences) {
            std::string why;
            if (allowed(config, a.name, d, &why)) {
                report << "  allowed   " << d << "\n            (" << why << ")\n";
            } else {
                report << "  DIFFERENT " << d << "\n";
                result.unexplained.push_back(d);
            }
        }
        for (const std::string& d : eventDifferences(a, b, false))
            report << "  listed    " << d << "\n";
    }
    result.report = report.str();
    return result;
}

// What a Win32 implementation that races with its window manager may get wrong by itself: the
// full screen must cover the screen, and the way back must give the windowed client area again.
// A description of the contradiction, or "" when there is none.
std::string selfContradiction(const Trace& trace, int screenWidth, int screenHeight) {
    auto clientAt = [&](const std::string& stepName) -> std::string {
        for (const Step& step : trace.steps)
            if (step.name == stepName)
                for (const Answer& answer : step.answers)
                    if (answer.key == "ask GetClientRect")
                        return answer.value;
        return "(none)";
    };
    const std::string screen =
        "{0,0," + std::to_string(screenWidth) + "," + std::to_string(screenHeight) + "}";
    if (clientAt("full-screen-on") != screen)
        return "full screen left a client area of " + clientAt("full-screen-on");
    if (clientAt("full-screen-off") != clientAt("move-window"))
        return "the way back left a client area of " + clientAt("full-screen-off") + " for " +
               clientAt("move-window");
    return "";
}

// ---------------------------------------------------------------------------------------------
// Running the script
// ---------------------------------------------------------------------------------------------
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a trace program to its end on `server`, closing the message box it shows with Enter as a
// user would. The trace, or an explanation in `failure`.
std::string runTrace(ChildProcess& program, const test_support::XServer& server,
                     const std::string& tracePath, std::string* failure) {
    XClient x(server.display());
    if (!program.started() || !x.connected()) {
        *failure = "the trace program or the X connection did not start";
        return "";
    }
    // The box comes up once the steps before it are done; Enter goes to it with the pointer
    // over it (no window manager gives the focus otherwise), again while it stays up.
    XWindow box = x.waitForWindow("Error", 90s, &program);
    if (box) {
        for (int attempt = 0; attempt < 5 && x.findViewableWindow("Error"); ++attempt) {
            test_support::Rect r = x.clientRect(box);
            x.mouseMove(r.x + r.width / 2, r.y + r.height / 4);
            x.sync();
            x.waitForFocus(box, 2s);
            x.keyTap(XK_Return);
            x.sync();
            test_support::waitUntil([&] { return !x.findViewableWindow("Error"); }, 3s);
        }
    }
    if (!program.wait(60s)) {
        *failure = "the trace program did not end; " + program.describeStatus() + "\n" +
                   program.standardError();
        program.kill();
    } else if (!program.exited() || program.exitCode() != 0) {
        *failure = "the trace program ended with " + program.describeStatus() + "\n" +
                   program.standardError();
    }
    return readFile(tracePath);
}

struct Config {
    const char* name;
    bool windowManager;
};

void PrintTo(const Config& config, std::ostream* out) {
    *out << config.name;
}

class MessageTrace : public ::testing::TestWithParam<Config> {};

TEST_P(MessageTrace, LayerAnswersAsWineDoesWhereTheDemoLooks) {
    const Config config = GetParam();
    const std::string wine = test_support::findWine();
    const std::string exe = test_support::windowsBuildFile("tests/trace/message-trace.exe");
    if (wine.empty() || access(exe.c_str(), R_OK) != 0) {
        const std::string missing =
            wine.empty() ? std::string("wine64 is not installed")
                         : exe + " is missing (scripts/cross-build-windows builds it)";
        if (test_support::wineRequired())
            FAIL() << missing << ": the comparison with Wine cannot run";
        GTEST_SKIP() << missing;
    }

    test_support::XServer server(1920, 1080, config.windowManager);
    ASSERT_TRUE(server.running());
    ASSERT_EQ(config.windowManager, server.hasWindowManager()) << "openbox did not start";
    const std::string dir = test_support::screenshotDirectory();
    const std::string ourPath = dir + "/trace_" + config.name + "_ours.txt";
    const std::string winePath = dir + "/trace_" + config.name + "_wine.txt";
    std::remove(ourPath.c_str());
    std::remove(winePath.c_str());

    std::string failure;
    ChildProcess native({QUORVANE_TRACE_BINARY, ourPath}, server.display());
    const Trace ours = parseTrace(runTrace(native, server, ourPath, &failure));
    ASSERT_EQ("", failure) << "our trace: " << ourPath;

    test_support::WinePrefix prefix(test_support::findWineServer(wine));
    ASSERT_TRUE(prefix.created());
    {
        ChildProcess boot({wine, "wineboot", "--init"}, server.display(), prefix.environment());
        ASSERT_TRUE(boot.started());
        ASSERT_TRUE(boot.wait(180s)) << "wineboot did not finish";
        ASSERT_EQ(0, boot.exitCode()) << boot.describeStatus() << "\n" << boot.standardError();
    }
    // Wine sees the Unix file system as drive Z:. Under openbox Wine now and then adopts a late
    // report of its own intermediate size during the full-screen switch and keeps it; such a
    // run says nothing about Windows, so Wine runs again (a few times at most: under a loaded
    // machine three runs in a row have come out so).
    const int WINE_ATTEMPTS = 6;
    Trace reference;
    std::string wineLost;
    for (int attempt = 1; attempt <= WINE_ATTEMPTS; ++attempt) {
        ChildProcess windows({wine, exe, "Z:" + winePath}, server.display(), prefix.environment());
        reference = parseTrace(runTrace(windows, server, winePath, &failure));
        ASSERT_EQ("", failure) << "Wine's trace: " << winePath;
        wineLost = selfContradiction(reference, server.width(), server.height());
        if (wineLost.empty())
            break;
        std::cout << "Wine's run " << attempt << " is no reference: " << wineLost << "\n";
    }
    ASSERT_EQ("", wineLost) << "Wine's trace, " << WINE_ATTEMPTS << " times: " << winePath;

    Comparison result = compare(config.name, ours, reference);
    std::cout << "Message traces, " << config.name << " (ours: " << ourPath
              << ", Wine's: " << winePath << "):\n"
              << result.report;
    std::string unexplained;
    for (const std::string& d : result.unexplained)
        unexplained += "  " + d + "\n";
    EXPECT_TRUE(result.unexplained.empty())
        << "differences from Wine in what the demo depends on (fix the layer, or explain them "
           "in ALLOWED):\n"
        << unexplained << "traces: " << ourPath << " and " << winePath;
}

INSTANTIATE_TEST_SUITE_P(Desktops, MessageTrace,
                         ::testing::Values(Config{"bare", false}, Config{"openbox", true}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                             return std::string(info.param.name);
                         });

// The comparer itself, on small traces: it must see a message that went missing, one that came
// from another call, a changed answer, and leave the messages the demo ignores alone.
TEST(MessageTraceComparison, ReportsWhatTheDemoDependsOnAndListsTheRest) {
    const std::string wine = "step move-window\n"
                             "msg 1 MoveWindow sent WM_WINDOWPOSCHANGING 0x0 ptr\n"
                             "msg 2 MoveWindow>DefWindowProcA:WM_WINDOWPOSCHANGED sent WM_SIZE "
                             "0x0 960x540\n"
                             "msg 1 ShowWindow sent WM_ACTIVATE 0x1 hwnd:null\n"
                             "ask IsIconic 0\n"
                             "step close\n"
                             "got pump WM_QUIT 0x0 0x0\n"
                             "end 0\n";
    struct Case {
        const char* name;
        std::string ours;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"equal apart from what the demo ignores",
         "step move-window\n"
         "msg 1 MoveWindow sent WM_SIZE 0x0 960x540\n"
         "msg 1 ShowWindow sent WM_ACTIVATE 0x1 hwnd:null\n"
         "ask IsIconic 0\n"
         "step close\ngot pump WM_QUIT 0x0 0x0\nend 0\n",
         {}},
        {"a missing WM_SIZE, a late WM_ACTIVATE, a different answer, no WM_QUIT",
         "step move-window\n"
         "msg 1 pump sent WM_ACTIVATE 0x1 hwnd:null\n"
         "ask IsIconic 1\n"
         "step close\nend 0\n",
         {"move-window: ours only: pump sent WM_ACTIVATE 0x1 hwnd:null",
          "move-window: wine only: MoveWindow sent WM_SIZE 0x0 960x540",
          "move-window: wine only: ShowWindow sent WM_ACTIVATE 0x1 hwnd:null",
          "move-window: ask IsIconic: ours 1 | wine 0",
          "close: wine only: pump got WM_QUIT 0x0 0x0"}},
        {"a trace that stopped early",
         "step move-window\n",
         {"our trace did not reach its end", "the traces have different steps"}},
    };
    for (const Case& c : cases) {
        Comparison result = compare("test", parseTrace(c.ours), parseTrace(wine));
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> got = result.unexplained;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(expected, got) << c.name << "\n" << result.report;
    }
    Comparison equal = compare("test", parseTrace(cases[0].ours), parseTrace(wine));
    EXPECT_NE(std::string::npos,
              equal.report.find("listed    move-window: wine only: MoveWindow sent "
                                "WM_WINDOWPOSCHANGING 0x0 ptr"))
        << "a message the demo ignores is listed:\n"
        << equal.report;
}

// A Wine run that kept a stale size is recognised, a sound one is not.
TEST(MessageTraceComparison, ReferenceThatContradictsItselfIsRecognised) {
    const std::string sound = "step move-window\nask GetClientRect {0,0,960,540}\n"
                              "step full-screen-on\nask GetClientRect {0,0,1920,1080}\n"
                              "step full-screen-off\nask GetClientRect {0,0,960,540}\n";
    EXPECT_EQ("", selfContradiction(parseTrace(sound), 1920, 1080));
    std::string stale = sound;
    stale.replace(stale.rfind("960,540"), 7, "1910,1051");
    EXPECT_NE("", selfContradiction(parseTrace(stale), 1920, 1080));
    EXPECT_NE("", selfContradiction(parseTrace(sound), 1366, 768)) << "not the screen's size";
}

} // namespace
