// See wine_session.h.
#include "wine_session.h"

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace wine {
namespace {

// Runs a Wine tool for this prefix to its end (wineserver -k, -w, -p).
void server(const std::string &prefix, const char *option)
{
    // The 60 second timeout bounds each call, above all -w, which otherwise blocks for as long as
    // the server lives.
    const std::string line = "WINEPREFIX='" + prefix + "' timeout 60 '" WINESERVER "' " + option + " 2>/dev/null";
    if (std::system(line.c_str()) != 0) {
        // -k with no server running fails; nothing to do then.
    }
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The length test comes first because the unsigned subtraction would wrap for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Searches only the direct children of the root window and returns the first viewable one whose
// title has the desktop suffix, or None.
Window find_desktop()
{
    Display *d = xh::display();
    Window root_return, parent_return, *children = nullptr;
    unsigned n = 0;
    Window found = None;
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &n)) {
        for (unsigned i = 0; i < n && found == None; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                ends_with(xh::title(children[i]), " - Wine desktop"))
                found = children[i];
        }
        XFree(children);
    }
    return found;
}

} // namespace

const char *const pause_prompt = "Press any key to continue... ";

Session::Session(const std::string &prefix) : prefix_(prefix)
{
    // The order matters: -w lets the killed server finish before -p starts a new one, which then
    // stays up even when no Windows process is left.
    server(prefix_, "-k");
    server(prefix_, "-w");
    server(prefix_, "-p");
    holder_ = std::make_unique<xh::Program>(command(WINPROBE), env({"WINPROBE_HOLD=1"}));
    // The first start in a new server brings Wine's services up: slow
    // through an emulator, so the guard is generous.
    xh::wait_until([&] { return (desktop_ = find_desktop()) != None || !holder_->running(); }, 300000, 50);
    // The wait above also ends when the holder exits or the time runs out; both leave desktop_ at
    // None, and running() tells them apart.
    if (desktop_ == None)
        why_ = holder_->running() ? "no Wine desktop on the X server"
                                 : "the holder ended: " + holder_->err();
}

Session::~Session()
{
    server(prefix_, "-k");
    server(prefix_, "-w");
    holder_.reset();
}

Window Session::desktop() const
{
    // While no desktop is viewable, as during a replacement, the last one stored by the
    // constructor is returned.
    const Window now = find_desktop();
    return now != None ? now : desktop_;
}

std::vector<std::string> Session::env(std::vector<std::string> extra) const
{
    std::vector<std::string> e = {"WINEPREFIX=" + prefix_, "WINEDEBUG=-all",
                                  // No download prompt for .NET or the HTML engine.
                                  "WINEDLLOVERRIDES=mscoree,mshtml=", "LD_PRELOAD", "FAKETIME"};
    // Extras go last, so an LD_PRELOAD=... entry from frozen_clock comes after the bare name
    // above.
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

std::vector<std::string> Session::command(const std::string &exe)
{
    return {WINE64, exe};
}

std::vector<TopWindow> Session::windows() const
{
    std::vector<TopWindow> result;
    xh::Program probe(command(WINPROBE), env());
    // A probe that times out gives the same empty list as a screen without windows.
    if (!probe.wait_exit(120000))
        return result;
    std::istringstream in(probe.out());
    for (std::string line; std::getline(in, line);) {
        // The probe's lines end in CRLF and getline removes only the LF; a leftover CR would make
        // every title comparison in wait_window fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        TopWindow w;
        // For "640 480 10 20 My App" the four numbers are read here and the rest, inner spaces
        // included, becomes the title.
        if (fields >> w.width >> w.height >> w.x >> w.y) {
            fields.get();   // the space before the title
            std::getline(fields, w.title);
            result.push_back(w);
        }
    }
    return result;
}

bool Session::wait_window(const std::string &title, int width, int height, int timeout_ms,
                          TopWindow *found) const
{
    return xh::wait_until(
        [&] {
            for (const TopWindow &w : windows())
                if (w.title == title) {
                    *found = w;
                    // A wrong size doesn't end the loop, since another window with the same title
                    // may still fit.
                    if (w.width == width && w.height == height)
                        return true;
                }
            return false;
        },
        timeout_ms, 100);
}

std::vector<std::string> frozen_clock(const std::string &utc)
{
    // Without a leading @, libfaketime holds the given time still; TZ=UTC makes it read the string
    // as UTC.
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
    // The prompt is cut before the conversion, while its length still matches; then "a\nb\n"
    // becomes "a\r\nb\r\n".
    linux_report.resize(linux_report.size() - linux_prompt.size());
    std::string crlf;
    for (char c : linux_report) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

long long utc_seconds(const std::string &utc)
{
    std::tm tm{};
    std::istringstream in(utc);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    // timegm ignores the local time zone, unlike mktime: "1970-01-02 00:00:00" gives 86400
    // everywhere.
    return static_cast<long long>(timegm(&tm));
}

} // namespace wine
