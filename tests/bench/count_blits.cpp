// Counts korvante's loop passes, loaded with LD_PRELOAD: every pass copies
// the back buffer to the window twice.  At exit it prints the passes per
// second between the first and the last copy to stderr.
#include <allegro.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

struct Counter {
    long copies = 0;
    Clock::time_point first, last;
    ~Counter()
    {
        double seconds = std::chrono::duration<double>(last - first).count();
        if (copies > 2 && seconds > 0)
            std::fprintf(stderr, "loop passes: %ld in %.2f s, %.0f per second\n", copies / 2, seconds,
                         copies / 2 / seconds);
    }
} counter;

} // namespace

extern "C" void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y,
                     int width, int height)
{
    static auto next = reinterpret_cast<void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int)>(
        dlsym(RTLD_NEXT, "blit"));
    next(source, dest, source_x, source_y, dest_x, dest_y, width, height);
    if (dest == screen) {
        counter.last = Clock::now();
        if (counter.copies++ == 0)
            counter.first = counter.last;
    }
}
