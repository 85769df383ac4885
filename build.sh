#!/usr/bin/env bash
# One entry point for people and CI on Debian 12 (run as root, or with sudo
# available for the package step):
#   bash build.sh run PROGRAM   install what is missing, build, run PROGRAM
#   bash build.sh test          install what is missing, build, run every test: the
#                               Linux suite, the Windows checks under Wine, the arm64
#                               and armhf packages' checks under qemu
#   bash build.sh test linux    only the Linux suite; `test windows` only the Windows
#                               checks; `test cross` only the arm64 and armhf checks
#   bash build.sh test linux -R REGEX   ... with these ctest options (-R, -L, -E) for its runs
#   bash build.sh test arm64    the Linux suite cross-built for arm64 (or armhf), under qemu
#   bash build.sh build         install what building needs, build everything (build/)
#   bash build.sh pictures      write the README's pictures anew (docs/pictures/)
#   bash build.sh package       build the Debian package; prints its SHA-256 and path
#   bash build.sh package arm64|armhf   the same, cross-built for that architecture
#   bash build.sh windows       the 32-bit Windows programs, zipped (build-windows/)
set -euo pipefail
# Into the script's directory without a dirname process (`run` pays for it).
case $0 in */*) cd "${0%/*}" ;; esac
# New build trees use Ninja: its no-op build takes a few milliseconds where
# Make's takes half a second, so `run` starts at once. An existing tree keeps
# the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

# The packages each step needs are packaging/packages.txt's lists (run,
# test-build, test-run, package, check, cross; the Windows half's in
# windows/windows.sh), installed by packaging/install_packages.sh.
install_missing() {  # install_missing NAME... [--then NAME...]
    bash packaging/install_packages.sh "$@"
}

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

quietly() {  # quietly WHAT COMMAND...: no output unless it fails; a note if slow
    local log status=0 note timer
    # The note comes after half a second of work. Its timer is a read from a
    # pipe that this shell closes when the work ends, which ends the timer
    # too; it is reaped here, so nothing is left behind (nor a child for the
    # program `run` becomes).
    exec {note}> >(read -r -t 0.5 || [ $? -le 128 ] || echo "build.sh: $1..." >&2)
    timer=$!
    log=$("${@:2}" 2>&1 {note}>&-) || status=$?
    exec {note}>&-
    wait "$timer" || true
    if [ "$status" -ne 0 ]; then
        printf '%s\n' "$log" >&2
        echo "build.sh: $1 failed" >&2
        exit "$status"
    fi
}

# Another Debian architecture's package is cross-built: Debian's cross
# compiler, and a target root of Debian's own packages for it.
cross_triplet() {  # cross_triplet ARCH: the GNU triplet, or a usage error
    case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "usage: bash build.sh package [arm64|armhf]" >&2; exit 2 ;;
    esac
}

cross_options=()
set_cross_options() {  # set_cross_options ARCH: CMake's options for a tree cross-built for ARCH
    local triplet
    triplet=$(cross_triplet "$1")
    cross_options=(-DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/linux-cross.cmake" -DLUMO_CROSS_TRIPLET="$triplet"
                   -DLUMO_CROSS_PROCESSOR="${triplet%%-*}" -DLUMO_TARGET_ROOT="$PWD/build-target-$1/root"
                   -DLUMO_DEB_ARCH="$1")
}

package() {  # package [ARCH]: the package in build-pkg/ (build-pkg-ARCH/); prints its SHA-256 and path
    local arch=${1:-} dir=build-pkg cross=() triplet=""
    [ "$arch" != "$(dpkg --print-architecture)" ] || arch=""
    if [ -n "$arch" ]; then
        triplet=$(cross_triplet "$arch")
        dir=build-pkg-$arch
        quietly "fetching the $arch target root" bash packaging/target_root.sh "$arch" "build-target-$arch"
        set_cross_options "$arch"
        cross=("${cross_options[@]}")
        # dpkg-buildflags and dpkg-shlibdeps work for the package's architecture.
        export DEB_HOST_ARCH=$arch
    fi
    # Every build of one commit gives the same bytes. The time stamps are
    # the commit's: CPack takes SOURCE_DATE_EPOCH for the members, the tars'
    # entries and control.tar.gz's gzip header.
    local epoch
    epoch=$(bash packaging/source_date_epoch.sh build.sh) || exit 1
    # Debian's own compiler and linker flags for the package's architecture,
    # hardening included, as dpkg-buildpackage would give them.
    local cxxflags ldflags
    cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
    cxxflags+=" $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
    ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
    quietly "configuring $dir" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DLUMO_TESTS=OFF -DLUMO_BENCHMARKS=OFF "${cross[@]}" \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
    quietly "building the programs in $dir" cmake --build "$dir" -j"$(nproc)"
    # A cross-built package's Depends: CPack's own dpkg-shlibdeps call would
    # look at this machine's libraries, so it is made here against the
    # target root's packages, each with its symbols files (-S).
    local cpack_options=()
    if [ -n "$arch" ]; then
        local work=$dir/shlibdeps depends search=() p
        rm -rf "$work"
        mkdir -p "$work/debian" "$work/lumo-grids/DEBIAN" "$work/lumo-grids/usr/games"
        printf 'Source: lumo-grids\n\nPackage: lumo-grids\nArchitecture: any\n' >"$work/debian/control"
        cp "$dir"/bin/{korvante,lumoarray,lumoarray_all} "$work/lumo-grids/usr/games/"
        for p in "$PWD/build-target-$arch"/packages/*; do search+=(-S"$p"); done
        quietly "working out the $arch package's Depends" sh -c 'cd "$0" && dpkg-shlibdeps -O "$@" >depends' \
            "$work" "${search[@]}" lumo-grids/usr/games/korvante lumo-grids/usr/games/lumoarray lumo-grids/usr/games/lumoarray_all
        depends=$(sed -n 's/^shlibs:Depends=//p' "$work/depends")
        cpack_options=(-D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch" -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF
                       -D CPACK_DEBIAN_PACKAGE_DEPENDS="$depends")
    fi
    rm -rf "$dir/package"
    # CPack (3.25) gives the .deb's three members the modes its umask gives
    # the files it writes for them; no switch sets them.
    local mask
    mask=$(umask)
    umask 022
    quietly "making the package" env SOURCE_DATE_EPOCH="$epoch" \
        cpack --config "$dir/CPackConfig.cmake" -B "$dir/package" "${cpack_options[@]}"
    umask "$mask"
    sha256sum "$dir"/package/*.deb
}

# The Linux suite cross-built for ARCH in build-ARCH/ and run where ARCH's
# code runs (tests/foreign_code.sh: emulated by qemu-user in a binfmt_misc
# instance of its own), against the target root's libraries.
cross_suite() {  # cross_suite ARCH
    local arch=$1 how start=$SECONDS
    quietly "fetching the $arch target root" bash packaging/target_root.sh "$arch" "build-target-$arch"
    how=$(bash tests/foreign_code.sh how "$arch") || exit 1
    set_cross_options "$arch"
    cmake -S . -B "build-$arch" "${cross_options[@]}" -DLUMO_BENCHMARKS=OFF >/dev/null
    cmake --build "build-$arch" -j"$(nproc)"
    echo "---- $arch: the whole suite $how"
    local status=0
    QEMU_LD_PREFIX=$PWD/build-target-$arch/root bash tests/foreign_code.sh run "$arch" \
        ctest --test-dir "build-$arch" --output-on-failure -j2 || status=$?
    echo "$arch part: $((SECONDS - start)) s"
    return $status
}

# The package for ARCH as `bash build.sh package ARCH` makes it, built twice
# (the same bytes), its hardening and lintian's verdict; then its programs,
# run where ARCH's code runs, checked by this machine's own tests in build/
# (tests/under_test.h): lumoarray's report at its fixed clocks, the README's
# pictures, korvante's hover, click and ending, the package's contents: the
# tests labelled `cross` (tests/CMakeLists.txt); a selection of none fails.
cross_checks() {  # cross_checks ARCH: its work in build-cross-ARCH/
    local arch=$1 dir=$PWD/build-cross-$1 triplet how start=$SECONDS deb
    triplet=$(cross_triplet "$arch")
    quietly "fetching the $arch target root" bash packaging/target_root.sh "$arch" "build-target-$arch"
    how=$(bash tests/foreign_code.sh how "$arch") || exit 1
    echo "---- $arch: the package, built twice"
    bash tests/same_bytes.sh deb . "$dir/package" "$arch" || return
    deb=$(echo "$dir"/package/*.deb)
    bash tests/hardening_check.sh "$deb" || return
    sh tests/lintian_check.sh "$deb" || return
    rm -rf "$dir/unpacked"
    dpkg-deb -x "$deb" "$dir/unpacked"
    echo "---- $arch: its programs $how"
    LUMO_PROGRAMS=$dir/unpacked/usr/games LUMO_PACKAGE_DIR=$dir/package \
    LUMO_TARGET_ROOT=$PWD/build-target-$arch/root LUMO_TARGET_MULTIARCH=$triplet \
    QEMU_LD_PREFIX=$PWD/build-target-$arch/root bash tests/foreign_code.sh run "$arch" \
        ctest --test-dir build --output-on-failure -j2 -L '^cross$' --no-tests=error -FA '.*' || return
    echo "$arch part: $((SECONDS - start)) s"
}

cross_checks_both() {  # cross_checks_both: arm64's, then armhf's; fails if either did
    local arch status=0
    for arch in arm64 armhf; do
        cross_checks "$arch" || status=$?
    done
    return $status
}

# ---- the stages of `bash build.sh test` ---------------------------------------
# Their background jobs, stopped when the script ends early (see stop_jobs).
sanitizer_job="" other_fetcher="" cross_job=""
stop_jobs() {
    [ -z "$sanitizer_job" ] || kill -TERM -- -"$sanitizer_job" 2>/dev/null || true
    [ -z "$cross_job" ] || kill -TERM -- -"$cross_job" 2>/dev/null || true
    # (A fetch is let finish: its apt folder is then whole for the next run.)
    [ -z "$other_fetcher" ] || wait "$other_fetcher" || true
}

# The same tests once more with AddressSanitizer, LeakSanitizer and UBSan
# watching, in build-asan/, started in the background; any report fails the
# program and so the test. (libfaketime and the fault library are preloaded
# ahead of the sanitizer runtime.) The end-to-end tests leave a core idle
# much of the time, so it builds and runs beside the Release suite.
sanitized=build-asan/suite.log
start_sanitizer_run() {
    mkdir -p build-asan
    # A process group of its own (-m), so that it can be stopped whole
    # when this script ends early: it ignores SIGINT, as any background job.
    set -m
    (
        build build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON -DLUMO_BENCHMARKS=OFF
        ASAN_OPTIONS=verify_asan_link_order=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            ctest --test-dir build-asan --output-on-failure -j2 "${selection[@]}"
    ) >"$sanitized" 2>&1 &
    sanitizer_job=$!
    set +m
}

# qemu-user and the arm64 and armhf target roots, fetched in the background
# while the Linux tests run: each through an apt folder of its own, so the
# machine's package database is not touched. Each later part finds them
# there, or tries again and says why.
start_other_fetches() {
    {
        bash tests/foreign_code.sh qemu i386
        for arch in arm64 armhf; do bash packaging/target_root.sh "$arch" "build-target-$arch"; done
    } >build/other-fetches.log 2>&1 &
    other_fetcher=$!
}

# The Linux half: the suite in build/ (Release), and beside it the sanitizer
# run, whose report follows. What only running the tests needs (and, for
# `linux_half all`, the Windows half's packages and the cross compilers)
# installs while the Release tree builds, and is in before any test runs:
# the tests read the package database (package_test, CPack's
# dpkg-shlibdeps), so nothing changes it while they run.
linux_half() {  # linux_half [all]
    local later=(test-run package check)
    [ "${1:-}" != all ] || later+=(cross windows-build windows-test)
    # What installing the later ones would upgrade is upgraded here too, so
    # that the build does not meet headers or libraries changing under it.
    install_missing run test-build --then "${later[@]}"
    mkdir -p build
    install_missing "${later[@]}" >build/test-packages.log 2>&1 &
    local installer=$!
    build build
    wait $installer || { cat build/test-packages.log >&2; echo "build.sh: installing the test packages failed" >&2; exit 1; }
    trap stop_jobs EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    [ "${1:-}" != all ] || start_other_fetches
    start_sanitizer_run
    local status=0 sanitizer_status=0
    # (The package as `bash build.sh package` makes it, with Debian's
    # flags, is built twice by package.same_bytes; package_test unpacks
    # and runs one made from build/.)
    ctest --test-dir build --output-on-failure -j2 "${selection[@]}" "${none[@]}" || status=$?
    wait $sanitizer_job || sanitizer_status=$?
    sanitizer_job=""
    echo "---- The same tests with the sanitizers (build-asan)"
    cat "$sanitized"
    [ $status -eq 0 ] || exit $status
    [ $sanitizer_status -eq 0 ] || exit $sanitizer_status
}
windows_half_and_cross_checks() {
    wait $other_fetcher || true
    other_fetcher=""
    set -m
    cross_checks_both >build/cross.log 2>&1 &
    cross_job=$!
    set +m
    local status=0 cross_status=0
    bash windows/windows.sh test || status=$?
    wait $cross_job || cross_status=$?
    cross_job=""
    echo "---- arm64 and armhf"
    cat build/cross.log
    [ $status -eq 0 ] || exit $status
    exit $cross_status
}

case "${1:-}" in
run)
    program=${2:-}
    case "$program" in
    korvante|lumoarray|lumoarray_all) ;;
    *) echo "usage: bash build.sh run korvante|lumoarray|lumoarray_all" >&2; exit 2 ;;
    esac
    # Only what building and running needs. dpkg-query would cost every
    # start tens of milliseconds, so a stamp says they were all there; it
    # holds until dpkg changes anything (its status file is then newer) or
    # this script or the package list does.
    stamp=build-run/packages-found
    if ! [ "$stamp" -nt /var/lib/dpkg/status ] || ! [ "$stamp" -nt build.sh ] ||
       ! [ "$stamp" -nt packaging/packages.txt ] || ! [ "$stamp" -nt packaging/install_packages.sh ]; then
        install_missing run
        mkdir -p build-run
        : > "$stamp"
    fi
    # A tree of its own, with the programs and no tests: it needs no test
    # package. Standard output is the program's alone. Only a tree without
    # build files (new, or its configuring failed) is configured here: the
    # build re-runs CMake by itself when a CMakeLists.txt changed.
    [ -f build-run/build.ninja ] || [ -f build-run/Makefile ] ||
        quietly "configuring build-run" cmake -S . -B build-run -DLUMO_TESTS=OFF -DLUMO_BENCHMARKS=OFF
    if [ -f build-run/build.ninja ]; then
        # Ninja itself: `cmake --build` around it adds a tenth of a second.
        quietly "building $program" ninja -C build-run "$program"
    else
        quietly "building $program" cmake --build build-run --target "$program" -j"$(nproc)"
    fi
    exec "build-run/bin/$program"
    ;;
package)
    arch=${2:-}
    if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
        triplet=$(cross_triplet "$arch") || exit 2
        install_missing run package "g++-$triplet"
    else
        install_missing run package
    fi
    package "$arch"
    ;;
test)
    # `test linux`: the Linux programs' tests, the package and the sanitizer
    # run, installing nothing for Windows; `test windows`: the Windows builds
    # and their checks under Wine; `test` alone: both, as CI runs them, with
    # the arm64 and armhf checks.
    part=${2:-all}
    case "$part" in
    all|linux|windows|cross|arm64|armhf) ;;
    *) echo "usage: bash build.sh test [linux|windows|cross|arm64|armhf]" >&2; exit 2 ;;
    esac
    # `test linux -R REGEX`: ctest's selection for both of its runs; one that
    # matches nothing in build/ fails (the sanitizer tree has no package tests).
    selection=("${@:3}") none=()
    if [ ${#selection[@]} -gt 0 ]; then
        [ "$part" = linux ] || { echo "usage: bash build.sh test linux [ctest options]" >&2; exit 2; }
        none=(--no-tests=error)
    fi
    # The Windows checks and the cross builds are made for an amd64 machine.
    if [ "$part" != linux ] && [ "$(dpkg --print-architecture)" != amd64 ]; then
        echo "build.sh: the Windows and cross-built checks need an amd64 machine; here, run bash build.sh test linux" >&2
        exit 1
    fi
    case "$part" in
    all)
        linux_half all
        windows_half_and_cross_checks
        ;;
    linux) linux_half ;;
    windows) bash windows/windows.sh test ;;
    # The arm64 and armhf packages and their programs (cross_checks), with
    # the tests built for this machine in build/.
    cross)
        install_missing run test-build test-run package check cross
        build build
        cross_checks_both
        ;;
    arm64|armhf)
        install_missing run test-build test-run package check "g++-$(cross_triplet "$part")"
        cross_suite "$part"
        ;;
    esac
    ;;
windows)
    bash windows/windows.sh build
    ;;
build)
    install_missing run test-build
    build build
    ;;
pictures)
    # The README's pictures and lumoarray's report in it, made anew by the
    # programs as the picture test runs them; then checked as the test checks.
    install_missing run test-build test-run
    cmake -S . -B build >/dev/null
    cmake --build build -j"$(nproc)" --target pictures_test
    LUMO_WRITE_PICTURES=1 build/bin/pictures_test --gtest_brief=1
    build/bin/pictures_test --gtest_brief=1
    ls -l docs/pictures/*.png
    ;;
*)
    echo "usage: bash build.sh run PROGRAM | test [linux|windows|cross|arm64|armhf] | build | package [arm64|armhf] | windows | pictures" >&2
    exit 2
    ;;
esac
