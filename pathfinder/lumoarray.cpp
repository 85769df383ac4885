// lumoarray: the grid path-finder on the console. Prints the random grid,
// the wave labels and the traced shortest path as three text pictures, then
// waits for a key.
#include "search.h"
#include "wait_key.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <new>

static void print_grid(const SEARCH_STATE& s)
{
    for (int r = 0; r < s.r_max; r++) {
        std::cout << "\n";
        for (int c = 0; c < s.c_max; c++) {
            if (r == s.fr && c == s.fc)
                std::cout << "F ";
            else if (r == s.ir && c == s.ic)
                std::cout << "I ";
            else
                std::cout << s.lumoarray[r][c] << " ";
        }
    }
    std::cout << "\n\n";
}

// Labels four characters a cell; the finish shows as " F " only while the
// wave is being reported, not on the path picture.
static void print_labels(const SEARCH_STATE& s, bool mark_finish)
{
    for (int r = 0; r < s.r_max; r++) {
        std::cout << std::endl;
        for (int c = 0; c < s.c_max; c++) {
            if (mark_finish && r == s.fr && c == s.fc)
                std::cout << " F  ";
            else
                std::cout << std::setw(2) << std::setfill(' ') << s.path_array[r][c] << "  ";
        }
    }
    std::cout << "\n\n";
}

// The report is the program's whole purpose: a report that could not be
// written is a failure, not a success.  (A reader that went away ends the
// program through SIGPIPE, as for any command-line tool.)
static bool report_written()
{
    std::cout.flush();
    if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    const int error = errno;
    std::cerr << "lumoarray: cannot write the report: " << std::strerror(error) << std::endl;
    return false;
}

static int run()
{
    SEARCH_STATE s;

    generate_grid(s, static_cast<unsigned>(std::time(0)));
    print_grid(s);

    spread_wave(s);
    print_labels(s, true);

    if (s.flag_1 != 1)
        std::cout << "THERE IS NO VALID PATH!\n\n";
    else
        trace_path(s);
    print_labels(s, false);

    if (!report_written())
        return 1;
    wait_for_key();
    return report_written() ? 0 : 1;
}

int main()
{
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "lumoarray: out of memory" << std::endl;
        return 1;
    }
}
