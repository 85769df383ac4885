#!/usr/bin/env bash
# The target root of a cross build (build.sh package ARCH): Debian's own
# packages for ARCH that the programs are built and linked against, with
# everything they depend on, fetched through a folder of apt's own
# (fetch_debs.sh) and unpacked, never installed: liballegro4-dev is
# Multi-Arch: no, so it cannot sit beside this machine's own, and the
# machine's dpkg architectures stay as they are.
#   bash packaging/target_root.sh ARCH DIR
# DIR/root is the root (the compiler's sysroot); DIR/packages/NAME holds
# each package unpacked with its control files, where dpkg-shlibdeps finds
# the libraries' symbols files (-S).  Done once: later calls find it made.
set -euo pipefail
fail() { echo "target_root.sh: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: target_root.sh ARCH DIR"
arch=$1 dir=$2
here=$(cd "$(dirname "$0")" && pwd)
# Allegro and X11 to build against; the C and C++ runtimes to link with
# and to work out the package's Depends from; what the test suite builds
# against and preloads, for the checks under emulation (a few MB more).
packages=(liballegro4-dev libx11-dev libxrandr-dev libc6-dev libstdc++6
          libgtest-dev libgmock-dev libxtst-dev libpng-dev libfaketime)
# (The recipe names the layout too: a root made before the links below is
# made again.)
recipe="$(. /etc/os-release && echo "${VERSION_CODENAME:-}") $arch ${packages[*]} usr-links"
[ "$(cat "$dir/ready" 2>/dev/null)" = "$recipe" ] && exit 0

rm -rf "$dir/root" "$dir/packages" "$dir/ready"
bash "$here/fetch_debs.sh" "$dir" "$arch" "${packages[@]}"
mkdir -p "$dir/root" "$dir/packages"
dir=$(cd "$dir" && pwd)
for deb in "$dir"/debs/*.deb; do
    name=$(dpkg-deb -f "$deb" Package)
    dpkg-deb -R "$deb" "$dir/packages/$name" || fail "cannot unpack ${deb##*/}"
    # The root shares the files (hard links), not the control files.
    (cd "$dir/packages/$name" && find . -mindepth 1 -maxdepth 1 ! -name DEBIAN -exec cp -al {} "$dir/root/" \;)
done
# On Debian /bin, /sbin and /lib are links into /usr, made by the base
# system, not by these packages: where none of them ships such a folder
# (Debian 13's put everything under /usr), the link is made, so that qemu
# finds the loader where the programs name it (/lib/ld-linux-aarch64.so.1).
for d in bin sbin lib; do
    [ -e "$dir/root/$d" ] || [ ! -d "$dir/root/usr/$d" ] || ln -s "usr/$d" "$dir/root/$d"
done
# Links that name an absolute path would leave the root for this machine's
# files: each is made relative, so it stays inside.
find "$dir/root" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir/root$(readlink "$link")")" "$link"
done
echo "$recipe" >"$dir/ready"
echo "Target root for $arch: $(ls "$dir"/debs/*.deb | wc -l) packages, $(du -sh "$dir/debs" | cut -f1) fetched" >&2
