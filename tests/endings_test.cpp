// How the two windowed programs end when something other than their own
// keys ends them: a stop signal, a lost display (the server killed, or the
// client killed by xkill), the window manager's close request, the window
// destroyed by another program.  The faults these guard against were races
// (crashes in some runs only), so every case runs several times.
#include "programs.h"
#include "xharness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const int kTimeoutMs = xh::guard_ms(10000);   // only against hangs

using programs::Windowed;
const Windowed *const korvante = &programs::korvante;
const Windowed *const lumoarray_all = &programs::lumoarray_all;

enum class Way {
    Signal,                  // kill(pid, sig) once the program is up
    ServerKilled,            // its private Xvfb killed
    ServerKilledInButtonWait,
    ClientKilled,            // XKillClient, what xkill does
    CloseRequest,            // WM_DELETE_WINDOW, the close button
    Destroyed,               // XDestroyWindow from another client
};

struct Ending {
    const char *name;
    const Windowed *program;
    Way way;
    int sig;               // for the signal ways
    int runs;
    int status;            // expected exit status, when not killed by `sig`
    const char *line;      // expected line on stderr ("" for none)
};

void PrintTo(const Ending &e, std::ostream *os)
{
    *os << e.name;
}

bool is_korvante(const Ending &e)
{
    return e.program == korvante;
}

// Up means: the window is open and shows what the program draws once its
// start-up is done (korvante sets its caption last, over the start-up green,
// which its first board frame replaces; lumoarray_all's picture always
// paints the first cell).
bool wait_up(xh::Program &p, Window *window, bool korvante)
{
    *window = p.wait_window(kTimeoutMs, korvante ? programs::korvante.caption : "");
    if (*window == None)
        return false;
    if (korvante)
        return xh::wait_until([&] { return xh::pixel(*window, 800, 600) == programs::board::kBlack; },
                              kTimeoutMs);
    return xh::wait_until([&] { return xh::pixel(*window, 25, 25) != programs::grid::kBlack; }, kTimeoutMs);
}

// Holds korvante's left button down until the program has taken the press
// and sits in its wait for the button to change.
bool hold_left_button(xh::Program &p, Window window)
{
    xh::move_pointer(window, 800, 600);
    xh::press_button(1);
    return xh::wait_until([&] { return p.out().find("press at ") != std::string::npos; }, kTimeoutMs);
}

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, EndCleanlyWithTheExpectedStatus)
{
    const Ending e = GetParam();
    const bool korvante = is_korvante(e);
    const std::string path = programs::path(*e.program);
    const bool own_server = e.way == Way::ServerKilled || e.way == Way::ServerKilledInButtonWait;
    const bool in_button_wait = e.way == Way::ServerKilledInButtonWait;

    for (int run = 1; run <= e.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::unique_ptr<xh::Xvfb> server(own_server ? new xh::Xvfb : nullptr);
        std::unique_ptr<xh::OnServer> on_server;
        std::vector<std::string> env = {"KORVANTE_PRINT_ACTIVE_CELL=1"};
        if (server) {
            ASSERT_TRUE(server->ok()) << "no private Xvfb";
            on_server.reset(new xh::OnServer(*server));
            env.push_back("DISPLAY=" + server->name());
        }

        xh::Program p({path}, env);
        Window window = None;
        ASSERT_TRUE(wait_up(p, &window, korvante)) << "it did not come up\n" << p.err();
        bool button_down = false;
        if (in_button_wait) {
            button_down = true;
            ASSERT_TRUE(hold_left_button(p, window)) << "the press was not taken\n" << p.out();
        }

        const auto asked = std::chrono::steady_clock::now();
        switch (e.way) {
        case Way::Signal:
            ASSERT_TRUE(p.send_signal(e.sig)) << "it ended by itself";
            break;
        case Way::ServerKilled:
        case Way::ServerKilledInButtonWait:
            on_server.reset();
            server->kill();
            button_down = false;
            break;
        case Way::ClientKilled:
            XKillClient(xh::display(), window);
            XSync(xh::display(), False);
            break;
        case Way::CloseRequest:
            xh::send_delete_window(window);
            break;
        case Way::Destroyed:
            XDestroyWindow(xh::display(), window);
            XSync(xh::display(), False);
            break;
        }

        const bool ended = p.wait_exit(kTimeoutMs);
        if (button_down)
            xh::release_button(1);
        ASSERT_TRUE(ended) << "still running";
        // For the record, not a limit: a loaded machine may take longer.
        std::printf("%s: ended %.0f ms after it was asked to, status %d\n", e.name,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count(),
                    p.exit_status());
        EXPECT_FALSE(p.dumped_core());
        if (e.sig)
            EXPECT_EQ(p.killed_by(), e.sig) << "status " << p.exit_status();
        else
            EXPECT_EQ(p.exit_status(), e.status);
        // Ended by its own loop, not cut short: korvante's last word.
        if (korvante && (e.sig || e.status == 0)) {
            EXPECT_EQ(p.out(), "active cell: -1\n");
        }
        EXPECT_EQ(p.err(), e.line[0] ? std::string(e.program->name) + ": " + e.line + "\n" : "");
    }
}

const char *const kLost = "lost the connection to the display";
const char *const kDestroyed = "the window was destroyed by another program";

const Ending kEndings[] = {
    {"korvante_SIGINT", korvante, Way::Signal, SIGINT, 3, 0, ""},
    {"korvante_SIGTERM", korvante, Way::Signal, SIGTERM, 3, 0, ""},
    {"korvante_SIGHUP", korvante, Way::Signal, SIGHUP, 3, 0, ""},
    {"korvante_SIGQUIT", korvante, Way::Signal, SIGQUIT, 3, 0, ""},
    {"korvante_server_killed", korvante, Way::ServerKilled, 0, 5, 1, kLost},
    {"korvante_server_killed_in_button_wait", korvante, Way::ServerKilledInButtonWait, 0, 5, 1, kLost},
    {"korvante_client_killed", korvante, Way::ClientKilled, 0, 3, 1, kLost},
    {"korvante_close_request", korvante, Way::CloseRequest, 0, 3, 0, ""},
    {"korvante_destroyed", korvante, Way::Destroyed, 0, 3, 1, kDestroyed},
    {"lumoarray_all_SIGINT", lumoarray_all, Way::Signal, SIGINT, 3, 0, ""},
    {"lumoarray_all_SIGTERM", lumoarray_all, Way::Signal, SIGTERM, 3, 0, ""},
    {"lumoarray_all_SIGHUP", lumoarray_all, Way::Signal, SIGHUP, 3, 0, ""},
    {"lumoarray_all_SIGQUIT", lumoarray_all, Way::Signal, SIGQUIT, 3, 0, ""},
    {"lumoarray_all_server_killed", lumoarray_all, Way::ServerKilled, 0, 5, 1, kLost},
    {"lumoarray_all_client_killed", lumoarray_all, Way::ClientKilled, 0, 3, 1, kLost},
    {"lumoarray_all_close_request", lumoarray_all, Way::CloseRequest, 0, 3, 0, ""},
    {"lumoarray_all_destroyed", lumoarray_all, Way::Destroyed, 0, 3, 1, kDestroyed},
};

INSTANTIATE_TEST_SUITE_P(Ways, Endings, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending> &info) { return info.param.name; });

// ---- signals while the program starts -------------------------------------------
// A stop signal may come at any moment: before the program's own code runs,
// while the library comes up and the window opens, or just after.  Held back
// until the window is open, it then ends the program like any other.  Each
// run sends it at a random moment of the program's start-up (the seed and
// the moment are in the failure message).  The moments are drawn from this
// machine's own time to the window shown, measured by a start of the same
// program, and a half more: a fixed span would put most of them after the
// window is up on a fast machine, and most of them before the library starts
// on a loaded one, where the signal meets nothing but its default action.
//
// SIGQUIT goes only from the moment the program shows (in /proc) that its
// own code has acted: it holds the stop signals back, its first act, or
// already catches them.  Before that, while the loader and the shared
// libraries (the C++ run-time among them) start, the signal's default
// action dumps core, and no code of the program's runs early enough to
// prevent it.

std::string path_of(const Windowed *program)
{
    return programs::path(*program);
}

// The span the moments are drawn from, in ms: one start of the program,
// from its launch to its window shown, and a half more.  0 if it did not
// come up.
int start_up_span(const Windowed *program)
{
    const bool is_korvante = program == korvante;
    const auto launched = std::chrono::steady_clock::now();
    xh::Program p({path_of(program)}, {"KORVANTE_PRINT_ACTIVE_CELL=1"});
    Window window = None;
    if (!wait_up(p, &window, is_korvante))
        return 0;
    const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
    p.send_signal(SIGTERM);
    p.wait_exit(kTimeoutMs);
    return static_cast<int>(up.count() * 3 / 2);
}

// Whether a process holds `sig` back ("SigBlk") or ignores it ("SigIgn"), by
// its main thread's line in /proc.
bool in_signal_set(pid_t pid, const std::string &set, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(set + ":", 0) == 0)
            return (std::stoull(line.substr(set.size() + 1), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// The random moments of one case, and what to say about them on failure.
class Moments {
public:
    explicit Moments(int span_ms) : span_ms_(span_ms), seed_(std::random_device{}()), random_(seed_) {}
    int next() { return std::uniform_int_distribution<int>(0, span_ms_)(random_); }
    std::string trace(int run, int ms, const char *after) const
    {
        return "seed " + std::to_string(seed_) + ", run " + std::to_string(run) + ": signalled " +
               std::to_string(ms) + " ms after " + after + " (moments drawn from 0.." + std::to_string(span_ms_) +
               " ms)";
    }

private:
    int span_ms_;
    unsigned seed_;
    std::mt19937 random_;
};

struct StartUpSignal {
    const char *name;
    const Windowed *program;
    int sig;
};

void PrintTo(const StartUpSignal &s, std::ostream *os)
{
    *os << s.name;
}

class StartUp : public ::testing::TestWithParam<StartUpSignal> {};

TEST_P(StartUp, EndsByTheSignalWhicheverMomentItCame)
{
    const StartUpSignal s = GetParam();
    const int span = start_up_span(s.program);
    ASSERT_GT(span, 0) << "it did not come up";
    Moments moments(span);
    for (int run = 1; run <= 6; ++run) {
        const int ms = moments.next();
        SCOPED_TRACE(moments.trace(run, ms, s.sig == SIGQUIT ? "its own code was seen to act" : "the start"));
        xh::Program p({path_of(s.program)}, {"KORVANTE_PRINT_ACTIVE_CELL=1"});
        if (s.sig == SIGQUIT) {
            // Its own code has acted once it holds SIGQUIT back (its first
            // act) or catches it (once the library is up).  Held back with the
            // stop signals alone: the C library blocks every signal for a
            // moment while it starts a thread, which a library may do as it
            // loads, before the program's own code.  On a loaded machine the
            // first look may come after the hold.
            ASSERT_TRUE(xh::wait_until(
                [&] {
                    return p.running() && ((in_signal_set(p.pid(), "SigBlk", SIGQUIT) &&
                                            !in_signal_set(p.pid(), "SigBlk", SIGUSR1)) ||
                                           in_signal_set(p.pid(), "SigCgt", SIGQUIT));
                },
                kTimeoutMs, 1))
                << (p.running() ? "it neither held SIGQUIT back nor caught it"
                                : "it ended first, status " + std::to_string(p.exit_status()) + "\n" + p.err());
        }
        xh::sleep_ms(ms);
        ASSERT_TRUE(p.send_signal(s.sig)) << "it ended by itself, status " << p.exit_status() << "\n" << p.err();
        ASSERT_TRUE(p.wait_exit(kTimeoutMs)) << "still running";
        EXPECT_EQ(p.killed_by(), s.sig) << "status " << p.exit_status();
        EXPECT_FALSE(p.dumped_core());
        EXPECT_EQ(p.err(), "");
    }
}

const StartUpSignal kStartUpSignals[] = {
    {"korvante_SIGINT", korvante, SIGINT},
    {"korvante_SIGTERM", korvante, SIGTERM},
    {"korvante_SIGHUP", korvante, SIGHUP},
    {"korvante_SIGQUIT", korvante, SIGQUIT},
    {"lumoarray_all_SIGINT", lumoarray_all, SIGINT},
    {"lumoarray_all_SIGTERM", lumoarray_all, SIGTERM},
    {"lumoarray_all_SIGHUP", lumoarray_all, SIGHUP},
    {"lumoarray_all_SIGQUIT", lumoarray_all, SIGQUIT},
};

INSTANTIATE_TEST_SUITE_P(Signals, StartUp, ::testing::ValuesIn(kStartUpSignals),
                         [](const ::testing::TestParamInfo<StartUpSignal> &info) { return info.param.name; });

// ---- signals ignored from the start -----------------------------------------------
// `nohup PROGRAM` starts it with SIGHUP ignored, a script's background job
// (`PROGRAM &` in sh) with SIGINT and SIGQUIT ignored: the terminal closing,
// or a Ctrl-C meant for the script, must not end it.  Those signals, sent at
// a random moment of its start-up and again once its window is up, change
// nothing: its own key still ends it, with status 0.

struct IgnoredAtStart {
    const char *name;
    const Windowed *program;
    bool background_job;     // else nohup
    std::vector<int> sigs;   // the signals the launcher ignores
};

void PrintTo(const IgnoredAtStart &s, std::ostream *os)
{
    *os << s.name;
}

class Ignored : public ::testing::TestWithParam<IgnoredAtStart> {};

TEST_P(Ignored, StayIgnoredAndTheKeyStillEndsIt)
{
    const IgnoredAtStart s = GetParam();
    const bool is_korvante = s.program == korvante;
    const std::string path = path_of(s.program);
    const int span = start_up_span(s.program);
    ASSERT_GT(span, 0) << "it did not come up";
    Moments moments(span);
    for (int run = 1; run <= 3; ++run) {
        const int ms = moments.next();
        SCOPED_TRACE(moments.trace(run, ms, "its launcher ignored them"));
        // sh reports the job's process id; nohup becomes the program.
        xh::Program launcher(s.background_job ? std::vector<std::string>{"sh", "-c", "\"$0\" & echo $!; wait $!", path}
                                              : std::vector<std::string>{"nohup", path});
        pid_t pid = launcher.pid();
        if (s.background_job) {
            ASSERT_TRUE(xh::wait_until([&] { return launcher.out().find('\n') != std::string::npos; }, kTimeoutMs));
            pid = std::stoi(launcher.out());
        }
        // The job outlives sh if the test ends early; while sh runs, it has
        // not reaped the job, so the id is still the job's.
        const auto send = [&](int sig) { return launcher.running() && ::kill(pid, sig) == 0; };
        struct EndJob {
            std::function<bool(int)> send;
            ~EndJob() { send(SIGKILL); }
        } end_job{send};

        for (int sig : s.sigs)
            ASSERT_TRUE(xh::wait_until([&] { return launcher.running() && in_signal_set(pid, "SigIgn", sig); },
                                       kTimeoutMs, 1))
                << "the launcher did not ignore signal " << sig;
        xh::sleep_ms(ms);
        const auto ended_early = [&] { return "it ended, status " + std::to_string(launcher.exit_status()); };
        for (int sig : s.sigs)
            ASSERT_TRUE(send(sig)) << ended_early();
        Window window = None;
        ASSERT_TRUE(wait_up(launcher, &window, is_korvante))
            << (launcher.running() ? "it did not come up" : ended_early()) << "\n" << launcher.err();
        for (int sig : s.sigs)
            ASSERT_TRUE(send(sig)) << ended_early();

        const KeySym key = s.program->ending_key;
        xh::focus(window);
        xh::press_key(key);
        const bool ended = launcher.wait_exit(kTimeoutMs);
        xh::release_key(key);
        ASSERT_TRUE(ended) << "still running";
        EXPECT_EQ(launcher.exit_status(), 0);
        EXPECT_EQ(launcher.err(), "");
    }
}

const IgnoredAtStart kIgnoredAtStart[] = {
    {"korvante_nohup", korvante, false, {SIGHUP}},
    {"korvante_background_job", korvante, true, {SIGINT, SIGQUIT}},
    {"lumoarray_all_nohup", lumoarray_all, false, {SIGHUP}},
    {"lumoarray_all_background_job", lumoarray_all, true, {SIGINT, SIGQUIT}},
};

INSTANTIATE_TEST_SUITE_P(Launchers, Ignored, ::testing::ValuesIn(kIgnoredAtStart),
                         [](const ::testing::TestParamInfo<IgnoredAtStart> &info) { return info.param.name; });

} // namespace
