// The 32-bit executables that ship, run under Wine: lumoarray.exe's report
// here, and each windowed program's ten starts (ten_starts.cpp).  They gate
// like the 64-bit checks wherever they run: with 32-bit code run by the
// kernel or, where it runs none, by qemu-user (windows/windows.sh decides).
#include "starts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace {

const int kDeadlineMs = 60000;   // only against hangs

TEST(Win32, LumoarrayExePrintsTheReportForASecondOfItsRun)
{
    const auto began = std::chrono::steady_clock::now();
    wine::Session session(PREFIX);
    ASSERT_TRUE(session.ready()) << session.why();
    // The clock is not fixed (libfaketime reaches no 32-bit process): any
    // second the run spans may have seeded it.
    const std::time_t first = std::time(nullptr);
    xh::Program p(wine::Session::command(std::string(BIN) + "/lumoarray.exe"), session.env());
    const bool ended = p.wait_exit(kDeadlineMs);
    const std::time_t last = std::time(nullptr);
    bool matched = false;
    for (std::time_t t = first; ended && p.exit_status() == 0 && t <= last && !matched; ++t) {
        char utc[32];
        std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
        matched = p.out() == wine::windows_report(utc) + wine::pause_prompt;
    }
    const std::string why = !ended                 ? "no end within the deadline"
                            : p.exit_status() != 0 ? "ended with " + std::to_string(p.exit_status()) + ": " +
                                                         wine::last_line(p.err())
                            : !matched             ? "printed no second's report"
                                                   : "";
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
    wine::report("lumoarray.exe (32-bit): " + (why.empty() ? "passed" : "FAILED, " + why) + " in " +
                 std::to_string(seconds) + " s");
    EXPECT_TRUE(why.empty()) << why << "; printed:\n" << p.out();
}

} // namespace
