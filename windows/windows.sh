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

# The packages each step needs: packaging/packages.txt's windows-build and
# windows-test lists.
install_missing() {  # install_missing LIST...
    bash packaging/install_packages.sh "$@" >&2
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
    install_missing windows-build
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
        # The server's folder for the prefix stays behind in /tmp
        # (wine-XXXXXX/server-DEVICE-INODE, both in hex): it goes with it.
        local dev ino folder
        dev=$(stat -c %D "$prefix") && ino=$(printf %x "$(stat -c %i "$prefix")") &&
        for folder in /tmp/wine-*/server-"$dev-$ino"; do
            [ -d "$folder" ] || continue
            rm -rf "$folder"
            rmdir "${folder%/*}" 2>/dev/null || true   # unless another server's is in it
        done
    fi
}

test_windows() {
    local began=$SECONDS
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    install_missing windows-build windows-test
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
install) install_missing windows-build windows-test ;;   # for build.sh, ahead of test
*) echo "usage: bash windows/windows.sh build | test" >&2; exit 2 ;;
esac
