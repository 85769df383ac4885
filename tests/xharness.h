// xharness: end-to-end tests of windowed programs on a private X server.
//
// Linking this library into a GoogleTest binary starts one Xvfb (1024x768,
// 24-bit, no TCP) for the binary's run and points DISPLAY at it, so the tests
// need no display of their own.  On that server it offers:
//   - Program: run a program with extra environment, capture its stdout and
//     stderr, wait for it to exit with a timeout (it is killed when the
//     Program object goes away, so a test never hangs on it);
//   - the program's top-level window: wait for it, its title and client area;
//   - pixels in window coordinates, quantised the way a 16-bit (5-6-5)
//     picture shows on the 24-bit screen, singly or as a whole-window snapshot;
//   - real input through XTest: pointer motion, buttons and keys, pressed,
//     held and released;
//   - WM_DELETE_WINDOW, as a window manager's close button sends it;
//   - wait_until: poll a condition with a timeout instead of sleeping;
//     wait_picture: wait for a window's picture, judged once it has settled.
#ifndef TESTS_XHARNESS_H
#define TESTS_XHARNESS_H

// GoogleTest first: Xlib's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/types.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace xh {

// Every test file that includes this header pulls in the Xvfb environment
// from the static library, even if it calls nothing else from it.
extern ::testing::Environment *const xvfb_environment;
[[gnu::used]] static ::testing::Environment *const *const xvfb_anchor = &xvfb_environment;

// The harness's own connection to the test server.
Display *display();

// A private Xvfb of a test's own, for cases that take the server away.
class Xvfb {
public:
    Xvfb();    // started, with the harness connected to it, unless ok() is false
    ~Xvfb();   // killed
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    bool ok() const { return display_ != nullptr; }
    const std::string &name() const { return name_; }   // ":N", for DISPLAY
    Display *display() const { return display_; }
    void kill();   // the harness disconnects first, then SIGKILL

private:
    pid_t pid_ = -1;
    std::string name_;
    Display *display_ = nullptr;
};

// While one lives, the harness's window, pixel and input calls (and the
// window lists of Programs made then) go to this server instead.
class OnServer {
public:
    explicit OnServer(Xvfb &server);
    ~OnServer();
    OnServer(const OnServer &) = delete;
    OnServer &operator=(const OnServer &) = delete;

private:
    Display *saved_;
};

// ---- programs ---------------------------------------------------------------

class Program {
public:
    // argv[0] is the program (searched in PATH).  Each env entry "NAME=VALUE"
    // sets a variable, a bare "NAME" removes it; the rest is inherited.
    // stdin is /dev/null.  It starts as from a terminal, with no signal held
    // back or ignored, in an empty directory of its own (removed with the
    // Program), and with the core limit raised, so that a core dump is
    // written and shows in dumped_core.
    explicit Program(const std::vector<std::string> &argv,
                     const std::vector<std::string> &env = {});
    ~Program();   // kills the program if it still runs
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool wait_exit(int timeout_ms);   // true once it has exited
    bool running();
    void kill();                      // SIGKILL and reap
    bool send_signal(int sig);        // false once it has exited (never kill(-1, ...))
    int exit_status() const;          // exit code, 128 + signal, or -1 while running
    int killed_by() const { return killed_by_; }        // the signal that ended it, or 0
    bool dumped_core() const { return dumped_core_; }
    std::string out() const;          // everything written to stdout so far
    std::string err() const;          // everything the program wrote to stderr so far
    std::string emulator_err() const; // the lines qemu-user wrote there itself (see err())
    pid_t pid() const { return pid_; }   // -1 once it has exited
    long cpu_ms() const;              // processor time it has used, all threads; -1 once it has exited

    // The first top-level window mapped since the launch, with this exact
    // title (WM_NAME) if one is given; None on timeout.
    Window wait_window(int timeout_ms, const std::string &title = "");

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int killed_by_ = 0;
    bool dumped_core_ = false;
    std::string out_path_, err_path_;
    std::string dir_;   // its working directory
    std::set<Window> windows_before_;
};

// ---- windows ----------------------------------------------------------------

struct Geometry {
    int x, y;            // client area's top-left corner on the screen
    int width, height;   // client area
};
Geometry geometry(Window w);
Geometry geometry(Display *display, Window w);   // on another server
std::string title(Window w);   // WM_NAME, "" if none
std::string title(Display *display, Window w);   // on another server

// ---- pixels -----------------------------------------------------------------

// A colour as a 16-bit 5-6-5 picture holds it: red and blue to 5 bits, green
// to 6.  Compare what the screen shows with what a program drew this way.
struct Colour {
    int r5, g6, b5;
    bool operator==(const Colour &o) const { return r5 == o.r5 && g6 == o.g6 && b5 == o.b5; }
    bool operator!=(const Colour &o) const { return !(*this == o); }
};
Colour rgb(int r, int g, int b);   // from 8-bit components
std::ostream &operator<<(std::ostream &os, const Colour &c);

Colour pixel(Window w, int x, int y);   // one pixel, window coordinates

// The whole window at one moment, for checking many pixels of one frame.
class Snapshot {
public:
    explicit Snapshot(Window w);
    Snapshot(Display *display, Window w);   // a window of another server
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    Colour at(int x, int y) const;
    bool same(const Snapshot &o) const;   // the same size and pixels
    bool ok() const { return image_ != nullptr; }
    int width() const { return image_ ? image_->width : 0; }
    int height() const { return image_ ? image_->height : 0; }

private:
    XImage *image_ = nullptr;
};

// ---- input ------------------------------------------------------------------

void move_pointer(Window w, int x, int y);   // window coordinates
// The pointer's image as the server shows it now, wherever the pointer is:
// how many of its pixels are not fully transparent (0 for a blank cursor).
int visible_cursor_pixels();
void pointer_position(Window w, int *x, int *y);   // likewise
void press_button(int button);               // 1 left, 2 middle, 3 right
void release_button(int button);
void click(int button, int hold_ms = 100);   // press, hold, release
void focus(Window w);                        // keyboard focus to w
void press_key(KeySym key);
void release_key(KeySym key);
void tap_key(KeySym key, int hold_ms = 100);
// Focuses w and holds the key down until the program has ended (however
// long a loaded machine makes it take to see it), then lets go; true if it
// ended within timeout_ms.
bool hold_key_until_exit(Program &program, Window w, KeySym key, int timeout_ms);

// The close request a window manager sends when its close button is clicked.
void send_delete_window(Window w);

// ---- waiting ----------------------------------------------------------------

// Polls `done` every poll_ms until it returns true (true) or timeout_ms have
// passed (false).
bool wait_until(const std::function<bool()> &done, int timeout_ms, int poll_ms = 5);

// The deadline a test gives a step against hangs: `otherwise` ms, or
// LUMO_TEST_TIMEOUT_MS where that is set (shorter, for a developer's loop).
int guard_ms(int otherwise);

// Waits for a window's picture: "" once `wrong` finds nothing wrong with it
// (else it says what is).  A wrong picture is reported once it has settled:
// `complete` says the program has shown that a frame is whole (past its
// start-up, its last part drawn), and the same pixels are read again and
// again over a few hundred ms, while `running` (if given) went on using the
// processor: it was drawing and drew nothing else.  Or at timeout_ms.
std::string wait_picture(Window w, const std::function<std::string(const Snapshot &)> &wrong,
                         const std::function<bool(const Snapshot &)> &complete, int timeout_ms,
                         const Program *running = nullptr);

// A program's output, a line each (without the line ends).
std::vector<std::string> lines(const std::string &text);
void sleep_ms(int ms);

} // namespace xh

#endif
