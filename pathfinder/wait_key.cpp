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
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static struct termios saved_mode;
static volatile sig_atomic_t terminal_changed = 0;
static volatile sig_atomic_t stop_key_taken = 0;   // SIGTSTP has on_signal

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
        if (stop_key_taken)
            signal(SIGTSTP, on_signal);
    }
}

// A signal ignored when the program started stays ignored: nohup ignores
// SIGHUP, a script's background job SIGINT and SIGQUIT.
static bool ignored(int sig)
{
    struct sigaction current;
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// One byte, or -1 at the end of input or on an error.
static int read_byte()
{
    unsigned char byte;
    ssize_t n;
    while ((n = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? byte : -1;
}

// The next byte of a key that sends several: a terminal sends them together,
// so they are there at once or within a moment; -1 if none comes.  The wait
// is what a lone Esc costs.
static int read_rest_byte()
{
    const int wait_ms = 100;
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    int n;
    while ((n = poll(&ready, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    return n > 0 ? read_byte() : -1;
}

// One key with every byte the terminal sends for it, so that none is left
// for the shell: an escape sequence (Esc [ parameters final-byte for arrows,
// Home, F5 and the like; Esc [ [ x for the Linux console's F1-F5; Esc O x
// for F1-F4; Esc and a character for Alt), a UTF-8 character, or one byte.
static void read_one_key()
{
    int c = read_byte();
    if (c == 0x1b) {
        c = read_rest_byte();
        if (c == '[') {
            c = read_rest_byte();
            if (c == '[')
                c = read_rest_byte();
            // Parameter and intermediate bytes, up to the final byte.
            for (int n = 0; c >= 0x20 && c <= 0x3f && n < 32; n++)
                c = read_rest_byte();
            return;
        }
        if (c == 'O') {
            read_rest_byte();
            return;
        }
        // Alt and a character: c is the character's first byte.
    }
    const int continuation_bytes = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    for (int n = 0; n < continuation_bytes && read_rest_byte() >= 0; n++) {
    }
}

void wait_for_key()
{
    static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    const int count = sizeof stop_signals / sizeof stop_signals[0];
    bool taken[count] = {};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_mode) == 0;

    // The terminal takes single keys before the prompt shows, so a key typed
    // at once is neither echoed nor held back for a newline.
    if (terminal) {
        for (int i = 0; i < count; i++) {
            taken[i] = !ignored(stop_signals[i]);
            if (taken[i])
                signal(stop_signals[i], on_signal);
        }
        stop_key_taken = taken[count - 1];
        signal(SIGCONT, on_continue);
        terminal_changed = 1;
        enter_key_mode();
    }

    std::fputs("Press any key to continue . . . ", stdout);
    std::fflush(stdout);
    // From a file or a pipe one byte, the rest left for whoever reads next.
    if (terminal)
        read_one_key();
    else
        read_byte();

    if (terminal) {
        restore_terminal();
        terminal_changed = 0;
        for (int i = 0; i < count; i++)
            if (taken[i])
                signal(stop_signals[i], SIG_DFL);
        signal(SIGCONT, SIG_DFL);
    }
    std::fputs("\n", stdout);
}

#endif
