// The Windows build (64-bit, the same source as the 32-bit one that ships)
// under wine64 on a private X server: the console program's exact bytes and
// key wait, korvante's window, board, hover and Esc, lumoarray_all's picture
// and key.  Expected values come from the Microsoft C runtime's generator,
// which is what the programs draw from on Windows.
#include "ms_rand.h"
#include "wine_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "search.h"

namespace {

const std::string kBin = BIN;
const int kGuardMs = 60000;   // only against hangs

// ---- the generator -----------------------------------------------------------

TEST(MicrosoftGenerator, DealsTheRuntimesKnownSequence)
{
    // The first values of the Microsoft C runtime's rand after srand(1).
    std::srand(1);
    for (int want : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358})
        EXPECT_EQ(std::rand(), want);
}

class Wine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.ready()) << session.why(); }
    wine::Session session{PREFIX};
};

// ---- lumoarray.exe -------------------------------------------------------------

struct Clock {
    const char *utc;
    bool path;   // whether this second's grid has a path (the fixture's intent)
};

void PrintTo(const Clock &c, std::ostream *os)
{
    *os << c.utc;
}

// The search the program runs for the clock's second, with the Microsoft
// generator; the fixture says whether that second has a path.
void search_for(const Clock &clock, SEARCH_STATE *s)
{
    generate_grid(*s, static_cast<unsigned>(wine::utc_seconds(clock.utc)));
    spread_wave(*s);
    ASSERT_EQ(s->flag_1 == 1, clock.path) << "the fixture's clock no longer fits";
}

class LumoarrayExe : public Wine, public ::testing::WithParamInterface<Clock> {};

TEST_P(LumoarrayExe, PrintsTheReportWithCrlfThenPausesAndEndsAtEndOfInput)
{
    const Clock clock = GetParam();
    SEARCH_STATE s;
    ASSERT_NO_FATAL_FAILURE(search_for(clock, &s));

    xh::Program p(wine::Session::command(kBin + "/lumoarray.exe"), session.env(wine::frozen_clock(clock.utc)));
    ASSERT_TRUE(p.wait_exit(kGuardMs));
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.out(), wine::windows_report(clock.utc) + wine::pause_prompt);
}

INSTANTIATE_TEST_SUITE_P(Clocks, LumoarrayExe,
                         ::testing::Values(Clock{"2026-01-01 00:00:01", true}, Clock{"2026-01-01 00:00:00", false}),
                         [](const ::testing::TestParamInfo<Clock> &info) {
                             return std::string(info.param.path ? "with_path" : "without_path");
                         });

TEST_F(Wine, LumoarrayExeWaitsOnAnOpenPipeUntilItCloses)
{
    // A pipe that stays open and silent; the program reads it by path.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string input = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fds[0]);
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" < " + input, "sh"};
    for (const std::string &a : wine::Session::command(kBin + "/lumoarray.exe"))
        argv.push_back(a);
    xh::Program p(argv, session.env());

    ASSERT_TRUE(xh::wait_until(
        [&] {
            const std::string out = p.out(), prompt = wine::pause_prompt;
            return out.size() >= prompt.size() && out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0;
        },
        kGuardMs, 20))
        << p.out();
    xh::sleep_ms(1000);
    EXPECT_TRUE(p.running()) << "it must wait for a key";

    close(fds[1]);
    ASSERT_TRUE(p.wait_exit(kGuardMs));
    EXPECT_EQ(p.exit_status(), 0);
    close(fds[0]);
}

// ---- korvante.exe ----------------------------------------------------------------

const char *const kCaption = "KORVANTE | ver. 20130402 | ulmaren";
const int kCols = 11, kCells = 7 * 11, kPitch = 62, kOrigin = 22;
int cx(int cell) { return cell % kCols * kPitch + kOrigin; }
int cy(int cell) { return cell / kCols * kPitch + kOrigin; }

const xh::Colour kBlack = xh::rgb(0, 0, 0);
const xh::Colour kEmpty = xh::rgb(110, 0, 0);
const xh::Colour kToken[10] = {
    kEmpty,                 xh::rgb(0, 0, 255),   xh::rgb(0, 255, 0),     xh::rgb(255, 0, 0),
    xh::rgb(200, 200, 0),   xh::rgb(200, 0, 200), xh::rgb(0, 200, 200),  xh::rgb(250, 250, 250),
    xh::rgb(110, 20, 210),  xh::rgb(120, 120, 120),
};

// What the board deals from srand(seed), cell by cell, on Windows.
std::vector<int> dealt(long long seed)
{
    std::srand(static_cast<unsigned>(seed));
    std::vector<int> values(kCells);
    for (int &v : values)
        v = std::rand() % 10;
    return values;
}

// Where the screen differs from the resting board (the client area's corner
// at ox, oy on the desktop); "" when it agrees.
std::string board_differences(const xh::Snapshot &shot, int ox, int oy, const std::vector<int> &values)
{
    struct Probe {
        int dx, dy;
        bool token_colour;   // else black
    };
    // Centre and both sides of a radius-20 disc, a corner of the square and
    // the gaps to the next cells.
    static const Probe disc[] = {{30, 30, true}, {11, 30, true}, {49, 30, true}, {30, 11, true},
                                 {8, 30, false}, {52, 30, false}, {1, 1, false},  {61, 30, false},
                                 {30, 61, false}};
    for (int i = 0; i < kCells; ++i) {
        const int v = values[i];
        for (const Probe &p : disc) {
            xh::Colour want = p.token_colour ? kToken[v] : kBlack;
            if (v == 0)   // a dark-red square including its far edge
                want = p.dx <= 60 && p.dy <= 60 ? kEmpty : kBlack;
            const xh::Colour got = shot.at(ox + cx(i) + p.dx, oy + cy(i) + p.dy);
            if (got != want) {
                std::ostringstream d;
                d << "cell " << i << " (value " << v << ") at +" << p.dx << ",+" << p.dy << ": " << got
                  << ", want " << want;
                return d.str();
            }
        }
    }
    return "";
}

TEST_F(Wine, KorvanteExeShowsTheDealtBoardEnlargesTheTokenUnderThePointerAndEndsOnEsc)
{
    const char *const utc = "2026-01-01 00:00:00";
    xh::Program p(wine::Session::command(kBin + "/korvante.exe"), session.env(wine::frozen_clock(utc)));
    wine::TopWindow w;
    ASSERT_TRUE(session.wait_window(kCaption, 900, 700, kGuardMs, &w))
        << "no 900x700 window titled \"" << kCaption << "\"; last seen " << w.width << "x" << w.height << " titled \""
        << w.title << "\"\n" << p.err();

    // The library follows the pointer only inside the window, and starts it
    // at the centre: park it inside, off the board.
    auto desktop = [&] { return session.desktop(); };
    const std::vector<int> values = dealt(wine::utc_seconds(utc));
    auto park = [&] { xh::move_pointer(desktop(), w.x + 880, w.y + 680); };
    park();
    std::string why;
    EXPECT_TRUE(xh::wait_until(
        [&] { return (why = board_differences(xh::Snapshot(desktop()), w.x, w.y, values)).empty(); }, kGuardMs, 50))
        << why;

    // The token under the pointer grows to radius 30; the others stay at 20.
    std::vector<int> tokens;
    for (int i = 0; i < kCells; ++i)
        if (values[i] != 0)
            tokens.push_back(i);
    ASSERT_GE(tokens.size(), 2u);
    const int t = tokens.front(), other = tokens.back();
    auto ring = [&](int cell) { return xh::pixel(desktop(), w.x + cx(cell) + 5, w.y + cy(cell) + 30); };
    for (int round = 0; round < 2; ++round) {
        const int over = round == 0 ? t : other, away = round == 0 ? other : t;
        xh::move_pointer(desktop(), w.x + cx(over) + 30, w.y + cy(over) + 30);
        EXPECT_TRUE(xh::wait_until([&] { return ring(over) == kToken[values[over]] && ring(away) == kBlack; },
                                   kGuardMs))
            << "cell " << over << " is not the only one enlarged";
    }
    park();
    EXPECT_TRUE(xh::wait_until([&] { return ring(other) == kBlack; }, kGuardMs)) << "still enlarged off the board";

    xh::focus(desktop());
    xh::tap_key(XK_Escape);
    ASSERT_TRUE(p.wait_exit(kGuardMs));
    EXPECT_EQ(p.exit_status(), 0);
}

// ---- lumoarray_all.exe -----------------------------------------------------------

class LumoarrayAllExe : public Wine, public ::testing::WithParamInterface<Clock> {};

TEST_P(LumoarrayAllExe, DrawsTheSearchForThatSecondAndEndsOnAKey)
{
    const Clock clock = GetParam();
    SEARCH_STATE s;
    ASSERT_NO_FATAL_FAILURE(search_for(clock, &s));
    if (s.flag_1 == 1)
        trace_path(s);

    xh::Program p(wine::Session::command(kBin + "/lumoarray_all.exe"), session.env(wine::frozen_clock(clock.utc)));
    wine::TopWindow w;
    ASSERT_TRUE(session.wait_window("lumoarray_all", 800, 600, kGuardMs, &w))
        << "no 800x600 window titled \"lumoarray_all\"; last seen " << w.width << "x" << w.height << " titled \""
        << w.title << "\"\n" << p.err();

    const xh::Colour ground = xh::rgb(11, 11, 11), path = xh::rgb(0, 255, 0), red = xh::rgb(255, 0, 0),
                     start = xh::rgb(10, 25, 111);
    struct Probe {
        int x, y;
        xh::Colour want;
    };
    std::vector<Probe> probes;
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++) {
            const int x = r * 60, y = c * 60, v = s.lumoarray[r][c];   // rows along x
            const bool is_start = r == s.ir && c == s.ic, is_finish = r == s.fr && c == s.fc;
            xh::Colour square = ground;
            bool disc = false;
            if (s.flag_1 == 1 && s.path_array[r][c] == -1)
                square = path;
            else if (s.flag_1 != 1 && (is_start || is_finish))
                square = red;
            else if (v != 0)
                disc = true;
            const xh::Colour centre =
                is_start ? start : disc ? xh::rgb(20 * v, (42 * v) % 255, 111) : square;
            probes.push_back({x + 25, y + 25, centre});
            probes.push_back({x + 50, y + 50, disc ? kBlack : square});
            probes.push_back({x + 55, y + 25, kBlack});
        }
    for (auto [x, y] : {std::pair{600, 100}, {100, 560}, {799, 599}})
        probes.push_back({x, y, kBlack});

    auto wrong = [&](const xh::Snapshot &shot) {
        for (const Probe &pr : probes)
            if (shot.at(w.x + pr.x, w.y + pr.y) != pr.want)
                return "at " + std::to_string(pr.x) + "," + std::to_string(pr.y);
        return std::string();
    };
    // Wine shows what a thread drew through GDI once the window's own thread
    // handles a message, and this program's window gets none while it waits
    // for a key: the pointer moving over the window, off the picture, is the
    // nudge (the program does not use the mouse).
    auto desktop = [&] { return session.desktop(); };
    int nudge = 0;
    std::string why;
    EXPECT_TRUE(xh::wait_until(
        [&] {
            xh::move_pointer(desktop(), w.x + 700 + nudge++ % 2, w.y + 550);
            return (why = wrong(xh::Snapshot(desktop()))).empty();
        },
        kGuardMs, 50))
        << "first wrong pixel " << why;

    xh::focus(desktop());
    xh::tap_key(XK_space);
    ASSERT_TRUE(p.wait_exit(kGuardMs));
    EXPECT_EQ(p.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, LumoarrayAllExe,
                         ::testing::Values(Clock{"2026-01-01 00:00:01", true}, Clock{"2026-01-01 00:00:00", false}),
                         [](const ::testing::TestParamInfo<Clock> &info) {
                             return std::string(info.param.path ? "with_path" : "without_path");
                         });

} // namespace
