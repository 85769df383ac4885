// The Debian package as a user gets it: unpacked with dpkg-deb into a
// temporary root, it holds each program with its manual page, desktop entry
// and icon and nothing else, depends on the libraries the programs load, and
// the unpacked programs run: lumoarray prints its report, the windowed ones
// open on the test X server and end on their key.  And the menu entries as
// installed start their programs where the programs' directory is not on
// the desktop session's PATH.
//
// The package itself is built by the ctest fixture test package.build
// (cpack on this build tree) into PACKAGE_DIR.
#include <gtest/gtest.h> // before Xlib, whose macros clash with it

#include "window_identity.h"
#include "programs.h"
#include "under_test.h"
#include "xharness.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kProgramNames[] = {programs::korvante.name, "lumoarray", programs::lumoarray_all.name};

// Where the programs are built for another processor, the libraries they
// load (under_test.h); "" for this machine's.
const std::string kTargetRoot = under_test::target_root(TARGET_ROOT);
const std::string kMultiarch = under_test::target_multiarch(TARGET_MULTIARCH);

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a tool to its end (a minute at most) and gives its standard output.
std::string run_tool(const std::vector<std::string>& argv)
{
    xh::Program tool(argv);
    EXPECT_TRUE(tool.wait_exit(60000)) << argv[0] << " did not finish";
    EXPECT_EQ(tool.exit_status(), 0) << argv[0] << ": " << tool.err();
    return tool.out();
}

// The one package the fixture built.
std::string package_file()
{
    static std::string file;
    if (!file.empty())
        return file;
    std::vector<std::string> found;
    const std::string package_dir = under_test::package_dir(PACKAGE_DIR);
    if (DIR* dir = opendir(package_dir.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
                found.push_back(package_dir + "/" + name);
        }
        closedir(dir);
    }
    if (found.size() == 1)
        file = found[0];
    else
        ADD_FAILURE() << "expected one .deb in " << package_dir << ", found " << found.size();
    return file;
}

// The package unpacked once per test process, removed at its exit.
std::string unpacked_root()
{
    static std::string root;
    if (!root.empty())
        return root;
    std::string dir = testing::TempDir() + "package_root_XXXXXX";
    if (!mkdtemp(dir.data())) {
        ADD_FAILURE() << "cannot make a temporary directory";
        return "";
    }
    run_tool({"dpkg-deb", "-x", package_file(), dir});
    root = dir;
    static const struct Cleanup {
        ~Cleanup() { std::system(("rm -rf '" + root + "'").c_str()); }
    } cleanup;
    return root;
}

// Every regular file under dir, as paths relative to base.
void list_files(const std::string& base, const std::string& rel, std::set<std::string>& out)
{
    DIR* dir = opendir((base + rel).c_str());
    if (!dir)
        return;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const std::string path = rel + "/" + name;
        if (lstat((base + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            list_files(base, path, out);
        else
            out.insert(path);
    }
    closedir(dir);
}

bool executable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

// Depends field as a list of package names, versions and architectures
// dropped; each of a choice ("a | b") counts.
std::set<std::string> dependency_names(const std::string& depends)
{
    std::set<std::string> names;
    std::string item;
    for (const char c : depends + ",") {
        if (c != ',' && c != '|') {
            item += c;
            continue;
        }
        const size_t start = item.find_first_not_of(" \n");
        if (start != std::string::npos)
            names.insert(item.substr(start, item.find_first_of(" :(\n", start) - start));
        item.clear();
    }
    return names;
}

// The shared libraries a program names (readelf's NEEDED), each with the
// file the dynamic loader finds for it ("" if none): here ldd's, or for a
// package cross-built for another processor, the first of the target
// root's library folders that holds it (as its loader looks).
std::map<std::string, std::string> needed_libraries(const std::string& program)
{
    std::map<std::string, std::string> files;
    std::istringstream dynamic(run_tool({"readelf", "-d", program}));
    for (std::string line; std::getline(dynamic, line);) {
        const size_t open = line.find("(NEEDED)") == std::string::npos ? std::string::npos : line.find('[');
        const size_t close = line.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            files[line.substr(open + 1, close - open - 1)] = "";
    }
    if (!kTargetRoot.empty()) {
        for (auto& [name, file] : files)
            for (const std::string& dir : {"/lib/" + kMultiarch + "/", "/usr/lib/" + kMultiarch + "/"}) {
                struct stat st;
                if (file.empty() && stat((kTargetRoot + dir + name).c_str(), &st) == 0)
                    file = dir + name;
            }
        return files;
    }
    // ldd's lines: "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)"
    std::istringstream loaded(run_tool({"ldd", program}));
    for (std::string line; std::getline(loaded, line);) {
        std::istringstream words(line);
        std::string name, arrow, file;
        if (words >> name >> arrow >> file && arrow == "=>" && files.count(name))
            files[name] = file;
    }
    return files;
}

// The package that holds each file (none if no package does).  Here, the
// installed one, in one dpkg-query.  A release registers a library under
// /lib or under /usr/lib, and on a merged /usr either path reaches it, so
// both are asked for (dpkg-query fails for the one not registered).  For a
// cross-built package, the target root's package that unpacked it
// (the folder packages/ beside the root holds each package's files).
std::map<std::string, std::string> packages_of(const std::set<std::string>& files)
{
    std::map<std::string, std::string> packages;
    if (!kTargetRoot.empty()) {
        const std::string unpacked = kTargetRoot.substr(0, kTargetRoot.rfind('/')) + "/packages";
        DIR* dir = opendir(unpacked.c_str());
        EXPECT_NE(dir, nullptr) << unpacked;
        while (const dirent* e = dir ? readdir(dir) : nullptr) {
            const std::string name = e->d_name;
            struct stat st;
            for (const std::string& file : files) {
                // (Under /lib or /usr/lib, as for the installed ones.)
                const std::string other = file.compare(0, 5, "/usr/") == 0 ? file.substr(4) : "/usr" + file;
                for (const std::string& path : {file, other})
                    if (name[0] != '.' && lstat((unpacked + "/" + name + path).c_str(), &st) == 0)
                        packages[file] = name;
            }
        }
        if (dir)
            closedir(dir);
        return packages;
    }
    std::vector<std::string> argv = {"dpkg-query", "-S"};
    std::map<std::string, std::string> file_of;   // path asked for -> file
    for (const std::string& file : files) {
        const std::string other = file.compare(0, 5, "/usr/") == 0 ? file.substr(4) : "/usr" + file;
        for (const std::string& path : {file, other}) {
            argv.push_back(path);
            file_of[path] = file;
        }
    }
    xh::Program query(argv);
    EXPECT_TRUE(query.wait_exit(60000)) << "dpkg-query did not finish";
    // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6"
    std::istringstream out(query.out());
    for (std::string line; std::getline(out, line);) {
        const size_t colon = line.find(':'), path = line.find(": /");
        if (path != std::string::npos && file_of.count(line.substr(path + 2)))
            packages[file_of[line.substr(path + 2)]] = line.substr(0, colon);
    }
    return packages;
}

// The value of a key in an entry's [Desktop Entry] group, "" if absent.
std::string entry_value(const std::string& entry, const std::string& key)
{
    std::istringstream in(entry);
    bool in_group = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[')
            in_group = line == "[Desktop Entry]";
        else if (in_group && line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

// An Exec value as a freedesktop.org launcher reads it: the
// string escapes first, then the arguments, split at spaces outside double
// quotes, where a backslash keeps the next character; %% is a %.
std::vector<std::string> exec_arguments(const std::string& value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            text += value[i];
        }
    }
    std::vector<std::string> args;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                arg += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
            ++i;
        } else {
            for (; i < text.size() && text[i] != ' '; ++i)
                arg += text[i];
        }
        for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1))
            arg.erase(at, 1);
        args.push_back(arg);
    }
    return args;
}

} // namespace

// Exactly the files a user should get: no tests, benchmarks or test libraries.
TEST(Package, HoldsTheProgramsWithPagesEntriesAndIconsAndNothingElse)
{
    const std::string root = unpacked_root();
    ASSERT_FALSE(root.empty());
    std::set<std::string> expected = {"/usr/share/doc/lumo-grids/copyright",
                                      "/usr/share/doc/lumo-grids/changelog.Debian.gz"};
    for (const char* p : kProgramNames) {
        const std::string name = p;
        expected.insert("/usr/games/" + name);
        expected.insert("/usr/share/man/man6/" + name + ".6.gz");
        expected.insert("/usr/share/applications/" + name + ".desktop");
        expected.insert("/usr/share/icons/hicolor/scalable/apps/" + name + ".svg");
    }
    std::set<std::string> files;
    list_files(root, "", files);
    EXPECT_EQ(files, expected);

    for (const char* p : kProgramNames) {
        const std::string name = p;
        EXPECT_TRUE(executable(root + "/usr/games/" + name)) << name;
        // The page is the source page, compressed.
        EXPECT_EQ(run_tool({"gzip", "-dc", root + "/usr/share/man/man6/" + name + ".6.gz"}),
                  read_file(std::string(PACKAGING_DIR "/") + name + ".6"))
            << name;
        // The entry starts this program by its full path, names its icon
        // and, for a program with a window of its own, the window's class.
        const std::string entry = read_file(root + "/usr/share/applications/" + name + ".desktop");
        EXPECT_NE(entry.find("\nExec=/usr/games/" + name + "\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nIcon=" + name + "\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find(name == "lumoarray" ? "\nTerminal=true\n" : "\nTerminal=false\n"), std::string::npos)
            << entry;
        EXPECT_EQ(entry.find("\nStartupWMClass=" + name + "\n") != std::string::npos, name != "lumoarray")
            << entry;
    }
}

// The package's Architecture is the processor its programs are built for
// (readelf's Machine), whichever one `bash build.sh package [ARCH]` made.
TEST(Package, ArchitectureIsThatOfItsPrograms)
{
    const std::string deb = package_file();
    const std::string root = unpacked_root();
    ASSERT_FALSE(deb.empty() || root.empty());
    const std::map<std::string, std::string> debian_name = {
        {"Advanced Micro Devices X86-64", "amd64"}, {"AArch64", "arm64"}, {"ARM", "armhf"}};
    std::string architecture = run_tool({"dpkg-deb", "-f", deb, "Architecture"});
    architecture.erase(architecture.find_last_not_of('\n') + 1);
    for (const char* p : kProgramNames) {
        std::istringstream header(run_tool({"readelf", "-h", root + "/usr/games/" + p}));
        std::string machine;
        for (std::string line; std::getline(header, line);)
            if (line.find("Machine:") != std::string::npos)
                machine = line.substr(line.find_first_not_of(' ', line.find(':') + 1));
        ASSERT_EQ(debian_name.count(machine), 1u) << p << ": " << machine;
        EXPECT_EQ(architecture, debian_name.at(machine)) << p;
    }
}

// desktop-file-validate fails on errors only; its warnings and hints fail
// the test too.
TEST(Package, EntriesAreValid)
{
    const std::string root = unpacked_root();
    ASSERT_FALSE(root.empty());
    for (const char* p : kProgramNames) {
        xh::Program validate({"desktop-file-validate", root + "/usr/share/applications/" + p + ".desktop"});
        ASSERT_TRUE(validate.wait_exit(60000)) << p;
        EXPECT_EQ(validate.exit_status(), 0) << p;
        EXPECT_EQ(validate.out() + validate.err(), "") << p;
    }
}

// Depends is what the programs load, on whatever release the package is
// made (the names differ between releases): every shared library a program
// names comes from a package in Depends, and every package in Depends gives
// one of them.  None of them is a build or test tool.
TEST(Package, DependsOnThePackagesOfTheLibrariesTheProgramsLoad)
{
    const std::string deb = package_file();
    const std::string root = unpacked_root();
    ASSERT_FALSE(deb.empty() || root.empty());
    const std::set<std::string> depends = dependency_names(run_tool({"dpkg-deb", "-f", deb, "Depends"}));
    std::map<std::string, std::map<std::string, std::string>> needs;   // program -> library -> file
    std::set<std::string> files;
    for (const char* p : kProgramNames) {
        needs[p] = needed_libraries(root + "/usr/games/" + p);
        EXPECT_FALSE(needs[p].empty()) << p;
        for (const auto& [library, file] : needs[p])
            if (!file.empty())
                files.insert(file);
    }
    const std::map<std::string, std::string> package = packages_of(files);
    std::set<std::string> giving;
    for (const auto& [program, libraries] : needs) {
        for (const auto& [library, file] : libraries) {
            SCOPED_TRACE(program + " needs " + library);
            ASSERT_FALSE(file.empty()) << "the dynamic loader does not find it";
            ASSERT_EQ(package.count(file), 1u) << file << " belongs to no installed package";
            EXPECT_EQ(depends.count(package.at(file)), 1u)
                << package.at(file) << " (" << file << ") is not in Depends: " << testing::PrintToString(depends);
            giving.insert(package.at(file));
        }
    }
    for (const std::string& name : depends) {
        EXPECT_EQ(giving.count(name), 1u) << name << " gives none of the libraries the programs load";
        EXPECT_EQ(name.find("-dev"), std::string::npos) << name;
        for (const char* tool : {"gtest", "gmock", "benchmark", "xtst", "faketime", "asan", "ubsan"})
            EXPECT_EQ(name.find(tool), std::string::npos) << name;
    }
}

// The unpacked console program prints the same report as the tested one.
TEST(Package, UnpackedLumoarrayPrintsTheReport)
{
    const std::string root = unpacked_root();
    ASSERT_FALSE(root.empty());
    xh::Program program({root + "/usr/games/lumoarray"},
                        {"TZ=UTC", "FAKETIME=@2001-09-09 01:46:40", "LD_PRELOAD=" + under_test::preload(FAKETIME_LIB)});
    ASSERT_TRUE(program.wait_exit(10000));
    EXPECT_EQ(program.exit_status(), 0) << program.err();
    EXPECT_EQ(program.out(), read_file(GOLDEN_DIR "/path_found.txt") + "Press any key to continue . . . \n");
    EXPECT_EQ(program.err(), "");
}

// The unpacked windowed programs open their window and end on their key.
TEST(Package, UnpackedWindowedProgramsOpenAndEndOnTheirKey)
{
    const std::string root = unpacked_root();
    ASSERT_FALSE(root.empty());
    struct Case {
        const programs::Windowed& windowed;
        const char* out;
    };
    const Case cases[] = {
        {programs::korvante, "active cell: -1\n"},
        {programs::lumoarray_all, ""},
    };
    for (const Case& c : cases) {
        const char* const program_name = c.windowed.name;
        xh::Program program({root + "/usr/games/" + program_name}, {"KORVANTE_PRINT_ACTIVE_CELL=1"});
        const Window w = program.wait_window(10000);
        ASSERT_NE(w, None) << program_name << ": " << program.err();
        const xh::Geometry g = xh::geometry(w);
        EXPECT_EQ(g.width, c.windowed.width) << program_name;
        EXPECT_EQ(g.height, c.windowed.height) << program_name;
        // The key until the program has ended: a press made while it is
        // still starting up can go unseen.
        const bool ended = xh::wait_until(
            [&] {
                xh::focus(w);
                xh::tap_key(c.windowed.ending_key, 50);
                return program.wait_exit(200);
            },
            10000, 0);
        ASSERT_TRUE(ended) << program_name;
        EXPECT_EQ(program.exit_status(), 0) << program_name << ": " << program.err();
        EXPECT_EQ(program.out(), c.out) << program_name;
    }
}

// Installed from this build tree under a prefix with a space in it, each
// menu entry starts its program as a desktop would, with a session PATH
// that holds neither /usr/games nor the prefix: the Exec names the installed
// program by its full path.  A windowed program's window carries the class
// that the entry's StartupWMClass names; lumoarray prints its report.
TEST(Install, EntriesStartTheirProgramsWhereTheirDirectoryIsNotOnThePath)
{
    std::string prefix = testing::TempDir() + "lumo install XXXXXX";
    ASSERT_NE(mkdtemp(prefix.data()), nullptr);
    // The install rules of packaging/, which install everything, without the
    // top level's, which would replace the build's record of a real install.
    run_tool({CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P", BUILD_DIR "/packaging/cmake_install.cmake"});
    const std::string path = "PATH=/usr/local/bin:/usr/bin:/bin";

    struct Case {
        const char* program;
        KeySym key;   // ends the windowed ones
    };
    const Case cases[] = {{programs::korvante.name, programs::korvante.ending_key},
                          {programs::lumoarray_all.name, programs::lumoarray_all.ending_key},
                          {"lumoarray", NoSymbol}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string entry = read_file(prefix + "/share/applications/" + c.program + ".desktop");
        const std::vector<std::string> argv = exec_arguments(entry_value(entry, "Exec"));
        EXPECT_EQ(argv, std::vector<std::string>{prefix + "/games/" + c.program}) << entry;
        ASSERT_FALSE(argv.empty());

        xh::Program program(argv, {path, "KORVANTE_PRINT_ACTIVE_CELL"});
        if (c.key == NoSymbol) {
            ASSERT_TRUE(program.wait_exit(10000));
            EXPECT_NE(program.out().find("Press any key to continue . . . \n"), std::string::npos) << program.out();
        } else {
            const Window w = program.wait_window(10000);
            ASSERT_NE(w, None) << program.err();
            EXPECT_EQ(xh::window_class(w).klass, entry_value(entry, "StartupWMClass"));
            const bool ended = xh::wait_until(
                [&] {
                    xh::focus(w);
                    xh::tap_key(c.key, 50);
                    return program.wait_exit(200);
                },
                10000, 0);
            ASSERT_TRUE(ended);
        }
        EXPECT_EQ(program.exit_status(), 0);
        EXPECT_EQ(program.err(), "");
    }
    std::system(("rm -rf '" + prefix + "'").c_str());
}
