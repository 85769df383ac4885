// See pictures.h.
#include "pictures.h"

namespace pictures {

std::string korvante_wrong(const xh::Snapshot &shot, int ox, int oy, long long seed, int px, int py)
{
    namespace board = programs::board;
    // The same deal the program makes for this seed; a value of 0 marks a cell without a token.
    const std::vector<int> values = board::dealt(seed);
    const int under = board::cell_at(px, py);
    // The sign test comes first so a negative cell never indexes values; off the board or over an
    // empty cell, -1 goes on instead.
    return board::wrong(shot, ox, oy, values, under >= 0 && values[under] ? under : -1);
}

std::string lumoarray_all_wrong(const xh::Snapshot &shot, int ox, int oy, long long seed)
{
    SEARCH_STATE s;
    programs::grid::search(s, static_cast<unsigned>(seed));
    return programs::grid::wrong(shot, ox, oy,
                                 programs::grid::probes(s, programs::lumoarray_all.width, programs::lumoarray_all.height));
}

} // namespace pictures
