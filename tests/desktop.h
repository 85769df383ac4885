// desktop: a Wayland desktop for end-to-end tests, as Debian's Wayland
// desktops run X11 programs: through Xwayland.
//
// A Desktop is one compositor (weston, GNOME's mutter or KDE's KWin) nested
// on the test's Xvfb: one output window there, 1000x768 at the top-left
// corner, with its Xwayland, in a private XDG_RUNTIME_DIR and home (mutter
// and KWin with a session bus of their own, as on a desktop).  Its log is
// its stderr; weston's holds every Wayland request and event (the "proto"
// scope), so a test can tell what Xwayland asked of the compositor.  The
// programs under test run on the Xwayland display; a person's input reaches
// them through the compositor: XTest on the Xvfb, into the output window.
// The window manager puts each window in a frame at a place of its
// choosing; its coordinates are the compositor's, which are Xwayland's root
// coordinates and the output window's.
#ifndef TESTS_DESKTOP_H
#define TESTS_DESKTOP_H

#include "xharness.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace xh {

enum class Compositor { Weston, Mutter, KWin };
const char *name(Compositor c);

class Desktop {
public:
    // Started, with the one connection the harness keeps to its Xwayland
    // (which may start on the first), unless failure() says why.
    explicit Desktop(Compositor c);
    ~Desktop();   // ended with SIGTERM, which ends Xwayland and its clients
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    Compositor compositor() const { return compositor_; }
    // "" while it runs; else what failed, with the log's last lines.
    const std::string &failure() const { return failure_; }
    const std::string &x_display() const { return x_display_; }   // ":N", DISPLAY for programs
    // The environment a program started from the desktop gets.
    std::vector<std::string> program_env() const;
    Display *x() const { return x_; }
    Window output() const { return output_; }   // on the test's Xvfb

    // The windows on Xwayland, and the first viewable one with this title
    // that is not in `before`; None on timeout.
    std::set<Window> client_windows();
    // The first window, not in `before`, with this title that process `pid`
    // says is its own (_NET_WM_PID): not the desktop's frame around it,
    // which may carry the same title (mutter 48's frames do).
    Window wait_window(const std::set<Window> &before, const std::string &title, pid_t pid, int timeout_ms);
    Geometry geometry(Window w);   // client area in compositor coordinates

    // Input on the Xvfb, at compositor coordinates (w: None) or a window's.
    void move_pointer(int x, int y, Window w = None);
    // Where Xwayland has the pointer, in w's coordinates (root's for None);
    // false if it has none on its screen.
    bool pointer_position(Window w, int *x, int *y);
    // Xwayland gives w the keys: its input focus is w, in w, or w's frame.
    bool has_keyboard(Window w);
    // Shows Xwayland the pointer at (x, y) in compositor coordinates: over a
    // small window of its own there, which then goes, leaving the pointer
    // where it is.  A desktop's X programs see the pointer wherever it was
    // last over one of their windows; this makes that place (x, y).
    bool show_pointer_to_xwayland(int x, int y, int timeout_ms);

    // What differs between the screen (the output window) and w's pixels,
    // if w shows where Xwayland has it, away from the pointer at (x, y) in
    // compositor coordinates; "" when they agree.  *pointer_pixels counts
    // the pixels that differ near the pointer: a pointer drawn over w.
    // Right after a window maps, the window manager may not yet have told
    // Xwayland where the window is.
    std::string screen_differences(Window w, int x, int y, int *pointer_pixels);

    // The log's length now; lines after an offset that hold a request
    // (weston's log only).
    size_t log_size() const;
    std::vector<std::string> requests(const std::string &interface, const std::string &request,
                                      size_t from) const;
    // Every Wayland message after an offset was logged: false if none was.
    bool protocol_logged(size_t from) const;

private:
    std::string log() const;
    std::string fail(const std::string &why);
    bool start_bus();
    std::vector<std::string> compositor_env() const;

    Compositor compositor_;
    std::string runtime_dir_;
    std::unique_ptr<Program> bus_;   // mutter's and KWin's session bus
    std::unique_ptr<Program> compositor_program_;
    std::string failure_;
    std::string x_display_, x_authority_;
    Display *x_ = nullptr;
    Window output_ = None;
};

} // namespace xh

#endif
