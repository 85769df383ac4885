// See starts.h.
#include "starts.h"

#include "pictures.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace starts {

const Windowed korvante = {
    programs::korvante, kArrowPixels,
    // The token under the pointer grows from the first frame.
    [](const xh::Snapshot &shot, int ox, int oy, long long seed, int px, int py) {
        return pictures::korvante_wrong(shot, ox, oy, seed, px, py);
    }};

// The picture does not depend on the pointer, so its position is dropped; with 0 as the pixel
// count, a pointer with any visible pixels passes.
const Windowed lumoarray_all = {
    programs::lumoarray_all, 0,
    [](const xh::Snapshot &shot, int ox, int oy, long long seed, int, int) {
        return pictures::lumoarray_all_wrong(shot, ox, oy, seed);
    }};

Start start(const wine::Session &session, const std::string &bin, const Windowed &program, int deadline_ms)
{
    Start result;
    // The pointer goes in place before the launch, so that a later reading can tell whether the
    // start moved it.
    xh::move_pointer(session.desktop(), kPointerX, kPointerY);
    const auto launched = std::chrono::steady_clock::now();
    // Taken before the launch, so no seed can be older. Seeds need the wall clock; durations use
    // the steady one.
    const std::time_t first_second = std::time(nullptr);
    xh::Program p(wine::Session::command(bin + "/" + program.exe()), session.env());

    wine::TopWindow w;
    const bool shown = xh::wait_until(
        [&] {
            // A program that has ended cannot show its picture any more: true stops the wait
            // early, and the running check after it tells this from success.
            if (!p.running())
                return true;
            const programs::Windowed &shown_as = program.program;
            if (!session.find_window(shown_as.caption, shown_as.width, shown_as.height, &w)) {
                result.detail = w.title == shown_as.caption ? "the window stays at " + std::to_string(w.width) + "x" +
                                                                  std::to_string(w.height)
                                                            : "no window titled \"" + std::string(shown_as.caption) + "\"";
                return false;
            }
            int px, py;
            // Read afresh at each poll, so the picture is judged by where the pointer is, not
            // where it was put; less the window's corner, it is in client coordinates.
            xh::pointer_position(session.desktop(), &px, &py);
            const xh::Snapshot shot(session.desktop());
            // The program seeds from the clock at some second since the launch;
            // the latest second's mismatch is the one worth quoting.
            std::string latest;
            // Newest second first: launched at second 100 and polled at 103, one snapshot is
            // compared with 103, 102, 101 and 100, so a slow start still matches its older seed.
            for (std::time_t t = std::time(nullptr); t >= first_second; --t) {
                const std::string wrong = program.wrong(shot, w.x, w.y, t, px - w.x, py - w.y);
                if (wrong.empty())
                    return true;
                if (latest.empty())
                    latest = wrong;
            }
            result.detail = "the window does not show the picture of any second since the launch; "
                            "for the latest, first wrong pixel " + latest;
            return false;
        },
        deadline_ms, 20);
    // Checked before shown, because the wait also returns true for an ended program; the exit
    // report replaces whatever the last poll noted.
    if (!p.running()) {
        result.exit_status = p.exit_status();
        result.detail = "ended with " + std::to_string(p.exit_status()) + " before its picture showed: " +
                        wine::last_line(p.err());
        return result;
    }
    // On a timeout, detail still holds what the last poll saw.
    if (!shown)
        return result;
    result.shown = true;
    // Earlier polls may have left a mismatch here, and the steps below add to detail only on
    // failure.
    result.detail.clear();
    auto elapsed_ms = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched).count());
    };
    result.shown_ms = elapsed_ms();

    // The pointer stays where it was put; moved once by a pixel, as a hand
    // does, it shows the program's pointer.
    int px, py;
    xh::pointer_position(session.desktop(), &px, &py);
    result.pointer_stayed = px == kPointerX && py == kPointerY;
    xh::move_pointer(session.desktop(), kPointerX + 1, kPointerY);
    auto shows_pointer = [&] {
        const int pixels = xh::visible_cursor_pixels();
        return program.pointer_pixels ? pixels == program.pointer_pixels : pixels > 0;
    };
    // Past the deadline the remainder is negative, and max makes it 1: at 60500 ms of 60000, the
    // wait gets 1 ms, not -500.
    result.pointer_shown = xh::wait_until(shows_pointer, static_cast<int>(std::max(deadline_ms - elapsed_ms(), 1L)));
    if (!result.pointer_stayed)
        result.detail = "the pointer was moved to " + std::to_string(px) + "," + std::to_string(py);
    else if (!result.pointer_shown)
        result.detail = "its pointer does not show over the window (" +
                        std::to_string(xh::visible_cursor_pixels()) + " visible pixels)";

    // The key is held until the program shows it took it: by ending.  Its
    // wait is inside the same deadline.
    xh::focus(session.desktop());
    xh::press_key(program.program.ending_key);
    result.ended = p.wait_exit(static_cast<int>(std::max(deadline_ms - elapsed_ms(), 1L)));
    // Released whether or not the program ended, so the key is not left down on a desktop that the
    // session's next start shares.
    xh::release_key(program.program.ending_key);
    result.exit_status = p.exit_status();
    // Appended, so an earlier pointer failure stays in the report, parted by "; ".
    if (!result.ended)
        result.detail += (result.detail.empty() ? "" : "; ") + std::string("still running after the key");
    return result;
}

} // namespace starts
