// See wine_session.h.
#include "wine_session.h"

#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace wine {
namespace {

// Runs a Wine tool for this prefix to its end (wineserver -k, -w, -p).
void server(const std::string &prefix, const char *option)
{
    const std::string line = "WINEPREFIX='" + prefix + "' timeout 60 '" WINESERVER "' " + option + " 2>/dev/null";
    if (std::system(line.c_str()) != 0) {
        // -k with no server running fails; nothing to do then.
    }
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The virtual desktop's X window, known by its class: its title changed
// between Wine releases ("Default - Wine desktop" in 8, "Wine Desktop" in
// 10) and is translated, while the class names the program that draws it.
Window find_desktop()
{
    Display *d = xh::display();
    Window root_return, parent_return, *children = nullptr;
    unsigned n = 0;
    Window found = None;
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &n)) {
        for (unsigned i = 0; i < n && found == None; ++i) {
            XWindowAttributes a;
            XClassHint hint{};
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                XGetClassHint(d, children[i], &hint)) {
                if (hint.res_name && std::string(hint.res_name) == "explorer.exe")
                    found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
    }
    return found;
}

} // namespace

const char *const pause_prompt = "Press any key to continue... ";

Session::Session(const std::string &prefix) : prefix_(prefix)
{
    // No server left from a run on another X server; none kept after the
    // last program either (no -p), so nothing outlives an interrupted run.
    server(prefix_, "-k");
    server(prefix_, "-w");
    watcher_ = std::make_unique<xh::Program>(command(WINPROBE), env());
    // The first start in a server brings Wine's services up; this guard is
    // only against a hang.
    xh::wait_until(
        [&] {
            if (desktop_ == None)
                desktop_ = find_desktop();
            watching_ = watcher_->out().find("end") != std::string::npos;
            return (desktop_ != None && watching_) || !watcher_->running();
        },
        120000, 50);
    if (!ready())
        why_ = !watcher_->running()          ? "winprobe.exe ended: " + watcher_->err()
               : desktop_ == None            ? "no Wine desktop on the X server"
                                             : "winprobe.exe reports no windows";
    // The pointer rests in the desktop's far corner, outside every program's
    // window, as a person's hand would be while a program starts.
    if (desktop_ != None)
        xh::move_pointer(desktop_, 1023, 767);
}

Session::~Session()
{
    server(prefix_, "-k");
    server(prefix_, "-w");
    watcher_.reset();
}

Window Session::desktop() const
{
    const Window now = find_desktop();
    return now != None ? now : desktop_;
}

std::vector<std::string> Session::env(std::vector<std::string> extra) const
{
    // Wine's errors stay on (only its notes on what it lacks are off): when
    // a program ends before its picture, they may be all that says why.
    std::vector<std::string> e = {"WINEPREFIX=" + prefix_, "WINEDEBUG=fixme-all",
                                  // No download prompt for .NET or the HTML engine.
                                  "WINEDLLOVERRIDES=mscoree,mshtml=", "LD_PRELOAD", "FAKETIME"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

std::vector<std::string> Session::command(const std::string &exe)
{
    return {WINE64, exe};
}

std::vector<TopWindow> Session::windows() const
{
    // The last complete list the watcher printed (each ends with "end").
    std::vector<TopWindow> last, current;
    std::istringstream in(watcher_->out());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "end") {
            last.swap(current);
            current.clear();
            continue;
        }
        std::istringstream fields(line);
        TopWindow w;
        if (fields >> w.width >> w.height >> w.x >> w.y) {
            fields.get();   // the space before the title
            std::getline(fields, w.title);
            current.push_back(w);
        }
    }
    return last;
}

bool Session::find_window(const std::string &title, int width, int height, TopWindow *seen) const
{
    for (const TopWindow &w : windows())
        if (w.title == title) {
            *seen = w;
            if (w.width == width && w.height == height)
                return true;
        }
    return false;
}

bool Session::wait_window(const std::string &title, int width, int height, int timeout_ms,
                          TopWindow *seen) const
{
    return xh::wait_until([&] { return find_window(title, width, height, seen); }, timeout_ms, 20);
}

std::vector<std::string> frozen_clock(const std::string &utc)
{
    return {"TZ=UTC", "FAKETIME=" + utc, "LD_PRELOAD=" FAKETIME_LIB, "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "NO_FAKE_STAT=1"};
}

std::string windows_report(const std::string &utc)
{
    xh::Program p({MS_LUMOARRAY}, frozen_clock(utc));
    if (!p.wait_exit(10000) || p.exit_status() != 0)
        return "(ms_lumoarray failed: " + p.err() + ")";
    std::string linux_report = p.out();
    const std::string linux_prompt = "Press any key to continue . . . \n";
    if (!ends_with(linux_report, linux_prompt))
        return "(ms_lumoarray printed no prompt)";
    linux_report.resize(linux_report.size() - linux_prompt.size());
    std::string crlf;
    for (char c : linux_report) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

std::string last_line(const std::string &text)
{
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            last = line;
    }
    return last.empty() ? "nothing on standard error" : last;
}

void report(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (const char *path = std::getenv("WINDOWS_REPORT"))
        std::ofstream(path, std::ios::app) << line << "\n";
}

long long utc_seconds(const std::string &utc)
{
    std::tm tm{};
    std::istringstream in(utc);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    return static_cast<long long>(timegm(&tm));
}

} // namespace wine
