// Windows programs under Wine on the harness's private X server.
//
// A Session owns one Wine server for its prefix while a check runs: it starts
// from no server at all (so nothing is left from a run on another X server),
// brings up the virtual desktop that every program's window lives in, and
// kills every Wine process of the prefix when it goes away, so a hung
// program never outlives its check.  Nothing here sends a program anything:
// windows are found through what Windows keeps about them, pictures read
// from the X server.
#ifndef TESTS_WINDOWS_WINE_SESSION_H
#define TESTS_WINDOWS_WINE_SESSION_H

#include "xharness.h"

#include <memory>
#include <string>
#include <vector>

namespace wine {

// A top-level window as Windows reports it (winprobe.exe).
struct TopWindow {
    int width = 0, height = 0;   // client area
    int x = 0, y = 0;            // client area's corner on the virtual desktop
    std::string title;
};

class Session {
public:
    explicit Session(const std::string &prefix);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // True once the server, the desktop and the window watcher are up;
    // why() says what failed.
    bool ready() const { return desktop_ != None && watching_; }
    const std::string &why() const { return why_; }

    // Environment for a program run in this prefix, with extra entries.
    std::vector<std::string> env(std::vector<std::string> extra = {}) const;
    // The command line running a Windows program.
    static std::vector<std::string> command(const std::string &exe);

    // The visible top-level windows, as last reported by the watcher (which
    // sends them nothing).
    std::vector<TopWindow> windows() const;
    // The visible window with this title and client size, if there is one
    // now; else false, with *seen the window with that title, if any.
    bool find_window(const std::string &title, int width, int height, TopWindow *seen) const;
    // Waits for such a window.  False on timeout.
    bool wait_window(const std::string &title, int width, int height, int timeout_ms, TopWindow *seen) const;

    // The X window showing the virtual desktop: Windows screen coordinates
    // are its window coordinates.  Looked up at each call, since Wine may
    // replace it while a check runs.
    Window desktop() const;

private:
    std::string prefix_;
    std::string why_;
    // winprobe.exe, started before any program under test and killed with
    // the session: the desktop and Wine's own services come up once, with
    // the plain environment, and stay up between the programs a check runs;
    // and it reports the windows as they change.
    std::unique_ptr<xh::Program> watcher_;
    bool watching_ = false;
    Window desktop_ = None;
};

// A fixed clock for a Windows program: the wall clock stands still at this
// UTC second (libfaketime), the monotonic clock runs on.
std::vector<std::string> frozen_clock(const std::string &utc);

// The report lumoarray prints on Windows for a seed: lumoarray's own source,
// built for Linux with the Microsoft generator (ms_lumoarray), run at that
// second, with CRLF line ends and without its own prompt.
std::string windows_report(const std::string &utc);

// Wine's PAUSE prompt; at the end of input nothing follows it.
extern const char *const pause_prompt;

// The last line of a program's standard error, to quote where it failed
// ("nothing on standard error" where it printed none).
std::string last_line(const std::string &text);

// One line on stdout and, if WINDOWS_REPORT names a file, appended there
// for the build script to print at the end.
void report(const std::string &line);

// Seconds since the epoch for "YYYY-MM-DD hh:mm:ss" UTC.
long long utc_seconds(const std::string &utc);

} // namespace wine

#endif
