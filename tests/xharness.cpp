// xharness: a private Xvfb per test binary, programs under test, and X
// pixels and input for end-to-end tests.  See xharness.h.
#include "xharness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <semaphore.h>
#include <sstream>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace xh {
namespace {

Display *g_display = nullptr;

// In a forked child: die with the test binary, never outlive it.
void tie_to_parent()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

std::set<Window> top_level_windows()
{
    std::set<Window> result;
    Window root_return, parent_return, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(g_display, DefaultRootWindow(g_display), &root_return, &parent_return,
                   &children, &n)) {
        result.insert(children, children + n);
        XFree(children);
    }
    return result;
}

bool viewable(Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(g_display, w, &a) && a.map_state == IsViewable;
}

// Ignore errors about windows that vanish while we look at them.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string temp_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/xharness.XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        return "/dev/null";
    close(fd);
    return path;
}

std::string temp_dir()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/xharness.XXXXXX";
    return mkdtemp(path.data()) ? path : "";
}

// In a forked child about to run a program or a server: the signal handling
// a program gets from a terminal, nothing held back or ignored, whatever the
// suite was started with (or a test binary that links the programs' platform
// code holds back).
void reset_signals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCONT})
        signal(sig, SIG_DFL);
}

// In a forked child about to run a program: a core limit that lets a core
// dump be written, so that a test sees one in the wait status.  False if no
// core could be written.
bool allow_core_dumps()
{
    struct rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) != 0)
        return false;
    core.rlim_cur = core.rlim_max;
    return setrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == RLIM_INFINITY;
}

// What the last Xvfb that did not start wrote on its stderr, its last line.
std::string xvfb_complaint;

// Starts an Xvfb (1024x768, 24-bit, no TCP) and returns its display name,
// or "" if it did not start (xvfb_complaint says why, where it said).  Xvfb
// writes the display number it picked once it accepts clients.
std::string start_xvfb(pid_t *pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    // Its stderr, kept in memory: read only if it does not start.
    const int err = memfd_create("xvfb-stderr", MFD_CLOEXEC);
    *pid = fork();
    if (*pid < 0)
        return "";
    if (*pid == 0) {
        tie_to_parent();
        reset_signals();
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(err >= 0 ? err : devnull, 2);
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);

    // Only against a server that never comes up: a loaded machine may take
    // many seconds to start one.
    const int kStartMs = 60000;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, kStartMs) > 0) {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        xvfb_complaint.clear();
        char buf[4096];
        ssize_t n = err >= 0 ? pread(err, buf, sizeof buf, 0) : -1;
        if (n > 0) {
            std::string text(buf, static_cast<size_t>(n));
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            xvfb_complaint = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        }
        if (err >= 0)
            close(err);
        return "";
    }
    if (err >= 0)
        close(err);
    return ":" + number.substr(0, number.find('\n'));
}

void stop_xvfb(pid_t *pid, int sig)
{
    if (*pid > 0) {
        ::kill(*pid, sig);
        waitpid(*pid, nullptr, 0);
    }
    *pid = -1;
}

// One Xvfb for the whole test binary; DISPLAY points at it for every
// program the tests start.
class XvfbEnvironment : public ::testing::Environment {
public:
    // A server that cannot be had fails the whole binary with its reason.
    // (A failed assertion here would only mark the tests skipped.)
    void SetUp() override
    {
        std::string name = start_xvfb(&pid_);
        if (name.empty())
            fail("Xvfb did not start" + (xvfb_complaint.empty() ? std::string(" (is it installed?)")
                                                                 : ": " + xvfb_complaint));
        setenv("DISPLAY", name.c_str(), 1);
        g_display = XOpenDisplay(name.c_str());
        if (!g_display)
            fail("cannot connect to Xvfb on " + name);
        XSetErrorHandler(ignore_x_error);
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(g_display, &event_base, &error_base, &major, &minor))
            fail("the X server has no XTest extension");
    }

    void TearDown() override
    {
        if (g_display)
            XCloseDisplay(g_display);
        g_display = nullptr;
        stop_xvfb(&pid_, SIGTERM);
    }

private:
    [[noreturn]] void fail(const std::string &why)
    {
        std::fprintf(stderr, "xharness: %s\n", why.c_str());
        stop_xvfb(&pid_, SIGKILL);
        std::exit(1);
    }

    pid_t pid_ = -1;
};

} // namespace

::testing::Environment *const xvfb_environment =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

Display *display()
{
    return g_display;
}

Xvfb::Xvfb() : name_(start_xvfb(&pid_))
{
    if (!name_.empty())
        display_ = XOpenDisplay(name_.c_str());
}

Xvfb::~Xvfb()
{
    kill();
}

void Xvfb::kill()
{
    if (display_)
        XCloseDisplay(display_);
    display_ = nullptr;
    stop_xvfb(&pid_, SIGKILL);
}

OnServer::OnServer(Xvfb &server) : saved_(g_display)
{
    g_display = server.display();
}

OnServer::~OnServer()
{
    g_display = saved_;
}

// ---- programs ---------------------------------------------------------------

namespace {
// libfaketime names its shared memory and semaphore in /dev/shm after the
// process that loaded it; a process killed by a signal leaves them there,
// and a later one given the same PID then fails to start under libfaketime.
// Called for each program once it has ended.
void remove_clock_names(pid_t pid)
{
    shm_unlink(("/faketime_shm_" + std::to_string(pid)).c_str());
    sem_unlink(("/faketime_sem_" + std::to_string(pid)).c_str());
}
} // namespace

Program::Program(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    if (g_display)
        windows_before_ = top_level_windows();
    out_path_ = temp_file();
    err_path_ = temp_file();

    // Everything the child needs is built here: after fork only exec.
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string &entry : env) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            vars.erase(entry);
        else
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // A sanitizer run would otherwise clear the core limit itself.
    vars["ASAN_OPTIONS"] += ":disable_coredump=0";
    std::vector<std::string> env_strings;
    for (const auto &v : vars)
        env_strings.push_back(v.first + "=" + v.second);
    std::vector<char *> envp, args;
    for (std::string &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string &s : argv_copy)
        args.push_back(s.data());
    args.push_back(nullptr);
    if (argv.empty())
        return;

    dir_ = temp_dir();
    pid_ = fork();
    if (pid_ == 0) {
        tie_to_parent();
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
        int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (dir_.empty() || chdir(dir_.c_str()) != 0) {
            dprintf(2, "xharness: no directory of its own for %s\n", args[0]);
            _exit(127);
        }
        reset_signals();
        if (!allow_core_dumps()) {
            dprintf(2, "xharness: the core limit cannot be raised, so a core dump would go unseen\n");
            _exit(127);
        }
        environ = envp.data();
        execvp(args[0], args.data());
        dprintf(2, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
}

Program::~Program()
{
    kill();
    if (out_path_ != "/dev/null")
        unlink(out_path_.c_str());
    if (err_path_ != "/dev/null")
        unlink(err_path_.c_str());
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool Program::running()
{
    if (pid_ <= 0)
        return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    remove_clock_names(pid_);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    killed_by_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    dumped_core_ = WIFSIGNALED(status) && WCOREDUMP(status);
    pid_ = -1;
    return false;
}

bool Program::wait_exit(int timeout_ms)
{
    return wait_until([this] { return !running(); }, timeout_ms, 2);
}

void Program::kill()
{
    if (!running())
        return;
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    remove_clock_names(pid_);
    status_ = 128 + SIGKILL;
    killed_by_ = SIGKILL;
    pid_ = -1;
}

bool Program::send_signal(int sig)
{
    return pid_ > 0 && ::kill(pid_, sig) == 0;
}

int Program::exit_status() const
{
    return status_;
}

long Program::cpu_ms() const
{
    if (pid_ <= 0)
        return -1;
    // Fields 14 and 15 of its stat line, user and system time in clock
    // ticks; the name before them is in parentheses and may hold spaces.
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long user = 0, system = 0;
    if (!(fields >> user >> system))
        return -1;
    return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
}

std::string Program::out() const
{
    return read_file(out_path_);
}

// Where the programs are another processor's code run by qemu-user (the
// cross-built suite: QEMU_LD_PREFIX names the target's libraries), qemu
// writes a line of its own on the program's stderr when a signal whose
// default action dumps core ends it: "qemu: uncaught target signal 3 (Quit)
// - core dumped" (whether or not a core is written).  That line is qemu's,
// not the program's: err() leaves it out, emulator_err() has it.
namespace {
bool emulator_line(const std::string &line)
{
    return std::getenv("QEMU_LD_PREFIX") && line.rfind("qemu: uncaught target signal ", 0) == 0;
}

std::string stderr_lines(const std::string &text, bool emulator)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size() - 1);
        const std::string line = text.substr(start, end + 1 - start);
        if (emulator_line(line) == emulator)
            kept += line;
        start = end + 1;
    }
    return kept;
}
} // namespace

std::string Program::err() const
{
    return stderr_lines(read_file(err_path_), false);
}

std::string Program::emulator_err() const
{
    return stderr_lines(read_file(err_path_), true);
}

Window Program::wait_window(int timeout_ms, const std::string &wanted_title)
{
    Window found = None;
    wait_until(
        [&] {
            for (Window w : top_level_windows()) {
                if (windows_before_.count(w) || !viewable(w))
                    continue;
                if (wanted_title.empty() || title(w) == wanted_title) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout_ms, 5);
    return found;
}

// ---- windows ----------------------------------------------------------------

Geometry geometry(Display *display, Window w)
{
    Geometry g{0, 0, 0, 0};
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, w, &a))
        return g;
    Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    return g;
}

Geometry geometry(Window w)
{
    return geometry(g_display, w);
}

std::string title(Window w)
{
    return title(g_display, w);
}

std::string title(Display *display, Window w)
{
    char *name = nullptr;
    std::string result;
    if (XFetchName(display, w, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

// ---- pixels -----------------------------------------------------------------

Colour rgb(int r, int g, int b)
{
    return Colour{r >> 3, g >> 2, b >> 3};
}

std::ostream &operator<<(std::ostream &os, const Colour &c)
{
    return os << "rgb565(" << c.r5 << "," << c.g6 << "," << c.b5 << ") ~ (" << (c.r5 << 3) << ","
              << (c.g6 << 2) << "," << (c.b5 << 3) << ")";
}

namespace {

// An 8-bit component from a pixel under the given mask.
int component(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

Colour decode(const XImage *image, unsigned long p)
{
    return rgb(component(p, image->red_mask), component(p, image->green_mask),
               component(p, image->blue_mask));
}

} // namespace

Colour pixel(Window w, int x, int y)
{
    XImage *image = XGetImage(g_display, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return Colour{-1, -1, -1};
    Colour c = decode(image, XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return c;
}

Snapshot::Snapshot(Window w) : Snapshot(g_display, w) {}

Snapshot::Snapshot(Display *display, Window w)
{
    XWindowAttributes a;
    if (XGetWindowAttributes(display, w, &a))
        image_ = XGetImage(display, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
}

Snapshot::~Snapshot()
{
    if (image_)
        XDestroyImage(image_);
}

Colour Snapshot::at(int x, int y) const
{
    if (!image_ || x < 0 || y < 0 || x >= image_->width || y >= image_->height)
        return Colour{-1, -1, -1};
    return decode(image_, XGetPixel(image_, x, y));
}

bool Snapshot::same(const Snapshot &o) const
{
    if (!image_ || !o.image_ || image_->width != o.image_->width || image_->height != o.image_->height ||
        image_->bytes_per_line != o.image_->bytes_per_line)
        return false;
    return std::memcmp(image_->data, o.image_->data,
                       static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(image_->height)) == 0;
}

// ---- input ------------------------------------------------------------------

void move_pointer(Window w, int x, int y)
{
    Geometry g = geometry(w);
    XTestFakeMotionEvent(g_display, DefaultScreen(g_display), g.x + x, g.y + y, CurrentTime);
    XSync(g_display, False);
}

int visible_cursor_pixels()
{
    XFixesCursorImage *image = XFixesGetCursorImage(g_display);
    if (!image)
        return 0;
    int visible = 0;
    for (int i = 0; i < image->width * image->height; ++i)
        visible += (image->pixels[i] >> 24) != 0;   // ARGB, in unsigned longs
    XFree(image);
    return visible;
}

void pointer_position(Window w, int *x, int *y)
{
    Window root, child;
    int root_x, root_y;
    unsigned mask;
    *x = *y = -1;
    XQueryPointer(g_display, w, &root, &child, &root_x, &root_y, x, y, &mask);
}

void press_button(int button)
{
    XTestFakeButtonEvent(g_display, static_cast<unsigned>(button), True, CurrentTime);
    XSync(g_display, False);
}

void release_button(int button)
{
    XTestFakeButtonEvent(g_display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(g_display, False);
}

void click(int button, int hold_ms)
{
    press_button(button);
    sleep_ms(hold_ms);
    release_button(button);
}

void focus(Window w)
{
    XSetInputFocus(g_display, w, RevertToPointerRoot, CurrentTime);
    XSync(g_display, False);
}

void press_key(KeySym key)
{
    XTestFakeKeyEvent(g_display, XKeysymToKeycode(g_display, key), True, CurrentTime);
    XSync(g_display, False);
}

void release_key(KeySym key)
{
    XTestFakeKeyEvent(g_display, XKeysymToKeycode(g_display, key), False, CurrentTime);
    XSync(g_display, False);
}

void tap_key(KeySym key, int hold_ms)
{
    press_key(key);
    sleep_ms(hold_ms);
    release_key(key);
}

bool hold_key_until_exit(Program &program, Window w, KeySym key, int timeout_ms)
{
    focus(w);
    press_key(key);
    const bool ended = program.wait_exit(timeout_ms);
    release_key(key);
    return ended;
}

void send_delete_window(Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(g_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(g_display, w, False, NoEventMask, &e);
    XSync(g_display, False);
}

// ---- waiting ----------------------------------------------------------------

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

bool wait_until(const std::function<bool()> &done, int timeout_ms, int poll_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleep_ms(poll_ms);
    }
}

int guard_ms(int otherwise)
{
    const char *set = std::getenv("LUMO_TEST_TIMEOUT_MS");
    return set && std::atoi(set) > 0 ? std::atoi(set) : otherwise;
}

std::string wait_picture(Window w, const std::function<std::string(const Snapshot &)> &wrong,
                         const std::function<bool(const Snapshot &)> &complete, int timeout_ms,
                         const Program *running)
{
    // Settled: unchanged for this long, and through this much of the
    // program's own work (a whole frame takes it a few ms to draw).
    const auto kSettle = std::chrono::milliseconds(300);
    const long kSettleCpuMs = 50;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_ptr<Snapshot> held;   // the complete, wrong frame being watched
    auto held_since = std::chrono::steady_clock::now();
    long cpu_since = 0;
    for (;;) {
        auto shot = std::make_unique<Snapshot>(w);
        const std::string d = wrong(*shot);
        if (d.empty())
            return "";
        const auto now = std::chrono::steady_clock::now();
        if (!shot->ok() || !complete(*shot)) {
            held.reset();
        } else if (!held || !held->same(*shot)) {
            held = std::move(shot);
            held_since = now;
            cpu_since = running ? running->cpu_ms() : 0;
        } else if (now - held_since >= kSettle &&
                   (!running || (cpu_since >= 0 && running->cpu_ms() - cpu_since >= kSettleCpuMs))) {
            return d + " (the picture it settled on)";
        }
        if (now >= deadline)
            return d;
        sleep_ms(20);
    }
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace xh
