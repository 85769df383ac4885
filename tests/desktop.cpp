// desktop: a compositor and its Xwayland nested on the test's Xvfb.  See
// desktop.h.
#include "desktop.h"
#include "window_identity.h"

#include <X11/Xatom.h>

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

// The output's size, and a place on the Xvfb (1024 wide) right of it.
const int kOutputWidth = 1000, kOutputHeight = 768, kOutsideOutputX = 1012;

std::string last_lines(const std::string &text, int n)
{
    // Back from the end over the last line's own end, then n line ends.
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n')
        --at;
    while (n-- > 0 && at != std::string::npos && at > 0)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

const char *name(Compositor c)
{
    switch (c) {
    case Compositor::Weston: return "weston";
    case Compositor::Mutter: return "mutter";
    case Compositor::KWin: return "KWin";
    }
    return "?";
}

Desktop::Desktop(Compositor c) : compositor_(c)
{
    const char *tmp = std::getenv("TMPDIR");
    runtime_dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/desktop.XXXXXX";
    if (!mkdtemp(runtime_dir_.data())) {   // mode 0700, as a desktop's
        runtime_dir_.clear();
        failure_ = "no runtime directory for the desktop";
        return;
    }
    // The output window leaves a strip of the Xvfb free on its right.  The
    // compositor follows the X pointer by its motion within the window, from
    // where it came in: it must come in from outside, as it does on a desktop.
    xh::move_pointer(DefaultRootWindow(display()), kOutsideOutputX, 384);
    const std::string size[] = {std::to_string(kOutputWidth), std::to_string(kOutputHeight)};
    std::vector<std::string> argv;
    std::regex listening;
    std::string told_in;   // the file that tells the X display, "" for the log
    switch (c) {
    case Compositor::Weston: {
        // Its own settings, none of the machine's: no animations.  The
        // start-up fade's curtain takes the pointer until the desktop is
        // ready, and a closed window fades out over the place where the next
        // one opens.
        const std::string config = runtime_dir_ + "/weston.ini";
        std::ofstream(config) << "[shell]\nstartup-animation=none\nclose-animation=none\nanimation=none\n";
        // The log on stderr, with the protocol.
        argv = {"weston", "--backend=x11-backend.so", "--use-pixman", "--idle-time=0", "--xwayland",
                "--socket=wayland-test", "--width=" + size[0], "--height=" + size[1], "--config=" + config,
                "--logger-scopes=log,proto"};
        listening = std::regex("xserver listening on display (:[0-9]+)");
        break;
    }
    case Compositor::Mutter: {
        // Debian 12's mutter 43 nests with --nested; Debian 13's mutter 48
        // has only --devkit for that.
        Program help({"mutter", "--help"});
        help.wait_exit(kStartMs);
        const std::string options = help.out() + help.err();
        const char *nested = options.find("--nested") != std::string::npos   ? "--nested"
                             : options.find("--devkit") != std::string::npos ? "--devkit"
                                                                             : nullptr;
        if (!nested) {
            failure_ = "mutter offers neither --nested nor --devkit:\n" + last_lines(options, 15);
            return;
        }
        argv = {"mutter", nested, "--wayland", "--wayland-display=wayland-test"};
        listening = std::regex("Using public X11 display (:[0-9]+)");
        break;
    }
    case Compositor::KWin: {
        // Debian's kwin_wayland carries a file capability (cap_sys_resource),
        // which a container may refuse to exec: a copy of it has none.  KWin
        // takes its name for its own, so the copy keeps it.
        const std::string copy = runtime_dir_ + "/kwin_wayland";
        std::error_code e;
        std::filesystem::copy_file("/usr/bin/kwin_wayland", copy, e);
        if (e) {
            failure_ = "cannot copy /usr/bin/kwin_wayland: " + e.message();
            return;
        }
        // It tells its session's X display to the programs it starts (their
        // output it keeps): this one writes it down.
        const std::string session = runtime_dir_ + "/session";
        std::ofstream(session) << "#!/bin/sh\necho \"session's display $DISPLAY, authority '$XAUTHORITY'\" >" +
                                      runtime_dir_ + "/session.txt\n";
        std::filesystem::permissions(session, std::filesystem::perms::owner_all);
        argv = {copy, "--x11-display=" + std::string(DisplayString(display())), "--xwayland",
                "--socket=wayland-test", "--width=" + size[0], "--height=" + size[1], "--no-lockscreen",
                "--no-global-shortcuts", "--no-kactivities", session};
        told_in = runtime_dir_ + "/session.txt";
        listening = std::regex("session's display (:[0-9]+), authority '([^']*)'");
        break;
    }
    }
    if (c != Compositor::Weston && !start_bus())
        return;
    compositor_program_ = std::make_unique<Program>(argv, compositor_env());

    // Its output window on the Xvfb, and the X display it offers (weston's
    // Xwayland itself starts on the first connection).
    wait_until([&] { return (output_ = compositor_program_->wait_window(0)) != None || !compositor_program_->running(); },
               kStartMs);
    if (output_ == None) {
        fail(std::string(name(c)) + "'s output window did not open on the test's X server");
        return;
    }
    std::smatch m;
    std::string text;
    if (!wait_until([&] { return std::regex_search(text = told_in.empty() ? log() : read_file(told_in), m, listening) || !compositor_program_->running(); },
                    kStartMs) ||
        m.empty()) {
        fail(std::string(name(c)) + " offers no X display");
        return;
    }
    x_display_ = m[1];
    if (m.size() > 2)
        x_authority_ = m[2];
    if (c == Compositor::Mutter)   // its Xwayland's cookie, in the runtime directory
        for (const auto &entry : std::filesystem::directory_iterator(runtime_dir_))
            if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
                x_authority_ = entry.path();

    // A server that never answers leaves XOpenDisplay waiting: it waits in
    // a thread, which the compositor's end releases.  (XAUTHORITY is read
    // there, on the harness's side only while it connects.)
    const char *saved = std::getenv("XAUTHORITY");
    const std::string saved_authority = saved ? saved : "";
    if (!x_authority_.empty())
        setenv("XAUTHORITY", x_authority_.c_str(), 1);
    std::future<Display *> connecting =
        std::async(std::launch::async, [name = x_display_] { return XOpenDisplay(name.c_str()); });
    const bool answered = connecting.wait_for(std::chrono::milliseconds(kStartMs)) == std::future_status::ready;
    if (!answered) {
        fail("Xwayland did not answer on " + x_display_);
        compositor_program_->kill();
        connecting.wait();
    }
    if (saved)
        setenv("XAUTHORITY", saved_authority.c_str(), 1);
    else
        unsetenv("XAUTHORITY");
    if (!answered)
        return;
    x_ = connecting.get();
    if (!x_) {
        fail("cannot connect to Xwayland on " + x_display_);
        return;
    }
}

bool Desktop::start_bus()
{
    const std::string socket = runtime_dir_ + "/bus";
    bus_ = std::make_unique<Program>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                              "--address=unix:path=" + socket});
    if (!wait_until([&] { return std::filesystem::exists(socket) || !bus_->running(); }, kStartMs) ||
        !bus_->running()) {
        failure_ = "the session bus did not start: " + last_lines(bus_->err(), 15);
        return false;
    }
    return true;
}

std::vector<std::string> Desktop::compositor_env() const
{
    // A home of its own: the compositor writes its settings and caches there.
    const std::string home = runtime_dir_ + "/home";
    std::filesystem::create_directory(home);
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                 "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
                                 "XDG_STATE_HOME=" + home + "/state", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                 "XAUTHORITY"};
    if (bus_)
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_dir_ + "/bus");
    // mutter's output, as big as weston's and KWin's.  That is smaller than
    // a person's screen: mutter 48 maximizes a window that fills most of its
    // output (its auto-maximize setting), which on a person's screen korvante's
    // 900x700 does not.  So that setting is off, in settings of its own.
    if (compositor_ == Compositor::Mutter) {
        env.push_back("MUTTER_DEBUG_DUMMY_MODE_SPECS=" + std::to_string(kOutputWidth) + "x" +
                      std::to_string(kOutputHeight));
        std::filesystem::create_directories(home + "/config/glib-2.0/settings");
        std::ofstream(home + "/config/glib-2.0/settings/keyfile") << "[org/gnome/mutter]\nauto-maximize=false\n";
        env.push_back("GSETTINGS_BACKEND=keyfile");
    }
    return env;
}

std::vector<std::string> Desktop::program_env() const
{
    std::vector<std::string> env{"DISPLAY=" + x_display_, "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    env.push_back(x_authority_.empty() ? "XAUTHORITY" : "XAUTHORITY=" + x_authority_);
    if (bus_)
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_dir_ + "/bus");
    return env;
}

Desktop::~Desktop()
{
    if (x_)
        XCloseDisplay(x_);
    if (compositor_program_ && compositor_program_->send_signal(SIGTERM))
        compositor_program_->wait_exit(kStartMs);
    compositor_program_.reset();
    if (bus_ && bus_->send_signal(SIGTERM))
        bus_->wait_exit(kStartMs);
    bus_.reset();
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
    }
}

std::string Desktop::log() const
{
    return compositor_program_ ? compositor_program_->err() : "";
}

std::string Desktop::fail(const std::string &why)
{
    // The compositor's own lines only: the protocol would bury them.
    std::istringstream in(log());
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (!std::regex_search(line, protocol_line()))
            lines += line + "\n";
    failure_ = why + (compositor_program_ && !compositor_program_->running() ? " (it ended)" : "") + "; " +
               name(compositor_) + "'s log ends:\n" + last_lines(lines, 15);
    return failure_;
}

std::set<Window> Desktop::client_windows()
{
    // The programs' windows lie in the window manager's frames (in KWin's,
    // one level further down).
    std::set<Window> result;
    std::vector<Window> todo = children(x_, DefaultRootWindow(x_));
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        result.insert(w);
        for (Window c : children(x_, w))
            todo.push_back(c);
    }
    return result;
}

Window Desktop::wait_window(const std::set<Window> &before, const std::string &title, pid_t pid, int timeout_ms)
{
    Window found = None;
    wait_until(
        [&] {
            for (Window w : client_windows())
                if (!before.count(w) && viewable(x_, w) && xh::title(x_, w) == title && xh::net_wm_pid(x_, w) == pid) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeout_ms, 5);
    return found;
}

Geometry Desktop::geometry(Window w)
{
    return xh::geometry(x_, w);
}

void Desktop::move_pointer(int x, int y, Window w)
{
    if (w != None) {
        const Geometry g = geometry(w);
        x += g.x;
        y += g.y;
    }
    xh::move_pointer(output_, x, y);
}

bool Desktop::pointer_position(Window w, int *x, int *y)
{
    Window root, child;
    int root_x, root_y;
    unsigned mask;
    *x = *y = -1;
    return XQueryPointer(x_, w != None ? w : DefaultRootWindow(x_), &root, &child, &root_x, &root_y, x, y, &mask);
}

// The window's parent, or None if it has none (or is gone).
static Window parent_of(Display *d, Window w)
{
    Window root, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return None;
    if (children)
        XFree(children);
    return parent;
}

bool Desktop::has_keyboard(Window w)
{
    Window focus;
    int revert;
    XGetInputFocus(x_, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return false;
    // Up from the focus to the root: through w, or through w's frame.
    const Window root = DefaultRootWindow(x_);
    Window frame = w;
    for (Window parent = w; parent != root && parent != None; parent = parent_of(x_, parent))
        frame = parent;
    for (Window at = focus; at != root && at != None; at = parent_of(x_, at))
        if (at == w || at == frame)
            return true;
    return false;
}

bool Desktop::show_pointer_to_xwayland(int x, int y, int timeout_ms)
{
    XSetWindowAttributes a{};
    a.override_redirect = True;   // at exactly this place, in no frame
    a.background_pixel = BlackPixel(x_, DefaultScreen(x_));   // drawn, so that it shows
    const Window spot = XCreateWindow(x_, DefaultRootWindow(x_), x - 8, y - 8, 16, 16, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(x_, spot);
    XSync(x_, False);
    // In from outside the output window, so that the compositor has the pointer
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

std::string Desktop::screen_differences(Window w, int x, int y, int *pointer_pixels)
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

size_t Desktop::log_size() const
{
    return log().size();
}

std::vector<std::string> Desktop::requests(const std::string &interface, const std::string &request,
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

bool Desktop::protocol_logged(size_t from) const
{
    const std::string text = log();
    return from < text.size() && std::regex_search(text.begin() + static_cast<long>(from), text.end(),
                                                   protocol_line());
}

} // namespace xh
