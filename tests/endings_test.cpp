// How the two windowed programs end when something other than their own
// keys ends them: a stop signal, a lost display (the server killed, or the
// client killed by xkill), the window manager's close request, the window
// destroyed by another program.  The faults these guard against were races
// (crashes in some runs only), so every case runs several times.
#include "xharness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kTimeoutMs = 10000;   // only against hangs

enum class Way {
    Signal,                  // kill(pid, sig) once the program is up
    SignalInButtonWait,      // the same while korvante waits for the left button
    ServerKilled,            // its private Xvfb killed
    ServerKilledInButtonWait,
    ClientKilled,            // XKillClient, what xkill does
    CloseRequest,            // WM_DELETE_WINDOW, the close button
    Destroyed,               // XDestroyWindow from another client
};

struct Ending {
    const char *name;
    const char *program;   // "korvante" or "lumoarray_all"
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
    return std::string(e.program) == "korvante";
}

// Up means: the window is open and shows what the program draws once its
// start-up is done (korvante sets its caption last, over the start-up green,
// which its first board frame replaces; lumoarray_all's picture always
// paints the first cell).
bool wait_up(xh::Program &p, Window *window, bool korvante)
{
    *window = p.wait_window(kTimeoutMs, korvante ? "KORVANTE | ver. 20130402 | ulmaren" : "");
    if (*window == None)
        return false;
    if (korvante)
        return xh::wait_until([&] { return xh::pixel(*window, 800, 600) == xh::rgb(0, 0, 0); },
                              kTimeoutMs);
    return xh::wait_until([&] { return xh::pixel(*window, 25, 25) != xh::rgb(0, 0, 0); }, kTimeoutMs);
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
    const std::string path = korvante ? KORVANTE_PATH : LUMOARRAY_ALL_PATH;
    const bool own_server = e.way == Way::ServerKilled || e.way == Way::ServerKilledInButtonWait;
    const bool in_button_wait = e.way == Way::SignalInButtonWait || e.way == Way::ServerKilledInButtonWait;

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
        case Way::SignalInButtonWait:
            ::kill(p.pid(), e.sig);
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
        EXPECT_EQ(p.err(), e.line[0] ? std::string(e.program) + ": " + e.line + "\n" : "");
    }
}

const char *const kLost = "lost the connection to the display";
const char *const kDestroyed = "the window was destroyed by another program";

const Ending kEndings[] = {
    {"korvante_SIGINT", "korvante", Way::Signal, SIGINT, 3, 0, ""},
    {"korvante_SIGTERM", "korvante", Way::Signal, SIGTERM, 3, 0, ""},
    {"korvante_SIGHUP", "korvante", Way::Signal, SIGHUP, 3, 0, ""},
    {"korvante_SIGQUIT", "korvante", Way::Signal, SIGQUIT, 3, 0, ""},
    {"korvante_SIGTERM_in_button_wait", "korvante", Way::SignalInButtonWait, SIGTERM, 3, 0, ""},
    {"korvante_server_killed", "korvante", Way::ServerKilled, 0, 5, 1, kLost},
    {"korvante_server_killed_in_button_wait", "korvante", Way::ServerKilledInButtonWait, 0, 5, 1, kLost},
    {"korvante_client_killed", "korvante", Way::ClientKilled, 0, 3, 1, kLost},
    {"korvante_close_request", "korvante", Way::CloseRequest, 0, 3, 0, ""},
    {"korvante_destroyed", "korvante", Way::Destroyed, 0, 3, 1, kDestroyed},
    {"lumoarray_all_SIGINT", "lumoarray_all", Way::Signal, SIGINT, 3, 0, ""},
    {"lumoarray_all_SIGTERM", "lumoarray_all", Way::Signal, SIGTERM, 3, 0, ""},
    {"lumoarray_all_SIGHUP", "lumoarray_all", Way::Signal, SIGHUP, 3, 0, ""},
    {"lumoarray_all_SIGQUIT", "lumoarray_all", Way::Signal, SIGQUIT, 3, 0, ""},
    {"lumoarray_all_server_killed", "lumoarray_all", Way::ServerKilled, 0, 5, 1, kLost},
    {"lumoarray_all_client_killed", "lumoarray_all", Way::ClientKilled, 0, 3, 1, kLost},
    {"lumoarray_all_close_request", "lumoarray_all", Way::CloseRequest, 0, 3, 0, ""},
    {"lumoarray_all_destroyed", "lumoarray_all", Way::Destroyed, 0, 3, 1, kDestroyed},
};

INSTANTIATE_TEST_SUITE_P(Ways, Endings, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending> &info) { return info.param.name; });

} // namespace
