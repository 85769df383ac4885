// What lumoarray's report and the windowed programs' pictures need on Windows
// beyond the shared model (tests/programs.h): the Microsoft generator's
// seeds, as the checks start the programs at a clock's second.
#ifndef TESTS_WINDOWS_PICTURES_H
#define TESTS_WINDOWS_PICTURES_H

#include "programs.h"

#include <string>
#include <vector>

namespace pictures {

// korvante's board for that second, the token under the pointer at (px, py)
// of the client area grown from the first frame; "" when the client area
// whose corner is at (ox, oy) shows it, else where it first differs.
std::string korvante_wrong(const xh::Snapshot &shot, int ox, int oy, long long seed, int px, int py);

// lumoarray_all's picture of the search for that seed, likewise.
std::string lumoarray_all_wrong(const xh::Snapshot &shot, int ox, int oy, long long seed);

} // namespace pictures

#endif
