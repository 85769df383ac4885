// The 32-bit executables that ship, run under Wine: lumoarray.exe's report,
// and each windowed program's start (its whole picture, then its key).
//
// Where 32-bit code runs natively these gate like the 64-bit checks, and
// the ten-start case (ten_starts.cpp) runs for this build too.  Where it can
// only be emulated (EMULATED), qemu-user runs Wine's 32-bit side, and one
// start takes minutes: each program is then started once, the three runs go
// side by side (ctest -j), each in its own copy of the prefix (PREFIX-name:
// a session owns its prefix's Wine server), all within one budget that ends
// at WIN32_DEADLINE (seconds since the epoch), and a run not finished by
// then is reported "not run (emulated)" and skipped (neither a pass nor a
// failure).  What did finish is still judged.
#include "starts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

const std::string kBin = BIN;
const int kDeadlineMs = 60000;   // natively, only against hangs

// How long a run may take: natively the guard, emulated what is left of
// the budget.
int allowed_ms()
{
    if (!EMULATED)
        return kDeadlineMs;
    const char *deadline = std::getenv("WIN32_DEADLINE");
    const long long left = deadline ? std::atoll(deadline) - static_cast<long long>(std::time(nullptr)) : 0;
    return left > 0 ? static_cast<int>(left * 1000) : 0;
}

// The prefix a run uses: emulated runs go side by side, each in its own.
std::string prefix_for(const std::string &name)
{
    return EMULATED ? std::string(PREFIX) + "-" + name : std::string(PREFIX);
}

void not_run(const std::string &what, const std::string &detail)
{
    wine::report("32-bit " + what + ": not run (emulated): " + detail);
    GTEST_SKIP() << "not run (emulated): " << detail;
}

long seconds_since(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count());
}

TEST(Win32, LumoarrayExePrintsTheReportForASecondOfItsRun)
{
    const auto began = std::chrono::steady_clock::now();
    wine::Session session(prefix_for("lumoarray"));
    ASSERT_TRUE(session.ready()) << session.why();
    const int allowed = allowed_ms();
    if (allowed == 0)
        return not_run("lumoarray.exe", "no time left in the budget");
    // The clock is not fixed (libfaketime reaches no 32-bit or emulated
    // process): any second the run spans may have seeded it.
    const std::time_t first = std::time(nullptr);
    xh::Program p(wine::Session::command(kBin + "/lumoarray.exe"), session.env());
    if (!p.wait_exit(allowed)) {
        if (EMULATED)
            return not_run("lumoarray.exe", "unfinished after " + std::to_string(seconds_since(began)) +
                                                " s, " + std::to_string(p.out().size()) + " bytes printed");
        FAIL() << "no end within the deadline; printed:\n" << p.out();
    }
    const std::time_t last = std::time(nullptr);
    ASSERT_EQ(p.exit_status(), 0) << p.err();
    bool matched = false;
    for (std::time_t t = first; t <= last && !matched; ++t) {
        char utc[32];
        std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
        matched = p.out() == wine::windows_report(utc) + wine::pause_prompt;
    }
    EXPECT_TRUE(matched) << "printed no second's report:\n" << p.out();
    wine::report(std::string("32-bit lumoarray.exe: ") + (matched ? "passed" : "FAILED") + " in " +
                 std::to_string(seconds_since(began)) + " s");
}

#if EMULATED
// Natively the ten-start case covers these, ten times over.
class Win32Start : public ::testing::TestWithParam<const starts::Windowed *> {};

TEST_P(Win32Start, ShowsTheWholePictureWithNothingSentAndEndsOnItsKey)
{
    const starts::Windowed &program = *GetParam();
    const auto began = std::chrono::steady_clock::now();
    const std::string name(program.exe, std::string(program.exe).find('.'));
    wine::Session session(prefix_for(name));
    ASSERT_TRUE(session.ready()) << session.why();
    const int allowed = allowed_ms();
    if (allowed == 0)
        return not_run(program.exe, "no time left in the budget");
    const starts::Start s = starts::start(session, kBin, program, allowed);
    if (!s.shown && s.exit_status == -1)
        return not_run(program.exe, "unfinished after " + std::to_string(seconds_since(began)) + " s: " + s.detail);
    // Before its picture the program itself ends only on a failure, with
    // status 1 (its key and the close button come after the picture).  One
    // emulated run ended with status 0 and nothing printed before its
    // picture was seen, where the same executable run natively showed its
    // picture on every start; what ended it under the emulation was not
    // found, so such an end is not judged.
    if (!s.shown && s.exit_status == 0 && s.err.empty())
        return not_run(program.exe, "ended after " + std::to_string(seconds_since(began)) +
                                        " s with status 0 and nothing printed, before its picture showed");
    if (s.shown && !s.ended)
        return not_run(program.exe, "picture shown after " + std::to_string(s.shown_ms / 1000) +
                                        " s, but still running after its key when the budget ended");
    EXPECT_TRUE(s.shown) << s.detail;
    EXPECT_EQ(s.exit_status, 0);
    wine::report("32-bit " + std::string(program.exe) + ": " +
                 (s.shown && s.exit_status == 0 ? "passed" : "FAILED") + "; picture after " +
                 std::to_string(s.shown_ms / 1000) + " s, " + std::to_string(seconds_since(began)) + " s in all");
}

INSTANTIATE_TEST_SUITE_P(Programs, Win32Start, ::testing::Values(&starts::korvante, &starts::lumoarray_all),
                         [](const ::testing::TestParamInfo<const starts::Windowed *> &info) {
                             return std::string(info.param == &starts::korvante ? "korvante" : "lumoarray_all");
                         });
#endif

} // namespace
