// lumoarray end to end: its whole output byte for byte for fixed clocks, and
// the key wait on closed, exhausted, piped and terminal input.
#include <gtest/gtest.h>

#include "under_test.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

namespace {

// The program and its clock's library (under_test.h), taken before any fork.
const std::string kLumoarray = under_test::program(LUMOARRAY_PATH);
const std::string kFaketime = under_test::preload(FAKETIME_LIB);

const char* const prompt = "Press any key to continue . . . ";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Outcome {
    int status;      // exit status, or -1 when it did not exit normally
    std::string out; // standard output
};

// Runs a shell command line with lumoarray as $P; a time limit keeps a hang
// from stalling the suite (timeout's status 124 then fails the test).
Outcome run_shell(const std::string& line)
{
    std::string out_path = testing::TempDir() + "lumoarray_out_XXXXXX";
    const int fd = mkstemp(out_path.data());
    if (fd >= 0)
        close(fd);
    const std::string cmd = "export P='" + kLumoarray + "'; timeout 10 sh -c '" + line + "' > " + out_path;
    const int raw = std::system(cmd.c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out_path)};
    std::remove(out_path.c_str());
    return r;
}

// libfaketime starts the clock the program sees at a given second.
std::string at_clock(const std::string& utc)
{
    return "TZ=UTC FAKETIME=\"@" + utc + "\" LD_PRELOAD=" + kFaketime + " \"$P\"";
}

} // namespace

struct Golden {
    const char* clock;
    const char* file;
};

void PrintTo(const Golden& g, std::ostream* os)
{
    *os << g.clock;
}

class FixedClock : public testing::TestWithParam<Golden> {};

TEST_P(FixedClock, PrintsTheExactPicturesThenThePrompt)
{
    const Golden g = GetParam();
    const Outcome r = run_shell(at_clock(g.clock) + " < /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, read_file(std::string(GOLDEN_DIR "/") + g.file) + prompt + "\n");
}

INSTANTIATE_TEST_SUITE_P(Lumoarray, FixedClock,
                         testing::Values(Golden{"2001-09-09 01:46:40", "path_found.txt"},   // labels reach 11
                                         Golden{"2001-09-09 01:46:43", "no_path.txt"},
                                         Golden{"2001-09-09 01:46:46", "finish_next_to_start.txt"}),
                         [](const testing::TestParamInfo<Golden>& info) {
                             const std::string file = info.param.file;
                             return file.substr(0, file.find('.'));
                         });

// Input that is closed, exhausted, or holds a few bytes ends the wait at once.
TEST(Wait, ReturnsOnClosedOrNonTerminalInput)
{
    const char* const inputs[] = {
        "\"$P\" < /dev/null",          // end of input
        "\"$P\" <&-",                  // no standard input at all
        "printf xyz | \"$P\"",         // a pipe with bytes
        "\"$P\" < /etc/hostname",      // a file
        ": | \"$P\"",                  // a pipe closed without a byte
    };
    for (const char* in : inputs) {
        const Outcome r = run_shell(in);
        EXPECT_EQ(r.status, 0) << in;
        EXPECT_NE(r.out.find(prompt), std::string::npos) << in;
    }
}

// The state letter of a running process ('S': asleep, waiting), or 0 once
// it has gone.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : 0;
}

// With an open pipe the program waits for a byte: after the prompt it sleeps
// until one comes, then ends.
TEST(Wait, WaitsForOneByteFromAPipe)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        execl(kLumoarray.c_str(), "lumoarray", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The test keeps the pipe's reading end too, so that its write never
    // meets a pipe without a reader.
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string shown;
    pollfd p{out[0], POLLIN, 0};
    while (shown.find(prompt) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           poll(&p, 1, 50) >= 0) {
        char buf[512];
        const ssize_t n = (p.revents & (POLLIN | POLLHUP)) ? read(out[0], buf, sizeof buf) : 0;
        if (n > 0)
            shown.append(buf, static_cast<size_t>(n));
        else if (n == 0 && (p.revents & POLLHUP))
            break;
    }
    char state = 0;
    while ((state = process_state(pid)) != 'S' && state != 'Z' && state != 0 &&
           std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    EXPECT_NE(shown.find(prompt), std::string::npos) << shown;
    EXPECT_EQ(state, 'S') << "it did not wait for the byte";

    ASSERT_EQ(write(in[1], "k", 1), 1);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "still waiting after the byte";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    for (int fd : {in[0], in[1], out[0]})
        close(fd);
}

// A report that cannot be written is a failure with its reason: one line on
// standard error and status 1, never a hang or a crash.
TEST(Output, UnwritableStandardOutputGivesOneLineAndStatus1)
{
    const struct {
        const char* redirect;
        const char* reason;
    } cases[] = {
        {"> /dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        const Outcome e = run_shell("{ \"$P\" < /dev/null " + std::string(c.redirect) + "; echo \"status=$?\"; } 2>&1");
        EXPECT_EQ(e.out, std::string("lumoarray: cannot write the report: ") + c.reason + "\nstatus=1\n");
    }
}

// The reader goes away after 10 bytes: the program ends (by SIGPIPE, or
// having written all) in time; a hang would show as timeout's status 124.
TEST(Output, AReaderThatGoesAwayEndsTheRun)
{
    const Outcome r = run_shell("\"$P\" < /dev/null | head -c 10");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 10u);
}

// No memory for the grids: one line on standard error, status 1, no crash.
TEST(Output, OutOfMemoryGivesOneLineAndStatus1)
{
    const Outcome r = run_shell("LD_PRELOAD=" FAULTS_LIB " FAULT_INJECT=new \"$P\" < /dev/null 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "lumoarray: out of memory\n");
}

// ---- on a terminal ----------------------------------------------------------

namespace {

struct TerminalRun {
    pid_t pid = -1;
    int master = -1;
    std::string screen;

    // Reads what the program shows until `text` appears (or 5 s pass).
    bool read_until(const std::string& text)
    {
        for (int i = 0; i < 100 && screen.find(text) == std::string::npos; i++) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    screen.append(buf, static_cast<size_t>(n));
            }
        }
        return screen.find(text) != std::string::npos;
    }

    // Reads until the program has closed the terminal (it has ended), so
    // that nothing it or the terminal sent back is left unread.
    bool read_to_end()
    {
        for (int i = 0; i < 200; i++) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return true; // EIO: no process has the terminal open any more
            screen.append(buf, static_cast<size_t>(n));
        }
        return false;
    }

    termios mode() const
    {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }

    int wait_status()
    {
        int status = 0;
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return status;
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
    }

    ~TerminalRun()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }

    // The terminal's own end, held by the test as a shell holds it, or -1.
    int slave = -1;

    // What the next reader of the terminal gets once the user presses Enter:
    // the bytes the program left unread, then the newline.
    std::string next_line()
    {
        if (write(master, "\n", 1) != 1)
            return "(cannot write)";
        std::string line;
        for (int i = 0; i < 100 && line.find('\n') == std::string::npos; i++) {
            pollfd p{slave, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[64];
                const ssize_t n = read(slave, buf, sizeof buf);
                if (n > 0)
                    line.append(buf, static_cast<size_t>(n));
            }
        }
        return line;
    }
};

// The program starts with the signal handling a terminal gives it, whatever
// the suite was started with; `ignored`: signals it starts with ignored, as
// nohup or a script's background job starts it.
TerminalRun start_on_terminal(std::initializer_list<int> ignored = {})
{
    TerminalRun t;
    t.pid = forkpty(&t.master, nullptr, nullptr, nullptr);
    if (t.pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGCONT})
            signal(sig, SIG_DFL);
        for (int sig : ignored)
            signal(sig, SIG_IGN);
        const rlimit no_core = {0, 0};   // Ctrl-\ leaves no core in the build tree
        setrlimit(RLIMIT_CORE, &no_core);
        execl(kLumoarray.c_str(), "lumoarray", static_cast<char*>(nullptr));
        _exit(127);
    }
    return t;
}

// Runs lumoarray on a new terminal whose other end the test keeps open,
// as a shell does: what the program does not read stays there. `before` gets
// the terminal's mode as the program finds it.
TerminalRun start_on_shared_terminal(termios& before)
{
    TerminalRun t;
    int slave = -1;
    if (openpty(&t.master, &slave, nullptr, nullptr, nullptr) != 0)
        return t;
    tcgetattr(slave, &before);
    t.pid = fork();
    if (t.pid == 0) {
        close(t.master);
        login_tty(slave);
        execl(kLumoarray.c_str(), "lumoarray", static_cast<char*>(nullptr));
        _exit(127);
    }
    t.slave = slave;
    return t;
}

bool same_mode(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

bool cooked(const termios& t)
{
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

} // namespace

TEST(Terminal, OneKeyWithoutEchoThenTheModeIsRestored)
{
    TerminalRun t = start_on_terminal();
    ASSERT_GT(t.pid, 0);
    ASSERT_TRUE(t.read_until(prompt)) << t.screen;
    const size_t after_prompt = t.screen.find(prompt) + std::string(prompt).size();
    // Both off: single keys, and none of them shown.
    const termios waiting = t.mode();
    EXPECT_FALSE(waiting.c_lflag & ICANON) << "waits for a whole line";
    EXPECT_FALSE(waiting.c_lflag & ECHO) << "waits with echo on";

    ASSERT_EQ(write(t.master, "q", 1), 1);
    EXPECT_TRUE(t.read_to_end()) << t.screen;
    const int status = t.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(cooked(t.mode()));
    EXPECT_EQ(t.screen.find('q', after_prompt), std::string::npos)
        << "the key was echoed: " << t.screen.substr(after_prompt);
}

// A signal that ends the program in the wait leaves the terminal's mode
// restored; the program ends by that signal.  Ctrl-C and Ctrl-\ are typed on
// the terminal, SIGTERM and SIGHUP sent.
TEST(Terminal, AStopSignalInTheWaitRestoresTheMode)
{
    const struct {
        const char* name;
        int sig;
        char key;   // 0: sent with kill
    } cases[] = {
        {"Ctrl-C", SIGINT, 3},
        {"Ctrl-\\", SIGQUIT, 28},
        {"SIGTERM", SIGTERM, 0},
        {"SIGHUP", SIGHUP, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun t = start_on_terminal();
        ASSERT_GT(t.pid, 0);
        ASSERT_TRUE(t.read_until(prompt)) << t.screen;
        ASSERT_FALSE(cooked(t.mode()));

        if (c.key)
            ASSERT_EQ(write(t.master, &c.key, 1), 1);
        else
            ASSERT_EQ(kill(t.pid, c.sig), 0);
        const int status = t.wait_status();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_TRUE(cooked(t.mode()));
    }
}

// Started with SIGINT, SIGQUIT and SIGHUP ignored (nohup ignores SIGHUP, a
// script's background job the other two), the wait keeps them ignored:
// Ctrl-C, Ctrl-\ and a SIGHUP change nothing, and a key still ends it.
TEST(Terminal, SignalsIgnoredAtTheStartStayIgnoredInTheWait)
{
    TerminalRun t = start_on_terminal({SIGINT, SIGQUIT, SIGHUP});
    ASSERT_GT(t.pid, 0);
    ASSERT_TRUE(t.read_until(prompt)) << t.screen;
    ASSERT_FALSE(cooked(t.mode()));

    // Each reaches the program before the key that follows it.
    ASSERT_EQ(write(t.master, "\x03\x1c", 2), 2);
    ASSERT_EQ(kill(t.pid, SIGHUP), 0);
    ASSERT_EQ(write(t.master, "q", 1), 1);
    EXPECT_TRUE(t.read_to_end()) << t.screen;
    const int status = t.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(cooked(t.mode()));
}

// A key that the terminal sends as several bytes is taken whole: none of it
// is left for the shell, which would run or show "[A". A key typed ahead
// stays for the next reader, and the terminal's mode is back exactly as the
// program found it.
TEST(Terminal, TakesOneWholeKeyAndLeavesTheRest)
{
    const struct {
        const char* key;
        std::string sent;
        std::string left;
    } cases[] = {
        {"q", "q", ""},
        {"Esc alone", "\x1b", ""},
        {"up arrow", "\x1b[A", ""},
        {"F1", "\x1bOP", ""},
        {"F5", "\x1b[15~", ""},
        {"Ctrl+Right", "\x1b[1;5C", ""},
        {"F1 on the Linux console", "\x1b[[A", ""},
        {"Alt+x", "\x1bx", ""},
        {"e acute in UTF-8", "\xc3\xa9", ""},
        {"euro sign in UTF-8", "\xe2\x82\xac", ""},
        {"a four-byte UTF-8 character", "\xf0\x9f\x99\x82", ""},
        {"q, then w typed ahead", "qw", "w"},
        {"up arrow, then x typed ahead", "\x1b[Ax", "x"},
        {"e acute, then x typed ahead", "\xc3\xa9x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        termios before{};
        TerminalRun t = start_on_shared_terminal(before);
        ASSERT_GT(t.pid, 0);
        ASSERT_TRUE(t.read_until(prompt)) << t.screen;
        ASSERT_EQ(write(t.master, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        const int status = t.wait_status();
        ASSERT_TRUE(WIFEXITED(status)) << "still waiting, or killed";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        termios after{};
        ASSERT_EQ(tcgetattr(t.slave, &after), 0);
        EXPECT_TRUE(same_mode(before, after)) << "the terminal's mode was not restored exactly";
        EXPECT_EQ(t.next_line(), c.left + "\n");
    }
}

// From a pipe or a file the program takes exactly one byte, even the first
// of an escape sequence or a UTF-8 character; the rest is for the next reader.
TEST(Wait, TakesOneByteFromAPipeOrAFileAndLeavesTheRest)
{
    const struct {
        const char* line;
        const char* left;
    } cases[] = {
        {"printf \"\\033[Ax\" | { \"$P\" > /dev/null; cat; }", "[Ax"},
        {"printf \"\\303\\251x\" | { \"$P\" > /dev/null; cat; }", "\251x"},
        {"f=$(mktemp); printf \"\\033OPx\" > \"$f\"; { \"$P\" > /dev/null; cat; } < \"$f\"; rm \"$f\"", "OPx"},
    };
    for (const auto& c : cases) {
        const Outcome r = run_shell(c.line);
        EXPECT_EQ(r.status, 0) << c.line;
        EXPECT_EQ(r.out, c.left) << c.line;
    }
}
