#!/usr/bin/env bash
# The zip that ships: the 32-bit executables from build-windows/i686 and the
# README.txt, in build-windows/; prints its SHA-256 and path.
#   bash windows/zip.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build-windows
zip_name=korvante-lumoarray-windows-x86
stage=$out/zip/$zip_name
epoch=$(bash packaging/source_date_epoch.sh windows.sh)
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
