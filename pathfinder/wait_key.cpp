#include "wait_key.h"

#include <cstdio>

#ifdef _WIN32

#include <cstdlib>

void wait_for_key()
{
    std::fflush(stdout);
    std::system("PAUSE");
}

#else

#include <csignal>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

static struct termios saved_mode;
static volatile sig_atomic_t terminal_changed = 0;

static void restore_terminal()
{
    if (terminal_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

// A signal that ends or stops the process must not leave the terminal
// without echo: restore it, then let the signal take its normal course.
static void on_signal(int sig)
{
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// One key at a time, without echo.
static void enter_key_mode()
{
    struct termios raw = saved_mode;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// Back in the foreground after a stop: resume waiting for the key.
static void on_continue(int)
{
    if (terminal_changed) {
        enter_key_mode();
        signal(SIGTSTP, on_signal);
    }
}

static void read_one_byte()
{
    char byte;
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
}

void wait_for_key()
{
    static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_mode) == 0;

    // The terminal takes single keys before the prompt shows, so a key typed
    // at once is neither echoed nor held back for a newline.
    if (terminal) {
        for (int sig : stop_signals)
            signal(sig, on_signal);
        signal(SIGCONT, on_continue);
        terminal_changed = 1;
        enter_key_mode();
    }

    std::fputs("Press any key to continue . . . ", stdout);
    std::fflush(stdout);
    read_one_byte();

    if (terminal) {
        restore_terminal();
        terminal_changed = 0;
        for (int sig : stop_signals)
            signal(sig, SIG_DFL);
        signal(SIGCONT, SIG_DFL);
    }
    std::fputs("\n", stdout);
}

#endif
