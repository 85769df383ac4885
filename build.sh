#!/usr/bin/env bash
# One entry point for people and CI on Debian 12 (run as root, or with sudo
# available for the package step):
#   bash build.sh run PROGRAM   install what is missing, build, run PROGRAM
#   bash build.sh test          install what is missing, build, run every test
#   bash build.sh build         build only
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake pkg-config liballegro4-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          xvfb xauth xfonts-base x11-utils libx11-dev libxtst-dev faketime)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

case "${1:-}" in
run)
    program=${2:-}
    case "$program" in
    korvante|lumoarray|lumoarray_all) ;;
    *) echo "usage: bash build.sh run korvante|lumoarray|lumoarray_all" >&2; exit 2 ;;
    esac
    install_missing
    build build
    exec "build/bin/$program"
    ;;
test)
    install_missing
    build build
    ctest --test-dir build --output-on-failure
    # The same tests once more with AddressSanitizer, LeakSanitizer and UBSan
    # watching; any report fails the program and so the test. (libfaketime
    # and the fault library are preloaded ahead of the sanitizer runtime.)
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON -DLUMO_BENCHMARKS=OFF
    ASAN_OPTIONS=verify_asan_link_order=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure
    ;;
build)
    build build
    ;;
*)
    echo "usage: bash build.sh run PROGRAM | test | build" >&2
    exit 2
    ;;
esac
