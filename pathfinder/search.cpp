#include "search.h"

#include <cstdlib>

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

    s.present_step = 1;
    s.flag_1 = 0;
    s.flag_2 = 1;
    do {
        s.flag_2 = 0;
        for (int r = 0; r < s.r_max; r++) {
            // Seeing the finish ends the scan of this row only; later rows of
            // the same sweep still expand.
            bool row_done = false;
            for (int c = 0; c < s.c_max && !row_done; c++) {
                if (s.path_array[r][c] != s.present_step)
                    continue;
                for (int k = 0; k < 4; k++) {
                    const int nr = r + dr[k], nc = c + dc[k];
                    if (nr < 0 || nr >= s.r_max || nc < 0 || nc >= s.c_max || s.lumoarray[nr][nc] != 0)
                        continue;
                    if (nr == s.fr && nc == s.fc) {
                        s.flag_1 = 1;
                        row_done = true;
                        break;
                    }
                    if (s.path_array[nr][nc] == 0) {
                        s.path_array[nr][nc] = s.present_step + 1;
                        s.flag_2 = 1;
                    }
                }
            }
        }
        s.present_step++;
    } while (s.flag_1 == 0 && s.flag_2 == 1);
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
