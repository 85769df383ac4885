#!/usr/bin/env bash
# The Windows builds, from Debian 12 with mingw-w64 (run as root, or with sudo
# available for the package step).  Called by build.sh:
#   bash windows/windows.sh build   the 32-bit executables and the zip
#   bash windows/windows.sh test    that, the same source for 64-bit Windows,
#                                   and the checks (tests/windows/) under Wine
#                                   on Xvfb
# Everything lands in build-windows/ (Allegro, the Wine prefix and the
# build trees are kept there, so later runs skip what is done).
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
# qemu-user runs it.
TEST_PACKAGES=(xvfb xauth libgtest-dev libx11-dev libxtst-dev faketime
               wine wine64 wine32:i386 qemu-user-static)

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

zip_name=korvante-lumoarray-windows-x86
pack() {
    local stage=$out/zip/$zip_name
    rm -rf "$out/zip" "$out/$zip_name.zip"
    mkdir -p "$stage"
    cp "$out"/i686/bin/{korvante,lumoarray,lumoarray_all}.exe "$stage/"
    sed 's/$/\r/' windows/README.txt >"$stage/README.txt"
    (cd "$out/zip" && zip -q -r -X "$out/$zip_name.zip" "$zip_name")
    echo "Packed $out/$zip_name.zip"
}

build() {
    install_missing "${BUILD_PACKAGES[@]}"
    build_for i686-w64-mingw32 i686.cmake "$out/i686"
    pack
}

# How 32-bit Windows programs run here: "native", or "emulated" by
# qemu-user through a binfmt registration for i386 programs.  LUMO_WIN32=
# emulated takes the emulated path even where 32-bit code runs natively.
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
binfmt=/proc/sys/fs/binfmt_misc
registered=""   # our own registration, removed when the script ends
prefix_job=""   # the prefix being made beside the builds
i386_mode() {
    if grep -qs 'qemu-i386' $binfmt/*; then   # registered by someone else
        echo emulated
    elif [ "${LUMO_WIN32:-}" != emulated ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
        echo native
    else
        echo emulated
    fi
}
register_qemu() {
    grep -qs 'qemu-i386' $binfmt/* && return 0
    [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt
    printf '%s' ":lumo-qemu-i386:M::$I386_MAGIC:$I386_MASK:/usr/bin/qemu-i386-static:F" \
        | $sudo tee $binfmt/register >/dev/null
    registered=$binfmt/lumo-qemu-i386
}

prefix=$out/wine
# Nothing the checks started outlives the script, however it ends: the Wine
# server of the prefix and every Wine process it serves (the checks' own
# processes and their Xvfb die with them), and our binfmt registration.
cleanup() {
    local p
    [ -n "$prefix_job" ] && kill "$prefix_job" 2>/dev/null
    for p in "$prefix" "$prefix"-*; do
        [ -d "$p" ] || continue
        WINEPREFIX=$p timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
        WINEPREFIX=$p timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
    done
    if [ -n "$registered" ] && [ -e "$registered" ]; then
        echo -1 | $sudo tee "$registered" >/dev/null || true
    fi
}

# Appends a copy of every key under Classes\CLSID as Classes\Wow6432Node\
# CLSID (the Wine server is down: it reads the file when it next starts).
classes_for_32_bit() {  # classes_for_32_bit SYSTEM.REG
    awk -v from='[Software\\\\Classes\\\\CLSID\\\\' \
        -v to='[Software\\\\Classes\\\\Wow6432Node\\\\CLSID\\\\' '
        { print }
        /^\[/ { inside = index($0, from) == 1
                if (inside) copy = copy to substr($0, length(from) + 1) "\n"
                next }
        /^$/ { if (inside) copy = copy "\n"; inside = 0; next }
        inside { copy = copy $0 "\n" }
        END { printf "\n%s", copy }' "$1" >"$1.new" && mv "$1.new" "$1"
}

# The Wine prefix of the checks: virtual desktop, no 3D, no audio; one for
# both builds.  It is made before any emulator is registered, so that where
# 32-bit code is only emulated Wine skips its 32-bit half at once instead of
# running it for many minutes (the 32-bit programs run in it all the same).
# A prefix made by an older recipe is made anew.
prefix_recipe="wine64 prefix, 32-bit DLLs and classes copied, wine-prefix.reg"
make_prefix() {
    [ "$(cat "$prefix/.lumo-ready" 2>/dev/null)" = "$prefix_recipe" ] && return 0
    local start=$SECONDS status=0 log=$out/wineboot.log
    rm -rf "$prefix" 2>/dev/null || true   # what is left makes wineboot fail below
    env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        timeout 600 /usr/lib/wine/wine64 wineboot -i >"$log" 2>&1 || status=$?
    [ $status -eq 0 ] && { WINEPREFIX=$prefix timeout 300 /usr/lib/wine/wineserver -w || status=$?; }
    # Where wineboot could not run its 32-bit half, the 32-bit system folder
    # is empty and 32-bit programs see no COM classes (DirectInput's among
    # them: no keyboard): Wine's own 32-bit DLLs go there, and the 64-bit
    # class registrations into the 32-bit view, as that half would put them.
    local wow=$prefix/drive_c/windows/syswow64
    if [ $status -eq 0 ] && [ -d "$wow" ] && [ -z "$(ls -A "$wow")" ]; then
        cp /usr/lib/i386-linux-gnu/wine/i386-windows/* "$wow/" || status=$?
        [ $status -eq 0 ] && { classes_for_32_bit "$prefix/system.reg" || status=$?; }
    fi
    [ $status -eq 0 ] && { env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all timeout 300 \
        /usr/lib/wine/wine64 regedit /S "$root/windows/wine-prefix.reg" || status=$?; }
    [ $status -eq 0 ] && { WINEPREFIX=$prefix timeout 300 /usr/lib/wine/wineserver -w || status=$?; }
    if [ $status -ne 0 ]; then
        echo "windows.sh: the Wine prefix $prefix could not be made (status $status after $((SECONDS - start)) s): $(tail -n 1 "$log")" >&2
        return 1
    fi
    echo "$prefix_recipe" >"$prefix/.lumo-ready"
    echo "Wine prefix made in $((SECONDS - start)) s"
}

# Where 32-bit code is only emulated, the 32-bit runs share this budget.
EMULATED_BUDGET=${LUMO_EMULATED_BUDGET:-300}

# A copy of the prefix for each emulated run, so the three can go side by
# side (a check owns its prefix's Wine server).  Hard links, but for the
# registry files, which are copied: the runs write nothing else there.
copy_prefix() {  # copy_prefix NAME
    local copy=$prefix-$1
    rm -rf "$copy"
    cp -al "$prefix" "$copy"
    local reg
    for reg in "$copy"/*.reg; do cp --remove-destination "$prefix/${reg##*/}" "$reg"; done
}

test_windows() {
    local began=$SECONDS
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    command -v Xvfb >/dev/null || { echo "windows.sh: Xvfb is missing; the checks need it" >&2; exit 1; }
    local mode
    mode=$(i386_mode)
    # The prefix is made while the builds run: it needs none of them.
    local prefix_log=$out/prefix.log
    make_prefix >"$prefix_log" 2>&1 &
    prefix_job=$!
    local start=$SECONDS
    build_for i686-w64-mingw32 i686.cmake "$out/i686"
    pack
    build_for x86_64-w64-mingw32 x86_64.cmake "$out/x86_64"
    echo "Windows builds: $((SECONDS - start)) s"
    local made=0
    wait $prefix_job || made=$?
    prefix_job=""
    cat "$prefix_log"
    [ $made -eq 0 ] || exit 1
    [ "$mode" = emulated ] && register_qemu

    local emulated=OFF
    [ "$mode" = emulated ] && emulated=ON
    cmake -S tests/windows -B "$out/checks" \
        -DWIN64_BIN="$out/x86_64/bin" -DWIN32_BIN="$out/i686/bin" \
        -DWINE_PREFIX="$prefix" -DWIN32_EMULATED=$emulated >/dev/null
    cmake --build "$out/checks" -j"$(nproc)"

    local report=$out/checks/report.txt status=0
    rm -f "$report"
    WINDOWS_REPORT=$report ctest --test-dir "$out/checks" --output-on-failure --no-tests=error -L wine64 || status=$?
    if [ "$mode" = native ]; then
        echo "32-bit programs: run natively"
        WINDOWS_REPORT=$report ctest --test-dir "$out/checks" --output-on-failure --no-tests=error -L wine32 || status=$?
    else
        echo "32-bit programs: emulated by qemu-user, within $EMULATED_BUDGET s in all; what does not finish is not run"
        local name
        for name in lumoarray korvante lumoarray_all; do copy_prefix $name; done
        # The three runs side by side, from the start of one wall-clock budget.
        local deadline=$(( $(date +%s) + EMULATED_BUDGET ))
        WINDOWS_REPORT=$report WIN32_DEADLINE=$deadline \
            ctest --test-dir "$out/checks" --output-on-failure --no-tests=error -L wine32 -j3 || status=$?
        echo "32-bit start case (ten starts each): not run (emulated)" >>"$report"
    fi
    echo "---- Windows checks"
    [ -f "$report" ] && cat "$report"
    echo "Windows part: $((SECONDS - began)) s"
    return $status
}

case "${1:-}" in
build) build ;;
test) test_windows ;;
*) echo "usage: bash windows/windows.sh build | test" >&2; exit 2 ;;
esac
