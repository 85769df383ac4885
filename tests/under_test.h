// What the end-to-end tests run and read: by default the programs, the
// package and the libraries of the tree the tests were built in.  These
// variables name others, so that the same tests, built for this machine,
// check the programs built for another processor, which the kernel runs
// through qemu-user (`bash build.sh test cross`):
//   LUMO_PROGRAMS=DIR        the programs in DIR (a package's usr/games)
//   LUMO_PACKAGE_DIR=DIR     the one .deb in DIR
//   LUMO_TARGET_ROOT=DIR     the libraries they load, from Debian's packages for
//                            that processor (DIR/../packages/NAME: each package's
//                            files), under usr/lib/$LUMO_TARGET_MULTIARCH
#pragma once

#include <cstdlib>
#include <string>

namespace under_test {

inline std::string setting(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value && *value ? value : otherwise;
}

// The program this tree built at `built`, or its namesake in LUMO_PROGRAMS.
inline std::string program(const std::string& built)
{
    const std::string dir = setting("LUMO_PROGRAMS", "");
    return dir.empty() ? built : dir + built.substr(built.rfind('/'));
}

// "" where the programs load this machine's libraries.
inline std::string target_root(const std::string& built)
{
    return setting("LUMO_TARGET_ROOT", built);
}

inline std::string target_multiarch(const std::string& built)
{
    return setting("LUMO_TARGET_MULTIARCH", built);
}

// A library the tests preload into the programs (libfaketime), for their
// processor: the target root's copy where there is one.
inline std::string preload(const std::string& built)
{
    const std::string root = setting("LUMO_TARGET_ROOT", "");
    if (root.empty())
        return built;
    const std::string multiarch = setting("LUMO_TARGET_MULTIARCH", "");
    const size_t name = built.rfind('/');
    const size_t folder = built.rfind('/', name - 1);   // .../faketime/libfaketimeMT.so.1
    return root + "/usr/lib/" + multiarch + built.substr(folder);
}

inline std::string package_dir(const std::string& built)
{
    return setting("LUMO_PACKAGE_DIR", built);
}

} // namespace under_test
