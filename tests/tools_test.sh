#!/usr/bin/env bash
# Every command the tests call, and the scripts they run call, is one that
# `bash build.sh test` installs or that a minimal Debian has.
#   tools_test.sh SOURCE_DIR
# What the test command installs is packaging/packages.txt: each package
# with the lists it is in and the tools it brings.  What a minimal Debian
# has is tests/minbase/RELEASE.txt (debootstrap --variant=minbase).  The
# package database is not read: the test command may be installing beside.
# Three checks:
# 1. Each tool in TOOLS below is brought by a package in a list of each
#    half that calls it: a package dropped from those lists fails here on
#    any machine, whether it is installed there or not, naming the tool.
# 2. Each tool packages.txt names is in TOOLS: the two say the same.
# 3. TOOLS is whole: every word in the sources (scripts and CMake files
#    without their comments; the C and C++ sources' string literals) that
#    names a program here (in a bin folder, or Wine's) is a minimal
#    Debian's, a shell's own, in TOOLS, or in WORDS (a word there, never
#    called).  So a new tool, installed by hand while its test was written,
#    fails here until it is in TOOLS and its package in packages.txt.  A
#    tool not installed here it cannot see in the sources; check 1 still
#    holds for the ones TOOLS names.
set -euo pipefail
cd "$1"

# The tools the tests and their scripts call beyond a minimal Debian, by the
# half of `bash build.sh test` that calls them (packages.txt says which
# package brings each, and what for).  The Linux half installs the lists
# run, test-build, test-run, package, check and cross; the Windows half
# windows-build and windows-test.
declare -A TOOLS=(
    [both]='cmake ctest ninja c++ pkg-config faketime git Xvfb xauth'
    [linux]='cpack ar readelf dpkg-buildflags dpkg-shlibdeps xz file xmessage weston Xwayland mutter kwin_wayland dbus-daemon
             lintian desktop-file-validate mandoc man lexgrog'
    [windows]='patch zip unzip zipinfo i686-w64-mingw32-objdump x86_64-w64-mingw32-gcc
               wine wine64 wine64-preloader wineserver wineboot regedit'
)
declare -A HALF_LISTS=([linux]='run test-build test-run package check cross' [windows]='windows-build windows-test')
# Words in the sources that name a program somewhere but are not called as one.
WORDS='
sudo     build.sh and the install script call it only when not run as root
make     only a CMake generator name in build.sh
size     a word (binutils has a program of that name)
as       a word (the assembler, called by the compiler)
ld       a word (the linker, called by the compiler)
w        an fopen mode (procps has a program of that name)
top      a word (procps)
free     a word (procps)
write    a word (bsdextrautils)
look     a word (bsdextrautils)
pack     a word (liballegro4-dev has a program of that name)
x86_64   a word (util-linux has a program of that name)
i386     a word (util-linux has a program of that name)
init     git init (systemd-sysv has a program of that name)
X11      the X11 package of CMake (x11-common has a link of that name)
gcc      the end of the names of the MinGW compilers (windows/mingw.cmake)
g++      the same
'

failed=0
problem() { echo "tools_test.sh: $*"; failed=1; }

# ---- what the lists bring, per half --------------------------------------------
declare -A brings_linux=() brings_windows=() listed_tool=()   # tool -> its packages
packages=0
while read -r package lists tools _; do
    case $package in ''|'#'*) continue ;; esac
    packages=$((packages + 1))
    [ -n "$tools" ] || { problem "packages.txt: $package has no TOOLS column"; continue; }
    [ "$tools" != - ] || continue
    for tool in ${tools//,/ }; do
        listed_tool[$tool]+=" $package"
        for half in linux windows; do
            for list in ${lists//,/ }; do
                [[ " ${HALF_LISTS[$half]} " == *" $list "* ]] || continue
                declare -n into=brings_$half
                into[$tool]+=" $package"
                unset -n into
            done
        done
    done
done <packaging/packages.txt
[ $packages -gt 0 ] || { problem "no package in packaging/packages.txt"; exit 1; }

# ---- 1. each tool comes with a package of each half that calls it --------------
declare -A tool_half=()
for half in both linux windows; do
    for tool in ${TOOLS[$half]}; do
        tool_half[$tool]=$half
        halves=$half
        [ "$half" != both ] || halves="linux windows"
        for h in $halves; do
            declare -n brought=brings_$h
            [ -n "${brought[$tool]:-}" ] ||
                problem "$tool ($h half): no package in packaging/packages.txt's lists for that half (${HALF_LISTS[$h]}) brings it"
            unset -n brought
        done
    done
done

# ---- 2. packages.txt names no tool that TOOLS does not -------------------------
for tool in "${!listed_tool[@]}"; do
    [ -n "${tool_half[$tool]:-}" ] ||
        problem "$tool: packaging/packages.txt says${listed_tool[$tool]} brings it, but TOOLS here does not name it"
done

# ---- 3. every command named in the sources is accounted for --------------------
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
minbase_list=tests/minbase/$release.txt
[ -f "$minbase_list" ] ||
    { problem "no list of a minimal Debian's commands for release '$release' ($minbase_list): make it from a debootstrap --variant=minbase root"; exit 1; }
declare -A minbase=()
while read -r c; do case $c in ''|'#'*) ;; *) minbase[$c]=1 ;; esac; done <"$minbase_list"
declare -A word=()
while read -r w why; do [ -z "$w" ] || word[$w]=1; done <<<"$WORDS"
declare -A builtin=()
for w in $(compgen -b; compgen -k); do builtin[$w]=1; done
# The programs here, by name: the bin folders and Wine's own.
declare -A program=()
for d in /usr/bin /usr/sbin /bin /sbin /usr/games /usr/lib/wine; do
    [ -d "$d" ] || continue
    for f in "$d"/*; do [ -x "$f" ] && [ ! -d "$f" ] && program[${f##*/}]=1; done
done

# The words of the sources: the scripts and CMake files without their
# comments, the C and C++ sources' string literals.
sources=(build.sh CMakeLists.txt .ci/run packaging/CMakeLists.txt packaging/*.cmake packaging/*.sh
         windows/*.sh windows/*.cmake)
while IFS= read -r -d '' f; do sources+=("$f"); done < <(find tests -type f \( -name '*.sh' -o -name '*.cmake' -o -name CMakeLists.txt -o -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
declare -A where=()
while read -r w f; do where[$w]+=" $f"; done < <(
    for f in "${sources[@]}"; do [ -f "$f" ] && [ "$f" != tests/tools_test.sh ] && printf '%s\0' "$f"; done |   # (this file names them all)
    xargs -0 awk '
        FNR == 1 { c = FILENAME ~ /\.(cpp|h|c)$/ }
        {
            line = $0
            if (c) {
                sub(/^[[:space:]]*\/\/.*/, "", line); sub(/[[:space:]]\/\/[[:space:]].*/, "", line)
                text = ""
                while (match(line, /"([^"\\]|\\.)*"/)) { text = text " " substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH) }
                line = text
            } else {
                sub(/^[[:space:]]*#.*/, "", line); sub(/[[:space:]]#[[:space:]].*/, "", line)
            }
            while (match(line, /[A-Za-z0-9_][A-Za-z0-9_.+-]*/)) {
                w = substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH)
                if (!((w, FILENAME) in seen)) { seen[w, FILENAME] = 1; print w, FILENAME }
            }
        }')

found=0
for w in "${!where[@]}"; do
    [ -n "${program[$w]:-}" ] || [ -n "${tool_half[$w]:-}" ] || continue
    found=$((found + 1))
    [ -z "${minbase[$w]:-}" ] && [ -z "${builtin[$w]:-}" ] && [ -z "${word[$w]:-}" ] && [ -z "${tool_half[$w]:-}" ] || continue
    problem "$w, named in${where[$w]}, is a program here that a minimal Debian ($minbase_list) lacks and TOOLS does not name: if a test calls it, add it to TOOLS and the package that brings it to packaging/packages.txt; if it is only a word there, add it to WORDS"
done
[ $found -gt 0 ] || problem "found no command in the sources (has their layout changed?)"
[ $failed -eq 0 ] && echo "tools_test.sh: ${#tool_half[@]} tools in TOOLS, each brought by a package in packaging/packages.txt ($packages packages); $found commands named in ${#sources[@]} sources, each accounted for"
exit $failed
