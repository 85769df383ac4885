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
# qemu-user runs it (fetched by fetch_qemu, not installed).  unzip and git
# (where the tree is a clone) for zip.same_bytes.
TEST_PACKAGES=(xvfb xauth libgtest-dev libx11-dev libxtst-dev libxfixes-dev faketime unzip git
               wine wine64 wine32:i386)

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
pack() {  # the zip; prints its path and SHA-256
    local stage=$out/zip/$zip_name epoch
    epoch=$(bash packaging/source_date_epoch.sh windows.sh) || return 1
    rm -rf "$out/zip" "$out/$zip_name.zip"
    mkdir -p "$stage"
    cp "$out"/i686/bin/{korvante,lumoarray,lumoarray_all}.exe "$stage/"
    sed 's/$/\r/' windows/README.txt >"$stage/README.txt"
    # Every build of one commit gives the same bytes: the entries carry the
    # commit's time, which zip writes as local time (so, in UTC), modes of
    # their own rather than the umask's, no extra fields (-X: no Unix times
    # or owners), in this order rather than the folder's.
    chmod 755 "$stage" "$stage"/*.exe
    chmod 644 "$stage/README.txt"
    touch -d "@$epoch" "$stage" "$stage"/*
    (cd "$out/zip" && TZ=UTC0 zip -q -X "$out/$zip_name.zip" "$zip_name/" \
        "$zip_name"/{README.txt,korvante.exe,lumoarray.exe,lumoarray_all.exe})
    sha256sum "$out/$zip_name.zip"
}

build() {
    install_missing "${BUILD_PACKAGES[@]}"
    build_for i686-w64-mingw32 i686.cmake "$out/i686"
    pack
}

# How 32-bit Windows programs run here, decided by what runs: "native" where
# the kernel runs a 32-bit Linux program, else "emulated" by qemu-user, which
# runs Wine's 32-bit side.  LUMO_WIN32=emulated takes the emulated path even
# where 32-bit code runs natively.
#
# The 32-bit runs see a binfmt_misc instance of their own ("private": a new
# user and mount namespace, kernel 6.7 and later), holding our registration
# or none: an emulator someone registered for i386 on the machine can then
# neither pass for native code nor stand in for ours, and nothing is left
# registered however the script ends.  Older kernels share the machine's
# instance ("global"): ours is registered there for the run, ahead of any
# other, and removed when the script ends.
binfmt=/proc/sys/fs/binfmt_misc
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
qemu_dir=$out/qemu
qemu=$qemu_dir/qemu-i386
mode=""         # native or emulated
scope=""        # private or global
registration="" # our binfmt registration line, where emulated
registered=""   # our registration in the global instance, removed at the end
prefix_job=""   # the prefix being made beside the builds

# The probe: a 32-bit Linux program of 96 bytes that exits with status 42.
# An ELF header, one loadable segment (the file itself, at 0x8048000) and
# its code at 0x8048054: mov eax,1 (exit); mov ebx,42; int 0x80.
probe=$out/probe-i386
write_probe() {
    printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0\0\0\0\0''\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0' >"$probe"
    printf '\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\140\0\0\0\140\0\0\0\5\0\0\0\0\20\0\0' >>"$probe"
    printf '\270\1\0\0\0\273\52\0\0\0\315\200' >>"$probe"
    chmod +x "$probe"
}
probe_runs() {  # probe_runs [REGISTRATION]: the probe exits with 42 here
    local status=0
    in_binfmt "${1:-}" "$probe" 2>/dev/null || status=$?
    [ $status -eq 42 ]
}

# in_binfmt REGISTRATION COMMAND...: runs COMMAND where foreign programs are
# handled by REGISTRATION alone ("" for none) in the private scope; in the
# global one, by the machine's instance as it stands.
in_binfmt() {
    local line=$1; shift
    if [ "$scope" = private ]; then
        unshare --user --map-root-user --mount sh -c \
            'mount -t binfmt_misc binfmt_misc "$0" && { [ -z "$1" ] || printf %s "$1" >"$0/register"; } && shift && exec "$@"' \
            "$binfmt" "$line" "$@"
    else
        "$@"
    fi
}

# The emulator: qemu-user from Debian's archive, where it runs Wine's 32-bit
# side (10.0 and later: Debian 12's own 7.2 ignores MAP_FIXED_NOREPLACE, so
# Wine's address-space reservations land elsewhere and it gives up; it is in
# bookworm-backports).  Fetched with apt into build-windows/qemu/ through a
# source list and package lists of its own: the machine's sources, lists,
# cache and installed qemu stay as they are.  Its qemu-i386 is a static-pie
# program, registered with flag F, so it runs from anywhere.
fetch_qemu() {
    local codename suite uri apt_dir deb
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    case $codename in
    bookworm) suite=bookworm-backports ;;
    "") echo "no release name in /etc/os-release" >&2; return 1 ;;
    *) suite=$codename ;;
    esac
    [ "$(cat "$qemu_dir/from" 2>/dev/null)" = "$suite" ] && [ -x "$qemu" ] && return 0
    # The archive the machine already uses for its release.
    uri=$(apt-get indextargets --format '$(REPO_URI)' "Codename: $codename" 'Identifier: Packages' 2>/dev/null | head -n 1)
    uri=${uri:-http://deb.debian.org/debian/}
    apt_dir=$out/qemu-apt
    rm -rf "$apt_dir" "$qemu_dir"
    mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$qemu_dir"
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" "$suite" >"$apt_dir/sources/qemu.sources"
    local apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
    "${apt[@]}" update >"$apt_dir/log" 2>&1 &&
        (cd "$apt_dir" && "${apt[@]}" download "qemu-user/$suite") >>"$apt_dir/log" 2>&1 ||
        { echo "apt-get could not fetch qemu-user from $uri $suite: $(grep -E '^(E|W):' "$apt_dir/log" | tail -n 1)" >&2; return 1; }
    deb=$(ls "$apt_dir"/qemu-user_*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/qemu-i386 >"$qemu" ||
        { echo "no usr/bin/qemu-i386 in ${deb##*/}" >&2; return 1; }
    chmod +x "$qemu"
    echo "${deb##*/}" >"$qemu_dir/package"
    echo "$suite" >"$qemu_dir/from"
    rm -rf "$apt_dir"
}

# Decides mode and scope before anything is built: where no 32-bit code can
# run and no emulator can be had, the run fails here with the reason.
choose_i386() {
    write_probe
    if unshare --user --map-root-user --mount sh -c "mount -t binfmt_misc binfmt_misc $binfmt" 2>/dev/null; then
        scope=private
    else
        scope=global
    fi
    if [ "${LUMO_WIN32:-}" != emulated ] && probe_runs; then
        # In the global scope another i386 emulator may have run it.
        if [ $scope = private ] || ! grep -qs '^magic 7f454c4601010100000000000000000002000300' $binfmt/*; then
            mode=native
            return 0
        fi
    fi
    mode=emulated
    local why
    why=$(fetch_qemu 2>&1) || {
        echo "windows.sh: this machine runs no 32-bit code and qemu-user could not be had: $why" >&2
        exit 1
    }
    registration=":lumo-qemu-i386:M::$I386_MAGIC:$I386_MASK:$qemu:F"
    if [ $scope = global ]; then
        [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt
        printf '%s' "$registration" | $sudo tee $binfmt/register >/dev/null
        registered=$binfmt/lumo-qemu-i386
        registration=""
    fi
    probe_runs "$registration" || {
        echo "windows.sh: the probe does not run under $qemu ($(cat "$qemu_dir/package"))" >&2
        exit 1
    }
}

prefix=$out/wine
# Nothing the checks started outlives the script, however it ends: the Wine
# server of the prefix and every Wine process it serves (the checks' own
# processes and their Xvfb die with them), and our registration where it is
# the machine's.
cleanup() {
    [ -n "$prefix_job" ] && kill "$prefix_job" 2>/dev/null
    if [ -d "$prefix" ]; then
        WINEPREFIX=$prefix timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
        WINEPREFIX=$prefix timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
    fi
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
# both builds.  It is made where no emulator is registered (in_binfmt ""),
# so that where 32-bit code is only emulated Wine skips its 32-bit half at
# once instead of running it for many minutes (the 32-bit programs run in
# it all the same).  A prefix made by an older recipe is made anew.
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

test_windows() {
    local began=$SECONDS
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    command -v Xvfb >/dev/null || { echo "windows.sh: Xvfb is missing; the checks need it" >&2; exit 1; }
    choose_i386
    # The prefix is made while the builds run: it needs none of them.
    local prefix_log=$out/prefix.log
    in_binfmt "" bash "$0" prefix >"$prefix_log" 2>&1 &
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

    cmake -S tests/windows -B "$out/checks" \
        -DWIN64_BIN="$out/x86_64/bin" -DWIN32_BIN="$out/i686/bin" \
        -DWINE_PREFIX="$prefix" >/dev/null
    cmake --build "$out/checks" -j"$(nproc)"

    local report=$out/checks/report.txt status=0
    rm -f "$report"
    WINDOWS_REPORT=$report ctest --test-dir "$out/checks" --output-on-failure --no-tests=error -L wine64 || status=$?
    if [ "$mode" = native ]; then
        echo "32-bit programs: run natively ($scope binfmt_misc)"
    else
        echo "32-bit programs: Wine's 32-bit side emulated by $(cat "$qemu_dir/package") ($scope binfmt_misc)"
    fi
    WINDOWS_REPORT=$report in_binfmt "$registration" \
        ctest --test-dir "$out/checks" --output-on-failure --no-tests=error -L wine32 || status=$?
    echo "---- Windows checks"
    [ -f "$report" ] && cat "$report"
    echo "Windows part: $((SECONDS - began)) s"
    return $status
}

case "${1:-}" in
build) build ;;
test) test_windows ;;
prefix) make_prefix ;;   # for test_windows, in a binfmt_misc scope of its own
install) install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" ;;   # for build.sh, ahead of test
*) echo "usage: bash windows/windows.sh build | test" >&2; exit 2 ;;
esac
