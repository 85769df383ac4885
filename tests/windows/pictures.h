// What the windowed programs must show on Windows for a clock's second, as
// pixel checks on a snapshot of the Wine desktop.  Each returns "" when the
// client area whose corner is at (ox, oy) shows that picture, else where it
// first differs.
#ifndef TESTS_WINDOWS_PICTURES_H
#define TESTS_WINDOWS_PICTURES_H

#include "xharness.h"

#include <string>
#include <vector>

namespace pictures {

// korvante's board: the values dealt from srand(seed), cell by cell.
std::vector<int> dealt(long long seed);
// The cell under a point of the client area, or -1.
int cell_at(int x, int y);
// The board for those values, with the token in cell `hovered` (if not -1)
// enlarged.
std::string korvante_wrong(const xh::Snapshot &shot, int ox, int oy, const std::vector<int> &values, int hovered);

// lumoarray_all's picture of the search for that seed.
std::string lumoarray_all_wrong(const xh::Snapshot &shot, int ox, int oy, long long seed);

// korvante's geometry, for the checks that point at cells.
const int kCols = 11, kCells = 7 * 11, kPitch = 62, kOrigin = 22;
inline int cx(int cell) { return cell % kCols * kPitch + kOrigin; }
inline int cy(int cell) { return cell / kCols * kPitch + kOrigin; }

extern const xh::Colour kBlack;
extern const xh::Colour kToken[10];   // 0 is the dark-red square

} // namespace pictures

#endif
