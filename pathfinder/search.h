// Grid path-finder core: a random 9 x 9 grid with obstacles, a start and a
// finish, Lee's breadth-first wave from the start and a shortest path traced
// back from the finish. No input or output of its own: both front ends
// (lumoarray, lumoarray_all) and the tests drive it through SEARCH_STATE.
#ifndef PATHFINDER_SEARCH_H
#define PATHFINDER_SEARCH_H

#include <cstddef>
#include <vector>

// A row-major grid of ints addressed as grid[row][column].
class GRID {
public:
    GRID(int rows, int cols) : cols_(cols), cells_(static_cast<std::size_t>(rows) * cols, 0) {}
    int* operator[](int r) { return &cells_[static_cast<std::size_t>(r) * cols_]; }
    const int* operator[](int r) const { return &cells_[static_cast<std::size_t>(r) * cols_]; }
    void clear() { cells_.assign(cells_.size(), 0); }

private:
    int cols_;
    std::vector<int> cells_;
};

struct SEARCH_STATE {
    explicit SEARCH_STATE(int rows = 9, int cols = 9)
        : r_max(rows), c_max(cols), lumoarray(rows, cols), path_array(rows, cols) {}

    int r_max;
    int c_max;
    int m_max = 9;   // obstacles carry 1 .. m_max
    int cx_max = 30; // placement count at which the start is chosen
    GRID lumoarray;  // 0 = free ground, 1..9 = obstacle value
    GRID path_array; // 0 = unvisited, k = wave label, -1 = on the traced path
    int cx = 0;      // placement counter
    int rr = 0, rc = 0;  // last random pick
    int ir = 0, ic = 0;  // start
    int fr = 0, fc = 0;  // finish
    int present_step = 0;
    int flag_1 = 0;  // the wave reached the finish
    int flag_2 = 0;  // the last sweep labelled a new cell
    int step = 0;    // label being left while tracing back
};

// Seeds rand() with `seed` (the programs pass time(0)), clears both grids and
// places 29 obstacles, the start (29th placement) and the finish (31st).
void generate_grid(SEARCH_STATE& s, unsigned seed);

// Labels reachable cells sweep by sweep; flag_1 = 1 when the finish was seen.
void spread_wave(SEARCH_STATE& s);

// Marks one shortest path, finish to start, with -1. Call only when flag_1 is 1.
void trace_path(SEARCH_STATE& s);

#endif
