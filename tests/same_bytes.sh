#!/usr/bin/env bash
# Builds an artefact twice from the same source, the way a person does
# (`bash build.sh package`, `bash windows/windows.sh build`), with everything
# a build should not depend on made to differ, and fails unless the two are
# the same bytes and carry the tree's time: where SOURCE_DIR is a git clone,
# its last commit's; else (a release tarball, `git archive`, a copied
# folder) SOURCE_DATE_EPOCH where it is set, or the newest file's time, as
# packaging/source_date_epoch.sh takes it.
#   same_bytes.sh deb|zip SOURCE_DIR WORK_DIR [ARCH]
# ARCH (deb only): the package cross-built for arm64 or armhf (`bash
# build.sh package ARCH`), both builds with the target root already
# fetched into SOURCE_DIR (an input like any library; fetched only once).
# Build a: where SOURCE_DIR is a clone, a git clone (its time from the
# commit), else a copy without git that keeps the files' times (its time
# from them; set to SOURCE_DATE_EPOCH where that was given); the real clock,
# umask 022, TZ 12 h behind UTC, the C locale, this user and host; in
# WORK_DIR/a for the zip, beside b for the .deb (see below).
# Build b: a deeper folder (for the zip on another file system, tmpfs where
# one is writable), a copy with no git
# (its time from SOURCE_DATE_EPOCH), the clock two days ahead (faketime),
# umask 002, TZ 14 h ahead, a UTF-8 locale, user nobody and another host name
# where this runs as root.
# For the zip both use the Windows Allegro already built in SOURCE_DIR: it
# is an input like any library; the project's own files are compiled twice.
set -euo pipefail
export TZ=UTC0 LC_ALL=C   # for the listings compared below
fail() { echo "same_bytes.sh: $*" >&2; exit 1; }
[ $# -eq 3 ] || [ $# -eq 4 ] || fail "usage: same_bytes.sh deb|zip SOURCE_DIR WORK_DIR [ARCH]"
kind=$1 src=$(cd "$2" && pwd) work=$3 arch=${4:-}
case $kind in
deb) command=(bash build.sh package) artefact_glob='build-pkg/package/*.deb'
     if [ -n "$arch" ]; then
         command+=("$arch") artefact_glob="build-pkg-$arch/package/*.deb"
         target=$src/build-target-$arch
         [ -f "$target/ready" ] || fail "no $arch target root in $target (build.sh package $arch fetches it first)"
     fi ;;
zip) command=(bash windows/windows.sh build) artefact_glob='build-windows/*.zip'
     allegro=$src/build-windows/allegro-i686-w64-mingw32
     [ -f "$allegro/lib/pkgconfig/allegro.pc" ] ||
         fail "no Windows Allegro in $allegro (windows.sh builds it first)" ;;
*) fail "usage: same_bytes.sh deb|zip SOURCE_DIR WORK_DIR" ;;
esac
# Where SOURCE_DIR is its own git clone (as source_date_epoch.sh decides),
# the time is its last commit's and a is a git clone; else both are plain
# copies and the time is the one the tree gives.
clone=no
if [ -e "$src/.git" ]; then
    command -v git >/dev/null || fail "git is missing ($src is a git clone)"
    [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$src" && pwd -P)" ] && clone=yes
fi
# The tools this script calls beyond a minimal Debian (and faketime for b).
tools=(faketime)
[ $clone = yes ] && tools+=(git)
case $kind in
deb) tools+=(ar xz) ;;
zip) tools+=(zipinfo unzip) ;;
esac
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done

if [ $clone = yes ]; then
    epoch=$(git -C "$src" log -1 --format=%ct) && [ -n "$epoch" ] || fail "no commit in $src"
    from="the last commit's time"
elif [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is '$SOURCE_DATE_EPOCH', not a number"
    epoch=$SOURCE_DATE_EPOCH from="SOURCE_DATE_EPOCH"
else
    # The newest file's, without git's files and the build trees.
    epoch=$(cd "$src" && find . \( -name .git -o \( -path './build*' -type d \) \) -prune -o -type f -printf '%T@\n' |
            sort -n | tail -n 1)
    epoch=${epoch%.*}
    [ -n "$epoch" ] || fail "no file in $src to take a time from"
    from="the newest file's time"
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# b's folder, where another user can reach it whatever folder this test
# runs in (/var/tmp, /dev/shm). The zip's is on tmpfs where one is writable:
# it lists a folder's files in another order than a disk's file system does.
# The .deb's is on a's file system, so a goes there too: CPack (3.25) adds
# each folder's size as the file system gives it (4 KiB on ext4, less on
# tmpfs) to the package's Installed-Size, so the .deb is the same only on
# the same kind of file system.
place=/var/tmp
if [ "$kind" = zip ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then place=/dev/shm; fi
scratch=$(mktemp -d -p "$place" same-bytes.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
a=$work/a
[ "$kind" = deb ] && a=$scratch/a
b=$scratch/one/two/three/b

# The tree as it is, edits included, without build trees or git.
copy_source() {  # copy_source DEST
    mkdir -p "$1"
    (cd "$src" && find . -mindepth 1 -maxdepth 1 ! -name .git ! \( -type d -name 'build*' \) -print0 |
        tar --null -T - -cf -) | tar -xf - -C "$1"
    if [ -n "$arch" ]; then
        # (A copy, for the same reason as below; its packages share the
        # root's files, as in SOURCE_DIR.)
        mkdir -p "$1/build-target-$arch"
        (cd "$target" && cp -a ready root packages "$1/build-target-$arch/")
    fi
    if [ "$kind" = zip ]; then
        # Copies, not links: the other user may not reach into SOURCE_DIR.
        mkdir -p "$1/build-windows/src"
        cp -a "$allegro" "$1/build-windows/"
        cp -a "$src"/build-windows/src/allegro4.4_*.orig.tar.* "$1/build-windows/src/"
    fi
}
copy_source "$a"
if [ $clone = yes ]; then
    (cd "$a" && git init -q && git add -A &&
     GIT_AUTHOR_DATE="@$epoch +0000" GIT_COMMITTER_DATE="@$epoch +0000" \
         git -c user.name=same-bytes -c user.email=same-bytes@invalid commit -q -m copy) ||
        fail "could not make $a a git clone"
elif [ "$from" = SOURCE_DATE_EPOCH ]; then
    # A tree whose files carry that time, as one unpacked from a release
    # made then: a takes it from its files, b from SOURCE_DATE_EPOCH.
    find "$a" \( -path "$a/build*" -type d \) -prune -o -type f -exec touch -d "@$epoch" {} +
fi
copy_source "$b"

# What b varies beyond a where this process may: the user and the host name.
as_other=() varied="folder and its depth"
fs_a=$(stat -f -c %T "$work") fs_b=$(stat -f -c %T "$scratch")
[ "$fs_a" = "$fs_b" ] || varied+=", file system ($fs_a, $fs_b)"
varied+=", clock, umask, TZ, locale"
if [ $clone = yes ]; then varied+=", git clone or not"; else varied+=", time from the files or from SOURCE_DATE_EPOCH"; fi
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$scratch/home"
    # b's tree only: a git clone owned by another user is one git will not
    # read (a clone's time would not be the commit's).
    chown -R 65534:65534 "$scratch/one" "$scratch/home"
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$scratch/home")
    varied+=", user (nobody)"
    if unshare --uts true 2>/dev/null; then
        as_other=(unshare --uts sh -c 'hostname same-bytes-other && exec "$@"' sh "${as_other[@]}")
        varied+=", host name"
    else
        varied+="; host name not varied (no UTS namespace here)"
    fi
else
    varied+="; user and host name not varied (not root)"
fi
echo "Two builds differing in: $varied"

build() {  # build NAME DIR ENV...: the person's command in DIR
    local name=$1 dir=$2 start=$SECONDS; shift 2
    if ! env "$@" bash -c 'cd "$1" && shift && exec "$@"' sh "$dir" "${command[@]}" \
            >"$work/$name.out" 2>"$work/$name.err"; then
        tail -n 30 "$work/$name.err" >&2
        fail "build $name (${command[*]} in $dir) failed"
    fi
    echo "Build $name: $((SECONDS - start)) s"
}
build a "$a" -u SOURCE_DATE_EPOCH TZ=XST+12 LANG=C LC_ALL=C \
    bash -c 'umask 022 && exec "$@"' sh
# (faketime rather than its library alone, which leaves its shared memory
# behind in /dev/shm.)
build b "$b" "${as_other[@]}" SOURCE_DATE_EPOCH="$epoch" TZ=YST-14 LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    faketime -m -f +2d bash -c 'umask 002 && exec "$@"' sh

artefact() {  # artefact DIR: the one file the build made
    local found=("$1"/$artefact_glob)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "not one artefact $artefact_glob in $1"
    echo "${found[0]}"
}
fa=$(artefact "$a") fb=$(artefact "$b")

# The entries of an archive, a line each: attributes, then the name.
listing() {  # listing FILE
    case $1 in
    *.zip) zipinfo -T -l "$1" | grep '^[-dl]' | awk '{ $6 = ""; print }' ;;  # not the compressed size
    *.tar.*) tar -tvv --full-time -f "$1" ;;
    *) ar tv "$1" ;;
    esac
}
content() {  # content ARCHIVE NAME: the entry's bytes
    case $1 in
    *.zip) unzip -p "$1" "$2" ;;
    *.tar.*) tar -xOf "$1" "$2" ;;
    *) ar p "$1" "$2" ;;
    esac
}
# Names the first entry of two archives that differs: in the listing (mode,
# owner, time, size, order) or in its bytes, one level down into the
# .deb's tar members.
first_difference() {  # first_difference FILE_A FILE_B WHERE
    local la lb line name
    la=$(listing "$1") lb=$(listing "$2")
    local na nb
    na=$(awk '{ print $NF }' <<<"$la") nb=$(awk '{ print $NF }' <<<"$lb")
    if [ "$na" != "$nb" ]; then
        line=$(diff <(echo "$na") <(echo "$nb") | grep -m1 '^[0-9]') || true
        echo "$3the entries differ in their names or order (from entry ${line%%[^0-9]*} on):"
        echo "  a: $(echo $na)"
        echo "  b: $(echo $nb)"
        return
    fi
    if [ "$la" != "$lb" ]; then
        line=$(diff <(echo "$la") <(echo "$lb") | grep -m1 '^[<>]' | cut -c3-) || true
        name=${line##* }
        echo "$3$name: its entry differs:"
        echo "  a: $(grep -m1 " ${name}\$" <<<"$la" || echo "(none)")"
        echo "  b: $(grep -m1 " ${name}\$" <<<"$lb" || echo "(none)")"
        return
    fi
    local d=$work/parts
    while read -r name; do
        name=${name##* }
        [[ $name == */ ]] && continue
        if ! cmp -s <(content "$1" "$name") <(content "$2" "$name"); then
            case $name in
            *.tar.*)
                rm -rf "$d" && mkdir -p "$d/a" "$d/b"
                content "$1" "$name" >"$d/a/$name"
                content "$2" "$name" >"$d/b/$name"
                first_difference "$d/a/$name" "$d/b/$name" "$3$name: "
                ;;
            *) echo "$3$name: its bytes differ ($(cmp <(content "$1" "$name") <(content "$2" "$name") 2>&1 | sed 's/.* differ: //'))" ;;
            esac
            return
        fi
    done <<<"$la"
    case $1 in
    *.zip)  # zipinfo -v shows the extra fields too
        la=$(diff <(zip_headers "$1") <(zip_headers "$2")) || true
        line=$(grep -m1 '^<' <<<"$la" | cut -c3-) || true
        if [ -n "$line" ]; then
            echo "${line%%: *}: its header differs (zipinfo -v):"
            echo "  a: ${line#*: }"
            line=$(grep -m1 '^>' <<<"$la" | cut -c3-) || true
            echo "  b: ${line#*: }"
            return
        fi
    esac
    echo "${3:-the archive: }the same entries and bytes inside, but not the same headers or compression"
}
zip_headers() {  # zip_headers FILE: each line of zipinfo -v after its entry's name
    zipinfo -v "$1" | awk '/^Central directory entry #/ { getline; getline; getline; name = $1 }
                           name != "" { print name ": " $0 }'
}

if ! cmp -s "$fa" "$fb"; then
    cp "$fa" "$work/a-${fa##*/}"
    cp "$fb" "$work/b-${fb##*/}"
    {
        echo "same_bytes.sh: the two builds' ${fa##*/} differ; the first difference inside:"
        first_difference "$fa" "$fb" ""
        echo "(kept as $work/a-${fa##*/} and $work/b-${fb##*/}; diffoscope, where installed, shows the rest)"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$work/a-${fa##*/}" "$work/b-${fb##*/}" 2>&1 | head -n 40
        fi
    } >&2
    exit 1
fi

# A person sees the artefact's path and its SHA-256.
for side in a b; do
    f=$fa; [ $side = b ] && f=$fb
    sum=$(sha256sum <"$f" | cut -c1-64)
    grep -q "$sum .*${f##*/}" "$work/$side.out" ||
        fail "build $side did not print ${f##*/} with its SHA-256 $sum; it printed: $(cat "$work/$side.out")"
done

# Every time inside is the tree's (for the .deb: the ar members', its tars'
# entries'; for the zip: each entry's, which zip keeps as local time to 2 s,
# and which the builds write in UTC).
check_times() {  # check_times FILE
    local line when
    case $1 in
    *.zip)
        while read -r line; do
            when=$(awk '{print $(NF-1)}' <<<"$line")
            when=$(date -d "${when:0:4}-${when:4:2}-${when:6:2} ${when:9:2}:${when:11:2}:${when:13:2}" +%s)
            [ $((when - epoch)) -ge -1 ] && [ $((when - epoch)) -le 1 ] ||
                fail "${line##* } in ${1##*/} carries $(date -d @"$when" '+%F %T') (as UTC), not $from $(date -d @"$epoch" '+%F %T')"
        done < <(listing "$1")
        ;;
    *)
        local d=$work/times
        rm -rf "$d" && mkdir -p "$d"
        (cd "$d" && ar x "$1")
        [ "$(ar tv "$1" | awk '{print $4,$5,$6,$7}' | sort -u)" = "$(date -d @"$epoch" '+%b %-d %H:%M %Y')" ] ||
            fail "the members of ${1##*/} do not carry $from $(date -d @"$epoch" '+%F %T'): $(ar tv "$1")"
        for member in "$d"/*.tar.*; do
            while read -r line; do
                [[ $line == *" $(date -d @"$epoch" '+%F %T') "* ]] ||
                    fail "in ${member##*/} of ${1##*/}: $line: not $from $(date -d @"$epoch" '+%F %T')"
            done < <(listing "$member")
        done
        ;;
    esac
}
check_times "$fa"
echo "The same bytes, with $from $(date -d @"$epoch" '+%F %T') UTC: $(sha256sum <"$fa" | cut -c1-64)  ${fa##*/}"
# It stays in WORK_DIR for the checks that read it (the package's hardening).
cp "$fa" "$work/"
