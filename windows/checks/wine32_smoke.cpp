// The 32-bit executables that ship, run under Wine: lumoarray.exe's bytes,
// each window's caption and client size, Esc or a key ending it with 0.
//
// Where the kernel runs no 32-bit code, Wine's 32-bit side runs through
// qemu-user: minutes per run, and the emulator itself now and then hangs.
// So every run has a deadline and one retry, each check ends as passed,
// failed or hung, and the verdict is also appended to SMOKE_REPORT (if set)
// for the build script to print.  A wrong result fails; a run that hangs
// twice fails only where 32-bit code runs natively (GATE_HANGS), since
// through the emulator a hang says nothing about the program (the 64-bit
// build's checks cover the same behaviour there).
#include "wine_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace {

const std::string kBin = BIN;
// Through qemu a window took 85-100 s and lumoarray's report 150-220 s
// (the latter on a loaded machine); this only guards against hangs.
const int kDeadlineMs = 300000;

enum class Verdict { Passed, Failed, Hung };

struct Attempt {
    Verdict verdict;
    std::string detail;
};

const char *word(Verdict v)
{
    return v == Verdict::Passed ? "passed" : v == Verdict::Failed ? "failed" : "hung";
}

long seconds_since(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count());
}

// One line on stdout and in SMOKE_REPORT.
void report(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    if (const char *path = std::getenv("SMOKE_REPORT"))
        std::ofstream(path, std::ios::app) << line << "\n";
}

// Runs a check up to twice (a fresh Wine server each time), reports each
// attempt that did not pass and the last outcome, and turns that into the
// test's result.
void smoke(const std::string &name, const std::function<Attempt(wine::Session &)> &check)
{
    Attempt last{Verdict::Hung, ""};
    int attempt = 0;
    const auto started = std::chrono::steady_clock::now();
    while (attempt < 2) {
        ++attempt;
        const auto attempt_started = std::chrono::steady_clock::now();
        wine::Session session(PREFIX);
        if (!session.ready())
            last = {Verdict::Hung, "Wine did not come up: " + session.why()};
        else
            last = check(session);
        if (last.verdict == Verdict::Passed)
            break;
        report("  32-bit " + name + ", attempt " + std::to_string(attempt) + ": " + word(last.verdict) + " after " +
               std::to_string(seconds_since(attempt_started)) + " s (" + last.detail + ")");
    }
    report("32-bit " + name + ": " + word(last.verdict) + " (attempt " + std::to_string(attempt) + ", " +
           std::to_string(seconds_since(started)) + " s in all" + (last.detail.empty() ? "" : "; " + last.detail) +
           ")");

    if (last.verdict == Verdict::Failed)
        FAIL() << last.detail;
    if (last.verdict == Verdict::Hung) {
        if (GATE_HANGS)
            FAIL() << "hung twice: " << last.detail;
        GTEST_SKIP() << "hung twice under the emulator: " << last.detail;
    }
}

// A windowed program: its caption and client size, then a key ends it with 0.
Attempt window_run(wine::Session &session, const std::string &exe, const std::string &title, int width,
                   int height, KeySym key)
{
    xh::Program p(wine::Session::command(kBin + "/" + exe), session.env());
    wine::TopWindow w;
    bool shown = false;
    xh::wait_until([&] { return (shown = session.wait_window(title, width, height, 0, &w)) || !p.running(); },
                   kDeadlineMs, 1000);
    if (!shown) {
        if (!p.running())
            return {Verdict::Failed, "ended with " + std::to_string(p.exit_status()) + " before its window showed" +
                                         (p.err().empty() ? "" : ": " + p.err())};
        if (w.title == title)
            return {Verdict::Hung, "the window stays at " + std::to_string(w.width) + "x" + std::to_string(w.height)};
        return {Verdict::Hung, "no window titled \"" + title + "\""};
    }
    // The key reaches the program once its window has the focus; until it
    // ends, press it again now and then (a slow start may miss the first).
    xh::focus(session.desktop());
    const bool ended = xh::wait_until(
        [&] {
            xh::tap_key(key);
            return p.wait_exit(2000);
        },
        kDeadlineMs, 0);
    if (!ended)
        return {Verdict::Hung, "still running after the key"};
    if (p.exit_status() != 0)
        return {Verdict::Failed, "ended with " + std::to_string(p.exit_status())};
    return {Verdict::Passed, ""};
}

TEST(Smoke32, LumoarrayExePrintsTheReportForASecondOfItsRun)
{
    smoke("lumoarray.exe", [](wine::Session &session) -> Attempt {
        // libfaketime does not reach a program under qemu: any second the run
        // spans may have seeded it.
        const std::time_t first = std::time(nullptr);
        xh::Program p(wine::Session::command(kBin + "/lumoarray.exe"), session.env());
        if (!p.wait_exit(kDeadlineMs))
            return {Verdict::Hung, "no end within the deadline; printed " + std::to_string(p.out().size()) + " bytes"};
        const std::time_t last = std::time(nullptr);
        if (p.exit_status() != 0)
            return {Verdict::Failed, "ended with " + std::to_string(p.exit_status())};
        for (std::time_t t = first; t <= last; ++t) {
            char utc[32];
            std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
            if (p.out() == wine::windows_report(utc) + wine::pause_prompt)
                return {Verdict::Passed, ""};
        }
        return {Verdict::Failed, "printed no second's report:\n" + p.out()};
    });
}

TEST(Smoke32, KorvanteExeHasItsCaptionAnd900x700AndEndsOnEsc)
{
    smoke("korvante.exe", [](wine::Session &session) {
        return window_run(session, "korvante.exe", "KORVANTE | ver. 20130402 | ulmaren", 900, 700, XK_Escape);
    });
}

TEST(Smoke32, LumoarrayAllExeHasItsTitleAnd800x600AndEndsOnAKey)
{
    smoke("lumoarray_all.exe", [](wine::Session &session) {
        return window_run(session, "lumoarray_all.exe", "lumoarray_all", 800, 600, XK_space);
    });
}

} // namespace
