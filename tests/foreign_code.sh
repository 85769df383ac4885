#!/usr/bin/env bash
# Runs programs built for another processor: natively where the kernel runs
# them, else through qemu-user.  The one way of the 32-bit Windows checks
# (Wine's 32-bit side: i386) and of the arm64 and armhf checks.
#   foreign_code.sh how ARCH              prints "native" or "emulated by PACKAGE (SCOPE binfmt_misc)",
#                                         fetching qemu-user where needed; one line and status 1 where neither
#   foreign_code.sh run ARCH COMMAND...   COMMAND where ARCH's programs run, as `how` found
#   foreign_code.sh bare COMMAND...       COMMAND where no emulator is registered
#   foreign_code.sh qemu ARCH             prints the path of our qemu for ARCH
# ARCH: i386, arm64 or armhf.  LUMO_EMULATE=1 takes the emulated way even
# where the kernel runs ARCH's code.
#
# The foreign runs see a binfmt_misc instance of their own ("private": a new
# user and mount namespace, kernel 6.7 and later), holding our registration
# or none: an emulator someone registered on the machine can then neither
# pass for native code nor stand in for ours, and nothing is left registered
# however the run ends.  Older kernels share the machine's instance
# ("global"): ours is registered there for the run, ahead of any other, and
# removed when it ends.
#
# Everything is kept in build-qemu/ at the top of the tree.
set -euo pipefail
fail() { echo "foreign_code.sh: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
out=$here/../build-qemu
binfmt=/proc/sys/fs/binfmt_misc
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Per architecture: qemu's program, the binfmt_misc magic and mask (as
# qemu's own registrations have them), and a probe: a minimal static
# program that exits with status 42.
arch_facts() {  # sets qemu_name magic mask
    case $1 in
    i386) qemu_name=qemu-i386
        magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
        mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
    arm64) qemu_name=qemu-aarch64
        magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
        mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
    armhf) qemu_name=qemu-arm
        magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
        mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
    *) fail "unknown architecture '$1' (i386, arm64, armhf)" ;;
    esac
}

write_probe() {  # write_probe ARCH FILE
    case $1 in
    i386)   # ELF32 header, one loadable segment (the file, at 0x8048000), code at
            # 0x8048054: mov eax,1 (exit); mov ebx,42; int 0x80
        printf '\x7fELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\x54\x80\x04\x08\x34\0\0\0\0\0\0\0\0\0\0\0\x34\0\x20\0\1\0\0\0\0\0\0\0'
        printf '\1\0\0\0\0\0\0\0\0\x80\x04\x08\0\x80\x04\x08\x60\0\0\0\x60\0\0\0\5\0\0\0\0\x10\0\0'
        printf '\xb8\1\0\0\0\xbb\x2a\0\0\0\xcd\x80' ;;
    arm64)  # ELF64 header, one segment (the file, at 0x400000), code at
            # 0x400078: mov x0,#42; mov x8,#93 (exit); svc #0
        printf '\x7fELF\2\1\1\0\0\0\0\0\0\0\0\0\2\0\xb7\0\1\0\0\0\x78\0\x40\0\0\0\0\0\x40\0\0\0\0\0\0\0'
        printf '\0\0\0\0\0\0\0\0\0\0\0\0\x40\0\x38\0\1\0\0\0\0\0\0\0'
        printf '\1\0\0\0\5\0\0\0\0\0\0\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\0\x40\0\0\0\0\0'
        printf '\x84\0\0\0\0\0\0\0\x84\0\0\0\0\0\0\0\0\x10\0\0\0\0\0\0'
        printf '\x40\x05\x80\xd2\xa8\x0b\x80\xd2\x01\0\0\xd4' ;;
    armhf)  # ELF32 header (EABI 5, hard float), one segment (at 0x10000), code
            # at 0x10054: mov r0,#42; mov r7,#1 (exit); svc #0
        printf '\x7fELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\x28\0\1\0\0\0\x54\0\1\0\x34\0\0\0\0\0\0\0\0\4\0\5\x34\0\x20\0\1\0\0\0\0\0\0\0'
        printf '\1\0\0\0\0\0\0\0\0\0\1\0\0\0\1\0\x60\0\0\0\x60\0\0\0\5\0\0\0\0\x10\0\0'
        printf '\x2a\0\xa0\xe3\1\x70\xa0\xe3\0\0\0\xef' ;;
    esac >"$2"
    chmod +x "$2"
}

# private where this kernel gives a process a binfmt_misc instance of its own.
scope() {
    if [ "$(id -u)" -eq 0 ] && unshare --user --map-root-user --mount sh -c "mount -t binfmt_misc binfmt_misc $binfmt" 2>/dev/null; then
        echo private
    else
        echo global
    fi
}

# in_binfmt SCOPE REGISTRATION COMMAND...: COMMAND where foreign programs
# are handled by REGISTRATION alone ("" for none) in the private scope; in
# the global one, by the machine's instance as it stands.
# The private namespace maps every user and group to the machine's own (a
# map written from outside, by this root), not root alone: what runs there
# may act as another user (same_bytes.sh builds as nobody).  A signal that
# ends this script is passed on to COMMAND.
in_binfmt() {
    local where=$1 line=$2; shift 2
    [ "$where" = private ] || exec "$@"
    local fifos child status=0
    fifos=$(mktemp -d)
    mkfifo "$fifos/ready" "$fifos/go"
    unshare --user --mount sh -c \
        'echo >"$0/ready" && read -r _ <"$0/go" && rm -rf "$0" &&
         mount -t binfmt_misc binfmt_misc "$1" && { [ -z "$2" ] || printf %s "$2" >"$1/register"; } &&
         shift 2 && exec "$@"' "$fifos" "$binfmt" "$line" "$@" &
    child=$!
    trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
    read -r _ <"$fifos/ready"
    echo '0 0 4294967295' >"/proc/$child/uid_map" && echo '0 0 4294967295' >"/proc/$child/gid_map" ||
        { kill $child; fail "cannot map the users of the private binfmt_misc namespace"; }
    echo >"$fifos/go"
    wait $child || status=$?
    # (wait returns early when a trapped signal comes: wait for the end.)
    while kill -0 $child 2>/dev/null; do wait $child || status=$?; done
    exit $status
}

probe_exits_42() {  # probe_exits_42 SCOPE REGISTRATION ARCH
    local status=0
    write_probe "$3" "$out/probe-$3"
    (in_binfmt "$1" "$2" "$out/probe-$3") 2>/dev/null || status=$?
    [ $status -eq 42 ]
}

# The kernel runs ARCH's code itself: the probe runs where no emulator is
# registered (in the global scope, none may be registered for ARCH).
native() {  # native SCOPE ARCH
    [ "${LUMO_EMULATE:-}" != 1 ] || return 1
    probe_exits_42 "$1" "" "$2" || return 1
    local hex
    hex=$(printf "$magic" | od -An -tx1 | tr -d ' \n')
    [ "$1" = private ] || ! grep -qs "^magic ${hex:0:36}" $binfmt/*
}

# The emulator: qemu-user from Debian's archive, 10.0 or later (Debian 12's
# own 7.2 ignores MAP_FIXED_NOREPLACE, so Wine's address-space reservations
# land elsewhere and it gives up; 10.0 is in bookworm-backports).  Fetched
# once through a folder of apt's own (packaging/fetch_debs.sh); the machine's
# installed qemu, if any, stays as it is.  Its programs are static-pie,
# registered with flag F, so they run from anywhere.
qemu_programs=(qemu-i386 qemu-aarch64 qemu-arm)
fetch_qemu() {
    local codename suite deb p
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    case $codename in
    bookworm) suite=bookworm-backports ;;
    "") fail "no release name (VERSION_CODENAME) in /etc/os-release" ;;
    *) suite=$codename ;;
    esac
    [ "$(cat "$out/qemu/from" 2>/dev/null)" = "$suite" ] && [ -x "$out/qemu/qemu-arm" ] && return 0
    rm -rf "$out/qemu" "$out/qemu-apt"
    mkdir -p "$out/qemu"
    local extra=()
    [ "$suite" = "$codename" ] || extra=(--suite "$suite")
    bash "$here/../packaging/fetch_debs.sh" --alone "${extra[@]}" "$out/qemu-apt" \
        "$(dpkg --print-architecture)" "qemu-user/$suite" || exit 1
    deb=$(ls "$out"/qemu-apt/debs/qemu-user_*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$out/qemu" --strip-components=3 \
        "${qemu_programs[@]/#/./usr/bin/}" || fail "no ${qemu_programs[*]} in ${deb##*/}"
    echo "${deb##*/}" >"$out/qemu/package"
    echo "$suite" >"$out/qemu/from"
    rm -rf "$out/qemu-apt"
}

registration() {  # registration ARCH: our binfmt_misc line for it
    echo ":lumo-$qemu_name-$$:M::$magic:$mask:$out/qemu/$qemu_name:F"
}

# run ARCH COMMAND...: decides, then runs COMMAND; in the global scope our
# registration holds for the run and is removed after it.
run() {
    local arch=$1 where line; shift
    arch_facts "$arch"
    where=$(scope)
    native "$where" "$arch" && in_binfmt "$where" "" "$@"
    fetch_qemu
    line=$(registration "$arch")
    [ "$where" = global ] || in_binfmt private "$line" "$@"
    # Where binfmt_misc is not mounted (a container), it is mounted for the
    # run, and unmounted after it unless another registration is still there.
    local mounted=0
    [ -e $binfmt/register ] || { $sudo mount -t binfmt_misc binfmt_misc $binfmt && mounted=1; }
    local entry=$binfmt/lumo-$qemu_name-$$
    trap 'echo -1 | $sudo tee "'"$entry"'" >/dev/null 2>&1 || true
          [ '"$mounted"' = 0 ] || [ -n "$(ls '"$binfmt"' | grep -vx -e register -e status)" ] ||
              $sudo umount '"$binfmt"' 2>/dev/null || true' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    printf '%s' "$line" | $sudo tee $binfmt/register >/dev/null
    "$@"
}

mkdir -p "$out"
case "${1:-}" in
how)
    [ $# -eq 2 ] || fail "usage: foreign_code.sh how ARCH"
    arch_facts "$2"
    where=$(scope)
    if native "$where" "$2"; then
        echo "native ($where binfmt_misc)"
        exit 0
    fi
    why=$( (fetch_qemu) 2>&1) ||
        fail "this machine runs no $2 code and qemu-user could not be had: $why"
    # (Written here too: with LUMO_EMULATE=1 the native probe never ran.)
    write_probe "$2" "$out/probe-$2"
    (run "$2" "$out/probe-$2") 2>/dev/null && status=0 || status=$?
    [ $status -eq 42 ] ||
        fail "the $2 probe does not run under $out/qemu/$qemu_name ($(cat "$out/qemu/package")): status $status"
    echo "emulated by $(cat "$out/qemu/package") ($where binfmt_misc)"
    ;;
run)
    [ $# -ge 3 ] || fail "usage: foreign_code.sh run ARCH COMMAND..."
    shift
    run "$@"
    ;;
bare)
    [ $# -ge 2 ] || fail "usage: foreign_code.sh bare COMMAND..."
    shift
    in_binfmt "$(scope)" "" "$@"
    ;;
qemu)
    [ $# -eq 2 ] || fail "usage: foreign_code.sh qemu ARCH"
    arch_facts "$2"
    fetch_qemu
    echo "$out/qemu/$qemu_name"
    ;;
*)
    fail "usage: foreign_code.sh how ARCH | run ARCH COMMAND... | bare COMMAND... | qemu ARCH"
    ;;
esac
