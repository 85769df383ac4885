// Windows: the library handles console signals, the window and its drawing
// itself, so there is nothing to take over.
#include "platform.h"

#include <allegro.h>

void prepare_endings(const char *) {}
void watch_endings() {}
int stop_signal() { return 0; }
void check_window() {}
void show_drawing() {}
void nap(int ms) { rest(ms); }
void end_as_signalled() {}
