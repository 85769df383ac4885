#!/usr/bin/env bash
# Every command the tests call, and the scripts they run call, is one that
# `bash build.sh test` installs (the lists in build.sh and windows/windows.sh
# that its two halves install), or comes with the packages in them, or with
# a minimal Debian (debootstrap --variant=minbase: the packages of priority
# required, or Essential).
#   tools_test.sh SOURCE_DIR
# Two checks:
# 1. TOOLS below names each command the tests call that a minimal Debian
#    lacks, with the package in those lists that brings it. That package
#    must be in the lists: a tool dropped from them fails here on any
#    machine, whether it is installed there or not.
# 2. TOOLS is whole: every word in the sources below (scripts and CMake
#    files without their comments; the C and C++ sources' string literals)
#    that names a program an installed package puts in a bin folder is a
#    minimal Debian's, or in TOOLS, or in WORDS (a word there, never called).
#    So a new tool, installed by hand while its test was written, fails
#    here until it is in TOOLS with its package, and that package in a list.
#    Where a command in TOOLS is installed, the package that holds it must
#    be the one named or one that it depends on.
set -euo pipefail
cd "$1"

# command  the listed package that brings it  the half that calls it: what for
# (linux: its package is in build.sh's lists, which `test linux` installs;
# windows: in windows.sh's, which `test windows` installs; both: in both)
TOOLS='
cmake       cmake             both     configuring and building (build.sh, windows.sh)
ctest       cmake             both     running the suites
cpack       cmake             linux    making the .deb (build.sh package, package.build)
ninja       ninja-build       both     the build trees are Ninja trees
c++         build-essential   both     the compiler, through CMake
ar          build-essential   linux    same_bytes.sh: the .deb members (binutils)
readelf     build-essential   linux    package_test: the programs ELF headers (binutils)
pkg-config  pkg-config        both     CMake finds Allegro, libpng, the Windows Allegro through it
dpkg-buildflags dpkg-dev      linux    build.sh package: Debian own flags
dpkg-deb    dpkg-dev          linux    package_test: unpacking the .deb (dpkg; dpkg-dev too)
dpkg-shlibdeps dpkg-dev       linux    build.sh package: the Depends of a cross-built package, against its target root
xz          dpkg-dev          linux    same_bytes.sh: the .deb data.tar.xz (xz-utils, through dpkg-dev)
file        file              linux    CPack: finding the binaries to strip and scan
faketime    faketime          both     same_bytes.sh: the clock of build b, two days ahead
git         git               both     same_bytes.sh: copy a of a clone is a git clone
Xvfb        xvfb              both     the X harness: the X server of the tests
xauth       xauth             both     Xvfb with an authority file
xmessage    x11-utils         linux    korvante_test: the message box Allegro opens with it
weston      weston            linux    wayland_test: the Wayland compositor, nested on the Xvfb
Xwayland    xwayland          linux    wayland_test: the X server the compositors start for X programs
mutter      mutter            linux    wayland_test: the GNOME compositor, nested on the Xvfb
kwin_wayland kwin-wayland     linux    wayland_test: the KDE compositor, nested on the Xvfb (a copy of it runs)
dbus-daemon dbus-daemon       linux    wayland_test: the session bus of mutter and KWin
lintian     lintian           linux    package.lintian
desktop-file-validate desktop-file-utils linux  package_test: the menu entries
mandoc      mandoc            linux    packaging.man_page.*: the lint of the manual pages
man         man-db            linux    packaging.man_page.*: rendering them without warnings
lexgrog     man-db            linux    packaging.man_page.*: their NAME line
patch       patch             windows  windows/build-allegro.sh: the patches to Allegro
zip         zip               windows  windows.sh: the zip
unzip       unzip             windows  zip.same_bytes: the bytes of the entries
zipinfo     unzip             windows  zip.same_bytes: the listing of the entries
i686-w64-mingw32-objdump g++-mingw-w64-i686-win32 windows  pe32_check.sh: the imports (binutils-mingw-w64-i686)
x86_64-w64-mingw32-gcc g++-mingw-w64-x86-64-win32 windows  the Windows checks: winprobe.exe
wine        wine              windows  windows.sh: Wine (its programs are in /usr/lib/wine)
wine64      wine64            windows  windows.sh, the Windows checks: running the 64-bit programs
wine64-preloader wine64-preloader windows  the Windows checks: wine64 starts through it (found by tests/windows/CMakeLists.txt)
wineserver  wine              windows  windows.sh, the Windows checks: the server of the prefix (libwine)
wineboot    wine              windows  windows.sh: making the prefix
regedit     wine              windows  windows.sh: the settings of the prefix (a Windows program run by wine64)
'
# Words in the sources that name a program somewhere but are not called as one.
WORDS='
sudo     build.sh and windows.sh call it only when not run as root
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

# ---- the lists the test command installs --------------------------------------
# The array definitions in build.sh and windows.sh (NAME=(...), over lines).
definitions() {  # definitions FILE
    awk '/^[A-Z_]+=\(/ { on = 1 } on { print } on && /\)[[:space:]]*(#.*)?$/ { on = 0 }' "$1"
}
# The lists (NAME[@], in capitals) named where the test command installs:
# build.sh's `test)` branch, windows.sh's test_windows.
lists_in() {  # lists_in FILE START_PATTERN END_PATTERN
    awk -v start="$2" -v end="$3" '$0 ~ start { on = 1 } on { print } on && $0 ~ end { on = 0 }' "$1" |
        grep -oE '\$\{[A-Z_]+\[@\]\}' | sed -E 's/^\$\{([A-Z_]+)\[@\]\}$/\1/' | sort -u
}
declare -A listed=() linux=() windows=()   # package -> 1
for half_lists in 'linux|build.sh|^test\)|^    ;;$' 'windows|windows/windows.sh|^test_windows\(\)|^}'; do
    IFS='|' read -r half file start end <<<"$half_lists"
    names=$(lists_in "$file" "$start" "$end")
    [ -n "$names" ] || { problem "found no list that $file installs for the tests (has its layout changed?)"; continue; }
    eval "$(definitions "$file")"
    declare -n in_half=$half
    for name in $names; do
        declare -n list=$name
        for p in "${list[@]}"; do listed[${p%%:*}]=1; in_half[${p%%:*}]=1; done
        unset -n list
    done
    [ ${#in_half[@]} -gt 0 ] || problem "no package found in the lists of $file"
    unset -n in_half
done
[ ${#listed[@]} -gt 0 ] || exit 1

# ---- 1. every tool's package is in the lists -----------------------------------
declare -A tool_package=()
while read -r command package halves why; do
    [ -n "$command" ] || continue
    tool_package[$command]=$package
    case $halves in
    both) halves="linux windows" ;;
    linux|windows) ;;
    *) problem "$command: '$halves' is not linux, windows or both"; continue ;;
    esac
    for half in $halves; do
        declare -n in_half=$half
        file=build.sh; [ $half = linux ] || file=windows/windows.sh
        [ -n "${in_half[$package]:-}" ] ||
            problem "$command ($why) comes with package $package, which $file does not install for the tests ($half half)"
        unset -n in_half
    done
done <<<"$TOOLS"
declare -A word=()
while read -r w why; do [ -z "$w" ] || word[$w]=1; done <<<"$WORDS"

# ---- 2. every command named in the sources is accounted for --------------------
# What installed packages put in bin folders (and Wine's own folder), by name.
declare -A owners=()
while IFS=: read -r list path; do
    p=${list##*/}; p=${p%.list}; p=${p%%:*}
    n=${path##*/}
    [[ " ${owners[$n]:-} " == *" $p "* ]] || owners[$n]+=" $p"
done < <(grep -E '^/(usr/)?s?bin/[^/]+$|^/usr/lib/wine/[^/]+$' /var/lib/dpkg/info/*.list)
# A minimal Debian's packages: priority required, or Essential.
declare -A minbase=() configured=()
while read -r status p priority essential; do
    [ "$priority" = required ] || [ "$essential" = yes ] && minbase[$p]=1
    [ "$status" != ii ] || configured[$p]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Priority} ${Essential}\n')
# Every installed package that the listed ones bring, through Depends and
# Pre-Depends (any alternative that is installed, and what provides a
# virtual one).
declare -A brings=()
while read -r p; do brings[$p]=1; done < <(
    dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}|${Depends}, ${Pre-Depends}\n' |
    awk -F'|' -v roots="${!listed[*]}" '
        $1 ~ /^ii/ {
            installed[$2] = 1
            n = split($3, pv, /, */); for (i = 1; i <= n; i++) { sub(/ .*/, "", pv[i]); if (pv[i] != "") provider[pv[i]] = provider[pv[i]] " " $2 }
            deps[$2] = $4
        }
        END {
            n = split(roots, queue, " "); head = 1
            for (i = 1; i <= n; i++) seen[queue[i]] = 1
            while (head <= n) {
                p = queue[head++]
                if (!(p in installed)) continue
                print p
                m = split(deps[p], d, /[,|]/)
                for (i = 1; i <= m; i++) {
                    q = d[i]; gsub(/\(.*\)/, "", q); gsub(/[[:space:]]/, "", q); sub(/:.*/, "", q)
                    if (q == "") continue
                    k = split(q " " provider[q], c, " ")
                    for (j = 1; j <= k; j++) if (c[j] != "" && !(c[j] in seen)) { seen[c[j]] = 1; queue[++n] = c[j] }
                }
            }
        }')

# The words of the sources: the scripts and CMake files without their
# comments, the C and C++ sources' string literals.
sources=(build.sh CMakeLists.txt .ci/run packaging/CMakeLists.txt packaging/*.cmake
         packaging/source_date_epoch.sh windows/*.sh windows/*.cmake)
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
declare -A builtin=()
for w in $(compgen -b; compgen -k); do builtin[$w]=1; done

found=0
for w in "${!where[@]}"; do
    [ -n "${owners[$w]:-}" ] || continue
    [ -z "${builtin[$w]:-}" ] || continue
    [ -z "${word[$w]:-}" ] || continue
    found=$((found + 1))
    if [ -n "${tool_package[$w]:-}" ]; then
        # Its package here is the one named, or one that one brings (or a
        # minimal Debian's). Not known while the one named is not yet
        # installed whole: the Windows half's install beside the Linux tests.
        [ -n "${configured[${tool_package[$w]}]:-}" ] || continue
        ok=""
        for p in ${owners[$w]}; do
            [ "$p" = "${tool_package[$w]}" ] || [ -n "${minbase[$p]:-}" ] || [ -n "${brings[$p]:-}" ] && ok=1
        done
        [ -n "$ok" ] || problem "$w: TOOLS says package ${tool_package[$w]} brings it, but here it is in${owners[$w]}, which no listed package brings"
        continue
    fi
    ok=""
    for p in ${owners[$w]}; do [ -z "${minbase[$p]:-}" ] || ok=1; done
    [ -n "$ok" ] || problem "$w, named in${where[$w]}, is a program here (package${owners[$w]}) that a minimal Debian lacks and TOOLS does not name: if a test calls it, add it to TOOLS with the package that brings it and that package to a list in build.sh or windows/windows.sh; if it is only a word there, add it to WORDS"
done
[ $found -gt 0 ] || problem "found no command in the sources (has their layout changed?)"
[ $failed -eq 0 ] && echo "tools_test.sh: ${#tool_package[@]} tools in TOOLS, all from the test command's ${#listed[@]} listed packages; $found commands named in ${#sources[@]} sources, each accounted for"
exit $failed
