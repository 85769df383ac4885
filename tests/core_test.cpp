// The search core on hand-laid grids (exact labels and paths) and over many
// random seeds (invariants checked against an independent breadth-first search).
#include "search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <queue>
#include <set>
#include <string>
#include <vector>

namespace {

// Lays a grid from text rows: '.' free, '#' obstacle, 'I' start, 'F' finish.
// The start keeps an obstacle value, as generated grids do.
SEARCH_STATE lay(const std::vector<std::string>& rows)
{
    SEARCH_STATE s(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (int r = 0; r < s.r_max; r++)
        for (int c = 0; c < s.c_max; c++) {
            const char ch = rows[r][c];
            s.lumoarray[r][c] = (ch == '#' || ch == 'I') ? 5 : 0;
            if (ch == 'I') {
                s.ir = r;
                s.ic = c;
                s.path_array[r][c] = 1;
            }
            if (ch == 'F') {
                s.fr = r;
                s.fc = c;
            }
        }
    return s;
}

std::vector<std::vector<int>> labels(const SEARCH_STATE& s)
{
    std::vector<std::vector<int>> out(s.r_max);
    for (int r = 0; r < s.r_max; r++)
        out[r].assign(s.path_array[r], s.path_array[r] + s.c_max);
    return out;
}

using Labels = std::vector<std::vector<int>>;

} // namespace

TEST(Wave, FinishNextToStartIsReachedInTheFirstSweep)
{
    SEARCH_STATE s = lay({"...",
                          "FI.",
                          "..."});
    spread_wave(s);
    EXPECT_EQ(s.flag_1, 1);
    EXPECT_EQ(s.present_step, 2);
    // Neighbours go up, left, down, right: the finish on the left ends the
    // scan after "up" was labelled; down and right are never looked at.
    EXPECT_EQ(labels(s), (Labels{{0, 2, 0}, {0, 1, 0}, {0, 0, 0}}));

    trace_path(s);
    EXPECT_EQ(labels(s), (Labels{{0, 2, 0}, {-1, -1, 0}, {0, 0, 0}}));
}

TEST(Wave, BoxedInStartStopsAfterOneSweep)
{
    SEARCH_STATE s = lay({"#I#.",
                          ".#..",
                          "...F"});
    spread_wave(s);
    EXPECT_EQ(s.flag_1, 0);
    EXPECT_EQ(s.present_step, 2);
    EXPECT_EQ(labels(s), (Labels{{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
}

TEST(Wave, BoxedInFinishLeavesTheWholeRegionLabelled)
{
    SEARCH_STATE s = lay({"I..#.",
                          ".#.#.",
                          "...#F",
                          "####."});
    spread_wave(s);
    EXPECT_EQ(s.flag_1, 0);
    EXPECT_EQ(labels(s), (Labels{{1, 2, 3, 0, 0},
                                 {2, 0, 4, 0, 0},
                                 {3, 4, 5, 0, 0},
                                 {0, 0, 0, 0, 0}}));
    EXPECT_EQ(s.present_step, 6); // the sweep of 5 labelled nothing
}

TEST(Wave, SeeingTheFinishEndsOnlyThatRowOfTheSweep)
{
    SEARCH_STATE s = lay({".....",
                          ".F...",
                          "..I..",
                          ".....",
                          "....."});
    spread_wave(s);
    EXPECT_EQ(s.flag_1, 1);
    EXPECT_EQ(s.present_step, 3);
    // Sweep 2: (1,2) labels up, then sees the finish on its left, which ends
    // row 1 before its right neighbour is labelled. (2,1) sees the finish
    // first, so (2,1)'s other neighbours and (2,3) are skipped; row 3 still
    // expands in full.
    EXPECT_EQ(labels(s), (Labels{{0, 0, 3, 0, 0},
                                 {0, 0, 2, 0, 0},
                                 {0, 2, 1, 2, 0},
                                 {0, 3, 2, 3, 0},
                                 {0, 0, 3, 0, 0}}));

    trace_path(s);
    EXPECT_EQ(labels(s), (Labels{{0, 0, 3, 0, 0},
                                 {0, -1, 2, 0, 0},
                                 {0, -1, -1, 2, 0},
                                 {0, 3, 2, 3, 0},
                                 {0, 0, 3, 0, 0}}));
}

// The wave must meet the cells of each sweep in the order a scan of the whole
// grid would, row by row and column by column: the finish ends the scan of
// its row there, so which cells of that row still expand depends on it.
TEST(Wave, ExpandsEachSweepInWholeGridScanOrder)
{
    struct Case {
        const char* order;
        std::vector<std::string> grid;
        int present_step;
        Labels labels;
    };
    const Case cases[] = {
        // Sweep 2 meets (0,1), (1,0), (2,1), (1,2) in the order they were
        // labelled; the scan meets (1,2) in row 1, after (1,0) saw the finish,
        // and leaves it unexpanded, so (2,2) stays 0.
        {"rows in order",
         {"...",
          ".I.",
          "F.."},
         3,
         {{3, 2, 3},
          {2, 1, 2},
          {0, 2, 0}}},
        // Sweep 3 labels (1,2) before (1,0); the scan meets (1,0) first, which
        // sees the finish below it and ends row 1 before (1,2).
        {"columns in order within a row",
         {"#I.",
          "...",
          "F.."},
         4,
         {{0, 1, 2},
          {3, 2, 3},
          {0, 3, 0}}},
    };
    for (const Case& c : cases) {
        SEARCH_STATE s = lay(c.grid);
        spread_wave(s);
        EXPECT_EQ(s.flag_1, 1) << c.order;
        EXPECT_EQ(s.present_step, c.present_step) << c.order;
        EXPECT_EQ(labels(s), c.labels) << c.order;
    }
}

// Where several shortest paths exist, each step back from the finish takes
// the first neighbour one label lower in the order up, down, left, right.
TEST(Trace, PrefersUpThenDownThenLeftThenRight)
{
    struct Case {
        const char* choice;
        std::vector<std::string> grid;
        Labels traced;
    };
    const Case cases[] = {
        {"up over left",
         {"I..",
          "...",
          "..F"},
         {{-1, -1, -1},
          {2, 3, -1},
          {3, 4, -1}}},
        {"down over left",
         {"..F",
          "...",
          "I.."},
         {{3, 4, -1},
          {2, 3, -1},
          {-1, -1, -1}}},
        {"left over right",
         {".F.",
          ".#.",
          ".I."},
         {{-1, -1, 4},
          {-1, 0, 3},
          {-1, -1, 2}}},
    };
    for (const Case& c : cases) {
        SEARCH_STATE s = lay(c.grid);
        spread_wave(s);
        ASSERT_EQ(s.flag_1, 1) << c.choice;
        ASSERT_EQ(s.present_step, 5) << c.choice;
        trace_path(s);
        EXPECT_EQ(labels(s), c.traced) << c.choice;
    }
}

// ---- invariants over many seeds ---------------------------------------------

namespace {

// Moves from the start to every free cell; -1 where no path exists.
std::vector<std::vector<int>> bfs_distances(const SEARCH_STATE& s)
{
    std::vector<std::vector<int>> dist(s.r_max, std::vector<int>(s.c_max, -1));
    std::queue<std::pair<int, int>> todo;
    dist[s.ir][s.ic] = 0;
    todo.push({s.ir, s.ic});
    while (!todo.empty()) {
        auto [r, c] = todo.front();
        todo.pop();
        const int moves[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (auto& m : moves) {
            const int nr = r + m[0], nc = c + m[1];
            if (nr < 0 || nr >= s.r_max || nc < 0 || nc >= s.c_max)
                continue;
            if (s.lumoarray[nr][nc] != 0 || dist[nr][nc] >= 0)
                continue;
            dist[nr][nc] = dist[r][c] + 1;
            todo.push({nr, nc});
        }
    }
    return dist;
}

// Returns an empty string when every invariant holds, else what broke.
std::string check_run(unsigned seed, bool& found_path)
{
    SEARCH_STATE s;
    generate_grid(s, seed);

    int placed = 0;
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++) {
            const int v = s.lumoarray[r][c];
            if (v < 0 || v > 9)
                return "obstacle value out of range";
            placed += v != 0;
            if (s.path_array[r][c] != ((r == s.ir && c == s.ic) ? 1 : 0))
                return "labels not cleared after generation";
        }
    // 29 obstacles plus the start keep their values; the finish was placed too.
    if (placed != 30)
        return "expected 30 valued cells, got " + std::to_string(placed);
    if (s.lumoarray[s.ir][s.ic] == 0)
        return "start lost its placement value";
    if (s.lumoarray[s.fr][s.fc] != 0)
        return "finish is not free";
    if (s.ir == s.fr && s.ic == s.fc)
        return "start and finish coincide";

    const auto dist = bfs_distances(s);
    spread_wave(s);
    const int finish_dist = dist[s.fr][s.fc];
    if (s.flag_1 != (finish_dist >= 0 ? 1 : 0))
        return "flag_1 disagrees with reachability";
    if (s.flag_1 && s.present_step != finish_dist + 1)
        return "present_step is not the finish's label";

    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++) {
            const int label = s.path_array[r][c];
            const bool finish = r == s.fr && c == s.fc;
            if (finish || (r == s.ir && c == s.ic)) {
                if (label != (finish ? 0 : 1))
                    return "start or finish relabelled";
                continue;
            }
            if (label != 0 && label != dist[r][c] + 1)
                return "label is not the distance + 1";
            // Every sweep before the last one ran in full.
            const bool must_be_reached = dist[r][c] >= 0 && (!s.flag_1 || dist[r][c] + 1 < s.present_step);
            if (must_be_reached && label == 0)
                return "reachable cell left unlabelled";
        }

    found_path = s.flag_1 == 1;
    if (!found_path)
        return "";
    trace_path(s);
    int on_path = 0;
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++)
            on_path += s.path_array[r][c] == -1;
    if (on_path != s.present_step)
        return "path length " + std::to_string(on_path) + " != present_step";
    // Walk the marked cells from the finish: each step must reach exactly one
    // unvisited marked neighbour until the start.
    std::vector<std::vector<bool>> seen(9, std::vector<bool>(9, false));
    int r = s.fr, c = s.fc;
    seen[r][c] = true;
    for (int walked = 1; walked < on_path; walked++) {
        int next = 0, nr0 = -1, nc0 = -1;
        const int moves[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (auto& m : moves) {
            const int nr = r + m[0], nc = c + m[1];
            if (nr >= 0 && nr < 9 && nc >= 0 && nc < 9 && s.path_array[nr][nc] == -1 && !seen[nr][nc]) {
                next++;
                nr0 = nr;
                nc0 = nc;
            }
        }
        if (next != 1)
            return "path is not a simple chain";
        r = nr0;
        c = nc0;
        seen[r][c] = true;
    }
    if (r != s.ir || c != s.ic)
        return "path does not end on the start";
    return "";
}

} // namespace

TEST(Invariants, HoldForManySeeds)
{
    const unsigned runs = 100000;
    unsigned with_path = 0;
    for (unsigned seed = 0; seed < runs; seed++) {
        bool found_path = false;
        const std::string broken = check_run(seed, found_path);
        ASSERT_EQ(broken, "") << "seed " << seed;
        with_path += found_path;
    }
    // Both outcomes must have been exercised.
    EXPECT_GT(with_path, 0u);
    EXPECT_LT(with_path, runs);
}

// The seed alone fixes the grid: the same seed gives the same grid again,
// also after other seeds and in a state left over from a search, and
// different seeds give different grids.
TEST(Invariants, TheSeedFixesTheGrid)
{
    const auto grid_of = [](const SEARCH_STATE& s) {
        std::string g;
        for (int r = 0; r < 9; r++)
            for (int c = 0; c < 9; c++)
                g += static_cast<char>('0' + s.lumoarray[r][c]);
        return g + " I" + std::to_string(s.ir) + std::to_string(s.ic) + " F" + std::to_string(s.fr) +
               std::to_string(s.fc);
    };
    // From 1: glibc's srand takes 0 as 1.
    const unsigned seeds = 100;
    std::set<std::string> distinct;
    std::vector<std::string> first(seeds + 1);
    for (unsigned seed = 1; seed <= seeds; seed++) {
        SEARCH_STATE s;
        generate_grid(s, seed);
        first[seed] = grid_of(s);
        distinct.insert(first[seed]);
    }
    EXPECT_EQ(distinct.size(), seeds) << "different seeds gave the same grid";

    SEARCH_STATE used;
    for (unsigned seed = seeds; seed >= 1; seed--) {
        generate_grid(used, seed);
        ASSERT_EQ(grid_of(used), first[seed]) << "seed " << seed;
        spread_wave(used);
        if (used.flag_1)
            trace_path(used);
    }
}
