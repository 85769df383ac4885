// The windowed programs have no settings, and the library's settings files
// do not give them any: an allegro.cfg where Allegro 4 looks for one (beside
// the program, in $ALLEGRO, in the home directory) changes nothing.  The
// file used would stop the library at once, choosing a system driver that
// does not exist, so a program that read it would open no window.
#include <gtest/gtest.h> // before Xlib, whose macros clash with it

#include "programs.h"
#include "xharness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const settings = "[system]\nsystem = XXXX\n";

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

const programs::Windowed* const windowed[] = {&programs::korvante, &programs::lumoarray_all};

// Runs the program (p, or a copy at path) and expects its usual window and
// its usual end on its key.
void expect_usual_run(const programs::Windowed& p, const std::string& path, const std::vector<std::string>& env)
{
    xh::Program program({path}, env);
    Window w = None;
    xh::wait_until(
        [&] {
            w = program.wait_window(100);
            return w != None || !program.running();
        },
        xh::guard_ms(20000), 0);
    ASSERT_NE(w, None) << "no window; stderr: " << program.err();
    const xh::Geometry g = xh::geometry(w);
    EXPECT_EQ(g.width, p.width);
    EXPECT_EQ(g.height, p.height);
    const bool ended = xh::wait_until(
        [&] {
            xh::focus(w);
            xh::tap_key(p.ending_key, 50);
            return program.wait_exit(200);
        },
        xh::guard_ms(10000), 0);
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exit_status(), 0) << program.err();
}

} // namespace

TEST(Settings, AllegroSettingsFilesChangeNothing)
{
    const fs::path root = fs::path(testing::TempDir()) / ("settings_" + std::to_string(getpid()));
    for (const programs::Windowed* const program : windowed) {
        const programs::Windowed& p = *program;
        const std::string path = programs::path(p);
        SCOPED_TRACE(p.name);
        fs::remove_all(root);
        const fs::path home = root / "home", allegro = root / "allegro", beside = root / "beside";
        for (const fs::path& dir : {home, allegro, beside})
            fs::create_directories(dir);
        // A copy of the program, with a settings file beside it.
        const fs::path copy = beside / p.name;
        fs::copy_file(path, copy);
        fs::permissions(copy, fs::perms::owner_all);
        write_file(beside / "allegro.cfg", settings);

        struct Case {
            const char* where;
            fs::path file;   // written with the settings, then removed
            std::string program;
            std::vector<std::string> env;
        };
        const Case cases[] = {
            {"beside the program", "", copy.string(), {}},
            {"$ALLEGRO/allegro.cfg", allegro / "allegro.cfg", path, {"ALLEGRO=" + allegro.string()}},
            {"~/allegro.cfg", home / "allegro.cfg", path, {"HOME=" + home.string()}},
            {"~/.allegrorc", home / ".allegrorc", path, {"HOME=" + home.string()}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.where);
            if (!c.file.empty())
                write_file(c.file, settings);
            expect_usual_run(p, c.program, c.env);
            if (!c.file.empty())
                fs::remove(c.file);
        }
    }
    fs::remove_all(root);
}
