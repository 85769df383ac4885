// `bash build.sh run lumoarray` as a user starts it, on this build tree: the
// script becomes the program and leaves nothing behind, neither a child of
// the program (a zombie lasts as long as the program does) nor a process
// that outlives the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const prompt = "Press any key to continue . . . ";

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A directory holding build.sh, its package list and installer (packaging/)
// and, as its run tree, this build tree (with lumoarray built), so that the
// script builds nothing and starts at once.
std::string script_dir()
{
    std::string dir = testing::TempDir() + "build_script_XXXXXX";
    if (!mkdtemp(dir.data()))
        return "";
    if (symlink(SOURCE_DIR "/build.sh", (dir + "/build.sh").c_str()) != 0 ||
        symlink(SOURCE_DIR "/packaging", (dir + "/packaging").c_str()) != 0 ||
        symlink(BINARY_DIR, (dir + "/build-run").c_str()) != 0)
        return "";
    return dir;
}

struct ScriptRun {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string err_path, shown;

    // Reads standard output until `text` shows, with one generous deadline.
    bool read_until(const std::string& text)
    {
        for (int i = 0; i < 600 && shown.find(text) == std::string::npos; i++) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[512];
                const ssize_t n = read(out, buf, sizeof buf);
                if (n <= 0)
                    break;
                shown.append(buf, static_cast<size_t>(n));
            }
        }
        return shown.find(text) != std::string::npos;
    }

    int wait_status()
    {
        int status = 0;
        for (int i = 0; i < 600; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return status;
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
    }

    ~ScriptRun()
    {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        std::remove(err_path.c_str());
    }
};

void start(ScriptRun& r, const std::string& dir)
{
    int to_script[2], from_script[2];
    if (pipe(to_script) != 0 || pipe(from_script) != 0)
        return;
    r.err_path = dir + "/stderr";
    r.pid = fork();
    if (r.pid == 0) {
        dup2(to_script[0], 0);
        dup2(from_script[1], 1);
        const int err = open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        for (int fd : {to_script[0], to_script[1], from_script[0], from_script[1], err})
            close(fd);
        execlp("bash", "bash", (dir + "/build.sh").c_str(), "run", "lumoarray", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_script[0]);
    close(from_script[1]);
    r.in = to_script[1];
    r.out = from_script[0];
}

// The children of a process, as the kernel lists them (zombies included).
std::string children(pid_t pid)
{
    const std::string p = std::to_string(pid);
    return read_file("/proc/" + p + "/task/" + p + "/children");
}

} // namespace

// Repeated: a child that ends while the script execs the program is a race.
TEST(BuildScript, RunBecomesTheProgramAndLeavesNothingBehind)
{
    // Whatever the run leaves when it ends comes to this process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string dir = script_dir();
    ASSERT_FALSE(dir.empty()) << "cannot lay out " << dir;

    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        ScriptRun r;
        start(r, dir);
        ASSERT_GT(r.pid, 0);
        ASSERT_TRUE(r.read_until(prompt)) << r.shown << read_file(r.err_path);
        // It waits for its key: by now the script is the program.
        EXPECT_EQ(read_file("/proc/" + std::to_string(r.pid) + "/comm"), "lumoarray\n");
        EXPECT_EQ(children(r.pid), "") << "the program has children it did not start";

        ASSERT_EQ(write(r.in, "k", 1), 1);
        const int status = r.wait_status();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Nothing built, so no build log: at most the note that a build
        // step is under way, which a loaded machine's no-op build can take
        // half a second to earn.
        const std::string err = read_file(r.err_path);
        EXPECT_TRUE(err.empty() || err == "build.sh: building lumoarray...\n") << err;

        // Anything left over was handed to this process: running, or ended
        // and never reaped.
        int left_status;
        pid_t left;
        while ((left = waitpid(-1, &left_status, WNOHANG)) > 0)
            ADD_FAILURE() << "process " << left << " outlived the run";
        EXPECT_TRUE(left < 0 && errno == ECHILD) << "a process the run started is still running";
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
