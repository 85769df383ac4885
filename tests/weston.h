// weston: a Wayland desktop for end-to-end tests, as Debian's Wayland
// desktops run X11 programs: through Xwayland.
//
// A Weston is weston nested on the test's Xvfb (its x11 backend: one output
// window there, 1000x768 at the top-left corner) with its Xwayland, in a
// private XDG_RUNTIME_DIR.  Its log, on its stderr, holds every Wayland request and
// event (the "proto" scope), so a test can tell what Xwayland asked of the
// compositor.  The programs under test run on the Xwayland display; a
// person's input reaches them through the compositor: XTest on the Xvfb,
// into the output window.  weston's window manager puts each window in a
// frame at a place of its choosing; its coordinates are the compositor's,
// which are Xwayland's root coordinates and the output window's.
#ifndef TESTS_WESTON_H
#define TESTS_WESTON_H

#include "xharness.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace xh {

class Weston {
public:
    // Started, with the one connection the harness keeps to its Xwayland
    // (Xwayland starts on the first), unless failure() says why.
    Weston();
    ~Weston();   // ended with SIGTERM, which ends Xwayland and weston's clients
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    // "" while it runs; else what failed, with the log's last lines.
    const std::string &failure() const { return failure_; }
    const std::string &x_display() const { return x_display_; }   // ":N", DISPLAY for programs
    Display *x() const { return x_; }
    Window output() const { return output_; }   // on the test's Xvfb

    // The programs' windows (the children of weston's frames), and the
    // first viewable one with this title that is not in `before`; None on
    // timeout.
    std::set<Window> client_windows();
    Window wait_window(const std::set<Window> &before, const std::string &title, int timeout_ms);
    Geometry geometry(Window w);   // client area in compositor coordinates

    // Input on the Xvfb, at compositor coordinates (w: None) or a window's.
    void move_pointer(int x, int y, Window w = None);
    // Where Xwayland has the pointer, in w's coordinates; false if it has
    // none on its screen.
    bool pointer_position(Window w, int *x, int *y);
    // Shows Xwayland the pointer at (x, y) in compositor coordinates: over a
    // small window of its own there, which then goes, leaving the pointer
    // where it is.  A desktop's X programs see the pointer wherever it was
    // last over one of their windows; this makes that place (x, y).
    bool show_pointer_to_xwayland(int x, int y, int timeout_ms);

    // What differs between the screen (the output window) and w's pixels,
    // if w shows where Xwayland has it, away from the pointer at (x, y) in
    // compositor coordinates; "" when they agree.  *pointer_pixels counts
    // the pixels that differ near the pointer: a pointer drawn over w.
    // Right after a window maps, weston's window manager may not yet have
    // told Xwayland where the window is.
    std::string screen_differences(Window w, int x, int y, int *pointer_pixels);

    // The log's length now; lines after an offset that hold a request.
    size_t log_size() const;
    std::vector<std::string> requests(const std::string &interface, const std::string &request,
                                      size_t from) const;
    // Every Wayland message after an offset was logged: false if none was.
    bool protocol_logged(size_t from) const;

private:
    std::string log() const;
    std::string fail(const std::string &why);

    std::string runtime_dir_;
    std::unique_ptr<Program> weston_;
    std::string failure_;
    std::string x_display_;
    Display *x_ = nullptr;
    Window output_ = None;
};

} // namespace xh

#endif
