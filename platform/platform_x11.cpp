// X11: stop signals become a flag that the program's own loop reads, and the
// end of the display connection (or of the window) ends the process from
// whichever thread meets it, without running the library's shutdown.  The
// window is named after the program, and ALSA is kept quiet.
#include "platform.h"

#include <allegro.h>
#include <xalleg.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <dlfcn.h>
#include <strings.h>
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

// Whether the pointer is over the window (not under another window over
// it): the chain of windows under the pointer, from the root down, reaches
// it.  Called with the lock held.
static bool pointer_in_window()
{
    Window at = DefaultRootWindow(_xwin.display), root, child;
    int root_x, root_y, x, y;
    unsigned int mask;
    while (XQueryPointer(_xwin.display, at, &root, &child, &root_x, &root_y, &x, &y, &mask) && child != None) {
        if (child == _xwin.window)
            return true;
        at = child;
    }
    return false;
}

// Gives the library the pointer as the display has it now: its place in
// the window, as a pointer event gives it (clamped to the window), and
// whether it is over the window.  It moves nothing.  Called with the lock
// held.
static void take_pointer_place()
{
    Window root, child;
    int root_x, root_y, x, y;
    unsigned int mask;
    if (!_xwin_mouse_interrupt ||
        !XQueryPointer(_xwin.display, _xwin.window, &root, &child, &root_x, &root_y, &x, &y, &mask))
        return;
    _mouse_on = pointer_in_window();
    _xwin_mouse_interrupt(x - _mouse_x, y - _mouse_y, 0, 0, _mouse_b);
}

// Xwayland (prepare_pointer): its XWAYLAND extension (Xwayland 23.1 and
// later), or, on earlier ones, RandR outputs named after it.
static bool display_is_xwayland(Display *display)
{
    int opcode, event, error;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error))
        return true;
    if (!XRRQueryExtension(display, &event, &error))
        return false;
    bool found = false;
    XRRScreenResources *outputs = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    for (int i = 0; outputs && i < outputs->noutput && !found; i++) {
        XRROutputInfo *output = XRRGetOutputInfo(display, outputs, outputs->outputs[i]);
        found = output && std::strncmp(output->name, "XWAYLAND", 8) == 0;
        if (output)
            XRRFreeOutputInfo(output);
    }
    if (outputs)
        XRRFreeScreenResources(outputs);
    return found;
}

namespace {

// Until the window has had a motion, or the display's pointer has left the
// place it had before the window was shown, the pointer may be a place the
// compositor never reported for it (prepare_pointer).
volatile bool pointer_unknown = false;
// A motion came; the next pass takes the pointer from the display.
volatile bool pointer_reported = false;
// Where the display had the pointer on the screen before the window was shown.
int unreported_x = 0, unreported_y = 0;

// Whether the display's pointer has left the place it had before the window
// was shown.  (Xwayland 22 moves its pointer without a motion event when the
// compositor reports it, with the enter into a window.)  Called with the lock
// held.
bool pointer_moved_on_screen()
{
    Window root, child;
    int x, y, win_x, win_y;
    unsigned int mask;
    return XQueryPointer(_xwin.display, DefaultRootWindow(_xwin.display), &root, &child, &x, &y, &win_x, &win_y,
                         &mask) &&
           (x != unreported_x || y != unreported_y);
}

Bool note_motion(Display *, XEvent *event, XPointer seen)
{
    if (event->type == MotionNotify && (event->xmotion.window == _xwin.window || event->xmotion.window == _xwin.wm_window))
        *reinterpret_cast<bool *>(seen) = true;
    return False;   // look at every event, take none
}

// The library's input handling, with a look first at the events it is about
// to handle: once a motion is among them, the pointer is the person's.  The
// library's thread calls this with the lock held.
void handle_input_watching_for_motion()
{
    bool seen = false;
    XEvent unused;
    XCheckIfEvent(_xwin.display, &unused, note_motion, reinterpret_cast<XPointer>(&seen));
    _xwin_private_handle_input();
    if (seen) {
        pointer_reported = true;
        _xwin_input_handler = nullptr;   // the library's own from now on
    }
}

} // namespace

void prepare_pointer()
{
    XLOCK();
    Window root, child;
    int win_x, win_y;
    unsigned int mask;
    if (_xwin.display && display_is_xwayland(_xwin.display) &&
        XQueryPointer(_xwin.display, DefaultRootWindow(_xwin.display), &root, &child, &unreported_x, &unreported_y,
                      &win_x, &win_y, &mask)) {
        pointer_unknown = true;
        _xwin_input_handler = handle_input_watching_for_motion;
    }
    XUNLOCK();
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
    // The first motion has been handled, or the pointer has moved without
    // one.  The pointer is taken from the display as it is now, once the
    // library has handled every event that came before this look (they may
    // hold a place from before the report): else at a later pass.
    if (pointer_unknown && (pointer_reported || pointer_moved_on_screen()) &&
        XEventsQueued(_xwin.display, QueuedAlready) == 0) {
        pointer_reported = true;
        take_pointer_place();
        pointer_unknown = false;
    }
    XUNLOCK();
}

bool pointer_over_window()
{
    return !pointer_unknown && mouse_on_screen();
}

// The window's icon (XPM data), which the library gives the window as an
// icon pixmap; the programs set it as they load.
extern "C" void *allegro_icon;

// _NET_WM_ICON's picture from the library's icon (XPM data): ARGB pixels,
// row by row, after its width and height; empty if it cannot be read.
static std::vector<unsigned long> icon_argb(Display *display, const char *const *xpm)
{
    int width, height, colours, chars;
    if (!xpm || std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars) != 4 || width <= 0 ||
        height <= 0 || colours <= 0 || chars <= 0)
        return {};
    std::vector<std::pair<std::string, unsigned long>> palette;
    const Colormap colormap = DefaultColormap(display, DefaultScreen(display));
    for (int i = 1; i <= colours; i++) {
        const std::string line = xpm[i];
        // "CHARS c COLOUR": a name, #rrggbb, or None for a clear pixel.
        const size_t key = line.find(" c ", static_cast<size_t>(chars) - 1);
        if (key == std::string::npos)
            return {};
        std::string name = line.substr(key + 3);
        name.erase(name.find_last_not_of(' ') + 1);
        name.erase(0, name.find_first_not_of(' '));
        unsigned long argb = 0;
        XColor colour;
        if (strcasecmp(name.c_str(), "None") != 0) {
            if (!XParseColor(display, colormap, name.c_str(), &colour))
                return {};
            argb = 0xff000000ul | (colour.red >> 8) << 16 | (colour.green >> 8) << 8 | colour.blue >> 8;
        }
        palette.emplace_back(line.substr(0, static_cast<size_t>(chars)), argb);
    }
    std::vector<unsigned long> picture = {static_cast<unsigned long>(width), static_cast<unsigned long>(height)};
    for (int y = 0; y < height; y++) {
        const std::string row = xpm[1 + colours + y];
        if (row.size() < static_cast<size_t>(width * chars))
            return {};
        for (int x = 0; x < width; x++) {
            const std::string pixel = row.substr(static_cast<size_t>(x * chars), static_cast<size_t>(chars));
            unsigned long argb = 0;
            for (const auto &entry : palette)
                if (entry.first == pixel)
                    argb = entry.second;
            picture.push_back(argb);
        }
    }
    return picture;
}

void describe_window(const char *title)
{
    XLOCK();
    Display *display = _xwin.display;
    const Window window = _xwin.wm_window;
    if (display && window != None) {
        const char *name = title ? title : _xwin.window_title;
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(name), static_cast<int>(std::strlen(name)));
        // The PID is only meaningful with the machine it runs on.
        char host[256] = "";
        if (gethostname(host, sizeof host - 1) == 0) {
            XTextProperty machine;
            char *hosts[] = {host};
            if (XStringListToTextProperty(hosts, 1, &machine)) {
                XSetWMClientMachine(display, window, &machine);
                XFree(machine.value);
            }
        }
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
        const std::vector<unsigned long> icon = icon_argb(display, static_cast<const char *const *>(allegro_icon));
        if (!icon.empty())
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(icon.data()),
                            static_cast<int>(icon.size()));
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
