// Starting a windowed program with nothing sent to it: its window, then its
// whole picture, judged by its pixels; then the key that ends it.
#ifndef TESTS_WINDOWS_STARTS_H
#define TESTS_WINDOWS_STARTS_H

#include "programs.h"
#include "wine_session.h"

#include <functional>
#include <string>

namespace starts {

struct Windowed {
    const programs::Windowed &program;   // its caption, window and key
    int pointer_pixels;  // the visible pixels of its pointer (0: any pointer)
    // "" when the client area at (ox, oy) shows the picture for that second,
    // with the pointer at (px, py) in client coordinates.
    std::function<std::string(const xh::Snapshot &, int ox, int oy, long long seed, int px, int py)> wrong;
    std::string exe() const { return std::string(program.name) + ".exe"; }
};
extern const Windowed korvante, lumoarray_all;

struct Start {
    bool shown = false;   // the whole picture showed before the deadline
    bool ended = false;   // then the key ended it
    int exit_status = -1;
    long shown_ms = 0;    // from the launch to the picture
    bool pointer_stayed = false;   // where the check put it before the launch
    bool pointer_shown = false;    // a pointer with visible pixels over the window
    std::string detail;   // what was seen instead (the last line of its stderr
                          // where it ended before its picture)
};

// Where a start puts the pointer, on the virtual desktop: over the client
// area wherever Wine places a window of either program.
const int kPointerX = 500, kPointerY = 400;
// korvante's pointer, the library's arrow: its visible pixels.  A program's
// pointer shows once the pointer has moved over its window, at the latest.
const int kArrowPixels = 92;

// One start of bin/exe, with the pointer put at kPointerX, kPointerY first:
// waits for its window and picture, seeded by any second from the launch on,
// notes whether the pointer is still there, moves it once by a pixel as a
// hand does and waits for the program's pointer, then holds the key until
// the program ends; all within deadline_ms of the launch.
Start start(const wine::Session &session, const std::string &bin, const Windowed &program, int deadline_ms);

} // namespace starts

#endif
