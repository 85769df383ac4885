// The windowed programs' figures, measured by hand on the private Xvfb (not a
// test; run build/bin/bench_windows and read what it prints):
//   - start-up: launch to the first board frame (korvante) or the finished
//     picture (lumoarray_all) on screen, against min_window opening the same
//     window (medians of several runs);
//   - peak memory (VmHWM) against min_window;
//   - korvante's hover latency: a pointer motion, at a random moment, to the
//     enlarged disc on screen, its loop passes per second (counted by the
//     count_blits preload) and the CPU share of korvante and Xvfb, each with
//     and without korvante's flush (taken away by the no_flush preload);
//   - lumoarray_all's CPU share while it waits for its key.
#include "under_test.h"
#include "xharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kRuns = 20;
const xh::Colour kBlack = xh::rgb(0, 0, 0), kGreen = xh::rgb(0, 111, 0), kRed = xh::rgb(110, 0, 0);

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

long peak_rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct Figures {
    double first_frame_ms = -1;
    long peak_kb = -1;
};

// Starts `program`, times it until `shown` holds for its window, lets it
// idle for a second, reads its peak memory and ends it with Esc.
Figures measure(const std::vector<std::string> &argv, const std::function<bool(Window)> &shown,
                const std::vector<std::string> &env = {})
{
    Figures r;
    Clock::time_point start = Clock::now();
    xh::Program p(argv, env);
    Window w = None;
    bool up = xh::wait_until(
        [&] {
            if (w == None)
                w = p.wait_window(0);
            return w != None && shown(w);
        },
        10000, 1);
    if (!up)
        return r;
    r.first_frame_ms = ms_since(start);
    xh::sleep_ms(1000);
    r.peak_kb = peak_rss_kb(p.pid());
    xh::move_pointer(w, 880, 680);
    xh::focus(w);
    xh::tap_key(XK_Escape);
    p.wait_exit(10000);
    return r;
}

bool board_shown(Window w)
{
    xh::Colour c = xh::pixel(w, 52, 52);   // the first cell's centre
    return c != kBlack && c != kGreen;
}

bool min_window_shown(Window w)
{
    return xh::pixel(w, 100, 100) == kRed;
}

// Runs `argv` and min_window (at the given size) in turn, kRuns times each,
// and prints the medians of start-up time and peak memory with their ratios.
void compare_with_min_window(const std::vector<std::string> &argv, const std::function<bool(Window)> &shown,
                             const char *width, const char *height, const std::vector<std::string> &env = {})
{
    std::vector<double> ms, kb, min_ms, min_kb;
    for (int i = 0; i < kRuns; ++i) {
        xh::move_pointer(DefaultRootWindow(xh::display()), 880, 680);
        Figures p = measure(argv, shown, env);
        Figures m = measure({MIN_WINDOW_PATH, width, height}, min_window_shown, env);
        ASSERT_GT(p.first_frame_ms, 0);
        ASSERT_GT(m.first_frame_ms, 0);
        ms.push_back(p.first_frame_ms);
        min_ms.push_back(m.first_frame_ms);
        kb.push_back(static_cast<double>(p.peak_kb));
        min_kb.push_back(static_cast<double>(m.peak_kb));
    }
    const char *program = argv[0].c_str() + argv[0].rfind('/') + 1;
    std::printf("start-up, median of %d: %s %.1f ms, min_window %.1f ms, ratio %.2f\n", kRuns, program,
                median(ms), median(min_ms), median(ms) / median(min_ms));
    std::printf("peak RSS, median of %d: %s %.0f kB, min_window %.0f kB, ratio %.3f\n", kRuns, program,
                median(kb), median(min_kb), median(kb) / median(min_kb));
}

TEST(KorvanteFigures, StartUpAndPeakMemory)
{
    compare_with_min_window({KORVANTE_PATH}, board_shown, "900", "700");
}

TEST(LumoarrayAllFigures, StartUpAndPeakMemory)
{
    // A fixed second, so the finished picture is known: its start disc is
    // drawn last, at grid row 4, column 6. Both programs run on that clock.
    const auto picture_shown = [](Window w) { return xh::pixel(w, 4 * 60 + 25, 6 * 60 + 25) == xh::rgb(10, 25, 111); };
    compare_with_min_window({LUMOARRAY_ALL_PATH}, picture_shown, "800", "600",
                            {"TZ=UTC", "FAKETIME=@2001-09-09 01:46:40", std::string("LD_PRELOAD=") + FAKETIME_LIB});
}

// CPU time (user + system) a process (or, with `thread`, one of its
// threads) has used so far, in seconds.
double cpu_seconds(pid_t pid, pid_t thread = 0)
{
    std::ifstream in("/proc/" + std::to_string(pid) +
                     (thread ? "/task/" + std::to_string(thread) : std::string()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(f);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The test server this binary started (a child named Xvfb).
pid_t xvfb_pid()
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (stat.find("(Xvfb)") == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid())
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

struct Hover {
    std::vector<double> latencies;
    double korvante_cpu = 0, xvfb_cpu = 0, seconds = 0;
    std::string passes;
};

// One fresh korvante: `moves` pointer motions onto a token, each at a random
// moment (up to two of the library's 10 ms input ticks after the last one
// settled), timed until the enlarged disc shows in the window's pixels.
void hover_run(const std::vector<std::string> &env, int moves, std::mt19937 &random, Hover *h)
{
    xh::move_pointer(DefaultRootWindow(xh::display()), 880, 680);
    xh::Program p({under_test::program(KORVANTE_PATH)}, env);
    Window w = p.wait_window(10000);
    ASSERT_NE(w, None);
    ASSERT_TRUE(xh::wait_until([&] { return board_shown(w); }, 10000));

    std::vector<int> tokens;
    for (int i = 0; i < 77; ++i) {
        xh::Colour c = xh::pixel(w, i % 11 * 62 + 52, i / 11 * 62 + 52);
        if (c != kBlack && c != kRed)
            tokens.push_back(i);
    }
    ASSERT_FALSE(tokens.empty());

    const pid_t server = xvfb_pid();
    const double cpu_start = cpu_seconds(p.pid()), server_start = server > 0 ? cpu_seconds(server) : 0;
    const Clock::time_point run_start = Clock::now();
    std::uniform_int_distribution<int> pause_us(0, 20000);
    for (int n = 0; n < moves; ++n) {
        int cell = tokens[static_cast<size_t>(n) % tokens.size()];
        int x = cell % 11 * 62 + 22, y = cell / 11 * 62 + 22;
        xh::Colour token = xh::pixel(w, x + 30, y + 30);
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        Clock::time_point start = Clock::now();
        xh::move_pointer(w, x + 30, y + 30);
        ASSERT_TRUE(xh::wait_until([&] { return xh::pixel(w, x + 5, y + 30) == token; }, 5000, 0));
        h->latencies.push_back(ms_since(start));
        xh::move_pointer(w, 880, 680);
        ASSERT_TRUE(xh::wait_until([&] { return xh::pixel(w, x + 5, y + 30) == kBlack; }, 5000, 1));
    }
    h->seconds += ms_since(run_start) / 1000;
    h->korvante_cpu += cpu_seconds(p.pid()) - cpu_start;
    if (server > 0)
        h->xvfb_cpu += cpu_seconds(server) - server_start;

    xh::focus(w);
    xh::press_key(XK_Escape);
    ASSERT_TRUE(p.wait_exit(10000));
    xh::release_key(XK_Escape);
    std::string err = p.err();
    size_t at = err.find("loop passes:");
    h->passes += at == std::string::npos ? "not counted\n" : err.substr(at + 13);
}

// korvante as built (each full-window copy flushed to the server) against
// the same build with its flush taken away, alternating fresh processes.
TEST(KorvanteFigures, HoverLatencyLoopRateAndCpuWithAndWithoutTheFlush)
{
    std::mt19937 random(std::random_device{}());
    const std::string counted = std::string("LD_PRELOAD=") + COUNT_BLITS_LIB;
    Hover flushed, unflushed;
    for (int round = 0; round < 4; ++round) {
        hover_run({counted}, 40, random, &flushed);
        hover_run({counted + " " + NO_FLUSH_LIB}, 40, random, &unflushed);
    }
    for (const auto &[name, h] : {std::pair<const char *, Hover &>{"with the flush", flushed},
                                  {"without the flush", unflushed}}) {
        std::printf("%s: hover latency over %zu moves: median %.2f ms, 90th percentile %.2f ms, max %.2f ms;"
                    " CPU korvante %.0f%%, Xvfb %.0f%% of a core\n",
                    name, h.latencies.size(), median(h.latencies), percentile(h.latencies, 0.9),
                    *std::max_element(h.latencies.begin(), h.latencies.end()),
                    100 * h.korvante_cpu / h.seconds, 100 * h.xvfb_cpu / h.seconds);
        std::printf("%s: loop passes per run:\n%s", name, h.passes.c_str());
    }
}

// CPU share over five seconds of an idle windowed program: in all, of its
// own thread, and of the library's input thread (which wakes every
// millisecond and reads X events every ten, whatever the program does).
void print_idle_cpu(const char *what, pid_t pid)
{
    const double start = cpu_seconds(pid), own_start = cpu_seconds(pid, pid);
    xh::sleep_ms(5000);
    const double all = cpu_seconds(pid) - start, own = cpu_seconds(pid, pid) - own_start;
    std::printf("%s: %.2f%% of a core (its own thread %.2f%%, the library's threads %.2f%%)\n", what,
                100 * all / 5, 100 * own / 5, 100 * (all - own) / 5);
}

// lumoarray_all waiting for its key, beside min_window waiting for Esc (with
// rest(1), as the library's readkey waits).
TEST(LumoarrayAllFigures, CpuWhileWaitingForTheKey)
{
    {
        xh::Program m({MIN_WINDOW_PATH, "800", "600"});
        Window w = m.wait_window(10000);
        ASSERT_NE(w, None);
        ASSERT_TRUE(xh::wait_until([&] { return min_window_shown(w); }, 10000));
        print_idle_cpu("min_window waiting for Esc", m.pid());
    }
    xh::Program p({LUMOARRAY_ALL_PATH});
    Window w = p.wait_window(10000);
    ASSERT_NE(w, None);
    ASSERT_TRUE(xh::wait_until([&] { return xh::pixel(w, 25, 25) != kBlack; }, 10000));
    print_idle_cpu("lumoarray_all waiting for its key", p.pid());
    xh::focus(w);
    xh::press_key(XK_space);
    ASSERT_TRUE(p.wait_exit(10000));
    xh::release_key(XK_space);
}

} // namespace
