// weston: weston and Xwayland nested on the test's Xvfb.  See weston.h.
#include "weston.h"

#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

namespace xh {
namespace {

// Only against hangs: a loaded machine may take seconds to start them.
const int kStartMs = 60000;

// The output's width, and a place on the Xvfb (1024 wide) right of it.
const int kOutputWidth = 1000, kOutsideOutputX = 1012;

std::string last_lines(const std::string &text, int n)
{
    size_t at = text.size();
    while (n-- > 0 && at > 0)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

std::vector<Window> children(Display *d, Window w)
{
    std::vector<Window> result;
    Window root, parent, *list = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &list, &n)) {
        result.assign(list, list + n);
        XFree(list);
    }
    return result;
}

bool viewable(Display *d, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// A line of the protocol log: "client 0x... rq wl_surface@22.commit()",
// or "ev" for an event (weston 14 adds the client's PID).
const std::regex &protocol_line()
{
    static const std::regex line(" (rq|ev) [a-z_0-9]+@[0-9]+\\.");
    return line;
}

} // namespace

Weston::Weston()
{
    const char *tmp = std::getenv("TMPDIR");
    runtime_dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/weston.XXXXXX";
    if (!mkdtemp(runtime_dir_.data())) {   // mode 0700, as a desktop's
        runtime_dir_.clear();
        failure_ = "no runtime directory for weston";
        return;
    }
    // Its own settings, none of the machine's: no animations.  The start-up
    // fade's curtain takes the pointer until the desktop is ready, and a
    // closed window fades out over the place where the next one opens.
    const std::string config = runtime_dir_ + "/weston.ini";
    std::ofstream(config) << "[shell]\nstartup-animation=none\nclose-animation=none\nanimation=none\n";
    // The output window leaves a strip of the Xvfb free on its right.  weston
    // follows the X pointer by its motion within the window, from where it
    // came in: it must come in from outside, as it does on a desktop.
    xh::move_pointer(DefaultRootWindow(display()), kOutsideOutputX, 384);
    // The log on stderr, with the protocol.
    weston_ = std::make_unique<Program>(
        std::vector<std::string>{"weston", "--backend=x11-backend.so", "--use-pixman", "--idle-time=0",
                                 "--xwayland", "--socket=wayland-test", "--width=" + std::to_string(kOutputWidth), "--height=768",
                                 "--config=" + config, "--logger-scopes=log,proto"},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_dir_, "WAYLAND_DISPLAY", "WAYLAND_SOCKET"});

    // Its output window on the Xvfb, and the X display it offers (Xwayland
    // itself starts on the first connection).
    wait_until([&] { return (output_ = weston_->wait_window(0)) != None || !weston_->running(); }, kStartMs);
    if (output_ == None) {
        fail("weston's output window did not open on the test's X server");
        return;
    }
    const std::regex listening("xserver listening on display (:[0-9]+)");
    std::smatch m;
    std::string text;
    if (!wait_until([&] { return std::regex_search(text = log(), m, listening) || !weston_->running(); },
                    kStartMs) ||
        m.empty()) {
        fail("weston offers no X display");
        return;
    }
    x_display_ = m[1];

    // A server that never answers leaves XOpenDisplay waiting: it waits in
    // a thread, which weston's end releases.
    std::future<Display *> connecting =
        std::async(std::launch::async, [name = x_display_] { return XOpenDisplay(name.c_str()); });
    if (connecting.wait_for(std::chrono::milliseconds(kStartMs)) != std::future_status::ready) {
        fail("Xwayland did not answer on " + x_display_);
        weston_->kill();
        connecting.wait();
        return;
    }
    x_ = connecting.get();
    if (!x_) {
        fail("cannot connect to Xwayland on " + x_display_);
        return;
    }
}

Weston::~Weston()
{
    if (x_)
        XCloseDisplay(x_);
    if (weston_ && weston_->send_signal(SIGTERM))
        weston_->wait_exit(kStartMs);
    weston_.reset();
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
    }
}

std::string Weston::log() const
{
    return weston_ ? weston_->err() : "";
}

std::string Weston::fail(const std::string &why)
{
    // The compositor's own lines only: the protocol would bury them.
    std::istringstream in(log());
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (!std::regex_search(line, protocol_line()))
            lines += line + "\n";
    failure_ = why + (weston_ && !weston_->running() ? " (weston ended)" : "") +
               "; weston's log ends:\n" + last_lines(lines, 15);
    return failure_;
}

std::set<Window> Weston::client_windows()
{
    std::set<Window> result;
    for (Window frame : children(x_, DefaultRootWindow(x_)))
        for (Window w : children(x_, frame))
            result.insert(w);
    return result;
}

Window Weston::wait_window(const std::set<Window> &before, const std::string &title, int timeout_ms)
{
    Window found = None;
    wait_until(
        [&] {
            for (Window w : client_windows())
                if (!before.count(w) && viewable(x_, w) && xh::title(x_, w) == title) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeout_ms, 5);
    return found;
}

Geometry Weston::geometry(Window w)
{
    return xh::geometry(x_, w);
}

void Weston::move_pointer(int x, int y, Window w)
{
    if (w != None) {
        const Geometry g = geometry(w);
        x += g.x;
        y += g.y;
    }
    xh::move_pointer(output_, x, y);
}

bool Weston::pointer_position(Window w, int *x, int *y)
{
    Window root, child;
    int root_x, root_y;
    unsigned mask;
    *x = *y = -1;
    return XQueryPointer(x_, w, &root, &child, &root_x, &root_y, x, y, &mask);
}

bool Weston::show_pointer_to_xwayland(int x, int y, int timeout_ms)
{
    XSetWindowAttributes a{};
    a.override_redirect = True;   // at exactly this place, in no frame
    a.background_pixel = BlackPixel(x_, DefaultScreen(x_));   // drawn, so that it shows
    const Window spot = XCreateWindow(x_, DefaultRootWindow(x_), x - 8, y - 8, 16, 16, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(x_, spot);
    XSync(x_, False);
    // In from outside the output window, so that weston has the pointer
    // where the X pointer is even if it lost track of it (as a lock does).
    // The compositor may show the window after the pointer came: the pointer
    // moves a little, as a hand would, until Xwayland has it there.
    xh::move_pointer(DefaultRootWindow(display()), kOutsideOutputX, y);
    int look = 0;
    const bool seen = wait_until(
        [&] {
            if (look++ % 20 == 0) {
                move_pointer(x + 1, y);
                move_pointer(x, y);
            }
            Window root, child;
            int root_x, root_y, wx, wy;
            unsigned mask;
            return XQueryPointer(x_, spot, &root, &child, &root_x, &root_y, &wx, &wy, &mask) &&
                   root_x == x && root_y == y;
        },
        timeout_ms);
    XDestroyWindow(x_, spot);
    XSync(x_, False);
    return seen;
}

std::string Weston::screen_differences(Window w, int x, int y, int *pointer_pixels)
{
    // Far enough around the hot spot for a cursor of up to 32x32 pixels.
    const int kReach = 40;
    *pointer_pixels = 0;
    const Geometry g = geometry(w);
    const Geometry out = xh::geometry(output_);
    Snapshot screen(output_);
    Snapshot window(x_, w);
    if (!screen.ok() || !window.ok())
        return "no picture of the window or the screen";
    // Every pixel near the pointer; elsewhere one in 25 tells the window's
    // place as well, at a fraction of the time.
    std::ostringstream d;
    for (int wy = std::max(0, -g.y); wy < g.height && g.y + wy < out.height; ++wy)
        for (int wx = std::max(0, -g.x); wx < g.width && g.x + wx < out.width; ++wx) {
            const bool near = std::abs(g.x + wx - x) <= kReach && std::abs(g.y + wy - y) <= kReach;
            if (!near && (wx % 5 || wy % 5))
                continue;
            const Colour want = window.at(wx, wy), got = screen.at(g.x + wx, g.y + wy);
            if (got == want)
                continue;
            if (near)
                ++*pointer_pixels;
            else if (d.str().empty())
                d << "at " << wx << "," << wy << " in the window (at " << g.x << "," << g.y
                  << " on Xwayland's screen) the screen shows " << got << ", the window " << want;
        }
    return d.str();
}

size_t Weston::log_size() const
{
    return log().size();
}

std::vector<std::string> Weston::requests(const std::string &interface, const std::string &request,
                                          size_t from) const
{
    // A request line: "... client 0x... rq zwp_pointer_constraints_v1@14.lock_pointer(...)".
    const std::string text = log();
    std::istringstream in(from < text.size() ? text.substr(from) : "");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" rq " + interface + "@");
        if (at != std::string::npos && line.find("." + request + "(", at) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

bool Weston::protocol_logged(size_t from) const
{
    const std::string text = log();
    return from < text.size() && std::regex_search(text.begin() + static_cast<long>(from), text.end(),
                                                   protocol_line());
}

} // namespace xh
