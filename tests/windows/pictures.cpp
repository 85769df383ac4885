// See pictures.h.
#include "pictures.h"

#include "search.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace pictures {

const xh::Colour kBlack = xh::rgb(0, 0, 0);
const xh::Colour kToken[10] = {
    xh::rgb(110, 0, 0),     xh::rgb(0, 0, 255),   xh::rgb(0, 255, 0),    xh::rgb(255, 0, 0),
    xh::rgb(200, 200, 0),   xh::rgb(200, 0, 200), xh::rgb(0, 200, 200),  xh::rgb(250, 250, 250),
    xh::rgb(110, 20, 210),  xh::rgb(120, 120, 120),
};

std::vector<int> dealt(long long seed)
{
    std::srand(static_cast<unsigned>(seed));
    std::vector<int> values(kCells);
    for (int &v : values)
        v = std::rand() % 10;
    return values;
}

int cell_at(int x, int y)
{
    for (int i = 0; i < kCells; ++i)
        if (cx(i) < x && x < cx(i) + 60 && cy(i) < y && y < cy(i) + 60)
            return i;
    return -1;
}

std::string korvante_wrong(const xh::Snapshot &shot, int ox, int oy, const std::vector<int> &values, int hovered)
{
    struct Probe {
        int dx, dy;
        bool token_colour;   // else black
    };
    // Centre and both sides of a radius-20 disc, a corner of the square and
    // the gaps to the next cells.
    static const Probe disc[] = {{30, 30, true}, {11, 30, true}, {49, 30, true}, {30, 11, true},
                                 {8, 30, false}, {52, 30, false}, {1, 1, false},  {61, 30, false},
                                 {30, 61, false}};
    for (int i = 0; i < kCells; ++i) {
        const int v = values[i];
        for (const Probe &p : disc) {
            xh::Colour want = p.token_colour ? kToken[v] : kBlack;
            if (i == hovered && (p.dx == 8 || p.dx == 52))   // inside the radius-30 disc
                want = kToken[v];
            if (v == 0)   // a dark-red square including its far edge
                want = p.dx <= 60 && p.dy <= 60 ? kToken[0] : kBlack;
            const xh::Colour got = shot.at(ox + cx(i) + p.dx, oy + cy(i) + p.dy);
            if (got != want) {
                std::ostringstream d;
                d << "cell " << i << " (value " << v << ") at +" << p.dx << ",+" << p.dy << ": " << got
                  << ", want " << want;
                return d.str();
            }
        }
    }
    // Black past the board, to the client area's far corner.
    for (auto [x, y] : {std::pair{800, 100}, {100, 600}, {899, 699}})
        if (shot.at(ox + x, oy + y) != kBlack)
            return "at " + std::to_string(x) + "," + std::to_string(y) + ": not black";
    return "";
}

std::string lumoarray_all_wrong(const xh::Snapshot &shot, int ox, int oy, long long seed)
{
    SEARCH_STATE s;
    generate_grid(s, static_cast<unsigned>(seed));
    spread_wave(s);
    if (s.flag_1 == 1)
        trace_path(s);

    const xh::Colour ground = xh::rgb(11, 11, 11), path = xh::rgb(0, 255, 0), red = xh::rgb(255, 0, 0),
                     start = xh::rgb(10, 25, 111);
    struct Probe {
        int x, y;
        xh::Colour want;
    };
    std::vector<Probe> probes;
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++) {
            const int x = r * 60, y = c * 60, v = s.lumoarray[r][c];   // rows along x
            const bool is_start = r == s.ir && c == s.ic, is_finish = r == s.fr && c == s.fc;
            xh::Colour square = ground;
            bool disc = false;
            if (s.flag_1 == 1 && s.path_array[r][c] == -1)
                square = path;
            else if (s.flag_1 != 1 && (is_start || is_finish))
                square = red;
            else if (v != 0)
                disc = true;
            const xh::Colour centre = is_start ? start : disc ? xh::rgb(20 * v, (42 * v) % 255, 111) : square;
            probes.push_back({x + 25, y + 25, centre});
            probes.push_back({x + 50, y + 50, disc ? kBlack : square});
            probes.push_back({x + 55, y + 25, kBlack});
        }
    for (auto [x, y] : {std::pair{600, 100}, {100, 560}, {799, 599}})
        probes.push_back({x, y, kBlack});

    for (const Probe &pr : probes)
        if (shot.at(ox + pr.x, oy + pr.y) != pr.want) {
            std::ostringstream d;
            d << "at " << pr.x << "," << pr.y << ": " << shot.at(ox + pr.x, oy + pr.y) << ", want " << pr.want;
            return d.str();
        }
    return "";
}

} // namespace pictures
