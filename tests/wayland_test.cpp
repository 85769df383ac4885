// korvante and lumoarray_all on Wayland desktops, as Debian's run them: X11
// programs on Xwayland, under weston, GNOME's mutter and KDE's KWin
// (tests/desktop.h), with a person's input coming through the compositor.
//
// There the pointer belongs to the compositor.  A program that moves it with
// an invisible cursor makes Xwayland lock it (a lock_pointer request) and
// follow the mouse by relative motion from where the program put it, so the
// token that grows is no longer the one under the pointer a person sees.
// And Xwayland knows where the pointer is only once the compositor has told
// it.  So: from the map on no token grows but the one under the real
// pointer, and that one once the desktop has told; through a run of moves
// likewise; the pointer is shown over the window and never moved, no lock is
// asked for, and clicks, Esc, a key and the frame's close button work as
// they do on a plain X server.
//
// Every input is held until the program shows it took it: its loop samples
// the mouse and keys once per pass.
#include "desktop.h"
#include "programs.h"
#include "xharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// korvante's facts, from the model of the programs.
const char *const kCaption = programs::korvante.caption;
using programs::board::cx;
using programs::board::cy;
using programs::board::kBlack;
using programs::board::kCells;
using programs::board::kCols;
using programs::board::kPitch;
const int kTimeoutMs = 20000;   // only against hangs

const xh::Colour kEmpty = programs::board::kToken[0];
// The tokens' colours, values 1..9.
const xh::Colour *const kTokens = programs::board::kToken + 1;
const xh::Colour *const kTokensEnd = programs::board::kToken + 10;

// Where the pointer is when a program starts, in compositor coordinates.
// weston opens a window below its panel and the window's title bar, at a
// left edge that varies by a hundred pixels or so: this point is over
// korvante's board and lumoarray_all's grid wherever they open, and away
// from the cell at the window's centre.
const int kOverX = 330, kOverY = 260;

// One frame of korvante's board as its window shows it: which cells hold a
// token and which tokens are enlarged, read 15 and 25 pixels from each
// cell's centre (inside a resting disc, and inside only an enlarged one),
// on the side away from the pointer at (px, py) in case one is painted
// there.  Anything else (the start-up green) is no board.
struct Frame {
    bool board = false;
    std::vector<bool> token;
    std::set<int> enlarged;
};

Frame read_frame(const xh::Snapshot &s, int px, int py)
{
    Frame f;
    f.token.assign(kCells, false);
    auto under_pointer = [&](int x, int y) { return x >= px - 2 && x <= px + 20 && y >= py - 2 && y <= py + 26; };
    for (int i = 0; i < kCells; ++i) {
        const int y = cy(i) + 30;
        int inside = cx(i) + 15, rim = cx(i) + 5;
        if (under_pointer(inside, y) || under_pointer(rim, y)) {
            inside = cx(i) + 45;
            rim = cx(i) + 55;
        }
        const xh::Colour a = s.at(inside, y), b = s.at(rim, y);
        if (a == kEmpty && b == kEmpty)
            continue;
        if (std::find(kTokens, kTokensEnd, a) == kTokensEnd || (b != a && b != kBlack))
            return Frame{};
        f.token[i] = true;
        if (b == a)
            f.enlarged.insert(i);
    }
    f.board = true;
    return f;
}

// The token whose square the pointer is strictly inside, as a set: {} for none.
std::set<int> token_under(const Frame &f, int x, int y)
{
    for (int i = 0; i < kCells; ++i)
        if (f.token[i] && cx(i) < x && x < cx(i) + 60 && cy(i) < y && y < cy(i) + 60)
            return {i};
    return {};
}

std::string cells(const std::set<int> &s)
{
    if (s.empty())
        return "none";
    std::ostringstream o;
    for (int i : s)
        o << (o.str().empty() ? "" : ", ") << "r" << i / kCols << "c" << i % kCols;
    return o.str();
}

std::vector<std::string> with_active_cell(std::vector<std::string> env)
{
    env.push_back("KORVANTE_PRINT_ACTIVE_CELL=1");
    return env;
}

// One program started on the Xwayland display, with its window.
struct Start {
    Start(xh::Desktop &w, const char *path, const std::string &title)
        : desktop(w), before(w.client_windows()), log_from(w.log_size()),
          program({path}, with_active_cell(w.program_env())),
          window(w.wait_window(before, title, program.pid(), kTimeoutMs))
    {
    }

    // Waits until the screen shows the window where Xwayland has it, with
    // the pointer at (x, y) in compositor coordinates; from then on the
    // window's place is known.  "" once it does.
    std::string placed(int x, int y)
    {
        std::string why;
        int pointer_pixels;
        xh::wait_until([&] { return (why = desktop.screen_differences(window, x, y, &pointer_pixels)).empty(); },
                       kTimeoutMs, 20);
        return why;
    }

    // Where Xwayland has the pointer, for a failure's message.
    std::string xwayland_pointer()
    {
        int qx, qy;
        if (!desktop.pointer_position(window, &qx, &qy))
            return "Xwayland has no pointer on its screen";
        return "Xwayland has the pointer at " + std::to_string(qx) + "," + std::to_string(qy) + " in the window";
    }

    // Where Xwayland has the pointer is where the person's input put it:
    // (x, y) in compositor coordinates.  "" if so.
    std::string pointer_moved(int x, int y)
    {
        const xh::Geometry g = desktop.geometry(window);
        int px, py;
        desktop.pointer_position(window, &px, &py);
        if (px == x - g.x && py == y - g.y)
            return "";
        return "Xwayland has the pointer at " + std::to_string(px) + "," + std::to_string(py) +
               " in the window, put at " + std::to_string(x - g.x) + "," + std::to_string(y - g.y);
    }

    // The same at start, where Xwayland may have the pointer where it
    // took it from weston while it had the window's frame at the screen's
    // corner, where weston's window manager first puts it, before it told
    // Xwayland the frame's place (weston 10): off by the frame's place.
    // That is Xwayland's, as for any X program; the program may then grow
    // the token there.  Sets (*qx, *qy) to that place, or to (x, y).
    std::string pointer_moved_at_start(int x, int y, int *qx, int *qy)
    {
        *qx = x;
        *qy = y;
        Window root, frame, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(desktop.x(), window, &root, &frame, &children, &n) && children)
            XFree(children);
        const xh::Geometry f = desktop.geometry(frame);
        if (pointer_moved(x - f.x, y - f.y).empty()) {
            *qx = x - f.x;
            *qy = y - f.y;
            return "";
        }
        return pointer_moved(x, y);
    }

    // The screen shows the window as it is, with a pointer over it at (x, y)
    // in compositor coordinates: drawn there, or, nested KWin's way, the
    // pointer it gives its output window on the test's X server.  "" if so.
    std::string pointer_not_shown(int x, int y)
    {
        const bool own_pointer = desktop.compositor() == xh::Compositor::KWin;
        std::string why;
        xh::wait_until(
            [&] {
                int pointer_pixels = 0;
                why = desktop.screen_differences(window, x, y, &pointer_pixels);
                if (own_pointer && why.empty() && pointer_pixels == 0)
                    pointer_pixels = xh::visible_cursor_pixels();
                if (why.empty() && pointer_pixels == 0)
                    why = "no pointer shown at " + std::to_string(x) + "," + std::to_string(y);
                return why.empty();
            },
            kTimeoutMs, 20);
        return why;
    }

    // Lock requests since the start, or why they could not be seen.
    std::vector<std::string> pointer_locks()
    {
        if (!desktop.protocol_logged(log_from))
            return {"weston logged no protocol, so a lock would go unseen"};
        return desktop.requests("zwp_pointer_constraints_v1", "lock_pointer", log_from);
    }

    xh::Desktop &desktop;
    const std::set<Window> before;
    const size_t log_from;
    xh::Program program;
    const Window window;
};

// ---- korvante's starts: the hover, a click, Esc and the close button -----------

enum class PointerAtStart { OverTheWindow, OutsideTheWindow };

void PrintTo(PointerAtStart p, std::ostream *os)
{
    *os << (p == PointerAtStart::OverTheWindow ? "OverTheWindow" : "OutsideTheWindow");
}

// Moves the pointer to (x, y) in the window (or in compositor coordinates)
// and waits until the board shows the token under it grown, and only that.
// A frame seen on the way may show the token grown before the move or this
// one, or both (a frame caught half copied), never another.
void move_and_see(Start &k, std::set<int> *shown, int x, int y, bool in_window = true)
{
    const xh::Geometry g = k.desktop.geometry(k.window);
    const int wx = in_window ? x : x - g.x, wy = in_window ? y : y - g.y;
    k.desktop.move_pointer(wx + g.x, wy + g.y);
    std::set<int> want, seen;
    std::string wrong;
    ASSERT_TRUE(xh::wait_until(
        [&] {
            const Frame f = read_frame(xh::Snapshot(k.desktop.x(), k.window), wx, wy);
            if (!f.board) {
                wrong = "no board shown";
                return true;
            }
            want = token_under(f, wx, wy);
            seen = f.enlarged;
            for (int i : seen)
                if (!want.count(i) && !shown->count(i))
                    wrong = "a frame shows " + cells(seen) + " grown";
            return !wrong.empty() || seen == want;
        },
        kTimeoutMs, 2))
        << "with the pointer at " << wx << "," << wy << " in the window the board shows " << cells(seen)
        << " grown; the token under it is " << cells(want) << "; " << k.xwayland_pointer();
    ASSERT_EQ(wrong, "") << "with the pointer moved from over " << cells(*shown) << " to " << wx << "," << wy
                         << " in the window, over " << cells(want);
    // (Off its windows Xwayland keeps the pointer's last place on them.)
    if (in_window) {
        ASSERT_EQ(k.pointer_moved(wx + g.x, wy + g.y), "");
    }
    *shown = want;
}

// Xwayland learns where the pointer is only from the compositor (an enter,
// then motion).  KWin tells it nothing until the pointer moves; mutter and
// weston a moment after the window maps.  Until then Xwayland has the pointer where
// it last had it: at its screen's centre when it has never seen it, or
// where it was over an earlier X window.  That place is not the person's.
// Each case meets the starts in the order a person does, on one desktop: a
// fresh Xwayland; then after a korvante closed with the pointer over its
// window; then after another X window was clicked over where the next
// korvante opens.  Every frame from the map on shows no token grown but the
// one under the pointer, none while it is outside the window, and that one
// once Xwayland has the pointer where it is (the desktop has told it).

// Where an earlier X window had the pointer: two cells right and down from
// kOverX, kOverY, over the window wherever the desktops open it.
const int kStaleX = kOverX + 2 * kPitch, kStaleY = kOverY + 2 * kPitch;
// Left of the window, inside the output, on each desktop.
const int kBesideX = 10, kBesideY = 400;
// Board frames judged while the pointer rests, before the hand moves.
const int kRestingFrames = 30;

enum class Close { Esc, CloseButton };

struct DesktopStart {
    xh::Compositor compositor;
    PointerAtStart pointer;
};

void PrintTo(const DesktopStart &s, std::ostream *os)
{
    *os << xh::name(s.compositor) << ", ";
    PrintTo(s.pointer, os);
}

class KorvanteStarts : public ::testing::TestWithParam<DesktopStart> {
protected:
    void SetUp() override { ASSERT_EQ(desktop.failure(), ""); }

    // One start, the pointer resting at (x, y) in compositor coordinates,
    // from the map to its end.
    void start(int x, int y, Close close);

    // Xwayland has the pointer at (x, y): the desktop has told it.
    bool told(int x, int y)
    {
        int qx, qy;
        return desktop.pointer_position(None, &qx, &qy) && qx == x && qy == y;
    }
    std::string xwayland_pointer()
    {
        int qx, qy;
        if (!desktop.pointer_position(None, &qx, &qy))
            return "Xwayland has no pointer on its screen";
        return "Xwayland has the pointer at " + std::to_string(qx) + "," + std::to_string(qy);
    }

    void judge_frames(Start &k, int x, int y, int frames, bool until_told);
    std::set<int> shown_;   // what the last frame judge_frames judged showed grown
    void hover_click_and_end(Start &k, Close close);

    xh::Desktop desktop{GetParam().compositor};
    int stale_x_ = -1, stale_y_ = -1;   // where Xwayland had the pointer before the start
};

// Every board frame, each with where Xwayland had the window just before and
// just after it was read, shows grown at most the token under the pointer
// at (x, y) in compositor coordinates (none outside the window), or under a
// place the desktop told Xwayland since the start.  Judged for
// `frames` board frames, or, `until_told`, until Xwayland has the pointer
// there and the frame shows that token grown.
void KorvanteStarts::judge_frames(Start &k, int x, int y, int frames, bool until_told)
{
    int seen = 0;
    bool was_told = false, arrived = false;
    std::string wrong;
    std::set<int> last, want;
    // Until a frame shows the token under the pointer's new place, one may
    // still show what the last judged frame showed: the program draws the
    // move a frame or two after it (as every move on the plain X server).
    const std::set<int> before_the_move = shown_;
    const bool ended = xh::wait_until(
        [&] {
            const bool told_before = told(x, y);
            int qx_before, qy_before, qx_after, qy_after;
            desktop.pointer_position(None, &qx_before, &qy_before);
            const xh::Geometry before = desktop.geometry(k.window);
            const xh::Snapshot shot(desktop.x(), k.window);
            const xh::Geometry after = desktop.geometry(k.window);
            desktop.pointer_position(None, &qx_after, &qy_after);
            const Frame f = read_frame(shot, x - after.x, y - after.y);
            if (!f.board)
                return false;
            ++seen;
            last = f.enlarged;
            std::set<int> allowed = token_under(f, x - before.x, y - before.y);
            want = token_under(f, x - after.x, y - after.y);
            allowed.insert(want.begin(), want.end());
            // A place the desktop told Xwayland since the start is the
            // person's to any X program, even where Xwayland has it wrong
            // (weston 10's, off by where its window manager first put the
            // frame, until the pointer moves).
            for (auto [qx, qy] : {std::pair<int, int>{qx_before, qy_before}, {qx_after, qy_after}})
                if (qx != stale_x_ || qy != stale_y_)
                    for (const xh::Geometry &at : {before, after})
                        for (int i : token_under(f, qx - at.x, qy - at.y))
                            allowed.insert(i);
            if (!arrived)
                allowed.insert(before_the_move.begin(), before_the_move.end());
            arrived = arrived || last == want;
            for (int i : last)
                if (!allowed.count(i)) {
                    wrong = "board frame " + std::to_string(seen) + " from the map shows " + cells(last) +
                            " grown; the pointer at " + std::to_string(x - after.x) + "," +
                            std::to_string(y - after.y) + " in the window at " + std::to_string(after.x) + "," +
                            std::to_string(after.y) + " is over " + cells(want) + "; " + xwayland_pointer();
                    return true;
                }
            was_told = was_told || told_before;
            return until_told ? was_told && last == want : seen >= frames;
        },
        kTimeoutMs, 5);
    shown_ = last;
    ASSERT_EQ(wrong, "");
    ASSERT_TRUE(ended) << (seen ? "" : "no board frame: " + k.program.err()) << "after " << seen
                       << " board frames, " << cells(last) << " grown, the pointer over " << cells(want)
                       << " at " << x << "," << y << "; " << xwayland_pointer();
}

// The hand moves over the board: tokens (at their centres and just inside
// their corners), an empty cell, the gap between cells, off the board, out
// of the window and back; then a held click, then the end: Esc, or the close
// button of the frame.  Each move as on the plain X server.
void KorvanteStarts::hover_click_and_end(Start &k, Close close)
{
    const xh::Geometry g = desktop.geometry(k.window);
    const Frame f = read_frame(xh::Snapshot(desktop.x(), k.window), -100, -100);
    std::set<int> shown = f.enlarged;
    std::vector<int> tokens;
    for (int i = 0; i < kCells; ++i)
        if (f.token[i])
            tokens.push_back(i);
    ASSERT_GE(tokens.size(), 2u);
    int empty = -1;
    for (int i = 0; i < kCells && empty < 0; ++i)
        if (!f.token[i])
            empty = i;
    const int a = tokens.front(), b = tokens.back(), c = tokens[tokens.size() / 2],
              d = tokens[tokens.size() / 4], e = tokens[tokens.size() * 3 / 4];
    ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, cx(a) + 30, cy(a) + 30));
    if (empty >= 0) {
        ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, cx(empty) + 30, cy(empty) + 30));
    }
    ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, cx(b) + 1, cy(b) + 1));
    ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, cx(b) + 61, cy(b) + 30));
    ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, cx(c) + 59, cy(c) + 59));
    ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, 800, 300));
    // The pointer a person sees is drawn over the window, here where the
    // window's own pixels around it never change; the rest of the screen is
    // the window as it is.
    EXPECT_EQ(k.pointer_not_shown(g.x + 800, g.y + 300), "");
    ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, cx(d) + 30, cy(d) + 30));
    // Nested on an X server, mutter 43 and KWin 5.27 may not tell Xwayland
    // that the pointer left a window to the desktop beside it, so no X
    // program can know it did: there the pointer comes in from outside at
    // each start, and leaves only then.
    if (GetParam().compositor == xh::Compositor::Weston) {
        ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, kBesideX, kBesideY, false));
    }
    const int ex = cx(e) + 20, ey = cy(e) + 40;
    ASSERT_NO_FATAL_FAILURE(move_and_see(k, &shown, ex, ey));

    // A left click, held until the program has taken the press.
    const std::string press = "press at " + std::to_string(ex) + "," + std::to_string(ey);
    const std::string active = "active cell: " + std::to_string(e);
    xh::press_button(1);
    EXPECT_TRUE(xh::wait_until([&] { return xh::lines(k.program.out()).size() >= 1; }, kTimeoutMs));
    xh::release_button(1);
    EXPECT_TRUE(xh::wait_until([&] { return xh::lines(k.program.out()).size() >= 2; }, kTimeoutMs));
    if (close == Close::Esc) {
        // Once the desktop gives it the keys (as its title bar shows a
        // person), held until the program has ended.
        ASSERT_TRUE(xh::wait_until([&] { return desktop.has_keyboard(k.window); }, kTimeoutMs))
            << "the desktop did not give the window the keys after a click on it";
        xh::press_key(XK_Escape);
        const bool ended = k.program.wait_exit(kTimeoutMs);
        xh::release_key(XK_Escape);
        ASSERT_TRUE(ended) << "Esc did not end it";
    } else {
        // The close button, at the right end of the frame's title bar.
        // It acts on the release, as a person's click ends.
        const bool weston = GetParam().compositor == xh::Compositor::Weston;
        desktop.move_pointer(g.x + g.width - (weston ? 14 : 18), g.y - (weston ? 14 : 19));
        xh::press_button(1);
        xh::release_button(1);
        ASSERT_TRUE(k.program.wait_exit(kTimeoutMs)) << "the close button did not end it";
    }
    EXPECT_EQ(k.program.exit_status(), 0);
    EXPECT_EQ(xh::lines(k.program.out()), (std::vector<std::string>{press, active, active}));
    EXPECT_EQ(k.program.err(), "");
    // (Only weston's log holds the protocol.)
    if (GetParam().compositor == xh::Compositor::Weston) {
        EXPECT_EQ(k.pointer_locks(), std::vector<std::string>{});
    }
}

void KorvanteStarts::start(int x, int y, Close close)
{
    // The pointer rests where the start begins; Xwayland has it elsewhere.
    desktop.move_pointer(x, y);
    ASSERT_FALSE(told(x, y)) << "Xwayland already has the pointer where it is";
    const std::string stale = xwayland_pointer();
    desktop.pointer_position(None, &stale_x_, &stale_y_);
    shown_.clear();   // a new program: nothing shown yet
    Start k(desktop, KORVANTE_PATH, kCaption);
    ASSERT_NE(k.window, None) << "no window titled \"" << kCaption << "\"\n" << k.program.err();
    const bool over = GetParam().pointer == PointerAtStart::OverTheWindow;
    // From the map on, with the pointer resting.
    ASSERT_NO_FATAL_FAILURE(judge_frames(k, x, y, kRestingFrames, false)) << "(before the start, " << stale << ")";
    const xh::Geometry g = desktop.geometry(k.window);
    const bool inside = x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height;
    ASSERT_EQ(inside, over) << "the window opened at " << g.x << "," << g.y;
    // The hand moves a pixel: now the desktop tells Xwayland, and the token
    // under the pointer grows.  From outside, the pointer comes in.
    const int hand_x = over ? x + 1 : kOverX, hand_y = over ? y : kOverY;
    desktop.move_pointer(hand_x, hand_y);
    ASSERT_NO_FATAL_FAILURE(judge_frames(k, hand_x, hand_y, 0, true));
    ASSERT_NO_FATAL_FAILURE(hover_click_and_end(k, close));
}

TEST_P(KorvanteStarts, NoTokenButTheOneUnderThePointerGrowsFromTheMapOn)
{
    const bool over = GetParam().pointer == PointerAtStart::OverTheWindow;
    const int x = over ? kOverX : kBesideX, y = over ? kOverY : kBesideY;
    {
        SCOPED_TRACE("on an Xwayland that has never seen the pointer");
        ASSERT_NO_FATAL_FAILURE(start(x, y, Close::CloseButton));
    }
    {
        // That one ended with the pointer over its close button.
        SCOPED_TRACE("after a korvante closed with the pointer over it");
        ASSERT_NO_FATAL_FAILURE(start(x, y, Close::Esc));
    }
    {
        // That one ended with the pointer over its board; another X window
        // had it since.
        SCOPED_TRACE("after another X window had the pointer over where the window opens");
        ASSERT_TRUE(desktop.show_pointer_to_xwayland(kStaleX, kStaleY, kTimeoutMs)) << "Xwayland did not see the pointer";
        ASSERT_NO_FATAL_FAILURE(start(x, y, Close::Esc));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, KorvanteStarts,
    ::testing::Values(DesktopStart{xh::Compositor::Weston, PointerAtStart::OverTheWindow},
                      DesktopStart{xh::Compositor::Weston, PointerAtStart::OutsideTheWindow},
                      DesktopStart{xh::Compositor::Mutter, PointerAtStart::OverTheWindow},
                      DesktopStart{xh::Compositor::Mutter, PointerAtStart::OutsideTheWindow},
                      DesktopStart{xh::Compositor::KWin, PointerAtStart::OverTheWindow},
                      DesktopStart{xh::Compositor::KWin, PointerAtStart::OutsideTheWindow}),
    [](const ::testing::TestParamInfo<DesktopStart> &info) {
        return std::string(xh::name(info.param.compositor)) +
               (info.param.pointer == PointerAtStart::OverTheWindow ? "_OverTheWindow" : "_OutsideTheWindow");
    });

// ---- both programs: the pointer, and the ways out -------------------------------

struct Ending {
    const char *name;
    const char *path;
    const programs::Windowed *program;
    bool close_button;   // else its ending key
};

void PrintTo(const Ending &e, std::ostream *os)
{
    *os << e.name;
}

// lumoarray_all's start: a disc at the centre of one of its 9 x 9 cells.
bool shows_the_start(const xh::Snapshot &s)
{
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c)
            if (s.at(r * 60 + 25, c * 60 + 25) == xh::rgb(10, 25, 111))
                return true;
    return false;
}

class EndingsOnWeston : public ::testing::TestWithParam<Ending> {};

// Started with the pointer over where its window opens, the program shows a
// pointer over the window and leaves it where it was; the frame's close
// button (and, for lumoarray_all, a key) ends it with status 0.
TEST_P(EndingsOnWeston, ThePointerIsShownAndNotMovedAndTheProgramEndsWithStatusZero)
{
    const Ending &c = GetParam();
    xh::Desktop w(xh::Compositor::Weston);
    ASSERT_EQ(w.failure(), "");
    ASSERT_TRUE(w.show_pointer_to_xwayland(kOverX, kOverY, kTimeoutMs)) << "Xwayland did not see the pointer";
    Start s(w, c.path, c.program->caption);
    ASSERT_NE(s.window, None) << "no window titled \"" << c.program->caption << "\"\n" << s.program.err();
    // Up, and still: korvante shows its board, lumoarray_all its whole
    // picture (the start's disc is drawn last).
    const bool korvante = c.program == &programs::korvante;
    ASSERT_TRUE(xh::wait_until(
        [&] {
            xh::Snapshot shot(w.x(), s.window);
            return korvante ? read_frame(shot, -100, -100).board : shows_the_start(shot);
        },
        kTimeoutMs))
        << s.program.err();
    ASSERT_EQ(s.placed(kOverX, kOverY), "");
    const xh::Geometry g = w.geometry(s.window);
    int qx, qy;
    EXPECT_EQ(s.pointer_moved_at_start(kOverX, kOverY, &qx, &qy), "");
    // Moved over the window's black right-hand part, where its pixels never
    // change, the pointer shows there.  (Until the pointer moves, weston may
    // go on showing the desktop's pointer over a window that opened under it.)
    const int bx = g.x + g.width - 100, by = g.y + 300;
    w.move_pointer(bx, by);
    EXPECT_EQ(s.pointer_not_shown(bx, by), "");

    if (c.close_button) {
        // The close button, at the right end of the frame's title bar.
        w.move_pointer(g.x + g.width - 14, g.y - 14);
        xh::press_button(1);
        xh::release_button(1);
        EXPECT_TRUE(s.program.wait_exit(kTimeoutMs)) << "the close button did not end it";
    } else {
        xh::press_key(c.program->ending_key);
        EXPECT_TRUE(s.program.wait_exit(kTimeoutMs)) << "a key did not end it";
        xh::release_key(c.program->ending_key);
    }
    EXPECT_EQ(s.program.exit_status(), 0);
    EXPECT_EQ(s.program.err(), "");
    EXPECT_EQ(s.pointer_locks(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, EndingsOnWeston,
                         ::testing::Values(Ending{"KorvanteCloseButton", KORVANTE_PATH, &programs::korvante, true},
                                           Ending{"LumoarrayAllCloseButton", LUMOARRAY_ALL_PATH, &programs::lumoarray_all, true},
                                           Ending{"LumoarrayAllKey", LUMOARRAY_ALL_PATH, &programs::lumoarray_all, false}),
                         [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });

} // namespace
