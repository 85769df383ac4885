#include "search.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

void generate_grid(SEARCH_STATE& s, unsigned seed)
{
    std::srand(seed);
    s.lumoarray.clear();
    s.path_array.clear();

    // Draws that land on an occupied cell do not count; the order of the
    // rand() calls (row, column, then value) fixes the grid for a seed.
    s.cx = 1;
    do {
        s.rr = std::rand() % s.r_max;
        s.rc = std::rand() % s.c_max;
        if (s.lumoarray[s.rr][s.rc] == 0) {
            s.lumoarray[s.rr][s.rc] = std::rand() % s.m_max + 1;
            s.cx++;
            if (s.cx == s.cx_max) {
                s.ir = s.rr;
                s.ic = s.rc;
                s.path_array[s.ir][s.ic] = 1;
            }
        }
    } while (s.cx <= s.cx_max + 1);

    s.fr = s.rr;
    s.fc = s.rc;
    s.lumoarray[s.fr][s.fc] = 0;
}

void spread_wave(SEARCH_STATE& s)
{
    static const int dr[4] = {-1, 0, 1, 0}; // up, left, down, right
    static const int dc[4] = {0, -1, 0, 1};

    // Each sweep expands the cells labelled present_step in row-major order:
    // exactly the cells a scan of the whole grid would meet, without the scan.
    // The counters live in locals, since stores into the grids could alias them.
    const int rows = s.r_max, cols = s.c_max, fr = s.fr, fc = s.fc;
    std::vector<std::pair<int, int>> wave, next;
    wave.reserve(static_cast<std::size_t>(rows) * cols);
    next.reserve(wave.capacity());
    wave.push_back({s.ir, s.ic});

    int present_step = 1, flag_1 = 0, flag_2 = 1;
    do {
        flag_2 = 0;
        next.clear();
        int finished_row = -1; // seeing the finish ends the scan of its row only
        for (const auto& [r, c] : wave) {
            if (r == finished_row)
                continue;
            for (int k = 0; k < 4; k++) {
                const int nr = r + dr[k], nc = c + dc[k];
                if (nr < 0 || nr >= rows || nc < 0 || nc >= cols || s.lumoarray[nr][nc] != 0)
                    continue;
                if (nr == fr && nc == fc) {
                    flag_1 = 1;
                    finished_row = r;
                    break;
                }
                int& label = s.path_array[nr][nc];
                if (label == 0) {
                    label = present_step + 1;
                    flag_2 = 1;
                    next.push_back({nr, nc});
                }
            }
        }
        std::sort(next.begin(), next.end());
        wave.swap(next);
        present_step++;
    } while (flag_1 == 0 && flag_2 == 1);

    s.present_step = present_step;
    s.flag_1 = flag_1;
    s.flag_2 = flag_2;
}

void trace_path(SEARCH_STATE& s)
{
    static const int dr[4] = {-1, 1, 0, 0}; // up, down, left, right
    static const int dc[4] = {0, 0, -1, 1};

    int r = s.fr, c = s.fc;
    s.path_array[r][c] = -1;
    for (s.step = s.present_step; s.step >= 2; s.step--) {
        for (int k = 0; k < 4; k++) {
            const int nr = r + dr[k], nc = c + dc[k];
            if (nr < 0 || nr >= s.r_max || nc < 0 || nc >= s.c_max)
                continue;
            if (s.path_array[nr][nc] == s.step - 1) {
                r = nr;
                c = nc;
                s.path_array[r][c] = -1;
                break;
            }
        }
    }
}
