// lumoarray_all end to end on a private X server: for fixed clocks the window
// shows exactly the state the search core computes for that second, a click
// does not end it, a key does, and start-up failures end with one line.
#include <gtest/gtest.h> // before Xlib, whose macros clash with it

#include "search.h"
#include "window_identity.h"
#include "xharness.h"

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kTimeoutMs = 20000; // only against hangs

const xh::Colour black = xh::rgb(0, 0, 0);
const xh::Colour ground = xh::rgb(11, 11, 11);
const xh::Colour path_green = xh::rgb(0, 255, 0);
const xh::Colour no_path_red = xh::rgb(255, 0, 0);
const xh::Colour start_blue = xh::rgb(10, 25, 111);

// Obstacle discs by value 1..9; the green component wraps at 255.
const xh::Colour obstacle[10] = {
    black,
    xh::rgb(20, 42, 111), xh::rgb(40, 84, 111), xh::rgb(60, 126, 111),
    xh::rgb(80, 168, 111), xh::rgb(100, 210, 111), xh::rgb(120, 252, 111),
    xh::rgb(140, 39, 111), xh::rgb(160, 81, 111), xh::rgb(180, 123, 111),
};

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
    generate_grid(s, static_cast<unsigned>(clock.seconds));
    spread_wave(s);
    ASSERT_EQ(s.flag_1 == 1, clock.path) << "the fixture's clock no longer fits";
    if (s.flag_1 == 1)
        trace_path(s);

    xh::Program program({LUMOARRAY_ALL_PATH}, at_second(clock.utc));
    const Window w = program.wait_window(kTimeoutMs);
    ASSERT_NE(w, None) << program.err();
    const xh::Geometry g = xh::geometry(w);
    EXPECT_EQ(g.width, 800);
    EXPECT_EQ(g.height, 600);
    EXPECT_EQ(xh::title(w), "lumoarray_all"); // the library's default title

    // What each probed pixel must show, and where.
    struct Probe {
        int x, y;
        xh::Colour colour;
        std::string what;
    };
    std::vector<Probe> probes;
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++) {
            // Rows run along x, columns along y.
            const int x = r * 60, y = c * 60;
            const bool start = r == s.ir && c == s.ic;
            const bool finish = r == s.fr && c == s.fc;
            xh::Colour square = ground; // the colour filling the 51-pixel square
            bool disc_only = false;     // a disc leaves the square's corners black
            if (s.flag_1 == 1 && s.path_array[r][c] == -1)
                square = path_green;
            else if (s.flag_1 != 1 && (start || finish))
                square = no_path_red;
            else if (s.lumoarray[r][c] != 0)
                disc_only = true;
            const xh::Colour centre = start ? start_blue : disc_only ? obstacle[s.lumoarray[r][c]] : square;
            const xh::Colour corner = disc_only ? black : square;

            const std::string cell = "cell (" + std::to_string(r) + ", " + std::to_string(c) + ") ";
            probes.push_back({x + 25, y + 25, centre, cell + "centre"});
            for (const auto& [dx, dy] : {std::pair{0, 0}, {50, 0}, {0, 50}, {50, 50}})
                probes.push_back({x + dx, y + dy, corner, cell + "corner"});
            // The 9 unpainted pixels to the right and below the square.
            for (int gap = 51; gap < 60; gap++) {
                probes.push_back({x + gap, y + 25, black, cell + "gap right"});
                probes.push_back({x + 25, y + gap, black, cell + "gap below"});
            }
        }
    // Nothing is drawn beyond the grid.
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++)
            if (x > 530 || y > 530)
                probes.push_back({x, y, black, "outside the grid"});

    // The window catches up with the drawing a little later: wait until one
    // frame shows every probe right, then report the last frame's mismatches.
    const auto mismatches = [&](const xh::Snapshot& shot) {
        std::vector<std::string> wrong;
        for (const Probe& p : probes)
            if (shot.at(p.x, p.y) != p.colour)
                wrong.push_back(p.what + " at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
        return wrong;
    };
    xh::wait_until([&] { return mismatches(xh::Snapshot(w)).empty(); }, kTimeoutMs, 20);
    const std::vector<std::string> wrong = mismatches(xh::Snapshot(w));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels wrong, first: " << wrong.front();

    EXPECT_TRUE(xh::hold_key_until_exit(program, w, XK_space, kTimeoutMs));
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
    xh::Program program({LUMOARRAY_ALL_PATH});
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
    xh::Program program({LUMOARRAY_ALL_PATH});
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
        [&] { program = std::make_unique<xh::Program>(std::vector<std::string>{LUMOARRAY_ALL_PATH}); }, kTimeoutMs);
    ASSERT_NE(shown.window, None) << "no window asked to be shown";
    const Window w = program->wait_window(kTimeoutMs);
    ASSERT_NE(w, None) << program->err();
    EXPECT_EQ(shown.klass.name, "lumoarray_all");
    EXPECT_EQ(shown.klass.klass, "lumoarray_all");
    EXPECT_EQ(shown.net_name, "lumoarray_all");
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
    EXPECT_TRUE(xh::hold_key_until_exit(*program, w, XK_space, kTimeoutMs));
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
        xh::Program program({LUMOARRAY_ALL_PATH}, c.env);
        ASSERT_TRUE(program.wait_exit(kTimeoutMs)) << c.line;
        EXPECT_EQ(program.exit_status(), 1) << c.line;
        EXPECT_EQ(program.err(), c.line);
    }
}
