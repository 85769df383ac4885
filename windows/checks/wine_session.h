// Windows programs under Wine on the harness's private X server.
//
// A Session owns one Wine server for its prefix while a check runs: it starts
// from no server at all (so nothing is left from a run on another X server),
// brings up the virtual desktop that every program's window lives in, and
// kills every Wine process of the prefix when it goes away, so a hung
// program never outlives its check.
#ifndef WINDOWS_CHECKS_WINE_SESSION_H
#define WINDOWS_CHECKS_WINE_SESSION_H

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

    // True once the server and the desktop are up; why() says what failed.
    bool ready() const { return desktop_ != None; }
    const std::string &why() const { return why_; }

    // Environment for a program run in this prefix, with extra entries.
    std::vector<std::string> env(std::vector<std::string> extra = {}) const;
    // The command line running a Windows program.
    static std::vector<std::string> command(const std::string &exe);

    // The visible top-level windows now.
    std::vector<TopWindow> windows() const;
    // Waits for a visible window with this title and client size (a window
    // may show at another size before its program resizes it).  False on
    // timeout; *found is then the last window seen with the title, if any.
    bool wait_window(const std::string &title, int width, int height, int timeout_ms, TopWindow *found) const;

    // The X window showing the virtual desktop: Windows screen coordinates
    // are its window coordinates.  Looked up at each call, since Wine may
    // replace it while a check runs.
    Window desktop() const;

private:
    std::string prefix_;
    std::string why_;
    // A Windows process started before any program under test and killed
    // with the session, so that the desktop and Wine's own services come up
    // once, with the plain environment (no fixed clock), and stay up between
    // the programs a check runs.
    std::unique_ptr<xh::Program> holder_;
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

// Seconds since the epoch for "YYYY-MM-DD hh:mm:ss" UTC.
long long utc_seconds(const std::string &utc);

} // namespace wine

#endif
