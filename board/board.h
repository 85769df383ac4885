// korvante's window and board, on Allegro 4 (the 4.2 interface).
//
// ALLEGRO_GFX brings the library up, opens the 900x700 window with its
// devices and owns the back buffer; CELL is one square of the board; and
// GAME_BOARD is both at once (a CELL first, a graphics object second), so
// constructing a board brings the window up and destroying it shuts the
// library down again.  The game in korvante.cpp fills in the values and runs
// the loop.
#ifndef KORVANTE_BOARD_H
#define KORVANTE_BOARD_H

#include <allegro.h>

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

/* The window: its caption and size (the back buffer has the same size). */
inline const char *GAME_WINDOW_CAPTION = "KORVANTE | ver. 20130402 | ulmaren";
static const int sx_size = 900;
static const int sy_size = 700;

/* close_button_pressed, set by close_button_handler on the library's window
   thread when the close button is clicked, is the platform layer's
   (platform.h): the game loop reads it once per pass. */

/* Token colours: entry t is the colour of the value t + 1. */
inline const int TCR[9] = {0, 0, 255, 200, 200, 0, 250, 110, 120};
inline const int TCG[9] = {0, 255, 0, 200, 0, 200, 250, 20, 120};
inline const int TCB[9] = {255, 0, 0, 0, 200, 200, 250, 210, 120};

/* The pixel colour of the token for a cell value.  Only 1..9 have a token;
   for anything else it returns false and never reads the tables. */
inline bool token_colour(int value, int *colour)
{
   if (value < 1 || value > 9)
      return false;
   *colour = makecol(TCR[value - 1], TCG[value - 1], TCB[value - 1]);
   return true;
}

/* A graphics failure we cannot go on from: back to text mode, tell the user,
   shut the library down.  The caller must not draw afterwards. */
inline void ERROR_MESSAGE(const char *error_msg)
{
   set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
   allegro_message("%s\n", error_msg);
   shut_down_library();
}


class ALLEGRO_GFX
{
private:
   bool GFX_RICH_MODE;

public:
   /* The back buffer; null while the graphics object is down. */
   BITMAP *screen_buffer;

   ALLEGRO_GFX();
   ~ALLEGRO_GFX();

   int get_GFX_MODE() { return GFX_RICH_MODE ? 1 : 0; }
};

/* Brings the library, the window and the devices up.  If the library or the
   window cannot be had, it says so and leaves the object down (library shut
   down, screen_buffer null) without touching the missing screen. */
inline ALLEGRO_GFX::ALLEGRO_GFX()
{
   GFX_RICH_MODE = false;
   screen_buffer = NULL;

   prepare_program("korvante");
   if (allegro_init() != 0) {
      report_start_up_failure("cannot start Allegro", "no display could be reached");
      return;
   }
   describe_window(GAME_WINDOW_CAPTION);   /* before the window is shown */
   prepare_pointer();
   set_close_button_callback(close_button_handler);
   if (install_keyboard() != 0) {
      report_start_up_failure("cannot install the keyboard", "the library gave no reason");
      shut_down_library();
      return;
   }
   set_color_depth(16);
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, sx_size, sy_size, 0, 0) != 0) {
      report_start_up_failure("cannot open a 900x700 window", "the library gave no reason");
      shut_down_library();
      return;
   }
   watch_endings();
   /* Nothing plays sound; a machine without a sound device is fine, and
      starts as quietly as one with (prepare_desktop). */
   install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, "");
   clear_to_color(screen, makecol(0, 111, 0));
   install_mouse_at_pointer();   /* the pointer stays where the person has it */
   show_mouse(screen);
   unscare_mouse();
   set_window_title(GAME_WINDOW_CAPTION);

   screen_buffer = NULL;
   screen_buffer = create_bitmap(sx_size, sy_size);
   if (!screen_buffer) {
      /* The message box may not be seen (or be a line on stdout): say it
         on stderr as well. */
      std::fprintf(stderr, "korvante: cannot create the 900x700 back buffer\n");
      ERROR_MESSAGE("gfx error...");
   }
}

inline ALLEGRO_GFX::~ALLEGRO_GFX()
{
   if (screen_buffer)
      destroy_bitmap(screen_buffer);
   shut_down_library();   /* does nothing if the library is already down */
}


class CELL
{
private:
   int cx;
   int cy;
   int background_colour;
   int status;
   int value;
   int active_cell = -1;   /* -1: no cell clicked yet */

public:
   static const int cell_size = 60;

   CELL() {}
   ~CELL() {}

   void set_value(int val) { value = val; }
   void set_cx(int x) { cx = x; }
   void set_cy(int y) { cy = y; }
   void set_ac(int ac) { active_cell = ac; }
   int get_value() { return value; }
   int get_cx() { return cx; }
   int get_cy() { return cy; }
   int get_ac() { return active_cell; }
};


class GAME_BOARD : public CELL, public ALLEGRO_GFX
{
private:
   int r_max;
   int c_max;
   CELL *GAME_ARRAY;

   static const int cell_space = 2;   /* gap between neighbouring cells */
   static const int x_origin = 22;    /* top-left corner of the first cell */
   static const int y_origin = 22;
   static const int token_radius = 20;
   static const int hover_radius = cell_size / 2;

public:
   GAME_BOARD() : r_max(8), c_max(8), GAME_ARRAY(new CELL[8 * 8]) { prepare(); }
   GAME_BOARD(int rm, int cm) : r_max(rm), c_max(cm), GAME_ARRAY(new CELL[rm * cm]) { prepare(); }
   ~GAME_BOARD() { delete[] GAME_ARRAY; }

   void prepare();

   int get_cx(int cell_index) { return GAME_ARRAY[cell_index].get_cx(); }
   int get_cy(int cell_index) { return GAME_ARRAY[cell_index].get_cy(); }
   int get_value(int cell_index) { return GAME_ARRAY[cell_index].get_value(); }
   void set_value(int cell_index, int val) { GAME_ARRAY[cell_index].set_value(val); }

   /* Strictly inside the cell's square: its border rows and columns, and the
      strip up to the next cell, belong to no cell. */
   bool point_over_cell(int cell_index, int x, int y)
   {
      int cx = get_cx(cell_index), cy = get_cy(cell_index);
      return cx < x && x < cx + cell_size && cy < y && y < cy + cell_size;
   }

   void draw();
   void cell_hover(int mx, int my);
};

/* Seeds the values the game draws later and lays the cells out row by row. */
inline void GAME_BOARD::prepare()
{
   std::srand(std::time(0));
   for (int cell_index = 0; cell_index < r_max * c_max; cell_index++) {
      GAME_ARRAY[cell_index].set_cx((cell_index % c_max) * (cell_size + cell_space) + x_origin);
      GAME_ARRAY[cell_index].set_cy((cell_index / c_max) * (cell_size + cell_space) + y_origin);
   }
}

/* Every cell into the back buffer, then the buffer to the window: an empty
   cell (value 0) is a dark-red square, a token a disc in its colour. */
inline void GAME_BOARD::draw()
{
   for (int cell_index = 0; cell_index < r_max * c_max; cell_index++) {
      int x = get_cx(cell_index), y = get_cy(cell_index);
      int colour;

      if (get_value(cell_index) < 1)
         rectfill(screen_buffer, x, y, x + cell_size, y + cell_size, makecol(110, 0, 0));
      else if (get_GFX_MODE() != 1 && token_colour(get_value(cell_index), &colour))
         circlefill(screen_buffer, x + cell_size / 2, y + cell_size / 2, token_radius, colour);
   }
   blit(screen_buffer, screen, 0, 0, 0, 0, sx_size, sy_size);
   show_drawing();
}

/* The token under the pointer grows to fill its square; every other token
   gets its square wiped black and its normal disc back.  Empty cells are
   left alone.  Draws into the back buffer only. */
inline void GAME_BOARD::cell_hover(int mx, int my)
{
   for (int cell_index = 0; cell_index < r_max * c_max; cell_index++) {
      int x = get_cx(cell_index), y = get_cy(cell_index);
      int colour;

      if (get_GFX_MODE() == 1 || !token_colour(get_value(cell_index), &colour))
         continue;
      if (point_over_cell(cell_index, mx, my)) {
         circlefill(screen_buffer, x + cell_size / 2, y + cell_size / 2, hover_radius, colour);
      }
      else {
         rectfill(screen_buffer, x, y, x + cell_size, y + cell_size, makecol(0, 0, 0));
         circlefill(screen_buffer, x + cell_size / 2, y + cell_size / 2, token_radius, colour);
      }
   }
}

#endif
