// What the tests know of the programs, each fact once: a windowed program's
// file, caption, window and ending key; korvante's board (its layout, and the
// picture a dealt board shows with a token grown or none); lumoarray_all's
// picture of a search.  The X11 suites, board_test (in-process), the Windows
// checks and the cross checks all judge by these.
#ifndef TESTS_PROGRAMS_H
#define TESTS_PROGRAMS_H

#include "xharness.h"   // first: GoogleTest before Xlib; xh::Colour, KeySym
#include "search.h"
#include "under_test.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace programs {

// A windowed program as a person meets it.
struct Windowed {
    const char *name;      // its file: bin/NAME, usr/games/NAME, NAME.exe
    const char *caption;   // the window's title
    int width, height;     // client area
    KeySym ending_key;     // the key that ends it
};

inline const Windowed korvante = {"korvante", "KORVANTE | ver. 20130402 | ulmaren", 900, 700, XK_Escape};
// Its title is the library's default: the program's name.
inline const Windowed lumoarray_all = {"lumoarray_all", "lumoarray_all", 800, 600, XK_space};

#ifdef LUMO_BIN_DIR
// The program this tree built, or its namesake in LUMO_PROGRAMS (under_test.h).
inline std::string path(const char *name)
{
    return under_test::program(std::string(LUMO_BIN_DIR) + "/" + name);
}
inline std::string path(const Windowed &program) { return path(program.name); }
#endif

// A disc drawn with radius r covers every pixel within r of its centre and
// none r + 1 or farther; between, the rasteriser decides.
enum class Disc { Inside, Rim, Outside };
inline Disc in_disc(int dx, int dy, int r)
{
    const int d2 = dx * dx + dy * dy;
    return d2 <= r * r ? Disc::Inside : d2 < (r + 1) * (r + 1) ? Disc::Rim : Disc::Outside;
}

// Where a person's pointer at (px, py) may cover the window's pixels: its
// image, down and to the right of its hot spot.
inline bool under_pointer(int x, int y, int px, int py)
{
    return x >= px - 2 && x <= px + 20 && y >= py - 2 && y <= py + 26;
}

// What differs between a picture and the colours wanted at probed points; ""
// when they agree.
struct Probe {
    int x, y;
    xh::Colour want;
};

// ---- korvante's board -------------------------------------------------------

namespace board {

const int kRows = 7, kCols = 11, kCells = kRows * kCols;
const int kCellSize = 60;   // a square spans its corner .. corner + 60, both edges drawn
const int kPitch = 62;      // corner to corner: the square and a 1-pixel gap
const int kOrigin = 22;     // the first cell's corner
const int kTokenRadius = 20, kHoverRadius = kCellSize / 2;

inline int cx(int cell) { return cell % kCols * kPitch + kOrigin; }
inline int cy(int cell) { return cell / kCols * kPitch + kOrigin; }
inline int centre_x(int cell) { return cx(cell) + kCellSize / 2; }
inline int centre_y(int cell) { return cy(cell) + kCellSize / 2; }

// The cell whose square a point is strictly inside (its border rows and
// columns belong to none), or -1: the cell a press there clicks, the token
// the pointer there grows.
inline int cell_at(int x, int y)
{
    for (int i = 0; i < kCells; ++i)
        if (cx(i) < x && x < cx(i) + kCellSize && cy(i) < y && y < cy(i) + kCellSize)
            return i;
    return -1;
}

// A point off the board in the window, where the pointer grows no token.
const int kOffX = 880, kOffY = 680;

inline const xh::Colour kBlack = xh::rgb(0, 0, 0);
inline const xh::Colour kStartUp = xh::rgb(0, 111, 0);   // the window before the first board frame
// By value: 0 is the empty cell's dark-red square, 1..9 the tokens.
inline const xh::Colour kToken[10] = {
    xh::rgb(110, 0, 0),    xh::rgb(0, 0, 255),   xh::rgb(0, 255, 0),   xh::rgb(255, 0, 0),
    xh::rgb(200, 200, 0),  xh::rgb(200, 0, 200), xh::rgb(0, 200, 200), xh::rgb(250, 250, 250),
    xh::rgb(110, 20, 210), xh::rgb(120, 120, 120),
};

// Past its start-up, once its caption is set: the window shows the start-up
// green from before the caption until the first board frame is copied over
// all of it, and never again.
inline bool past_start_up(const xh::Snapshot &shot)
{
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.at(x, y) == kStartUp)
                return false;
    return shot.ok();
}

// The values the program deals from srand(seed): rand() % 10, cell by cell.
inline std::vector<int> dealt(long long seed)
{
    std::srand(static_cast<unsigned>(seed));
    std::vector<int> values(kCells);
    for (int &v : values)
        v = std::rand() % 10;
    return values;
}

// The colour the board with these values shows at (x, y) of the window, the
// token in cell `grown` (-1: none) at its hover radius; false on a disc's
// rim, where the rasteriser decides.
inline bool expected(const std::vector<int> &values, int grown, int x, int y, xh::Colour *want)
{
    *want = kBlack;
    const int col = (x - kOrigin) / kPitch, row = (y - kOrigin) / kPitch;
    if (x < kOrigin || y < kOrigin || col >= kCols || row >= kRows)
        return true;
    const int cell = row * kCols + col, dx = x - cx(cell), dy = y - cy(cell), v = values[cell];
    if (dx > kCellSize || dy > kCellSize)
        return true;   // the gap
    if (v == 0) {
        *want = kToken[0];
        return true;
    }
    const Disc d = in_disc(dx - kCellSize / 2, dy - kCellSize / 2, cell == grown ? kHoverRadius : kTokenRadius);
    if (d == Disc::Inside)
        *want = kToken[v];
    return d != Disc::Rim;
}

// The points a picture of the board is judged at, from a cell's corner: its
// centre; both sides of the resting and the grown disc's rim on each axis;
// between them; the corners; the gaps to the next cells.
inline const int kCellProbes[][2] = {
    {30, 30},
    {10, 30}, {50, 30}, {30, 10}, {30, 50},   // radius 20: inside
    {9, 30},  {51, 30}, {30, 9},  {30, 51},   // 21: outside
    {8, 30},  {52, 30},
    {5, 30},  {55, 30}, {30, 5},  {30, 55},   // 25
    {0, 30},  {60, 30}, {30, 0},  {30, 60},   // 30: the grown disc's rim, on the square's edge
    {1, 1},   {0, 0},   {60, 60}, {60, 0},  {0, 60},
    {61, 30}, {30, 61},
};
// Off the board: beyond the last column and row, the window's far corner.
inline const int kOffBoard[][2] = {{5, 5}, {703, 30}, {30, 455}, {703, 455}, {800, 100}, {100, 600}, {899, 699}};

// The first difference between the window (its client area's corner at ox,
// oy in the shot) and the board, away from a pointer at (px, py); "" when it
// shows the board.
inline std::string wrong(const xh::Snapshot &shot, int ox, int oy, const std::vector<int> &values, int grown,
                         int px = -100, int py = -100)
{
    auto check = [&](int x, int y, const char *where, int cell) -> std::string {
        xh::Colour want;
        if (under_pointer(x, y, px, py) || !expected(values, grown, x, y, &want))
            return "";
        const xh::Colour got = shot.at(ox + x, oy + y);
        if (got == want)
            return "";
        std::ostringstream d;
        if (cell >= 0)
            d << "cell " << cell << " (value " << values[cell] << (cell == grown ? ", grown" : "") << ") at +"
              << x - cx(cell) << ",+" << y - cy(cell);
        else
            d << where << " " << x << "," << y;
        d << ": " << got << ", want " << want;
        return d.str();
    };
    for (int i = 0; i < kCells; ++i)
        for (const auto &p : kCellProbes) {
            const std::string d = check(cx(i) + p[0], cy(i) + p[1], "", i);
            if (!d.empty())
                return d;
        }
    for (const auto &p : kOffBoard) {
        const std::string d = check(p[0], p[1], "off the board at", -1);
        if (!d.empty())
            return d;
    }
    return "";
}

} // namespace board

// ---- lumoarray_all's picture of a search --------------------------------------

namespace grid {

const int kCellSize = 50;   // a square spans its corner .. corner + 50
const int kPitch = 60;      // rows run along x, columns along y

inline const xh::Colour kBlack = xh::rgb(0, 0, 0);
inline const xh::Colour kGround = xh::rgb(11, 11, 11);
inline const xh::Colour kPath = xh::rgb(0, 255, 0);
inline const xh::Colour kNoPath = xh::rgb(255, 0, 0);   // the start and the finish where there is none
inline const xh::Colour kStart = xh::rgb(10, 25, 111);
// An obstacle's disc by its value 1..9; the green component wraps at 255.
inline xh::Colour obstacle(int v) { return xh::rgb(20 * v, 42 * v % 255, 111); }

// The search the program shows for a seed: the grid, the wave and, where
// the wave reached the finish, the path.
inline void search(SEARCH_STATE &s, unsigned seed)
{
    generate_grid(s, seed);
    spread_wave(s);
    if (s.flag_1 == 1)
        trace_path(s);
}

// The colour the picture of the search shows at (x, y); false on a disc's rim.
inline bool expected(const SEARCH_STATE &s, int x, int y, xh::Colour *want)
{
    *want = kBlack;
    const int r = x / kPitch, c = y / kPitch, dx = x % kPitch, dy = y % kPitch;
    if (r >= s.r_max || c >= s.c_max || dx > kCellSize || dy > kCellSize)
        return true;
    const bool start = r == s.ir && c == s.ic, finish = r == s.fr && c == s.fc;
    const int h = kCellSize / 2;
    if (start) {   // its disc over what the cell shows beneath
        const Disc d = in_disc(dx - h, dy - h, h);
        if (d == Disc::Rim)
            return false;
        if (d == Disc::Inside) {
            *want = kStart;
            return true;
        }
    }
    if (s.flag_1 == 1 && s.path_array[r][c] == -1)
        *want = kPath;
    else if (s.flag_1 != 1 && (start || finish))
        *want = kNoPath;
    else if (s.lumoarray[r][c] == 0)
        *want = kGround;
    else {
        const Disc d = in_disc(dx - h, dy - h, h);
        if (d == Disc::Inside)
            *want = obstacle(s.lumoarray[r][c]);
        return d != Disc::Rim;
    }
    return true;
}

// The points the picture is judged at: each cell's centre, corners, the
// middles of its edges (a disc's rim) and the gaps to the right and below;
// every pixel beyond the grid.
inline std::vector<Probe> probes(const SEARCH_STATE &s, int width, int height)
{
    std::vector<Probe> result;
    auto add = [&](int x, int y) {
        xh::Colour want;
        if (expected(s, x, y, &want))
            result.push_back({x, y, want});
    };
    for (int r = 0; r < s.r_max; r++)
        for (int c = 0; c < s.c_max; c++) {
            const int x = r * kPitch, y = c * kPitch;
            add(x + 25, y + 25);
            for (const auto &[dx, dy] : {std::pair{0, 25}, {25, 0}, {kCellSize, 25}, {25, kCellSize}})
                add(x + dx, y + dy);
            for (int dx : {0, kCellSize})
                for (int dy : {0, kCellSize})
                    add(x + dx, y + dy);
            for (int gap = kCellSize + 1; gap < kPitch; gap++) {
                add(x + gap, y + 25);
                add(x + 25, y + gap);
            }
        }
    const int right = (s.r_max - 1) * kPitch + kCellSize, below = (s.c_max - 1) * kPitch + kCellSize;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (x > right || y > below)
                add(x, y);
    return result;
}

// How many probes the window (its corner at ox, oy in the shot) gets wrong,
// and the first; "" when it shows the search.
inline std::string wrong(const xh::Snapshot &shot, int ox, int oy, const std::vector<Probe> &probes)
{
    int n = 0;
    std::ostringstream first;
    for (const Probe &p : probes) {
        const xh::Colour got = shot.at(ox + p.x, oy + p.y);
        if (got != p.want && n++ == 0)
            first << "at " << p.x << "," << p.y << ": " << got << ", want " << p.want;
    }
    return n ? std::to_string(n) + " pixels wrong, first " + first.str() : "";
}

// The pixel that shows the picture is complete: the start's disc, drawn last.
inline bool complete(const xh::Snapshot &shot, int ox, int oy, const SEARCH_STATE &s)
{
    return shot.at(ox + s.ir * kPitch + kCellSize / 2, oy + s.ic * kPitch + kCellSize / 2) == kStart;
}

} // namespace grid

} // namespace programs

#endif
