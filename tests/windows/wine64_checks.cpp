// The Windows build (64-bit, the same source as the 32-bit one that ships)
// under wine64 on a private X server: the console program's exact bytes and
// key wait, korvante's window, board, hover and Esc, lumoarray_all's picture
// and key (the ten-start case is in ten_starts.cpp).  Expected values come from the Microsoft C runtime's generator,
// which is what the programs draw from on Windows.
#include "ms_rand.h"
#include "pictures.h"
#include "starts.h"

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

using programs::board::cx;
using programs::board::cy;
using programs::board::kBlack;
using programs::board::kCells;
using programs::board::kToken;

TEST_F(Wine, KorvanteExeShowsTheDealtBoardEnlargesTheTokenUnderThePointerAndEndsOnEsc)
{
    const char *const utc = "2026-01-01 00:00:00";
    const starts::Windowed &k = starts::korvante;
    auto desktop = [&] { return session.desktop(); };
    xh::move_pointer(desktop(), starts::kPointerX, starts::kPointerY);
    xh::Program p(wine::Session::command(kBin + "/" + k.exe()), session.env(wine::frozen_clock(utc)));

    // The board, with the token under the pointer enlarged; nothing sent
    // yet, and the pointer still where it was put.
    const std::vector<int> values = programs::board::dealt(wine::utc_seconds(utc));
    wine::TopWindow w;
    std::string why = "no window";
    EXPECT_TRUE(xh::wait_until(
        [&] {
            if (!session.find_window(k.program.caption, k.program.width, k.program.height, &w))
                return false;
            return (why = pictures::korvante_wrong(xh::Snapshot(desktop()), w.x, w.y, wine::utc_seconds(utc),
                                                   starts::kPointerX - w.x, starts::kPointerY - w.y))
                .empty();
        },
        kGuardMs, 20))
        << why << "; last window seen " << w.width << "x" << w.height << " titled \"" << w.title << "\"\n"
        << p.err();
    ASSERT_EQ(w.title, k.program.caption);
    int px, py;
    xh::pointer_position(desktop(), &px, &py);
    EXPECT_EQ(std::make_pair(px, py), std::make_pair(starts::kPointerX, starts::kPointerY))
        << "the pointer was moved by the start";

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
        // Moved over the window, the pointer is the program's.
        EXPECT_TRUE(xh::wait_until([&] { return xh::visible_cursor_pixels() == starts::kArrowPixels; }, kGuardMs))
            << "the pointer over the window is not the library's arrow: " << xh::visible_cursor_pixels()
            << " visible pixels";
    }
    // Inside the window, off the board: no token enlarged.
    xh::move_pointer(desktop(), w.x + programs::board::kOffX, w.y + programs::board::kOffY);
    EXPECT_TRUE(xh::wait_until([&] { return ring(other) == kBlack; }, kGuardMs)) << "still enlarged off the board";

    xh::focus(desktop());
    xh::press_key(k.program.ending_key);
    ASSERT_TRUE(p.wait_exit(kGuardMs));
    xh::release_key(k.program.ending_key);
    EXPECT_EQ(p.exit_status(), 0);
}

// ---- lumoarray_all.exe -----------------------------------------------------------

class LumoarrayAllExe : public Wine, public ::testing::WithParamInterface<Clock> {};

TEST_P(LumoarrayAllExe, DrawsTheSearchForThatSecondAndEndsOnAKey)
{
    const Clock clock = GetParam();
    SEARCH_STATE s;
    ASSERT_NO_FATAL_FAILURE(search_for(clock, &s));

    const starts::Windowed &l = starts::lumoarray_all;
    xh::Program p(wine::Session::command(kBin + "/" + l.exe()), session.env(wine::frozen_clock(clock.utc)));
    wine::TopWindow w;
    std::string why = "no window";
    EXPECT_TRUE(xh::wait_until(
        [&] {
            if (!session.find_window(l.program.caption, l.program.width, l.program.height, &w))
                return false;
            return (why = pictures::lumoarray_all_wrong(xh::Snapshot(session.desktop()), w.x, w.y,
                                                        wine::utc_seconds(clock.utc)))
                .empty();
        },
        kGuardMs, 20))
        << why << "; last window seen " << w.width << "x" << w.height << " titled \"" << w.title << "\"\n"
        << p.err();

    xh::focus(session.desktop());
    xh::press_key(l.program.ending_key);
    ASSERT_TRUE(p.wait_exit(kGuardMs));
    xh::release_key(l.program.ending_key);
    EXPECT_EQ(p.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, LumoarrayAllExe,
                         ::testing::Values(Clock{"2026-01-01 00:00:01", true}, Clock{"2026-01-01 00:00:00", false}),
                         [](const ::testing::TestParamInfo<Clock> &info) {
                             return std::string(info.param.path ? "with_path" : "without_path");
                         });

} // namespace
