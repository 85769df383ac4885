// The board drawn in this process, on the test server, as the game draws it:
// its back buffer judged pixel by pixel against the picture the end-to-end
// tests expect (programs.h), in a fraction of a second; and with values the
// game itself never deals.
#include "board.h"
#include "programs.h"
#include "xharness.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace {

namespace model = programs::board;

// The back buffer's first pixel that differs from the model's board; "" when
// every pixel the model is sure of agrees.
std::string buffer_wrong(BITMAP *buffer, const std::vector<int> &values, int grown)
{
    for (int y = 0; y < buffer->h; ++y)
        for (int x = 0; x < buffer->w; ++x) {
            xh::Colour want;
            if (!model::expected(values, grown, x, y, &want))
                continue;
            const int c = getpixel(buffer, x, y);
            const xh::Colour got = xh::rgb(getr(c), getg(c), getb(c));
            if (got != want) {
                std::ostringstream d;
                d << "at " << x << "," << y << ": " << got << ", want " << want;
                return d.str();
            }
        }
    return "";
}

// A dealt board, resting and then with the pointer over tokens in turn (the
// last one grown, the one before back at rest), as each pass of the game's
// loop draws it: the hover into the back buffer, then the board.
TEST(Board, DrawsTheDealtBoardAndTheTokenUnderThePointerGrownAsTheTestsExpectIt)
{
    GAME_BOARD board(model::kRows, model::kCols);
    ASSERT_NE(board.screen_buffer, nullptr);
    ASSERT_EQ(board.screen_buffer->w, programs::korvante.width);
    ASSERT_EQ(board.screen_buffer->h, programs::korvante.height);
    const std::vector<int> values = model::dealt(1797328800);
    for (int i = 0; i < model::kCells; ++i)
        board.set_value(i, values[i]);
    clear_to_color(board.screen_buffer, makecol(0, 0, 0));
    board.cell_hover(model::kOffX, model::kOffY);
    board.draw();
    EXPECT_EQ(buffer_wrong(board.screen_buffer, values, -1), "") << "at rest";

    int shown = 0;
    for (int i = 0; i < model::kCells && shown < 3; ++i) {
        if (values[i] == 0)
            continue;
        ++shown;
        board.cell_hover(model::centre_x(i), model::centre_y(i));
        board.draw();
        EXPECT_EQ(buffer_wrong(board.screen_buffer, values, i), "") << "the pointer over cell " << i;
    }
}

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
