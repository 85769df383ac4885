// Windows: the library handles console signals, the window and its drawing
// itself, so there is little to take over.
#include "platform.h"

#include <allegro.h>
#include <winalleg.h>

void prepare_desktop(const char *) {}
void prepare_endings(const char *) {}
void ignore_settings_files() {}
void watch_endings() {}
int stop_signal() { return 0; }
void check_window() {}
// The library itself starts from the pointer's place and lets Windows draw
// it (windows/allegro-pointer-stays.patch); without the mouse Windows shows
// its arrow over the window.
int install_mouse_at_pointer() { return install_mouse(); }
void show_desktop_pointer() {}
// The library names the window in UTF-16 and Windows ties it to its process.
void describe_window(const char *) {}
// Windows knows where the pointer is from the window's first moment.
void prepare_pointer() {}
bool pointer_over_window() { return mouse_on_screen(); }
// The library takes the pointer's place again with the next input after the
// window moves.
void follow_window_moves() {}
void show_drawing() {}

// Waits on this thread's message queue rather than in Sleep (the library's
// rest): a drawing program need not own a window for that to matter.  Wine
// keeps what a process drew in a buffer of its own and sends it to the X
// server when one of the process's threads waits for messages (or after
// ~50 ms of drawing); a picture drawn in a few milliseconds while the window
// thread was busy, followed only by sleeps, would stay in that buffer and
// the window would show black.  On Windows this is an ordinary sleep.
void nap(int ms)
{
    MsgWaitForMultipleObjects(0, NULL, FALSE, ms, QS_ALLINPUT);
}

void shut_down_library() { allegro_exit(); }
void end_as_signalled() {}
