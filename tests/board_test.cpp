// The board drawn in this process, on the test server, with values the game
// itself never deals.  Whatever a cell holds, drawing must not read past the
// nine palette entries: values above 9 show no token at all, values below 1
// the empty square.
#include "board.h"
#include "xharness.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Board, ValuesOutsideTheTokenRangeNeverPickAColour)
{
    GAME_BOARD board(7, 11);
    ASSERT_NE(board.screen_buffer, nullptr);

    const int values[] = {0, 1, 9, 10, 11, 100, INT_MAX, -1, INT_MIN};
    const int n = sizeof values / sizeof values[0];
    for (int i = 0; i < 77; ++i)
        board.set_value(i, values[i % n]);

    clear_to_color(board.screen_buffer, makecol(0, 0, 0));
    for (int i = 0; i < 77; ++i) {
        SCOPED_TRACE("cell " + std::to_string(i) + ", value " + std::to_string(values[i % n]));
        int x = board.get_cx(i), y = board.get_cy(i), v = values[i % n];
        // Hovered and then drawn, as the game does; the outer ring shows the
        // enlarged token, the centre the resting one.
        board.cell_hover(x + 30, y + 30);
        board.draw();
        int centre = getpixel(board.screen_buffer, x + 30, y + 30);
        int ring = getpixel(board.screen_buffer, x + 5, y + 30);
        if (v < 1) {
            EXPECT_EQ(centre, makecol(110, 0, 0));
            EXPECT_EQ(ring, makecol(110, 0, 0));
        } else if (v <= 9) {
            int colour = makecol(TCR[v - 1], TCG[v - 1], TCB[v - 1]);
            EXPECT_EQ(centre, colour);
            EXPECT_EQ(ring, colour);
        } else {
            EXPECT_EQ(centre, makecol(0, 0, 0));
            EXPECT_EQ(ring, makecol(0, 0, 0));
        }
    }
}

} // namespace
