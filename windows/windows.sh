#!/usr/bin/env bash
# The Windows builds, from Debian 12 with mingw-w64 (run as root, or with sudo
# available for the package step).  Called by build.sh:
#   bash windows/windows.sh build   the 32-bit executables and the zip
#   bash windows/windows.sh test    that, the same source for 64-bit Windows,
#                                   and the checks under Wine on Xvfb
# Everything lands in build-windows/ (Allegro, Wine prefixes and the
# build trees are kept there, so later runs skip what is done).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
mkdir -p "$out"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

BUILD_PACKAGES=(build-essential cmake pkg-config patch zip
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

# How 32-bit Windows programs run here: "native", or "qemu" through a
# binfmt registration of qemu-user for i386 programs (made here if needed).
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
binfmt=/proc/sys/fs/binfmt_misc
i386_mode() {
    if [ -e $binfmt/lumo-qemu-i386 ]; then
        echo 1 | $sudo tee $binfmt/lumo-qemu-i386 >/dev/null
        echo qemu
    elif grep -qs 'qemu-i386' $binfmt/*; then   # registered by someone else
        echo qemu
    elif /usr/lib/wine/wine --version >/dev/null 2>&1; then
        echo native
    else
        [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt
        printf '%s' ":lumo-qemu-i386:M::$I386_MAGIC:$I386_MASK:/usr/bin/qemu-i386-static:F" \
            | $sudo tee $binfmt/register >/dev/null
        echo qemu
    fi
}

# A Wine prefix of the checks' own: virtual desktop, no 3D, no audio.
# The 64-bit one is made with the emulator switched off for the moment, so
# that Wine skips its 32-bit half instead of running it for minutes.
make_prefix() {  # make_prefix DIR [no32]
    local prefix=$1 no32=${2:-}
    [ -f "$prefix/.lumo-ready" ] && return 0
    rm -rf "$prefix"
    local start=$SECONDS status=0
    [ -n "$no32" ] && [ -e $binfmt/lumo-qemu-i386 ] && echo 0 | $sudo tee $binfmt/lumo-qemu-i386 >/dev/null
    env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        timeout 1200 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || status=$?
    [ $status -eq 0 ] && { WINEPREFIX=$prefix timeout 600 /usr/lib/wine/wineserver -w || status=$?; }
    [ $status -eq 0 ] && { env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all timeout 600 \
        /usr/lib/wine/wine64 regedit /S "$root/windows/wine-prefix.reg" || status=$?; }
    [ $status -eq 0 ] && { WINEPREFIX=$prefix timeout 600 /usr/lib/wine/wineserver -w || status=$?; }
    [ -n "$no32" ] && [ -e $binfmt/lumo-qemu-i386 ] && echo 1 | $sudo tee $binfmt/lumo-qemu-i386 >/dev/null
    if [ $status -ne 0 ]; then
        WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
        echo "Wine prefix $prefix: failed ($status) after $((SECONDS - start)) s" >&2
        return 1
    fi
    touch "$prefix/.lumo-ready"
    echo "Wine prefix $prefix made in $((SECONDS - start)) s"
}

test_windows() {
    local began=$SECONDS
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    local start=$SECONDS
    build_for i686-w64-mingw32 i686.cmake "$out/i686"
    pack
    build_for x86_64-w64-mingw32 x86_64.cmake "$out/x86_64"
    echo "Windows builds: $((SECONDS - start)) s"

    local mode
    mode=$(i386_mode)
    make_prefix "$out/wine64" no32
    local prefix32_ok=ON
    start=$SECONDS
    make_prefix "$out/wine32" || prefix32_ok=OFF
    [ $prefix32_ok = OFF ] && [ "$mode" = native ] && { echo "The 32-bit Wine prefix failed" >&2; exit 1; }

    cmake -S windows/checks -B "$out/checks" \
        -DWIN64_BIN="$out/x86_64/bin" -DWIN32_BIN="$out/i686/bin" \
        -DWINE_PREFIX_64="$out/wine64" -DWINE_PREFIX_32="$out/wine32" \
        -DSMOKE_GATES_HANGS=$([ "$mode" = native ] && echo ON || echo OFF) >/dev/null
    cmake --build "$out/checks" -j"$(nproc)"

    echo "32-bit programs run: $mode$([ "$mode" = qemu ] && echo ' (qemu-user: slow; a hang is reported, and gates only natively)')"
    local report=$out/checks/smoke-report.txt status=0
    rm -f "$report"
    local skip=()
    [ $prefix32_ok = OFF ] && skip=(-LE wine32)
    SMOKE_REPORT=$report ctest --test-dir "$out/checks" --output-on-failure --no-tests=error "${skip[@]}" || status=$?
    [ -f "$report" ] && cat "$report"
    [ $prefix32_ok = OFF ] && echo "32-bit smoke: hung (the 32-bit Wine prefix could not be made; not gating under qemu)"
    echo "Windows part: $((SECONDS - began)) s"
    return $status
}

case "${1:-}" in
build) build ;;
test) test_windows ;;
*) echo "usage: bash windows/windows.sh build | test" >&2; exit 2 ;;
esac
