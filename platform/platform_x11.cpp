// X11: stop signals become a flag that the program's own loop reads, and the
// end of the display connection (or of the window) ends the process from
// whichever thread meets it, without running the library's shutdown.  The
// window is named after the program, and ALSA is kept quiet.
#include "platform.h"

#include <allegro.h>
#include <xalleg.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t requested_stop = 0;
const char *program_name = "program";

// The stop signals the program was started with ignored: `nohup` ignores
// SIGHUP, a script's background job SIGINT and SIGQUIT.  They stay ignored.
sigset_t ignored_at_start;

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals)
        sigaddset(&set, sig);
    return set;
}

void note_stop_signal(int sig)
{
    if (!requested_stop)
        requested_stop = sig;
}

// Stop signals are held back from the first moment the program's own code
// runs, this constructor (before main and every other start-up step), until
// watch_endings takes them.  Held back, a stop signal waits for the program
// instead of meeting the library's handlers half-way through its start-up.
// Earlier, while the loader and the shared libraries (the C++ run-time
// among them) start, a signal still has its default action, and SIGQUIT
// may dump core: nothing in the program can act before then.
[[gnu::constructor(101)]] void hold_stop_signals()
{
    sigemptyset(&ignored_at_start);
    for (int sig : stop_signals) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaddset(&ignored_at_start, sig);
    }
    const sigset_t set = stop_signal_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// One line on stderr and out, with no library shutdown: the connection (or
// the window it would close) is gone, and another thread may be inside Xlib.
[[noreturn]] void end_at_once(const char *what)
{
    char line[300];
    const int n = std::snprintf(line, sizeof line, "%s: %s\n", program_name, what);
    if (n > 0)
        (void)!write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    _exit(1);
}

int on_lost_display(Display *)
{
    end_at_once("lost the connection to the display");
}

int on_x_error(Display *display, XErrorEvent *error)
{
    const bool our_window = error->resourceid == _xwin.wm_window || error->resourceid == _xwin.window;
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) && our_window)
        end_at_once("the window was destroyed by another program");

    char text[200] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    char what[260];
    std::snprintf(what, sizeof what, "X error: %s", text);
    end_at_once(what);
}

// ALSA's error handler, as snd_lib_error_set_handler takes it.
void ignore_alsa_message(const char *, int, const char *, int, const char *, ...) {}

// ALSA prints every failure it meets while the library's sound drivers probe
// for a device, on stderr, where there is none: nine lines on a machine
// without a sound card, though the program plays nothing and goes on
// without sound.  Its error handler takes them instead.  ALSA is reached
// through dlopen, as the library's own ALSA driver module is: a machine
// without ALSA has nothing to quiet.  The handle stays open, so that the
// driver loads this same copy of the library, handler and all.
void quiet_alsa()
{
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        return;
    const auto set_handler =
        reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler)
        set_handler(ignore_alsa_message);
}

} // namespace

void prepare_desktop(const char *program)
{
    // The library applies the class to the window it creates in allegro_init.
    xwin_set_window_name(program, program);
    quiet_alsa();
}

void prepare_endings(const char *program)
{
    program_name = program;
    XSetIOErrorHandler(on_lost_display);
    XSetErrorHandler(on_x_error);
    // A write to a server that went away must reach the handler above as an
    // error, not kill the process with SIGPIPE first.
    std::signal(SIGPIPE, SIG_IGN);
}

void watch_endings()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) {
        // Ignored from the start, it is ignored again: that replaces the
        // library's handler and drops the signal if it came while held back.
        action.sa_handler = sigismember(&ignored_at_start, sig) ? SIG_IGN : note_stop_signal;
        sigaction(sig, &action, nullptr);
    }

    const sigset_t set = stop_signal_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int stop_signal()
{
    return requested_stop;
}

void check_window()
{
    XWindowAttributes attributes;
    XLOCK();
    XGetWindowAttributes(_xwin.display, _xwin.wm_window, &attributes);
    XUNLOCK();
}

void show_drawing()
{
    XLOCK();
    if (_xwin.display)
        XFlush(_xwin.display);
    XUNLOCK();
}

void nap(int ms)
{
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);   // a signal may cut it short: the caller looks again
}

void shut_down_library()
{
    if (keyboard_driver) {
        // The timer goes first, as in allegro_exit: its repeat of a held key
        // goes through the keyboard driver as well.
        remove_timer();
        DISABLE();
        remove_keyboard();
        ENABLE();
    }
    allegro_exit();
}

void end_as_signalled()
{
    const int sig = requested_stop;
    if (!sig)
        return;
    std::fflush(stdout);
    if (sig == SIGQUIT) {
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    }
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);   // only if the signal could not end the process
}

// Gives the library the pointer's place in the window as it takes it from a
// pointer event (clamped to the window; in or out it notes by itself).  It
// moves nothing.  Called with the lock held.
static void take_pointer_place()
{
    Window root, child;
    int root_x, root_y, x, y;
    unsigned int mask;
    if (_xwin_mouse_interrupt &&
        XQueryPointer(_xwin.display, _xwin.window, &root, &child, &root_x, &root_y, &x, &y, &mask))
        _xwin_mouse_interrupt(x - _mouse_x, y - _mouse_y, 0, 0, _mouse_b);
}

int install_mouse_at_pointer()
{
    // The library's input thread waits (the lock nests) until the mouse is
    // set up as below: in the relative mode that install_mouse starts, it
    // would move the pointer.
    XLOCK();
    const int buttons = install_mouse();
    if (buttons >= 0) {
        take_pointer_place();
        // What enable_hardware_cursor() sets, without its move of the pointer
        // onto the library's position: the relative mode ends, and the X
        // server draws the pointer (show_mouse gives it the library's arrow).
        _xwin.mouse_warped = 0;
        _xwin.hw_cursor_ok = _xwin.support_argb_cursor;
        if (!_xwin.hw_cursor_ok)
            show_desktop_pointer();   // a server without colour cursors
    }
    XUNLOCK();
    return buttons;
}

void follow_window_moves()
{
    // Where the window was on the screen at the last look.
    static int last_x = 0, last_y = 0;
    static bool looked = false;
    Window child;
    int x, y;
    XLOCK();
    if (XTranslateCoordinates(_xwin.display, _xwin.window, DefaultRootWindow(_xwin.display), 0, 0, &x, &y,
                              &child) &&
        (!looked || x != last_x || y != last_y)) {
        last_x = x;
        last_y = y;
        looked = true;
        take_pointer_place();
    }
    XUNLOCK();
}

void show_desktop_pointer()
{
    // In place of the blank cursor the library gives its window; the library
    // frees the one it holds when it closes the window.
    XLOCK();
    if (_xwin.cursor != None) {
        XUndefineCursor(_xwin.display, _xwin.window);
        XFreeCursor(_xwin.display, _xwin.cursor);
    }
    _xwin.cursor = XCreateFontCursor(_xwin.display, XC_left_ptr);
    XDefineCursor(_xwin.display, _xwin.window, _xwin.cursor);
    XUNLOCK();
}

void ignore_settings_files()
{
    // A settings file set before allegro_init is the one it loads; this one
    // is always empty.
    set_config_file("/dev/null");
}
