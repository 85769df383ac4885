// The yardstick for the windowed programs' start-up time and memory: the
// plainest Allegro program that opens the same 16-bit window (900x700 unless
// a width and a height are given).  It fills the window with korvante's
// empty-cell red (so a watcher can tell when it is up) and waits for Esc.
#include <allegro.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
   const int width = argc > 2 ? std::atoi(argv[1]) : 900;
   const int height = argc > 2 ? std::atoi(argv[2]) : 700;

   if (allegro_init() != 0)
      return 1;
   install_keyboard();
   set_color_depth(16);
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0) {
      std::fprintf(stderr, "min_window: cannot open a %dx%d window: %s\n", width, height, allegro_error);
      return 1;
   }
   clear_to_color(screen, makecol(110, 0, 0));
   while (!key[KEY_ESC])
      rest(1);
   return 0;
}
END_OF_MAIN()
