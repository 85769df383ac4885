// The README's pictures, made by the programs themselves: korvante's window
// with a token enlarged under the pointer, lumoarray_all's window, and
// lumoarray's report.  Each program runs on a fixed clock, so it shows the
// same grid every time; its picture must match the committed one pixel for
// pixel (the report line for line).  With LUMO_WRITE_PICTURES=1 (what
// `bash build.sh pictures` runs) the test writes them anew instead.
#include <gtest/gtest.h> // before Xlib, whose macros clash with it

#include "programs.h"
#include "search.h"
#include "under_test.h"
#include "xharness.h"
#include "xharness_png.h"

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The programs and their clock's library (under_test.h).
const std::string kKorvante = programs::path(programs::korvante);
const std::string kLumoarray = programs::path("lumoarray");
const std::string kLumoarrayAll = programs::path(programs::lumoarray_all);
const std::string kFaketime = under_test::preload(FAKETIME_LIB);

const int kTimeoutMs = xh::guard_ms(20000); // only against hangs

// The clock of the pictures of the grid: a second whose grid has a path.
const char* const kGridClock = "2001-09-09 01:46:40";
const unsigned kGridSeed = 1000000000;

// korvante seeds late in its start-up, after the window opens, which can take
// over a second on a loaded machine; its clock runs at a tenth of the real
// speed, so that it still reads its first second then.  (The library's input
// stalls on a clock that stands still.)
const char* const kKorvanteClock = "@2026-12-15 10:00:00 x0.1";
const char* const kRewrite = "`bash build.sh pictures` writes the pictures anew";

bool writing()
{
    const char* w = std::getenv("LUMO_WRITE_PICTURES");
    return w && std::string(w) == "1";
}

// The program's clock starts at a given second (libfaketime).
std::vector<std::string> at_second(const std::string& utc)
{
    return {"TZ=UTC", "FAKETIME=@" + utc, "LD_PRELOAD=" + kFaketime,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// Once `ready` holds, writes the window's picture (when writing), then waits
// until the window matches the file: the window may catch up with the
// drawing a little later.  "" when it matches, else what differs, once the
// picture has settled after `ready` (xh::wait_picture; `running` draws on).
std::string picture_check(Window w, const std::string& file, const std::function<bool(const xh::Snapshot&)>& ready,
                          const xh::Program* running = nullptr)
{
    const std::string path = PICTURES_DIR "/" + file;
    if (writing()) {
        if (!xh::wait_until([&] { return ready(xh::Snapshot(w)); }, kTimeoutMs, 20))
            return "the window never showed what " + file + " is to show";
        const std::string failed = xh::write_png(xh::Snapshot(w), path);
        if (!failed.empty())
            return failed;
    }
    return xh::wait_picture(
        w, [&](const xh::Snapshot& shot) { return xh::png_differences(shot, path); }, ready, kTimeoutMs, running);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines without trailing blanks, and no blank lines at either end: the
// report as a README shows it.
std::string as_shown(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(" \r") + 1);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    size_t first = 0;
    while (first < lines.size() && lines[first].empty())
        ++first;
    std::string result;
    for (size_t i = first; i < lines.size(); ++i)
        result += lines[i] + "\n";
    return result;
}

} // namespace

TEST(Pictures, KorvanteWithATokenEnlargedUnderThePointer)
{
    namespace board = programs::board;
    const char* const caption = programs::korvante.caption;
    const xh::Colour black = board::kBlack;
    // The pointer at the centre of a token in the middle of the board.
    const int cell = 3 * board::kCols + 5, cx = board::cx(cell), cy = board::cy(cell);

    // The pointer starts on the window about to open, off the board.
    xh::move_pointer(DefaultRootWindow(xh::display()), board::kOffX, board::kOffY);
    xh::Program program({kKorvante}, {"TZ=UTC", std::string("FAKETIME=") + kKorvanteClock, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                                          "LD_PRELOAD=" + kFaketime, "ASAN_OPTIONS=verify_asan_link_order=0"});
    const Window w = program.wait_window(kTimeoutMs, caption);
    ASSERT_NE(w, None) << program.err();
    // The first board frame (the window shows green until then).
    ASSERT_TRUE(xh::wait_until([&] { return xh::pixel(w, 800, 600) == black; }, kTimeoutMs));
    xh::move_pointer(w, cx + 30, cy + 30);

    // Ready when the token shows at its enlarged radius, 25 pixels left of
    // its centre, where a resting token leaves black.
    const std::string d = picture_check(
        w, "korvante.png", [&](const xh::Snapshot& shot) { return shot.at(cx + 5, cy + 30) != black; }, &program);
    EXPECT_EQ(d, "") << "docs/pictures/korvante.png no longer matches what korvante draws; " << kRewrite;

    EXPECT_TRUE(xh::hold_key_until_exit(program, w, programs::korvante.ending_key, kTimeoutMs));
    EXPECT_EQ(program.exit_status(), 0) << program.err() << program.emulator_err();
}

TEST(Pictures, LumoarrayAllWithAPath)
{
    SEARCH_STATE s;
    programs::grid::search(s, kGridSeed);
    ASSERT_EQ(s.flag_1, 1) << "the clock's grid has no path";

    xh::Program program({kLumoarrayAll}, at_second(kGridClock));
    const Window w = program.wait_window(kTimeoutMs);
    ASSERT_NE(w, None) << program.err();
    // Ready when the start's disc shows: the program draws it last.
    const std::string d = picture_check(
        w, "lumoarray_all.png", [&](const xh::Snapshot& shot) { return programs::grid::complete(shot, 0, 0, s); });
    EXPECT_EQ(d, "") << "docs/pictures/lumoarray_all.png no longer matches what lumoarray_all draws; "
                     << kRewrite;

    EXPECT_TRUE(xh::hold_key_until_exit(program, w, programs::lumoarray_all.ending_key, kTimeoutMs));
    EXPECT_EQ(program.exit_status(), 0);
}

// The README shows lumoarray's report for the same second, in its first
// ```text block.
TEST(Pictures, TheReadmeShowsLumoarraysReport)
{
    xh::Program program({kLumoarray}, at_second(kGridClock));
    ASSERT_TRUE(program.wait_exit(kTimeoutMs));
    ASSERT_EQ(program.exit_status(), 0) << program.err();
    const std::string report = as_shown(program.out());

    const std::string readme = read_file(README_PATH);
    const std::string open = "```text\n", close = "```\n";
    const size_t begin = readme.find(open);
    ASSERT_NE(begin, std::string::npos) << "README.md has no ```text block for lumoarray's report";
    const size_t body = begin + open.size();
    const size_t end = readme.find(close, body);
    ASSERT_NE(end, std::string::npos) << "README.md's ```text block does not end";
    if (writing()) {
        std::ofstream(README_PATH, std::ios::binary) << readme.substr(0, body) << report << readme.substr(end);
        return;
    }
    EXPECT_EQ(readme.substr(body, end - body), report)
        << "README.md no longer shows what lumoarray prints at " << kGridClock << " UTC; " << kRewrite;
}
