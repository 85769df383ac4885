// lumoarray_all: the grid path-finder drawn in an 800x600 window. Obstacles
// are coloured discs, free ground dark grey squares, the shortest path green
// squares and the start a dark blue disc; with no path, the start and the
// finish get red squares. Grid rows run along x, columns along y. Any key,
// or the window's close button, ends it.
#include "platform.h"
#include "search.h"

#include <allegro.h>

#include <cstdio>
#include <ctime>
#include <new>

static const int cell_size = 50; // a square spans origin .. origin + 50
static const int scale = 60;     // pitch from one cell to the next

static void draw_square(int r, int c, int colour)
{
    rectfill(screen, r * scale, c * scale, r * scale + cell_size, c * scale + cell_size, colour);
}

static void draw_disc(int r, int c, int colour)
{
    circlefill(screen, r * scale + cell_size / 2, c * scale + cell_size / 2, cell_size / 2, colour);
}

// Obstacles and free ground; the start keeps its placement value, so it is
// painted as an obstacle here and covered later.
static void draw_ground(const SEARCH_STATE& s, bool with_path)
{
    for (int r = 0; r < s.r_max; r++)
        for (int c = 0; c < s.c_max; c++) {
            const int v = s.lumoarray[r][c];
            if (v != 0)
                draw_disc(r, c, makecol(20 * v, (42 * v) % 255, 111));
            else
                draw_square(r, c, makecol(11, 11, 11));
            if (with_path && s.path_array[r][c] == -1)
                draw_square(r, c, makecol(0, 255, 0));
        }
}

// Sleeps between looks at the keyboard, the close button and the stop
// signals; now and then asks whether the window still exists, since nothing
// else would notice another program destroying it.
static void wait_for_key_or_close()
{
    for (int look = 0; !keypressed() && !close_button_pressed && !stop_signal(); look++) {
        if (look % 20 == 0)
            check_window();
        nap(5);
    }
    if (keypressed())
        readkey();
}

// One line on stderr, and the status that says so.
static int fail(const char* what, const char* likely_reason)
{
    report_start_up_failure(what, likely_reason);
    return 1;
}

static int run()
{
    SEARCH_STATE s;
    generate_grid(s, static_cast<unsigned>(std::time(0)));
    spread_wave(s);

    // Start-up
    prepare_program("lumoarray_all");
    if (allegro_init() != 0)
        return fail("cannot start Allegro", "no display could be reached");
    describe_window(nullptr);   // before the window is shown; the library's own title
    if (install_keyboard() != 0) {
        const int status = fail("cannot install the keyboard", "the library gave no reason");
        shut_down_library();
        return status;
    }
    set_color_depth(16);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 800, 600, 0, 0) != 0) {
        const int status = fail("cannot open an 800x600 window", "the library gave no reason");
        shut_down_library();
        return status;
    }
    watch_endings();
    show_desktop_pointer();
    set_close_button_callback(close_button_handler);   // ends the program like a key
    clear_to_color(screen, makecol(0, 0, 0));

    // The picture
    if (s.flag_1 == 1) {
        trace_path(s);
        draw_ground(s, true);
    } else {
        draw_ground(s, false);
        draw_square(s.fr, s.fc, makecol(255, 0, 0));
        draw_square(s.ir, s.ic, makecol(255, 0, 0));
    }
    draw_disc(s.ir, s.ic, makecol(10, 25, 111));
    show_drawing();

    // Wait for a key (or the close button, or a stop signal), then shut down
    wait_for_key_or_close();
    shut_down_library();
    end_as_signalled();
    return 0;
}

int main(int argc, char* argv[])
{
    (void)argc;
    (void)argv;
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::fputs("lumoarray_all: out of memory\n", stderr);
        return 1;
    }
}
END_OF_MAIN()
