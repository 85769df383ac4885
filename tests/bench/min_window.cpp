// The yardstick for korvante's start-up time and memory: the plainest
// Allegro program that opens the same 900x700 16-bit window.  It fills the
// window with korvante's empty-cell red (so a watcher can tell when it is
// up) and waits for Esc.
#include <allegro.h>

#include <cstdio>

int main(void)
{
   if (allegro_init() != 0)
      return 1;
   install_keyboard();
   set_color_depth(16);
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 900, 700, 0, 0) != 0) {
      std::fprintf(stderr, "min_window: cannot open a 900x700 window: %s\n", allegro_error);
      return 1;
   }
   clear_to_color(screen, makecol(110, 0, 0));
   while (!key[KEY_ESC])
      rest(1);
   return 0;
}
END_OF_MAIN()
