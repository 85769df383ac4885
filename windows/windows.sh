#!/usr/bin/env bash
# The Windows builds, from Debian 12 with mingw-w64 (run as root, or with sudo
# available for the package step).  Called by build.sh:
#   bash windows/windows.sh build   the 32-bit executables and the zip
#   bash windows/windows.sh test    that, the same source for 64-bit Windows,
#                                   and the checks (tests/windows/) under Wine
#                                   on Xvfb
# Everything lands in build-windows/ (Allegro, the Wine prefix and the
# build trees are kept there, so later runs skip what is done).  Allegro is
# built by build-allegro.sh, the zip made by zip.sh, the Wine prefix by
# wine_prefix.sh; 32-bit code runs as tests/foreign_code.sh finds it can
# (LUMO_WIN32=emulated: through qemu-user even where the kernel runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
mkdir -p "$out"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config patch zip
                g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32)
# wine32 runs the 32-bit executables; where the kernel runs no 32-bit code,
# qemu-user runs it (tests/foreign_code.sh fetches it; it is not installed).
# unzip and git (where the tree is a clone) for zip.same_bytes.
# wine64-preloader (only suggested by wine64): wine64 starts through it,
# where it is installed, and it reserves Wine's fixed addresses before
# anything else is mapped.  Without it a kernel that spreads the heap's
# start over 1 GiB (6.18 here; Debian 12's own, 32 MiB) puts wine64's heap
# on the shared user data page (0x7ffe0000) about one start in 8000, and
# Wine ends with "failed to map the shared user data".
TEST_PACKAGES=(xvfb xauth libgtest-dev libx11-dev libxtst-dev libxfixes-dev faketime unzip git
               wine wine64 wine64-preloader wine32:i386)

apt_install() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "$@" >/dev/null
}

install_missing() {  # install_missing PACKAGE...
    local missing=() update=0
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
        update=1
    fi
    # Allegro's source comes from Debian's source package: apt needs a
    # deb-src entry, the same archives as the binary entries.
    if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                | $sudo tee /etc/apt/sources.list.d/lumo-deb-src.sources >/dev/null
        else
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
                | $sudo tee /etc/apt/sources.list.d/lumo-deb-src.list >/dev/null
        fi
        update=1
    fi
    [ ${#missing[@]} -eq 0 ] && [ $update -eq 0 ] && return 0
    $sudo apt-get update -qq -o DPkg::Lock::Timeout=600
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    apt_install "${missing[@]}"
}

# Allegro for one target, then the three programs with it.
build_for() {  # build_for TRIPLET TOOLCHAIN DIR
    local triplet=$1 toolchain=$2 dir=$3
    bash windows/build-allegro.sh "$triplet" "$out/allegro-$triplet" "$out/src"
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/windows/$toolchain" \
        -DLUMO_WINDOWS_ALLEGRO="$out/allegro-$triplet" \
        -DLUMO_TESTS=OFF -DLUMO_BENCHMARKS=OFF >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target korvante lumoarray lumoarray_all
}

build() {
    install_missing "${BUILD_PACKAGES[@]}"
    build_for i686-w64-mingw32 i686.cmake "$out/i686"
    bash windows/zip.sh
}

prefix=$out/wine
prefix_job=""   # the prefix being made beside the builds
# Nothing the checks started outlives the script, however it ends: the Wine
# server of the prefix and every Wine process it serves (the checks' own
# processes and their Xvfb die with them).
cleanup() {
    [ -z "$prefix_job" ] || { kill "$prefix_job" 2>/dev/null; wait "$prefix_job" 2>/dev/null; }
    if [ -d "$prefix" ]; then
        WINEPREFIX=$prefix timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
        WINEPREFIX=$prefix timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
    fi
}

test_windows() {
    local began=$SECONDS
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    command -v Xvfb >/dev/null || { echo "windows.sh: Xvfb is missing; the checks need it" >&2; exit 1; }
    # How 32-bit code runs here, decided before anything is built: where
    # none can run and no emulator can be had, the run fails here.
    local how
    [ "${LUMO_WIN32:-}" != emulated ] || export LUMO_EMULATE=1
    how=$(bash tests/foreign_code.sh how i386) || exit 1
    # The prefix is made while the builds run: it needs none of them.
    local prefix_log=$out/prefix.log
    bash tests/foreign_code.sh bare bash windows/wine_prefix.sh "$prefix" >"$prefix_log" 2>&1 &
    prefix_job=$!
    local start=$SECONDS
    build_for i686-w64-mingw32 i686.cmake "$out/i686"
    bash windows/zip.sh
    build_for x86_64-w64-mingw32 x86_64.cmake "$out/x86_64"
    echo "Windows builds: $((SECONDS - start)) s"
    local made=0
    wait $prefix_job || made=$?
    prefix_job=""
    cat "$prefix_log"
    [ $made -eq 0 ] || exit 1

    cmake -S tests/windows -B "$out/checks" \
        -DWIN64_BIN="$out/x86_64/bin" -DWIN32_BIN="$out/i686/bin" \
        -DWINE_PREFIX="$prefix" >/dev/null
    cmake --build "$out/checks" -j"$(nproc)"

    local report=$out/checks/report.txt status=0
    rm -f "$report"
    WINDOWS_REPORT=$report ctest --test-dir "$out/checks" --output-on-failure --no-tests=error -L wine64 || status=$?
    echo "32-bit programs: $how"
    WINDOWS_REPORT=$report bash tests/foreign_code.sh run i386 \
        ctest --test-dir "$out/checks" --output-on-failure --no-tests=error -L wine32 || status=$?
    echo "---- Windows checks"
    [ -f "$report" ] && cat "$report"
    echo "Windows part: $((SECONDS - began)) s"
    return $status
}

case "${1:-}" in
build) build ;;
test) test_windows ;;
install) install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" ;;   # for build.sh, ahead of test
*) echo "usage: bash windows/windows.sh build | test" >&2; exit 2 ;;
esac
