// Each windowed program started ten times in a row with nothing sent to it
// but the pointer put over where its window opens: every start must show
// its whole picture in time, leave the pointer there and show it, and its
// key end it.
// Compiled into the checks of each build (BIN, PREFIX).
#include "starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const int kStarts = 10;
// Only against hangs: a start takes a second or two, natively or with Wine's
// 32-bit side emulated, on an idle machine; emulated starts took up to 20 s
// with both cores busy.
const int kDeadlineMs = 60000;

class TenStarts : public ::testing::TestWithParam<const starts::Windowed *> {};

TEST_P(TenStarts, EachShowsTheWholePictureWithNothingSentAndEndsOnItsKey)
{
    const starts::Windowed &program = *GetParam();
    wine::Session session(PREFIX);
    ASSERT_TRUE(session.ready()) << session.why();

    int shown = 0;
    std::vector<long> ms;
    std::string first_failure;
    for (int i = 1; i <= kStarts; ++i) {
        const starts::Start s = starts::start(session, BIN, program, kDeadlineMs);
        if (s.shown) {
            ++shown;
            ms.push_back(s.shown_ms);
        }
        if (s.shown && s.ended && s.exit_status == 0 && s.pointer_stayed && s.pointer_shown)
            continue;
        const std::string failure = "start " + std::to_string(i) + ": " +
                                    (s.shown || s.exit_status != -1 ? "" : "no picture within the deadline: ") + s.detail +
                                    (s.ended ? " (then status " + std::to_string(s.exit_status) + ")" : "");
        ADD_FAILURE() << failure;
        if (first_failure.empty())
            first_failure = failure;
    }
    std::sort(ms.begin(), ms.end());
    wine::report(program.exe() + " (" + BUILD + "): picture on " + std::to_string(shown) + " of " +
                 std::to_string(kStarts) + " starts" +
                 (ms.empty() ? "" : "; to the picture: median " + std::to_string(ms[ms.size() / 2]) +
                                        " ms, slowest " + std::to_string(ms.back()) + " ms") +
                 (first_failure.empty() ? "" : "; FAILED, first at " + first_failure));
}

INSTANTIATE_TEST_SUITE_P(Programs, TenStarts, ::testing::Values(&starts::korvante, &starts::lumoarray_all),
                         [](const ::testing::TestParamInfo<const starts::Windowed *> &info) {
                             return std::string(info.param == &starts::korvante ? "korvante" : "lumoarray_all");
                         });

} // namespace
