// Where the windowed programs meet their platform: how they end when the
// user or the system ends them (stop signals, a lost display, a window taken
// away by another program) and when their drawing reaches the screen.
//
// On X11 the library's own answers to these are unsafe: it shuts itself down
// from inside a signal handler while the program still draws, and Xlib's
// default handlers call exit() from whichever thread notices a lost server.
// On Windows the library's defaults stand and these calls do nothing.
#ifndef PLATFORM_H
#define PLATFORM_H

// ---- What both windowed programs share (program.cpp) ----

// Before allegro_init: the program's name for its window and its messages,
// and its desktop, endings and settings prepared (prepare_desktop,
// prepare_endings and ignore_settings_files below).
void prepare_program(const char *program);

// A start-up step failed: one line on stderr, "PROGRAM: WHAT: REASON", with
// the library's own reason when it gave one.
void report_start_up_failure(const char *what, const char *likely_reason);

// Set to 1 on the library's window thread when the window's close button is
// clicked (close_button_handler is the library's close-button callback); the
// program's loop reads it.  Never reset.
extern volatile int close_button_pressed;
void close_button_handler(void);

// ---- Where they meet X11 or Windows (platform_x11.cpp, platform_windows.cpp) ----

// Before allegro_init: the window carries the program's name as its class
// (WM_CLASS), so that a desktop ties it to the program's menu entry and icon;
// and the sound library keeps its own complaints off stderr, so that a
// machine without a sound device starts as quietly as one with.  (Sound
// still installs wherever a device can be opened.)
void prepare_desktop(const char *program);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT are held back from the program's start
// (on X11, before main) until watch_endings, so that none of them reaches the
// library's own handlers during start-up.
//
// Before allegro_init: from now on a lost display, or the window destroyed by
// another program, ends the process at once with one line on stderr
// ("PROGRAM: ...") and status 1, without shutting the library down against a
// dead connection.
void prepare_endings(const char *program);

// Before allegro_init: the library starts with empty settings instead of
// reading a settings file (on X11: allegro.cfg beside the program or in
// $ALLEGRO, ~/allegro.cfg, ~/.allegrorc, /etc/allegro.cfg, /etc/allegrorc),
// which could change the window, the keys or the sound of programs that
// have no settings.  On Windows the library's own search stands.
void ignore_settings_files();

// Once the window is open: from here on a stop signal only sets a flag, read
// with stop_signal (the library's handlers would shut it down from inside
// the signal while the program still draws).  One that was ignored when the
// program started (nohup, a script's background job) stays ignored.
void watch_endings();

// The stop signal that asked the program to end, or 0.
int stop_signal();

// Asks the display whether the window still exists; if another program has
// destroyed it, the process ends as prepare_endings describes.  A round trip.
void check_window();

// After allegro_init and before set_gfx_mode (the window exists and is not
// yet shown): the window as a modern desktop reads it.  Its name in UTF-8
// (_NET_WM_NAME: `title`, or the library's default title when null), the
// process that owns it (_NET_WM_PID and the machine), and the library's
// window icon as _NET_WM_ICON, which desktops show where no menu entry
// matches the window.  (The library itself sets only WM_NAME, WM_CLASS and
// an icon pixmap.)
void describe_window(const char *title);

// After allegro_init and before set_gfx_mode, for a program with the
// library's mouse: the pointer counts from the window's first moment only
// where the display really knows it.  Under Xwayland the X server learns
// where the pointer is only when the compositor reports it; until then it
// keeps the place where it last saw it (the screen's centre, or where an
// earlier X window was clicked), and a window opening over that place gets
// an EnterNotify with it, which the library takes for the person's pointer.
// There the pointer counts only from the first motion the window receives
// (a real move, or the compositor's report, which moves it).
void prepare_pointer();

// In place of install_mouse(), once the window is open: the library's mouse,
// with the pointer shown by the desktop over the window and the library's
// idea of it starting where the pointer really is, inside the window or
// not.  The pointer is the person's: the program never moves it.  (Left
// alone, the library on X11 draws a pointer of its own into the window,
// which every frame the program copies to the screen paints over; hides the
// desktop's; and moves the pointer to the window's centre and follows it by
// relative motion for its first moments, which under Xwayland locks the
// pointer.  It also learns that the pointer is over the window only when
// its input thread next reads the events, up to a tick later.  On Windows
// it moves the pointer to the centre as well.)  Returns what install_mouse
// returns.
int install_mouse_at_pointer();

// Once a pass of a program's loop, before it reads mouse_x and mouse_y:
// where the window has moved on the screen since the last pass (a window
// manager placing it after it opened), the library's idea of the pointer is
// taken from the pointer again.  The display reports no motion for a window
// moving under a still pointer, so the library would go on reporting the
// pointer's place in the window as it was before the move.
void follow_window_moves();

// Whether the pointer is over the window, as far as the program can know
// (prepare_pointer): where it is not known yet, it is over no part of it.
bool pointer_over_window();

// Once the window is open, for a program without the library's mouse: the
// desktop's pointer is shown over the window (on X11 the library hides it).
void show_desktop_pointer();

// Sends the drawing queued for the window to the display now, instead of at
// the library's next input tick.
void show_drawing();

// Sleeps for about `ms` milliseconds without using the processor.  (On X11
// the library's rest() yields in a loop, which keeps a core a third busy.)
void nap(int ms);

// In place of allegro_exit(): shuts the library down with the keyboard
// taken down first, the library's input thread held back meanwhile.  (On
// X11 that thread, when the window loses the focus, as it does while the
// library closes it, releases every key still down through the keyboard
// driver, which remove_keyboard clears before the keys: the key that ended
// the program may still be down.)  Does nothing if the library is already
// down.
void shut_down_library();

// After the library is shut down: if a stop signal asked for the end, ends
// the process the way that signal ends it (no core dump); else returns.
void end_as_signalled();

#endif
