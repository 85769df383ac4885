// korvante end to end: the real program in a real window on a private X
// server, watched through its pixels and driven by XTest input.
//
// The loop samples the mouse and keys once per pass, and a pass can take long
// on a loaded machine, so every input is held until the program shows that it
// took it: a pointer move until the hover shows it, a left press until the
// program prints where it took it, Esc until the program has ended.  Pixels
// are read away from where the mouse pointer is, down and to the right of
// its hot spot, so that they hold where a pointer is drawn into the window.
#include "window_identity.h"
#include "under_test.h"
#include "xharness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The program and its clock's library (under_test.h).
const std::string kKorvante = under_test::program(KORVANTE_PATH);
const std::string kFaketime = under_test::preload(FAKETIME_LIB);

const char *const kCaption = "KORVANTE | ver. 20130402 | ulmaren";
const int kRows = 7, kCols = 11, kCells = kRows * kCols;
const int kPitch = 62, kOrigin = 22;
const int kTimeoutMs = 20000;   // only against hangs

// 2026-12-15 10:00:00 UTC, where libfaketime starts the program's clock.  The
// clock runs on from there: with a frozen one Allegro's input thread stalls.
const char *const kFakeClock = "@2026-12-15 10:00:00";
const std::time_t kSeed = 1797328800;

const xh::Colour kBlack = xh::rgb(0, 0, 0);
const xh::Colour kEmpty = xh::rgb(110, 0, 0);
const xh::Colour kToken[10] = {
    kEmpty,              // 0 has no token
    xh::rgb(0, 0, 255),     xh::rgb(0, 255, 0),   xh::rgb(255, 0, 0),
    xh::rgb(200, 200, 0),   xh::rgb(200, 0, 200), xh::rgb(0, 200, 200),
    xh::rgb(250, 250, 250), xh::rgb(110, 20, 210), xh::rgb(120, 120, 120),
};

int cx(int cell) { return cell % kCols * kPitch + kOrigin; }
int cy(int cell) { return cell / kCols * kPitch + kOrigin; }

// The values the program deals from srand(seed): rand() % 10, cell by cell.
std::vector<int> dealt(std::time_t seed)
{
    std::srand(static_cast<unsigned>(seed));
    std::vector<int> values(kCells);
    for (int &v : values)
        v = std::rand() % 10;
    return values;
}

// Allows LD_PRELOAD next to the sanitizer runtime in the ASan build.
std::string asan_options()
{
    const char *current = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (current ? current : "") + ":verify_asan_link_order=0";
}

// What differs between the screen and a resting board (no token enlarged)
// with these values; "" when they agree.
std::string board_differences(const xh::Snapshot &s, const std::vector<int> &values)
{
    std::ostringstream d;
    for (int i = 0; i < kCells && d.str().empty(); ++i) {
        int x = cx(i), y = cy(i), v = values[i];
        struct Probe { int dx, dy; xh::Colour want; };
        const xh::Colour c = kToken[v];
        std::vector<Probe> probes =
            v == 0 ? std::vector<Probe>{
                         // The square includes both corners: 61 pixels, then a 1-pixel gap.
                         {0, 0, kEmpty}, {30, 30, kEmpty}, {60, 60, kEmpty}, {60, 0, kEmpty}}
                   : std::vector<Probe>{
                         // A radius-20 disc on black: 20 pixels from the
                         // centre in, 21 and 22 out.
                         {30, 30, c}, {10, 30, c}, {50, 30, c}, {30, 10, c},
                         {9, 30, kBlack}, {51, 30, kBlack}, {30, 9, kBlack},
                         {8, 30, kBlack}, {52, 30, kBlack}, {1, 1, kBlack}};
        probes.push_back({61, 30, kBlack});
        probes.push_back({30, 61, kBlack});
        for (const Probe &p : probes) {
            xh::Colour got = s.at(x + p.dx, y + p.dy);
            if (got != p.want) {
                d << "cell " << i << " (value " << v << ") at +" << p.dx << ",+" << p.dy << ": "
                  << got << ", want " << p.want;
                break;
            }
        }
    }
    return d.str();
}

// Points of the enlarged disc of a cell, 25 and 30 pixels from the centre
// (its rim, on the cell's border), away from the mouse pointer painted at
// (px, py).  A resting token leaves them black.
std::vector<std::pair<int, int>> ring_points(int cell, int px, int py)
{
    const int at_25[4][2] = {{5, 30}, {30, 5}, {55, 30}, {30, 55}};
    const int at_30[4][2] = {{0, 30}, {30, 0}, {60, 30}, {30, 60}};
    std::vector<std::pair<int, int>> points;
    for (const auto *ring : {at_25, at_30}) {
        for (int i = 0; i < 4; ++i) {
            int x = cx(cell) + ring[i][0], y = cy(cell) + ring[i][1];
            bool under_pointer = x >= px - 2 && x <= px + 20 && y >= py - 2 && y <= py + 26;
            if (!under_pointer) {
                points.push_back({x, y});
                break;
            }
        }
    }
    return points;
}

// What differs from a board on which exactly `enlarged` (-1: none) shows its
// token at radius 30; "" when it agrees.
std::string hover_differences(const xh::Snapshot &s, const std::vector<int> &values, int px, int py,
                              int enlarged)
{
    std::ostringstream d;
    for (int i = 0; i < kCells; ++i) {
        if (values[i] == 0)
            continue;
        const xh::Colour want = i == enlarged ? kToken[values[i]] : kBlack;
        for (auto [x, y] : ring_points(i, px, py)) {
            xh::Colour got = s.at(x, y);
            if (got != want) {
                d << "cell " << i << " (value " << values[i] << ") at +" << x - cx(i) << ",+" << y - cy(i)
                  << ": " << got << ", want " << want;
                return d.str();
            }
        }
    }
    return "";
}

bool hover_shown(Window w, const std::vector<int> &values, int px, int py, int enlarged)
{
    return hover_differences(xh::Snapshot(w), values, px, py, enlarged).empty();
}

// A point on the screen outside the window about to open (at the screen's
// top-left corner, as there is no window manager).
const int kOutsideX = 1000, kOutsideY = 740;

// One run of korvante in the window.
class Korvante {
public:
    enum Pointer { OnTheWindow, OutsideTheWindow };   // where the pointer is at start

    explicit Korvante(std::vector<std::string> env = {}, Pointer pointer = OnTheWindow)
        : program_({kKorvante}, launch(std::move(env), pointer))
    {
        window_ = program_.wait_window(kTimeoutMs, kCaption);
    }

    // Started on the fixed clock, so the board's values are known.
    static std::vector<std::string> fake_clock()
    {
        return {std::string("LD_PRELOAD=") + kFaketime, std::string("FAKETIME=") + kFakeClock,
                "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC", asan_options()};
    }

    xh::Program &program() { return program_; }
    Window window() const { return window_; }

    // Waits for the first board frame (once the caption is set, the window
    // shows the start-up green until then), then parks the pointer off the
    // board.
    bool wait_first_frame()
    {
        if (window_ == None)
            return false;
        if (!xh::wait_until([&] { return xh::pixel(window_, 800, 600) == kBlack; }, kTimeoutMs))
            return false;
        park_pointer();
        return true;
    }

    void park_pointer() { xh::move_pointer(window_, 880, 680); }

    // Finds which of the seeds the fixed clock can have given dealt the board
    // on screen, and returns its values; empty if none did.  The program's
    // clock starts at kSeed and runs on, so it seeded from kSeed plus at most
    // the seconds since the launch, however slow its start-up was.
    std::vector<int> wait_board(std::string *why)
    {
        std::vector<int> found;
        xh::wait_until(
            [&] {
                xh::Snapshot s(window_);
                const auto since_launch = std::chrono::steady_clock::now() - launched_;
                const std::time_t last = kSeed + std::chrono::ceil<std::chrono::seconds>(since_launch).count();
                for (std::time_t seed = kSeed; seed <= last; ++seed) {
                    std::vector<int> values = dealt(seed);
                    std::string d = board_differences(s, values);
                    if (d.empty()) {
                        found = values;
                        return true;
                    }
                    if (seed == kSeed)
                        *why = d;
                }
                return false;
            },
            kTimeoutMs, 20);
        return found;
    }

    // Esc held down until the program has ended; true if it has.
    bool quit()
    {
        xh::focus(window_);
        xh::press_key(XK_Escape);
        bool ended = program_.wait_exit(kTimeoutMs);
        xh::release_key(XK_Escape);
        return ended;
    }

private:
    // The environment for a run, with the pointer first moved off the board
    // of the window about to open, or out of it, and the clicks reported on
    // stdout.
    static std::vector<std::string> launch(std::vector<std::string> env, Pointer pointer)
    {
        if (pointer == OnTheWindow)
            xh::move_pointer(DefaultRootWindow(xh::display()), 880, 680);
        else
            xh::move_pointer(DefaultRootWindow(xh::display()), kOutsideX, kOutsideY);
        env.push_back("KORVANTE_PRINT_ACTIVE_CELL=1");
        return env;
    }

    const std::chrono::steady_clock::time_point launched_ = std::chrono::steady_clock::now();
    xh::Program program_;
    Window window_ = None;
};

// ---- window and picture ------------------------------------------------------

TEST(KorvanteWindow, HasTheCaptionA900x700ClientAreaAndTheDealtBoard)
{
    Korvante k(Korvante::fake_clock());
    ASSERT_NE(k.window(), None) << "no window titled \"" << kCaption << "\"\n" << k.program().err();
    EXPECT_EQ(xh::title(k.window()), kCaption);
    xh::Geometry g = xh::geometry(k.window());
    EXPECT_EQ(g.width, 900);
    EXPECT_EQ(g.height, 700);

    ASSERT_TRUE(k.wait_first_frame());
    std::string why;
    std::vector<int> values = k.wait_board(&why);
    ASSERT_FALSE(values.empty()) << "the board does not show the values dealt from the clock: " << why;

    // Off the board the window is black; nothing is painted past the last cell.
    xh::Snapshot s(k.window());
    for (auto p : {std::pair<int, int>{5, 5}, {703, 30}, {30, 455}, {703, 455}, {899, 699}})
        EXPECT_EQ(s.at(p.first, p.second), kBlack) << "at " << p.first << "," << p.second;

    EXPECT_TRUE(k.quit());
    EXPECT_EQ(k.program().exit_status(), 0) << k.program().err() << k.program().emulator_err();
}

// A desktop ties the window to korvante's menu entry by its class, and shows
// its icon: the menu icon's artwork (packaging/icons/korvante.svg), as the
// icon pixmap and as _NET_WM_ICON.  It names the window by its UTF-8 name and
// ties it to the process.  All of it is there as the window asks to be shown.
TEST(KorvanteWindow, CarriesItsNameClassProcessAndTheArtworkAsIconFromItsFirstMoment)
{
    std::unique_ptr<Korvante> k;
    const xh::ShownAs shown = xh::read_as_shown([&] { k = std::make_unique<Korvante>(); }, kTimeoutMs);
    ASSERT_NE(shown.window, None) << "no window asked to be shown";
    ASSERT_NE(k->window(), None) << k->program().err();
    EXPECT_EQ(shown.klass.name, "korvante");
    EXPECT_EQ(shown.klass.klass, "korvante");
    EXPECT_EQ(shown.net_name, kCaption);
    EXPECT_EQ(shown.pid, k->program().pid());
    EXPECT_EQ(shown.machine, xh::host_name());
    const std::vector<xh::ArtworkPoint> artwork = {
        {12, 12, "#e0c020"}, {32, 12, "#3070e0"}, {52, 12, "#8b0000"},   // discs and the empty square
        {12, 32, "#20b050"}, {32, 32, "#e04030"}, {52, 32, "#a040c0"},   // the grown disc in the middle
        {12, 52, "#30c0c0"}, {32, 52, "#e08020"}, {52, 52, "#e0c020"},
        {22, 22, "#000000"}, {0, 0, ""}, {63, 63, ""},   // the board, its rounded corners
    };
    EXPECT_EQ(xh::icon_differences(shown.icon, artwork), "") << "_NET_WM_ICON";
    EXPECT_EQ(xh::icon_differences(xh::window_icon(k->window()), artwork), "") << "the icon pixmap";
    EXPECT_TRUE(k->quit());
}

// ---- sound -------------------------------------------------------------------

// Nothing in korvante plays sound, and a machine without a sound device
// starts normally: nothing on stderr at start or at end.  Where a device
// exists, sound installs as before: the library then streams its (silent)
// mix into it.  Each run has a private ALSA configuration: a HOME of its own
// with or without an .asoundrc.
TEST(KorvanteSound, NothingOnStderrWithOrWithoutASoundDeviceWhichIsUsedWhereThereIsOne)
{
    struct Case {
        const char *name;
        const char *asoundrc;   // "" for none
        bool streamed;          // the mix reaches the device, copied to `tap`
    };
    // ALSA_CARD names the card that ALSA's default device uses: one that no
    // machine has makes any machine one without a sound card.
    const Case cases[] = {
        {"no sound card", "", false},
        {"a null device", "pcm.!default { type null }\n", false},
        {"a null device whose stream is copied to a file",
         "pcm.!default { type file; slave.pcm { type null }; file \"@TAP@\"; format raw }\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string home = testing::TempDir() + "korvante_home_XXXXXX";
        ASSERT_NE(mkdtemp(home.data()), nullptr);
        const std::string tap = home + "/tap.raw";
        std::string asoundrc = c.asoundrc;
        if (asoundrc.find("@TAP@") != std::string::npos)
            asoundrc.replace(asoundrc.find("@TAP@"), 5, tap);
        if (!asoundrc.empty())
            std::ofstream(home + "/.asoundrc") << asoundrc;

        // Where a device opens, Debian's Allegro ALSA driver (a module it loads
        // and unloads again) never frees its output handle and poll array: a
        // leak of the library's, not the program's, for the sanitizer build.
        // Only a full unwind reaches the library's install_sound frame.
        const std::string suppressions = home + "/lsan.supp";
        std::ofstream(suppressions) << "leak:install_sound\n";
        Korvante k({"HOME=" + home, "XDG_CONFIG_HOME", "ALSA_CONFIG_PATH", "ALSA_CARD=lumo_no_such_card",
                    asan_options() + ":fast_unwind_on_malloc=0", "LSAN_OPTIONS=print_suppressions=0:suppressions=" + suppressions});
        ASSERT_TRUE(k.wait_first_frame()) << k.program().err();
        if (c.streamed) {
            struct stat st;
            EXPECT_TRUE(xh::wait_until([&] { return stat(tap.c_str(), &st) == 0 && st.st_size > 0; },
                                       kTimeoutMs))
                << "no sound reached the device";
        }
        ASSERT_TRUE(k.quit());
        EXPECT_EQ(k.program().exit_status(), 0) << k.program().err() << k.program().emulator_err();
        EXPECT_EQ(k.program().err(), "");
        std::system(("rm -rf '" + home + "'").c_str());
    }
}

// ---- hover -------------------------------------------------------------------

TEST(KorvanteHover, EnlargesOnlyTheTokenStrictlyInsideWhoseSquareThePointerIs)
{
    Korvante k(Korvante::fake_clock());
    ASSERT_TRUE(k.wait_first_frame()) << k.program().err();
    std::string why;
    std::vector<int> values = k.wait_board(&why);
    ASSERT_FALSE(values.empty()) << why;

    // A token with tokens to its right and below, and an empty cell.
    int t = -1, empty = -1;
    for (int i = 0; i < kCells; ++i) {
        bool inner = i % kCols < kCols - 1 && i / kCols < kRows - 1;
        if (t < 0 && inner && values[i] && values[i + 1] && values[i + kCols])
            t = i;
        if (empty < 0 && values[i] == 0)
            empty = i;
    }
    ASSERT_GE(t, 0);
    ASSERT_GE(empty, 0);
    const int right = t + 1, below = t + kCols, none = -1;

    struct Case { const char *where; int x, y, enlarged; };
    const Case cases[] = {
        {"just inside the top-left corner", cx(t) + 1, cy(t) + 1, t},
        {"just inside the bottom-right corner", cx(t) + 59, cy(t) + 59, t},
        {"on the left border", cx(t), cy(t) + 30, none},
        {"on the top border", cx(t) + 30, cy(t), none},
        {"60 to the right", cx(t) + 60, cy(t) + 30, none},
        {"61 to the right, in the unpainted gap", cx(t) + 61, cy(t) + 30, none},
        {"on the right neighbour's left border", cx(t) + 62, cy(t) + 30, none},
        {"just inside the right neighbour", cx(t) + 63, cy(t) + 30, right},
        {"60 below", cx(t) + 30, cy(t) + 60, none},
        {"on the lower neighbour's top border", cx(t) + 30, cy(t) + 62, none},
        {"just inside the lower neighbour", cx(t) + 30, cy(t) + 63, below},
        {"over an empty cell", cx(empty) + 30, cy(empty) + 30, none},
        {"off the board", 800, 600, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        // Start from the opposite state, so that no case passes before the
        // program has seen the move.
        if (c.enlarged == none) {
            xh::move_pointer(k.window(), cx(t) + 30, cy(t) + 30);
            ASSERT_TRUE(xh::wait_until(
                [&] { return hover_shown(k.window(), values, cx(t) + 30, cy(t) + 30, t); }, kTimeoutMs));
        } else {
            k.park_pointer();
            ASSERT_TRUE(xh::wait_until([&] { return hover_shown(k.window(), values, 880, 680, none); },
                                       kTimeoutMs));
        }
        xh::move_pointer(k.window(), c.x, c.y);
        std::string why;
        EXPECT_TRUE(xh::wait_until(
            [&] {
                why = hover_differences(xh::Snapshot(k.window()), values, c.x, c.y, c.enlarged);
                return why.empty();
            },
            kTimeoutMs))
            << "expected " << (c.enlarged == none ? std::string("no token") : "cell " + std::to_string(c.enlarged))
            << " enlarged with the pointer at " << c.x << "," << c.y << ": " << why;
    }

    // Hovering draws over the resting picture only where the enlarged disc is.
    k.park_pointer();
    EXPECT_TRUE(xh::wait_until(
        [&] { return board_differences(xh::Snapshot(k.window()), values).empty(); }, kTimeoutMs));
    EXPECT_TRUE(k.quit());
}

// Outside the window the library reports the pointer's last position in it:
// that puts the pointer over no token.
TEST(KorvanteHover, NoTokenIsEnlargedWhileThePointerIsOutsideTheWindow)
{
    Korvante k(Korvante::fake_clock(), Korvante::OutsideTheWindow);
    ASSERT_NE(k.window(), None) << k.program().err();
    const xh::Geometry g = xh::geometry(k.window());
    ASSERT_FALSE(g.x <= kOutsideX && kOutsideX < g.x + g.width && g.y <= kOutsideY && kOutsideY < g.y + g.height)
        << "the pointer's place is on the window";
    ASSERT_TRUE(xh::wait_until([&] { return xh::pixel(k.window(), 800, 600) == kBlack; }, kTimeoutMs));
    std::string why;
    std::vector<int> values = k.wait_board(&why);
    ASSERT_FALSE(values.empty()) << "with the pointer outside from the start: " << why;

    // In over a token, then out again, twice: the token grows, then shrinks.
    for (int pass = 0; pass < 2; ++pass) {
        int t = -1;
        for (int i = pass ? kCells - 1 : 0; t < 0 && i >= 0 && i < kCells; i += pass ? -1 : 1)
            if (values[i])
                t = i;
        ASSERT_GE(t, 0);
        const int x = cx(t) + 30, y = cy(t) + 30;
        xh::move_pointer(k.window(), x, y);
        EXPECT_TRUE(xh::wait_until(
            [&] {
                why = hover_differences(xh::Snapshot(k.window()), values, x, y, t);
                return why.empty();
            },
            kTimeoutMs))
            << "pass " << pass << ", the pointer in over cell " << t << ": " << why;
        xh::move_pointer(DefaultRootWindow(xh::display()), kOutsideX, kOutsideY);
        EXPECT_TRUE(xh::wait_until(
            [&] {
                why = board_differences(xh::Snapshot(k.window()), values);
                return why.empty();
            },
            kTimeoutMs))
            << "pass " << pass << ", the pointer out of the window from cell " << t << ": " << why;
    }
    EXPECT_TRUE(k.quit());
    EXPECT_EQ(k.program().exit_status(), 0) << k.program().err() << k.program().emulator_err();
}

// ---- the pointer ---------------------------------------------------------------

// The one token a frame of this board shows enlarged (-1: none); -2 where
// the snapshot is no frame of it (the start-up green, another board) or
// shows several.  Read away from the pointer at (px, py).
int enlarged_token(const xh::Snapshot &s, const std::vector<int> &values, int px, int py)
{
    int enlarged = -1;
    for (int i = 0; i < kCells; ++i) {
        if (values[i] == 0)
            continue;
        // The disc itself, unless the pointer is on its centre.
        const int x = cx(i) + 30, y = cy(i) + 30;
        if (!(x >= px - 2 && x <= px + 20 && y >= py - 2 && y <= py + 26) && s.at(x, y) != kToken[values[i]])
            return -2;
        bool grown = true, resting = true;
        for (auto [x, y] : ring_points(i, px, py)) {
            const xh::Colour got = s.at(x, y);
            grown = grown && got == kToken[values[i]];
            resting = resting && got == kBlack;
        }
        if (grown == resting || (grown && enlarged != -1))
            return -2;
        if (grown)
            enlarged = i;
    }
    return enlarged;
}

// Over the whole window, all the time: the X server shows a pointer with
// visible pixels, as the person moves it over tokens, squares and the black
// strip, while the program repaints.  The window's own pixels stay the
// board's (the hover cases read them).
TEST(KorvantePointer, IsShownOverTheWholeWindow)
{
    Korvante k(Korvante::fake_clock());
    ASSERT_TRUE(k.wait_first_frame()) << k.program().err();
    std::string why;
    const std::vector<int> values = k.wait_board(&why);
    ASSERT_FALSE(values.empty()) << why;
    std::vector<std::pair<int, int>> walk = {{880, 680}, {5, 5}, {703, 455}};
    for (int cell : {0, 16, 38, 60, 76})
        walk.push_back({cx(cell) + 30, cy(cell) + 30});
    for (int cell = 0; cell < kCells; ++cell)
        if (values[cell] == 0) {
            walk.push_back({cx(cell) + 30, cy(cell) + 30});   // an empty square
            break;
        }
    for (auto [x, y] : walk) {
        xh::move_pointer(k.window(), x, y);
        // The hover shows that the program has seen the pointer there.
        ASSERT_TRUE(xh::wait_until(
            [&] {
                const int e = enlarged_token(xh::Snapshot(k.window()), values, x, y);
                return e == -1 || (cx(e) < x && y > cy(e) && x < cx(e) + 60 && y < cy(e) + 60);
            },
            kTimeoutMs))
            << "the pointer at " << x << "," << y;
        for (int look = 0; look < 10; ++look)
            ASSERT_GT(xh::visible_cursor_pixels(), 0)
                << "no pointer to be seen at " << x << "," << y << " (look " << look << ")";
    }
    EXPECT_TRUE(k.quit());
}

// Where a person puts the pointer, it stays, from before the start to the
// end; the program starts from it: the first board frame enlarges the token
// under it (none over a square or the black strip).  The pointer is put
// there before the start, or moved there from outside as the window maps;
// then every board frame until the hover shows it enlarges none.
class KorvantePointerStart : public ::testing::TestWithParam<bool> {};   // moved as the window maps?

TEST_P(KorvantePointerStart, StaysWhereThePersonPutsItAndTheTokenUnderItGrows)
{
    const bool moved_at_map = GetParam();
    const std::vector<int> board = dealt(kSeed);
    // Window coordinates; the window opens at the screen's top-left corner
    // (there is no window manager).  Over tokens in every row, a square and
    // the black strip; moved from outside, only over tokens.
    std::vector<std::pair<int, int>> places;
    for (int cell = 0; cell < kCells; cell += 4)
        if (board[cell] != 0 || !moved_at_map)
            places.push_back({cx(cell) + 20 + cell % 21, cy(cell) + 40 - cell % 17});
    if (!moved_at_map)
        places.push_back({800, 300});
    const Window root = DefaultRootWindow(xh::display());
    for (int start = 0; start < 20; ++start) {
        const auto [px, py] = places[start * 7 % places.size()];
        SCOPED_TRACE("start " + std::to_string(start) + ", the pointer at " + std::to_string(px) + "," +
                     std::to_string(py));
        const auto launched = std::chrono::steady_clock::now();
        if (moved_at_map)
            xh::move_pointer(root, kOutsideX, kOutsideY);
        else
            xh::move_pointer(root, px, py);
        xh::Program program({kKorvante}, Korvante::fake_clock());
        const Window w = program.wait_window(kTimeoutMs);
        ASSERT_NE(w, None) << program.err();
        if (moved_at_map)
            xh::move_pointer(root, px, py);

        // The board is the one dealt from the second korvante seeded from.
        std::vector<int> values;
        int shown = -2;
        auto frame = [&] {
            xh::Snapshot s(w);
            if (s.at(800, 600) != kBlack)
                return false;   // still starting
            const auto since = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - launched);
            for (std::time_t seed = kSeed; seed <= kSeed + since.count(); ++seed) {
                values = dealt(seed);
                shown = enlarged_token(s, values, px, py);
                if (shown != -2)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(xh::wait_until(frame, kTimeoutMs)) << "no frame of the dealt board";
        const bool over_token = px > 0 && px < 22 + kCols * kPitch && py < 22 + kRows * kPitch &&
                                values[(py - kOrigin) / kPitch * kCols + (px - kOrigin) / kPitch] != 0;
        const int under = over_token ? (py - kOrigin) / kPitch * kCols + (px - kOrigin) / kPitch : -1;
        if (moved_at_map) {
            // Until the program has seen the move, nothing is under the pointer.
            ASSERT_TRUE(shown == -1 || shown == under) << "the first board frame enlarges cell " << shown;
            ASSERT_TRUE(xh::wait_until(
                [&] {
                    frame();
                    EXPECT_TRUE(shown == -1 || shown == under) << "a frame enlarges cell " << shown;
                    return shown == under || shown >= 0;
                },
                kTimeoutMs));
        }
        EXPECT_EQ(shown, under) << (moved_at_map ? "the hover" : "the first board frame");

        int x, y;
        xh::pointer_position(w, &x, &y);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(px, py)) << "the pointer was moved by the start";
        ASSERT_TRUE(xh::hold_key_until_exit(program, w, XK_Escape, kTimeoutMs));
        xh::pointer_position(root, &x, &y);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(px, py)) << "the pointer was moved while it ran";
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Pointer, KorvantePointerStart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "MovedThereAsTheWindowMaps" : "PutThereBeforeTheStart";
                         });

// ---- clicks ------------------------------------------------------------------

// Cells for the click cases; clicks do not depend on the values.
const int kA = 14, kB = 40;
const int kNoClick = -2;   // a left release that ends no click

struct Step {
    enum Kind { Move, Press, Release } kind;
    int a = 0, b = 0;   // Move: x, y; Press: button; Release: button, active cell after the click
};
Step move_to(int x, int y) { return {Step::Move, x, y}; }
Step press(int button) { return {Step::Press, button}; }
Step release(int button, int active = kNoClick) { return {Step::Release, button, active}; }
// A left click at (x, y), after which `active` is the active cell.
std::vector<Step> left_click(int x, int y, int active)
{
    return {move_to(x, y), press(1), release(1, active)};
}
template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Plays steps on a running korvante, each once the program has visibly taken
// the one before: a move once the hover shows the pointer there, a left
// release once the press line shows where the press was taken, the next step
// once the click's "active cell" line is out.  A press or release that shows
// nothing by itself (the right and middle buttons, the left one with another
// held) is followed by a move away and back that the hover shows: the program
// samples the buttons with the pointer, so it has then seen the button too.
// What the program printed is checked as it comes.
class Player {
public:
    Player(Korvante &k, std::vector<int> values) : k_(k), values_(std::move(values)) {}
    ~Player()
    {
        for (int button : held_)
            xh::release_button(button);
    }

    void play(const Step &s)
    {
        switch (s.kind) {
        case Step::Move:
            if (!click_open_)
                ASSERT_NO_FATAL_FAILURE(show_pointer_at(s.a, s.b));
            else
                // Not confirmed: under the left button the program waits for
                // it and draws nothing.
                xh::move_pointer(k_.window(), s.a, s.b);
            px_ = s.a;
            py_ = s.b;
            break;
        case Step::Press: {
            ASSERT_FALSE(click_open_) << "no case presses another button in the wait for the left one";
            const bool taken = s.a == 1 && held_.empty();   // the left button alone
            xh::press_button(s.a);
            held_.insert(s.a);
            if (!taken) {
                ASSERT_NO_FATAL_FAILURE(show_pointer_at(px_, py_));
                break;
            }
            const std::string line = "press at " + std::to_string(px_) + "," + std::to_string(py_);
            ASSERT_NO_FATAL_FAILURE(wait_line("press at", line));
            click_open_ = true;
            break;
        }
        case Step::Release:
            xh::release_button(s.a);
            held_.erase(s.a);
            if (s.a == 1 && click_open_) {
                click_open_ = false;
                ASSERT_NE(s.b, kNoClick) << "the case gives no active cell for this click";
                ASSERT_NO_FATAL_FAILURE(wait_line("active cell:", "active cell: " + std::to_string(s.b)));
            } else {
                ASSERT_FALSE(click_open_) << "no case releases another button in the wait for the left one";
                ASSERT_NO_FATAL_FAILURE(show_pointer_at(px_, py_));
            }
            break;
        }
    }

    // Every line the program printed for the steps so far.
    const std::vector<std::string> &printed() const { return printed_; }

private:
    int token_under(int x, int y) const
    {
        for (int i = 0; i < kCells; ++i)
            if (values_[i] && cx(i) < x && x < cx(i) + 60 && cy(i) < y && y < cy(i) + 60)
                return i;
        return -1;
    }

    // Moves the pointer to (x, y) and waits until the hover shows it there.
    // If the hover would look as it does now, the pointer first goes where it
    // looks different, so that the picture can show the program took the move.
    void show_pointer_at(int x, int y)
    {
        const int want = token_under(x, y);
        if (want == shown_) {
            int via_x = 880, via_y = 680;   // off the board: no token enlarged
            if (want == -1)
                for (int i = 0; i < kCells; ++i)
                    if (values_[i]) {
                        via_x = cx(i) + 30;
                        via_y = cy(i) + 30;
                        break;
                    }
            ASSERT_NO_FATAL_FAILURE(move_and_wait(via_x, via_y));
        }
        ASSERT_NO_FATAL_FAILURE(move_and_wait(x, y));
    }

    void move_and_wait(int x, int y)
    {
        const int want = token_under(x, y);
        xh::move_pointer(k_.window(), x, y);
        std::string why;
        ASSERT_TRUE(xh::wait_until(
            [&] {
                why = hover_differences(xh::Snapshot(k_.window()), values_, x, y, want);
                return why.empty();
            },
            kTimeoutMs))
            << "the hover does not show the pointer at " << x << "," << y << ": " << why;
        shown_ = want;
    }

    // Waits for the program's next line starting with `prefix`, which must be `want`.
    void wait_line(const std::string &prefix, const std::string &want)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(xh::wait_until(
            [&] {
                out = xh::lines(k_.program().out());
                return out.size() > printed_.size();
            },
            kTimeoutMs))
            << "no \"" << prefix << "\" line after:\n" << k_.program().out();
        const std::string &got = out[printed_.size()];
        printed_.push_back(got);
        ASSERT_EQ(got, want);
    }

    Korvante &k_;
    std::vector<int> values_;
    std::set<int> held_;
    int px_ = 880, py_ = 680;   // where Korvante::wait_first_frame parks it
    int shown_ = -1;            // the token the hover shows enlarged
    bool click_open_ = false;   // a left press was taken, its release not yet
    std::vector<std::string> printed_;
};

struct ClickCase {
    const char *name;
    std::vector<Step> steps;
    int active;   // printed on exit; -1 when no cell was ever clicked
};

void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

class KorvanteClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(KorvanteClick, StoresTheCellUnderThePressAsTheActiveCell)
{
    Korvante k(Korvante::fake_clock());
    ASSERT_TRUE(k.wait_first_frame()) << k.program().err();
    std::string why;
    std::vector<int> values = k.wait_board(&why);
    ASSERT_FALSE(values.empty()) << why;
    {
        Player player(k, values);
        for (const Step &s : GetParam().steps)
            ASSERT_NO_FATAL_FAILURE(player.play(s)) << k.program().err();
        k.park_pointer();
        ASSERT_TRUE(k.quit());
        EXPECT_EQ(k.program().exit_status(), 0) << k.program().err() << k.program().emulator_err();
        std::vector<std::string> out = xh::lines(k.program().out());
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "active cell: " + std::to_string(GetParam().active));
        out.pop_back();
        EXPECT_EQ(out, player.printed()) << "lines the steps did not cause";
    }
}

const ClickCase kClickCases[] = {
    {"NothingClicked", {}, -1},
    {"LeftClickOnACell", left_click(cx(kA) + 30, cy(kA) + 30, kA), kA},
    {"InsideTheCorners", left_click(cx(kA) + 1, cy(kA) + 1, kA) + left_click(cx(kB) + 59, cy(kB) + 59, kB), kB},
    {"ALaterClickReplacesIt",
     left_click(cx(kA) + 30, cy(kA) + 30, kA) + left_click(cx(kB) + 30, cy(kB) + 30, kB), kB},
    {"ClickInTheGapBetweenCellsKeepsIt",
     left_click(cx(kA) + 30, cy(kA) + 30, kA) + left_click(cx(kB) + 61, cy(kB) + 30, kA) +
         left_click(cx(kB) + 30, cy(kB) + 60, kA) + left_click(cx(kB), cy(kB) + 30, kA),
     kA},
    {"ClickOffTheBoardKeepsIt", left_click(cx(kA) + 30, cy(kA) + 30, kA) + left_click(800, 600, kA), kA},
    {"ThePressPositionCountsNotTheRelease",
     {move_to(cx(kA) + 30, cy(kA) + 30), press(1), move_to(cx(kB) + 30, cy(kB) + 30), release(1, kA)},
     kA},
    {"RightAndMiddleButtonsDoNothing",
     left_click(cx(kA) + 30, cy(kA) + 30, kA) +
         std::vector<Step>{move_to(cx(kB) + 30, cy(kB) + 30), press(3), release(3), press(2), release(2)},
     kA},
    {"LeftWithRightHeldDoesNothing",
     left_click(cx(kA) + 30, cy(kA) + 30, kA) +
         std::vector<Step>{move_to(cx(kB) + 30, cy(kB) + 30), press(3), press(1), release(1), release(3)},
     kA},
};

INSTANTIATE_TEST_SUITE_P(Cases, KorvanteClick, ::testing::ValuesIn(kClickCases),
                         [](const ::testing::TestParamInfo<ClickCase> &info) { return info.param.name; });

// ---- a stop signal in the button wait ----------------------------------------
// A stop signal that comes while the left button is held ends the wait but is
// no click: the program ends by that signal, and the active cell it reports
// last is still the one clicked before the press.  Sent once the press line
// shows the program is in the wait, with the button still down.

class KorvanteButtonWait : public ::testing::TestWithParam<int> {};

TEST_P(KorvanteButtonWait, AStopSignalEndsItWithoutAClick)
{
    const int sig = GetParam();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Korvante k(Korvante::fake_clock());
        ASSERT_TRUE(k.wait_first_frame()) << k.program().err();
        std::string why;
        std::vector<int> values = k.wait_board(&why);
        ASSERT_FALSE(values.empty()) << why;
        std::vector<std::string> printed;
        {
            Player player(k, values);
            for (const Step &s : left_click(cx(kA) + 30, cy(kA) + 30, kA) +
                                     std::vector<Step>{move_to(cx(kB) + 30, cy(kB) + 30), press(1)})
                ASSERT_NO_FATAL_FAILURE(player.play(s)) << k.program().err();
            ASSERT_TRUE(k.program().send_signal(sig));
            ASSERT_TRUE(k.program().wait_exit(kTimeoutMs)) << "still waiting for the button";
            printed = player.printed();
        }   // the button goes up only now
        EXPECT_EQ(k.program().killed_by(), sig) << "status " << k.program().exit_status();
        EXPECT_FALSE(k.program().dumped_core());
        EXPECT_EQ(k.program().err(), "");
        printed.push_back("active cell: " + std::to_string(kA));
        EXPECT_EQ(xh::lines(k.program().out()), printed);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KorvanteButtonWait, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// ---- ending ------------------------------------------------------------------

TEST(KorvanteEnd, EscEndsWithStatusZero)
{
    Korvante k;
    ASSERT_TRUE(k.wait_first_frame()) << k.program().err();
    ASSERT_TRUE(k.quit());
    EXPECT_EQ(k.program().exit_status(), 0) << k.program().err() << k.program().emulator_err();
}

TEST(KorvanteEnd, TheCloseButtonEndsWithStatusZero)
{
    Korvante k;
    ASSERT_TRUE(k.wait_first_frame()) << k.program().err();
    xh::send_delete_window(k.window());
    xh::send_delete_window(k.window());   // a second click changes nothing
    ASSERT_TRUE(k.program().wait_exit(kTimeoutMs));
    EXPECT_EQ(k.program().exit_status(), 0) << k.program().err() << k.program().emulator_err();
}

// ---- failures ------------------------------------------------------------------

std::vector<std::string> inject(const char *fault)
{
    return {std::string("LD_PRELOAD=") + FAULTS_LIB, std::string("FAULT_INJECT=") + fault, asan_options()};
}

TEST(KorvanteFailure, NoDisplayGivesOneLineAndStatusOne)
{
    xh::Program p({kKorvante}, {"DISPLAY"});
    ASSERT_TRUE(p.wait_exit(kTimeoutMs));
    EXPECT_EQ(p.exit_status(), 1);
    EXPECT_EQ(p.err(), "korvante: cannot start Allegro: no display could be reached\n");
}

TEST(KorvanteFailure, NoKeyboardOrWindowGivesOneLineWithTheLibrarysReasonAndStatusOne)
{
    const std::pair<const char *, const char *> cases[] = {
        {"keyboard", "korvante: cannot install the keyboard: Injected fault: no keyboard\n"},
        {"gfx_mode", "korvante: cannot open a 900x700 window: Injected fault: no windowed mode\n"},
    };
    for (const auto &[fault, line] : cases) {
        xh::Program p({kKorvante}, inject(fault));
        ASSERT_TRUE(p.wait_exit(kTimeoutMs)) << fault;
        EXPECT_EQ(p.exit_status(), 1) << fault;
        EXPECT_EQ(p.err(), line);
    }
}

TEST(KorvanteFailure, NoBackBufferShowsTheMessageBoxThenEndsWithStatusOne)
{
    xh::Program p({kKorvante}, inject("create_bitmap"));
    Window box = p.wait_window(kTimeoutMs, "xmessage");
    ASSERT_NE(box, None) << "no message box\n" << p.err();
    EXPECT_TRUE(p.running()) << "it must wait for the message to be read";
    xh::move_pointer(box, 5, 5);
    xh::focus(box);
    xh::tap_key(XK_Return);
    ASSERT_TRUE(p.wait_exit(kTimeoutMs));
    EXPECT_EQ(p.exit_status(), 1);
    std::vector<std::string> err = xh::lines(p.err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "korvante: cannot create the 900x700 back buffer");
}

TEST(KorvanteFailure, NoBackBufferWithoutAMessageBoxPrintsTheMessage)
{
    // Without xmessage Allegro prints the message box's text on stdout.
    xh::Program p({kKorvante}, inject("create_bitmap") + std::vector<std::string>{"PATH=/nonexistent"});
    ASSERT_TRUE(p.wait_exit(kTimeoutMs));
    EXPECT_EQ(p.exit_status(), 1);
    EXPECT_EQ(p.out(), "gfx error...\n");
    std::vector<std::string> err = xh::lines(p.err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "korvante: cannot create the 900x700 back buffer");
}

TEST(KorvanteFailure, NoMemoryForTheCellsGivesALineAndStatusOne)
{
    xh::Program p({kKorvante}, inject("new_array"));
    ASSERT_TRUE(p.wait_exit(kTimeoutMs));
    EXPECT_EQ(p.exit_status(), 1);
    std::vector<std::string> err = xh::lines(p.err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "korvante: not enough memory for the board's cells");
}

} // namespace
