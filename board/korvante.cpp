// korvante: a board-game template.
//
// Shows a board of 7 rows x 11 columns of random tokens in a 900x700 window.
// The token under the mouse pointer grows (none while the pointer is outside
// the window), a left click makes the clicked cell the board's active cell,
// and Esc or the window's close button ends the game.  The loop has no frame
// pacing: it repaints as fast as it can.
#include "board.h"

#include <new>

/* A pointer position over no cell. */
static const int nowhere = -1;

/* With KORVANTE_PRINT_ACTIVE_CELL set, the program reports on stdout each
   left press it takes, the active cell after each click and at the end, so
   that tests can follow the clicks without guessing at timing. */
static bool report_clicks = false;

class THE_GAME : public GAME_BOARD
{
private:
   int r_max;
   int c_max;

public:
   THE_GAME() : GAME_BOARD(), r_max(8), c_max(8) {}
   THE_GAME(int rm, int cm) : GAME_BOARD(rm, cm), r_max(rm), c_max(cm) {}

   void init();
   void play();
};

/* A fresh value 0..9 for every cell, from the generator the board seeded. */
void THE_GAME::init()
{
   for (int cell_index = 0; cell_index < r_max * c_max; cell_index++)
      set_value(cell_index, std::rand() % 10);
}

/* Runs until Esc is down, the close button was clicked or a stop signal
   came. */
void THE_GAME::play()
{
   init();

   int allegro_mx = 0, allegro_my = 0, allegro_mb = 0;

   clear_to_color(screen_buffer, makecol(0, 0, 0));

   while (!key[KEY_ESC] && close_button_pressed != 1 && !stop_signal()) {
      /* One sample of the pointer per pass; the rest of the pass works on it. */
      follow_window_moves();
      if (mouse_x != allegro_mx || mouse_y != allegro_my || mouse_b != allegro_mb) {
         allegro_mx = mouse_x;
         allegro_my = mouse_y;
         allegro_mb = mouse_b;
      }

      /* Outside the window the library goes on reporting the pointer's last
         position in it (its centre until the pointer first comes in), so no
         token is under the pointer then; nor while the desktop has not yet
         said where the pointer is. */
      if (pointer_over_window())
         cell_hover(allegro_mx, allegro_my);
      else
         cell_hover(nowhere, nowhere);
      draw();

      if (allegro_mb == 1) {
         /* The left button alone: wait for it to change, then the cell under
            the press position (not the release position) becomes active. */
         if (report_clicks)
            std::printf("press at %d,%d\n", allegro_mx, allegro_my);
         while (mouse_b == allegro_mb && !stop_signal()) {
         }
         if (stop_signal())
            break;
         for (int cell_index = 0; cell_index < r_max * c_max; cell_index++) {
            if (point_over_cell(cell_index, allegro_mx, allegro_my))
               set_ac(cell_index);
         }
         clear_keybuf();
         if (report_clicks)
            std::printf("active cell: %d\n", get_ac());
      }

      blit(screen_buffer, screen, 0, 0, 0, 0, sx_size, sy_size);
      show_drawing();
   }

   clear_to_color(screen_buffer, makecol(0, 0, 0));
}


int main(int argc, char *argv[])
{
   (void)argc;
   (void)argv;

   report_clicks = std::getenv("KORVANTE_PRINT_ACTIVE_CELL") != NULL;
   if (report_clicks)
      setvbuf(stdout, NULL, _IOLBF, 0);

   try {
      /* Start-up: library, window, devices, back buffer, then the cells. */
      THE_GAME GAME(7, 11);
      if (!GAME.screen_buffer)
         return 1;   /* already reported; there is nothing to draw on */

      /* The game. */
      GAME.play();

      /* The last clicked cell (-1: none). */
      if (report_clicks)
         std::printf("active cell: %d\n", GAME.get_ac());

      /* Shutdown: leaving the scope frees the cells, the back buffer and
         the library, in that order. */
   }
   catch (const std::bad_alloc &) {
      std::fprintf(stderr, "korvante: not enough memory for the board's cells\n");
      return 1;
   }

   /* Ended by a signal: now that the library is down, end as it asks. */
   end_as_signalled();
   return 0;
}
END_OF_MAIN()
