// lumoarray_all end to end on a private X server: for fixed clocks the window
// shows exactly the state the search core computes for that second, a click
// does not end it, a key does, and start-up failures end with one line.
#include <gtest/gtest.h> // before Xlib, whose macros clash with it

#include "programs.h"
#include "search.h"
#include "window_identity.h"
#include "xharness.h"

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kLumoarrayAll = programs::path(programs::lumoarray_all);
const programs::Windowed& kWindow = programs::lumoarray_all;
const int kTimeoutMs = xh::guard_ms(20000); // only against hangs

const xh::Colour black = programs::grid::kBlack;

// The program with its clock started at a given second (libfaketime), so the
// test can run the core with the same seed. (A frozen clock would stall the
// library's input handling.)
std::vector<std::string> at_second(const std::string& utc)
{
    return {"TZ=UTC", "FAKETIME=@" + utc, "LD_PRELOAD=" FAKETIME_LIB};
}

struct Clock {
    const char* utc;
    time_t seconds;
    bool path;
};

void PrintTo(const Clock& c, std::ostream* os)
{
    *os << c.utc;
}

class Picture : public testing::TestWithParam<Clock> {};

} // namespace

TEST_P(Picture, EveryCellMatchesTheSearchForThatSecond)
{
    const Clock clock = GetParam();
    SEARCH_STATE s;
    programs::grid::search(s, static_cast<unsigned>(clock.seconds));
    ASSERT_EQ(s.flag_1 == 1, clock.path) << "the fixture's clock no longer fits";

    xh::Program program({kLumoarrayAll}, at_second(clock.utc));
    const Window w = program.wait_window(kTimeoutMs);
    ASSERT_NE(w, None) << program.err();
    const xh::Geometry g = xh::geometry(w);
    EXPECT_EQ(g.width, kWindow.width);
    EXPECT_EQ(g.height, kWindow.height);
    EXPECT_EQ(xh::title(w), kWindow.caption);

    // Every cell's centre, corners and gaps, and every pixel beyond the grid,
    // judged once the start's disc, drawn last, shows.
    const std::vector<programs::Probe> probes = programs::grid::probes(s, kWindow.width, kWindow.height);
    const std::string wrong = xh::wait_picture(
        w, [&](const xh::Snapshot& shot) { return programs::grid::wrong(shot, 0, 0, probes); },
        [&](const xh::Snapshot& shot) { return programs::grid::complete(shot, 0, 0, s); }, kTimeoutMs);
    EXPECT_EQ(wrong, "");

    EXPECT_TRUE(xh::hold_key_until_exit(program, w, kWindow.ending_key, kTimeoutMs));
    EXPECT_EQ(program.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(LumoarrayAll, Picture,
                         testing::Values(Clock{"2001-09-09 01:46:40", 1000000000, true},
                                         Clock{"2001-09-09 01:46:43", 1000000003, false}),
                         [](const testing::TestParamInfo<Clock>& info) {
                             return std::string(info.param.path ? "with_path" : "without_path");
                         });

TEST(LumoarrayAllInput, AClickDoesNotEndItAKeyDoes)
{
    xh::Program program({kLumoarrayAll});
    const Window w = program.wait_window(kTimeoutMs);
    ASSERT_NE(w, None) << program.err();
    // Clicked once it waits: its picture, which always paints the first
    // cell, is drawn.
    ASSERT_TRUE(xh::wait_until([&] { return xh::pixel(w, 25, 25) != black; }, kTimeoutMs));
    xh::move_pointer(w, 100, 100);
    for (int button : {1, 2, 3})
        xh::click(button);
    // Nothing shows that it took the clicks; a program that ended on one
    // would have ended within this time.
    xh::sleep_ms(300);
    EXPECT_TRUE(program.running());

    EXPECT_TRUE(xh::hold_key_until_exit(program, w, XK_Escape, kTimeoutMs));
    EXPECT_EQ(program.exit_status(), 0);
}

// The desktop's pointer shows over the window, and stays where the person
// put it.
TEST(LumoarrayAllInput, ThePointerIsShownOverItAndStaysWherePut)
{
    // The window opens at the screen's top-left corner (no window manager).
    xh::move_pointer(DefaultRootWindow(xh::display()), 300, 200);
    xh::Program program({kLumoarrayAll});
    const Window w = program.wait_window(kTimeoutMs);
    ASSERT_NE(w, None) << program.err();
    ASSERT_TRUE(xh::wait_until([&] { return xh::pixel(w, 25, 25) != black; }, kTimeoutMs));
    int x, y;
    xh::pointer_position(w, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(300, 200));
    // (Seen under load: the pointer showed a moment after the first pixels.)
    EXPECT_TRUE(xh::wait_until([] { return xh::visible_cursor_pixels() > 0; }, kTimeoutMs))
        << "no pointer to be seen over the window";

    EXPECT_TRUE(xh::hold_key_until_exit(program, w, XK_Escape, kTimeoutMs));
    EXPECT_EQ(program.exit_status(), 0);
}

// A desktop ties the window to lumoarray_all's menu entry by its class, and
// shows its icon: the menu icon's artwork (packaging/icons/lumoarray_all.svg),
// as the icon pixmap and as _NET_WM_ICON.  It names the window by its UTF-8
// name (the library's default title, the program's file name) and ties it to
// the process.  All of it is there as the window asks to be shown.
TEST(LumoarrayAllWindow, CarriesItsNameClassProcessAndTheArtworkAsIconFromItsFirstMoment)
{
    std::unique_ptr<xh::Program> program;
    const xh::ShownAs shown = xh::read_as_shown(
        [&] { program = std::make_unique<xh::Program>(std::vector<std::string>{kLumoarrayAll}); }, kTimeoutMs);
    ASSERT_NE(shown.window, None) << "no window asked to be shown";
    const Window w = program->wait_window(kTimeoutMs);
    ASSERT_NE(w, None) << program->err();
    EXPECT_EQ(shown.klass.name, kWindow.name);
    EXPECT_EQ(shown.klass.klass, kWindow.name);
    EXPECT_EQ(shown.net_name, kWindow.name);   // the library's default title
    EXPECT_EQ(shown.net_name, xh::title(w));
    EXPECT_EQ(shown.pid, program->pid());
    EXPECT_EQ(shown.machine, xh::host_name());
    const std::vector<xh::ArtworkPoint> artwork = {
        {11, 11, "#0a196f"}, {51, 11, "#64d26f"}, {51, 31, "#a0516f"},   // start and obstacle discs
        {31, 11, "#1c1c1c"}, {11, 51, "#1c1c1c"},                         // ground
        {11, 31, "#00ff00"}, {31, 31, "#00ff00"}, {31, 51, "#00ff00"}, {51, 51, "#00ff00"},   // the path
        {21, 31, "#000000"}, {0, 0, ""}, {63, 63, ""},   // between the cells, the rounded corners
    };
    EXPECT_EQ(xh::icon_differences(shown.icon, artwork), "") << "_NET_WM_ICON";
    EXPECT_EQ(xh::icon_differences(xh::window_icon(w), artwork), "") << "the icon pixmap";
    EXPECT_TRUE(xh::hold_key_until_exit(*program, w, kWindow.ending_key, kTimeoutMs));
    EXPECT_EQ(program->exit_status(), 0);
}

// Start-up failures and no memory: one line on stderr naming what failed,
// status 1.
TEST(LumoarrayAllFailure, NoDisplayWindowOrMemoryGivesOneLineAndStatus1)
{
    struct Case {
        std::vector<std::string> env;
        const char* line;
    };
    const Case cases[] = {
        {{"DISPLAY"}, "lumoarray_all: cannot start Allegro: no display could be reached\n"},
        {{"LD_PRELOAD=" FAULTS_LIB, "FAULT_INJECT=keyboard", "ASAN_OPTIONS=verify_asan_link_order=0"},
         "lumoarray_all: cannot install the keyboard: Injected fault: no keyboard\n"},
        {{"LD_PRELOAD=" FAULTS_LIB, "FAULT_INJECT=gfx_mode", "ASAN_OPTIONS=verify_asan_link_order=0"},
         "lumoarray_all: cannot open an 800x600 window: Injected fault: no windowed mode\n"},
        {{"LD_PRELOAD=" FAULTS_LIB, "FAULT_INJECT=new", "ASAN_OPTIONS=verify_asan_link_order=0"},
         "lumoarray_all: out of memory\n"},
    };
    for (const Case& c : cases) {
        xh::Program program({kLumoarrayAll}, c.env);
        ASSERT_TRUE(program.wait_exit(kTimeoutMs)) << c.line;
        EXPECT_EQ(program.exit_status(), 1) << c.line;
        EXPECT_EQ(program.err(), c.line);
    }
}
