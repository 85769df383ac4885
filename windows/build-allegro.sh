#!/usr/bin/env bash
# Builds Allegro 4.4 for Windows from Debian's own source package, as a static
# library, and writes the allegro.pc through which the project finds it.
#   bash windows/build-allegro.sh TRIPLET PREFIX WORKDIR
# TRIPLET is i686-w64-mingw32 or x86_64-w64-mingw32; PREFIX receives the
# install; WORKDIR keeps the upstream tarball and the build tree.  The
# patches are windows/allegro-*.patch, each saying why it is there.  Does
# nothing when PREFIX already holds a build of the same tarball and patches.
set -euo pipefail
triplet=$1 prefix=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
patches=("$here"/allegro-*.patch)
case $triplet in
i686-w64-mingw32) toolchain=$here/i686.cmake ;;
x86_64-w64-mingw32) toolchain=$here/x86_64.cmake ;;
*) echo "build-allegro.sh: unknown target $triplet" >&2; exit 2 ;;
esac
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The upstream tarball is all the build needs (the Debian part of the
# source package is not fetched), from the release's archive through apt
# folders of the work tree's own (fetch_debs.sh): the machine's apt sources
# need no deb-src entry.
tarball=$(ls "$work"/allegro4.4_*.orig.tar.* 2>/dev/null | head -n1 || true)
if [ -z "$tarball" ]; then
    rm -rf "$work/source-apt"
    bash "$here/../packaging/fetch_debs.sh" --source "$work/source-apt" allegro4.4 || exit 1
    mv "$work"/source-apt/source/allegro4.4_*.orig.tar.* "$work/" ||
        { echo "build-allegro.sh: apt fetched no upstream tarball of allegro4.4" >&2; exit 1; }
    rm -rf "$work/source-apt"
    tarball=$(ls "$work"/allegro4.4_*.orig.tar.* | head -n1)
fi

# Allegro's CMake writes no pkg-config file for Windows.  The static library
# needs ALLEGRO_STATICLINK in its users and the Windows libraries after it.
# Its paths are the file's own (pcfiledir): a copy of the install elsewhere
# is found where it is.
write_pc() {
    local lib
    lib=$(cd "$prefix/lib" && ls liballeg*.a | head -n1)
    lib=${lib#lib}
    lib=${lib%.a}
    mkdir -p "$prefix/lib/pkgconfig"
    cat >"$prefix/lib/pkgconfig/allegro.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: allegro
Description: Allegro 4.4 for Windows ($triplet), static
Version: $(basename "$tarball" | sed -E 's/allegro4\.4_([0-9.]+)\.orig.*/\1/')
Cflags: -I\${includedir} -DALLEGRO_STATICLINK
Libs: -L\${libdir} -l$lib -lgdi32 -lcomdlg32 -lole32 -ldinput -lddraw -ldxguid -lwinmm -ldsound -luser32 -lkernel32
EOF
}

stamp="$(basename "$tarball") $(cat "${patches[@]}" | sha256sum | cut -c1-16) $triplet"
if [ -f "$prefix/lib/pkgconfig/allegro.pc" ] && [ "$(cat "$prefix/.built-from" 2>/dev/null)" = "$stamp" ]; then
    write_pc   # as this script writes it now
    exit 0
fi

src=$work/allegro-src-$triplet
rm -rf "$src" "$work/allegro-build-$triplet" "$prefix"
mkdir -p "$src"
tar -xf "$tarball" -C "$src" --strip-components=1
for p in "${patches[@]}"; do
    patch -s -p1 -d "$src" < "$p" || { echo "build-allegro.sh: $(basename "$p") does not apply" >&2; exit 1; }
done

echo "Building Allegro for $triplet (once; kept in $prefix)"
start=$SECONDS
cmake -S "$src" -B "$work/allegro-build-$triplet" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMO_WINDOWS_ALLEGRO="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DSHARED=OFF -DWANT_EXAMPLES=OFF -DWANT_TESTS=OFF -DWANT_TOOLS=OFF -DWANT_DOCS=OFF \
    -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
    -DCMAKE_C_FLAGS="-w" >"$work/allegro-configure-$triplet.log" 2>&1 \
    || { cat "$work/allegro-configure-$triplet.log" >&2; exit 1; }
cmake --build "$work/allegro-build-$triplet" -j"$(nproc)" >"$work/allegro-build-$triplet.log" 2>&1 \
    || { tail -n 40 "$work/allegro-build-$triplet.log" >&2; exit 1; }
cmake --install "$work/allegro-build-$triplet" >/dev/null

write_pc
echo "$stamp" >"$prefix/.built-from"
echo "Allegro for $triplet built in $((SECONDS - start)) s"
